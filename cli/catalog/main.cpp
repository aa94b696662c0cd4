// zorvak-catalog: keeps, per machine, every file a search by content read with its size and
// digests, in an SQLite file or on a PostgreSQL server, and answers from them which files
// have copies across machines and which have none on another machine. Only the digests
// travel; no file's bytes leave its machine.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/recorder.h"
#include "cli/common/arguments.h"
#include "cli/find/findoutput.h"
#include "cli/find/progressline.h"
#include "cli/find/workdirectory.h"
#include "os2/db/database.h"
#include "os2/dos/openinfo.h"
#include "pipeline/stages.h"
#include "scan/packrec.h"
#include "scan/work/workwrites.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// These are the process's exit codes. kExitFailed doesn't mean that the catalog is unchanged: add
// returns it after a successful commit too, when some files had to be left out.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Goes to standard error after a wrong argument, and to standard output ahead of kHelpText for
// --help. kHelpText begins with a newline for that reason, which leaves a blank line between the
// two.
constexpr char kUsage[] =
    "usage: zorvak-catalog add [--machine NAME] [--cache] DIR...\n"
    "       zorvak-catalog copies [--machine NAME]... [--min-size BYTES] [--format text|json]\n"
    "       zorvak-catalog missing --from NAME --on NAME [--under DIR] [--format text|json]\n"
    "       zorvak-catalog machines\n"
    "       zorvak-catalog forget --machine NAME [--root DIR]\n"
    "       zorvak-catalog import FILE [--machine NAME]...\n"
    "  every command also takes --catalog URL\n";

constexpr char kHelpText[] =
    "\n"
    "Keeps a catalog of every file a search by content read on each machine (its size,\n"
    "CRC-16, byte sum and XXH3-128), and answers from it across machines.\n"
    "\n"
    "Commands:\n"
    "  add DIR...        search DIR... by content as zorvak-find does and record every\n"
    "                    regular file read, replacing this machine's rows under DIR...\n"
    "  copies            the groups of files of one size and one XXH3-128, largest total of\n"
    "                    bytes first, each file as machine:path\n"
    "  missing           the files of --from (under --under DIR) of whose bytes --on holds\n"
    "                    no copy: what is not yet backed up\n"
    "  machines          every machine's roots, files, bytes and when each was added\n"
    "  forget            drop the rows of a machine, or of one root of it\n"
    "  import FILE       take in the machines of another catalog file, replacing their rows\n"
    "                    (every machine but this one, or those named by --machine)\n"
    "\n"
    "Options:\n"
    "  --catalog URL     where the catalog lives: postgresql://... (or postgres://...) for a\n"
    "                    server, else the path of an SQLite file. Without it ZORVAK_CATALOG,\n"
    "                    else $XDG_DATA_HOME/zorvak/catalog.db (~/.local/share/zorvak/).\n"
    "  --machine NAME    the machine; add's default is this host's name\n"
    "  --cache           take unchanged files' digests from the digest cache, as zorvak-find\n"
    "                    --cache does\n"
    "  --min-size BYTES  copies: only files of at least BYTES bytes\n"
    "  --format json     copies: the shape of zorvak-find content --format json, with\n"
    "                    \"machine\" per file, \"verified\": \"digest\" per group and\n"
    "                    \"searched\", so that zorvak-dedupe can read it\n"
    "\n"
    "Across machines a group is files of the same size and the same 128-bit digest: bytes on\n"
    "another machine cannot be compared from here.\n"
    "\n"
    "Exit codes: 0 done; 1 something asked could not be done (a file unread, the catalog\n"
    "unreachable or refused); 2 wrong arguments or a catalog location that cannot be used.\n";

// Heads the text output of copies only. The JSON output says the same with "verified":"digest".
constexpr char kDigestNote[] =
    "Groups across machines are files of the same size and the same 128-bit digest "
    "(XXH3-128); their bytes were not compared.\n";

