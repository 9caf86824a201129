// The SQL Server provider over the plain ODBC API (unixODBC with the FreeTDS driver).

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/OdbcStatement.h"
#include "platform/db/Provider.h"

namespace db {
namespace {

// The messages of every diagnostic record of a handle, as the driver wrote them.
std::string Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc) {
  std::string messages;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN got =
        SQLGetDiagRec(handleType, handle, record, state, &nativeError, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(got)) break;
    if (!messages.empty()) messages += '\n';
    messages += reinterpret_cast<const char*>(message);
  }
  return messages.empty() ? "ODBC call failed with code " + std::to_string(rc) : messages;
}

// An ODBC handle, freed with its owner.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
    if (!SQL_SUCCEEDED(rc)) {
      throw DatabaseError("Cannot allocate an ODBC handle (code " + std::to_string(rc) + ")");
    }
  }
  ~Handle() { SQLFreeHandle(type_, handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }

  // Throws the handle's diagnostics when `rc` is a failure.
  void Check(SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw DatabaseError(Diagnostics(type_, handle_, rc));
  }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// Reads one column of the current row: integers and floats typed, everything else as text.
Value ReadColumn(const Handle& statement, SQLUSMALLINT column, SQLSMALLINT sqlType) {
  SQLLEN indicator = 0;
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT: {
      SQLBIGINT v = 0;
      statement.Check(SQLGetData(statement.get(), column, SQL_C_SBIGINT, &v, sizeof v, &indicator));
      return indicator == SQL_NULL_DATA ? Value() : Value::Integer(v);
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v = 0;
      statement.Check(SQLGetData(statement.get(), column, SQL_C_DOUBLE, &v, sizeof v, &indicator));
      return indicator == SQL_NULL_DATA ? Value() : Value::Float(v);
    }
    default:
      break;
  }
  // Text in pieces until the driver has given all of it.
  std::string text;
  char chunk[4096];
  for (;;) {
    const SQLRETURN rc = SQLGetData(statement.get(), column, SQL_C_CHAR, chunk, sizeof chunk, &indicator);
    if (rc == SQL_NO_DATA) break;
    statement.Check(rc);
    if (indicator == SQL_NULL_DATA) return Value();
    const std::size_t room = sizeof chunk - 1;
    const bool partial = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room;
    text.append(chunk, partial ? room : static_cast<std::size_t>(indicator));
    if (!partial) break;
  }
  return Value::Text(std::move(text));
}

class SqlServerSession final : public ProviderSession {
 public:
  explicit SqlServerSession(const Connection& connection)
      : environment_(SQL_HANDLE_ENV, SQL_NULL_HANDLE), connection_(CreateConnection(environment_)) {
    const auto mars = connection.SpecificOption(kSqlServerProvider, "MultipleActiveResultSets");
    const std::string text = odbc::ConnectionString({
        .server = connection.Server,
        .port = connection.Port,
        .database = connection.Database,
        .username = connection.Username,
        .password = connection.Password,
        .multipleActiveResultSets = mars && SameName(*mars, "True"),
    });
    connection_->Check(SQLDriverConnect(connection_->get(), nullptr,
                                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    try {
      // Auto-commit: the server commits each statement as it completes.
      connection_->Check(SQLSetConnectAttr(connection_->get(), SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
      Execute("SET NOCOUNT ON");
      Execute("SET LOCK_TIMEOUT " + std::to_string(connection.LockTimeoutMs()));
    } catch (...) {
      // The destructor does not run for a half-made session; a connected handle cannot be freed.
      SQLDisconnect(connection_->get());
      throw;
    }
  }

  ~SqlServerSession() override { SQLDisconnect(connection_->get()); }

  SqlServerSession(const SqlServerSession&) = delete;
  SqlServerSession& operator=(const SqlServerSession&) = delete;

  ResultSet RunQuery(const std::string& sql, const std::vector<Param>& params) override {
    Handle statement(SQL_HANDLE_STMT, connection_->get());
    odbc::Statement prepared = odbc::BuildStatement(sql, params);
    Run(statement, prepared);
    ResultSet result;
    // The first result set with columns is the query's; later ones are consumed and dropped.
    bool found = false;
    do {
      SQLSMALLINT columns = 0;
      statement.Check(SQLNumResultCols(statement.get(), &columns));
      if (columns > 0 && !found) {
        found = true;
        ReadRows(statement, columns, result);
      }
    } while (MoreResults(statement));
    return result;
  }

  void RunProc(const std::string& callText, std::vector<Param>& params) override {
    Handle statement(SQL_HANDLE_STMT, connection_->get());
    odbc::Statement prepared = odbc::BuildStatement(callText, params);
    Run(statement, prepared);
    // Output parameters arrive only after every result set has been consumed.
    while (MoreResults(statement)) {
    }
    odbc::ReadOutputs(prepared, params);
  }

 private:
  static std::unique_ptr<Handle> CreateConnection(const Handle& environment) {
    environment.Check(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION,
                                    reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    return std::make_unique<Handle>(SQL_HANDLE_DBC, environment.get());
  }

  void Execute(const std::string& sql) {
    Handle statement(SQL_HANDLE_STMT, connection_->get());
    statement.Check(
        SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
  }

  // Binds every parameter to its buffer (which must not move until the outputs are read) and runs.
  static void Run(const Handle& statement, odbc::Statement& prepared) {
    SQLUSMALLINT number = 1;
    for (auto& b : prepared.bindings) {
      statement.Check(SQLBindParameter(statement.get(), number++, b.ioType, b.cType, b.sqlType, b.columnSize,
                                       b.decimalDigits, b.buffer.data(), static_cast<SQLLEN>(b.buffer.size()),
                                       &b.indicator));
    }
    statement.Check(SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(prepared.text.data()),
                                  static_cast<SQLINTEGER>(prepared.text.size())));
  }

  // Moves to the next result; false when there is none. Errors raised late by a procedure
  // surface here.
  static bool MoreResults(const Handle& statement) {
    const SQLRETURN rc = SQLMoreResults(statement.get());
    if (rc == SQL_NO_DATA) return false;
    statement.Check(rc);
    return true;
  }

  static void ReadRows(const Handle& statement, SQLSMALLINT columns, ResultSet& result) {
    std::vector<SQLSMALLINT> types;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      SQLCHAR name[256] = {};
      SQLSMALLINT nameLength = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      statement.Check(SQLDescribeCol(statement.get(), c, name, sizeof name, &nameLength, &type, &size,
                                     &digits, &nullable));
      result.columns.emplace_back(reinterpret_cast<const char*>(name));
      types.push_back(type);
    }
    for (;;) {
      const SQLRETURN rc = SQLFetch(statement.get());
      if (rc == SQL_NO_DATA) break;
      statement.Check(rc);
      auto& row = result.rows.emplace_back();
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        row.push_back(ReadColumn(statement, c, types[c - 1]));
      }
    }
  }

  Handle environment_;
  std::unique_ptr<Handle> connection_;
};

}  // namespace

std::unique_ptr<ProviderSession> OpenSqlServerSession(const Connection& connection) {
  return std::make_unique<SqlServerSession>(connection);
}

}  // namespace db
