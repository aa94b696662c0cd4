// The digests a content sort took, one per line of the sorted ALLFILES.LST and in its order:
// what the pack stage takes instead of reading every file again. The stage runner holds them
// from the sort to the pack stage; nothing else keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "pipeline/sort/sortkeys.h"
#include "scan/filefacts.h"

class SortDigests {
 public:
  // One file's OpenedFile as the sort's threads hand it over: the path's hash (pathHash) and,
  // for a file that did not change while it was read, its identity.
  struct Opened {
    std::uint64_t pathHash = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long writeNs = 0;
  };

  // Forgets the digests and what the opens told (but not keepOpened()).
  void clear();
  void reserve(std::size_t lines) { entries_.reserve(lines); }
  std::size_t size() const { return entries_.size(); }
  // Appends the digest of the next sorted line, whose text without its line end is `path`.
  void add(const ContentKey& key, std::string_view path);
  // Room for `lines` digests, each to be set in its place (by threads of their own, each place
  // by one of them).
  void resize(std::size_t lines) { entries_.resize(lines); }
  void set(std::size_t index, const ContentKey& key, std::string_view path);
  // The digest of line `index` (0-based), if that line's text without its line end is `path`;
  // false otherwise (the caller then reads the file itself). With `facts`, also the size,
  // attributes and last write the sort's open of the file gave (known false when its
  // information could not be read).
  bool take(std::size_t index, std::string_view path, ContentDigest* out,
            PathFacts* facts = nullptr) const;

  // What the sort's opens told of each file, kept only when asked for before the sort (for a
  // caller that records the files; a search keeps none of it): the sort's threads hand their
  // files over a batch at a time, and settleOpened() makes them ready to be found once the
  // sort is done.
  void keepOpened() { keepsOpened_ = true; }
  bool keepsOpened() const { return keepsOpened_; }
  static std::uint64_t pathHash(std::string_view path);
  // Thread-safe; takes the files of `batch` and of `changed` (the hashes of files that changed
  // while they were read) and leaves both empty.
  void addOpened(std::vector<Opened>& batch, std::vector<std::uint64_t>& changed);
  void settleOpened();
  // What the open of the file `path` (a line's text without its line end) told: false when
  // the sort took nothing from an open of it (the caller then looks at the file itself), else
  // `changed` says whether it changed while it was read and, when not, `file` its identity.
  bool opened(std::string_view path, OpenedFile& file) const;

 private:
  struct Entry {
    ContentKey key;
    std::uint64_t pathHash;  // tells a digest of another line apart
  };
  std::vector<Entry> entries_;
  bool keepsOpened_ = false;
  std::mutex openedMutex_;
  std::vector<Opened> opened_;  // by path hash once settled
  // Where the entries of each leading openedShift_ bits of a hash begin in opened_ (one more
  // at the end): a file is found in one or two steps, not by a search of them all.
  std::vector<std::uint32_t> openedStarts_;
  int openedShift_ = 64;
  std::vector<std::uint64_t> changed_;  // the same
  std::vector<std::uint64_t> twice_;    // hashes of two paths: neither is told
};
