/*
 * Runs SQL on a PostgreSQL server over one libpq connection and turns the answers into rows of
 * Value. openPostgres checks the URL, connects and hands the connection to a PostgresDatabase,
 * which owns it from then on. A statement goes through send, which has prepared find or make its
 * name on the server and then passes the values beside it; execute reads the answer as text, row
 * by row, and executeWhole as one binary result. The connection takes no new command until
 * PQgetResult has returned null for the last one, so the reading loops run to their end even after
 * an error.
 */
#include "os2/db/postgres.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace os2::db {

namespace {

// Type numbers of the server's catalog (pg_type) that values travel as.
constexpr Oid kByteaType = 17;
constexpr Oid kInt8Type = 20;
// Parameters are not declared with this type or INT4: integers go out as INT8, and these two serve
// to recognize columns of an answer.
constexpr Oid kInt2Type = 21;
constexpr Oid kInt4Type = 23;
// cell reads it from its text; executeWhole refuses it, since its binary form is not a plain
// big-endian integer.
constexpr Oid kNumericType = 1700;
constexpr Oid kByteaArrayType = 1001;
constexpr Oid kInt8ArrayType = 1016;

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// libpq's messages end with a line feed; ours do not.
std::string trimmed(const char* message) {
  // A null message becomes an empty string, as std::string cannot be built from null.
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One object is one session on the server: the transaction it has open and the names in names_
// belong to that connection alone.
class PostgresDatabase final : public Database {
 public:
  // Takes ownership of the connection; the destructor closes it.
  explicit PostgresDatabase(PGconn* connection) : connection_(connection) {}
  ~PostgresDatabase() override { PQfinish(connection_); }

  bool execute(std::string_view sql, std::span<const Value> parameters,
               const std::function<bool(const Row&)>& row) override {
    // Must come before single-row mode is set: libpq accepts that mode only between the sending
    // and the first PQgetResult.
    if (!send(sql, parameters, 0)) return false;
    // Rows one at a time, so that a large answer is never held whole.
    PQsetSingleRowMode(connection_);
    bool ok = true;
    // Without a callback, or once it has returned false, rows are still fetched but dropped.
    // Stopping early is not a failure: the result stays true.
    bool taking = static_cast<bool>(row);
    Row cells;
    for (Result result(PQgetResult(connection_)); result; result.reset(PQgetResult(connection_))) {
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
        // In single-row mode each row is a result of its own, and a last PGRES_TUPLES_OK with no
        // rows closes the answer; the count keeps that one from reaching the callback.
        if (taking && PQntuples(result.get()) > 0) {
          cells.resize(static_cast<std::size_t>(PQnfields(result.get())));
          for (int c = 0; c < PQnfields(result.get()); ++c)
            cells[static_cast<std::size_t>(c)] = cell(result.get(), c);
          taking = row(cells);
        }
      } else if (status != PGRES_COMMAND_OK && ok) {
        // Only the first error is kept; `ok` is false from here on, so later results cannot
        // replace its message.
        ok = failedResult(result.get());
      }
    }
    // A connection can drop without an error result to show for it, so its state is looked at once
    // more.
    if (ok && PQstatus(connection_) == CONNECTION_BAD) return lost();
    return ok;
  }

  bool executeWhole(std::string_view sql, std::span<const Value> parameters,
                    const std::function<bool(const Row&)>& row) override {
    // Single-row mode is not set here, so libpq gathers the full answer in memory before the loop
    // sees it. The caller keeps it bounded.
    if (!send(sql, parameters, 1)) return false;
    bool ok = true;
    bool taking = static_cast<bool>(row);
    Row cells;
    for (Result result(PQgetResult(connection_)); result; result.reset(PQgetResult(connection_))) {
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_TUPLES_OK) {
        const PGresult* answer = result.get();
        const int columns = PQnfields(answer);
        // Sized once and reused for each row, so the strings in the cells keep their capacity. A
        // callback that wants to keep a cell must copy it.
        cells.resize(static_cast<std::size_t>(columns));
        for (int c = 0; taking && c < columns; ++c)
          if (PQftype(answer, c) == kNumericType) {
            // Checked from the column types before the first row, so the callback sees none of the
            // answer, and a result without rows is refused as well.
            ok = fail(Failure::refused, "a NUMERIC column is not read whole");
            taking = false;
          }
        for (int r = 0; taking && r < PQntuples(answer); ++r) {
          for (int c = 0; c < columns; ++c)
            binaryCell(answer, r, c, cells[static_cast<std::size_t>(c)]);
          taking = row(cells);
        }
      } else if (status != PGRES_COMMAND_OK && ok) {
        ok = failedResult(result.get());
      }
    }
    if (ok && PQstatus(connection_) == CONNECTION_BAD) return lost();
    return ok;
  }

