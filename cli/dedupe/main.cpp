// zorvak-dedupe: keeps one file of each group of copies that a search by content found and
// moves the others to the Trash, replaces them by hard links or shared extents, or deletes
// them, each after checking that it is still the file the search saw and still a copy.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <istream>
#include <streambuf>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common/arguments.h"
#include "cli/dedupe/dedupe.h"
#include "cli/dedupe/groupspool.h"
#include "cli/dedupe/journal.h"
#include "cli/find/workdirectory.h"
#include "os2/crt/crt.h"
#include "os2/dos/drives.h"
#include "os2/dos/journalfile.h"
#include "pipeline/stages.h"
#include "settings/settings.h"
#include "log/log.h"

namespace {

// The checking functions below return these too: kExitDone means carry on, any other value is
// handed up to main as the exit code.
constexpr int kExitDone = 0;
constexpr int kExitSkipped = 1;
constexpr int kExitUsage = 2;

// A usage error prints this short form; kHelpText repeats it at its start, so a changed option
// goes in both.
constexpr char kUsage[] =
    "usage: zorvak-dedupe trash|link|reflink|delete [--keep RULE]... [--dry-run]\n"
    "                     [--journal FILE] [< groups.json]\n"
    "       zorvak-dedupe trash|link|reflink|delete [options] --search [DIR]...\n"
    "                     [--drive L=DIR]... [--work DIR]\n"
    "       zorvak-dedupe recover [--journal FILE]\n";

constexpr char kHelpText[] =
    "usage: zorvak-dedupe trash|link|reflink|delete [--keep RULE]... [--dry-run]\n"
    "                     [--journal FILE] [< groups.json]\n"
    "       zorvak-dedupe trash|link|reflink|delete [options] --search [DIR]...\n"
    "                     [--drive L=DIR]... [--work DIR]\n"
    "       zorvak-dedupe recover [--journal FILE]\n"
    "\n"
    "Reads the groups of copies that 'zorvak-find content --format json' prints, from\n"
    "standard input, keeps one file of each group and acts on the others:\n"
    "  trash     moves them to the Trash (the home Trash for files on the file system of\n"
    "            your data directory, else the Trash at the top of their own file system,\n"
    "            .Trash-UID), where a desktop file manager can restore them\n"
    "  link      replaces each by a hard link to the kept file; its name never disappears\n"
    "  reflink   makes each share the kept file's extents on disk (XFS, Btrfs, ...): both\n"
    "            stay files of their own and the space is held once\n"
    "  delete    deletes them\n"
    "  recover   only finishes or undoes what a run that was stopped half-way (killed, a\n"
    "            crash, the power gone) left in the journal; every run but a dry run\n"
    "            does it first\n"
    "\n"
    "It acts only on files beneath the directories the search searched (the JSON records\n"
    "them), reached from them through no symbolic link and across no mount point; any\n"
    "other file is left alone (\"outside the searched directories\"), and JSON that does\n"
    "not record them is refused. The whole input is read and checked before anything is\n"
    "done, one group at a time in memory.\n"
    "\n"
    "Before acting on a file it checks that the file and the kept one are regular files,\n"
    "reached through no symbolic link, unchanged since the search (device, inode, size and\n"
    "last write to the nanosecond) and still byte for byte the same (for reflink the kernel\n"
    "compares them as it shares them). A read-only file is neither trashed, linked over nor\n"
    "deleted; link and reflink need both files on one file system, and link also the same\n"
    "owner, group and mode (\"different owner or permissions\"), since the link takes the\n"
    "kept file's. A file that fails a check is left as it is and reported.\n"
    "\n"
    "Options:\n"
    "  --keep RULE      which file of a group is kept; repeat it, the rules are tried in\n"
    "                   order until one file is left, and the first of those left is kept:\n"
    "                     first          the first of the group (the default)\n"
    "                     newest         the latest last write\n"
    "                     oldest         the earliest last write\n"
    "                     shortest-path  the shortest path\n"
    "                     longest-path   the longest path\n"
    "                     path=GLOB      paths that match GLOB (* any run of characters,\n"
    "                                    slashes included; ? one; [a-z] one of a set)\n"
    "  --dry-run        checks everything and prints what would be done; changes nothing\n"
    "                   and writes no journal (for reflink it compares the bytes itself,\n"
    "                   and cannot tell whether the file system shares extents)\n"
    "  --journal FILE   the journal: FILE instead of $XDG_STATE_HOME/zorvak/journal\n"
    "                   (~/.local/state/zorvak/journal). Before each action a line says\n"
    "                   what it will change (\"state\":\"intent\"), on disk before the\n"
    "                   action begins; after it a line tells what was done (time, action,\n"
    "                   path, kept path, and where a trashed file went), or that nothing was\n"
    "                   (\"state\":\"undone\"). One run uses a journal at a time.\n"
    "  --search [DIR]...  runs the search by content itself instead of reading standard\n"
    "                   input, over the directories DIR (drives C:, D:, ...) and those\n"
    "                   of --drive L=DIR, as zorvak-find does, in a private work directory\n"
    "                   removed at the end (--work DIR keeps the work files in DIR instead),\n"
    "                   grouped over the whole sorted list as zorvak-find --whole groups,\n"
    "                   so that no copy is lost at a page boundary\n"
    "  --               ends the options: what follows is a directory, whatever its name\n"
    "  -h, --help       this text\n"
    "\n"
    "Output: one line per file, the group's kept file first:\n"
    "  kept PATH, trash PATH, link PATH, reflink PATH, delete PATH, or\n"
    "  skipped REASON PATH, REASON one of gone, link, not-regular, changed, not-identical,\n"
    "  same-file, read-only, different-owner-or-permissions, other-file-system,\n"
    "  no-reflink, no-trash, failed, outside-the-searched-directories, unreachable-path,\n"
    "  not-found-by-search (with kept- in front when it is the kept file that failed the\n"
    "  check),\n"
    "and last a summary: files acted on, bytes freed (moved to the Trash, or shared), files\n"
    "skipped. A dry run prints the same lines. On a terminal, control characters in names\n"
    "are shown escaped (\\n, \\033, ...); in a file or a pipe they are written as they are.\n"
    "A progress bar goes to standard error when it is a terminal.\n"
    "\n"
    "After a stop half-way: a copy renamed aside (.zorvak-PID-N beside it) goes back under\n"
    "its name, a link made beside it is removed, an info file left in the Trash without its\n"
    "file is removed, and an action that had been carried out gets its line. recover, and\n"
    "the start of every run but a dry run, print one line for each:\n"
    "done|undone|unresolved ACTION PATH.\n"
    "\n"
    "Exit codes:\n"
    "  0  every file asked for was acted on (recover: everything was put right)\n"
    "  1  some file was skipped (recover: something could not be put right)\n"
    "  2  wrong arguments, input that is not a search by content or does not record the\n"
    "     directories searched, a journal that cannot be opened or written or that another\n"
    "     run holds, or a search that could not run\n";

// What the command line asks for. hasAction is set once the first word has been taken, recover
// among them, and the words after it become directories. takeAction leaves options.action alone
// for recover.
struct Arguments {
  dedupe::Options options;
  bool hasAction = false;
  bool recover = false;
  std::string journal;
  bool search = false;
  std::vector<std::string> drives;       // --drive L=DIR
  std::vector<std::string> directories;  // DIR..., with --search
  std::string work;                      // --work DIR
  bool help = false;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "zorvak-dedupe: %s\n%sTry 'zorvak-dedupe --help'.\n", message.c_str(),
               kUsage);
  return kExitUsage;
}

