#include "platform/db/Sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Provider.h"
#include "platform/db/SqlText.h"

namespace db {
namespace {

// Process-wide SQLite settings, made before SQLite's first use: a connection takes page cache memory
// page by page as it reads, instead of a bulk allocation up front (about 70 KiB that every idle
// session would hold), and SQLite keeps no global memory statistics, which would serialise every
// allocation of every session on one mutex. When something in the process used SQLite before us,
// sqlite3_config refuses and SQLite keeps its defaults: slower and heavier, but correct.
void ConfigureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

// What the file system says of `path`; nullopt (errno set) when it cannot say.
std::optional<struct stat> Examine(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    throw DatabaseError(sqlite3_errmsg(db));
  }
}

void BindValue(sqlite3* db, sqlite3_stmt* statement, int index, const Value& value) {
  int rc = SQLITE_OK;
  if (value.IsNull()) {
    rc = sqlite3_bind_null(statement, index);
  } else if (value.HoldsInteger()) {
    rc = sqlite3_bind_int64(statement, index, value.Integer64());
  } else if (value.HoldsFloat()) {
    rc = sqlite3_bind_double(statement, index, value.AsFloat());
  } else {
    const std::string text = value.AsString();
    rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  Check(db, rc);
}

Value ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return Value();
    case SQLITE_INTEGER:
      return Value::Integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return Value::Float(sqlite3_column_double(statement, column));
    default: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      return Value::Text(bytes == nullptr ? std::string()
                                          : std::string(bytes, static_cast<std::size_t>(size)));
    }
  }
}

class SqliteSession final : public ProviderSession, private SqliteStatements {
 public:
  explicit SqliteSession(const Connection& connection) : definition_(connection.Embedded) {
    ConfigureSqliteOnce();
    const std::string path = EmbeddedDatabasePath(connection.DataFolder, connection.Database);
    // A file that is missing or empty now is new, whatever was recorded for its inode. (A path that
    // cannot be examined is left for the open to report in SQLite's words.)
    const std::optional<struct stat> before = Examine(path);
    const bool existedBefore = before && before->st_size > 0;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      throw DatabaseError(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    }
    sqlite3_extended_result_codes(db_.get(), 1);
    // Sessions share the file: wait for another session's write as long as the lock time-out.
    Check(db_.get(), sqlite3_busy_timeout(db_.get(), connection.LockTimeoutMs()));
    const std::optional<struct stat> opened = Examine(path);
    if (!opened) throw DatabaseError("Cannot examine " + path + ": " + std::strerror(errno));
    const DatabaseFileId file{static_cast<std::uint64_t>(opened->st_dev),
                              static_cast<std::uint64_t>(opened->st_ino)};
    if (definition_ == nullptr || !existedBefore || !definition_->Prepared(file)) {
      EnableWriteAheadLog(std::chrono::milliseconds(connection.LockTimeoutMs()));
      if (definition_ != nullptr) {
        Exec(definition_->Schema().c_str());
        definition_->SetPrepared(file);
      }
    }
    ReleaseCache();
  }

