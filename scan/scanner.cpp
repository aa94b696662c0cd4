#include "scan/scanner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "log/stripcr.h"
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/listing.h"
#include "scan/progress.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "scan/work/writtenmark.h"
#include "settings/settings.h"
#include "threads/chunkedloop.h"
#include "threads/twoslots.h"
#include "threads/workerpool.h"

namespace {

using File = crt::Stream;

void deletework(PCSZ name) {
  WorkPath path;
  // A missing file is the normal case; nothing else can be done about another failure.
  if (getworkpath(path, name) == 0) DosDelete(path);
}

// Where waiting directories go once the table itself is full of them.
constexpr char kWfTwaitdir[] = "TWAITDIR.LST";

// The directory table: NUL-terminated paths back to back; entries before dcur are taken,
// those from dcur to dend wait; fdbuf[dend] is always the empty end marker.
char fdbuf[kDirTableSize];
ULONG dcur = 0;
ULONG dend = 0;

// The scanner's two stream slots: the list being written and the list being read.
File outstream;
File instream;

// The waiting spill: paths that did not fit into the table, in queue order. While it holds
// any, every newly found directory goes behind them, so the queue order stays breadth first.
struct WaitingSpill {
  File append;          // open for appending while the spill is in use
  long readoffset = 0;  // where the next waiting path starts
  ULONG waiting = 0;    // paths written and not yet taken back
} spill;

void resetspill() {
  closewrittenwork(spill.append, kWfTwaitdir);
  spill.readoffset = 0;
  spill.waiting = 0;
  deletework(kWfTwaitdir);
}

void spillpath(PCSZ path) {
  if (!spill.append) {
    spill.append = openworkforwriting(kWfTwaitdir, "ab");
    if (!spill.append) return;  // the search stops
  }
  std::fputs(path, spill.append.get());
  std::fputc('\n', spill.append.get());
  ++spill.waiting;
}

// Queues a path at the end of the table, or behind the spilled ones when the table cannot
// take it without passing its size.
void queuepath(PCSZ path) {
  const std::size_t len = std::strlen(path);
  if (spill.waiting > 0 || dend + len + 1 >= kDirTableSize) {
    spillpath(path);
    return;
  }
  std::memcpy(fdbuf + dend, path, len + 1);
  dend += static_cast<ULONG>(len + 1);
  fdbuf[dend] = '\0';
}

void queuepath(PCSZ dirpath, PCSZ name) {
  char path[CCHMAXPATH + CCHMAXPATHCOMP + 2];
  std::snprintf(path, sizeof path, "%s\\%s", dirpath, name);
  queuepath(path);
}

// Moves spilled paths back into the table once every entry in it has been taken.
void refillfromspill() {
  if (spill.waiting == 0) return;
  storepartdirs();  // frees the taken entries; if it cannot, the table may still have room
  std::fflush(spill.append.get());
  File in = openworkfile(kWfTwaitdir, "rb");
  if (!in || std::fseek(in.get(), spill.readoffset, SEEK_SET) != 0) {
    resetspill();  // the waiting paths cannot be read back: they are dropped
    return;
  }
  char line[CCHMAXPATH + 40];
  while (spill.waiting > 0) {
    const long start = std::ftell(in.get());
    if (std::fgets(line, sizeof line, in.get()) == nullptr) {
      spill.waiting = 0;
      break;
    }
    stripcr(line);
    const std::size_t len = std::strlen(line);
    // Filled up to the flush threshold only, leaving room for the paths found next.
    if (dend + len + 1 > kDirFlushThreshold) {
      spill.readoffset = start;
      break;
    }
    std::memcpy(fdbuf + dend, line, len + 1);
    dend += static_cast<ULONG>(len + 1);
    fdbuf[dend] = '\0';
    --spill.waiting;
  }
  if (spill.waiting == 0) {
    in.reset();
    resetspill();
  }
}

void writeentries(std::FILE* out, ULONG from, ULONG to) {
  for (ULONG at = from; at < to && fdbuf[at] != '\0';) {
    const std::size_t len = std::strlen(fdbuf + at);
    std::fwrite(fdbuf + at, 1, len, out);
    std::fputc('\n', out);
    at += static_cast<ULONG>(len + 1);
  }
}

// Lists one directory with the given search attributes, one entry per call, handing each
// name to `each` with a flag telling whether it is the first.
template <typename Each>
void listdirectory(PCSZ dirpath, ULONG attributes, Each each) {
  char pattern[CCHMAXPATH + 8];
  std::snprintf(pattern, sizeof pattern, "%s\\*.*", dirpath);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  // Only names are read, so the search need not stat every file.
  if (DosFindFirst(pattern, &handle, attributes, &found, sizeof found, &count, FIL_NAMESONLY) !=
      NO_ERROR) {
    return;  // this directory adds nothing
  }
  ULONG listed = 1;
  each(found.achName, true);
  for (;;) {
    count = 1;
    const APIRET rc = DosFindNext(handle, &found, sizeof found, &count);
    if (rc == ERROR_NO_MORE_FILES || count == 0 || rc != NO_ERROR) break;
    each(found.achName, false);
    ++listed;
  }
  DosFindClose(handle);
  if (!(attributes & FILE_DIRECTORY)) countfileslisted(listed);
}

// The subdirectory names of one directory, in the order the directory search returns them.
std::vector<std::string> subdirectorynames(PCSZ dirpath) {
  std::vector<std::string> names;
  listdirectory(dirpath, MUST_HAVE_DIRECTORY | FILE_DIRECTORY,
                [&](PCSZ name, bool) { names.emplace_back(name); });
  return names;
}

constexpr ULONG kSubdirectoryAttributes = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
constexpr ULONG kFileAttributes = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

// One directory as the walk takes it: its subdirectory names, and, when the walk writes the
// file list as it goes, its file names from the same listing.
struct ListedDirectory {
  std::vector<std::string> subdirectories;
  std::vector<std::string> files;
  os2::FileIdentity identity;
  bool fileslisted = false;
};

ListedDirectory listDirectoryFor(const std::string& path, bool withfiles) {
  ListedDirectory listed;
  if (!withfiles) {
    listed.subdirectories = subdirectorynames(path.c_str());
    return listed;
  }
  os2::DirectoryListing listing;
  os2::DosListDirectory(path.c_str(), kSubdirectoryAttributes, kFileAttributes, listing);
  listed.subdirectories = std::move(listing.first);
  listed.files = std::move(listing.second);
  listed.identity = listing.directory;
  listed.fileslisted = true;
  return listed;
}

// Queues the subdirectories of one directory from its listed names: the first is kept out
// only when it is "." or "..", every later one also when it begins with a full stop; each is
// offered to valdir first, which may flush the table.
void queuesubdirectories(PCSZ dirpath, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    if (valdir(name) != 0) continue;
    if (i > 0 && name[0] == '.') continue;
    queuepath(dirpath, name);
  }
}