// The action a word names (recover among them); false when it names none.
bool takeAction(std::string_view word, Arguments& args) {
  if (word == "trash")
    args.options.action = os2::DuplicateAction::trash;
  else if (word == "link")
    args.options.action = os2::DuplicateAction::link;
  else if (word == "reflink")
    args.options.action = os2::DuplicateAction::reflink;
  else if (word == "delete")
    args.options.action = os2::DuplicateAction::remove;
  else if (word == "recover")
    args.recover = true;
  else
    return false;
  return true;
}

// Whether the arguments given go together: an action, recover alone with --journal, and the
// drives, the work directory and the directories only with --search.
int checkCombination(const Arguments& args) {
  // Tested first, since hasAction also covers recover; without it, a command line with only
  // options would go on with whatever action Options starts with.
  if (!args.hasAction) return usageError("which action: trash, link, reflink or delete?");
  if (args.recover) {
    // recover acts only on the journal's intents, so the options that choose or limit files are
    // refused instead of being silently ignored.
    if (args.search || args.options.dryRun || !args.options.keep.empty() || !args.drives.empty() ||
        !args.directories.empty() || !args.work.empty())
      return usageError("recover takes only --journal FILE");
    return kExitDone;
  }
  // These checks wait for the whole command line, so --search may come after the directories or
  // options that need it.
  if (!args.search) {
    if (!args.drives.empty()) return usageError("--drive goes with --search");
    if (!args.work.empty()) return usageError("--work goes with --search");
    if (!args.directories.empty())
      return usageError("directories go with --search ('" + args.directories.front() + "')");
  }
  return kExitDone;
}

