#include "catalog/recorder.h"

#include <algorithm>
#include <cstring>

#include "os2/dos/drives.h"
#include "os2/dos/identity.h"
#include "os2/dos/openinfo.h"
#include "pipeline/linefiles.h"
#include "pipeline/sortdigests.h"
#include "pipeline/sortkeys.h"
#include "log/log.h"
#include "scan/workfiles.h"

namespace catalog {

namespace {

bool allZero(const BYTE (&digest)[16]) {
  return std::all_of(std::begin(digest), std::end(digest), [](BYTE b) { return b == 0; });
}

}  // namespace

Recorder::Recorder(Catalog& catalog, std::string machine, std::vector<std::string> roots,
                   long long addedNs, std::function<void(const char*)> reached)
    : catalog_(catalog),
      machine_(std::move(machine)),
      roots_(std::move(roots)),
      addedNs_(addedNs),
      reached_(std::move(reached)) {}

void Recorder::contentsorted(const SortDigests& digests) {
  seen_ = true;
  if (reached_) reached_("sorted");
  plotnott("Cataloguing files...\n");
  // The transaction begins once the files are read, so that another add waits for the rows
  // to be written rather than for the whole search.
  if (!catalog_.beginReplacing(machine_, roots_, addedNs_)) {
    sent_ = false;
    return;
  }
  const crt::Stream list = openworkfile(wfallfiles, "rb");
  if (!list) {
    sent_ = false;
    return;
  }
  sortcore::LineReader lines(list.get());
  std::string_view line;
  std::string native;
  FileRow row;
  row.machine = machine_;
  row.addedNs = addedNs_;
  for (std::size_t index = 0; lines.next(line); ++index) {
    if (!sortcore::namesafile(line)) continue;
    const std::string path(sortcore::keytext(line));
    if (path.size() < 3 || path[1] != ':') continue;
    const std::size_t drive = static_cast<std::size_t>((path[0] & ~0x20) - 'C');
    if (drive >= roots_.size() || !os2::nativeOfPlatform(path, native)) continue;
    // Only what the sort read whole, of a file still as it was read, is recorded: a digest of
    // part of a file, or of bytes that have changed since, is no digest of the file.
    ContentDigest digest{};
    PathFacts facts;
    if (!digests.take(index, path, &digest, &facts) || !facts.known || allZero(digest.xxh128)) {
      unread_.push_back({native, "it could not be read"});
      continue;
    }
    if (digest.size != facts.size) {
      unread_.push_back({native, "it could not be read to its end"});
      continue;
    }
    os2::FileMark now;
    os2::FileIdentity identity;
    if (os2::DosQueryPathMark(path.c_str(), now, &identity) != NO_ERROR) {
      unread_.push_back({native, "it was gone once it had been read"});
      continue;
    }
    if (facts.marked ? !(now == facts.mark()) : identity.size != facts.size) {
      unread_.push_back({native, "it changed while it was read"});
      continue;
    }
    row.root = roots_[drive];
    row.path = native;
    row.size = facts.size;
    row.lastWriteNs = identity.writeSeconds * 1000000000LL + identity.writeNanoseconds;
    row.device = identity.device;
    row.inode = identity.inode;
    row.attributes = facts.attributes;
    row.crc = digest.crc;
    row.sum = digest.sum;
    std::memcpy(row.xxh128.data(), digest.xxh128, row.xxh128.size());
    if (!catalog_.record(row)) {
      sent_ = false;
      return;
    }
    ++files_;
    bytes_ += row.size;
    if (files_ == 1 && reached_) {
      // The step "recording" stands where the transaction holds rows of files already.
      if (!catalog_.sendPending()) {
        sent_ = false;
        return;
      }
      reached_("recording");
    }
  }
  plotnott("Cataloguing Done\n");
}

}  // namespace catalog
