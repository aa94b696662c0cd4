// The windows of pm on a text screen: what the terminal driver draws and how it takes keys
// and clicks.
//
// A Desk reads pm's view each time it draws (notifications are hints only) and keeps what
// the model has no place for: the order of the windows on the screen, the focused control of
// each, the action bar's keyboard mode, the scroll positions of lists and log, the help
// window. What the user does goes to pm only through pm::input (or a posted WM_CHAR, as the
// Qt driver posts erasing keys), never by changing the model. One thread uses a Desk.
//
// The keys: F10 (or Alt and a letter) reaches the action bar, where the arrows move and
// Enter or a letter chooses; Tab and Shift+Tab move between controls; Enter or Space presses
// a button; the arrows, PgUp/PgDn and Home/End move in a list or log; Space toggles a row of
// a list; Delete, Escape; F6 brings the next window to the front; Alt+F4 closes a window;
// Ctrl+L draws the whole screen again.
// A message box takes every key and click until it is answered.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os2/display/terminal/canvas.h"
#include "os2/pm/model.h"

namespace os2::display::terminal {

struct Key {
  enum Code {
    character,
    up,
    down,
    left,
    right,
    pageUp,
    pageDown,
    home,
    end,
    tab,
    backTab,
    enter,
    escape,
    deleteKey,
    backspace,
    F6,
    F10,
    closeWindow,  // Alt+F4
  };
  Code code = character;
  char32_t c = 0;  // Character
  bool alt = false;
};

struct CursorPlace {
  int x = 0, y = 0;
};

class Desk {
 public:
  explicit Desk(bool unicode);

  // ---- Hints from notifications ----
  void raise(HWND topLevel);  // shown or opened: to the front
  void showHelp(const std::string& windowTitle, const std::string& panelTitle,
                const std::string& panelText);

  // ---- Drawing ----
  // The whole screen from pm's view; remembers where everything stands for the input.
  void draw(Canvas& canvas);
  // Where the terminal's cursor stands (a caret), if anywhere.
  std::optional<CursorPlace> cursor() const { return cursor_; }
  bool helpOpen() const { return help_.open; }
  // The last draw showed a window.
  bool drewWindow() const { return !tops_.empty(); }

  // ---- Input, as of the last draw ----
  // Keys typed before the first window was drawn wait for it.
  void key(const Key& key);
  // Gives the waiting keys to the windows now drawn; true when there were any.
  bool replayWaitingKeys();
  void click(int x, int y);
  void wheel(int x, int y, int lines);

  static constexpr HWND kHelpWindow = static_cast<HWND>(~0ul);

 private:
  enum class HitKind { window, close, actionItem, control, row, messageBoxButton };
  struct Hit {
    CellRect rect;
    HitKind kind = HitKind::window;
    HWND top = 0;      // the top-level window (or message box) it belongs to
    HWND control = 0;  // the control, for Control and Row
    std::size_t index = 0;
  };
  struct MleState {
    long topLine = 0;
    int leftColumn = 0;
    bool reveal = true;  // the caret into view at the next drawing (the desk moved it)
    // The caret and the text's length as last drawn: when the window's own state differs,
    // the program changed it and the view follows the caret. A notice of the change may
    // come after a drawing that already showed it (and after keys that scrolled since), so
    // the view follows what it sees change, never the notice.
    IPT shownCursor = -1;
    std::size_t shownLength = 0;
    CellRect text;  // where the lines stood
    // Caret moves posted and not yet in the model, oldest first, and the caret they began
    // from: keys that come together each move on from where the one before left the caret.
    std::vector<IPT> posted;
    IPT postedFrom = 0;
  };
  struct ContainerState {
    std::size_t top = 0;
    std::size_t cursor = 0;
    PRECORDCORE cursorRecord = nullptr;
    PRECORDCORE firstRecord = nullptr;
    int rightScroll = 0;
    std::size_t visibleRows = 1;
    std::size_t rowCount = 0;
  };
  struct HelpState {
    bool open = false;
    std::string windowTitle;
    std::string panelTitle;
    std::string text;
    long topLine = 0;
    std::size_t topic = 0;
    std::vector<long> topicLines;  // wrapped line of each topic heading, as last drawn
    long lineCount = 0;
    long visibleLines = 1;
  };
  struct TopInfo {
    HWND hwnd = 0;
    CellRect box;
    bool dialog = false;
    bool actionBar = false;
    std::vector<HWND> focusables;  // in tab order
    std::vector<std::pair<char32_t, HWND>> mnemonics;
    std::vector<std::pair<char32_t, USHORT>> barMnemonics;
    std::vector<USHORT> barItems;
  };