// Lists the directories that wait next in the table on other threads, so that the walk,
// which takes them one after the other, finds their names ready. The walk itself still
// queues every name in order, so the table, its flushes and the lists are the same.
class SubdirectoryPrefetch {
 public:
  SubdirectoryPrefetch(std::size_t threads, bool withfiles)
      : withfiles_(withfiles), workers_(threads) {
    // Each worker serves the walk until it is told to stop. Should one fail, the walk would wait
    // for its listing for ever: the program ends instead, as on a thread of its own.
    workers_.start([this]() noexcept { run(); });
  }
  ~SubdirectoryPrefetch() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
  }  // the workers end their run as the pool goes

  void request(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!results_.try_emplace(path).second) return;
    jobs_.push_back(path);
    // Idle workers are woken a few jobs at a time: a wake-up per directory would cost the
    // walk more than the listing it hands over.
    if (idle_ > 0 && jobs_.size() >= kWakeBatch) work_.notify_one();
  }

  // The listing of `path`, waiting for it when it was requested; listed here otherwise.
  ListedDirectory take(const std::string& path) {
    std::unique_lock lock(mutex_);
    auto it = results_.find(path);
    if (it == results_.end()) {
      lock.unlock();
      return listDirectoryFor(path, withfiles_);
    }
    if (!it->second.has_value()) {
      if (idle_ > 0 && !jobs_.empty()) work_.notify_all();
      // Only the listing of this path wakes the walk: the others finish unheard.
      awaited_ = &it->first;
      done_.wait(lock, [&] { return it->second.has_value(); });
      awaited_ = nullptr;
    }
    ListedDirectory listed = std::move(*it->second);
    results_.erase(it);
    return listed;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      const std::string path = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      ListedDirectory listed = listDirectoryFor(path, withfiles_);
      lock.lock();
      auto it = results_.find(path);
      it->second = std::move(listed);
      if (awaited_ == &it->first) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<std::string> jobs_;
  std::unordered_map<std::string, std::optional<ListedDirectory>> results_;
  const bool withfiles_;
  static constexpr std::size_t kWakeBatch = 8;
  const std::string* awaited_ = nullptr;  // the path the walk waits for, if it waits
  std::size_t idle_ = 0;                  // workers waiting for a job
  bool stopping_ = false;
  WorkerPool workers_;  // last, so that they are done before the rest goes
};

