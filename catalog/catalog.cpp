#include "catalog/catalog.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <tuple>

#include "threads/chunkedloop.h"
#include "threads/workerpool.h"

namespace catalog {

using os2::db::Row;
using os2::db::Value;

namespace {

constexpr const char* kFileColumns =
    "machine, root, path, size, last_write_ns, device, inode, attributes, crc, byte_sum, "
    "xxh128, added_ns";
constexpr std::size_t kFileColumnCount = 12;
// Rows a batched insert sends at once: few round trips, statements of a bounded size.
constexpr std::size_t kBatchRowsWanted = 500;
constexpr std::size_t kCopyRowsWanted = 8192;  // a batch sent by COPY

// The tables of a catalog; a database that holds any of them without the version table is not
// one of ours, and neither is an SQLite file with other tables.
constexpr const char* kVersionTable = "zorvak_version";
constexpr const char* kCatalogTables[] = {"zorvak_version", "zorvak_roots", "zorvak_files"};

// The index that copies and missing looked into before the rows were kept in its order.
constexpr const char* kContentIndex =
    "CREATE INDEX zorvak_files_content ON zorvak_files (xxh128, size, machine)";

// The key of the files: their contents first, in the order the content sort gives them (CRC-16,
// size, XXH3-128), so that the files of one content lie side by side, copies reads a group in
// one place and an add's rows arrive in the key's order. A file's place, (machine, path), is
// kept unique by an index of its own. Both are dropped and made again around an add of more
// rows than the table keeps (below).
constexpr const char* kFilesKey = "crc, size, xxh128, machine, path";
constexpr const char* kPlaceIndex =
    "CREATE UNIQUE INDEX zorvak_files_place ON zorvak_files (machine, path)";

std::string filesTable(const char* name, const std::string& bytes, const char* keyOrdered) {
  return std::string("CREATE TABLE ") + name + " (machine " + bytes + " NOT NULL, root " + bytes +
         " NOT NULL, path " + bytes +
         " NOT NULL, size BIGINT NOT NULL, last_write_ns BIGINT NOT NULL, device BIGINT NOT NULL, "
         "inode BIGINT NOT NULL, attributes BIGINT NOT NULL, crc BIGINT NOT NULL, byte_sum "
         "BIGINT NOT NULL, xxh128 " +
         bytes +
         " NOT NULL, added_ns BIGINT NOT NULL, CONSTRAINT zorvak_files_content PRIMARY KEY (" +
         kFilesKey + "))" + keyOrdered;
}

// The steps that make the schema, step n taking a catalog of version n - 1 to version n.
std::vector<std::string> schemaStep(long long version, const std::string& bytes,
                                    const char* keyOrdered) {
  switch (version) {
    case 1:
      return {
          "CREATE TABLE zorvak_version (version BIGINT NOT NULL)",
          "CREATE TABLE zorvak_roots (machine " + bytes + " NOT NULL, root " + bytes +
              " NOT NULL, added_ns BIGINT NOT NULL, PRIMARY KEY (machine, root))",
          "CREATE TABLE zorvak_files (machine " + bytes + " NOT NULL, root " + bytes +
              " NOT NULL, path " + bytes +
              " NOT NULL, size BIGINT NOT NULL, last_write_ns BIGINT NOT NULL, device BIGINT NOT "
              "NULL, inode BIGINT NOT NULL, attributes BIGINT NOT NULL, crc BIGINT NOT NULL, "
              "byte_sum BIGINT NOT NULL, xxh128 " +
              bytes + " NOT NULL, added_ns BIGINT NOT NULL, PRIMARY KEY (machine, path))",
          "INSERT INTO zorvak_version (version) VALUES (1)",
      };
    case 2:
      // Copies and missing files are found by size and digest: one index holds both, with the
      // machine, so that "does this machine hold these bytes" is one look into it.
      return {
          kContentIndex,
          "UPDATE zorvak_version SET version = 2",
      };
    case 3:
      // The files move into a table kept in the order of their contents (filesKey).
      return {
          "DROP INDEX zorvak_files_content",
          filesTable("zorvak_files_by_content", bytes, keyOrdered),
          std::string("INSERT INTO zorvak_files_by_content (") + kFileColumns + ") SELECT " +
              kFileColumns + " FROM zorvak_files ORDER BY " + kFilesKey,
          "DROP TABLE zorvak_files",
          "ALTER TABLE zorvak_files_by_content RENAME TO zorvak_files",
          kPlaceIndex,
          "UPDATE zorvak_version SET version = 3",
      };
    default: return {};
  }
}

// A root's bounds among paths compared as bytes: every path under `root` lies in
// [prefix, upper), where prefix is the root and a slash.
std::pair<std::string, std::string> boundsUnder(std::string_view root) {
  std::string prefix(root);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::string upper = prefix;
  upper.back() = static_cast<char>(upper.back() + 1);  // '/' + 1 = '0'
  return {prefix, upper};
}

std::string digestBytes(const std::array<std::uint8_t, 16>& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::array<std::uint8_t, 16> digestOf(const std::string& bytes) {
  std::array<std::uint8_t, 16> digest{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), digest.size()), digest.begin());
  return digest;
}

// The columns of kFileColumns, in their order, from a result row starting at `at`.
FileRow fileOf(const Row& r, std::size_t at = 0) {
  FileRow f;
  f.machine = r[at + 0].bytes;
  f.root = r[at + 1].bytes;
  f.path = r[at + 2].bytes;
  f.size = r[at + 3].integer;
  f.lastWriteNs = r[at + 4].integer;
  f.device = static_cast<unsigned long long>(r[at + 5].integer);
  f.inode = static_cast<unsigned long long>(r[at + 6].integer);
  f.attributes = static_cast<unsigned>(r[at + 7].integer);
  f.crc = static_cast<unsigned>(r[at + 8].integer);
  f.sum = static_cast<unsigned>(r[at + 9].integer);
  f.xxh128 = digestOf(r[at + 10].bytes);
  f.addedNs = r[at + 11].integer;
  return f;
}

Value bytesValue(std::string&& bytes) { return {Value::Kind::bytes, 0, std::move(bytes), {}, {}}; }

// The values of a row that is not needed after.
void appendValues(FileRow&& f, std::vector<Value>& values) {
  values.push_back(bytesValue(std::move(f.machine)));
  values.push_back(bytesValue(std::move(f.root)));
  values.push_back(bytesValue(std::move(f.path)));
  values.push_back(Value::of(f.size));
  values.push_back(Value::of(f.lastWriteNs));
  // Device and inode numbers are unsigned 64 bits; they are kept in a signed column as the
  // same 64 bits.
  values.push_back(Value::of(static_cast<long long>(f.device)));
  values.push_back(Value::of(static_cast<long long>(f.inode)));
  values.push_back(Value::of(static_cast<long long>(f.attributes)));
  values.push_back(Value::of(static_cast<long long>(f.crc)));
  values.push_back(Value::of(static_cast<long long>(f.sum)));
  values.push_back(Value::of(digestBytes(f.xxh128)));
  values.push_back(Value::of(f.addedNs));
}

// The columns of kFileColumns, each named as a column of `table`.
std::string columnsOf(const char* table) {
  std::string text;
  std::string_view rest = kFileColumns;
  while (!rest.empty()) {
    const std::size_t comma = std::min(rest.find(", "), rest.size());
    text +=
        (text.empty() ? "" : ", ") + std::string(table) + "." + std::string(rest.substr(0, comma));
    rest.remove_prefix(std::min(comma + 2, rest.size()));
  }
  return text;
}

std::string placeholders(std::size_t first, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? ", $" : "$") + std::to_string(first + i);
  return text;
}