  // Drawing, one per kind of window.
  void drawTopLevel(Canvas& canvas, const pm::view::WindowView& view, bool active);
  void drawChildren(Canvas& canvas, const pm::view::WindowView& parent, long pixelsHigh,
                    CellRect area, TopInfo& top, bool active);
  void drawControl(Canvas& canvas, const pm::view::WindowView& view, CellRect cells, TopInfo& top,
                   bool active);
  void drawButton(Canvas& canvas, const pm::view::WindowView& view, CellRect cells, TopInfo& top,
                  bool focused);
  void drawMle(Canvas& canvas, const pm::view::WindowView& view, CellRect cells, bool focused);
  void drawContainer(Canvas& canvas, const pm::view::WindowView& view, CellRect cells, TopInfo& top,
                     bool focused);
  static void followRecords(ContainerState& state, const pm::view::ContainerView& cnr,
                            int rowsHigh);
  void drawHelp(Canvas& canvas, bool active);
  void drawMessageBox(Canvas& canvas, const pm::view::MessageBoxView& box, bool active);
  void drawBusy(Canvas& canvas);
  void addHit(CellRect rect, HitKind kind, HWND top, HWND control = 0, std::size_t index = 0);

  // Input.
  const TopInfo* activeTop() const;
  HWND focusedControl(const TopInfo& top) const;
  void moveFocus(const TopInfo& top, int step);
  void messageBoxKey(const pm::view::MessageBoxView& box, const Key& key);
  bool actionBarKey(const TopInfo& top, const Key& key);
  void helpKey(const Key& key);
  bool mnemonicKey(const TopInfo& top, HWND focused, pm::view::WindowKind kind, const Key& key);
  void buttonKey(const TopInfo& top, HWND button, const Key& key);
  void mleKey(HWND mle, const Key& key);
  void readOnlyMleKey(HWND mle, MleState& state, const std::string& text, const Key& key);
  void containerKey(HWND cnr, const Key& key);
  void pressControl(HWND control);
  void clickRow(const Hit& hit);
  void clickControl(const Hit& hit, int x, int y);
  void nextWindow();
  void scrollMle(HWND mle, long lines);
  IPT caretOf(MleState& state, IPT model);
  void moveCaret(HWND mle, MleState& state, IPT model, IPT to);
  void scrollContainer(HWND cnr, long rows);

  bool unicode_;
  int cols_ = 80;
  int rows_ = 24;
  std::vector<HWND> zorder_;  // bottom first; kHelpWindow for the help window
  std::map<HWND, HWND> focus_;
  std::map<HWND, MleState> mles_;
  std::map<HWND, ContainerState> containers_;
  std::map<HWND, std::size_t> boxButtons_;
  HelpState help_;
  HWND barFrame_ = 0;  // the frame whose action bar has the keyboard, 0 for none
  std::size_t barIndex_ = 0;

  // As of the last draw.
  std::vector<Hit> hits_;
  std::vector<TopInfo> tops_;  // drawn top-level windows, bottom first
  std::optional<pm::view::MessageBoxView> activeBox_;
  std::optional<CursorPlace> cursor_;
  std::vector<Key> waiting_;  // typed ahead of the first window
};

}  // namespace os2::display::terminal
