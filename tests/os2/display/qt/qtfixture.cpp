/*
 * Drives each display test across several threads. main picks the platform and registers an
 * environment that starts one GUI thread for the whole run; each test then installs a new driver
 * on it and starts program threads, whose window procedures report to a shared journal. Tests wait
 * by settling: first the program's queue goes idle, then the GUI thread catches up.
 */
#include "tests/os2/display/qt/qtfixture.h"

#include "os2/pm/driver.h"

#include <cstdlib>
#include <string_view>

namespace qttest {

// ---- Journal ------------------------------------------------------------------------------

void Journal::add(std::string entry) {
  std::lock_guard held(lock_);
  entries_.push_back(std::move(entry));
  changed_.notify_all();
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard held(lock_);
  return entries_;
}

bool Journal::waitForCount(std::size_t count) const {
  std::unique_lock held(lock_);
  // The predicate is checked before waiting and after each wake, so entries added earlier count.
  return changed_.wait_for(held, kTimeout, [&] { return entries_.size() >= count; });
}

void Journal::clear() {
  std::lock_guard held(lock_);
  entries_.clear();
}

Journal& journal() {
  static Journal instance;
  return instance;
}

// ---- Program thread -----------------------------------------------------------------------

ProgramThread::ProgramThread(std::function<void(HAB)> body)
    : thread_([this, body = std::move(body)] {
        // Created on the new thread, because a message queue belongs to the thread that makes it.
        pm::QueueScope queue;
        started_.set_value(queue.hmq());
        body(queue.hab());
      }) {
  // Blocks until the queue exists, so hmq() is valid once construction ends. thread_ is declared
  // last, so the members its thread uses are ready before it starts.
  hmq_ = started_.get_future().get();
}

ProgramThread::~ProgramThread() { join(); }

void ProgramThread::join() {
  // Lets a test join early and the destructor join again without harm.
  if (thread_.joinable()) thread_.join();
}

void runLoop(HAB hab) {
  QMSG qmsg{};
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
}

// ---- GUI thread for the whole program -----------------------------------------------------

namespace {

std::unique_ptr<os2::display::qt::GuiThread>& guiThread() {
  static std::unique_ptr<os2::display::qt::GuiThread> thread;
  return thread;
}

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    guiThread() = os2::display::qt::GuiThread::start();
    ASSERT_TRUE(guiThread()) << "Qt's offscreen platform did not start";
  }
  void TearDown() override { guiThread().reset(); }
};

}  // namespace

os2::display::qt::GuiThread& QtDisplayTest::gui() { return *guiThread(); }

void QtDisplayTest::SetUp() {
  journal().clear();
  driver_ = std::make_unique<os2::display::qt::QtDriver>(gui());
  ::display::installDriver(driver_.get());
}

void QtDisplayTest::TearDown() {
  ::display::installDriver(nullptr);
  // The driver is destroyed on the GUI thread, where its widgets live.
  gui().call([this] { driver_.reset(); });  // after every update queued for it
}

void QtDisplayTest::settle(HMQ hmq) {
  // This order matters: an idle program has already queued its updates, so the empty call runs
  // behind them.
  ASSERT_TRUE(pm::view::waitForIdle(hmq, kTimeout));
  gui().call([] {});
}

QWidget* QtDisplayTest::widget(HWND hwnd) {
  QWidget* found = nullptr;
  gui().call([&] { found = driver_->widgetFor(hwnd); });
  return found;
}

}  // namespace qttest

int main(int argc, char** argv) {
  // Windows go to Qt's offscreen platform: no test needs or touches the user's display. A
  // run may give the platform screens of its own ("offscreen:configfile=...").
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Tests the prefix only: "offscreen:configfile=x" is kept, "xcb" is replaced.
  if (platform == nullptr || std::string_view(platform).rfind("offscreen", 0) != 0)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qttest::GuiEnvironment);
  return RUN_ALL_TESTS();
}

namespace qttest {

HWND waitForTopLevel(ULONG id) {
  HWND found = 0;
  pm::view::waitFor(
      [&] {
        for (HWND hwnd : pm::view::topLevelWindows())
          if (auto view = pm::view::window(hwnd); view && view->id == id && view->visible) {
            found = hwnd;
            return true;
          }
        return false;
      },
      kTimeout);
  // Still 0 if the wait timed out.
  return found;
}

}  // namespace qttest