int parseArguments(int argc, char** argv, Arguments& args) {
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The branches below take 0 as not this option, a negative number as the option without a
    // value, and anything else as a value in out.
    auto value = [&](std::string_view option, std::string& out) {
      return cliargs::optionvalue(argc, argv, i, option, out);
    };
    std::string text;
    // After -- the words go to the branch below whatever they start with, so a directory named -x
    // can be given. It does not stand for the action: if none was taken yet, the next word must
    // still be one.
    if (options && arg == "--") {
      options = false;
    } else if (!options || arg.empty() || arg[0] != '-') {
      // An empty word is taken here too: in the action's place it is refused as unknown, later it
      // counts as a directory.
      if (args.hasAction) {
        args.directories.emplace_back(arg);
        continue;
      }
      if (!takeAction(arg, args))
        return usageError("unknown action '" + std::string(arg) +
                          "' (trash, link, reflink, delete or recover)");
      args.hasAction = true;
    } else if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (arg == "--dry-run") {
      args.options.dryRun = true;
    } else if (arg == "--search") {
      args.search = true;
    } else if (const int got = value("--keep", text); got != 0) {
      // An empty rule passes this test and is refused by parseKeepRule; --journal and --work test
      // for empty text themselves.
      if (got < 0) return usageError("--keep needs a rule");
      const auto rule = dedupe::parseKeepRule(text);
      if (!rule) return usageError("unknown keep rule '" + text + "'");
      args.options.keep.push_back(*rule);
    } else if (const int got = value("--journal", text); got != 0) {
      if (got < 0 || text.empty()) return usageError("--journal needs a file");
      args.journal = text;
    } else if (const int got = value("--drive", text); got != 0) {
      if (got < 0) return usageError("--drive needs a value L=DIR");
      args.drives.push_back(text);
    } else if (const int got = value("--work", text); got != 0) {
      if (got < 0 || text.empty()) return usageError("--work needs a directory");
      args.work = text;
    } else {
      return usageError("unknown option '" + std::string(arg) + "'");
    }
  }
  // Help wins over a bad combination, so --help alone needs no action; a usage error met earlier
  // in the line has already returned.
  if (args.help) return kExitDone;
  return checkCombination(args);
}

// The drive table of --search, as zorvak-find takes it.
bool searchDriveTable(const Arguments& args) {
  std::vector<std::string> table;
  if (const std::string error = cliargs::drivetable(args.drives, args.directories, table);
      !error.empty()) {
    usageError(error);
    return false;
  }
  if (table.empty()) return true;  // the drives of the environment, as zorvak-find has them
  return cliargs::usedrives(table, "zorvak-dedupe");
}

