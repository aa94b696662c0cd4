#include "os2/db/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace os2::db {

namespace {

// Binds `value` to parameter `slot`: SQLITE_STATIC when the value outlives the statement's
// step, SQLITE_TRANSIENT otherwise. SQLITE_MISMATCH for an array, which a file's statements do
// not take.
int bindValue(sqlite3_stmt* statement, int slot, const Value& value,
              sqlite3_destructor_type lifetime) {
  switch (value.kind) {
    case Value::Kind::null: return sqlite3_bind_null(statement, slot);
    case Value::Kind::integer: return sqlite3_bind_int64(statement, slot, value.integer);
    case Value::Kind::bytes:
      // Never null for empty bytes: a zero-length blob is not NULL.
      return sqlite3_bind_blob64(statement, slot, value.bytes.empty() ? "" : value.bytes.data(),
                                 value.bytes.size(), lifetime);
    case Value::Kind::integerArray:
    case Value::Kind::bytesArray: break;
  }
  return SQLITE_MISMATCH;
}

// Two adds at once wait for each other: a writer holds the lock for a whole add, which may
// read many files first, so the wait is long.
constexpr int kBusyMilliseconds = 30 * 60 * 1000;

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(sqlite3* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~SqliteDatabase() override {
    statements_.clear();  // every statement goes before the connection
    sqlite3_close_v2(handle_);
  }

  bool execute(std::string_view sql, std::span<const Value> parameters,
               const std::function<bool(const Row&)>& row) override {
    const Prepared* found = prepared(sql);
    if (found == nullptr) return false;
    sqlite3_stmt* const statement = found->statement.get();
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const int at = i < found->slots.size() ? found->slots[i] : 0;
      if (at == 0) continue;  // a value the statement does not use
      const int rc = bindValue(statement, at, parameters[i], SQLITE_TRANSIENT);
      if (rc == SQLITE_MISMATCH) {
        sqlite3_reset(statement);
        return fail(Failure::refused, "a file's statements take no arrays");
      }
      if (rc != SQLITE_OK) return failed(rc);
    }
    Row values;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        sqlite3_reset(statement);
        return failed(rc);
      }
      if (!row) continue;
      const int columns = sqlite3_column_count(statement);
      values.resize(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        Value& value = values[static_cast<std::size_t>(c)];
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: value = Value{}; break;
          case SQLITE_INTEGER: value = Value::of(sqlite3_column_int64(statement, c)); break;
          default: {
            const void* bytes = sqlite3_column_blob(statement, c);
            const int length = sqlite3_column_bytes(statement, c);
            value.kind = Value::Kind::bytes;
            value.bytes.assign(static_cast<const char*>(bytes), bytes ? length : 0);
          }
        }
      }
      if (!row(values)) break;
    }
    sqlite3_reset(statement);
    return true;
  }

  bool beginWriting() override { return execute("BEGIN IMMEDIATE", {}, {}); }

  bool tableNames(std::vector<std::string>& names) override {
    names.clear();
    return execute("SELECT name FROM sqlite_master WHERE type = 'table'", {}, [&](const Row& r) {
      names.push_back(r[0].bytes);
      return true;
    });
  }

  const char* bytesType() const override { return "BLOB"; }
  const char* keyOrderedTable() const override { return " WITHOUT ROWID"; }
  bool isServer() const override { return false; }

  bool prepareForWriters() override {
    bool wal = false;
    if (!execute("PRAGMA journal_mode=WAL", {}, [&](const Row& r) {
          wal = r[0].bytes == "wal";
          return true;
        }))
      return false;
    if (!wal) return fail(Failure::refused, path_ + ": cannot use a write-ahead log");
    // A large sort (an index made anew) sorts its parts on a few threads at once.
    return execute("PRAGMA threads = 4", {}, {});
  }

  std::size_t parameterLimit() const override {
    return static_cast<std::size_t>(sqlite3_limit(handle_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  }

  // Many rows go in by one statement of one row, run once for each: nothing to parse or plan
  // per batch, and the values bound where they lie, not copied.
  bool copies() const override { return true; }

  bool copyRows(std::string_view table, std::size_t columns,
                std::span<const Value> values) override {
    if (columns == 0 || values.size() % columns != 0)
      return fail(Failure::refused, "rows to insert are not whole");
    std::string sql = "INSERT INTO " + std::string(table) + " VALUES (";
    for (std::size_t c = 0; c < columns; ++c) sql += (c ? ", ?" : "?") + std::to_string(c + 1);
    sql += ")";
    const Prepared* found = prepared(sql);
    if (found == nullptr) return false;
    sqlite3_stmt* const statement = found->statement.get();
    for (std::size_t at = 0; at < values.size(); at += columns) {
      sqlite3_reset(statement);
      for (std::size_t c = 0; c < columns; ++c) {
        // The values outlive the step: bound in place.
        const int rc = bindValue(statement, static_cast<int>(c + 1), values[at + c], SQLITE_STATIC);
        if (rc == SQLITE_MISMATCH)
          return fail(Failure::refused, "a file's statements take no arrays");
        if (rc != SQLITE_OK) return failed(rc);
      }
      if (const int rc = sqlite3_step(statement); rc != SQLITE_DONE) {
        sqlite3_reset(statement);
        return failed(rc);
      }
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return true;
  }

 private:
  // A statement and where each of its values goes: SQLite numbers the parameters $1, $2, ...
  // in the order they first appear, which need not be theirs.
  struct Prepared {
    Statement statement;
    std::vector<int> slots;  // slots[k]: the index of $k+1, 0 when the statement has none
  };

  const Prepared* prepared(std::string_view sql) {
    const std::string key(sql);
    if (const auto it = statements_.find(key); it != statements_.end()) return &it->second;
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(handle_, key.c_str(), static_cast<int>(key.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(statement);
      failed(rc);
      return nullptr;
    }
    Prepared made{Statement(statement), {}};
    for (int at = 1; at <= sqlite3_bind_parameter_count(statement); ++at) {
      const char* name = sqlite3_bind_parameter_name(statement, at);
      if (name == nullptr || name[0] != '$') continue;
      const long number = std::strtol(name + 1, nullptr, 10);
      if (number < 1) continue;
      if (made.slots.size() < static_cast<std::size_t>(number))
        made.slots.resize(static_cast<std::size_t>(number), 0);
      made.slots[static_cast<std::size_t>(number - 1)] = at;
    }
    return &statements_.emplace(key, std::move(made)).first->second;
  }

  bool failed(int rc) {
    const int primary = rc & 0xff;
    const Failure failure = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ||
                                    primary == SQLITE_BUSY || primary == SQLITE_LOCKED
                                ? Failure::unreachable
                                : Failure::refused;
    return fail(failure, path_ + ": " + sqlite3_errmsg(handle_));
  }

  sqlite3* handle_;
  std::string path_;
  std::map<std::string, Prepared, std::less<>> statements_;
};

// Makes the directories above `path` that are missing, each 0700.
bool makeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

Opened openSqlite(const std::string& path, bool create) {
  if (path.empty())
    return {nullptr, Failure::location, "no catalog file: neither XDG_DATA_HOME nor HOME is set"};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT || !create)
      return {nullptr, Failure::unreachable, path + ": " + std::strerror(errno)};
    // Made here, 0600 from its first moment: the file lists every name of the machine.
    if (!makeParents(path))
      return {nullptr, Failure::unreachable,
              path + ": cannot make its directory: " + std::strerror(errno)};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      return {nullptr, Failure::unreachable, path + ": " + std::strerror(errno)};
    if (fd >= 0) ::close(fd);
  } else if (!S_ISREG(info.st_mode)) {
    return {nullptr, Failure::refused, path + ": not a regular file"};
  }
  // SQLite counts every allocation of every connection under one lock unless told not to,
  // which connections reading at once on threads of their own would wait on; the counts are
  // never read. It can be told only before its first use: later the call is refused (and
  // that refusal is ignored), changing nothing.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    std::string error = path + ": " + (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    sqlite3_close_v2(handle);
    return {nullptr, Failure::unreachable, error};
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyMilliseconds);
  return {std::make_unique<SqliteDatabase>(handle, path), Failure::none, {}};
}

}  // namespace os2::db