// One set of fields serves every command, and parseArguments refuses those that don't belong to
// the command given. A field still at its default counts as not given, so --min-size 0 or --format
// text passes with any command.
struct Arguments {
  std::string command;
  std::string location;
  std::vector<std::string> machines;
  std::vector<std::string> positional;
  std::string from, on, under, root;
  long long minimumSize = 0;
  findoutput::Format format = findoutput::Format::text;
  bool cache = false;
  bool help = false;
};

// Returns the exit code so that a caller can report and leave in one statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "zorvak-catalog: %s\n%sTry 'zorvak-catalog --help'.\n", message.c_str(),
               kUsage);
  return kExitUsage;
}

// Takes digits alone: no sign, space or suffix. The limit of 18 digits keeps std::stoll from
// throwing, since 999999999999999999 still fits a long long while some 19-digit numbers do not.
// `out` is left alone when the text is refused.
bool wholeNumber(const std::string& text, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  out = std::stoll(text);
  return true;
}

// Works in two passes: the loop collects options and bare words in whatever order they come, then
// the checks below it match them against the command. kExitOk is also the answer for --help, so
// the caller must look at args.help before it uses the command.
int parseArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The chain below reads the result in three ways: 0 means that `arg` is not this option, a
    // negative number that its value is lacking, and anything else that `text` holds the value.
    auto value = [&](std::string_view option, std::string& out) {
      return cliargs::optionvalue(argc, argv, i, option, out);
    };
    std::string text;
    int got;
    if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (arg == "--cache") {
      args.cache = true;
    } else if ((got = value("--catalog", text)) != 0) {
      if (got < 0 || text.empty()) return usageError("--catalog needs a URL or a path");
      args.location = text;
    } else if ((got = value("--machine", text)) != 0) {
      if (got < 0 || text.empty()) return usageError("--machine needs a name");
      // Repeated --machine options add up; for the other options with a value, the last one given
      // wins.
      args.machines.push_back(text);
    } else if ((got = value("--from", text)) != 0) {
      if (got < 0 || text.empty()) return usageError("--from needs a machine's name");
      args.from = text;
    } else if ((got = value("--on", text)) != 0) {
      if (got < 0 || text.empty()) return usageError("--on needs a machine's name");
      args.on = text;
    } else if ((got = value("--under", text)) != 0) {
      if (got < 0 || text.empty()) return usageError("--under needs a directory");
      args.under = text;
    } else if ((got = value("--root", text)) != 0) {
      if (got < 0 || text.empty()) return usageError("--root needs a directory");
      args.root = text;
    } else if ((got = value("--min-size", text)) != 0) {
      // An empty value needs no test of its own here, since wholeNumber refuses it.
      if (got < 0 || !wholeNumber(text, args.minimumSize))
        return usageError("--min-size needs a whole number of bytes");
    } else if ((got = value("--format", text)) != 0) {
      if (got < 0) return usageError("--format needs a value: text or json");
      if (text == "text") {
        args.format = findoutput::Format::text;
      } else if (text == "json") {
        args.format = findoutput::Format::json;
      } else {
        return usageError("unknown format '" + text + "' (text or json)");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short to come here and counts as a bare word. A directory whose name
      // begins with a dash has to be written as ./-name.
      return usageError("unknown option '" + std::string(arg) + "'");
    } else if (args.command.empty()) {
      // The first bare word is the command, even when options stand before it; those that follow
      // are its operands.
      args.command = arg;
    } else {
      args.positional.emplace_back(arg);
    }
  }
  // Help is settled ahead of the checks on the command, so that --help works alone or beside an
  // incomplete command. An unknown option or a bad value anywhere on the line has already been
  // refused by the loop.
  if (args.help) return kExitOk;
  const std::string& c = args.command;
  if (c.empty()) return usageError("which command?");
  if (c != "add" && c != "copies" && c != "missing" && c != "machines" && c != "forget" &&
      c != "import")
    return usageError("unknown command '" + c + "'");
  if (c == "add" && args.positional.empty()) return usageError("add needs a directory");
  if (c == "add" && args.machines.size() > 1) return usageError("add takes one --machine");
  if (c != "add" && c != "import" && !args.positional.empty())
    return usageError(c + " takes no '" + args.positional[0] + "'");
  if (c == "import" && args.positional.size() != 1) return usageError("import needs one FILE");
  if (c == "missing" && (args.from.empty() || args.on.empty()))
    return usageError("missing needs --from NAME and --on NAME");
  // forget reads machines[0] without a test and relies on this check.
  if (c == "forget" && args.machines.size() != 1) return usageError("forget needs one --machine");
  if (args.cache && c != "add") return usageError("--cache is for add");
  // Only json can be caught here, because text is also the default.
  if (args.format == findoutput::Format::json && c != "copies" && c != "missing")
    return usageError("--format is for copies and missing");
  if (!args.under.empty() && c != "missing") return usageError("--under is for missing");
  if (!args.root.empty() && c != "forget") return usageError("--root is for forget");
  if (args.minimumSize != 0 && c != "copies") return usageError("--min-size is for copies");
  if ((!args.from.empty() || !args.on.empty()) && c != "missing")
    return usageError("--from and --on are for missing");
  return kExitOk;
}

