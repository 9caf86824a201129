#include "platform/db/OdbcSession.h"

#include <cstdint>
#include <utility>

#include "platform/db/Error.h"
#include "platform/db/OdbcStatement.h"

namespace db::odbc {
namespace {

// The messages of every diagnostic record of a handle, as the driver wrote them (in the code page).
std::string Diagnostics(const Handle& handle, SQLRETURN rc, const CodePage& codePage) {
  std::string messages;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN got = SQLGetDiagRec(handle.type(), handle.get(), record, state, &nativeError, message,
                                        sizeof message, &length);
    if (!SQL_SUCCEEDED(got)) break;
    if (!messages.empty()) messages += '\n';
    messages += codePage.ToUtf8(reinterpret_cast<const char*>(message));
  }
  return messages.empty() ? "ODBC call failed with code " + std::to_string(rc) : messages;
}

// Throws the handle's diagnostics when `rc` is a failure.
void Check(const Handle& handle, SQLRETURN rc, const CodePage& codePage) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw DatabaseError(Diagnostics(handle, rc, codePage));
}

// One statement handle for one call. However the call ends (read to its end, or left by an exception
// with rows or results still pending), the cursor is closed and pending results are discarded (a
// driver with results still on the wire cancels them), the parameters are unbound and the handle is
// freed, so the next call on the connection starts on a clean one. The bound buffers must outlive it.
class StatementRun {
 public:
  StatementRun(const Handle& connection, const CodePage& codePage)
      : handle_(SQL_HANDLE_STMT, connection.get()), codePage_(codePage) {}
  ~StatementRun() {
    SQLFreeStmt(handle_.get(), SQL_CLOSE);
    SQLFreeStmt(handle_.get(), SQL_RESET_PARAMS);
  }
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

  void Check(SQLRETURN rc) const { odbc::Check(handle_, rc, codePage_); }

  // Binds every parameter to its buffer and runs the statement.
  void Execute(Statement& prepared) {
    SQLUSMALLINT number = 1;
    for (auto& b : prepared.bindings) {
      Check(SQLBindParameter(handle_.get(), number++, b.ioType, b.cType, b.sqlType, b.columnSize,
                             b.decimalDigits, b.buffer.data(), static_cast<SQLLEN>(b.buffer.size()),
                             &b.indicator));
    }
    Check(SQLExecDirect(handle_.get(), reinterpret_cast<SQLCHAR*>(prepared.text.data()),
                        static_cast<SQLINTEGER>(prepared.text.size())));
  }

  // Moves to the next result; false when there is none. Errors raised late by a procedure surface here.
  bool MoreResults() const {
    const SQLRETURN rc = SQLMoreResults(handle_.get());
    if (rc == SQL_NO_DATA) return false;
    Check(rc);
    return true;
  }

  SQLSMALLINT ColumnCount() const {
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(handle_.get(), &columns));
    return columns;
  }

  void ReadRows(SQLSMALLINT columns, ResultSet& result) const {
    std::vector<SQLSMALLINT> types;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      SQLCHAR name[256] = {};
      SQLSMALLINT nameLength = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      Check(
          SQLDescribeCol(handle_.get(), c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable));
      result.columns.push_back(codePage_.ToUtf8(reinterpret_cast<const char*>(name)));
      types.push_back(type);
    }
    for (;;) {
      const SQLRETURN rc = SQLFetch(handle_.get());
      if (rc == SQL_NO_DATA) break;
      Check(rc);
      auto& row = result.rows.emplace_back();
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        row.push_back(ReadColumn(c, types[c - 1]));
      }
    }
  }

 private:
  // Reads one column of the current row: integers and floats typed, everything else as text.
  Value ReadColumn(SQLUSMALLINT column, SQLSMALLINT sqlType) const {
    SQLLEN indicator = 0;
    switch (sqlType) {
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
      case SQL_BIT: {
        SQLBIGINT v = 0;
        Check(SQLGetData(handle_.get(), column, SQL_C_SBIGINT, &v, sizeof v, &indicator));
        return indicator == SQL_NULL_DATA ? Value() : Value::Integer(v);
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: {
        double v = 0;
        Check(SQLGetData(handle_.get(), column, SQL_C_DOUBLE, &v, sizeof v, &indicator));
        return indicator == SQL_NULL_DATA ? Value() : Value::Float(v);
      }
      default:
        break;
    }
    // Text in pieces until the driver has given all of it; converted whole, since a character of a
    // double-byte code page may straddle two pieces.
    std::string text;
    char chunk[4096];
    for (;;) {
      const SQLRETURN rc = SQLGetData(handle_.get(), column, SQL_C_CHAR, chunk, sizeof chunk, &indicator);
      if (rc == SQL_NO_DATA) break;
      Check(rc);
      if (indicator == SQL_NULL_DATA) return Value();
      const std::size_t room = sizeof chunk - 1;
      const bool partial = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room;
      text.append(chunk, partial ? room : static_cast<std::size_t>(indicator));
      if (!partial) break;
    }
    return Value::Text(codePage_.ToUtf8(text));
  }

  Handle handle_;
  const CodePage& codePage_;
};

}  // namespace

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
  if (!SQL_SUCCEEDED(rc))
    throw DatabaseError("Cannot allocate an ODBC handle (code " + std::to_string(rc) + ")");
}

Handle::~Handle() { SQLFreeHandle(type_, handle_); }

Session::Session(std::string_view connectionString, CodePage codePage, std::chrono::seconds loginTimeout)
    : codePage_(std::move(codePage)), environment_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
  Check(
      environment_,
      SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
      codePage_);
  connection_ = std::make_unique<Handle>(SQL_HANDLE_DBC, environment_.get());
  const auto seconds = static_cast<std::uintptr_t>(loginTimeout.count());
  Check(
      *connection_,
      SQLSetConnectAttr(connection_->get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0),
      codePage_);
  std::string text = codePage_.FromUtf8(connectionString);
  Check(*connection_,
        SQLDriverConnect(connection_->get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                         static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        codePage_);
  try {
    // Auto-commit: the server commits each statement as it completes.
    Check(*connection_,
          SQLSetConnectAttr(connection_->get(), SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
          codePage_);
  } catch (...) {
    // The destructor does not run for a half-made session; a connected handle cannot be freed.
    SQLDisconnect(connection_->get());
    throw;
  }
}

Session::~Session() { SQLDisconnect(connection_->get()); }

ResultSet Session::Query(std::string_view sql, const std::vector<Param>& params) {
  Statement prepared = BuildStatement(sql, params, codePage_);
  StatementRun run(*connection_, codePage_);
  run.Execute(prepared);
  ResultSet result;
  // The first result set with columns is the query's; later ones are consumed and dropped.
  bool found = false;
  do {
    const SQLSMALLINT columns = run.ColumnCount();
    if (columns > 0 && !found) {
      found = true;
      run.ReadRows(columns, result);
    }
  } while (run.MoreResults());
  return result;
}

void Session::Call(std::string_view callText, std::vector<Param>& params) {
  Statement prepared = BuildStatement(callText, params, codePage_);
  StatementRun run(*connection_, codePage_);
  run.Execute(prepared);
  // Output parameters arrive only after every result set has been consumed.
  while (run.MoreResults()) {
  }
  ReadOutputs(prepared, params, codePage_);
}

void Session::Execute(std::string_view sql) {
  Statement prepared = BuildStatement(sql, {}, codePage_);
  StatementRun run(*connection_, codePage_);
  run.Execute(prepared);
  while (run.MoreResults()) {
  }
}

}  // namespace db::odbc