// The rows of a transaction into a catalog that keeps other rows first go, in the order they
// come, to a table of the connection's own without keys; at commit they move into zorvak_files
// sorted by its key, each file's place checked once. Into a catalog that keeps no other rows
// they go straight to zorvak_files, whose indexes are made afterwards.
std::string insertStatement(const char* table, std::size_t rows) {
  std::string sql = std::string("INSERT INTO ") + table + " (" + kFileColumns + ") VALUES ";
  for (std::size_t r = 0; r < rows; ++r)
    sql += (r ? ", (" : "(") + placeholders(r * kFileColumnCount + 1, kFileColumnCount) + ")";
  return sql;
}

std::string stagingTableStatement(const std::string& bytes) {
  return "CREATE TEMPORARY TABLE IF NOT EXISTS zorvak_staging (machine " + bytes + ", root " +
         bytes + ", path " + bytes +
         ", size BIGINT, last_write_ns BIGINT, device BIGINT, inode BIGINT, attributes BIGINT, "
         "crc BIGINT, byte_sum BIGINT, xxh128 " +
         bytes + ", added_ns BIGINT)";
}

}  // namespace

std::string copiesGroupsStatement(std::size_t machines, bool bounded) {
  // $1 the least size, $2... the machines, then the least CRC and the one beyond the last.
  const std::string only =
      machines > 0 ? " AND machine IN (" + placeholders(2, machines) + ")" : std::string();
  const std::string within = bounded ? " AND crc >= $" + std::to_string(machines + 2) +
                                           " AND crc < $" + std::to_string(machines + 3)
                                     : std::string();
  return "SELECT crc, size, xxh128, COUNT(*) AS n FROM zorvak_files WHERE size >= $1" + only +
         within + " GROUP BY crc, size, xxh128 HAVING COUNT(*) > 1";
}

std::string copiesBlockStatement(std::size_t machines) {
  // $1 the CRCs, $2 the sizes and $3 the XXH3-128s of the contents, $4... the machines. Each
  // row names its content by its place in the arrays (g.i, from 1); the content's own columns
  // are known, so only each file's place and identity travel. The rows come in no order: the
  // reader puts each file in its group and each group in order, a few files at a time, where a
  // sort of the whole answer would cost the server more. Each content's files are one seek
  // into the key.
  const std::string only =
      machines > 0 ? " AND f.machine IN (" + placeholders(4, machines) + ")" : std::string();
  return "SELECT g.i, f.machine, f.root, f.path, f.last_write_ns, f.device, f.inode, "
         "f.attributes, f.byte_sum, f.added_ns FROM unnest($1::BIGINT[], $2::BIGINT[], "
         "$3::BYTEA[]) WITH ORDINALITY AS g (crc, size, xxh128, i) JOIN zorvak_files f ON "
         "f.crc = g.crc AND f.size = g.size AND f.xxh128 = g.xxh128" +
         only;
}

std::string copiesFilesStatement(std::size_t machines) {
  // $1 to $3 the content, $4... the machines.
  const std::string only =
      machines > 0 ? " AND machine IN (" + placeholders(4, machines) + ")" : std::string();
  return std::string("SELECT ") + kFileColumns +
         " FROM zorvak_files WHERE crc = $1 AND size = $2 AND xxh128 = $3" + only +
         " ORDER BY machine, path";
}