// The groups of a search by content run here, as zorvak-find runs it, in a work directory
// of its own (or --work DIR), never in the directory it was started in.
int searchGroups(const Arguments& args, std::vector<dedupe::Group>& groups) {
  if (!searchDriveTable(args)) return kExitUsage;
  // work lives until the function returns, so the work directory is there for the whole search;
  // the collected groups are moved out into groups before it goes.
  const findwork::WorkDirectory work(args.work);
  if (!work.ok()) {
    std::fprintf(stderr, "zorvak-dedupe: %s\n", work.error().c_str());
    return kExitUsage;
  }
  setlogsink(cliargs::logtostderr);
  if (!findwork::takeSettings(work, "zorvak-dedupe")) return kExitUsage;
  dedupe::GroupCollector collector;
  // Grouped as one span, as zorvak-find --whole groups: no copy is lost at a page boundary.
  const LONG rc = runsearchstages(SearchKind::content, &collector, Grouping::whole, nullptr,
                                  {.notices = stderr});
  // The sink is taken away as soon as the search is over, ahead of the error test, so it does not
  // stay set on either path from here.
  setlogsink(nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "zorvak-dedupe: the work files could not be written in %s\n",
                 work.path().c_str());
    return kExitUsage;
  }
  groups = collector.take();
  return kExitDone;
}

// The directories the input says were searched become the drives C:, D:, ..., so that each
// file is reached beneath the one it lies in and a file beneath none is outside.
bool searchedAsDrives(const std::vector<std::string>& searched) {
  // C to Y are 23 letters. Testing the count before the loop keeps letter from running past Y: the
  // first directory becomes C=DIR, the second D=DIR, the twenty-third Y=DIR.
  if (searched.size() > 23) {
    std::fputs(
        "zorvak-dedupe: the input records more searched directories than there are "
        "drives C: to Y:\n",
        stderr);
    return false;
  }
  std::vector<std::string> table;
  char letter = 'C';
  for (const std::string& directory : searched)
    table.push_back(std::string(1, letter++) + "=" + directory);
  // A directory that is gone since the search leaves its files outside: they are not acted on.
  for (const std::string& error : os2::replaceDriveTable(table))
    std::fprintf(stderr, "zorvak-dedupe: warning: %s; its files are left alone\n", error.c_str());
  return true;
}

// Standard input read in blocks, which can go back to where it began when it is a file.
class StandardInput : public std::streambuf {
 public:
  // Notes where standard input stands before anything is read, which need not be 0: a program that
  // shares the file may have read part of it. ftell fails with -1 where seeking is not possible,
  // such as on a pipe.
  StandardInput() : start_(std::ftell(stdin)) {}
  bool seekable() const { return start_ >= 0; }
  bool rewind() {
    // The bytes still in block_ are given up, so that the next read calls underflow and starts at
    // start_; otherwise the tail of the old block would be read first.
    setg(nullptr, nullptr, nullptr);
    // fseek also clears stdin's end-of-file mark, which the first pass has set and which could
    // make fread return nothing.
    return seekable() && std::fseek(stdin, start_, SEEK_SET) == 0;
  }

 protected:
  int_type underflow() override {
    const std::size_t got = std::fread(block_, 1, sizeof block_, stdin);
    if (got == 0) return traits_type::eof();
    setg(block_, block_, block_ + got);
    // Converted through to_int_type so that a byte 0xFF comes out as 255 and not as eof.
    return traits_type::to_int_type(block_[0]);
  }

 private:
  long start_;  // -1 for a pipe or a terminal
  char block_[65536];
};

