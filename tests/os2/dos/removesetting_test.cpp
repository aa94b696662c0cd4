// The platform's delete setting: crt::remove, which the results window's Delete uses, moves
// the file to the Trash when it says trash, with the same refusals as removing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/removesetting.h"
#include "tests/os2/dos/scratch.h"

namespace {

using namespace testing_dedupe;

// A word that is not recognised is reported as an error and leaves removing in force. The match is
// exact, so "Trash" is refused, while comment lines and surrounding spaces in the file are
// skipped.
TEST(RemoveSetting, OffByDefaultFromTheEnvironmentOrFromTheConfigFile) {
  struct Case {
    const char* environment;  // nullptr: unset
    const char* file;         // nullptr: no file
    bool trash;
    bool error;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, false},
      {"trash", nullptr, true, false},
      {"remove", "trash", false, false},  // the environment comes first
      {nullptr, "# mine\n  trash  \n", true, false},
      {nullptr, "remove\n", false, false},
      {"bin", nullptr, false, true},
      {nullptr, "Trash\n", false, true},
  };
  for (const Case& c : cases) {
    // A new Scratch for each row unsets ZORVAK_DELETE and starts with an empty directory, so a
    // null row does not inherit the value or the file of the row before.
    Scratch scratch;
    const fs::path config = scratch.root() / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (c.environment) ::setenv("ZORVAK_DELETE", c.environment, 1);
    if (c.file) writeFile(config / "zorvak" / "delete", c.file);
    // The reload has to come after the variable and the file are in place, since it is what reads
    // them.
    const auto errors = os2::reloadRemoveSetting();
    const std::string shown =
        std::string(c.environment ? c.environment : "-") + " / " + (c.file ? c.file : "-");
    EXPECT_EQ(os2::removeMovesToTrash(), c.trash) << shown;
    EXPECT_EQ(!errors.empty(), c.error) << shown;
  }
}

TEST(RemoveSetting, WithTrashOnRemoveMovesTheFileToTheHomeTrash) {
  Scratch scratch;
  ::setenv("ZORVAK_DELETE", "trash", 1);
  // Setting the variable is not enough: the reload makes the setting take effect before the
  // remove.
  os2::reloadRemoveSetting();
  const fs::path file = scratch.tree() / "dir" / "photo.jpg";
  writeFile(file, "pixels");
  EXPECT_EQ(crt::remove("C:\\dir\\photo.jpg"), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(readFile(scratch.homeTrash() / "files/photo.jpg"), "pixels");
  // The record holds the native path and not the C: one. The line feed in the searched text makes
  // sure that the path ends there.
  EXPECT_NE(readFile(scratch.homeTrash() / "info/photo.jpg.trashinfo")
                .find("Path=" + file.string() + "\n"),
            std::string::npos);
}

TEST(RemoveSetting, WithTrashOnReadOnlyFilesLinksAndSpecialFilesStayWhereTheyAre) {
  Scratch scratch;
  ::setenv("ZORVAK_DELETE", "trash", 1);
  os2::reloadRemoveSetting();
  // Each entry stands for one refusal: no write permission, a link, a pipe, a directory and a name
  // that does not exist. The link points to the locked file, so following it would meet a file
  // that has to stay as well.
  const fs::path locked = scratch.tree() / "locked";
  writeFile(locked, "keep");
  ::chmod(locked.c_str(), 0444);
  fs::create_symlink(locked, scratch.tree() / "link");
  ::mkfifo((scratch.tree() / "pipe").c_str(), 0644);
  fs::create_directory(scratch.tree() / "folder");
  for (const char* path : {"C:\\locked", "C:\\link", "C:\\pipe", "C:\\folder", "C:\\missing"})
    EXPECT_EQ(crt::remove(path), -1) << path;
  // symlink_status looks at the link itself, so the link is judged by its own presence and not by
  // that of its target.
  for (const char* name : {"locked", "link", "pipe", "folder"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(scratch.tree() / name))) << name;
  // A refusal may or may not have created the trash directories; what counts is that nothing was
  // put in them.
  EXPECT_TRUE(!fs::exists(scratch.homeTrash() / "files") ||
              fs::is_empty(scratch.homeTrash() / "files"));
}

TEST(RemoveSetting, DosDeleteRemovesWhateverTheSetting) {
  Scratch scratch;
  ::setenv("ZORVAK_DELETE", "trash", 1);
  os2::reloadRemoveSetting();
  writeFile(scratch.tree() / "ALLFILES.LST", "work file");
  // DosDelete does not consult the setting, so the file is gone for good and the trash directory
  // is not even created.
  EXPECT_EQ(DosDelete("C:\\ALLFILES.LST"), NO_ERROR);
  EXPECT_FALSE(fs::exists(scratch.tree() / "ALLFILES.LST"));
  EXPECT_FALSE(fs::exists(scratch.homeTrash()));
}

}  // namespace
