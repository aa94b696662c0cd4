// zorvak-find: runs one search of the program from the command line, exactly the stages a
// search job runs, in a work directory of its own, and prints the result pages to standard
// output. Progress goes to standard error. It deletes nothing but its own work files.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common/arguments.h"
#include "cli/find/findoutput.h"
#include "cli/find/progressline.h"
#include "cli/find/workdirectory.h"
#include "os2/crt/crt.h"
#include "os2/dos/drives.h"
#include "pipeline/stages.h"
#include "scan/work/workwrites.h"
#include "settings/settings.h"
#include "log/log.h"

namespace {

// These values are the ones the help text lists for scripts, so a change here has to be made there
// too.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Printed by usageError after the message. The help text carries its own copy of these two lines,
// so a new option belongs in both.
constexpr char kUsage[] =
    "usage: zorvak-find name|content|date [DIR]... [--drive L=DIR]... [--work DIR]\n"
    "                   [--format text|json] [--whole] [--cache]\n";

// Adjacent literals join into one string, so a line without its \n runs into the next. The JSON
// members described here are written by jsonfile and PagePrinter::finish, and the exit codes are
// the constants above; keep them in step.
constexpr char kHelpText[] =
    "usage: zorvak-find name|content|date [DIR]... [--drive L=DIR]... [--work DIR]\n"
    "                   [--format text|json] [--whole] [--cache]\n"
    "\n"
    "Searches the drives the way Zorvak's searches do and prints what the results window\n"
    "would show. Nothing is deleted.\n"
    "\n"
    "Searches:\n"
    "  name      files that bear the same file name in different places (letter case\n"
    "            counts: README.TXT and readme.txt are different names)\n"
    "  content   files whose contents are the same byte for byte\n"
    "  date      every file, from the oldest last write to the newest\n"
    "\n"
    "The results come in pages, as in the results window. Each page covers 1000 files of\n"
    "the sorted list; by name and by content a page holds the groups of alike files found\n"
    "among its 1000. A group whose files fall on both sides of that 1000-file boundary\n"
    "shows in parts, one on each page, and a copy that is alone on its side of the\n"
    "boundary is shown on neither page. How many copies that loses depends on the tree:\n"
    "where a group happens to fall in the sorted list. The last page may be empty. With\n"
    "--whole nothing is lost at a boundary.\n"
    "\n"
    "What is searched:\n"
    "  DIR...           the directories to search, as drives C:, D:, E:, ... in the order\n"
    "                   given (letters taken by --drive are skipped)\n"
    "  --drive L=DIR    search directory DIR as drive L: (a letter from C to Y). Repeat it\n"
    "                   for more drives; the drives are searched in letter order.\n"
    "  With neither, the drives are those of ZORVAK_DRIVES, of ~/.config/zorvak/drives, or\n"
    "  else C: = your home directory and D:, E:, ... = the file systems mounted under\n"
    "  /media, /run/media and /mnt; every one of them that can be read is searched. Z: (the\n"
    "  whole tree /) is never searched.\n"
    "\n"
    "Options:\n"
    "  --work DIR       keep the work files in DIR (made when missing) and leave them there\n"
    "                   (see Work files below)\n"
    "  --format text    (the default) one path a line, a blank line between groups, the\n"
    "                   pages in order\n"
    "  --format json    one JSON object:\n"
    "                     {\"search\": \"content\", \"pages\": [{\"page\": 1, \"groups\":\n"
    "                       [{\"files\": [{\"path\": ..., \"size\": ..., \"date\": "
    "\"YYYY-MM-DD\",\n"
    "                       \"time\": \"HH:MM:SS\", \"attributes\": \"AR\", \"crc\": ...}]}]}],\n"
    "                      \"pagecount\": 1}\n"
    "                   size is the real size in bytes; attributes are the letters A\n"
    "                   (archived), R (read-only), S (system), H (hidden) that apply; crc\n"
    "                   (the 16-bit CRC of the contents) is given by content only. By date\n"
    "                   each page is one group.\n"
    "                   \"device\", \"inode\" and \"last_write_ns\" (the last write in\n"
    "                   nanoseconds since 1970, UTC) tell which file it is and its state when\n"
    "                   the page was printed, for zorvak-dedupe's checks; they are left out\n"
    "                   for a file that could not be looked up then.\n"
    "                   A path that is not valid UTF-8 is still valid JSON: \"path\" then\n"
    "                   shows it with U+FFFD in place of each ill-formed sequence, and\n"
    "                   \"path_base64\" holds its exact bytes (standard base64 with padding).\n"
    "                   Decode \"path_base64\" when it is present to get the real name.\n"
    "  --whole          group the whole sorted list as one span instead of page by page,\n"
    "                   so that no group is cut and no copy lost at a 1000-file boundary:\n"
    "                   every group is shown whole, on one page (page 1, pagecount 1). The\n"
    "                   work files, the pages PACKED1.LST, ... included, are those of the\n"
    "                   search without it; the groups are printed from a pass of their own\n"
    "                   over PACKED.LST\n"
    "  --cache          by content, keep the checksums of the files read in\n"
    "                   $XDG_CACHE_HOME/zorvak/digests (~/.cache/zorvak/digests) and take\n"
    "                   them from there for files whose device, inode, size, last write\n"
    "                   and change time are all as they were, instead of reading them\n"
    "                   again. ZORVAK_DIGEST_CACHE=1 in the environment does the same.\n"
    "                   Copies are still compared byte for byte before they are shown.\n"
    "  --               ends the options: what follows is a directory to search,\n"
    "                   whatever its name (one that begins with '-', or holds ';' or a\n"
    "                   line feed: every DIR and --drive L=DIR takes any name)\n"
    "  -h, --help       this text\n"
    "\n"
    "Work files: the search keeps its intermediate lists in a work directory. By default\n"
    "that is a new private directory under $TMPDIR (or /tmp), removed with everything in it\n"
    "when zorvak-find ends: nothing is left or deleted where you start it. With --work DIR\n"
    "they stay in DIR: ALLDIRS.LST, ALLFILES.LST, TALLDIRS.LST, TSNPDIRS.LST,\n"
    "TSNPFILE.LST, PACKED.LST, the pages PACKED1.LST, PACKED2.LST, ... and, by name and by\n"
    "content, beside each page GROUPS1.LST, GROUPS2.LST, ... (one byte a record of the\n"
    "page: 1 where a group begins, 0 where it goes on); long lists also leave TMRG0,\n"
    "TMRG1, ..., MRGREAD.LST and MRGWRITE.LST. Before it starts, it deletes the\n"
    "work files of an earlier search from DIR, and with them any file there named ALLDIRS.LST, "
    "ALLFILES.LST, CDIRS1.LST, CDIRS2.LST, DESKDIR.LST, DESKFILE.LST,\n"
    "LOCREM.LST, PACKED.LST, SORTDS.LST, SORTFS.LST, TEMPDIRS.LST, TEMPLOC.LST, TEMPREM.LST,\n"
    "TMPDIRS.LST, TSNPDIRS.LST, TSNPFILE.LST, TOS2.INI, TSYS.INI, TOS2DIF2.INI, TSYSDIF2.INI,\n"
    "TMRG0 to TMRG4, MRGREAD.LST, MRGWRITE.LST, DIFF1DIR.LST, DIFF1FIL.LST, DIFF2DIR.LST,\n"
    "DIFF2FIL.LST, DIFFDS1.LST, DIFFDS2.LST, DIFFFS1.LST, DIFFFS2.LST, PACKED1.LST,\n"
    "PACKED2.LST, SORTDS1.LST, SORTDS2.LST, SORTFS1.LST, SORTFS2.LST, TSNAP.INI, TSNAP1.INI,\n"
    "TSNAP2.INI, PACKDESK.LST or CONFIG.LST. Give it a directory of its own.\n"
    "\n"
    "The JSON also records the directories searched, after the pages:\n"
    "  \"searched\": [{\"path\": \"/home/ann\"}, ...] (with \"path_base64\" as above), so that\n"
    "zorvak-dedupe acts only on files beneath them.\n"
    "\n"
    "On a terminal, text output shows control characters in names escaped (\\n, \\t,\n"
    "\\033, \\\\ for a backslash, ...) so that no name can move the cursor or hide itself;\n"
    "in a file or a pipe the names are written as they are. JSON is always exact.\n"
    "\n"
    "Standard output holds only the results; progress lines go to standard error. On a\n"
    "terminal, standard error also shows how many files have been listed and how many\n"
    "bytes read so far.\n"
    "\n"
    "Exit codes:\n"
    "  0  the search ran (whether or not it found anything)\n"
    "  1  the search could not write its work files, or its results\n"
    "  2  wrong arguments, a directory that cannot be used as a drive, or no drive to\n"
    "     search (every drive configured is missing, unreadable or a pseudo file system)\n";

struct Arguments {
  SearchKind kind = SearchKind::name;
  // Needed because kind already holds a usable default: this flag alone tells a search that was
  // asked for from one that was not. It also decides whether a plain word names the search or a
  // directory.
  bool haskind = false;
  findoutput::Format format = findoutput::Format::text;
  std::vector<std::string> drives;       // L=DIR, from --drive
  std::vector<std::string> directories;  // DIR..., lettered from C:
  std::string workdirectory;             // --work; empty: a private one
  bool help = false;
  // Records only the command line option. When it is false, main leaves the caching choice at its
  // default and does not turn caching off.
  bool cache = false;
  bool whole = false;  // --whole: the sorted list grouped as one span
};

// Returns the usage exit code so that a caller can report and leave in one return statement. The
// output goes to standard error, which keeps standard output free for results.
int usageError(const std::string& message) {
  std::fprintf(stderr, "zorvak-find: %s\n%sTry 'zorvak-find --help'.\n", message.c_str(), kUsage);
  return kExitUsage;
}

// Parses the arguments; returns kExitOk, or an exit code after telling what is wrong.
int parseArguments(int argc, char** argv, Arguments& args) {
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // As used below, a result of 0 means the argument is not this option, a negative one that its
    // value is missing, and a positive one that the value is in out. The index i is captured by
    // reference, so the helper is handed the loop's own counter.
    auto value = [&](std::string_view option, std::string& out) {
      return cliargs::optionvalue(argc, argv, i, option, out);
    };
    std::string text;
    // Tested first and only while options are still accepted, so a second -- is taken as a
    // directory of that name. The search has to be named before the first --, since any word after
    // it without a search is refused.
    if (options && arg == "--") {
      options = false;
    } else if (!options && args.haskind) {
      args.directories.emplace_back(arg);  // any name, one that begins with '-' too
    } else if (!options) {
      return usageError("which search: name, content or date? ('" + std::string(arg) + "')");
    } else if (arg == "-h" || arg == "--help") {
      // Parsing goes on after this, so a wrong argument later on the line still ends in a usage
      // error instead of the help.
      args.help = true;
    } else if (arg == "--cache") {
      args.cache = true;
    } else if (arg == "--whole") {
      args.whole = true;
    } else if (const int got = value("--drive", text); got != 0) {
      if (got < 0) return usageError("--drive needs a value L=DIR");
      // Repeated --drive options add up, whereas a repeated --work or --format replaces the
      // earlier value.
      args.drives.push_back(text);
    } else if (const int work = value("--work", text); work != 0) {
      // An empty value is refused because an empty workdirectory stands for a private directory;
      // letting it through would silently drop the user's choice.
      if (work < 0 || text.empty()) return usageError("--work needs a directory");
      args.workdirectory = text;
    } else if (const int fmt = value("--format", text); fmt != 0) {
      if (fmt < 0) return usageError("--format needs a value: text or json");
      if (text == "text") {
        args.format = findoutput::Format::text;
      } else if (text == "json") {
        args.format = findoutput::Format::json;
      } else {
        return usageError("unknown format '" + text + "' (text or json)");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option '" + std::string(arg) + "'");
    } else if (args.haskind) {
      args.directories.emplace_back(arg);
    } else if (arg == "name" || arg == "content" || arg == "date") {
      args.kind = arg == "name"      ? SearchKind::name
                  : arg == "content" ? SearchKind::content
                                     : SearchKind::date;
      args.haskind = true;
    } else {
      return usageError("unknown search '" + std::string(arg) + "' (name, content or date)");
    }
  }
  // Help may be asked for without a search. This check waits for the end of the loop because
  // options may stand before the search name.
  if (!args.help && !args.haskind) return usageError("which search: name, content or date?");
  return kExitOk;
}

// The native directories of the drives the search takes, in letter order.
std::vector<std::string> searchedDirectories() {
  std::vector<std::string> directories;
  // Drives are numbered from A = 1, so 3 to 25 are C to Y and Z, the whole tree, stays out. A
  // selected drive without a native directory is passed over. The result is right only once the
  // drive table and the settings are in place.
  for (ULONG drive = 3; drive <= 25; ++drive)
    if (readsetting(cfg.incdrives[drive]) != 0)
      if (auto directory = os2::driveDirectory(drive)) directories.push_back(*directory);
  return directories;
}

// Standard error, with the progress line kept below the log when it is a terminal.
findwork::ProgressLine* progressline = nullptr;
// Dereferences the pointer unchecked, so main has to set progressline before it installs this
// sink.
void logtostderr(PCSZ text) { progressline->log(text); }

// Whether the probe left any drive to search.
bool anyDriveSelected() {
  // Looks at the whole array, not just C to Y, and counts any nonzero entry as selected.
  for (const LONG selected : cfg.incdrives)
    if (selected != 0) return true;
  return false;
}

}  // namespace

