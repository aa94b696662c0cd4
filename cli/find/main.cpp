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
#include "os2/dos/digestcache.h"
#include "pipeline/stages.h"
#include "settings/settings.h"
#include "log/log.h"

namespace {

constexpr int exitok = 0;
constexpr int exitfailed = 1;
constexpr int exitusage = 2;

constexpr char usage[] =
    "usage: zorvak-find name|content|date [DIR]... [--drive L=DIR]... [--work DIR]\n"
    "                   [--format text|json] [--cache]\n";

constexpr char helptext[] =
    "usage: zorvak-find name|content|date [DIR]... [--drive L=DIR]... [--work DIR]\n"
    "                   [--format text|json] [--cache]\n"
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
    "The results come in pages. Each page covers 1000 files of the sorted list; by name\n"
    "and by content a page holds the groups of alike files found among its 1000. A group\n"
    "whose files fall on both sides of that 1000-file boundary shows in parts, one on each\n"
    "page, and a copy that is alone on its side of the boundary is shown on neither page:\n"
    "on the trees we tried, 0.06% to 0.12% of the copies. The last page may be empty.\n"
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
    "  --cache          by content, keep the checksums of the files read in\n"
    "                   $XDG_CACHE_HOME/zorvak/digests (~/.cache/zorvak/digests) and take\n"
    "                   them from there for files whose device, inode, size, last write\n"
    "                   and change time are all as they were, instead of reading them\n"
    "                   again. ZORVAK_DIGEST_CACHE=1 in the environment does the same.\n"
    "                   Copies are still compared byte for byte before they are shown.\n"
    "  -h, --help       this text\n"
    "\n"
    "Work files: the search keeps its intermediate lists in a work directory. By default\n"
    "that is a new private directory under $TMPDIR (or /tmp), removed with everything in it\n"
    "when zorvak-find ends: nothing is left or deleted where you start it. With --work DIR\n"
    "they stay in DIR: ALLDIRS.LST, ALLFILES.LST, TALLDIRS.LST, TSNPDIRS.LST,\n"
    "TSNPFILE.LST, PACKED.LST and the pages PACKED1.LST, PACKED2.LST, ...; long lists also\n"
    "leave TMRG0, TMRG1, ..., MRGREAD.LST and MRGWRITE.LST. Before it starts, it deletes the\n"
    "work files of an earlier search from DIR, and with them any file there named ALLDIRS.LST, "
    "ALLFILES.LST, CDIRS1.LST, CDIRS2.LST, DESKDIR.LST, DESKFILE.LST,\n"
    "LOCREM.LST, PACKED.LST, SORTDS.LST, SORTFS.LST, TEMPDIRS.LST, TEMPLOC.LST, TEMPREM.LST,\n"
    "TMPDIRS.LST, TSNPDIRS.LST, TSNPFILE.LST, TOS2.INI, TSYS.INI, TOS2DIF2.INI, TSYSDIF2.INI,\n"
    "TMRG0 to TMRG4, MRGREAD.LST, MRGWRITE.LST, DIFF1DIR.LST, DIFF1FIL.LST, DIFF2DIR.LST,\n"
    "DIFF2FIL.LST, DIFFDS1.LST, DIFFDS2.LST, DIFFFS1.LST, DIFFFS2.LST, PACKED1.LST,\n"
    "PACKED2.LST, SORTDS1.LST, SORTDS2.LST, SORTFS1.LST, SORTFS2.LST, TSNAP.INI, TSNAP1.INI,\n"
    "TSNAP2.INI, PACKDESK.LST or CONFIG.LST. Give it a directory of its own.\n"
    "\n"
    "Standard output holds only the results; progress lines go to standard error. On a\n"
    "terminal, standard error also shows how many files have been listed and how many\n"
    "bytes read so far.\n"
    "\n"
    "Exit codes:\n"
    "  0  the search ran (whether or not it found anything)\n"
    "  1  the search could not write its work files, or its results\n"
    "  2  wrong arguments, or a directory that cannot be used as a drive\n";

struct Arguments {
  SearchKind kind = SearchKind::name;
  bool haskind = false;
  findoutput::Format format = findoutput::Format::text;
  std::vector<std::string> drives;       // L=DIR, from --drive
  std::vector<std::string> directories;  // DIR..., lettered from C:
  std::string workdirectory;             // --work; empty: a private one
  bool help = false;
  bool cache = false;
};

int usageerror(const std::string& message) {
  std::fprintf(stderr, "zorvak-find: %s\n%sTry 'zorvak-find --help'.\n", message.c_str(), usage);
  return exitusage;
}

// Parses the arguments; returns exitok, or an exit code after telling what is wrong.
int parsearguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view option, std::string& out) {
      return cliargs::optionvalue(argc, argv, i, option, out);
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (arg == "--cache") {
      args.cache = true;
    } else if (const int got = value("--drive", text); got != 0) {
      if (got < 0) return usageerror("--drive needs a value L=DIR");
      args.drives.push_back(text);
    } else if (const int work = value("--work", text); work != 0) {
      if (work < 0 || text.empty()) return usageerror("--work needs a directory");
      args.workdirectory = text;
    } else if (const int fmt = value("--format", text); fmt != 0) {
      if (fmt < 0) return usageerror("--format needs a value: text or json");
      if (text == "text") {
        args.format = findoutput::Format::text;
      } else if (text == "json") {
        args.format = findoutput::Format::json;
      } else {
        return usageerror("unknown format '" + text + "' (text or json)");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usageerror("unknown option '" + std::string(arg) + "'");
    } else if (args.haskind) {
      args.directories.emplace_back(arg);
    } else if (arg == "name" || arg == "content" || arg == "date") {
      args.kind = arg == "name"      ? SearchKind::name
                  : arg == "content" ? SearchKind::content
                                     : SearchKind::date;
      args.haskind = true;
    } else {
      return usageerror("unknown search '" + std::string(arg) + "' (name, content or date)");
    }
  }
  if (!args.help && !args.haskind) return usageerror("which search: name, content or date?");
  return exitok;
}