  ResultSet RunQuery(const std::string& sql, const std::vector<Param>& params) override {
    const CacheReleaser releaser(db_.get());
    StatementHandle statement = Prepare(sql);
    const int count = sqlite3_bind_parameter_count(statement.get());
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(statement.get(), i);
      if (name == nullptr) throw DatabaseError("Unnamed parameter in: " + sql);
      BindValue(db_.get(), statement.get(), i, SendValue(FindParam(params, name + 1)));
    }
    ResultSet result;
    const int columns = sqlite3_column_count(statement.get());
    for (int c = 0; c < columns; ++c) result.columns.emplace_back(sqlite3_column_name(statement.get(), c));
    for (;;) {
      const int rc = sqlite3_step(statement.get());
      if (rc == SQLITE_DONE) break;
      Check(db_.get(), rc);
      auto& row = result.rows.emplace_back();
      for (int c = 0; c < columns; ++c) row.push_back(ColumnValue(statement.get(), c));
    }
    return result;
  }

  void RunProc(const std::string& callText, std::vector<Param>& params) override {
    const CacheReleaser releaser(db_.get());
    const ProcCall call = ParseCall(callText, params);
    const EmbeddedProcedure* procedure =
        definition_ != nullptr ? definition_->FindProcedure(call.name) : nullptr;
    if (procedure == nullptr) throw DatabaseError("Could not find stored procedure '" + call.name + "'.");
    if (call.arguments.size() != procedure->ParameterCount) {
      throw DatabaseError("Procedure or function '" + call.name + "' expects " +
                          std::to_string(procedure->ParameterCount) + " parameters, but " +
                          std::to_string(call.arguments.size()) + " were supplied.");
    }
    procedure->Body(*this, ProcedureArguments(call.arguments));
    if (call.result != nullptr) call.result->SetValue(Value::Integer(0));
  }

 private:
  // An idle session keeps no pages of the file: the next statement reads what it needs again (from
  // the system's file cache), and other sessions' writes would make most kept pages stale anyway.
  void ReleaseCache() { sqlite3_db_release_memory(db_.get()); }
  class CacheReleaser {
   public:
    explicit CacheReleaser(sqlite3* db) : db_(db) {}
    ~CacheReleaser() { sqlite3_db_release_memory(db_); }
    CacheReleaser(const CacheReleaser&) = delete;
    CacheReleaser& operator=(const CacheReleaser&) = delete;

   private:
    sqlite3* db_;
  };

  // A call text resolved against the declared parameters.
  struct ProcCall {
    std::string name;
    Param* result = nullptr;
    std::vector<Param*> arguments;
  };

  static ProcCall ParseCall(const std::string& callText, std::vector<Param>& params) {
    static const std::regex shape(
        R"(^\s*\{\s*(\?\s*=\s*)?call\s+([^\s(){}]+)\s*(\(\s*(\?\s*(,\s*\?\s*)*)?\))?\s*\}\s*$)",
        std::regex::icase);
    const PositionalSql positional = ToPositional(callText);
    std::smatch match;
    if (!std::regex_match(positional.text, match, shape)) {
      throw DatabaseError("Not a procedure call: " + callText);
    }
    ProcCall call;
    call.name = match[2].str();
    std::size_t next = 0;
    if (match[1].matched) call.result = &FindParam(params, positional.names[next++]);
    for (; next < positional.names.size(); ++next) {
      call.arguments.push_back(&FindParam(params, positional.names[next]));
    }
    return call;
  }

  std::vector<std::vector<Value>> Run(std::string_view sql, const std::vector<Value>& values) override {
    StatementHandle statement = Prepare(std::string(sql));
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement.get())) != values.size()) {
      throw DatabaseError("Statement expects " +
                          std::to_string(sqlite3_bind_parameter_count(statement.get())) + " values, but " +
                          std::to_string(values.size()) + " were given: " + std::string(sql));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      BindValue(db_.get(), statement.get(), static_cast<int>(i + 1), values[i]);
    }
    std::vector<std::vector<Value>> rows;
    const int columns = sqlite3_column_count(statement.get());
    for (;;) {
      const int rc = sqlite3_step(statement.get());
      if (rc == SQLITE_DONE) break;
      Check(db_.get(), rc);
      auto& row = rows.emplace_back();
      for (int c = 0; c < columns; ++c) row.push_back(ColumnValue(statement.get(), c));
    }
    return rows;
  }

  // Switching a new file to WAL takes an exclusive lock without asking the busy handler, so
  // sessions opening a new file together wait here for it as long as the lock time-out.
  void EnableWriteAheadLog(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    constexpr int kRetryPauseMs = 5;
    while (!Exec("PRAGMA journal_mode=WAL", std::chrono::steady_clock::now() < deadline)) {
      sqlite3_sleep(kRetryPauseMs);
    }
  }

  // False when the file was busy and the caller may retry; any other failure throws.
  bool Exec(const char* sql, bool mayRetryBusy = false) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (rc == SQLITE_OK) return true;
    if (mayRetryBusy && (rc & 0xff) == SQLITE_BUSY) return false;
    throw DatabaseError(text);
  }

  // Prepares exactly one statement; anything after it but blanks and comments is refused.
  StatementHandle Prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    Check(db_.get(), sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, &tail));
    StatementHandle statement(raw);
    if (statement == nullptr) throw DatabaseError("No statement in: " + sql);
    sqlite3_stmt* rest = nullptr;
    const char* end = sql.c_str() + sql.size();
    Check(db_.get(), sqlite3_prepare_v2(db_.get(), tail, static_cast<int>(end - tail), &rest, nullptr));
    if (rest != nullptr) {
      sqlite3_finalize(rest);
      throw DatabaseError("More than one statement in: " + sql);
    }
    return statement;
  }

  std::shared_ptr<const EmbeddedDatabase> definition_;
  DatabaseHandle db_;
};

}  // namespace

std::filesystem::path EmbeddedDatabasePath(const std::filesystem::path& folder, std::string_view database) {
  return folder / (std::string(database) + ".db");
}

Param& ProcedureArguments::At(std::size_t index) const {
  if (index >= params_.size()) {
    throw DatabaseError("Procedure argument " + std::to_string(index + 1) + " of " +
                        std::to_string(params_.size()) + " does not exist");
  }
  return *params_[index];
}

Value ProcedureArguments::Input(std::size_t index) const { return SendValue(At(index)); }

void ProcedureArguments::SetOutput(std::size_t index, Value value) const {
  Param& param = At(index);
  if (param.Direction() != ParamDirection::Input) param.SetValue(std::move(value));
}

EmbeddedDatabase::EmbeddedDatabase(std::string schema, std::vector<EmbeddedProcedure> procedures)
    : schema_(std::move(schema)), procedures_(std::move(procedures)) {}

const EmbeddedProcedure* EmbeddedDatabase::FindProcedure(std::string_view name) const {
  const auto found =
      std::ranges::find_if(procedures_, [&](const EmbeddedProcedure& p) { return SameName(p.Name, name); });
  return found == procedures_.end() ? nullptr : &*found;
}

bool EmbeddedDatabase::Prepared(const DatabaseFileId& file) const {
  const std::lock_guard lock(preparedMutex_);
  return prepared_.contains(file);
}

void EmbeddedDatabase::SetPrepared(const DatabaseFileId& file) const {
  const std::lock_guard lock(preparedMutex_);
  prepared_.insert(file);
}

std::unique_ptr<ProviderSession> OpenSqliteSession(const Connection& connection) {
  return std::make_unique<SqliteSession>(connection);
}

}  // namespace db