// How far the ALLFILES.LST being written holds whole lines, published for the stage after the
// scan (scan/work/writtenmark.h): at a directory's end, once enough has gathered since the last
// time, the stream is flushed and its length published. Only the walk's own lines are: the
// work directory's files, listed after the walk, change while the scan writes them (and the
// directories after it are listed with it).
struct FileListMark {
  WrittenMark* mark = nullptr;
  std::uint64_t written = 0;  // bytes handed to the stream
  std::uint64_t published = 0;
  static constexpr std::uint64_t kStep = 32 << 10;

  void wrote(std::FILE* out, std::size_t bytes) {
    written += bytes;
    if (mark != nullptr && written - published >= kStep) publish(out);
  }
  void publish(std::FILE* out) {
    if (mark == nullptr || written == published) return;
    // A stream that cannot take its bytes publishes nothing more; its close reports it.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) return;
    published = written;
    mark->publish(written);
  }
  // The file is about to be written anew: what was published no longer holds.
  void withdraw() {
    if (mark != nullptr) mark->withdraw();
    mark = nullptr;
  }
};

// The file list written by the walk itself, from the listing that gave each directory's
// subdirectories, in the order the walk takes the directories, which is the order of
// ALLDIRS.LST. The work directory is listed after the walk as the file listing would list it
// (the work files change meanwhile), and so is every directory after it.
struct WalkFiles {
  std::FILE* out = nullptr;
  FileListMark* mark = nullptr;
  os2::FileIdentity workdirectory;
  bool knowsworkdirectory = false;
  ULONG written = 0;     // directories, from the first, whose files are written
  bool stopped = false;  // the directory after those is left to the listing after the walk

  void take(PCSZ dirpath, const ListedDirectory& listed) {
    if (stopped) return;
    if (!listed.fileslisted || (knowsworkdirectory && listed.identity.sameFileAs(workdirectory))) {
      stopped = true;
      return;
    }
    std::string lines;
    for (const std::string& name : listed.files) {
      lines += dirpath;
      lines += '\\';
      lines += name;
      lines += '\n';
    }
    std::fwrite(lines.data(), 1, lines.size(), out);
    mark->wrote(out, lines.size());
    if (!listed.files.empty()) countfileslisted(static_cast<ULONG>(listed.files.size()));
    ++written;
  }
};

LONG walkDrive(PCSZ startpath, WalkFiles* files);
LONG listFilesFrom(ULONG skipped);
LONG parsemdirs(PCSZ drivetext, FileListMark& mark);

// Withdraws a mark when the scan ends, however it ends.
class MarkWithdrawal {
 public:
  explicit MarkWithdrawal(WrittenMark* mark) : mark_(mark) {}
  ~MarkWithdrawal() { now(); }
  MarkWithdrawal(const MarkWithdrawal&) = delete;
  MarkWithdrawal& operator=(const MarkWithdrawal&) = delete;
  void now() {
    if (mark_ != nullptr) mark_->withdraw();
  }

 private:
  WrittenMark* mark_;
};

}  // namespace