  bool beginReadingTogether(std::span<Database* const> others) override {
    std::vector<PostgresDatabase*> servers;
    for (Database* other : others) {
      // The casts are finished before the first BEGIN, so a connection of another kind, or a null
      // one, is refused with no transaction opened.
      auto* server = dynamic_cast<PostgresDatabase*>(other);
      if (server == nullptr) return fail(Failure::refused, "not a connection to this server");
      servers.push_back(server);
    }
    // This transaction must stay open while the others join: an exported snapshot can be taken up
    // only as long as the transaction that exported it lasts.
    if (!command("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY")) return false;
    // The others take the snapshot of this transaction, so that every connection sees the
    // same rows. A server that cannot export one (a standby of an older version) lets each
    // read its own.
    std::string snapshot;
    const bool exported = execute("SELECT pg_export_snapshot()", {},
                                  [&](const Row& r) {
                                    snapshot = r[0].bytes;
                                    return true;
                                  }) &&
                          !snapshot.empty() &&
                          std::all_of(snapshot.begin(), snapshot.end(), [](char c) {
                            // A name such as 00000003-0000001B-1 passes; a quote, a space or a
                            // lower-case letter makes the name unusable, and each connection then
                            // reads its own snapshot.
                            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-';
                          });
    if (!exported) {
      if (PQstatus(connection_) == CONNECTION_BAD) return lost();
      snapshot.clear();
      // A failed statement leaves the transaction aborted, refusing whatever follows but its end,
      // so it is rolled back and begun again.
      if (!command("ROLLBACK") || !command("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"))
        return false;
    }
    for (PostgresDatabase* server : servers) {
      // SET takes no parameters: the server's own name of its snapshot, checked above to be
      // hexadecimal digits and hyphens only, stands in the statement as a literal.
      if (!server->command("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY") ||
          (!snapshot.empty() && !server->command("SET TRANSACTION SNAPSHOT '" + snapshot + "'"))) {
        // The error is copied from the other connection to this one, where the caller looks for
        // it. endReading then also reaches connections that never began; there ROLLBACK only draws
        // a warning from the server.
        fail(server->failure(), server->error());
        endReading(others);
        return false;
      }
    }
    return true;
  }

  // Results are ignored: the transactions only read, so there is nothing to lose if a ROLLBACK
  // fails. The one that exported the snapshot ends last.
  void endReading(std::span<Database* const> others) override {
    for (Database* other : others)
      if (auto* server = dynamic_cast<PostgresDatabase*>(other)) (void)server->command("ROLLBACK");
    (void)command("ROLLBACK");
  }

  bool takesArrays() const override { return true; }

  // The lock belongs to the transaction, so COMMIT or ROLLBACK releases it and no unlock is
  // needed. It is advisory: it holds back only sessions that ask for the same number, so that
  // number must be the same for each writer.
  bool beginWriting() override {
    // One writer at a time, as SQLite has it: an add waits for the one before to end.
    return execute("BEGIN", {}, {}) && execute("SELECT pg_advisory_xact_lock(7420533)", {}, {});
  }

  // Lists only the schema that unqualified names are created in, not the whole search path. After
  // a failure the list may be partly filled.
  bool tableNames(std::vector<std::string>& names) override {
    names.clear();
    return execute("SELECT tablename::text FROM pg_tables WHERE schemaname = current_schema()", {},
                   [&](const Row& r) {
                     names.push_back(r[0].bytes);
                     return true;
                   });
  }

  const char* bytesType() const override { return "BYTEA"; }
  bool isServer() const override { return true; }
  bool prepareForWriters() override { return true; }
  // The protocol counts a statement's parameters in 16 bits.
  std::size_t parameterLimit() const override { return 65535; }
  bool copies() const override { return true; }

