// The desktop's description of itself and the wait for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os2/dos/dos.h"
#include "snapshot/snapdesktop.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::Options;

ULONG sleeps = 0;
APIRET countsleep(ULONG) {
  ++sleeps;
  return NO_ERROR;
}

TEST_F(Options, DesktopDescriptionThatNeverComesIsWaitedForAThousandAndOneSteps) {
  snaptest::DesktopEnvironment desktop(root_ / "env", true);
  std::ofstream(desktop.desktop() / "note.txt") << "x";
  // The object writes done.jnk into the current directory; at first that is not the work
  // directory, so the wait never sees it.
  const auto elsewhere = root_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto saved = std::filesystem::current_path();
  setbuilddtsleep(countsleep);
  std::filesystem::current_path(elsewhere);
  sleeps = 0;
  EXPECT_EQ(builddt(), 0);
  EXPECT_EQ(sleeps, 1001u);

  std::filesystem::current_path(work_);
  sleeps = 0;
  EXPECT_EQ(builddt(), 0);
  std::filesystem::current_path(saved);
  setbuilddtsleep(nullptr);
  EXPECT_EQ(sleeps, 1u);
  const std::string description = read("done.jnk");
  EXPECT_NE(description.find("\nnote.txt\n"), std::string::npos) << description;
}

}  // namespace
