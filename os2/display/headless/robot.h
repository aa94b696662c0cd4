// The test robot: drives the real program through the headless display as a user would.
//
// A Robot installs a HeadlessDriver for its lifetime (and puts back the previous driver when
// it goes). It acts only through pm's input calls and reads only pm's view, so what a test
// does is exactly what a user could do. Every wait has the robot's timeout; a wait that runs
// out, or an action on a window that is not there, throws RobotError, which fails the test.
// Nothing sleeps: waits are on pm's model changes and queue idle states.
// Use a Robot from one test thread; the program's threads run as they like meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "os2/display/headless/headless.h"
#include "os2/pm/model.h"

namespace display::headless {

class RobotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Robot {
 public:
  explicit Robot(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  // ---- Finding windows (0 when there is none) ----
  // Searches the top-level windows (oldest first), then their children, level by level.
  HWND findWindow(ULONG id) const;
  HWND findWindowByTitle(std::string_view title) const;
  HWND child(HWND parent, ULONG id) const;  // direct child; throws when absent
  HWND waitForWindow(ULONG id);             // visible, with that id
  HWND waitForWindowByTitle(std::string_view title);
  void waitForWindowGone(HWND hwnd);
  pm::view::WindowView window(HWND hwnd) const;  // throws when absent

  // Waits until the thread that owns hwnd waits for input with nothing queued.
  void waitUntilIdle(HWND hwnd);
  void waitUntilQueueIdle(HMQ hmq);

  // ---- Frames, menus, buttons, keys ----
  void chooseMenuItem(HWND frame, USHORT id);
  void pressButton(HWND dialog, ULONG buttonId);
  bool isChecked(HWND dialog, ULONG buttonId) const;
  void closeWindow(HWND frame);
  void pressEscape(HWND dialog);
  void sizeWindow(HWND frame, LONG cx, LONG cy);

  // ---- MLE ----
  void setCaret(HWND mle, IPT position);
  void setSelection(HWND mle, IPT anchor, IPT cursor);
  void clickLine(HWND mle, LONG line);  // caret to the start of the line (its end if past)
  void type(HWND mle, std::string_view text);
  std::string text(HWND mle) const;
  pm::view::MleView mle(HWND mle) const;

  // ---- Container ----
  pm::view::ContainerView container(HWND cnr) const;
  std::vector<std::vector<std::string>> rows(HWND cnr) const;
  std::vector<std::size_t> selectedRows(HWND cnr) const;
  // A click as the container's selection style takes it: in a multiple-selection container
  // (CCS_MULTIPLESEL) it toggles this row and leaves the others; otherwise this row alone
  // becomes selected.
  void clickRow(HWND cnr, std::size_t row);
  void ctrlClickRow(HWND cnr, std::size_t row);  // toggles this row
  // Selects from the last clicked row to this one; in a multiple-selection container the rows
  // selected already stay so.
  void shiftClickRow(HWND cnr, std::size_t row);
  void selectRows(HWND cnr, const std::vector<std::size_t>& rows);  // exactly these

  // ---- Message boxes ----
  pm::view::MessageBoxView waitForMessageBox();  // the oldest open box
  std::vector<pm::view::MessageBoxView> messageBoxes() const;
  void answerMessageBox(HWND box, ULONG mbid = MBID_OK);

  // ---- What a screen would have shown ----
  std::vector<Beep> beeps() const;
  std::vector<HelpShown> helpShown() const;
  void clearRecords();

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
  HeadlessDriver driver_;
  Driver* previous_ = nullptr;
  HWND anchorContainer_ = 0;  // the last plain or ctrl click, for shift-click ranges
  std::size_t anchorIndex_ = 0;
};

}  // namespace display::headless
