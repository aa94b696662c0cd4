// zorvak-catalog run as a user runs it, against an SQLite file and a private PostgreSQL server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "os2/db/database.h"
#include "tests/cli/catalog/pgserver.h"

// POSIX leaves the declaration of environ to the program. startPaused hands it to posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_catalog::sharedServer;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison. On a named pipe the open waits for a writer and the read goes on until the writer
// closes it, which is what reached() relies on.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a test starts the next program.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Bytes that no other seed gives.
std::string patterned(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    // A linear congruential step, whose low bits repeat after short periods. The byte is therefore
    // taken from bits 16 to 23. The same size and seed give the same bytes, which is how the
    // fixtures make copies.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// Between single quotes the shell takes every character literally except the quote itself. That
// one is written by closing, adding an escaped quote and opening again: o'k becomes 'o'\''k'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The name under which an add without --machine records its files. One byte of the buffer is kept
// back so that the text stays terminated even if the name is cut.
std::string hostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

struct Outcome {
  int status;  // the exit code, -1 when a signal ended it
  std::string out;
  std::string err;
};

// One file of a fixture: on which machine, where, with what bytes.
struct Placed {
  std::string machine;
  fs::path path;
  std::string content;
};

// The copies text by the plain steps: files grouped by their bytes, groups of two files or
// more, the largest total of bytes first, the files of a group by machine and path.
std::string plainCopies(const std::vector<Placed>& files) {
  // Grouping by the whole content makes the expected text independent of the digests that the
  // program uses.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> byContent;
  for (const Placed& f : files) byContent[f.content].push_back({f.machine, f.path.string()});
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> groups(
      byContent.begin(), byContent.end());
  std::erase_if(groups, [](const auto& g) { return g.second.size() < 2; });
  // With the files of twoMachines() the totals are 2 x 5000, 3 x 3000 and 2 x 100 bytes, so the
  // groups come in that order. At equal totals the group with the larger files goes first. If that
  // is equal too, the stable sort keeps the map's order, which is that of the contents.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    const std::size_t ta = a.first.size() * a.second.size(), tb = b.first.size() * b.second.size();
    return ta != tb ? ta > tb : a.first.size() > b.first.size();
  });
  // This notice is expected even when no group follows it.
  std::string text =
      "Groups across machines are files of the same size and the same 128-bit digest "
      "(XXH3-128); their bytes were not compared.\n";
  for (auto& [content, members] : groups) {
    // Pairs compare by machine first and then by path, which gives the order of the lines within a
    // group.
    std::sort(members.begin(), members.end());
    text += "\n";
    for (const auto& [machine, path] : members) text += machine + ":" + path + "\n";
  }
  return text;
}

// The missing text by the plain steps: the files of `from` whose bytes no file of `on` has.
std::string plainMissing(const std::vector<Placed>& files, const std::string& from,
                         const std::string& on) {
  std::vector<std::string> paths;
  for (const Placed& f : files) {
    if (f.machine != from) continue;
    // The test is for equal bytes anywhere on the other machine; name and directory play no part.
    // a.jpg under photos counts as held by the a.jpg under backup.
    const bool held = std::any_of(files.begin(), files.end(), [&](const Placed& g) {
      return g.machine == on && g.content == f.content;
    });
    if (!held) paths.push_back(f.path.string());
  }
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const std::string& p : paths) text += p + "\n";
  return text;
}

enum class Backend { sqlite, postgres };