std::string missingStatement(bool under) {
  // $1 the machine whose files are asked about, $2 the one that may hold them, $3 to $5 the
  // directory and its bounds.
  const std::string within = under ? " AND (a.path = $3 OR (a.path >= $4 AND a.path < $5))" : "";
  return "SELECT " + columnsOf("a") + " FROM zorvak_files a WHERE a.machine = $1" + within +
         " AND NOT EXISTS (SELECT 1 FROM zorvak_files b WHERE b.crc = a.crc AND b.size = a.size "
         "AND b.xxh128 = a.xxh128 AND b.machine = $2) ORDER BY a.path";
}

std::string missingRangeStatement(bool upper) {
  // $1 and $2 as in missingStatement, $3 the least path, $4 the one beyond the last.
  return "SELECT " + columnsOf("a") + " FROM zorvak_files a WHERE a.machine = $1 AND a.path >= $3" +
         (upper ? " AND a.path < $4" : "") +
         " AND NOT EXISTS (SELECT 1 FROM zorvak_files b WHERE b.crc = a.crc AND b.size = a.size "
         "AND b.xxh128 = a.xxh128 AND b.machine = $2) ORDER BY a.path";
}

std::string rootKey(std::string_view directory) {
  std::string root(directory);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

Catalog::Catalog(std::unique_ptr<os2::db::Database> database) : database_(std::move(database)) {
  batchRows_ =
      database_->copies()
          ? kCopyRowsWanted
          : std::max<std::size_t>(
                1, std::min(kBatchRowsWanted, database_->parameterLimit() / kFileColumnCount));
}

bool Catalog::failed() { return failed(database_->failure(), database_->error()); }

bool Catalog::failed(Failure failure, std::string error) {
  failure_ = failure;
  error_ = std::move(error);
  return false;
}

std::unique_ptr<Catalog> Catalog::open(std::string_view location, bool create, Failure& failure,
                                       std::string& error) {
  return openAt(location, create, kSchemaVersion, failure, error);
}

std::unique_ptr<Catalog> Catalog::openAtVersion(std::string_view location, long long version,
                                                Failure& failure, std::string& error) {
  return openAt(location, true, version, failure, error);
}

std::unique_ptr<Catalog> Catalog::openAt(std::string_view location, bool create, long long version,
                                         Failure& failure, std::string& error) {
  os2::db::Opened opened = os2::db::openDatabase(location, create);
  if (!opened.database) {
    failure = opened.failure;
    error = opened.error;
    return nullptr;
  }
  std::unique_ptr<Catalog> catalog(new Catalog(std::move(opened.database)));
  catalog->location_ = location;
  if (!catalog->makeSchema(version)) {
    failure = catalog->failure_;
    error = catalog->error_;
    return nullptr;
  }
  return catalog;
}

bool Catalog::makeSchema(long long upTo) {
  os2::db::Database& db = *database_;
  // A look first, that writes nothing: a file that is no catalog must stay as it is.
  std::vector<std::string> tables;
  if (!db.tableNames(tables)) return failed();
  const auto has = [&](std::string_view name) {
    return std::find(tables.begin(), tables.end(), name) != tables.end();
  };
  if (!has(kVersionTable)) {
    const bool ours = std::any_of(std::begin(kCatalogTables), std::end(kCatalogTables),
                                  [&](const char* t) { return has(t); });
    if (ours || (!db.isServer() && !tables.empty()))
      return failed(Failure::refused,
                    "this database is not a Zorvak catalog; it was left as it is");
  }
  long long version = 0;
  const auto readVersion = [&] {
    version = 0;
    return !has(kVersionTable) ||
           db.execute("SELECT MAX(version) FROM zorvak_version", {}, [&](const Row& r) {
             version = r[0].kind == Value::Kind::integer ? r[0].integer : 0;
             return true;
           });
  };
  const auto later = [&] {
    return failed(Failure::refused,
                  "this catalog is of version " + std::to_string(version) +
                      ", later than this program's " + std::to_string(kSchemaVersion) +
                      ": use a newer zorvak-catalog; the catalog was left as it is");
  };
  if (!readVersion()) return failed();
  if (version > kSchemaVersion) return later();
  if (!db.prepareForWriters()) return failed();
  if (version >= upTo) return true;
  // Then, under the write lock, the schema as this program writes it: made, or upgraded step
  // by step, in one transaction, so that two programs starting at once make it once.
  if (!db.beginWriting()) return failed();
  if (!db.tableNames(tables) || !readVersion()) {
    const bool ok = failed();
    rollback();
    return ok;
  }
  if (version > kSchemaVersion) {
    rollback();
    return later();
  }
  for (long long step = version + 1; step <= upTo; ++step)
    for (const std::string& sql : schemaStep(step, db.bytesType(), db.keyOrderedTable()))
      if (!db.execute(sql)) {
        const bool ok = failed();
        rollback();
        return ok;
      }
  if (!db.execute("COMMIT")) return failed();
  return true;
}

void Catalog::rollback() {
  pending_.clear();
  staged_ = 0;
  staging_ = false;
  direct_ = false;
  // Nothing to do when the transaction is gone with its connection: the server dropped it.
  (void)database_->execute("ROLLBACK");
}

bool Catalog::deleteUnder(std::string_view machine, std::string_view root, long long* removed) {
  const auto [prefix, upper] = boundsUnder(root);
  const Value values[] = {Value::of(machine), Value::of(root), Value::of(prefix), Value::of(upper)};
  if (removed != nullptr &&
      !database_->execute("SELECT COUNT(*) FROM zorvak_files WHERE machine = $1 AND (path = $2 OR "
                          "(path >= $3 AND path < $4))",
                          values, [&](const Row& r) {
                            *removed += r[0].integer;
                            return true;
                          }))
    return failed();
  if (!database_->execute("DELETE FROM zorvak_files WHERE machine = $1 AND (path = $2 OR (path "
                          ">= $3 AND path < $4))",
                          values) ||
      !database_->execute("DELETE FROM zorvak_roots WHERE machine = $1 AND (root = $2 OR (root "
                          ">= $3 AND root < $4))",
                          values))
    return failed();
  return true;
}

bool Catalog::beginRecording() {
  pending_.clear();
  staged_ = 0;
  staging_ = false;
  direct_ = false;
  if (!database_->beginWriting()) return failed();
  if (!database_->execute(stagingTableStatement(database_->bytesType())) ||
      !database_->execute("DELETE FROM zorvak_staging")) {
    const bool ok = failed();
    rollback();
    return ok;
  }
  staging_ = true;
  return true;
}

bool Catalog::beginReplacing(std::string_view machine, const std::vector<std::string>& roots,
                             long long addedNs) {
  if (!beginRecording()) return false;
  for (const std::string& root : roots) {
    const Value values[] = {Value::of(machine), Value::of(root), Value::of(addedNs)};
    if (!deleteUnder(machine, root, nullptr) ||
        !database_->execute("INSERT INTO zorvak_roots (machine, root, added_ns) VALUES ($1, $2, "
                            "$3) ON CONFLICT (machine, root) DO NOTHING",
                            values)) {
      const bool ok = failed();
      rollback();
      return ok;
    }
  }
  // Into a catalog that keeps no other rows the rows go straight, without indexes to fill
  // at random on the way: they are made at the end by one sort each.
  bool empty = true;
  if (!database_->execute("SELECT 1 FROM zorvak_files LIMIT 1", {},
                          [&](const Row&) {
                            empty = false;
                            return false;
                          }) ||
      (empty && !dropIndexes())) {
    const bool ok = failed();
    rollback();
    return ok;
  }
  direct_ = empty;
  return true;
}

bool Catalog::dropIndexes() {
  return database_->execute("DROP INDEX zorvak_files_place") &&
         (!database_->isServer() ||
          database_->execute("ALTER TABLE zorvak_files DROP CONSTRAINT zorvak_files_content"));
}

bool Catalog::makeIndexes() {
  // A server sorts the keys of a large add in memory rather than in files of its own.
  return (!database_->isServer() ||
          (database_->execute("SET LOCAL maintenance_work_mem = '256MB'") &&
           database_->execute(std::string("ALTER TABLE zorvak_files ADD CONSTRAINT "
                                          "zorvak_files_content PRIMARY KEY (") +
                              kFilesKey + ")"))) &&
         database_->execute(kPlaceIndex);
}

bool Catalog::record(const FileRow& row) { return record(FileRow(row)); }

bool Catalog::record(FileRow&& row) {
  ++staged_;
  pending_.push_back(std::move(row));
  return pending_.size() < batchRows_ || sendPending();
}

bool Catalog::sendPending() {
  if (pending_.empty()) return true;
  std::vector<Value> values;
  values.reserve(pending_.size() * kFileColumnCount);
  for (FileRow& f : pending_) appendValues(std::move(f), values);
  // A server takes the rows by COPY, one stream a batch, a file by one statement of a row run
  // for each: neither has a statement of many rows to parse.
  const char* table = direct_ ? "zorvak_files" : "zorvak_staging";
  const bool ok = database_->copies()
                      ? database_->copyRows(std::string(table) + " (" + kFileColumns + ")",
                                            kFileColumnCount, values)
                      : database_->execute(insertStatement(table, pending_.size()), values);
  pending_.clear();
  return ok || failed();
}

bool Catalog::finishRows() {
  if (!staging_) return sendPending();
  if (direct_) {
    // The rows are in place; the indexes follow, each by one sort. The rows of one add are
    // distinct in their place (the recorder keeps a file under overlapping roots once), and
    // ones that were not would fail the unique index and with it the commit.
    if (!sendPending() || !makeIndexes()) return failed();
    staging_ = direct_ = false;
    staged_ = 0;
    return true;
  }
  // The place index is filled in the order of places, which is no order of the rows: a move
  // of more rows than the table keeps goes faster into a table without it, the index then made
  // again by one sort of every row (a server's key likewise). Both are part of the transaction.
  bool remake = false;
  if (staged_ > 0) {
    const Value values[] = {Value::of(staged_)};
    long long kept = 0;
    if (!database_->execute("SELECT COUNT(*) FROM (SELECT 1 FROM zorvak_files LIMIT $1) k", values,
                            [&](const Row& r) {
                              kept = r[0].integer;
                              return true;
                            }))
      return failed();
    remake = kept < staged_;
  }
  // A file found under two overlapping roots of one add is kept once; without the place index
  // the rows staged must be distinct in it (as above), and the index made again checks them.
  const std::string move = std::string("INSERT INTO zorvak_files (") + kFileColumns + ") SELECT " +
                           kFileColumns + " FROM zorvak_staging WHERE 1 = 1 ORDER BY " + kFilesKey +
                           (remake ? "" : " ON CONFLICT (machine, path) DO NOTHING");
  if (!sendPending() || (remake && !dropIndexes()) || !database_->execute(move) ||
      !database_->execute("DELETE FROM zorvak_staging") || (remake && !makeIndexes()))
    return failed();
  staging_ = false;
  staged_ = 0;
  return true;
}

bool Catalog::commit() {
  if (!finishRows() || !database_->execute("COMMIT")) {
    const bool ok = failed();
    rollback();
    return ok;
  }
  return true;
}

namespace {

// Copies reads on a few connections at once, each its share of the contents: SQLite answers
// every connection on a thread of its own, a server each on a process of its own.
constexpr unsigned kCopiesReaders = 4;
constexpr unsigned kServerReaders = 16;
// The groups a reader reads at a time: on a file a statement a group, on a server one
// statement a block.
constexpr std::size_t kContentsABlock = 512;
constexpr std::size_t kServerContentsABlock = 1024;
constexpr std::size_t kBlocksAhead = 2;        // the blocks a reader holds before they are taken
constexpr std::size_t kRangesAConnection = 4;  // of CRCs, for counting the groups

struct Content {
  long long bytes;
  long long size;
  long long crc;
  std::array<std::uint8_t, 16> xxh128;
};

// The files of `content` (of `machines`, when any) into `group`, by machine and path, two
// paths of one file once.
bool readGroup(os2::db::Database& db, const std::string& sql, const Content& content,
               std::vector<Value>& asked, Group& group) {
  asked[0] = Value::of(content.crc);
  asked[1] = Value::of(content.size);
  asked[2] = Value::of(digestBytes(content.xxh128));
  group.size = content.size;
  group.xxh128 = content.xxh128;
  group.files.clear();
  std::set<std::tuple<std::string, unsigned long long, unsigned long long>> seen;
  return db.execute(sql, asked, [&](const Row& r) {
    FileRow f = fileOf(r);
    if (seen.emplace(f.machine, f.device, f.inode).second) group.files.push_back(std::move(f));
    return true;
  });
}

// The files of contents [first, end) into `groups`, one statement for all of them: a
// server's, the contents' keys passed as arrays.
bool readBlock(os2::db::Database& db, const std::string& sql, const std::vector<Content>& contents,
               std::size_t first, std::size_t end, std::vector<Value>& asked,
               std::vector<Group>& groups) {
  // The keys go in the order of the key, so that one look into it follows close upon the last
  // (the server's pages at hand); order[k] is the content of the k-th.
  std::vector<std::size_t> order(end - first);
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = first + k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(contents[a].crc, contents[a].size, contents[a].xxh128) <
           std::tie(contents[b].crc, contents[b].size, contents[b].xxh128);
  });
  std::vector<long long> crcs, sizes;
  std::vector<std::string> digests;
  for (const std::size_t i : order) {
    crcs.push_back(contents[i].crc);
    sizes.push_back(contents[i].size);
    digests.push_back(digestBytes(contents[i].xxh128));
  }
  for (std::size_t i = first; i < end; ++i) {
    Group& group = groups.emplace_back();
    group.size = contents[i].size;
    group.xxh128 = contents[i].xxh128;
  }
  asked[0] = Value::arrayOf(std::move(crcs));
  asked[1] = Value::arrayOf(std::move(sizes));
  asked[2] = Value::arrayOf(std::move(digests));
  // Each row names its content by its place in the block, from 1.
  if (!db.executeWhole(sql, asked, [&](const Row& r) {
        const long long at = r[0].integer;
        if (at < 1 || static_cast<std::size_t>(at) > order.size()) return true;
        const std::size_t i = order[static_cast<std::size_t>(at - 1)];
        const Content& content = contents[i];
        FileRow& f = groups[i - first].files.emplace_back();
        f.machine = r[1].bytes;
        f.root = r[2].bytes;
        f.path = r[3].bytes;
        f.size = content.size;
        f.lastWriteNs = r[4].integer;
        f.device = static_cast<unsigned long long>(r[5].integer);
        f.inode = static_cast<unsigned long long>(r[6].integer);
        f.attributes = static_cast<unsigned>(r[7].integer);
        f.crc = static_cast<unsigned>(content.crc);
        f.sum = static_cast<unsigned>(r[8].integer);
        f.xxh128 = content.xxh128;
        f.addedNs = r[9].integer;
        return true;
      }))
    return false;
  std::vector<std::size_t> byFile;
  std::vector<char> kept;
  for (Group& group : groups) {
    std::vector<FileRow>& files = group.files;
    std::sort(files.begin(), files.end(), [](const FileRow& a, const FileRow& b) {
      return std::tie(a.machine, a.path) < std::tie(b.machine, b.path);
    });
    // Two paths of one file (machine, device, inode) once: the first by machine and path.
    byFile.resize(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) byFile[k] = k;
    std::sort(byFile.begin(), byFile.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(files[a].machine, files[a].device, files[a].inode, a) <
             std::tie(files[b].machine, files[b].device, files[b].inode, b);
    });
    kept.assign(files.size(), 1);
    for (std::size_t k = 1; k < byFile.size(); ++k) {
      const FileRow& a = files[byFile[k - 1]];
      const FileRow& b = files[byFile[k]];
      if (a.machine == b.machine && a.device == b.device && a.inode == b.inode) kept[byFile[k]] = 0;
    }
    std::size_t to = 0;
    for (std::size_t k = 0; k < files.size(); ++k)
      if (kept[k]) {
        if (to != k) files[to] = std::move(files[k]);
        ++to;
      }
    files.resize(to);
  }
  return true;
}

