// What the Qt display tests share: one GUI thread for the whole test program (Qt's offscreen
// platform), a fresh Qt driver per test, a thread that plays the program's PM thread, and a
// journal of what the program's window procedures saw.
#pragma once

#include "os2/display/qt/guithread.h"
#include "os2/display/qt/qtdriver.h"
#include "os2/pm/model.h"
#include "os2/pm/pm.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qttest {

using namespace std::chrono_literals;
constexpr auto kTimeout = 20s;

// What window procedures saw, in order, from any thread.
class Journal {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  // Waits until at least count entries are there; false when the timeout passes first.
  bool waitForCount(std::size_t count) const;
  void clear();

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

Journal& journal();

// A thread with its own anchor block and queue, as the program's threads have.
class ProgramThread {
 public:
  explicit ProgramThread(std::function<void(HAB)> body);
  ~ProgramThread();
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;

  HMQ hmq() const { return hmq_; }
  void join();

 private:
  std::promise<HMQ> started_;
  HMQ hmq_ = 0;
  std::thread thread_;
};

void runLoop(HAB hab);

class QtDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static os2::display::qt::GuiThread& gui();
  os2::display::qt::QtDriver& driver() { return *driver_; }

  // Runs work on the GUI thread and waits for it.
  void onGui(const std::function<void()>& work) { gui().call(work); }
  // Waits until the program thread has handled everything it was given and the GUI thread
  // has shown the changes that came of it.
  void settle(HMQ hmq);
  // The widget showing a window, waited for through settle; null when there is none.
  QWidget* widget(HWND hwnd);

 private:
  std::unique_ptr<os2::display::qt::QtDriver> driver_;
};

}  // namespace qttest

namespace qttest {

// The top-level window with this id once it is visible in the model; 0 after the timeout.
HWND waitForTopLevel(ULONG id);

}  // namespace qttest