// Runs the program as a separate process against a fresh catalog for each test. SetUp chooses the
// location by backend, twoMachines() and addBoth() fill it, and run() starts one command and
// collects its output. For tests that need two runs at once, or a run stopped midway,
// startPaused(), reached(), release() and finish() are called in that order for a given name.
class CatalogCli : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern has to live in a writable string of its
    // own.
    std::string pattern = (fs::temp_directory_path() / "zorvak-catalog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    if (GetParam() == Backend::postgres) {
      testing_catalog::PostgresServer& server = sharedServer();
      // A test of the server fails when it cannot have one: it does not skip.
      ASSERT_TRUE(server.running()) << server.reason();
      static std::atomic<int> made{0};
      // All tests share one server, so each gets a database of its own. The process id separates
      // test processes running side by side, and the counter separates the tests within one.
      url_ = server.createDatabase("catalog" + std::to_string(::getpid()) + "_" +
                                   std::to_string(made++));
      ASSERT_FALSE(url_.empty()) << server.reason();
    } else {
      url_ = (root_ / "catalog.db").string();
    }
  }
  void TearDown() override {
    // The error code keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The environment every run has: its own home and XDG directories, the catalog, UTC.
  std::string environment() const {
    const std::string home = (root_ / "home").string();
    // env -i drops all that the caller's environment holds, so a catalog or home directory set
    // there cannot reach the program. With url_ empty ZORVAK_CATALOG is not set at all, and the
    // program has to find its default catalog.
    return "env -i PATH=/usr/bin:/bin TZ=UTC HOME=" + shellQuoted(home) +
           " XDG_DATA_HOME=" + shellQuoted(home + "/data") +
           " XDG_CACHE_HOME=" + shellQuoted(home + "/cache") +
           " XDG_CONFIG_HOME=" + shellQuoted(home + "/config") +
           " XDG_STATE_HOME=" + shellQuoted(home + "/state") +
           " XDG_RUNTIME_DIR=" + shellQuoted(home + "/runtime") +
           " TMPDIR=" + shellQuoted(root_.string()) +
           (url_.empty() ? std::string() : " ZORVAK_CATALOG=" + shellQuoted(url_));
  }

  // `extra` stands after the variables of env and before the program, so a NAME=value given there
  // becomes one more variable of that run alone.
  std::string commandLine(const std::string& arguments, const std::string& extra = {}) const {
    return environment() + " " + extra + " " + ZORVAK_CATALOG_BINARY + " " + arguments;
  }

  Outcome run(const std::string& arguments, const std::string& extra = {}) const {
    // Both output files are reused and overwritten by the next run, so they are read into the
    // Outcome before returning. They lie in root_ itself, outside the trees of the two machines,
    // and are not picked up by an add of either.
    const fs::path out = root_ / "out", err = root_ / "err";
    const std::string command = commandLine(arguments, extra) + " >" + shellQuoted(out.string()) +
                                " 2>" + shellQuoted(err.string());
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  }

  // Starts a run that stops at `step` until released (see release()).
  pid_t startPaused(const std::string& arguments, const std::string& step,
                    const std::string& name) {
    // Two named pipes carry the handshake: the program reports on .reached and waits on .go. They
    // must exist before the process starts, or it would have nothing to open.
    const fs::path pipe = root_ / name;
    ::mkfifo((pipe.string() + ".reached").c_str(), 0600);
    ::mkfifo((pipe.string() + ".go").c_str(), 0600);
    const std::string command =
        commandLine(arguments, "ZORVAK_CATALOG_TEST_STEP=" + step + ":pause:" + pipe.string()) +
        " >" + shellQuoted((root_ / (name + ".out")).string()) + " 2>" +
        shellQuoted((root_ / (name + ".err")).string());
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    // The spawn returns at once and the process runs beside the test. Its pid has to be given to
    // finish(), which collects the exit status. The outputs have names of their own, so they do
    // not collide with those of run().
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    return pid;
  }
  // Waits until the run named `name` is at its step.
  std::string reached(const std::string& name) const {
    // Blocks until the program has opened the pipe, written to it and closed it again. The text
    // returned is the name of the step, which the tests check.
    return readFile(root_ / (name + ".reached"));
  }
  void release(const std::string& name) const {
    // Opening a pipe for writing waits until the other side has it open for reading, so this
    // cannot run ahead of the pause.
    std::ofstream go(root_ / (name + ".go"));  // opening and closing the pipe lets it on
  }
  Outcome finish(pid_t pid, const std::string& name) const {
    // The outputs are read after the wait, since they are complete only once the process has
    // ended.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(root_ / (name + ".out")),
            readFile(root_ / (name + ".err"))};
  }

  // Writes the files and returns them.
  std::vector<Placed> place(std::vector<Placed> files) const {
    // Turns the relative paths into absolute ones under root_, so that the expected texts hold the
    // paths as the program prints them.
    for (Placed& f : files) {
      f.path = root_ / f.path;
      writeFile(f.path, f.content);
    }
    return files;
  }

  // Two machines whose trees share some files, and a file copied within the laptop.
  std::vector<Placed> twoMachines() const {
    // The order matters: tests pick files by index, such as 0 for a.jpg, 1 and 3 for the laptop's
    // own pair, and 5 for the server's a.jpg. The sizes add up to 5000 + 3000 + 18 + 3000 + 100 =
    // 11118 bytes on the laptop and 5000 + 700 + 3000 + 100 + 18 = 8818 on the server, and tests
    // compare against both sums.
    return place({
        {"laptop", "laptop/photos/a.jpg", patterned(5000, 1)},
        {"laptop", "laptop/photos/b.jpg", patterned(3000, 2)},
        {"laptop", "laptop/docs/c.txt", "only on the laptop"},
        {"laptop", "laptop/docs/d.txt", patterned(3000, 2)},
        {"laptop", "laptop/e.txt", patterned(100, 3)},
        {"server", "server/backup/a.jpg", patterned(5000, 1)},
        {"server", "server/backup/x.bin", patterned(700, 4)},
        {"server", "server/other/b2.jpg", patterned(3000, 2)},
        {"server", "server/e.txt", patterned(100, 3)},
        {"server", "server/y", "only on the server"},
    });
  }

  void addBoth() {
    const Outcome laptop = run("add --machine laptop " + shellQuoted((root_ / "laptop").string()));
    // A failed ASSERT returns from this helper only. The calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(laptop.status, 0) << laptop.err;
    const Outcome server = run("add --machine server " + shellQuoted((root_ / "server").string()));
    ASSERT_EQ(server.status, 0) << server.err;
  }

  // What the catalog holds, as its commands show it.
  std::string state() const {
    // Put together from the commands' output, so two equal states mean that a user would see no
    // difference. An add changes it only if the files changed in a way that these three commands
    // show.
    return run("machines").out + run("copies").out + run("missing --from laptop --on server").out;
  }

  fs::path root_;
  std::string url_;
};