// Readers of blocks of the ordered contents, each on a connection of its own: each reader
// takes the next block not yet taken, so that a slow one holds up none of the others, as long
// as no more than a few blocks a reader wait to be handed over; take(b) hands over block b
// once read.
class BlockReaders {
 public:
  BlockReaders(std::vector<os2::db::Database*> connections, const std::vector<Content>& contents,
               const std::vector<std::string>& machines, std::size_t contentsABlock,
               const std::function<void(Group&)>& prepare)
      : contents_(contents),
        connections_(std::move(connections)),
        whole_(connections_.front()->takesArrays()),
        contentsABlock_(std::max<std::size_t>(1, contentsABlock)),
        sql_(whole_ ? copiesBlockStatement(machines.size())
                    : copiesFilesStatement(machines.size())),
        asked_(3),
        prepare_(prepare),
        readers_(connections_.size()) {
    for (const std::string& m : machines) asked_.push_back(Value::of(m));
    // Each thread of the pool takes one connection for the whole run. Should one fail for
    // want of memory, take() could wait for ever: the program ends instead, as on a thread of
    // its own.
    readers_.start([this]() noexcept {
      const std::size_t t = nextReader_.fetch_add(1);
      std::vector<Value> asked = asked_;
      read(*connections_[t], sql_, asked);
    });
  }
  ~BlockReaders() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  std::size_t blocks() const { return (contents_.size() + contentsABlock_ - 1) / contentsABlock_; }
  // Block `block` once read; false when a reader failed (with its database's failure).
  bool take(std::size_t block, std::vector<Group>& groups, os2::db::Database*& failedDatabase) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ != nullptr || read_.contains(block); });
    const auto found = read_.find(block);
    if (found == read_.end()) {
      failedDatabase = failed_;
      return false;
    }
    groups = std::move(found->second);
    read_.erase(found);
    taken_ = block + 1;
    lock.unlock();
    changed_.notify_all();
    return true;
  }

 private:
  void read(os2::db::Database& db, const std::string& sql, std::vector<Value>& asked) {
    const std::size_t ahead = kBlocksAhead * connections_.size();
    for (;;) {
      std::size_t block = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || next_ < taken_ + ahead; });
        if (stopped_ || next_ >= blocks()) return;
        block = next_++;
      }
      std::vector<Group> groups;
      const std::size_t first = block * contentsABlock_;
      const std::size_t end = std::min(contents_.size(), first + contentsABlock_);
      bool ok = true;
      if (whole_) {
        ok = readBlock(db, sql, contents_, first, end, asked, groups);
      } else {
        for (std::size_t i = first; ok && i < end; ++i)
          ok = readGroup(db, sql, contents_[i], asked, groups.emplace_back());
      }
      if (!ok) {
        {
          const std::lock_guard lock(mutex_);
          if (failed_ == nullptr) failed_ = &db;
        }
        changed_.notify_all();
        return;
      }
      if (prepare_)
        for (Group& group : groups)
          if (group.files.size() > 1) prepare_(group);
      {
        const std::lock_guard lock(mutex_);
        read_.emplace(block, std::move(groups));
      }
      changed_.notify_all();
    }
  }

  const std::vector<Content>& contents_;
  const std::vector<os2::db::Database*> connections_;
  const bool whole_;  // a block in one statement, its answer taken whole
  const std::size_t contentsABlock_;
  const std::string sql_;
  std::vector<Value> asked_;  // each reader's own copy takes the contents' values
  const std::function<void(Group&)>& prepare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, std::vector<Group>> read_;  // blocks read and not yet taken
  std::size_t next_ = 0;                            // the first block no reader has taken
  std::size_t taken_ = 0;                           // the blocks handed over
  bool stopped_ = false;
  os2::db::Database* failed_ = nullptr;
  std::atomic<std::size_t> nextReader_{0};
  WorkerPool readers_;  // last: done before the rest goes
};