std::string leftOutLine(PCSZ drivetext, ULONG hidden, ULONG unusable) {
  const unsigned long total = static_cast<unsigned long>(hidden) + unusable;
  if (total == 0) return {};
  char line[200];
  const char* entries = total == 1 ? "entry" : "entries";
  if (unusable == 0) {
    std::snprintf(line, sizeof line, "%lu %s of %s left out (hidden)\n", total, entries, drivetext);
  } else {
    char hiddenpart[32] = "";
    if (hidden != 0)
      std::snprintf(hiddenpart, sizeof hiddenpart, "%lu hidden; ",
                    static_cast<unsigned long>(hidden));
    std::snprintf(line, sizeof line,
                  "%lu %s of %s left out or unreadable (%slinks, special files, other file "
                  "systems, unusable names, paths over 259 characters, no permission)\n",
                  total, entries, drivetext, hiddenpart);
  }
  return line;
}

LONG snapalldirs() { return snapalldirs(true); }

LONG snapalldirs(bool readscontents, WrittenMark* allfileswritten) {
  MarkWithdrawal withdrawal(allfileswritten);
  deletework(kWfTsnpdirs);
  deletework(kWfTsnpfile);
  deletework(kWfAlldirs);
  deletework(kWfAllfiles);

  WorkPath tsnpdirs, tsnpfile, alldirs, allfiles;
  getworkpath(tsnpdirs, kWfTsnpdirs);
  getworkpath(tsnpfile, kWfTsnpfile);
  getworkpath(alldirs, kWfAlldirs);
  getworkpath(allfiles, kWfAllfiles);

  ULONG scanned = 0;  // drives scanned so far
  for (ULONG n = 0; n < 26 && !workwritefailed(); ++n) {
    // Read as the walk reaches the entry: a selection changed meanwhile counts for the
    // drives not reached yet.
    if (readsetting(cfg.incdrives[n]) == 0) continue;
    const char drivetext[3] = {static_cast<char>(64 + n), ':', '\0'};
    char line[200];
    std::snprintf(line, sizeof line, "Begin complete Snapshot of %s\n", drivetext);
    plotnott(line);
    os2::resetOmittedEntryCount();
    // Only the first drive's list is the beginning of the final one; the next drive writes
    // the file anew.
    FileListMark mark;
    if (scanned++ == 0)
      mark.mark = allfileswritten;
    else
      withdrawal.now();
    parsemdirs(drivetext, mark);
    catafile(tsnpdirs, alldirs);
    catafile(tsnpfile, allfiles);
    std::snprintf(line, sizeof line, "End complete Snapshot of %s\n", drivetext);
    plotnott(line);
    // A file this user may not read is listed: by name and by date nothing of it is missing.
    if (const std::string leftout = leftOutLine(
            drivetext, os2::hiddenEntryCount(),
            os2::omittedEntryCount() + (readscontents ? os2::unreadableFileCount() : 0));
        !leftout.empty())
      plotnott(leftout.c_str());
  }

  if (workwritefailed()) return 0;  // the search stops; the lists stay as they are
  copyafile(alldirs, tsnpdirs);
  withdrawal.now();  // ALLFILES.LST is written anew
  copyafile(allfiles, tsnpfile);
  return 0;
}

LONG parsemdirs(PCSZ drivetext) {
  FileListMark none;
  return parsemdirs(drivetext, none);
}

namespace {

LONG parsemdirs(PCSZ drivetext, FileListMark& mark) {
  // The files are listed with the subdirectories, one listing of each directory.
  WalkFiles files;
  files.mark = &mark;
  File allfiles = openworkforwriting(kWfAllfiles, "wb");
  files.out = allfiles.get();
  if (files.out == nullptr) {
    files.stopped = true;
  } else {
    WorkPath workdir;
    std::snprintf(workdir, sizeof workdir, "%s", ptemp);
    // Without the work directory's identity it could not be told apart: the files are then
    // all listed after the walk.
    files.stopped = os2::DosQueryDirectoryIdentity(workdir, files.workdirectory) != NO_ERROR;
    files.knowsworkdirectory = !files.stopped;
  }
  walkDrive(drivetext, files.out != nullptr ? &files : nullptr);
  if (files.out != nullptr) mark.publish(files.out);
  if (putallpdirs() != 0 && allfiles) {
    // ALLDIRS.LST keeps what it held: the files are those of its directories.
    mark.withdraw();
    allfiles.reset();
    allfiles = openworkforwriting(kWfAllfiles, "wb");
    files.written = 0;
  }
  if (!allfiles) return 1;
  outstream = std::move(allfiles);
  return listFilesFrom(files.written);
}

}  // namespace