  // Builds the whole batch in memory before anything is sent, so a refused value leaves the
  // connection untouched. The table name goes into the statement unquoted and must be valid SQL as
  // it stands. With no values, an empty COPY still runs.
  bool copyRows(std::string_view table, std::size_t columns,
                std::span<const Value> values) override {
    if (columns == 0 || values.size() % columns != 0)
      return fail(Failure::refused, "rows of a COPY are not whole");
    // COPY's binary form: a signature and two empty words, then each row as its number of
    // fields and each field as its length (-1: null) and bytes, integers big-endian; -1 ends.
    std::string data("PGCOPY\n\377\r\n\0", 11);
    // Writes the highest byte first: put(3, 2) appends 00 03.
    const auto put = [&data](std::uint64_t number, int bytes) {
      for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        data.push_back(static_cast<char>((number >> shift) & 0xff));
    };
    put(0, 4);
    put(0, 4);
    for (std::size_t at = 0; at < values.size(); at += columns) {
      put(columns, 2);
      for (std::size_t c = 0; c < columns; ++c) {
        const Value& value = values[at + c];
        switch (value.kind) {
          case Value::Kind::null: put(0xffffffffu, 4); break;
          // Binary COPY converts nothing, so an integer must land in a BIGINT column. The cast
          // keeps the two's complement form: -2 goes out as seven bytes ff and one fe.
          case Value::Kind::integer:
            put(8, 4);
            put(static_cast<std::uint64_t>(value.integer), 8);
            break;
          case Value::Kind::bytes:
            put(value.bytes.size(), 4);
            data += value.bytes;
            break;
          case Value::Kind::integerArray:
          case Value::Kind::bytesArray: return fail(Failure::refused, "a COPY takes no arrays");
        }
      }
    }
    // Sixteen bits of ones are -1 in the place of a field count, which ends the data.
    put(0xffff, 2);
    const std::string sql = "COPY " + std::string(table) + " FROM STDIN (FORMAT binary)";
    if (PQsendQuery(connection_, sql.c_str()) == 0) return lost();
    bool ok = true;
    for (Result result(PQgetResult(connection_)); result; result.reset(PQgetResult(connection_))) {
      const ExecStatusType status = PQresultStatus(result.get());
      // The server first answers that it is ready for data. The outcome of the COPY arrives as a
      // later result, so a row it rejects shows up in the branch below.
      if (status == PGRES_COPY_IN) {
        if (PQputCopyData(connection_, data.data(), static_cast<int>(data.size())) != 1 ||
            PQputCopyEnd(connection_, nullptr) != 1)
          return lost();
      } else if (status != PGRES_COMMAND_OK && ok) {
        ok = failedResult(result.get());
      }
    }
    if (ok && PQstatus(connection_) == CONNECTION_BAD) return lost();
    return ok;
  }

 private:
  // Sends a prepared statement with its values; the rows follow in `resultFormat` (0 text,
  // 1 binary).
  bool send(std::string_view sql, std::span<const Value> parameters, int resultFormat) {
    const std::string* name = prepared(sql, parameters);
    if (name == nullptr) return false;
    // Holds the converted values until the send. Sized beforehand, since growing the vector could
    // move the strings and leave the pointers in `values` dangling. Lengths and formats start at
    // 0, which means text.
    std::vector<std::string> texts(parameters.size());
    std::vector<const char*> values(parameters.size());
    std::vector<int> lengths(parameters.size()), formats(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const Value& value = parameters[i];
      switch (value.kind) {
        case Value::Kind::null: values[i] = nullptr; break;
        case Value::Kind::integer:
          // Text leaves the conversion to the server, and libpq ignores the length of a text
          // value.
          texts[i] = std::to_string(value.integer);
          values[i] = texts[i].c_str();
          break;
        case Value::Kind::bytes:
          // For empty bytes this pointer is still not null, so they arrive as a zero-length BYTEA
          // and not as NULL.
          values[i] = value.bytes.data();
          lengths[i] = static_cast<int>(value.bytes.size());
          formats[i] = 1;  // binary: the bytes as they are
          break;
        case Value::Kind::integerArray:
        case Value::Kind::bytesArray:
          texts[i] = binaryArray(value);
          values[i] = texts[i].data();
          lengths[i] = static_cast<int>(texts[i].size());
          formats[i] = 1;
          break;
      }
    }
    if (PQsendQueryPrepared(connection_, name->c_str(), static_cast<int>(parameters.size()),
                            values.data(), lengths.data(), formats.data(), resultFormat) == 0)
      return lost();
    return true;
  }

