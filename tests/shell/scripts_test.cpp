// scripts/start and scripts/build as a new user meets them: after a plain "cmake -S . -B dir"
// (Unix Makefiles, not the Ninja the scripts pick), and starting Zorvak in a work directory
// of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Scripts, StartBuildsWithTheGeneratorThereAndRunsZorvakInItsOwnWorkDirectory) {
  const std::string source = ZORVAK_SOURCE_DIR;
  if (run("'" + source + "/scripts/deps' --check >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "packages are missing, and the scripts would install them";
  const fs::path root =
      fs::temp_directory_path() / ("zorvak-scripts-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path build = root / "build";
  ASSERT_EQ(run("'" + std::string(ZORVAK_CMAKE) + "' -S '" + source + "' -B '" + build.string() +
                "' -G 'Unix Makefiles' >'" + root.string() + ".log' 2>&1"),
            0)
      << readFile(root.string() + ".log");
  // In place of the program, which this test does not build: it tells where it was started.
  const fs::path program = build / "zorvak";
  std::ofstream(program) << "#!/bin/sh\npwd >'" << (root / "started-in").string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);

  // As an earlier start left it: readable by everyone, which the command channel refuses.
  const fs::path state = root / "state";
  fs::create_directories(state / "zorvak");
  fs::permissions(state / "zorvak", fs::perms(0755), fs::perm_options::replace);
  const int status = run("cd / && env ZORVAK_BUILD_DIR='" + build.string() +
                         "' ZORVAK_BUILD_TARGETS=zorvak-post XDG_STATE_HOME='" + state.string() +
                         "' '" + source + "/scripts/start' >'" + root.string() + ".log' 2>&1");
  const std::string said = readFile(root.string() + ".log");
  EXPECT_EQ(status, 0) << said;
  const fs::path work = state / "zorvak" / "work";
  EXPECT_NE(said.find("Zorvak keeps its work files in " + work.string()), std::string::npos)
      << said;
  EXPECT_TRUE(fs::exists(build / "zorvak-post")) << "the Makefiles build was not built";
  EXPECT_EQ(readFile(root / "started-in"), work.string() + "\n");
  // The command channel's directory when XDG_RUNTIME_DIR is not set: only its owner's.
  EXPECT_EQ(fs::status(state / "zorvak").permissions(), fs::perms::owner_all);
  fs::remove_all(root);
  fs::remove(root.string() + ".log");
}

}  // namespace