// The groups of standard input, read and checked whole before any is handed on: a file is
// read twice, once to check it and once to act, a pipe is kept in a temporary file between.
class InputGroups {
 public:
  // Reads and checks the input; kExitDone, or an exit code after saying what is wrong.
  int check() {
    // On a file this pass only checks and counts: the groups are dropped and forEach reads them
    // again. On a pipe they go to spool_, the one place they can be had from later.
    seekable_ = buffer_.seekable();
    if (!seekable_ && !spool_.ok()) {
      std::fprintf(stderr, "zorvak-dedupe: no temporary file for the groups read: %s\n",
                   std::strerror(errno));
      return kExitUsage;
    }
    read_ = dedupe::readGroups(input_, [&](dedupe::Group&& group) {
      if (!seekable_) spool_.add(group);
    });
    if (!read_.error.empty()) {
      std::fprintf(stderr, "zorvak-dedupe: %s\n", read_.error.c_str());
      return kExitUsage;
    }
    // Write errors during the reading show up only here, since add reports nothing; rewind also
    // sets the spool back to its first group.
    if (!seekable_ && (!spool_.ok() || !spool_.rewind())) {
      std::fputs("zorvak-dedupe: the groups read cannot be kept in a temporary file\n", stderr);
      return kExitUsage;
    }
    // Done only once the input has passed, because this replaces the drive table that forEach
    // places files on.
    return searchedAsDrives(read_.searched) ? kExitDone : kExitUsage;
  }
  // Meaningful only after check: it is the total for the progress bar, and forEach compares the
  // second reading with it.
  long long files() const { return read_.files; }

  // Hands each group on, each file placed on the drives; stops when `act` returns false.
  // kExitDone, or kExitUsage when the input read again is not what was checked.
  int forEach(const std::function<bool(const dedupe::Group&)>& act) {
    // Once act returns false, going stays false: the spool loop ends, while readGroups, whose sink
    // returns nothing, is not told to stop and its further groups are ignored.
    bool going = true;
    const auto take = [&](dedupe::Group& group) {
      if (!going) return;
      dedupe::placeOnDrives(group);
      going = act(group);
    };
    if (!seekable_) {
      dedupe::Group group;
      while (going && spool_.next(group)) take(group);
      return kExitDone;
    }
    // Reading to the end in check may have set the stream's end or fail bits, with which further
    // reads would fail.
    input_.clear();
    const dedupe::InputSummary again =
        buffer_.rewind() ? dedupe::readGroups(input_, [&](dedupe::Group&& group) { take(group); })
                         : dedupe::InputSummary{"standard input cannot be read again", {}, 0, 0};
    // A stop asked for by act is not an error, so the comparison is skipped then. Otherwise the
    // second reading must be free of errors and hold as many files as the first: 10 files checked
    // and 9 read again gives kExitUsage.
    if (going && (!again.error.empty() || again.files != read_.files)) {
      std::fputs("zorvak-dedupe: the input changed while it was being worked through; stopped\n",
                 stderr);
      return kExitUsage;
    }
    return kExitDone;
  }

 private:
  // Declared before input_, which is built on its address, since members are made in the order
  // they are declared.
  StandardInput buffer_;
  std::istream input_{&buffer_};
  bool seekable_ = false;
  // Made for a file as well, where it stays empty; its ok() counts only when the input cannot
  // seek.
  dedupe::GroupSpool spool_;
  dedupe::InputSummary read_;
};

// Counts the kept files too, as InputSummary::files does, so the progress total means the same for
// both sources.
long long fileCount(const std::vector<dedupe::Group>& groups) {
  long long count = 0;
  for (const auto& group : groups) count += static_cast<long long>(group.size());
  return count;
}