  // Keeps the lowest `bytes` bytes of the number: 258 in 4 bytes is 00 00 01 02.
  static void putBigEndian(std::string& data, std::uint64_t number, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
      data.push_back(static_cast<char>((number >> shift) & 0xff));
  }

  // An array's binary form: its dimensions (one), no nulls, the type of its items, its length
  // and lower bound, then each item as its length and bytes.
  static std::string binaryArray(const Value& value) {
    const bool integers = value.kind == Value::Kind::integerArray;
    const std::size_t count = integers ? value.integerItems.size() : value.bytesItems.size();
    std::string data;
    putBigEndian(data, 1, 4);
    putBigEndian(data, 0, 4);
    // Must agree with the array type that prepared declares for the same kind. The integers 5 and
    // 7 make 44 bytes: a header of 20, then twice 4 for the length and 8 for the number. An empty
    // array is the header alone.
    putBigEndian(data, integers ? kInt8Type : kByteaType, 4);
    putBigEndian(data, count, 4);
    putBigEndian(data, 1, 4);
    for (std::size_t i = 0; i < count; ++i) {
      if (integers) {
        putBigEndian(data, 8, 4);
        putBigEndian(data, static_cast<std::uint64_t>(value.integerItems[i]), 8);
      } else {
        putBigEndian(data, value.bytesItems[i].size(), 4);
        data += value.bytesItems[i];
      }
    }
    return data;
  }