// The order is arguments, drives, work directory, settings, search, and each step relies on the
// ones before it. Checks that can refuse the run come before the printer exists, so a refused run
// leaves standard output empty.
int main(int argc, char** argv) {
  Arguments args;
  if (const int rc = parseArguments(argc, argv, args); rc != kExitOk) return rc;
  if (args.help) {
    std::fputs(kHelpText, stdout);
    return kExitOk;
  }
  std::vector<std::string> table;
  // An empty string means success, and the table is then filled from the --drive options and the
  // plain directories. It stays empty when neither was given, which the next steps read as a wish
  // for the configured drives.
  if (const std::string error = cliargs::drivetable(args.drives, args.directories, table);
      !error.empty())
    return usageError(error);
  // Drives named on the command line replace the configured ones: the configured table is reloaded
  // only when this one is empty, so the two are not mixed.
  if (!table.empty() && !cliargs::usedrives(table, "zorvak-find")) return kExitUsage;
  // The table of the environment, the drives file or the defaults: what is wrong with it is
  // told here, in this program's name, and the good entries count.
  if (table.empty()) cliargs::reportDrives(os2::reloadDriveTable(), "zorvak-find");

  // Declared in main's own scope so that it lasts through the whole search and is destroyed on
  // each return below, early ones included. An empty argument asks for a private directory.
  const findwork::WorkDirectory work(args.workdirectory);
  if (!work.ok()) {
    std::fprintf(stderr, "zorvak-find: %s\n", work.error().c_str());
    return kExitFailed;
  }
  findwork::ProgressLine progress(stderr);
  // The pointer goes in before the sink is set, as the first logged line would otherwise go
  // through a null pointer.
  progressline = &progress;
  setlogsink(logtostderr);
  // Comes after the sink is in place, so what is logged while the settings are taken already goes
  // through the progress line. The drive checks below read cfg and have to wait for this step.
  if (!findwork::takeSettings(work, "zorvak-find")) return kExitFailed;

  if (!anyDriveSelected()) {
    // The sink is taken out before leaving because it leads to progress, a local that ends with
    // main.
    setlogsink(nullptr);
    std::fputs("zorvak-find: no drive to search\n", stderr);
    return kExitUsage;
  }

  // With JSON the constructor already writes the head of the document. From here on each way out
  // has to pass through finish, or the output would end in an open object.
  findoutput::PagePrinter printer(stdout, args.format, args.kind);
  // Has to be handed over before finish, which writes the list after the pages. It is not used for
  // text output.
  printer.setSearched(searchedDirectories());
  // Escaping is for people reading a terminal. A pipe or a file gets the exact bytes, so that
  // another program can open the names it reads, and JSON has its own escaping.
  printer.escapeControls(args.format == findoutput::Format::text && crt::isatty(stdout));
  // The search reports to this object, which is built on both the printer and the progress line,
  // so those two must be declared before it and outlive it.
  findwork::StopAtFirstPage observer(printer, progress);
  const WorkWriteWatch watch;  // hears what stopped the search, if anything did
  SearchChoices choices;
  choices.notices = stderr;
  // Set only when asked for; otherwise the default in SearchChoices stands.
  if (args.cache) choices.caching = DigestCaching::on;
  // The observer is called while this runs, so results reach standard output during the search and
  // may already be partly printed when it fails.
  const LONG rc = runsearchstages(args.kind, &observer,
                                  args.whole ? Grouping::whole : Grouping::pages, nullptr, choices);
  // Done before the result is looked at, so both the failing and the successful path go on without
  // the sink.
  setlogsink(nullptr);
  if (rc != 0) {
    printer.finish(0);  // what was printed stays well-formed
    // A stopped search has said why on standard error, in the log's own words.
    if (!watch.failed()) std::fputs("zorvak-find: the work files could not be written\n", stderr);
    // Reports failure even when some pages were printed; the document is closed with a pagecount
    // of 0, whatever number of pages it holds.
    return kExitFailed;
  }
  // A whole-list run counts as one page. Otherwise the number comes from the counter that belongs
  // to the kind of search: fdatedcnt by date, fdupscnt by name and by content.
  printer.finish(args.whole ? 1 : args.kind == SearchKind::date ? fdatedcnt : fdupscnt);
  // Results that did not reach their reader are no results: say so and fail.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("zorvak-find: cannot write standard output\n", stderr);
    return kExitFailed;
  }
  return kExitOk;
}