// Ends, on leaving, what Database::beginReadingTogether began.
class ReadingTogether {
 public:
  ReadingTogether(os2::db::Database& database, std::span<os2::db::Database* const> others)
      : database_(database), others_(others) {}
  ~ReadingTogether() { database_.endReading(others_); }
  ReadingTogether(const ReadingTogether&) = delete;
  ReadingTogether& operator=(const ReadingTogether&) = delete;

 private:
  os2::db::Database& database_;
  std::span<os2::db::Database* const> others_;
};

}  // namespace

std::vector<os2::db::Database*> Catalog::readingConnections(
    std::vector<std::unique_ptr<os2::db::Database>>& more) {
  const unsigned wanted = std::min(database_->isServer() ? kServerReaders : kCopiesReaders,
                                   std::max(1u, std::thread::hardware_concurrency()));
  // A server's opened at once, each of them a process the server starts; a file's one after
  // the other (SQLite wants no other call beside its first configuration).
  std::vector<os2::db::Opened> opened(wanted - 1);
  if (database_->isServer()) {
    WorkerPool openers(opened.size());
    runchunks(openers, opened.size(), 1, [&](IndexChunks& chunks) {
      chunks.each([&](std::size_t t) { opened[t] = os2::db::openDatabase(location_, false); });
    });
  } else {
    for (os2::db::Opened& one : opened) one = os2::db::openDatabase(location_, false);
  }
  for (os2::db::Opened& one : opened)  // fewer connections, then: each reads a larger share
    if (one.database) more.push_back(std::move(one.database));
  std::vector<os2::db::Database*> connections{database_.get()};
  for (const auto& db : more) connections.push_back(db.get());
  return connections;
}

