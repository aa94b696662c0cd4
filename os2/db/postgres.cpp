#include "os2/db/postgres.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <map>

namespace os2::db {

namespace {

// Type numbers of the server's catalog (pg_type) that values travel as.
constexpr Oid byteaType = 17;
constexpr Oid int8Type = 20;
constexpr Oid int2Type = 21;
constexpr Oid int4Type = 23;
constexpr Oid numericType = 1700;

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// libpq's messages end with a line feed; ours do not.
std::string trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(PGconn* connection) : connection_(connection) {}
  ~PostgresDatabase() override { PQfinish(connection_); }

  bool execute(std::string_view sql, std::span<const Value> parameters,
               const std::function<bool(const Row&)>& row) override {
    const std::string* name = prepared(sql, parameters);
    if (name == nullptr) return false;
    std::vector<std::string> texts(parameters.size());
    std::vector<const char*> values(parameters.size());
    std::vector<int> lengths(parameters.size()), formats(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const Value& value = parameters[i];
      switch (value.kind) {
        case Value::Kind::null: values[i] = nullptr; break;
        case Value::Kind::integer:
          texts[i] = std::to_string(value.integer);
          values[i] = texts[i].c_str();
          break;
        case Value::Kind::bytes:
          values[i] = value.bytes.data();
          lengths[i] = static_cast<int>(value.bytes.size());
          formats[i] = 1;  // binary: the bytes as they are
          break;
      }
    }
    if (PQsendQueryPrepared(connection_, name->c_str(), static_cast<int>(parameters.size()),
                            values.data(), lengths.data(), formats.data(), 0) == 0)
      return lost();
    // Rows one at a time, so that a large answer is never held whole.
    PQsetSingleRowMode(connection_);
    bool ok = true;
    bool taking = static_cast<bool>(row);
    Row cells;
    for (Result result(PQgetResult(connection_)); result; result.reset(PQgetResult(connection_))) {
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
        if (taking && PQntuples(result.get()) > 0) {
          cells.resize(static_cast<std::size_t>(PQnfields(result.get())));
          for (int c = 0; c < PQnfields(result.get()); ++c)
            cells[static_cast<std::size_t>(c)] = cell(result.get(), c);
          taking = row(cells);
        }
      } else if (status != PGRES_COMMAND_OK && ok) {
        ok = false;
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        // Class 08: the connection is gone; 57P: the server is shutting down.
        const bool gone = PQstatus(connection_) == CONNECTION_BAD ||
                          (state != nullptr && (std::string_view(state).starts_with("08") ||
                                                std::string_view(state).starts_with("57P")));
        fail(gone ? Failure::unreachable : Failure::refused,
             trimmed(PQresultErrorMessage(result.get())));
      }
    }
    if (ok && PQstatus(connection_) == CONNECTION_BAD) return lost();
    return ok;
  }

  bool beginWriting() override {
    // One writer at a time, as SQLite has it: an add waits for the one before to end.
    return execute("BEGIN", {}, {}) && execute("SELECT pg_advisory_xact_lock(7420533)", {}, {});
  }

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
  std::size_t parameterLimit() const override { return 65535; }

 private:
  const std::string* prepared(std::string_view sql, std::span<const Value> parameters) {
    const std::string key(sql);
    if (const auto it = names_.find(key); it != names_.end()) return &it->second;
    std::vector<Oid> types(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i)
      types[i] = parameters[i].kind == Value::Kind::bytes     ? byteaType
                 : parameters[i].kind == Value::Kind::integer ? int8Type
                                                              : 0;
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
    return &names_.emplace(key, std::move(name)).first->second;
  }

  static Value cell(const PGresult* result, int column) {
    if (PQgetisnull(result, 0, column)) return {};
    const char* text = PQgetvalue(result, 0, column);
    switch (PQftype(result, column)) {
      case int8Type:
      case int2Type:
      case int4Type:
      case numericType: return Value::of(std::strtoll(text, nullptr, 10));
      case byteaType: {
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

  bool lost() { return fail(Failure::unreachable, trimmed(PQerrorMessage(connection_))); }

  PGconn* connection_;
  std::map<std::string, std::string, std::less<>> names_;
};

}  // namespace

Opened openPostgres(const std::string& url) {
  // A URL that does not parse is the user's to mend, not a server that is away.
  char* parseError = nullptr;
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
  const char* const values[] = {"10", "zorvak-catalog", url.c_str(), nullptr};
  PGconn* connection = PQconnectdbParams(keywords, values, 1);
  if (connection == nullptr) return {nullptr, Failure::unreachable, "out of memory"};
  if (PQstatus(connection) != CONNECTION_OK) {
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