  // A cell of a binary answer into `value`, its bytes' room kept from row to row.
  static void binaryCell(const PGresult* result, int row, int column, Value& value) {
    // Only the fields of the new kind are set: after an integer, `bytes` still holds what an
    // earlier row left there, so readers must go by `kind`.
    if (PQgetisnull(result, row, column)) {
      value.kind = Value::Kind::null;
      value.bytes.clear();
      return;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
    const int length = PQgetlength(result, row, column);
    const auto integer = [&](int bytes) {
      // Starts from all ones when a short integer is negative, to extend its sign: the INT2 bytes
      // ff fe become -2, where a start from 0 would give 65534.
      std::uint64_t number = (bytes < 8 && (data[0] & 0x80)) ? ~std::uint64_t{0} : 0;
      for (int i = 0; i < bytes; ++i) number = (number << 8) | data[i];
      value.kind = Value::Kind::integer;
      value.integer = static_cast<long long>(number);
    };
    switch (PQftype(result, column)) {
      case kInt8Type: integer(8); break;
      case kInt4Type: integer(4); break;
      case kInt2Type: integer(2); break;
      // Other types are handed over in their raw binary form, which for TEXT and BYTEA is simply
      // their bytes.
      default:
        value.kind = Value::Kind::bytes;
        value.bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
  }

  // A statement without values or rows, by the simple protocol (never one made of outside
  // data).
  bool command(const std::string& sql) {
    const Result result(PQexec(connection_, sql.c_str()));
    if (!result) return lost();
    // Only statements that return no rows succeed here; a SELECT would count as failed.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return failedResult(result.get());
    return true;
  }

  // The kinds of the first call fix the parameter types for this text, so later calls must bring
  // the same kinds, or null. A null in the first call declares type 0, which leaves the server to
  // infer the type.
  const std::string* prepared(std::string_view sql, std::span<const Value> parameters) {
    const std::string key(sql);
    if (const auto it = names_.find(key); it != names_.end()) return &it->second;
    std::vector<Oid> types(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) switch (parameters[i].kind) {
        case Value::Kind::null: types[i] = 0; break;
        case Value::Kind::integer: types[i] = kInt8Type; break;
        case Value::Kind::bytes: types[i] = kByteaType; break;
        case Value::Kind::integerArray: types[i] = kInt8ArrayType; break;
        case Value::Kind::bytesArray: types[i] = kByteaArrayType; break;
      }
    // Entries are never removed, so the count gives a fresh name: with two cached, the next is
    // number 3. A failed PREPARE adds no entry, and its number is used again.
    std::string name = "zorvak" + std::to_string(names_.size() + 1);
    const Result result(PQprepare(connection_, name.c_str(), key.c_str(),
                                  static_cast<int>(types.size()), types.data()));
    if (!result) {
      lost();
      return nullptr;
    }
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      fail(PQstatus(connection_) == CONNECTION_BAD ? Failure::unreachable : Failure::refused,
           trimmed(PQresultErrorMessage(result.get())));
      return nullptr;
    }
    // A map's nodes do not move as it grows, so the pointer stays good while other statements are
    // added. The server keeps prepared statements through a ROLLBACK, so the entry stays true as
    // well.
    return &names_.emplace(key, std::move(name)).first->second;
  }

  // Reads row 0 only, as execute gets its rows in results of one row, in text form.
  static Value cell(const PGresult* result, int column) {
    if (PQgetisnull(result, 0, column)) return {};
    const char* text = PQgetvalue(result, 0, column);
    switch (PQftype(result, column)) {
      case kInt8Type:
      case kInt2Type:
      case kInt4Type:
      // A sum over BIGINT comes back as NUMERIC and is read as an integer here. Reading stops at a
      // decimal point: 12.5 gives 12.
      case kNumericType: return Value::of(std::strtoll(text, nullptr, 10));
      case kByteaType: {
        // The length is returned apart from the bytes because they may contain zeros: \x4100 is
        // the two bytes 41 and 00.
        std::size_t length = 0;
        unsigned char* bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
        Value value = Value::of(std::string_view(reinterpret_cast<char*>(bytes), length));
        PQfreemem(bytes);
        return value;
      }
      default: return Value::of(std::string_view(text, PQgetlength(result, 0, column)));
    }
  }

  bool failedResult(const PGresult* result) {
    // Null when libpq made the error result itself. 08006 and 57P01 count as unreachable; 23505, a
    // duplicate key, and 57014, a cancelled query, as refused.
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    // Class 08: the connection is gone; 57P: the server is shutting down.
    const bool gone = PQstatus(connection_) == CONNECTION_BAD ||
                      (state != nullptr && (std::string_view(state).starts_with("08") ||
                                            std::string_view(state).starts_with("57P")));
    return fail(gone ? Failure::unreachable : Failure::refused,
                trimmed(PQresultErrorMessage(result)));
  }

  // For failures that come without a result: the message is taken from the connection.
  bool lost() { return fail(Failure::unreachable, trimmed(PQerrorMessage(connection_))); }

  PGconn* connection_;
  // From a statement's text to its prepared name on this connection.
  std::map<std::string, std::string, std::less<>> names_;
};

}  // namespace

Opened openPostgres(const std::string& url) {
  // A URL that does not parse is the user's to mend, not a server that is away.
  char* parseError = nullptr;
  // Parsed only to tell a malformed URL from a failed connection; the options are freed unused,
  // and the connection is made from the URL itself.
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError);
  if (options == nullptr) {
    std::string error = "the URL does not parse: " +
                        trimmed(parseError != nullptr ? parseError : "it does not parse");
    PQfreemem(parseError);
    return {nullptr, Failure::location, error};
  }
  PQconninfoFree(options);
  // The URL's own settings win over these defaults, as they follow them.
  const char* const keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  // Connecting may take ten seconds for each host tried, unless the URL says otherwise.
  const char* const values[] = {"10", "zorvak-catalog", url.c_str(), nullptr};
  // The final 1 has libpq expand `dbname` as a URL; with 0 the whole URL would be taken for the
  // name of a database.
  PGconn* connection = PQconnectdbParams(keywords, values, 1);
  if (connection == nullptr) return {nullptr, Failure::unreachable, "out of memory"};
  if (PQstatus(connection) != CONNECTION_OK) {
    // The message lives in the connection, so it is copied before PQfinish, which is due even when
    // connecting failed.
    std::string error = trimmed(PQerrorMessage(connection));
    PQfinish(connection);
    return {nullptr, Failure::unreachable, error};
  }
  // Warnings from the server (a table that already exists) are no business of standard error.
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);
  return {std::make_unique<PostgresDatabase>(connection), Failure::none, {}};
}

}  // namespace os2::db