bool Catalog::copies(const std::vector<std::string>& machines, long long minimumSize,
                     const std::function<bool(const Group&)>& group,
                     const std::function<void(Group&)>& prepare) {
  // First the contents that more than one file holds, with their counts, read in the order
  // of the key, a range of CRCs a connection; put in the order of their bytes here; then the
  // files of each, which lie side by side in the key, in the order of their places, blocks
  // of them on the connections at once. No sort of all the files.
  std::vector<std::unique_ptr<os2::db::Database>> more;
  const std::vector<os2::db::Database*> connections = readingConnections(more);
  // On a server every connection reads one snapshot, so that the counts and the files agree.
  const std::span<os2::db::Database* const> others(connections.begin() + 1, connections.end());
  if (!database_->beginReadingTogether(others)) return failed();
  const ReadingTogether together(*database_, others);
  // A few ranges a connection, each connection taking the next range not yet taken, so that
  // a slow one holds up none of the others; each range's contents are put in order on its
  // connection's thread, then all ranges are merged.
  const std::size_t ranges = connections.size() * kRangesAConnection;
  std::vector<std::vector<Content>> found(ranges);
  os2::db::Database* failedDatabase = nullptr;
  const auto before = [](const Content& a, const Content& b) {
    return std::tie(b.bytes, b.size, a.xxh128, a.crc) < std::tie(a.bytes, a.size, b.xxh128, b.crc);
  };
  {
    // CRCs are 16 bits; the first and the last range are open, for any other value.
    const long long span = 65536 / static_cast<long long>(ranges);
    std::mutex failing;
    std::atomic<std::size_t> nextRange{0};
    const std::string sql = copiesGroupsStatement(machines.size(), true);
    WorkerPool readers(connections.size() - 1);
    runchunks(readers, connections.size(), 1, [&](IndexChunks& shares) {
      shares.each([&](std::size_t t) {
        for (std::size_t range; (range = nextRange.fetch_add(1)) < ranges;) {
          std::vector<Value> values{Value::of(minimumSize)};
          for (const std::string& m : machines) values.push_back(Value::of(m));
          const long long at = static_cast<long long>(range);
          values.push_back(Value::of(range == 0 ? LLONG_MIN : at * span));
          values.push_back(Value::of(range + 1 == ranges ? LLONG_MAX : (at + 1) * span));
          std::vector<Content>& share = found[range];
          if (!connections[t]->executeWhole(sql, values, [&](const Row& r) {
                share.push_back({r[3].integer * r[1].integer, r[1].integer, r[0].integer,
                                 digestOf(r[2].bytes)});
                return true;
              })) {
            const std::lock_guard lock(failing);
            failedDatabase = connections[t];
            return;
          }
          std::sort(share.begin(), share.end(), before);
        }
      });
    });
  }
  if (failedDatabase != nullptr) return failed(failedDatabase->failure(), failedDatabase->error());
  std::vector<Content> contents;
  {
    // The ranges merged: each step takes the first of the ranges' firsts.
    std::size_t total = 0;
    for (const std::vector<Content>& share : found) total += share.size();
    contents.reserve(total);
    std::vector<std::size_t> at(ranges, 0);
    const auto later = [&](std::size_t a, std::size_t b) {
      return before(found[b][at[b]], found[a][at[a]]);
    };
    std::vector<std::size_t> heads;
    for (std::size_t r = 0; r < ranges; ++r)
      if (!found[r].empty()) heads.push_back(r);
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      const std::size_t r = heads.back();
      contents.push_back(found[r][at[r]]);
      if (++at[r] < found[r].size())
        std::push_heap(heads.begin(), heads.end(), later);
      else
        heads.pop_back();
    }
    found = {};
  }
  const std::size_t contentsABlock = contentsABlock_ != 0       ? contentsABlock_
                                     : database_->takesArrays() ? kServerContentsABlock
                                                                : kContentsABlock;
  BlockReaders readers(connections, contents, machines, contentsABlock, prepare);
  std::vector<Group> groups;
  for (std::size_t block = 0; block < readers.blocks(); ++block) {
    if (!readers.take(block, groups, failedDatabase))
      return failed(failedDatabase->failure(), failedDatabase->error());
    for (const Group& g : groups)
      if (g.files.size() > 1 && !group(g)) return true;
  }
  return true;
}

