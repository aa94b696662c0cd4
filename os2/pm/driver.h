// The one interface every display backend implements (headless, qt, terminal), and the hook
// that installs one: pm calls the installed driver, the drivers live in os2/display.
//
// pm tells the installed driver about each change of its model with a small notification
// naming the window; the driver then reads what it needs through the view of
// os2/pm/model.h and shows it. The driver reports what the user does only through the input
// calls of os2/pm/input.h, which post to the owning thread's queue. So a driver never changes
// the model itself and never runs program code.
//
// Threads: notifications come on the thread that changed the model (a window's owner
// thread), after the change and with no pm lock held; several threads may notify at once.
// A driver must return promptly: it may read the view and call the input functions, but it
// must not send messages (WinSendMsg asserts that it is not called from inside a
// notification) nor wait for its own GUI thread to do anything that could need the notifying
// thread. A GUI driver typically queues a call to its GUI thread and returns. Notifications
// are hints: a driver that re-reads the view for a window always ends up showing the latest
// state, even when the window has gone meanwhile.
#pragma once

#include <string>

#include "os2/pm/pm.h"

namespace display {

// What changed in an MLE or a container (a notification may combine several).
enum MleChange : unsigned {
  mleText = 1u << 0,
  mleSelection = 1u << 1,
  mleColours = 1u << 2,
  mleFirstChar = 1u << 3,
  mleSettings = 1u << 4,  // read-only, wrap, format
};

enum ContainerChange : unsigned {
  containerRecords = 1u << 0,   // inserted, removed or repainted rows
  containerEmphasis = 1u << 1,  // a row's CRA_* attributes
  containerFields = 1u << 2,    // columns inserted or removed
  containerInfo = 1u << 3,      // title, window attributes, split bar
};

class Driver {
 public:
  virtual ~Driver() = default;

  // Notifications. Each does nothing unless the driver overrides it: a driver fills in only
  // what it uses.

  // Windows of every kind, message boxes included (pm::view::window tells what it is).
  virtual void windowCreated(HWND hwnd);
  virtual void windowDestroyed(HWND hwnd);
  virtual void windowShown(HWND hwnd, bool visible);
  virtual void windowMoved(HWND hwnd);  // position or size
  virtual void windowTextChanged(HWND hwnd);
  virtual void windowEnabled(HWND hwnd, bool enabled);
  virtual void buttonChanged(HWND hwnd);  // check state
  virtual void mleChanged(HWND hwnd, unsigned mleChanges);
  virtual void containerChanged(HWND hwnd, unsigned containerChanges);

  // A message box opened (its window was created and shown) or was answered.
  virtual void messageBoxOpened(HWND box);
  virtual void messageBoxClosed(HWND box);

  // The desktop's mouse pointer changed (WinSetPointer; WinQueryPointer tells which). A
  // driver that shows no pointer leaves this as it is.
  virtual void pointerChanged() {}

  // Sounds: DosBeep, from any thread.
  virtual void beep(ULONG frequency, ULONG duration);

  // The help manager asks for a help window showing one panel's text.
  virtual void showHelp(const std::string& windowTitle, const std::string& panelTitle,
                        const std::string& panelText);

  // Metrics pm lays windows out with; asked on the thread that creates the window.
  // The dialog font's average character width and height in pixels: a dialog unit is a
  // quarter of the width horizontally and an eighth of the height vertically. Default 4 x 8:
  // one pixel per dialog unit.
  virtual SIZEL characterSize() const;
  // The frame parts around a client for these FCF_* flags (title bar, action bar, borders),
  // in pixels: the client fills the frame less these insets.
  virtual RECTL frameInsets(ULONG frameFlags) const;
};

// Installs the driver that receives the notifications (nullptr: none, every notification is
// dropped). The caller keeps the driver alive until it installs another; installing waits
// until no notification to the previous driver is still running. Installing also routes
// DosBeep to the driver. Any thread.
void installDriver(Driver* driver);
Driver* installedDriver();

// For the help manager (os2/help): forwards to the installed driver's showHelp.
void showHelp(const std::string& windowTitle, const std::string& panelTitle,
              const std::string& panelText);

}  // namespace display