TEST_P(CatalogCli, CopiesAndMissingAcrossTwoMachinesAreThoseOfThePlainSteps) {
  const std::vector<Placed> files = twoMachines();
  addBoth();
  // Read in one block, and in blocks of one group each, handed over by several connections.
  for (const char* block : {"", "1"}) {
    const Outcome copies =
        run("copies", std::string("ZORVAK_CATALOG_TEST_CONTENTS_A_BLOCK=") + block);
    ASSERT_EQ(copies.status, 0) << copies.err;
    EXPECT_EQ(copies.out, plainCopies(files)) << "contents a block: " << block;
  }
  // The question is not symmetric, so it is asked in both directions.
  for (const auto& [from, on] : {std::pair{"laptop", "server"}, std::pair{"server", "laptop"}}) {
    const Outcome missing = run(std::string("missing --from ") + from + " --on " + on);
    ASSERT_EQ(missing.status, 0) << missing.err;
    EXPECT_EQ(missing.out, plainMissing(files, from, on)) << from << " on " << on;
  }
  const Outcome under = run("missing --from server --on laptop --under " +
                            shellQuoted((root_ / "server/backup").string()));
  // Of the two files under backup, a.jpg has its bytes on the laptop and x.bin has not.
  EXPECT_EQ(under.out, (root_ / "server/backup/x.bin").string() + "\n");
  // The JSON names every root searched, by machine.
  const Outcome json = run("copies --format json");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"searched\":[{\"path\":\"" + (root_ / "laptop").string() +
                          "\"},{\"path\":\"" + (root_ / "server").string() + "\"}]"),
            std::string::npos)
      << json.out;
  // Named machines: only the laptop's own copy is left.
  const Outcome one = run("copies --machine laptop");
  // b.jpg and d.txt both hold the 3000 bytes of seed 2. The laptop's other contents occur once
  // there, so their groups vanish without the server.
  EXPECT_EQ(one.out, plainCopies({files[1], files[3]}));
  const Outcome large = run("copies --min-size 4000");
  // The limit applies to the size of one file and not to the total of a group: the three files of
  // 3000 bytes come to 9000 and are still left out.
  EXPECT_EQ(large.out, plainCopies({files[0], files[5]}));
  const Outcome machines = run("machines");
  EXPECT_NE(machines.out.find("laptop\t" + (root_ / "laptop").string() + "\t5 files\t11118 bytes"),
            std::string::npos)
      << machines.out;
  EXPECT_NE(machines.out.find("server\t" + (root_ / "server").string() + "\t5 files\t8818 bytes"),
            std::string::npos)
      << machines.out;
  // Forgetting one directory of a machine drops its files and nothing else.
  const Outcome forgot =
      run("forget --machine server --root " + shellQuoted((root_ / "server/backup").string()));
  // The two are a.jpg and x.bin. That leaves b2.jpg, e.txt and y for the server, and of these only
  // y has bytes that the laptop lacks.
  EXPECT_EQ(forgot.out, "2 files forgotten\n") << forgot.err;
  EXPECT_EQ(run("missing --from server --on laptop").out, (root_ / "server/y").string() + "\n");
}

// Enough groups, of every size of group, that blocks of a few of them read on several
// connections at once must each come whole and be put back in the order of their bytes.
TEST_P(CatalogCli, ManyGroupsReadInSmallBlocksComeWholeAndInOrder) {
  const char* const machines[] = {"laptop", "server", "nas"};
  std::vector<Placed> files;
  // Forty contents of 100 to 1543 bytes. With i % 5 + 1 files for each, eight of them stay single
  // and 32 form groups of two to five.
  for (unsigned i = 0; i < 40; ++i) {
    const std::string content = patterned(100 + 37 * i, 10 + i);
    for (unsigned k = 0; k <= i % 5; ++k) {  // one file (no group) to five of them
      // Moves to the next machine with every copy. For i = 4 the five files go to server, nas,
      // laptop, server and nas, so some groups have two files on one machine.
      const char* machine = machines[(i + k) % 3];
      files.push_back({machine,
                       fs::path(machine) / ("d" + std::to_string(k)) / ("f" + std::to_string(i)),
                       content});
    }
  }
  files = place(files);
  for (const char* machine : machines) {
    const Outcome added = run(std::string("add --machine ") + machine + " " +
                              shellQuoted((root_ / machine).string()));
    ASSERT_EQ(added.status, 0) << added.err;
  }
  // The expected answers to the narrowed questions are worked out from narrowed file lists, so a
  // group that shrinks to one file drops out by itself.
  std::vector<Placed> two, large;
  std::copy_if(files.begin(), files.end(), std::back_inserter(two),
               [](const Placed& f) { return f.machine != "nas"; });
  // The sizes grow by 37 from 100, so the limit falls between i = 18 with 766 bytes and i = 19
  // with 803.
  std::copy_if(files.begin(), files.end(), std::back_inserter(large),
               [](const Placed& f) { return f.content.size() >= 800; });
  // Neither 3 nor 7 divides the 32 groups, so these block sizes leave a last block that is not
  // full.
  for (const char* block : {"", "1", "3", "7"}) {
    const std::string hook = std::string("ZORVAK_CATALOG_TEST_CONTENTS_A_BLOCK=") + block;
    const Outcome all = run("copies", hook);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, plainCopies(files)) << "contents a block: " << block;
    EXPECT_EQ(run("copies --machine laptop --machine server", hook).out, plainCopies(two))
        << "contents a block: " << block;
    EXPECT_EQ(run("copies --min-size 800", hook).out, plainCopies(large))
        << "contents a block: " << block;
  }
}