bool Catalog::missing(std::string_view from, std::string_view on, std::string_view under,
                      const std::function<bool(const FileRow&)>& file) {
  std::vector<Value> values{Value::of(from), Value::of(on)};
  if (!under.empty()) {
    const auto [prefix, upper] = boundsUnder(under);
    values.push_back(Value::of(under));
    values.push_back(Value::of(prefix));
    values.push_back(Value::of(upper));
  }
  if (!under.empty() || database_->isServer()) {
    const std::string sql = missingStatement(!under.empty());
    return database_->execute(sql, values, [&](const Row& r) { return file(fileOf(r)); }) ||
           failed();
  }
  // On a file, the machine's paths are cut into a range a connection, at paths that share its
  // files evenly; the first range is told as it is read, the others once it is done.
  std::vector<std::unique_ptr<os2::db::Database>> more;
  const std::vector<os2::db::Database*> connections = readingConnections(more);
  long long count = 0;
  const Value machine[] = {Value::of(from)};
  if (!database_->execute("SELECT COUNT(*) FROM zorvak_files WHERE machine = $1", machine,
                          [&](const Row& r) {
                            count = r[0].integer;
                            return true;
                          }))
    return failed();
  std::vector<std::string> lowest{std::string()};
  for (std::size_t t = 1; t < connections.size(); ++t) {
    const Value asked[] = {Value::of(from), Value::of(count * static_cast<long long>(t) /
                                                      static_cast<long long>(connections.size()))};
    if (!database_->execute(
            "SELECT path FROM zorvak_files WHERE machine = $1 ORDER BY path LIMIT 1 OFFSET $2",
            asked, [&](const Row& r) {
              if (r[0].bytes > lowest.back()) lowest.push_back(r[0].bytes);
              return false;
            }))
      return failed();
  }
  const std::size_t ranges = lowest.size();
  const auto valuesOf = [&](std::size_t t) {
    std::vector<Value> asked{Value::of(from), Value::of(on), Value::of(lowest[t])};
    if (t + 1 < ranges) asked.push_back(Value::of(lowest[t + 1]));
    return asked;
  };
  std::vector<std::vector<FileRow>> held(ranges);
  std::vector<char> ok(ranges, 1);
  bool going = true;
  {
    // The other ranges are read meanwhile, each on a connection of its own.
    WorkerPool readers(ranges - 1);
    ChunkedLoop others;
    others.start(readers, ranges - 1, 1, [&](IndexChunks& rest) {
      rest.each([&](std::size_t i) {
        const std::size_t t = i + 1;
        ok[t] = connections[t]->execute(missingRangeStatement(t + 1 < ranges), valuesOf(t),
                                        [&](const Row& r) {
                                          held[t].push_back(fileOf(r));
                                          return true;
                                        });
      });
    });
    if (!database_->execute(missingRangeStatement(ranges > 1), valuesOf(0), [&](const Row& r) {
          going = file(fileOf(r));
          return going;
        }))
      ok[0] = 0;
    others.wait();
  }
  if (!ok[0]) return failed();
  for (std::size_t t = 1; t < ranges; ++t) {
    if (!ok[t]) return failed(connections[t]->failure(), connections[t]->error());
    for (std::size_t i = 0; going && i < held[t].size(); ++i) going = file(held[t][i]);
  }
  return true;
}