LONG parsealldir(PCSZ startpath) { return walkDrive(startpath, nullptr); }

namespace {

LONG walkDrive(PCSZ startpath, WalkFiles* files) {
  const bool withfiles = files != nullptr;
  preparse();
  resetspill();
  const int len = std::snprintf(fdbuf, CCHMAXPATH, "%s", startpath);
  dcur = dend = static_cast<ULONG>(std::min(len, static_cast<int>(CCHMAXPATH) - 1) + 1);
  fdbuf[dend] = '\0';
  if (withfiles) {
    const ListedDirectory root = listDirectoryFor(startpath, true);
    queuesubdirectories(startpath, root.subdirectories);
    files->take(startpath, root);
  } else {
    parseadir(startpath);
  }
  constexpr std::size_t lookahead = 64;  // waiting directories listed ahead of the walk
  SubdirectoryPrefetch prefetch(std::min(8u, std::max(1u, std::thread::hardware_concurrency())),
                                withfiles);
  std::size_t ahead = 0;   // waiting entries, from dcur on, already requested
  ULONG requested = dcur;  // where the entries after the requested ones begin
  // A flush moves the table's waiting entries down to its start, and the requested ones
  // with them, keeping their order.
  auto followflush = [&](ULONG before) { requested -= before - dcur; };
  while (!workwritefailed()) {
    if (dcur == dend) {
      const ULONG before = dcur;
      refillfromspill();
      followflush(before);
      if (dcur == dend) break;
    }
    // The table may move under the listing, so the path is copied out.
    const std::string path(fdbuf + dcur);
    dcur += static_cast<ULONG>(path.size() + 1);
    if (ahead > 0) --ahead;
    requested = std::max(requested, dcur);
    for (; ahead < lookahead && requested < dend; ++ahead) {
      prefetch.request(fdbuf + requested);
      requested += static_cast<ULONG>(std::strlen(fdbuf + requested) + 1);
    }
    const ULONG before = dcur;
    const ListedDirectory listed = prefetch.take(path);
    queuesubdirectories(path.c_str(), listed.subdirectories);
    if (withfiles) files->take(path.c_str(), listed);
    followflush(before);
  }
  resetspill();
  return 0;
}

}  // namespace

void setdirtable(PCSZ entry) {
  resetspill();
  dcur = dend = 0;
  if (entry != nullptr) {
    const int len = std::snprintf(fdbuf, CCHMAXPATH, "%s", entry);
    dcur = dend = static_cast<ULONG>(std::min(len, static_cast<int>(CCHMAXPATH) - 1) + 1);
  }
  fdbuf[dend] = '\0';
}

LONG preparse() {
  deletework(kWfTalldirs);
  return 0;
}

LONG parseadir(PCSZ dirpath) {
  queuesubdirectories(dirpath, subdirectorynames(dirpath));
  return 0;
}

LONG valdir(PCSZ name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 1;
  // While paths wait in the spill the new one goes there too: a flush could not make room for
  // it, so the table is flushed only when it is refilled.
  if (dend > kDirFlushThreshold && spill.waiting == 0) return storepartdirs();
  return 0;
}

LONG storepartdirs() {
  File out = openworkforwriting(kWfTalldirs, "ab");
  if (!out) return 1;
  writeentries(out.get(), 0, dcur);
  if (!closewrittenwork(out, kWfTalldirs)) return 1;
  std::memmove(fdbuf, fdbuf + dcur, dend - dcur);
  dend -= dcur;
  dcur = 0;
  fdbuf[dend] = '\0';
  return 0;
}

LONG putallpdirs() {
  outstream = openworkforwriting(kWfAlldirs, "wb");
  if (!outstream) return 1;
  if (File spilled = openworkfile(kWfTalldirs, "rb")) {
    static char block[79000];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, spilled.get())) > 0) {
      std::fwrite(block, 1, got, outstream.get());
      if (got < sizeof block) break;
    }
  }
  writeentries(outstream.get(), 0, kDirTableSize);
  return closewrittenwork(outstream, kWfAlldirs) ? 0 : 1;
}

