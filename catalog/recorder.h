// What a search by content read, taken into the catalog: the recorder watches the search's
// content sort and records every regular file the sort read whole, with the digests it took,
// into one transaction of the catalog that replaces the machine's rows under the roots; the
// caller commits it, or rolls it back. Files it could not take are counted and named.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "pipeline/stages.h"

namespace catalog {

struct UnreadFile {
  std::string path;    // native path bytes
  const char* reason;  // why it was not recorded
};

class Recorder : public SortedContentObserver {
 public:
  // `roots[i]` is the native directory of drive C: + i, which the search searched; `reached`
  // (may be empty) is told the name of each step as the recorder comes to it.
  Recorder(Catalog& catalog, std::string machine, std::vector<std::string> roots, long long addedNs,
           std::function<void(const char*)> reached = {});
  void contentsorted(const SortDigests& digests) override;

  // Whether the sort was seen and every row reached the catalog.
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
  bool seen_ = false;
  bool sent_ = true;
  long long files_ = 0;
  long long bytes_ = 0;
  std::vector<UnreadFile> unread_;
};

}  // namespace catalog