// A location that cannot be used counts as a wrong argument and gives 2; every other failure gives
// 1.
int failureCode(catalog::Failure failure) {
  return failure == catalog::Failure::location ? kExitUsage : kExitFailed;
}

// Writes by length, because a string_view need not end in a zero byte. A failed write is not
// reported here: it stays in the error flag of stdout, which copies and missing test as they go
// and main tests at the end.
void writeBytes(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// A JSON member of bytes that may not be UTF-8: "name": text, and "name_base64" with the exact
// bytes when it is not.
std::string jsonBytes(const char* name, std::string_view bytes) {
  // `name` goes in without escaping, so it must be plain text that needs none, like the literals
  // the callers pass.
  std::string out = std::string("\"") + name + "\":";
  if (findoutput::isvalidutf8(bytes)) return out + findoutput::jsonstring(bytes);
  // The plain member is still written for invalid bytes, with the bad parts replaced, so a reader
  // always finds `name`; the exact bytes follow under a second key, such as machine_base64 for
  // machine.
  out += findoutput::jsonstring(findoutput::replaceinvalidutf8(bytes));
  return out + ",\"" + name + "_base64\":\"" + findoutput::base64(bytes) + "\"";
}

// A file as zorvak-find's JSON shows it, with the machine it lies on.
std::string jsonfile(const catalog::FileRow& f) {
  // The row is turned back into the record and identity that findoutput::jsonfile takes, so that a
  // catalogued file is printed by the same code as one just found.
  PackRec record{};
  // Rounds down for times before 1970 too, where plain division would round towards zero. For -1
  // ns, (-1 - 999999999) / 1000000000 gives second -1, not 0.
  const long long seconds = f.lastWriteNs >= 0 ? f.lastWriteNs / 1000000000LL
                                               : (f.lastWriteNs - 999999999LL) / 1000000000LL;
  FDATE date{};
  FTIME time{};
  os2::DosSplitLastWrite(seconds, date, time);
  setwritefields(record, date, time);
  record.fattr = f.attributes;
  record.crc = f.crc;
  os2::FileIdentity identity;
  identity.device = f.device;
  identity.inode = f.inode;
  identity.size = f.size;
  identity.writeSeconds = seconds;
  // Because `seconds` was rounded down, the remainder lies between 0 and 999999999: for -1 ns it
  // is -1 + 1000000000 = 999999999.
  identity.writeNanoseconds = static_cast<long>(f.lastWriteNs - seconds * 1000000000LL);
  // `facts` holds a pointer to `record`, which therefore has to stay alive until the text is made.
  const findoutput::FileFacts facts{f.path, f.size, &record, identity};
  std::string out = findoutput::jsonfile(facts, SearchKind::content);
  // Relies on the text ending exactly with that brace, with no newline after it; the machine's
  // member and a new brace take its place.
  out.pop_back();  // the closing brace
  return out + "," + jsonBytes("machine", f.machine) + "}";
}

// Drops what is below a second: 1500000000 becomes 1970-01-01T00:00:01Z.
std::string utcText(long long nanoseconds) {
  const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000LL);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, where gmtime would share a static one between threads.
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Wall-clock time in nanoseconds since 1970, the unit that utcText expects.
long long nowNs() {
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The tests' way to stop a run at a step: ZORVAK_CATALOG_TEST_STEP=STEP:kill ends the process
// there as a kill would; STEP:pause:PATH writes the step to the pipe PATH.reached and waits
// until the pipe PATH.go is closed by its writer.
void testStep(const char* step) {
  const char* hook = std::getenv("ZORVAK_CATALOG_TEST_STEP");
  if (hook == nullptr) return;
  const std::string_view setting = hook;
  const std::size_t colon = setting.find(':');
  // Without a colon, substr(0, npos) is the whole setting and may well equal the step, so the
  // second test is needed: colon + 1 would wrap to 0 and the step's name would be taken for the
  // action.
  if (setting.substr(0, colon) != step || colon == std::string_view::npos) return;
  const std::string_view action = setting.substr(colon + 1);
  // SIGKILL gives the process no chance to write out its stdio buffers, so all output streams are
  // flushed first.
  std::fflush(nullptr);
  if (action == "kill") std::raise(SIGKILL);
  if (action.starts_with("pause:")) {
    const std::string path(action.substr(6));
    // Opening a named pipe for writing blocks until someone opens it for reading, so the run is
    // already held here until the test listens. A path that cannot be opened is passed over.
    if (std::FILE* reached = std::fopen((path + ".reached").c_str(), "w")) {
      std::fputs(step, reached);
      std::fclose(reached);
    }
    if (std::FILE* go = std::fopen((path + ".go").c_str(), "r")) {
      // What is read does not matter; end of file comes once no writer has the pipe open.
      while (std::fgetc(go) != EOF) {
      }
      std::fclose(go);
    }
  }
}

// Takes the location from --catalog, then from a ZORVAK_CATALOG that is not empty, then from the
// default path. On failure it has already told the user why, returns null and sets `rc`; on
// success `rc` is left as it was.
std::unique_ptr<catalog::Catalog> openCatalog(const Arguments& args, int& rc) {
  std::string location = args.location;
  if (location.empty()) {
    const char* set = std::getenv("ZORVAK_CATALOG");
    location = set != nullptr && set[0] != '\0' ? set : os2::db::defaultCatalogPath();
  }
  catalog::Failure failure = catalog::Failure::none;
  std::string error;
  std::unique_ptr<catalog::Catalog> opened = catalog::Catalog::open(location, true, failure, error);
  if (!opened) {
    std::fprintf(stderr, "zorvak-catalog: the catalog %s cannot be used: %s\n",
                 os2::db::shownLocation(location).c_str(), error.c_str());
    rc = failureCode(failure);
  }
  return opened;
}

// Reads the error kept in the catalog, so call it right after the call that failed and before
// another one on the same catalog.
int catalogFailed(const catalog::Catalog& c) {
  std::fprintf(stderr, "zorvak-catalog: %s\n", c.error().c_str());
  return failureCode(c.failure());
}

// Standard error, with the progress line kept below the log when it is a terminal.
findwork::ProgressLine* progressline = nullptr;
// The log takes a plain function, which can carry no state, hence the global pointer. It is used
// without a test, so it must be set before this function becomes the sink.
void logtostderr(PCSZ text) { progressline->log(text); }

// Maps the directories to drives, runs a content search with a Recorder watching, and commits what
// the recorder wrote. Nothing is permanent until commit(): the ways out before it leave the
// catalog as it was.
int add(const Arguments& args, catalog::Catalog& c) {
  const std::string machine = args.machines.empty() ? os2::db::hostName() : args.machines[0];
  // C to Y are 23 letters, one for each directory.
  if (args.positional.size() > 23)
    return usageError("too many directories: the drives C: to Y: are all taken");
  std::vector<std::string> roots, table;
  for (const std::string& directory : args.positional) {
    roots.push_back(catalog::rootKey(cliargs::absolutedirectory(directory)));
    // The letter comes from the table's size before the push: the first entry is C=/first, the
    // second D=/second. `roots` and `table` must grow together, since the recorder turns a drive
    // letter back into an index into `roots`.
    table.push_back(std::string(1, static_cast<char>('C' + table.size())) + "=" + roots.back());
  }
  if (!cliargs::usedrives(table, "zorvak-catalog")) return kExitUsage;
  // Declared ahead of the recorder and so destroyed after it: the recorder's threads, which read a
  // work file, are joined by then on every way out.
  const findwork::WorkDirectory work({});
  if (!work.ok()) {
    std::fprintf(stderr, "zorvak-catalog: %s\n", work.error().c_str());
    return kExitFailed;
  }
  findwork::ProgressLine progress(stderr);
  // Set before the sink is installed, since a message may come as soon as it is.
  progressline = &progress;
  setlogsink(logtostderr);
  if (!findwork::takeSettings(work, "zorvak-catalog")) return kExitFailed;
  // Taken once, so that all rows of this add carry the same time however long the search runs.
  const long long added = nowNs();
  // The recorder calls testStep for "sorted" and "recording", the latter on its writer thread with
  // the transaction open. The step "committing" is called further down.
  catalog::Recorder recorder(c, machine, roots, added, testStep);
  const WorkWriteWatch watch;  // hears what stopped the search, if anything did
  SearchChoices choices;
  if (args.cache) choices.caching = DigestCaching::on;
  const LONG rc =
      runsearchstages(SearchKind::content, nullptr, Grouping::pages, &recorder, choices);
  // The rows went in on the recorder's threads; the search ended after its sort.
  recorder.finish();
  // The sink goes first because it writes through the progress line. After finish() no thread of
  // the recorder is left that could still log.
  setlogsink(nullptr);
  progress.stop();
  if (rc != 0) {
    // The writer starts as soon as the sort is done, so rows may already be in the open
    // transaction although the search failed later.
    c.rollback();
    // A stopped search has said why on standard error, in the log's own words.
    if (!watch.failed())
      std::fputs("zorvak-catalog: the search could not write its work files\n", stderr);
    std::fputs("zorvak-catalog: nothing was recorded; the catalog is as it was\n", stderr);
    return kExitFailed;
  }
  if (!recorder.recordedAll()) {
    // The catalog may have no failure to tell, as when the sort was never seen or the sorted list
    // could not be opened; then only the exit code is set. The error is read before rollback(),
    // which is a further call on the same catalog.
    const int code = c.failure() == catalog::Failure::none ? kExitFailed : catalogFailed(c);
    c.rollback();
    std::fputs("zorvak-catalog: nothing was recorded; the catalog is as it was\n", stderr);
    return code;
  }
  // Here every row is in the transaction and nothing is committed yet.
  testStep("committing");
  if (!c.commit()) {
    const int code = catalogFailed(c);
    std::fputs("zorvak-catalog: nothing was recorded; the catalog is as it was\n", stderr);
    return code;
  }
  // The files left out are named only after the commit, when the rest are sure to be recorded.
  // Paths are written as raw bytes, whatever their encoding.
  for (const catalog::UnreadFile& unread : recorder.unread()) {
    std::fputs("zorvak-catalog: not recorded, ", stderr);
    std::fputs(unread.reason, stderr);
    std::fputs(": ", stderr);
    std::fwrite(unread.path.data(), 1, unread.path.size(), stderr);
    std::fputc('\n', stderr);
  }
  writeBytes(machine);
  std::printf(": %lld files, %lld bytes recorded", recorder.files(), recorder.bytes());
  if (!recorder.unread().empty()) std::printf("; %zu files not recorded", recorder.unread().size());
  std::putchar('\n');
  // Exit code 1 tells a script that the catalog doesn't cover everything under the directories,
  // though what was read is committed.
  return recorder.unread().empty() ? kExitOk : kExitFailed;
}

// Writes the groups as the catalog delivers them instead of collecting them first. For JSON, the
// head with the searched roots is therefore out before the first group is known.
int copies(const Arguments& args, catalog::Catalog& c) {
  const bool json = args.format == findoutput::Format::json;
  if (!json) std::fputs(kDigestNote, stdout);
  bool any = false;
  if (json) {
    std::vector<std::string> searched, roots;
    std::vector<std::string> machines = args.machines;
    // Without --machine the roots of all machines are listed, and the loop below has nothing to
    // do; otherwise it gathers the roots of the named machines only.
    if (machines.empty() && !c.allRoots(searched)) return catalogFailed(c);
    for (const std::string& m : machines) {
      if (!c.rootsOf(m, roots)) return catalogFailed(c);
      searched.insert(searched.end(), roots.begin(), roots.end());
    }
    std::fputs("{\"search\":\"content\",\"verified\":\"digest\",\"searched\":[", stdout);
    for (std::size_t i = 0; i < searched.size(); ++i)
      std::printf("%s%s", i ? "," : "", findoutput::jsonDirectory(searched[i]).c_str());
    // All groups go into a single page, which is why the closing text can give a page count of 1.
    std::fputs("],\"pages\":[\n{\"page\":1,\"groups\":[", stdout);
  }
  // The tests' way to have a few groups span many of the blocks copies reads at a time.
  if (const char* block = std::getenv("ZORVAK_CATALOG_TEST_CONTENTS_A_BLOCK"))
    c.setContentsABlock(std::strtoull(block, nullptr, 10));
  // Each group's text is made on the threads that read, several at once; here it is only
  // written, in order.
  const auto show = [json](catalog::Group& g) {
    // Touches nothing but its own group, and `json` is captured by copy, so calls for different
    // groups can run at once without a lock.
    std::string& text = g.shown;
    text.clear();
    if (json) {
      text += "\n {\"verified\":\"digest\",\"files\":[";
      for (std::size_t i = 0; i < g.files.size(); ++i) {
        text += i ? ",\n  " : "\n  ";
        text += jsonfile(g.files[i]);
      }
      text += "]}";
    } else {
      text += '\n';
      for (const catalog::FileRow& f : g.files) {
        text += f.machine;
        text += ':';
        text += f.path;
        text += '\n';
      }
    }
  };
  const bool ok = c.copies(
      args.machines, args.minimumSize,
      [&](const catalog::Group& g) {
        // The comma goes before each group except the first, because it isn't known in advance
        // which group is the last.
        if (json && any) std::fputc(',', stdout);
        writeBytes(g.shown);
        any = true;
        // Once standard output has failed, for instance on a full disk, false says that more
        // groups are of no use.
        return !std::ferror(stdout);
      },
      show);
  // Written even when copies failed, so that the JSON is closed; the exit code and standard error
  // tell that it is incomplete.
  if (json) std::fputs("]}],\n\"pagecount\":1}\n", stdout);
  if (!ok) return catalogFailed(c);
  return kExitOk;
}

// Prints each file as it is delivered: one path to a line as text, or one object in the "files"
// array as JSON.
int missing(const Arguments& args, catalog::Catalog& c) {
  const bool json = args.format == findoutput::Format::json;
  // Goes through rootKey as add's roots do, so that both are spelled alike. An empty --under skips
  // it and stays empty, which sets no limit.
  const std::string under = args.under.empty() ? "" : catalog::rootKey(args.under);
  if (json) {
    // Machine names may be bytes that are not UTF-8, so they go through jsonBytes and may bring a
    // from_base64 or on_base64 member with them.
    std::printf("{%s,%s", jsonBytes("from", args.from).c_str(), jsonBytes("on", args.on).c_str());
    if (!under.empty()) std::printf(",%s", jsonBytes("under", under).c_str());
    std::fputs(",\"verified\":\"digest\",\"files\":[", stdout);
  }
  bool any = false;
  const bool ok = c.missing(args.from, args.on, under, [&](const catalog::FileRow& f) {
    if (json) {
      std::printf("%s\n  %s", any ? "," : "", jsonfile(f).c_str());
    } else {
      writeBytes(f.path);
      std::putchar('\n');
    }
    any = true;
    return !std::ferror(stdout);
  });
  if (json) std::fputs("]}\n", stdout);
  if (!ok) return catalogFailed(c);
  return kExitOk;
}

// One line for each root, not for each machine, with tabs between the fields; a machine with three
// roots appears three times.
int machines(catalog::Catalog& c) {
  const bool ok = c.machines([&](const catalog::RootRow& r) {
    writeBytes(r.machine);
    std::putchar('\t');
    writeBytes(r.root);
    std::printf("\t%lld files\t%lld bytes\tadded %s\n", r.files, r.bytes,
                utcText(r.addedNs).c_str());
    return true;
  });
  return ok ? kExitOk : catalogFailed(c);
}

// An empty root stands for all rows of the machine. Removing no files still counts as success, and
// the printed count shows it.
int forget(const Arguments& args, catalog::Catalog& c) {
  long long removed = 0;
  const std::string root = args.root.empty() ? "" : catalog::rootKey(args.root);
  if (!c.forget(args.machines[0], root, removed)) return catalogFailed(c);
  std::printf("%lld files forgotten\n", removed);
  return kExitOk;
}

// Opens the other catalog as a second Catalog beside the user's own and copies machines from it. A
// source that cannot be opened ends the command before `c` is touched.
int import(const Arguments& args, catalog::Catalog& c) {
  catalog::Failure failure = catalog::Failure::none;
  std::string error;
  const std::unique_ptr<catalog::Catalog> source =
      catalog::Catalog::open(args.positional[0], false, failure, error);
  if (!source) {
    std::fprintf(stderr, "zorvak-catalog: %s cannot be imported: %s\n",
                 os2::db::shownLocation(args.positional[0]).c_str(), error.c_str());
    return failureCode(failure);
  }
  std::vector<std::string> imported;
  long long files = 0;
  // This host's name is passed along because, when no --machine is given, every machine but this
  // one is taken.
  if (!c.importFrom(*source, args.machines, os2::db::hostName(), imported, files))
    return catalogFailed(c);
  for (const std::string& m : imported) {
    std::fputs("imported ", stdout);
    writeBytes(m);
    std::putchar('\n');
  }
  std::printf("%zu machines, %lld files imported\n", imported.size(), files);
  // Checked after the import, so machines that were found stay imported even though the exit code
  // is 1. The loop stops at the first missing name, and without --machine there is nothing to
  // check.
  for (const std::string& m : args.machines)
    if (std::find(imported.begin(), imported.end(), m) == imported.end()) {
      std::fputs("zorvak-catalog: the file holds no machine ", stderr);
      std::fwrite(m.data(), 1, m.size(), stderr);
      std::fputc('\n', stderr);
      return kExitFailed;
    }
  return kExitOk;
}

}  // namespace

// Parses, opens the catalog, runs one command and then checks that its output was really written.
int main(int argc, char** argv) {
  Arguments args;
  if (const int rc = parseArguments(argc, argv, args); rc != kExitOk) return rc;
  // Answered before the catalog is opened, so help works even where the catalog cannot be reached.
  if (args.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelpText, stdout);
    return kExitOk;
  }
  int rc = kExitOk;
  const std::unique_ptr<catalog::Catalog> c = openCatalog(args, rc);
  if (!c) return rc;
  // parseArguments has let through only these six names, so exactly one of the tests holds and
  // `rc` is set once.
  if (args.command == "add") rc = add(args, *c);
  if (args.command == "copies") rc = copies(args, *c);
  if (args.command == "missing") rc = missing(args, *c);
  if (args.command == "machines") rc = machines(*c);
  if (args.command == "forget") rc = forget(args, *c);
  if (args.command == "import") rc = import(args, *c);
  // Output is buffered, so a full disk may show only at this flush, while ferror tells of earlier
  // failed writes. Either one replaces the command's own code, even after an add that has
  // committed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("zorvak-catalog: cannot write standard output\n", stderr);
    return kExitFailed;
  }
  return rc;
}
