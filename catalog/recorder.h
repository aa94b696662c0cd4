// What a search by content read, taken into the catalog: the recorder watches the search's
// content sort and records every regular file the sort read whole, with the digests it took,
// into one transaction of the catalog that replaces the machine's rows under the roots; the
// caller commits it, or rolls it back. Files it could not take are counted and named.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "pipeline/stages.h"

namespace catalog {

struct UnreadFile {
  std::string path;    // native path bytes
  const char* reason;  // why it was not recorded
};

// The search ends after its sort: the recorder takes what the sort read, with what the sort's
// opens told of each file (its identity; whether it changed while it was read), and wants no
// pages. The sorted list is read on a thread of the recorder's own (until contentPacked());
// the rows are written by another, which has the catalog to itself from the sort to finish().
class Recorder : public SortedContentObserver {
 public:
  // `roots[i]` is the native directory of drive C: + i, which the search searched; `reached`
  // (may be empty) is told the name of each step as the recorder comes to it.
  Recorder(Catalog& catalog, std::string machine, std::vector<std::string> roots, long long addedNs,
           std::function<void(const char*)> reached = {});
  ~Recorder() override;
  void contentSorted(const SortDigests& digests) override;
  void contentPacked() override;
  bool wantsPages() const override { return false; }
  bool wantsOpenedFiles() const override { return true; }
  // Waits until every row is in its place in the open transaction (Catalog::finishRows), or
  // the writing failed; the catalog is the caller's again, to commit or roll back.
  void finish();

  // Whether the sort was seen and every row reached the catalog; only after finish().
  bool recordedAll() const { return seen_ && sent_; }
  long long files() const { return files_; }
  long long bytes() const { return bytes_; }
  const std::vector<UnreadFile>& unread() const { return unread_; }

 private:
  Catalog& catalog_;
  std::string machine_;
  std::vector<std::string> roots_;
  long long addedNs_;
  std::function<void(const char*)> reached_;
  // Whether the file `native`, found under the root of `drive`, is recorded as found under
  // another root of the add.
  bool foundElsewhere(std::string_view native, std::size_t drive) const;
  // The reader's work: the rows of the sorted list, handed to the writer a batch at a time.
  void read(const SortDigests& digests);
  // The writer's work: batches of rows, handed over a few at a time.
  void write();
  bool hand(std::vector<FileRow>&& batch);  // false once the writer has failed

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<FileRow>> batches_;
  bool ended_ = false;   // no batch follows those handed
  bool failed_ = false;  // the writer stopped on a failure
  std::thread reader_;
  std::thread writer_;
  bool seen_ = false;
  bool listed_ = false;  // the reader came to the list's end
  bool sent_ = true;
  long long files_ = 0;
  long long bytes_ = 0;
  std::vector<UnreadFile> unread_;
};

}  // namespace catalog
