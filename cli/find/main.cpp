// zorvak-find: runs one search of the program from the command line, exactly the stages a
// search job runs, with the current directory as the work directory, and prints the result
// pages to standard output. Progress goes to standard error. It deletes nothing.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/find/findoutput.h"
#include "os2/dos/digestcache.h"
#include "os2/dos/drives.h"
#include "pipeline/stages.h"
#include "settings/settings.h"
#include "scan/log.h"

namespace {

constexpr int exitok = 0;
constexpr int exitfailed = 1;
constexpr int exitusage = 2;

constexpr char usage[] =
    "usage: zorvak-find name|content|date [--drive L=DIR]... [--format text|json] [--cache]\n";

constexpr char helptext[] =
    "usage: zorvak-find name|content|date [--drive L=DIR]... [--format text|json] [--cache]\n"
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
    "and by content a page holds the groups of alike files found among its 1000, so two\n"
    "alike files that fall on different pages are not shown together. The last page may be\n"
    "empty.\n"
    "\n"
    "Options:\n"
    "  --drive L=DIR    search directory DIR as drive L: (a letter from C to Y). Repeat it\n"
    "                   for more drives; the drives are searched in letter order. Without\n"
    "                   it, the drives are those of ZORVAK_DRIVES, of\n"
    "                   ~/.config/zorvak/drives, or else C: = your home directory and D:,\n"
    "                   E:, ... = the file systems mounted under /media, /run/media and\n"
    "                   /mnt; every one of them that can be read is searched. Z: (the whole\n"
    "                   tree /) is never searched.\n"
    "  --format text    (the default) one path a line, a blank line between groups, the\n"
    "                   pages in order\n"
    "  --format json    one JSON object:\n"
    "                     {\"search\": \"content\", \"pages\": [{\"page\": 1, \"groups\":\n"
    "                       [{\"files\": [{\"path\": ..., \"size\": ..., \"date\": \"YYYY-MM-DD\",\n"
    "                       \"time\": \"HH:MM:SS\", \"attributes\": \"AR\", \"crc\": ...}]}]}],\n"
    "                      \"pagecount\": 1}\n"
    "                   size is the real size in bytes; attributes are the letters A\n"
    "                   (archived), R (read-only), S (system), H (hidden) that apply; crc\n"
    "                   (the 16-bit CRC of the contents) is given by content only. By date\n"
    "                   each page is one group.\n"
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
    "Work files: the search keeps its intermediate lists in the current directory and\n"
    "leaves them there: ALLDIRS.LST, ALLFILES.LST, TALLDIRS.LST, TSNPDIRS.LST,\n"
    "TSNPFILE.LST, PACKED.LST and the pages PACKED1.LST, PACKED2.LST, ...; long lists also\n"
    "leave TMRG0, TMRG1, ..., MRGREAD.LST and MRGWRITE.LST. Before it starts, it deletes the\n"
    "work files of an earlier search from the current directory, and with them any file\n"
    "there named ALLDIRS.LST, ALLFILES.LST, CDIRS1.LST, CDIRS2.LST, DESKDIR.LST, DESKFILE.LST,\n"
    "LOCREM.LST, PACKED.LST, SORTDS.LST, SORTFS.LST, TEMPDIRS.LST, TEMPLOC.LST, TEMPREM.LST,\n"
    "TMPDIRS.LST, TSNPDIRS.LST, TSNPFILE.LST, TOS2.INI, TSYS.INI, TOS2DIF2.INI, TSYSDIF2.INI,\n"
    "TMRG0 to TMRG4, MRGREAD.LST, MRGWRITE.LST, DIFF1DIR.LST, DIFF1FIL.LST, DIFF2DIR.LST,\n"
    "DIFF2FIL.LST, DIFFDS1.LST, DIFFDS2.LST, DIFFFS1.LST, DIFFFS2.LST, PACKED1.LST,\n"
    "PACKED2.LST, SORTDS1.LST, SORTDS2.LST, SORTFS1.LST, SORTFS2.LST, TSNAP.INI, TSNAP1.INI,\n"
    "TSNAP2.INI, PACKDESK.LST or CONFIG.LST. Run it in an empty directory of its own.\n"
    "\n"
    "Standard output holds only the results; progress lines go to standard error.\n"
    "\n"
    "Exit codes:\n"
    "  0  the search ran (whether or not it found anything)\n"
    "  1  the search could not write its work files in the current directory\n"
    "  2  wrong arguments, or a --drive that cannot be used\n";

struct Arguments {
  SearchKind kind = SearchKind::name;
  bool haskind = false;
  findoutput::Format format = findoutput::Format::text;
  std::vector<std::string> drives;
  bool help = false;
  bool cache = false;
};

int usageerror(const std::string& message) {
  std::fprintf(stderr, "zorvak-find: %s\n%sTry 'zorvak-find --help'.\n", message.c_str(),
               usage);
  return exitusage;
}

// Parses the arguments; returns exitok, or an exit code after telling what is wrong.
int parsearguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view option, std::string& out) -> int {
      if (arg.size() > option.size() && arg.substr(0, option.size()) == option &&
          arg[option.size()] == '=') {
        out = std::string(arg.substr(option.size() + 1));
        return 1;
      }
      if (arg != option) return 0;
      if (i + 1 >= argc) return -1;
      out = argv[++i];
      return 1;
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (arg == "--cache") {
      args.cache = true;
    } else if (const int got = value("--drive", text); got != 0) {
      if (got < 0) return usageerror("--drive needs a value L=DIR");
      args.drives.push_back(text);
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
      return usageerror("only one search can be given, '" + std::string(arg) + "' is extra");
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

void logtostderr(PCSZ text) {
  const std::size_t len = std::strlen(text);
  std::fputs(text, stderr);
  if (len == 0 || text[len - 1] != '\n') std::fputc('\n', stderr);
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
  if (!args.drives.empty()) {
    const std::vector<std::string> errors = os2::replaceDriveTable(args.drives);
    if (!errors.empty()) {
      for (const std::string& error : errors) std::fprintf(stderr, "zorvak-find: %s\n", error.c_str());
      return exitusage;
    }
  }

  setlogsink(logtostderr);
  setpacknoticestream(stderr);
  getconfig();
  if (ptemp[0] == '\0') {
    std::fputs("zorvak-find: the current directory cannot be used as the work directory\n",
               stderr);
    return exitfailed;
  }

  findoutput::PagePrinter printer(stdout, args.format, args.kind);
  const LONG rc = runsearchstages(args.kind, &printer);
  if (rc != 0) {
    printer.finish(0);  // what was printed stays well-formed
    // A stopped search has said why on standard error, in the log's own words.
    if (!searchstopped())
      std::fputs("zorvak-find: the work files could not be written in the current directory\n",
                 stderr);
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
