// The catalog: every file a search by content read, per machine, with its size, identity and
// digests, kept in a database (os2/db) so that copies can be found across machines without
// moving their bytes. One schema, one set of statements for every backend; every value a
// parameter, every name bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os2/db/database.h"

namespace catalog {

using os2::db::Failure;

// The schema version this program writes. A catalog of a later one is refused; an earlier one
// is upgraded in one transaction.
constexpr long long kSchemaVersion = 3;

struct FileRow {
  std::string machine;
  std::string root;  // the native directory it was found under
  std::string path;  // native path bytes
  long long size = 0;
  long long lastWriteNs = 0;  // since 1970, UTC
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned attributes = 0;  // FILE_READONLY, FILE_HIDDEN, ... as the search saw them
  unsigned crc = 0;
  unsigned sum = 0;
  std::array<std::uint8_t, 16> xxh128{};  // canonical form
  long long addedNs = 0;
};

// One group of copies: files of one size and one XXH3-128.
struct Group {
  long long size = 0;
  std::array<std::uint8_t, 16> xxh128{};
  std::vector<FileRow> files;  // by machine, then path
  std::string shown;           // what copies() was asked to make of it on the reading threads
};

struct RootRow {
  std::string machine;
  std::string root;
  long long files = 0;
  long long bytes = 0;
  long long addedNs = 0;
};

class Catalog {
 public:
  // Opens the catalog at `location` (os2/db's openDatabase), made when missing and `create`.
  // A database that holds tables but not a catalog, a damaged file and a catalog of a later
  // version are refused untouched.
  static std::unique_ptr<Catalog> open(std::string_view location, bool create, Failure& failure,
                                       std::string& error);
  // Opens and makes the schema only up to `version` (for tests of the upgrade).
  static std::unique_ptr<Catalog> openAtVersion(std::string_view location, long long version,
                                                Failure& failure, std::string& error);

  // Begins replacing the rows of `machine` under `roots` (native directories): one
  // transaction, in which the rows under each root go and the roots are recorded anew. The
  // files follow with record(); nothing is seen by others until commit().
  bool beginReplacing(std::string_view machine, const std::vector<std::string>& roots,
                      long long addedNs);
  // Records one file of the open transaction; a later file with a path already recorded in it
  // (a file found under two overlapping roots) is left out.
  bool record(const FileRow& row);
  bool record(FileRow&& row);
  // Sends the rows record() holds back for its next batch now.
  bool sendPending();
  // Puts every row of the open transaction in its place, all but the commit: what commit()
  // does first, when it was not done before. Failing, the transaction is still open.
  bool finishRows();
  bool commit();
  // Ends the open transaction leaving the catalog as it was.
  void rollback();

  // The groups of copies, largest total of bytes first; only files of `machines` when it is
  // not empty, and of at least `minimumSize` bytes. Two paths of one file (one machine,
  // device and inode) count once. `group` returns false to stop. `prepare`, when given, is
  // called for each group (of two files or more) before `group` has it, on the threads that
  // read, several at once: the place for what costs on every group, such as its text (in
  // Group::shown). `group` is called in order on the caller's thread.
  bool copies(const std::vector<std::string>& machines, long long minimumSize,
              const std::function<bool(const Group&)>& group,
              const std::function<void(Group&)>& prepare = {});
  // The files of `from` (under `under`, when not empty) of whose size and digest `on` holds no
  // file, by path.
  bool missing(std::string_view from, std::string_view on, std::string_view under,
               const std::function<bool(const FileRow&)>& file);
  // Every root of every machine, by machine and root.
  bool machines(const std::function<bool(const RootRow&)>& root);
  // The roots of `machine`, for the JSON of its copies.
  bool rootsOf(std::string_view machine, std::vector<std::string>& roots);
  // Every root of every machine, by machine and root (machines() without the counting).
  bool allRoots(std::vector<std::string>& roots);
  // Drops the rows of `machine`, or only those under `root`; `removed` counts the files.
  bool forget(std::string_view machine, std::string_view root, long long& removed);
  // Replaces, in one transaction, the rows of each machine of `source` named in `machines`
  // (every machine of `source` but `exceptMachine` when empty) with the rows `source` holds.
  bool importFrom(Catalog& source, const std::vector<std::string>& machines,
                  std::string_view exceptMachine, std::vector<std::string>& imported,
                  long long& files);

  // The groups copies reads at a time, 0 (the default) for the backend's own choice: a test's
  // way to have a few groups span many blocks.
  void setContentsABlock(std::size_t contents) { contentsABlock_ = contents; }

  Failure failure() const { return failure_; }
  const std::string& error() const { return error_; }

 private:
  explicit Catalog(std::unique_ptr<os2::db::Database> database);
  static std::unique_ptr<Catalog> openAt(std::string_view location, bool create, long long version,
                                         Failure& failure, std::string& error);
  bool makeSchema(long long upTo);
  // Begins a write transaction whose rows record() stages.
  bool beginRecording();
  bool failed();
  bool failed(Failure failure, std::string error);
  bool deleteUnder(std::string_view machine, std::string_view root, long long* removed);
  // Drops the indexes of zorvak_files (a server's key with them) and makes them again.
  bool dropIndexes();
  bool makeIndexes();
  bool machineNames(std::vector<std::string>& names);
  // The first column of every row `sql` gives, as bytes, in its order.
  bool firstColumn(const char* sql, std::span<const os2::db::Value> values,
                   std::vector<std::string>& column);
  // This connection and up to a few more to read on at once, those kept in `more`.
  std::vector<os2::db::Database*> readingConnections(
      std::vector<std::unique_ptr<os2::db::Database>>& more);

  std::unique_ptr<os2::db::Database> database_;
  std::string location_;          // where it was opened, for more connections to read on
  std::vector<FileRow> pending_;  // rows of the open transaction not yet sent
  std::size_t batchRows_ = 1;
  bool staging_ = false;  // the open transaction stages rows, to be moved at commit
  bool direct_ = false;   // its rows go straight to zorvak_files, whose indexes are dropped
  long long staged_ = 0;  // rows record() was given in the open transaction
  std::size_t contentsABlock_ = 0;
  Failure failure_ = Failure::none;
  std::string error_;
};

// The statements of copies (over `machines` named machines, none: all: the groups, within a
// range of CRCs when `bounded`, then the files of each) and of missing (with or without a directory), as the catalog runs them: for
// EXPLAIN in the benchmarks.
std::string copiesGroupsStatement(std::size_t machines, bool bounded);
std::string copiesFilesStatement(std::size_t machines);
// The files of a block of contents at once, their keys in arrays, as a server answers them.
std::string copiesBlockStatement(std::size_t machines);
std::string missingStatement(bool under);
// Missing over the paths from $3 on (before $4 when `upper`), as a file's connections share it.
std::string missingRangeStatement(bool upper);

// A directory as the catalog keeps it: no trailing slash (but "/" itself).
std::string rootKey(std::string_view directory);

}  // namespace catalog
