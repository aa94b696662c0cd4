// A private world for one run of the real program under the headless display: its own work
// directory (the current directory), profile and runtime directories, and drives C: and D:
// in a temporary tree. The program runs on a thread of its own; the robot drives it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os2/display/headless/robot.h"
#include "os2/pm/pm.h"

namespace zorvaktest {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Native directory of a drive of the test tree ('C' or 'D').
  fs::path drive(char letter) const { return root_ / std::string(1, letter); }
  fs::path work() const { return root_ / "work"; }
  fs::path runtime() const { return root_ / "runtime"; }

  // Writes a file (creating its directories) and returns its native path.
  fs::path writefile(const fs::path& path, const std::string& content);

  // Starts the program and waits until its main window is idle; returns the frame.
  HWND start();
  HWND client() const;
  // A command of the main window, as the user gives it (308, which has no menu item, as
  // another program would send it); waits until the main window is idle again.
  void choose(USHORT command);
  void quit();

  // Waits for the results dialog of that template to be up and idle.
  HWND waitforresults(ULONG dialogid);
  // Presses Done and waits until the job's thread has given back its queue (its busy state
  // is idle by then).
  void done(HWND dialog);
  void press(HWND dialog, ULONG button);

  // The rows of the dialog's container, one text per column.
  std::vector<std::vector<std::string>> rows(HWND dialog, ULONG containerid);
  // Only the Files column.
  std::vector<std::string> files(HWND dialog, ULONG containerid);
  void selectrows(HWND dialog, ULONG containerid, const std::vector<std::size_t>& indexes);

  std::string logtext();
  // Waits for a message box, checks its title, answers it and returns its text.
  std::string answermessagebox();

  display::headless::Robot robot_;
  fs::path root_;
  fs::path previousdirectory_;
  std::thread program_;
  HWND frame_ = 0;
};

// The platform path the program shows for a file under drive C: or D: of the test tree.
std::string platformpath(char letter, const std::string& relative);

}  // namespace zorvaktest
