#include "catalog/recorder.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "os2/dos/drives.h"
#include "os2/dos/identity.h"
#include "os2/dos/openinfo.h"
#include "pipeline/sort/linefiles.h"
#include "pipeline/sort/sortdigests.h"
#include "pipeline/sort/sortkeys.h"
#include "log/log.h"
#include "scan/work/workfiles.h"
#include "threads/chunkedloop.h"
#include "threads/workerpool.h"

namespace catalog {

namespace {

bool allZero(const BYTE (&digest)[16]) {
  return std::all_of(std::begin(digest), std::end(digest), [](BYTE b) { return b == 0; });
}

constexpr std::size_t kChunkLines = 4096;
constexpr std::size_t kBatchesHeld = 4;  // handed to the writer and not yet written

// One line of the sorted list on its way to a row: what the sort took of it, with what the
// sort's open told of the file, or else what a look at the file after the sort found.
struct Looked {
  std::string path;  // platform path
  std::string native;
  std::size_t drive = 0;
  bool read = false;   // the sort read it
  bool taken = false;  // and read it whole
  ContentDigest digest{};
  PathFacts facts;
  bool opened = false;  // the sort's open told of the file: no look
  OpenedFile open;
  APIRET looked = NO_ERROR;
  os2::FileMark now;
  os2::FileIdentity identity;

  // Why the file is not recorded, or nullptr when it is.
  const char* reason() const {
    if (!taken) return read ? "it could not be read to its end" : "it could not be read";
    if (opened) return open.changed ? "it changed while it was read" : nullptr;
    if (looked != NO_ERROR) return "it was gone once it had been read";
    if (facts.marked ? !(now == facts.mark()) : identity.size != facts.size)
      return "it changed while it was read";
    return nullptr;
  }
  long long lastWriteNs() const {
    return opened ? open.writeNs : identity.writeSeconds * 1000000000LL + identity.writeNanoseconds;
  }
};

// Looks at every file of `chunk` the sort read whole and its open told nothing of (the few the
// sort took by the plain steps), on every core: nothing else runs now.
void lookAgain(std::vector<Looked>& chunk) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // A few looks are not worth starting threads for.
  const std::size_t toLook = static_cast<std::size_t>(std::count_if(
      chunk.begin(), chunk.end(), [](const Looked& l) { return l.taken && !l.opened; }));
  if (toLook == 0) return;
  WorkerPool helpers(threads < 2 || toLook < 64 ? 0 : threads - 1);
  runchunks(helpers, chunk.size(), 1, [&chunk](IndexChunks& looks) {
    looks.each([&chunk](std::size_t i) {
      Looked& l = chunk[i];
      if (l.taken && !l.opened)
        l.looked = os2::DosQueryPathMark(l.path.c_str(), l.now, &l.identity);
    });
  });
}

}  // namespace

Recorder::Recorder(Catalog& catalog, std::string machine, std::vector<std::string> roots,
                   long long addedNs, std::function<void(const char*)> reached)
    : catalog_(catalog),
      machine_(std::move(machine)),
      roots_(std::move(roots)),
      addedNs_(addedNs),
      reached_(std::move(reached)) {}

Recorder::~Recorder() { finish(); }

bool Recorder::foundElsewhere(std::string_view native, std::size_t drive) const {
  // A file under two overlapping roots of one add is listed once for each; it is recorded
  // once, under the outer root, which is the one the catalog keeps (the inner one is replaced
  // by it), and under the first given of two equal roots.
  for (std::size_t other = 0; other < roots_.size(); ++other) {
    const std::string& root = roots_[other];
    if (other == drive || root.size() > roots_[drive].size() ||
        (root.size() == roots_[drive].size() && other > drive))
      continue;
    const std::size_t length = root == "/" ? 0 : root.size();
    if (native.size() > length && native.compare(0, length, root, 0, length) == 0 &&
        native[length] == '/')
      return true;
  }
  return false;
}

void Recorder::finish() {
  if (reader_.joinable()) reader_.join();
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool Recorder::hand(std::vector<FileRow>&& batch) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || batches_.size() < kBatchesHeld; });
  if (failed_) return false;
  batches_.push_back(std::move(batch));
  lock.unlock();
  changed_.notify_all();
  return true;
}

