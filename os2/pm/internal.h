// The window system's shared state, for pm's own source files only.
//
// One process-wide lock guards every window, queue and control model. Window procedures and
// display notifications never run with the lock held: code takes what it needs under the
// lock, lets go, and then calls out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "os2/pm/driver.h"
#include "os2/pm/model.h"
#include "os2/pm/pm.h"

namespace pm::detail {

// Messages the layer posts to itself to carry the user's input to the owner thread; they are
// carried out by WinDispatchMsg and never reach a window procedure.
constexpr ULONG WM_INPUT_CHECKCLICK = 0x0FF0;  // a check box was clicked
constexpr ULONG WM_INPUT_EMPHASIS = 0x0FF1;    // mp1 record serial, mp2 MPFROM2SHORT(on, CRA_*)
constexpr ULONG WM_INPUT_ANSWER = 0x0FF2;      // mp1 MBID_*
constexpr ULONG WM_INPUT_SIZE = 0x0FF3;        // mp1 cx, mp2 cy
constexpr ULONG WM_INPUT_MOVE = 0x0FF4;        // mp1 x, mp2 y
constexpr ULONG WM_INPUT_WAKE = 0x0FF5;        // wakes a modal loop that should look again
constexpr bool isInputMessage(ULONG msg) { return msg >= 0x0FF0 && msg <= 0x0FF5; }

struct Queue;

// A message sent from another thread, waiting for the owner to process it.
struct SentMessage {
  HWND hwnd = 0;
  ULONG msg = 0;
  MPARAM mp1 = nullptr;
  MPARAM mp2 = nullptr;
  MRESULT result = nullptr;
  bool done = false;
  std::shared_ptr<Queue> senderQueue;  // woken when done; none: localDone is used
  std::condition_variable localDone;
};

struct Queue {
  HMQ handle = 0;
  std::thread::id thread;
  bool alive = true;
  bool cancelShutdown = false;
  int waiting = 0;  // nesting depth of get-message waits in progress
  std::deque<QMSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sends;
  std::condition_variable wake;
};

struct ButtonModel {
  USHORT checkState = 0;
};

struct MleModel {
  std::string text;
  IPT anchor = 0;
  IPT cursor = 0;
  IPT firstChar = 0;
  LONG textColor = CLR_DEFAULT;
  LONG backColor = CLR_DEFAULT;
  bool readOnly = false;
  bool wordWrap = false;
  bool changed = false;
  ULONG format = MLFIE_CFTEXT;
  LONG textLimit = -1;  // no limit
  char* transfer = nullptr;
  ULONG transferSize = 0;
};

struct RecordBlock {
  std::size_t size = 0;  // bytes, header included
  bool inserted = false;
  ULONG serial = 0;
  std::vector<std::string> cells;
};

struct ContainerModel {
  std::string title;
  ULONG windowAttr = 0;
  std::vector<PFIELDINFO> fields;           // inserted columns, in order
  std::vector<PFIELDINFO> allocatedFields;  // every column this container allocated
  PFIELDINFO lastLeftField = nullptr;
  LONG splitBar = 0;
  ULONG delta = 0;
  POINTL origin{};
  std::vector<PRECORDCORE> records;                     // inserted rows in item order
  std::unordered_map<PRECORDCORE, RecordBlock> blocks;  // every record this container allocated
  std::vector<char> titleCopy;  // what CM_QUERYCNRINFO hands back as pszCnrTitle
};

struct MessageBoxModel {
  std::string title;
  std::string text;
  ULONG style = 0;
  std::vector<ULONG> buttons;
  ULONG answer = 0;  // 0 until answered
};

struct ClassInfo {
  std::string name;
  PFNWP proc = nullptr;
  ULONG style = 0;
  ULONG windowData = 0;
};

struct Window {
  HWND handle = 0;
  HWND parent = 0;
  HWND owner = 0;
  std::shared_ptr<Queue> queue;
  view::WindowKind kind = view::WindowKind::other;
  std::string className;
  PFNWP proc = nullptr;
  ULONG classStyle = 0;
  ULONG windowData = 0;
  ULONG style = 0;
  ULONG id = 0;
  std::string text;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::vector<HWND> children;
  std::map<LONG, std::uintptr_t> words;
  bool destroying = false;
  // Frames and dialogs.
  ULONG frameFlags = 0;
  HWND client = 0;
  std::optional<MenuTemplate> menu;
  bool isDialog = false;
  bool inModalLoop = false;
  bool dismissed = false;
  ULONG dismissResult = 0;
  RECTL restoreRect{};  // x, y, cx and cy before a minimize or maximize
  // Controls.
  std::unique_ptr<ButtonModel> button;
  std::unique_ptr<MleModel> mle;
  std::unique_ptr<ContainerModel> container;
  std::unique_ptr<MessageBoxModel> messageBox;
};

struct State {
  std::mutex lock;
  std::condition_variable changed;  // every change of the model or of a queue's idle state
  std::uint64_t version = 0;
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> topLevel;  // children of the desktop, in creation order
  std::unordered_map<HMQ, std::shared_ptr<Queue>> queues;
  std::map<std::string, ClassInfo> classes;
  HWND nextWindow = 0x10000;
  HMQ nextQueue = 0x100;
  HAB nextAnchor = 0x10;
  ULONG nextRecordSerial = 1;
};

State& state();  // never destroyed, so threads ending at exit still find it

// Under the lock: the model changed; wakes the waiters of pm::view.
void bumpLocked(State& s);

Window* findLocked(State& s, HWND hwnd);

// Takes pm's lock, looks up the window hwnd names and returns use(window); returns missing,
// without calling use, when there is no such window.
template <typename Result, typename Use>
Result withWindow(HWND hwnd, Result missing, Use&& use) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* window = findLocked(s, hwnd);
  return window ? use(*window) : missing;
}
std::shared_ptr<Queue> currentQueueLocked(State& s);  // the calling thread's queue or null
std::shared_ptr<Queue> currentQueue();