TEST_P(CatalogCli, ARootAddedAgainHoldsTheFilesAsTheyAreNow) {
  std::vector<Placed> files = twoMachines();
  addBoth();
  // Changed, vanished, appeared.
  writeFile(files[0].path, patterned(5000, 9));
  // The list is changed along with the disk, since the expected texts are worked out from it. With
  // new bytes the laptop's a.jpg no longer matches the server's.
  files[0].content = patterned(5000, 9);
  fs::remove(files[2].path);
  files.erase(files.begin() + 2);
  // new.bin has the bytes of the server's x.bin, so a file that had no partner before now forms a
  // group.
  files.push_back(place({{"laptop", "laptop/docs/new.bin", patterned(700, 4)}})[0]);
  const Outcome again = run("add --machine laptop " + shellQuoted((root_ / "laptop").string()));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(run("copies").out, plainCopies(files));
  EXPECT_EQ(run("missing --from laptop --on server").out, plainMissing(files, "laptop", "server"));
  // Still five files: c.txt went and new.bin came.
  EXPECT_NE(run("machines").out.find("laptop\t" + (root_ / "laptop").string() + "\t5 files"),
            std::string::npos);
  // A root below one already there replaces only its own files.
  const Outcome below =
      run("add --machine laptop " + shellQuoted((root_ / "laptop/photos").string()));
  ASSERT_EQ(below.status, 0) << below.err;
  // The files under photos have not changed since the last add, so replacing their rows must leave
  // the answer the same.
  EXPECT_EQ(run("copies").out, plainCopies(files));
}

TEST_P(CatalogCli, AFileUnderTwoRootsOfOneAddIsRecordedOnceUnderTheOuter) {
  const std::vector<Placed> files = twoMachines();
  const std::string laptop = (root_ / "laptop").string(), photos = laptop + "/photos";
  // The inner root is given first, so the outer one has to take its files over instead of merely
  // being recorded first.
  const Outcome r = run("add --machine laptop " + shellQuoted(photos) + " " + shellQuoted(laptop));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Placed> onLaptop;
  std::copy_if(files.begin(), files.end(), std::back_inserter(onLaptop),
               [](const Placed& f) { return f.machine == "laptop"; });
  // The server's tree lies on disk but was not added, so the laptop's own pair is the one group
  // expected.
  EXPECT_EQ(run("copies").out, plainCopies(onLaptop));
  const std::string machines = run("machines").out;
  // The inner root is replaced by the outer one, which holds every file.
  EXPECT_EQ(machines.find("laptop\t" + photos + "\t"), std::string::npos) << machines;
  EXPECT_NE(machines.find("laptop\t" + laptop + "\t5 files"), std::string::npos) << machines;
}

TEST_P(CatalogCli, ARunKilledMidwayLeavesTheCatalogAsItWas) {
  const std::vector<Placed> files = twoMachines();
  addBoth();
  const std::string before = state();
  // Removing a.jpg and placing its bytes under another name would change the output of copies if
  // the add went through. Without such a change the comparison of states could not fail.
  fs::remove(files[0].path);
  writeFile(root_ / "laptop/fresh", patterned(5000, 1));
  for (const char* step : {"recording", "committing"}) {
    // The step variable makes the program kill itself at the named point, once while its rows are
    // being recorded and once at the commit.
    const Outcome killed = run("add --machine laptop " + shellQuoted((root_ / "laptop").string()),
                               std::string("ZORVAK_CATALOG_TEST_STEP=") + step + ":kill");
    EXPECT_EQ(killed.status, 128 + 9) << step << killed.err;  // the shell tells of SIGKILL so
    EXPECT_EQ(state(), before) << step;
  }
}