namespace {

// One batch of directories of ALLDIRS.LST whose files are being listed: read by the walk's
// thread, listed by a pool of its own, each directory's lines gathered apart, then written
// by the walk's thread in the order of the list.
class FileListingBatch {
 public:
  explicit FileListingBatch(std::size_t threads) : pool_(threads) {}

  // Reads up to `kBatchDirs` directories; false once the list has no more after them.
  bool read(std::FILE* in) {
    dirs_.clear();
    char line[300];
    bool more = true;
    while (dirs_.size() < kBatchDirs && (more = std::fgets(line, sizeof line, in) != nullptr)) {
      stripcr(line);
      dirs_.emplace_back(line);
    }
    return more;
  }
  // One directory alone is listed by the finisher.
  void start() {
    lines_.assign(dirs_.size(), std::string());
    loop_.start(
        pool_, dirs_.size(), 1, [this](IndexChunks& dirs) { list(dirs); }, 2);
  }
  // Helps the pool to the end of the batch.
  void finish() { loop_.help(); }
  void write(std::FILE* out) {
    for (const std::string& listed : lines_) std::fwrite(listed.data(), 1, listed.size(), out);
  }

 private:
  static constexpr std::size_t kBatchDirs = 1024;
  void list(IndexChunks& dirs) {
    dirs.each([&](std::size_t i) {
      listdirectory(dirs_[i].c_str(), FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY,
                    [&](PCSZ name, bool) {
                      lines_[i] += dirs_[i];
                      lines_[i] += '\\';
                      lines_[i] += name;
                      lines_[i] += '\n';
                    });
    });
  }
  std::vector<std::string> dirs_, lines_;
  WorkerPool pool_;
  ChunkedLoop loop_;  // after the pool, so that it is waited for before the pool goes
};

}  // namespace

LONG parsesomefiles() {
  outstream = openworkforwriting(kWfAllfiles, "wb");
  if (!outstream) return 1;
  return listFilesFrom(0);
}

namespace {

// Appends to the ALLFILES.LST open in the output slot the files of the directories of
// ALLDIRS.LST after the first `skipped`, and closes it.
LONG listFilesFrom(ULONG skipped) {
  instream = openworkfile(kWfAlldirs, "rb");
  if (!instream) {
    outstream.reset();
    return 1;
  }
  for (char line[300]; skipped > 0 && std::fgets(line, sizeof line, instream.get()) != nullptr;)
    if (std::strchr(line, '\n') != nullptr) --skipped;
  // Directories are listed several at a time, the next batch while one is written; each
  // one's lines are gathered apart and written in the order of ALLDIRS.LST, so the list is
  // the one a listing of one directory after the other gives. Each batch has a pool of its
  // own, so the next one is listed as soon as it is read.
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  FileListingBatch batches[2] = {FileListingBatch(threads - 1), FileListingBatch(threads - 1)};
  TwoSlotSteps<FileListingBatch> steps;
  steps.read = [](FileListingBatch& batch) { return batch.read(instream.get()); };
  steps.start = [](FileListingBatch& batch) { batch.start(); };
  steps.wait = [](FileListingBatch& batch) { batch.finish(); };
  steps.write = [](FileListingBatch& batch) {
    batch.write(outstream.get());
    return true;
  };
  steps.goon = [] { return !workwritefailed(); };
  steps.next = NextBatch::startsafterread;
  runtwoslots(batches, steps);
  instream.reset();
  return closewrittenwork(outstream, kWfAllfiles) ? 0 : 1;
}

}  // namespace

LONG parsefewfiles(PCSZ dirpath) {
  std::FILE* out = outstream.get();
  if (out == nullptr) return 1;
  listdirectory(dirpath, FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY,
                [&](PCSZ name, bool) {
                  std::fputs(dirpath, out);
                  std::fputc('\\', out);
                  std::fputs(name, out);
                  std::fputc('\n', out);
                });
  return 0;
}