// Runs the window's procedure on the calling thread (which must own it); 0 when it is gone.
MRESULT callWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Processes one message sent from another thread, if any. Called with the lock held (it lets
// go while the procedure runs); returns true when it processed one.
bool serveOneSentLocked(State& s, std::unique_lock<std::mutex>& held, Queue& queue);

// Preregistered classes: their procedures, and how a class name resolves.
MRESULT frameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT buttonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT staticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT mleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT containerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT messageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Control models need cleaning when their window goes (records and columns are freed).
void freeContainerLocked(ContainerModel& container);

// The installed display driver, held for one notification: installing another driver waits
// until the notification is over. Take it without pm's lock and only for the call. While one
// is held the thread is inside a driver call, where WinSendMsg must not be used.
class DriverRef {
 public:
  DriverRef();
  ~DriverRef();
  DriverRef(const DriverRef&) = delete;
  DriverRef& operator=(const DriverRef&) = delete;
  explicit operator bool() const { return driver_ != nullptr; }
  display::Driver* operator->() const { return driver_; }

 private:
  std::shared_lock<std::shared_mutex> held_;
  display::Driver* driver_ = nullptr;
};
DriverRef driver();
bool insideDriverCall();
SIZEL characterSize();
RECTL frameInsets(ULONG frameFlags);

void clickButton(HWND hwnd);

// Carries out one of the layer's own input messages on the owner thread.
void performInput(const QMSG& qmsg);

// Re-reads the cells of the given records (all when none) from the program's memory.
void captureCellsLocked(ContainerModel& container, PRECORDCORE only);
PRECORDCORE recordBySerialLocked(ContainerModel& container, ULONG serial);

// Creates a window of any class; the common path of WinCreateWindow, frames and dialogs.
struct CreateRequest {
  HWND parent = HWND_DESKTOP;
  PCSZ windowClass = nullptr;
  PCSZ text = nullptr;
  ULONG style = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  HWND owner = 0;
  HWND insertBehind = HWND_TOP;
  ULONG id = 0;
  PVOID ctlData = nullptr;
  PVOID presParams = nullptr;
  ULONG frameFlags = 0;
  bool isDialog = false;
  std::optional<MenuTemplate> menu;
};
HWND createWindow(const CreateRequest& request);

bool isPreregisteredClass(PCSZ windowClass);

// A dialog or a message box with an owner is modal for it: the owner takes no input while it
// runs. Disables an enabled owner for the scope's life; without an owner nothing is disabled.
class DisabledOwner {
 public:
  explicit DisabledOwner(HWND owner)
      : owner_(owner != 0 && owner != HWND_DESKTOP && WinIsWindowEnabled(owner) ? owner : 0) {
    if (owner_ != 0) WinEnableWindow(owner_, FALSE);
  }
  ~DisabledOwner() {
    if (owner_ != 0) WinEnableWindow(owner_, TRUE);
  }
  DisabledOwner(const DisabledOwner&) = delete;
  DisabledOwner& operator=(const DisabledOwner&) = delete;

 private:
  HWND owner_;
};

}  // namespace pm::detail