// Standard error, with the progress line kept below the log when it is a terminal.
findwork::ProgressLine* progressline = nullptr;
void logtostderr(PCSZ text) { progressline->log(text); }

// The drive table the arguments give: each --drive, then each DIR on the next free letter
// from C:, every directory absolute (the work directory becomes the current one). An error
// text when there are more directories than letters.
std::string drivetable(const Arguments& args, std::vector<std::string>& table) {
  bool taken[26] = {};
  for (const std::string& entry : args.drives) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      table.push_back(entry);  // the table names what is wrong with it
      continue;
    }
    const char letter = entry[0];
    if (equals == 1 && ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
      taken[(letter & ~0x20) - 'A'] = true;
    table.push_back(entry.substr(0, equals + 1) +
                    findwork::absolutedirectory(entry.substr(equals + 1)));
  }
  char next = 'C';
  for (const std::string& directory : args.directories) {
    while (next <= 'Y' && taken[next - 'A']) ++next;
    if (next > 'Y') return "too many directories: the drives C: to Y: are all taken";
    table.push_back(std::string(1, next) + "=" + findwork::absolutedirectory(directory));
    taken[next - 'A'] = true;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const int rc = parsearguments(argc, argv, args); rc != exitok) return rc;
  if (args.help) {
    std::fputs(helptext, stdout);
    return exitok;
  }
  if (args.cache) os2::setDigestCacheEnabled(true);
  std::vector<std::string> table;
  if (const std::string error = drivetable(args, table); !error.empty()) return usageerror(error);
  if (!table.empty() && !cliargs::usedrives(table, "zorvak-find")) return exitusage;

  const findwork::WorkDirectory work(args.workdirectory);
  if (!work.ok()) {
    std::fprintf(stderr, "zorvak-find: %s\n", work.error().c_str());
    return exitfailed;
  }
  findwork::ProgressLine progress(stderr);
  progressline = &progress;
  setlogsink(logtostderr);
  setpacknoticestream(stderr);
  getconfig();
  if (ptemp[0] == '\0') {
    setlogsink(nullptr);
    std::fprintf(stderr, "zorvak-find: %s cannot be used as the work directory\n",
                 work.path().c_str());
    return exitfailed;
  }

  findoutput::PagePrinter printer(stdout, args.format, args.kind);
  findwork::StopAtFirstPage observer(printer, progress);
  const LONG rc = runsearchstages(args.kind, &observer);
  setlogsink(nullptr);
  if (rc != 0) {
    printer.finish(0);  // what was printed stays well-formed
    // A stopped search has said why on standard error, in the log's own words.
    if (!searchstopped()) std::fputs("zorvak-find: the work files could not be written\n", stderr);
    return exitfailed;
  }
  printer.finish(args.kind == SearchKind::date ? fdatedcnt : fdupscnt);
  // Results that did not reach their reader are no results: say so and fail.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("zorvak-find: cannot write standard output\n", stderr);
    return exitfailed;
  }
  return exitok;
}
