// zorvak-dedupe: keeps one file of each group of copies that a search by content found and
// moves the others to the Trash, replaces them by hard links or shared extents, or deletes
// them, each after checking that it is still the file the search saw and still a copy.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common/arguments.h"
#include "cli/dedupe/dedupe.h"
#include "os2/crt/crt.h"
#include "pipeline/stages.h"
#include "settings/settings.h"
#include "log/log.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitSkipped = 1;
constexpr int kExitUsage = 2;

constexpr char usage[] =
    "usage: zorvak-dedupe trash|link|reflink|delete [--keep RULE]... [--dry-run]\n"
    "                     [--journal FILE] [--search [--drive L=DIR]...] [< groups.json]\n";

constexpr char kHelpText[] =
    "usage: zorvak-dedupe trash|link|reflink|delete [--keep RULE]... [--dry-run]\n"
    "                     [--journal FILE] [--search [--drive L=DIR]...] [< groups.json]\n"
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
    "\n"
    "Before acting on a file it checks that the file and the kept one are regular files,\n"
    "reached through no symbolic link, unchanged since the search (device, inode, size and\n"
    "last write to the nanosecond) and still byte for byte the same (for reflink the kernel\n"
    "compares them as it shares them). A read-only file is neither trashed, linked over nor\n"
    "deleted; link and reflink need both files on one file system. A file that fails a\n"
    "check is left as it is and reported.\n"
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
    "                   (for reflink it compares the bytes itself, and cannot tell whether\n"
    "                   the file system shares extents)\n"
    "  --journal FILE   appends one JSON line per action (time, action, path, kept path,\n"
    "                   and where a trashed file went) to FILE; by default to\n"
    "                   $XDG_STATE_HOME/zorvak/journal (~/.local/state/zorvak/journal)\n"
    "  --search         runs the search by content itself instead of reading standard\n"
    "                   input, in the current directory as zorvak-find does (its work\n"
    "                   files stay there); --drive L=DIR as for zorvak-find\n"
    "  -h, --help       this text\n"
    "\n"
    "Output: one line per file, the group's kept file first:\n"
    "  kept PATH, trash PATH, link PATH, reflink PATH, delete PATH, or\n"
    "  skipped REASON PATH, REASON one of gone, link, not-regular, changed, not-identical,\n"
    "  same-file, read-only, other-file-system, no-reflink, no-trash, failed,\n"
    "  unreachable-path, not-found-by-search (with kept- in front when it is the kept\n"
    "  file that failed the check),\n"
    "and last a summary: files acted on, bytes freed (moved to the Trash, or shared), files\n"
    "skipped. A dry run prints the same lines. A progress bar goes to standard error when\n"
    "it is a terminal.\n"
    "\n"
    "Exit codes:\n"
    "  0  every file asked for was acted on\n"
    "  1  some file was skipped\n"
    "  2  wrong arguments, input that is not a search by content, a journal that cannot be\n"
    "     opened or written, or a search that could not run\n";

struct Arguments {
  dedupe::Options options;
  bool hasAction = false;
  std::string journal;
  bool search = false;
  std::vector<std::string> drives;
  bool help = false;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "zorvak-dedupe: %s\n%sTry 'zorvak-dedupe --help'.\n", message.c_str(),
               usage);
  return kExitUsage;
}

int parseArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view option, std::string& out) {
      return cliargs::optionvalue(argc, argv, i, option, out);
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (arg == "--dry-run") {
      args.options.dryRun = true;
    } else if (arg == "--search") {
      args.search = true;
    } else if (const int got = value("--keep", text); got != 0) {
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
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option '" + std::string(arg) + "'");
    } else if (args.hasAction) {
      return usageError("only one action can be given, '" + std::string(arg) + "' is extra");
    } else {
      if (arg == "trash")
        args.options.action = os2::DuplicateAction::trash;
      else if (arg == "link")
        args.options.action = os2::DuplicateAction::link;
      else if (arg == "reflink")
        args.options.action = os2::DuplicateAction::reflink;
      else if (arg == "delete")
        args.options.action = os2::DuplicateAction::remove;
      else
        return usageError("unknown action '" + std::string(arg) +
                          "' (trash, link, reflink or delete)");
      args.hasAction = true;
    }
  }
  if (args.help) return kExitDone;
  if (!args.hasAction) return usageError("which action: trash, link, reflink or delete?");
  if (!args.drives.empty() && !args.search) return usageError("--drive goes with --search");
  return kExitDone;
}

// The groups of a search by content run here, as zorvak-find runs it.
int searchGroups(const Arguments& args, std::vector<dedupe::Group>& groups) {
  if (!args.drives.empty() && !cliargs::usedrives(args.drives, "zorvak-dedupe")) return kExitUsage;
  setlogsink(cliargs::logtostderr);
  setpacknoticestream(stderr);
  getconfig();
  if (ptemp[0] == '\0') {
    std::fputs("zorvak-dedupe: the current directory cannot be used as the work directory\n",
               stderr);
    return kExitUsage;
  }
  dedupe::GroupCollector collector;
  if (runsearchstages(SearchKind::content, &collector) != 0) {
    std::fputs("zorvak-dedupe: the work files could not be written in the current directory\n",
               stderr);
    return kExitUsage;
  }
  groups = collector.take();
  return kExitDone;
}

int readInput(std::vector<dedupe::Group>& groups) {
  std::string text;
  char block[65536];
  while (std::cin.read(block, sizeof block) || std::cin.gcount() > 0) {
    text.append(block, static_cast<std::size_t>(std::cin.gcount()));
    if (text.size() > dedupe::kMaximumInputBytes) break;
  }
  dedupe::GroupsRead read = dedupe::readGroups(text);
  if (!read.error.empty()) {
    std::fprintf(stderr, "zorvak-dedupe: %s\n", read.error.c_str());
    return kExitUsage;
  }
  groups = std::move(read.groups);
  return kExitDone;
}

long long fileCount(const std::vector<dedupe::Group>& groups) {
  long long count = 0;
  for (const auto& group : groups) count += static_cast<long long>(group.size());
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const int rc = parseArguments(argc, argv, args); rc != kExitDone) return rc;
  if (args.help) {
    std::fputs(kHelpText, stdout);
    return kExitDone;
  }
  std::vector<dedupe::Group> groups;
  if (const int rc = args.search ? searchGroups(args, groups) : readInput(groups); rc != kExitDone)
    return rc;

  crt::Stream journal;
  std::string journalPath;
  if (!args.options.dryRun) {
    journal.reset(os2::openJournal(args.journal, journalPath));
    if (!journal) {
      std::fprintf(stderr, "zorvak-dedupe: the journal %s cannot be opened: %s\n",
                   journalPath.c_str(), std::strerror(errno));
      return kExitUsage;
    }
  }
  dedupe::Totals totals;
  {
    dedupe::Progress progress(crt::isatty(stderr) ? stderr : nullptr, fileCount(groups));
    totals = dedupe::dedupeGroups(groups, args.options, stdout, journal.get(), progress);
  }
  std::printf("%s\n", dedupe::summaryLine(args.options, totals).c_str());
  if (totals.journalError != 0) {
    std::fprintf(stderr, "zorvak-dedupe: the journal %s cannot be written: %s; stopped\n",
                 journalPath.c_str(), std::strerror(totals.journalError));
    return kExitUsage;
  }
  if (std::fflush(stdout) != 0) return kExitUsage;
  return totals.skipped > 0 ? kExitSkipped : kExitDone;
}