bool Catalog::machines(const std::function<bool(const RootRow&)>& root) {
  const char* sql =
      "SELECT r.machine, r.root, r.added_ns, (SELECT COUNT(*) FROM zorvak_files f WHERE "
      "f.machine = r.machine AND f.root = r.root), (SELECT COALESCE(SUM(f.size), 0) FROM "
      "zorvak_files f WHERE f.machine = r.machine AND f.root = r.root) FROM zorvak_roots r "
      "ORDER BY r.machine, r.root";
  return database_->execute(sql, {}, [&](const Row& r) {
    return root({r[0].bytes, r[1].bytes, r[3].integer, r[4].integer, r[2].integer});
  }) || failed();
}

bool Catalog::firstColumn(const char* sql, std::span<const Value> values,
                          std::vector<std::string>& column) {
  column.clear();
  return database_->execute(sql, values, [&](const Row& r) {
    column.push_back(r[0].bytes);
    return true;
  }) || failed();
}

bool Catalog::rootsOf(std::string_view machine, std::vector<std::string>& roots) {
  const Value values[] = {Value::of(machine)};
  return firstColumn("SELECT root FROM zorvak_roots WHERE machine = $1 ORDER BY root", values,
                     roots);
}

bool Catalog::allRoots(std::vector<std::string>& roots) {
  return firstColumn("SELECT root FROM zorvak_roots ORDER BY machine, root", {}, roots);
}

bool Catalog::machineNames(std::vector<std::string>& names) {
  return firstColumn("SELECT DISTINCT machine FROM zorvak_roots ORDER BY machine", {}, names);
}

bool Catalog::forget(std::string_view machine, std::string_view root, long long& removed) {
  removed = 0;
  if (!database_->beginWriting()) return failed();
  bool ok;
  if (!root.empty()) {
    ok = deleteUnder(machine, root, &removed);
  } else {
    const Value values[] = {Value::of(machine)};
    ok = (database_->execute("SELECT COUNT(*) FROM zorvak_files WHERE machine = $1", values,
                             [&](const Row& r) {
                               removed = r[0].integer;
                               return true;
                             }) &&
          database_->execute("DELETE FROM zorvak_files WHERE machine = $1", values) &&
          database_->execute("DELETE FROM zorvak_roots WHERE machine = $1", values)) ||
         failed();
  }
  if (!ok) {
    rollback();
    return false;
  }
  return commit();
}

bool Catalog::importFrom(Catalog& source, const std::vector<std::string>& machines,
                         std::string_view exceptMachine, std::vector<std::string>& imported,
                         long long& files) {
  files = 0;
  imported.clear();
  std::vector<std::string> held;
  if (!source.machineNames(held)) return failed(source.failure_, source.error_);
  for (const std::string& m : held)
    if (machines.empty() ? m != exceptMachine
                         : std::find(machines.begin(), machines.end(), m) != machines.end())
      imported.push_back(m);
  if (!beginRecording()) return false;
  const auto abandon = [&](Failure failure, std::string error) {
    rollback();
    return failed(failure, std::move(error));
  };
  for (const std::string& m : imported) {
    const Value values[] = {Value::of(m)};
    if (!database_->execute("DELETE FROM zorvak_files WHERE machine = $1", values) ||
        !database_->execute("DELETE FROM zorvak_roots WHERE machine = $1", values))
      return abandon(database_->failure(), database_->error());
    bool ok = true;
    if (!source.database_->execute(
            "SELECT machine, root, added_ns FROM zorvak_roots WHERE machine = $1", values,
            [&](const Row& r) {
              const Value root[] = {r[0], r[1], r[2]};
              ok = database_->execute(
                  "INSERT INTO zorvak_roots (machine, root, added_ns) VALUES ($1, $2, $3)", root);
              return ok;
            }))
      return abandon(source.database_->failure(), source.database_->error());
    if (!ok) return abandon(database_->failure(), database_->error());
    if (!source.database_->execute(
            std::string("SELECT ") + kFileColumns + " FROM zorvak_files WHERE machine = $1", values,
            [&](const Row& r) {
              ++files;
              ok = record(fileOf(r));
              return ok;
            }))
      return abandon(source.database_->failure(), source.database_->error());
    if (!ok) return abandon(failure_, error_);
  }
  return commit();
}

}  // namespace catalog
