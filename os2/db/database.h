// A connection to a relational database behind one small interface, as the system's other
// services are: an SQLite file, or a PostgreSQL server through libpq. A statement takes its
// values only as parameters $1, $2, ... (never spliced into its text); a value is a 64-bit
// integer, bytes or null (or, on a server, an array of either), and every text is bytes, never
// taken as UTF-8.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os2::db {

struct Value {
  // integerArray and bytesArray only where Database::takesArrays() says so: BIGINT[], BYTEA[].
  enum class Kind { null, integer, bytes, integerArray, bytesArray };
  Kind kind = Kind::null;
  long long integer = 0;
  std::string bytes;
  std::vector<long long> integerItems;  // integerArray's
  std::vector<std::string> bytesItems;  // bytesArray's
  static Value of(long long number) { return {Kind::integer, number, {}, {}, {}}; }
  static Value of(std::string_view text) { return {Kind::bytes, 0, std::string(text), {}, {}}; }
  static Value arrayOf(std::vector<long long> items) {
    return {Kind::integerArray, 0, {}, std::move(items), {}};
  }
  static Value arrayOf(std::vector<std::string> items) {
    return {Kind::bytesArray, 0, {}, {}, std::move(items)};
  }
};
using Row = std::vector<Value>;

// What went wrong with a call, for the caller's exit code.
enum class Failure {
  none,
  location,     // the location cannot be used: not a catalog URL or path, a URL that does not parse
  unreachable,  // the server or file cannot be reached, or the connection went away
  refused,      // the server or file refused what was asked (rights, damage, a failed statement)
};

class Database {
 public:
  virtual ~Database() = default;
  // Runs one statement with its parameters, handing each result row to `row` (which returns
  // false to stop taking rows). False with failure() and error() set when it failed.
  virtual bool execute(std::string_view sql, std::span<const Value> parameters = {},
                       const std::function<bool(const Row&)>& row = {}) = 0;
  // As execute(), for an answer small enough to be held whole (a block of a larger one): the
  // rows are taken from the backend at once before they are handed over, on a server in its
  // binary form, far fewer calls a row than execute() makes. Integer and bytes columns only.
  virtual bool executeWhole(std::string_view sql, std::span<const Value> parameters,
                            const std::function<bool(const Row&)>& row) {
    return execute(sql, parameters, row);
  }
  // Begins a transaction that writes, waiting for every other writer first.
  virtual bool beginWriting() = 0;
  // Begins a transaction that only reads on this connection and on each of `others` (more
  // connections to the same database), all of them seeing the database as it is now: on a
  // server, one snapshot that every connection shares. A file's connections each read as
  // they find it (SQLite's readers do not share one). endReading() ends them all.
  virtual bool beginReadingTogether(std::span<Database* const> others) {
    (void)others;
    return true;
  }
  virtual void endReading(std::span<Database* const> others) { (void)others; }
  // The names of the tables of the database (of its current schema).
  virtual bool tableNames(std::vector<std::string>& names) = 0;
  // The column type of bytes: BLOB or BYTEA.
  virtual const char* bytesType() const = 0;
  // What follows CREATE TABLE (...) for a table whose rows are kept in the order of its key:
  // SQLite's WITHOUT ROWID; nothing on a server, which keeps its key in an index of its own.
  virtual const char* keyOrderedTable() const { return ""; }
  // Whether the database is a server's, where other programs' tables may stand beside ours
  // (a file holds one program's tables only).
  virtual bool isServer() const = 0;
  // Makes the database ready for writers that come and go: SQLite's write-ahead log; nothing
  // on a server. Called once the database is known to be one of ours.
  virtual bool prepareForWriters() = 0;
  // The largest number of parameters one statement may take.
  virtual std::size_t parameterLimit() const = 0;
  // Whether a parameter may be an array (Value::arrayOf), for a server's = ANY or unnest.
  virtual bool takesArrays() const { return false; }
  // Whether copyRows() is the faster way for many rows (a server's COPY; on a file, one
  // statement of one row run for each).
  virtual bool copies() const { return false; }
  // Appends rows to `table` (a name of ours, never one from outside), `columns` values a row,
  // `values` the rows one after another, integers as BIGINT and bytes as bytes; only where
  // copies() says so.
  virtual bool copyRows(std::string_view table, std::size_t columns,
                        std::span<const Value> values) {
    (void)table;
    (void)columns;
    (void)values;
    return fail(Failure::refused, "this database takes no rows by COPY");
  }
  Failure failure() const { return failure_; }
  const std::string& error() const { return error_; }

 protected:
  bool fail(Failure failure, std::string error) {
    failure_ = failure;
    error_ = std::move(error);
    return false;
  }

 private:
  Failure failure_ = Failure::none;
  std::string error_;
};

struct Opened {
  std::unique_ptr<Database> database;  // null when it could not be opened
  Failure failure = Failure::none;
  std::string error;
};

// Opens `location`: a URL postgresql://... or postgres://... (libpq's own, with its own ways
// to give a password), or else the native path of an SQLite file, made (0600, its directory
// 0700) when `create` and it is missing. Any other URL is Failure::location.
Opened openDatabase(std::string_view location, bool create);

// Whether `location` names a server rather than a file.
bool isServerLocation(std::string_view location);

// `location` as it may be shown: a URL's password replaced by "***".
std::string shownLocation(std::string_view location);

// The default catalog file: $XDG_DATA_HOME/zorvak/catalog.db, by default
// ~/.local/share/zorvak/catalog.db; empty when neither gives an absolute directory.
std::string defaultCatalogPath();

// This machine's host name.
std::string hostName();

}  // namespace os2::db