// Opens the journal and finishes or undoes what a run that stopped half-way left in it;
// the lines for that go to `report`.
int openAndRecover(const Arguments& args, os2::JournalFile& journal, std::FILE* report,
                   bool& unresolved) {
  switch (journal.open(args.journal)) {
    case os2::JournalFile::Opened::ok: break;
    // Another run's open intent looks just like that of a run that died, so recovery must not
    // start while someone else holds the journal.
    case os2::JournalFile::Opened::busy:
      std::fprintf(stderr, "zorvak-dedupe: the journal %s is in use by another zorvak-dedupe\n",
                   journal.path().c_str());
      return kExitUsage;
    case os2::JournalFile::Opened::failed:
      std::fprintf(stderr, "zorvak-dedupe: the journal %s cannot be opened: %s\n",
                   journal.path().c_str(), std::strerror(errno));
      return kExitUsage;
  }
  const dedupe::RecoveryTotals recovered =
      dedupe::recoverJournal(journal, report, crt::isatty(report));
  if (recovered.journalError != 0) {
    std::fprintf(stderr, "zorvak-dedupe: the journal %s cannot be read or written: %s\n",
                 journal.path().c_str(), std::strerror(recovered.journalError));
    return kExitUsage;
  }
  // Unresolved intents do not stop the run; they only turn its exit code into 1 at the end.
  unresolved = recovered.unresolved > 0;
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const int rc = parseArguments(argc, argv, args); rc != kExitDone) return rc;
  if (args.help) {
    std::fputs(kHelpText, stdout);
    return kExitDone;
  }
  bool unresolved = false;
  os2::JournalFile journalFile;
  if (args.recover) {
    // The recovery lines are the result of recover, so they go to stdout; before an action they go
    // to stderr and stay out of the file lines.
    if (const int rc = openAndRecover(args, journalFile, stdout, unresolved); rc != kExitDone)
      return rc;
    // A flush that fails means lines were lost, so the exit code must not say that all went well.
    if (std::fflush(stdout) != 0) return kExitUsage;
    return unresolved ? kExitSkipped : kExitDone;
  }
  // The journal is taken first, before the search changes the current directory.
  if (!args.options.dryRun) {
    if (const int rc = openAndRecover(args, journalFile, stderr, unresolved); rc != kExitDone)
      return rc;
  }
  std::vector<dedupe::Group> searched;
  InputGroups input;
  long long files = 0;
  if (args.search) {
    // A search holds all its groups in memory; standard input is checked here, but its groups are
    // handed on one at a time below.
    if (const int rc = searchGroups(args, searched); rc != kExitDone) return rc;
    files = fileCount(searched);
  } else if (const int rc = input.check(); rc != kExitDone) {
    return rc;
  } else {
    files = input.files();
  }

  args.options.escapeNames = crt::isatty(stdout);
  // A dry run has not opened journalFile; the constructor only keeps a reference to it, and the
  // null journaled is what the groups are worked with.
  dedupe::Journal journal(journalFile);
  dedupe::Journal* journaled = args.options.dryRun ? nullptr : &journal;
  dedupe::Totals totals;
  int inputStatus = kExitDone;
  {
    // The bar gets a null stream when stderr is no terminal. The block ends its life before the
    // summary is printed.
    dedupe::Progress progress(crt::isatty(stderr) ? stderr : nullptr, files);
    if (args.search) {
      totals = dedupe::dedupeGroups(searched, args.options, stdout, journaled, progress);
    } else {
      // dedupeGroup's answer goes back as act's, so false stops forEach; totals is shared across
      // the calls.
      inputStatus = input.forEach([&](const dedupe::Group& group) {
        return dedupe::dedupeGroup(group, args.options, stdout, journaled, progress, totals);
      });
    }
  }
  // Printed even after a stop, so that what had been done is still told.
  std::printf("%s\n", dedupe::summaryLine(args.options, totals).c_str());
  // Tested before the skipped files: a journal error gives 2 even when files were also skipped.
  if (totals.journalError != 0) {
    std::fprintf(stderr, "zorvak-dedupe: the journal %s cannot be written: %s; stopped\n",
                 journalFile.path().c_str(), std::strerror(totals.journalError));
    return kExitUsage;
  }
  if (std::fflush(stdout) != 0 || inputStatus != kExitDone) return kExitUsage;
  // The condition is the whole of skipped > 0 || unresolved: with no file skipped, an intent that
  // recovery left open still gives 1.
  return totals.skipped > 0 || unresolved ? kExitSkipped : kExitDone;
}