void Recorder::write() {
  // The transaction begins once the files are read, so that another add waits for the rows
  // to be written rather than for the whole search.
  bool ok = catalog_.beginReplacing(machine_, roots_, addedNs_);
  bool first = true;
  for (;;) {
    std::vector<FileRow> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ok || ended_ || !batches_.empty(); });
      if (!ok || batches_.empty()) break;
      batch = std::move(batches_.front());
      batches_.pop_front();
    }
    changed_.notify_all();
    for (FileRow& row : batch) {
      if (!(ok = catalog_.record(std::move(row)))) break;
      if (first && reached_) {
        // The step "recording" stands where the transaction holds rows of files already.
        first = false;
        if (!(ok = catalog_.sendPending())) break;
        reached_("recording");
      }
    }
  }
  ok = ok && catalog_.finishRows();
  {
    const std::lock_guard lock(mutex_);
    failed_ = !ok;
    sent_ = ok;
    batches_.clear();
  }
  changed_.notify_all();
}

void Recorder::contentSorted(const SortDigests& digests) {
  seen_ = true;
  if (reached_) reached_("sorted");
  plotnott("Cataloguing files...\n");
  reader_ = std::thread([this, &digests] { read(digests); });
}

void Recorder::contentPacked() {
  if (reader_.joinable()) reader_.join();
  if (listed_) plotnott("Cataloguing Done\n");
}

void Recorder::read(const SortDigests& digests) {
  const crt::Stream list = openworkfile(kWfAllfiles, "rb");
  if (!list) {
    sent_ = false;
    return;
  }
  writer_ = std::thread([this] { write(); });
  LineReader lines(list.get());
  std::string_view line;
  std::string native;
  // A file's identity, and whether it changed while it was read, come from the sort's own
  // open of it. The few the sort read by the plain steps (and so without telling) are looked
  // at again, a chunk at a time, the looks of a chunk shared by every core: one look is a
  // walk of the whole path in the kernel.
  std::vector<Looked> chunk;
  chunk.reserve(kChunkLines);
  std::size_t index = 0;
  for (bool more = true; more;) {
    chunk.clear();
    while (chunk.size() < kChunkLines && (more = lines.next(line))) {
      const std::size_t at = index++;
      if (!namesafile(line)) continue;
      std::string path(keytext(line));
      if (path.size() < 3 || path[1] != ':') continue;
      const std::size_t drive = static_cast<std::size_t>((path[0] & ~0x20) - 'C');
      if (drive >= roots_.size() || !os2::nativeOfPlatform(path, native)) continue;
      if (foundElsewhere(native, drive)) continue;
      Looked& looked = chunk.emplace_back();
      looked.path = std::move(path);
      looked.native = native;
      looked.drive = drive;
      // Only what the sort read whole, of a file still as it was read, is recorded: a digest
      // of part of a file, or of bytes that have changed since, is no digest of the file.
      looked.read = digests.take(at, looked.path, &looked.digest, &looked.facts) &&
                    looked.facts.known && !allZero(looked.digest.xxh128);
      looked.taken = looked.read && looked.digest.size == looked.facts.size;
      looked.opened = looked.taken && digests.opened(looked.path, looked.open);
    }
    lookAgain(chunk);
    std::vector<FileRow> batch;
    batch.reserve(chunk.size());
    for (Looked& looked : chunk) {
      if (const char* reason = looked.reason()) {
        unread_.push_back({std::move(looked.native), reason});
        continue;
      }
      FileRow& row = batch.emplace_back();
      row.machine = machine_;
      row.addedNs = addedNs_;
      row.root = roots_[looked.drive];
      row.path = std::move(looked.native);
      row.size = looked.facts.size;
      row.lastWriteNs = looked.lastWriteNs();
      row.device = looked.opened ? looked.open.device : looked.identity.device;
      row.inode = looked.opened ? looked.open.inode : looked.identity.inode;
      row.attributes = looked.facts.attributes;
      row.crc = looked.digest.crc;
      row.sum = looked.digest.sum;
      std::memcpy(row.xxh128.data(), looked.digest.xxh128, row.xxh128.size());
      ++files_;
      bytes_ += row.size;
    }
    if (!batch.empty() && !hand(std::move(batch))) return;  // finish() tells the failure
  }
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  listed_ = true;
}

}  // namespace catalog
