#pragma once

// Turning a statement with ":name" markers and its parameters into an ODBC statement text with
// bindings, and reading output values back. Pure: no ODBC handle is involved, so it is testable
// without a server.

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/CodePage.h"
#include "platform/db/Param.h"

namespace db::odbc {

// One SQLBindParameter call's arguments with the buffer it points at.
struct Binding {
  std::size_t param = 0;  // index into the parameter list
  SQLSMALLINT ioType = SQL_PARAM_INPUT;
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN columnSize = 0;
  SQLSMALLINT decimalDigits = 0;
  std::vector<char> buffer;  // value going in, and room for the value coming out
  SQLLEN indicator = 0;      // byte length, or SQL_NULL_DATA
};

struct Statement {
  std::string text;
  std::vector<Binding> bindings;  // in marker order
};

// Builds the statement. Texts are sent as non-Unicode SQL_VARCHAR in `codePage` (converted from our
// UTF-8, as is the statement's text) of the declared size (or the converted value's length when
// longer: nothing is shortened), integers as SQL_INTEGER, floats as SQL_DOUBLE; a null value,
// including an unset input-output parameter, as SQL_NULL_DATA.
// Throws DatabaseError when a marker names no parameter.
Statement BuildStatement(std::string_view sql, const std::vector<Param>& params, const CodePage& codePage);

// Stores the values of output, input-output and result bindings back into `params`, texts converted
// from `codePage` to UTF-8. Throws DatabaseError when a returned text did not fit its buffer.
void ReadOutputs(const Statement& statement, std::vector<Param>& params, const CodePage& codePage);

// The ODBC driver the provider connects through (unixODBC's name for FreeTDS).
inline constexpr std::string_view kDriver = "FreeTDS";

// What the connection string names.
struct ConnectionTarget {
  std::string server;
  int port = 0;  // 0: the driver's default
  std::string database;
  std::string username;
  std::string password;
  bool multipleActiveResultSets = false;
  std::string clientCharset;  // the code page our texts travel in
};

// A connection-string value in braces, with "}" doubled, so ';', '=' and braces in it are data.
std::string BraceValue(std::string_view value);

// The SQLDriverConnect string for the FreeTDS driver. Its client charset is the code page that our
// texts are converted to before they reach the driver, so that, with a server whose collation has the
// same code page, the driver passes their bytes unchanged and never has to refuse one.
std::string ConnectionString(const ConnectionTarget& target);

}  // namespace db::odbc
