// zorvak-snap from end to end: capture, change a tree, capture again, compare.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/snapshot/snapfixture.h"

namespace {

// Runs the built program through the shell with the work directory as its current directory, and
// gives it root_/tree as drive C. The archives land in SNAPS under the work directory, so they
// stay out of the captured tree.
class SnapCli : public snaptest::SnapWork {
 protected:
  struct Result {
    int code;
    std::string out, err;
  };
  // The arguments go to the shell unquoted so that it splits them into words; a path inside them
  // needs its own quotes, as drive() supplies. The paths added here stand in single quotes, so
  // none of them may contain one.
  Result run(const std::string& arguments) {
    const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
    const std::string command = "cd '" + work_.string() + "' && '" ZORVAK_SNAP_BINARY "' " +
                                arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    auto slurp = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // A code of -1 means that the shell itself did not exit normally. It cannot be mistaken for
    // one of the program's own exit codes, which are 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }
  std::string drive() const { return "--drive C='" + (root_ / "tree").string() + "'"; }
  std::string tree(const std::string& relative) const {
    return (root_ / "tree" / relative).string();
  }
  void makefile(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(tree(relative)).parent_path());
    std::ofstream(tree(relative), std::ios::binary) << content;
  }
  // Rewrites a file with other bytes of the same length, keeping its last write (to the second).
  void rewritekeepingtime(const std::string& relative, const std::string& content) const {
    // The times have to be read before makefile() truncates the file, since writing sets a new
    // last write.
    struct stat st {};
    ASSERT_EQ(::stat(tree(relative).c_str(), &st), 0);
    makefile(relative, content);
    // The fraction of a second is dropped: a last write at 12.7 seconds becomes 12.0. A file whose
    // time is already whole therefore keeps it exactly, which is why the test below calls this
    // once before the first capture.
    const timeval times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
    ASSERT_EQ(::utimes(tree(relative).c_str(), times), 0);
  }
};

TEST_F(SnapCli, CompareReportsExactlyWhatChanged) {
  makefile("keep.txt", "same");
  makefile("a/first.txt", "1");
  makefile("gone/x.txt", "x");
  makefile("gone/y.txt", "y");
  makefile("m/after.txt", "after");  // sorts after the removed directory's files
  makefile("removed.txt", "bye");
  makefile("rewritten.txt", "aaaa");
  makefile("readonly.txt", "ro");
  // Set the times to a whole second so that rewriting keeps the exact last write.
  rewritekeepingtime("rewritten.txt", "aaaa");

  // Each round makes two archives, one without and one with checksums. The first round gives
  // numbers 0 and 1 and the round after the changes gives 2 and 3, so 0 and 2 are the plain pair
  // and 1 and 3 the pair with checksums.
  for (const bool crc : {false, true}) {
    SCOPED_TRACE(crc);
    const std::string flags = drive() + (crc ? " --crc" : "");
    Result first = run("capture " + flags);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.out.find("SNAPS/SNAP"), std::string::npos);
  }
  makefile("added.txt", "new");
  std::filesystem::remove(tree("removed.txt"));
  // Size and last write stay the same and only the bytes differ, so this change can be seen by
  // checksum alone.
  rewritekeepingtime("rewritten.txt", "bbbb");
  // Taking away the owner's write permission is what turns the attributes from A into AR in the
  // later capture.
  std::filesystem::permissions(tree("readonly.txt"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::remove_all(tree("gone"));
  for (const bool crc : {false, true}) {
    Result again = run("capture " + drive() + (crc ? " --crc" : ""));
    ASSERT_EQ(again.code, 0) << again.err;
  }
  // The permission is given back before the comparisons, yet they still report the file as
  // changed: they work from the archives and not from the tree as it is now.
  std::filesystem::permissions(tree("readonly.txt"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);

  const std::string t = (root_ / "tree").string();
  // Directories come first, then files in path order whatever their kind of change, so added.txt
  // stands before gone/x.txt. Files that did not change, such as m/after.txt, must be absent: the
  // comparison has to fall back into step after the removed directory.
  std::string expected = "removed directory " + t + "/gone\n" + "added file " + t + "/added.txt\n" +
                         "removed file " + t + "/gone/x.txt\n" + "removed file " + t +
                         "/gone/y.txt\n" + "changed file " + t + "/readonly.txt\n" +
                         "removed file " + t + "/removed.txt\n";
  Result plain = run("compare 0 2 " + drive());
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, expected);
  // Comparing without checksums is not an error: the exit code stays 0 and the hint goes to the
  // error output, which leaves the report itself unchanged.
  EXPECT_NE(plain.err.find("both captures need --crc"), std::string::npos);

  Result withcrc = run("compare 1 3 " + drive());
  EXPECT_EQ(withcrc.code, 0) << withcrc.err;
  // The new line can simply be appended, because rewritten.txt sorts after removed.txt, the last
  // entry so far.
  expected += "changed file " + t + "/rewritten.txt\n";
  EXPECT_EQ(withcrc.out, expected);

  Result json = run("compare 1 3 --format json " + drive());
  EXPECT_NE(json.out.find("\"change\": \"changed\", \"kind\": \"file\", \"item\": \"" + t +
                          "/rewritten.txt\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"crc\": "), std::string::npos);

  // Earlier without checksums, later with: the earlier side's crc is null.
  Result mixed = run("compare 0 3 --format json " + drive());
  const std::size_t readonly = mixed.out.find(t + "/readonly.txt");
  ASSERT_NE(readonly, std::string::npos) << mixed.out;
  // Each item takes one line of the JSON output. Cutting from the path to the line feed keeps the
  // checks below from matching another item's fields.
  const std::string line = mixed.out.substr(readonly, mixed.out.find('\n', readonly) - readonly);
  EXPECT_NE(line.find("\"attributes\": \"A\", \"date\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"attributes\": \"AR\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"crc\": null}, \"later\""), std::string::npos) << line;
  // A null that closes both braces would belong to the later side. That side was captured with
  // checksums, so its value must be there.
  EXPECT_EQ(line.find("\"crc\": null}}"), std::string::npos) << line;

  Result list = run("list");
  // One line for each of the four archives made above.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 4);
}

TEST_F(SnapCli, WrongArgumentsAndDamagedArchives) {
  // Exit code 2 stands for wrong arguments and 1 for archives that cannot be compared, while
  // asking for help counts as success.
  EXPECT_EQ(run("").code, 2);
  EXPECT_EQ(run("capture --bogus").code, 2);
  EXPECT_EQ(run("compare 0").code, 2);
  // The command line refuses this pair, although the job itself accepts both switches and lets the
  // complete capture win.
  EXPECT_EQ(run("capture --all-dirs --root-dirs").code, 2);
  EXPECT_EQ(run("--help").code, 0);
  EXPECT_EQ(run("compare 0 1").code, 1) << "missing archives";
  std::filesystem::create_directories(work_ / "SNAPS");
  // The first file is longer than the 36 bytes that come before the parts but holds 0x7f
  // throughout; the second is exactly 36 zero bytes with no part after them. The test does not
  // tell which of the two is refused.
  std::ofstream(work_ / "SNAPS" / "SNAP0000.SNP") << std::string(40, '\x7f');
  std::ofstream(work_ / "SNAPS" / "SNAP0001.SNP") << std::string(36, '\0');
  const Result damaged = run("compare 0 1");
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.err.find("missing or damaged"), std::string::npos);
}

// A capture of /proc would never end: a drive on a pseudo file system is refused at the start,
// and nothing is captured.
TEST_F(SnapCli, ADriveOnAPseudoFileSystemIsRefused) {
  const Result r = run("capture --drive C=/proc/self");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("zorvak-snap: drive entry \"C=/proc/self\": \"/proc/self\" is on a pseudo "
                       "file system (proc)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(work_ / "SNAPS" / "SNAP0000.SNP"));
}

TEST_F(SnapCli, CaptureNumbersPastTheArchivesAlreadyThere) {
  makefile("f", "x");
  std::filesystem::create_directories(work_ / "SNAPS");
  // The next number is the highest one plus one, 41 + 1 = 42, and not the first free one, which
  // would be 0. SNAP7.SNP lacks the four digits of an archive's name and must not upset the count.
  std::ofstream(work_ / "SNAPS" / "SNAP0041.SNP") << "";
  std::ofstream(work_ / "SNAPS" / "SNAP7.SNP") << "";
  const Result r = run("capture " + drive());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("SNAP0042.SNP"), std::string::npos);
}

TEST_F(SnapCli, CaptureWarnsWhenItsOwnFilesAreCaptured) {
  // Drive C is root_ itself here and not its tree subdirectory. The capture still succeeds, and
  // the warning goes to the error output.
  const Result r = run("capture --drive C='" + root_.string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning"), std::string::npos);
}

}  // namespace