// The rows are written on a thread of their own while the search goes on; a statement of it
// that the database refuses, at the transaction's start or at its last move, ends the add
// with exit 1 and leaves the catalog as it was.
TEST_P(CatalogCli, ARefusedWriteOfTheRowsStopsTheAddAndLeavesTheCatalogAsItWas) {
  const std::vector<Placed> files = twoMachines();
  addBoth();
  const std::string before = state();
  fs::remove(files[0].path);
  writeFile(root_ / "laptop/fresh", patterned(5000, 1));
  const bool server = GetParam() == Backend::postgres;
  for (const char* event : {"DELETE", "INSERT"}) {
    {
      // The inner block ends this connection before the add starts, so the test's own session does
      // not stand in the way of the program's.
      os2::db::Opened db = os2::db::openDatabase(url_, false);
      ASSERT_TRUE(db.database);
      const std::string trigger =
          std::string("CREATE TRIGGER zorvak_refused BEFORE ") + event + " ON zorvak_files ";
      if (server) {
        // PostgreSQL needs a function for the trigger to call, while SQLite takes the statements
        // in the trigger itself. The quotes are doubled because the function's body is itself a
        // quoted string.
        ASSERT_TRUE(db.database->execute(
            "CREATE OR REPLACE FUNCTION zorvak_refuse() RETURNS trigger LANGUAGE plpgsql AS "
            "'BEGIN RAISE EXCEPTION ''refused by the test''; END'"));
        ASSERT_TRUE(db.database->execute(trigger + "FOR EACH ROW EXECUTE FUNCTION zorvak_refuse()"))
            << db.database->error();
      } else {
        ASSERT_TRUE(
            db.database->execute(trigger + "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"))
            << db.database->error();
      }
    }
    const Outcome refused = run("add --machine laptop " + shellQuoted((root_ / "laptop").string()));
    EXPECT_EQ(refused.status, 1) << event << refused.err;
    EXPECT_NE(refused.err.find("refused by the test"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("the catalog is as it was"), std::string::npos) << refused.err;
    {
      os2::db::Opened db = os2::db::openDatabase(url_, false);
      // The trigger has to go before the next pass creates one of the same name. PostgreSQL wants
      // the table named when a trigger is dropped, and SQLite does not.
      ASSERT_TRUE(db.database->execute(std::string("DROP TRIGGER zorvak_refused") +
                                       (server ? " ON zorvak_files" : "")));
    }
    EXPECT_EQ(state(), before) << event;
  }
}

TEST_P(CatalogCli, TwoAddsAtOnceWaitForEachOther) {
  twoMachines();
  // The first holds the catalog's write lock, paused; the second comes to its own rows then.
  const pid_t first = startPaused(
      "add --machine laptop " + shellQuoted((root_ / "laptop").string()), "recording", "first");
  EXPECT_EQ(reached("first"), "recording");
  const pid_t second = startPaused(
      "add --machine server " + shellQuoted((root_ / "server").string()), "sorted", "second");
  EXPECT_EQ(reached("second"), "sorted");
  // The second run is let go while the first is still paused, so it can come to the write lock
  // while that is held. It has to wait for it and not fail, and both must end with 0.
  release("second");
  release("first");
  const Outcome a = finish(first, "first"), b = finish(second, "second");
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  const std::string machines = run("machines").out;
  EXPECT_NE(machines.find("laptop\t"), std::string::npos) << machines;
  EXPECT_NE(machines.find("server\t"), std::string::npos) << machines;
}

TEST_P(CatalogCli, NamesAreBytesStoredAndShownExactly) {
  // The name holds a quote, SQL text, a line break and the byte FF, which cannot occur in UTF-8.
  // It would break a statement put together from text, a shell command without quoting, and a text
  // column that checks its encoding.
  const std::string machine = "o'k; DROP TABLE zorvak_files;--\nm\xff";
  // Three of the odd names have a partner with equal bytes under plain, so they must come back
  // from copies exactly as they are on disk. The fourth has none and must come back from missing.
  const std::vector<Placed> files = place({
      {machine, "odd/it's", patterned(400, 5)},
      {machine, "odd/semi;colon; DROP TABLE zorvak_files;--", patterned(300, 6)},
      {machine, "odd/\xff\xfe latin \xe9", patterned(200, 7)},
      {machine, "odd/quote\"d", "left alone"},
      {"plain", "plain/one", patterned(400, 5)},
      {"plain", "plain/two", patterned(300, 6)},
      {"plain", "plain/three", patterned(200, 7)},
  });
  ASSERT_EQ(
      run("add --machine " + shellQuoted(machine) + " " + shellQuoted((root_ / "odd").string()))
          .status,
      0);
  ASSERT_EQ(run("add --machine plain " + shellQuoted((root_ / "plain").string())).status, 0);
  EXPECT_EQ(run("copies").out, plainCopies(files));
  EXPECT_EQ(run("missing --from " + shellQuoted(machine) + " --on plain").out,
            plainMissing(files, machine, "plain"));
  // JSON cannot carry the byte FF, so the readable field has U+FFFD in its place, and a field in
  // base64 stands beside it.
  const std::string json = run("copies --format json").out;
  EXPECT_NE(json.find("\"path_base64\":\""), std::string::npos) << json;
  EXPECT_NE(
      json.find(
          "\"machine\":\"o'k; DROP TABLE zorvak_files;--\\nm\xef\xbf\xbd\",\"machine_base64\":\""),
      std::string::npos)
      << json;
  EXPECT_NE(run("machines").out.find(machine + "\t"), std::string::npos);
}

TEST_P(CatalogCli, CopiesOfThisMachineAreWhatZorvakDedupeReads) {
  const std::vector<Placed> files = twoMachines();
  // Without --machine the files are recorded under this host's name, which the next command asks
  // for.
  ASSERT_EQ(run("add " + shellQuoted((root_ / "laptop").string())).status, 0);
  const fs::path json = root_ / "copies.json";
  const Outcome copies = run("copies --machine " + shellQuoted(hostName()) + " --format json");
  ASSERT_EQ(copies.status, 0) << copies.err;
  writeFile(json, copies.out);
  EXPECT_NE(copies.out.find("\"searched\":[{\"path\":\"" + (root_ / "laptop").string() + "\"}]"),
            std::string::npos)
      << copies.out;
  // The catalog's JSON goes to the other program on its standard input. Its two output streams are
  // joined, so the checks below do not depend on which one a line went to.
  const std::string command = environment() + " " + ZORVAK_DEDUPE_BINARY + " trash --dry-run <" +
                              shellQuoted(json.string()) + " >" +
                              shellQuoted((root_ / "dedupe.out").string()) + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
  const std::string out = readFile(root_ / "dedupe.out");
  // The pair is docs/d.txt and photos/b.jpg. The first in path order is kept and the other is
  // named in the output.
  EXPECT_NE(out.find("kept " + files[3].path.string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(files[1].path.string() + "\n"), std::string::npos) << out;
  // A dry run only tells what it would do, so the file must still be there.
  EXPECT_TRUE(fs::exists(files[1].path));
}

TEST_P(CatalogCli, ACatalogOfALaterVersionIsRefusedAndAnEarlierOneUpgraded) {
  {
    catalog::Failure failure;
    std::string error;
    // Creates the catalog with the schema of version 1. The block closes it before the program
    // opens the same location.
    ASSERT_TRUE(catalog::Catalog::openAtVersion(url_, 1, failure, error)) << error;
  }
  twoMachines();
  addBoth();  // upgraded on the way
  // Opens a connection of its own for each question, so it sees what the program has committed.
  const auto version = [&] {
    long long v = 0;
    os2::db::Opened db = os2::db::openDatabase(url_, false);
    EXPECT_TRUE(db.database->execute("SELECT MAX(version) FROM zorvak_version", {},
                                     [&](const os2::db::Row& r) {
                                       v = r[0].integer;
                                       return true;
                                     }));
    return v;
  };
  EXPECT_EQ(version(), catalog::kSchemaVersion);
  const std::string before = state();
  {
    os2::db::Opened db = os2::db::openDatabase(url_, false);
    // 99 stands for a catalog written by a later program, one this program cannot know how to
    // read.
    ASSERT_TRUE(db.database->execute("UPDATE zorvak_version SET version = 99"));
  }
  const Outcome later = run("machines");
  EXPECT_EQ(later.status, 1);
  EXPECT_NE(later.err.find("this catalog is of version 99, later than this program's"),
            std::string::npos)
      << later.err;
  // The refusal must not touch the number either, or the later program would mistake its own
  // catalog for an older one.
  EXPECT_EQ(version(), 99);
}

// A made-up digest of `content` in place of the search's: equal for equal bytes, and distinct
// for the few distinct contents of a fixture.
std::string fixtureDigest(const std::string& content, std::uint64_t seed) {
  std::uint64_t hash = 1469598103934665603ull ^ seed;
  for (const char c : content) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // Returns the eight raw bytes of the hash. The caller joins the results of two seeds into the 16
  // bytes that a 128-bit digest takes.
  return std::string(reinterpret_cast<const char*>(&hash), sizeof hash);
}

TEST_P(CatalogCli, ACatalogOfVersionTwoIsUpgradedWithEveryRow) {
  {
    catalog::Failure failure;
    std::string error;
    ASSERT_TRUE(catalog::Catalog::openAtVersion(url_, 2, failure, error)) << error;
  }
  // Rows as version 2 kept them, keyed by their place, with an index of their contents.
  const std::vector<Placed> files = twoMachines();
  // Writes a row past the program, since the program itself would store it in its present form.
  // The digests are made up and that is enough here: the commands below are expected to go by
  // equal digests and not to read the files again.
  const auto insertRow = [&](os2::db::Database& db, const Placed& f, long long inode) {
    using os2::db::Value;
    const std::string digest = fixtureDigest(f.content, 1) + fixtureDigest(f.content, 2);
    // The order follows $1 to $12 in the statement. The crc column is taken from the digest, so
    // files with equal bytes agree in it, and each caller passes a different inode, so no two rows
    // look like the same file on disk.
    const Value values[] = {Value::of(f.machine),
                            Value::of((root_ / f.machine).string()),
                            Value::of(f.path.string()),
                            Value::of(static_cast<long long>(f.content.size())),
                            Value::of(1LL),
                            Value::of(1LL),
                            Value::of(inode),
                            Value::of(0LL),
                            Value::of(static_cast<long long>(digest[0] & 0xff)),
                            Value::of(0LL),
                            Value::of(digest),
                            Value::of(1LL)};
    return db.execute(
        "INSERT INTO zorvak_files (machine, root, path, size, last_write_ns, device, inode, "
        "attributes, crc, byte_sum, xxh128, added_ns) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
        "$9, $10, $11, $12)",
        values);
  };
  {
    os2::db::Opened db = os2::db::openDatabase(url_, false);
    ASSERT_TRUE(db.database);
    for (const char* machine : {"laptop", "server"}) {
      // The roots are the same paths that insertRow stores in the root column, so every file row
      // has a root to belong to.
      const os2::db::Value values[] = {os2::db::Value::of(machine),
                                       os2::db::Value::of((root_ / machine).string()),
                                       os2::db::Value::of(1LL)};
      ASSERT_TRUE(db.database->execute(
          "INSERT INTO zorvak_roots (machine, root, added_ns) VALUES ($1, $2, $3)", values));
    }
    long long inode = 0;
    for (const Placed& f : files)
      ASSERT_TRUE(insertRow(*db.database, f, ++inode)) << db.database->error();
  }
  const Outcome copies = run("copies");  // upgraded on the way
  ASSERT_EQ(copies.status, 0) << copies.err;
  // This answer needs every row and its digest to have come through the upgrade intact, since a
  // lost or altered one would change a group.
  EXPECT_EQ(copies.out, plainCopies(files));
  for (const auto& [from, on] : {std::pair{"laptop", "server"}, std::pair{"server", "laptop"}})
    EXPECT_EQ(run(std::string("missing --from ") + from + " --on " + on).out,
              plainMissing(files, from, on))
        << from << " on " << on;
  const Outcome machines = run("machines");
  EXPECT_NE(machines.out.find("5 files"), std::string::npos) << machines.out;
  os2::db::Opened db = os2::db::openDatabase(url_, false);
  ASSERT_TRUE(db.database);
  long long version = 0;
  EXPECT_TRUE(db.database->execute("SELECT MAX(version) FROM zorvak_version", {},
                                   [&](const os2::db::Row& r) {
                                     version = r[0].integer;
                                     return true;
                                   }));
  EXPECT_EQ(version, catalog::kSchemaVersion);
  // A file's place is still held once, whatever bytes another row there would have.
  Placed again = files[2];
  again.content = "other bytes at the same place";
  EXPECT_FALSE(insertRow(*db.database, again, 99));
}

TEST_P(CatalogCli, ADatabaseThatHoldsOtherTablesIsRefused) {
  {
    os2::db::Opened db = os2::db::openDatabase(url_, true);
    ASSERT_TRUE(db.database);
    // The table has the catalog's own table name but other columns, so the program cannot go by
    // that name alone.
    ASSERT_TRUE(db.database->execute("CREATE TABLE zorvak_files (x BIGINT)"));
  }
  // The comparison of bytes is for SQLite, where the database is a single file that the test can
  // read.
  const std::string bytes = GetParam() == Backend::sqlite ? readFile(url_) : "";
  const Outcome r = run("machines");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not a Zorvak catalog"), std::string::npos) << r.err;
  if (GetParam() == Backend::sqlite) {
    EXPECT_EQ(readFile(url_), bytes);
  }
}

// One location to try, with the exit code and a part of the error text that it must give.
struct LocationCase {
  const char* location;  // {dir}: the test's directory, {server}: the server's socket directory
  int status;
  const char* says;
};

TEST_P(CatalogCli, ALocationThatIsWrongOrRefusedSaysWhy) {
  // The codes differ by cause: 2 for a location that makes no sense as written, 1 for one that is
  // well formed but cannot be opened. The last case succeeds, because missing directories above
  // the file are created.
  const LocationCase cases[] = {
      {"mysql://host/db", 2, "not a postgresql:// URL nor the path of a file"},
      {"postgresql://u:s3cret@[broken", 2, "the URL does not parse"},
      {"postgresql://u:s3cret@/db?host={dir}/nowhere", 1, "No such file or directory"},
      {"postgresql:///absent?host={server}&user=zorvak", 1, "does not exist"},
      {"{dir}/no/such/dir/catalog.db", 0, ""},
  };
  for (const LocationCase& c : cases) {
    std::string location = c.location;
    if (location.find("{server}") != std::string::npos) {
      // Only the PostgreSQL run has a server to point at, so the other backend passes over this
      // case.
      if (GetParam() != Backend::postgres) continue;
      // 8 is the length of "{server}", as 5 is that of "{dir}" below.
      location.replace(location.find("{server}"), 8, sharedServer().socketDirectory());
    }
    if (const std::size_t at = location.find("{dir}"); at != std::string::npos)
      location.replace(at, 5, root_.string());
    // ZORVAK_CATALOG is set in this run as well, so the option has to win over the variable.
    const Outcome r = run("machines --catalog " + shellQuoted(location));
    EXPECT_EQ(r.status, c.status) << location << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << location << "\n" << r.err;
    // Two of the locations carry a password, and no message may repeat it, not even one that
    // complains about the URL.
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

// Runs each test of the suite once per backend. The last argument makes the backend's name part of
// the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogCli,
                         ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) {
                           return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
                         });

using CatalogFile = CatalogCli;

TEST_P(CatalogFile, TheDefaultCatalogIsAPrivateFileInTheDataDirectory) {
  // With no location set, environment() leaves the variable out and the program falls back on its
  // default below XDG_DATA_HOME, which is home/data here.
  url_.clear();
  twoMachines();
  addBoth();
  const fs::path file = root_ / "home/data/zorvak/catalog.db";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves the permission bits: the owner may read and write, and nobody else has access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  sqlite3* db = nullptr;
  // The database is opened for reading only, so the test cannot itself set what it checks. WAL is
  // recorded in the file, so a new connection reports the mode that the program chose.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* journal = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &journal, nullptr);
  ASSERT_EQ(sqlite3_step(journal), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(journal, 0)), "wal");
  sqlite3_finalize(journal);
  sqlite3_close(db);
}

TEST_P(CatalogFile, ADamagedOrForeignFileIsRefusedAndLeftAsItIs) {
  // 4110 bytes that do not begin with SQLite's header, so the file is long enough to be read as a
  // database and has to be refused for what it holds.
  const std::string damaged = std::string(4096, 'x') + "not a database";
  writeFile(url_, damaged);
  Outcome r = run("add --machine laptop " + shellQuoted(root_.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file is not a database"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(url_), damaged);

  // The damaged file has to go first, or sqlite3_open would take it up again and the CREATE TABLE
  // would fail.
  fs::remove(url_);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(url_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE photos (name TEXT); INSERT INTO photos VALUES ('x')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string foreign = readFile(url_);
  r = run("machines");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("this database is not a Zorvak catalog"), std::string::npos) << r.err;
  // The whole file is compared, so even a changed header or an added empty table would be noticed.
  EXPECT_EQ(readFile(url_), foreign);
}

TEST_P(CatalogFile, ImportTakesInTheOtherMachinesOfAFile) {
  const std::vector<Placed> files = twoMachines();
  const std::string mine = url_;
  // environment() takes the catalog from url_, so changing it sends the next runs to a second
  // file. The first location is restored below.
  url_ = (root_ / "server.db").string();
  ASSERT_EQ(run("add --machine server " + shellQuoted((root_ / "server").string())).status, 0);
  ASSERT_EQ(run("add " + shellQuoted((root_ / "laptop").string())).status, 0);  // this host's
  url_ = mine;
  ASSERT_EQ(run("add --machine laptop " + shellQuoted((root_ / "laptop").string())).status, 0);
  const Outcome imported = run("import " + shellQuoted((root_ / "server.db").string()));
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The other file holds two machines, but the one with this host's name is passed over unless it
  // is asked for.
  EXPECT_EQ(imported.out, "imported server\n1 machines, 5 files imported\n");
  // The laptop's tree is also in the other file under this host's name. Had that been imported,
  // its files would appear here as further copies.
  EXPECT_EQ(run("copies").out, plainCopies(files));
  EXPECT_EQ(run("machines").out.find(hostName() + "\t"), std::string::npos);
  const Outcome asked = run("import " + shellQuoted((root_ / "server.db").string()) +
                            " --machine " + shellQuoted(hostName()));
  // Naming the machine with --machine brings it in after all.
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_NE(run("machines").out.find(hostName() + "\t"), std::string::npos);
}

TEST_P(CatalogFile, AFileThatCannotBeReadIsNamedAndNotRecorded) {
  const std::vector<Placed> files = twoMachines();
  const fs::path secret = root_ / "laptop/secret";
  writeFile(secret, patterned(5000, 1));  // the bytes of a.jpg, which it must not claim
  // Root reads every file: the run then goes as nobody, over a tree and catalog of nobody's.
  std::string as;
  if (::geteuid() == 0) {
    // The run as nobody must be able to write the catalog and its home, so the whole tree changes
    // hands and not just the one file.
    ASSERT_EQ(std::system(("chown -R nobody:nogroup " + shellQuoted(root_.string())).c_str()), 0);
    as = "setpriv --reuid=nobody --regid=nogroup --clear-groups --";
  }
  ::chmod(secret.c_str(), 0);
  const fs::path out = root_ / "out", err = root_ / "err";
  // Built by hand because setpriv has to stand right before the program, and the outputs are
  // opened by the test's own shell.
  const std::string command = environment() + " " + as + " " + ZORVAK_CATALOG_BINARY +
                              " add --machine laptop " + shellQuoted((root_ / "laptop").string()) +
                              " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
  const int status = std::system(command.c_str());
  // The exit code is 1 although the other files were recorded, so a script can tell that something
  // was left out.
  EXPECT_EQ(WEXITSTATUS(status), 1) << readFile(err);
  EXPECT_NE(readFile(err).find("not recorded, it could not be read: " + secret.string() + "\n"),
            std::string::npos)
      << readFile(err);
  // 11118 bytes are the five readable files of twoMachines(), so the unreadable one adds nothing
  // to the sums.
  EXPECT_EQ(readFile(out), "laptop: 5 files, 11118 bytes recorded; 1 files not recorded\n");
  // Had the unreadable file been recorded with its true digest, it would form a second group with
  // a.jpg.
  EXPECT_EQ(run("copies --machine laptop").out, plainCopies({files[1], files[3]}));
}

// These tests look at the catalog as a file on disk, so they are run with SQLite alone.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogFile, ::testing::Values(Backend::sqlite),
                         [](const auto&) { return "SQLite"; });

// A separate class gives these tests a suite of their own, which is run with PostgreSQL alone
// because they stop and start the server.
class CatalogServer : public CatalogCli {};

TEST_P(CatalogServer, AServerStoppedDuringAnAddLeavesNothingHalfWritten) {
  twoMachines();
  addBoth();
  const std::string before = state();
  // A new file gives the interrupted add something to record, which would show in the count of
  // files if it were committed.
  writeFile(root_ / "laptop/fresh", "fresh");
  const pid_t add = startPaused("add --machine laptop " + shellQuoted((root_ / "laptop").string()),
                                "recording", "add");
  EXPECT_EQ(reached("add"), "recording");
  // The server goes down while the add is paused in the middle of its recording. The program finds
  // out only when it is released and uses the connection again.
  ASSERT_TRUE(sharedServer().stop()) << sharedServer().reason();
  release("add");
  const Outcome r = finish(add, "add");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the catalog is as it was"), std::string::npos) << r.err;
  // The server is started again before the state is read, and also because the other tests share
  // it.
  ASSERT_TRUE(sharedServer().start()) << sharedServer().reason();
  EXPECT_EQ(state(), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogServer, ::testing::Values(Backend::postgres),
                         [](const auto&) { return "PostgreSQL"; });

}  // namespace
