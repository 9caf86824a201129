/*
 * Turns a statement with ":name" markers into ODBC text with one Binding per marker, and after
 * execution reads the output buffers back into the parameters. BuildStatement rewrites markers to
 * "?" through ToPositional, then for each marker finds its parameter and fills a Binding with the
 * value in the C type taken from the declared type or the held kind. Each Binding keeps its index
 * into the parameter list, so ReadOutputs, given the same Statement and list, decodes each
 * non-input buffer into the right Param. BraceValue and ConnectionString build the driver's
 * connection text.
 */
#include "platform/db/OdbcStatement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/db/Error.h"
#include "platform/db/Provider.h"
#include "platform/db/SqlText.h"

namespace db::odbc {
namespace {

// Beyond this many characters SQL Server takes a text only as varchar(max).
constexpr SQLULEN kMaxVarcharLength = 8000;

// Output and Result both bind as SQL_PARAM_OUTPUT, as does any direction not listed.
SQLSMALLINT IoType(ParamDirection direction) {
  switch (direction) {
    case ParamDirection::Input:
      return SQL_PARAM_INPUT;
    case ParamDirection::InputOutput:
      return SQL_PARAM_INPUT_OUTPUT;
    case ParamDirection::Output:
    case ParamDirection::Result:
      break;
  }
  return SQL_PARAM_OUTPUT;
}

// The type sent: the declared one, or for an undeclared parameter the kind of value it holds.
DataType TypeSent(const Param& param, const Value& value) {
  // An output-only parameter arrives here with a null value, so when undeclared it binds as text.
  if (param.GetDataType() != DataType::Unknown) return param.GetDataType();
  if (value.HoldsInteger()) return DataType::Integer;
  if (value.HoldsFloat()) return DataType::Float;
  return DataType::String;
}

template <class T>
void StoreScalar(Binding& binding, const Value& value, T scalar) {
  binding.buffer.resize(sizeof(T));
  std::memcpy(binding.buffer.data(), &scalar, sizeof(T));
  // The buffer keeps its full size even for null, so a value coming back has room; only the
  // indicator marks the null.
  binding.indicator = value.IsNull() ? SQL_NULL_DATA : static_cast<SQLLEN>(sizeof(T));
}

Binding MakeBinding(std::size_t index, const Param& param, const CodePage& codePage) {
  Binding binding;
  binding.param = index;
  binding.ioType = IoType(param.Direction());
  // An output-only parameter sends nothing; an input-output one sends its value, null included.
  const Value value = binding.ioType == SQL_PARAM_OUTPUT ? Value() : SendValue(param);
  const std::string what = "parameter '" + param.Name() + "'";
  switch (TypeSent(param, value)) {
    case DataType::Integer:
      binding.cType = SQL_C_SLONG;
      binding.sqlType = SQL_INTEGER;
      // Ten digits cover every 32-bit value.
      binding.columnSize = 10;
      StoreScalar<std::int32_t>(binding, value, value.AsInteger(what));
      break;
    case DataType::Float:
      binding.cType = SQL_C_DOUBLE;
      binding.sqlType = SQL_DOUBLE;
      binding.columnSize = 15;
      StoreScalar<double>(binding, value, value.AsFloat(what));
      break;
    case DataType::String:
    case DataType::Unknown: {
      const std::string text = value.IsNull() ? std::string() : codePage.FromUtf8(value.AsString());
      // Never shortened: a longer text widens the parameter.
      const SQLULEN declared = param.Size() > 0 ? static_cast<SQLULEN>(param.Size()) : 0;
      binding.cType = SQL_C_CHAR;
      // Example: declared 20 with "abc" gives 20, undeclared with "abc" gives 3, and undeclared
      // null gives 1, so the column size is never zero.
      binding.columnSize = std::max<SQLULEN>({declared, text.size(), 1});
      // A 9000-byte text gives columnSize 9000 and so SQL_LONGVARCHAR.
      binding.sqlType = binding.columnSize > kMaxVarcharLength ? SQL_LONGVARCHAR : SQL_VARCHAR;
      // An input needs only its own bytes; an output or input-output buffer must take up to
      // columnSize characters back, plus the terminating zero the assign adds.
      const std::size_t room = binding.ioType == SQL_PARAM_INPUT ? text.size() : binding.columnSize;
      binding.buffer.assign(room + 1, '\0');
      std::copy(text.begin(), text.end(), binding.buffer.begin());
      binding.indicator = value.IsNull() ? SQL_NULL_DATA : static_cast<SQLLEN>(text.size());
      break;
    }
  }
  return binding;
}

}  // namespace

Statement BuildStatement(std::string_view sql, const std::vector<Param>& params, const CodePage& codePage) {
  PositionalSql positional = ToPositional(sql);
  Statement statement;
  statement.text = codePage.FromUtf8(positional.text);
  statement.bindings.reserve(positional.names.size());
  for (const auto& name : positional.names) {
    const Param& param = FindParam(params, name);
    // FindParam returns a reference into `params`, so its distance from the start is its index; a
    // name repeated in the text gets one binding per occurrence, all with the same index.
    const auto index = static_cast<std::size_t>(&param - params.data());
    statement.bindings.push_back(MakeBinding(index, param, codePage));
  }
  return statement;
}

void ReadOutputs(const Statement& statement, std::vector<Param>& params, const CodePage& codePage) {
  for (const auto& binding : statement.bindings) {
    if (binding.ioType == SQL_PARAM_INPUT) continue;
    Param& param = params.at(binding.param);
    if (binding.indicator == SQL_NULL_DATA) {
      param.SetValue(Value());
      continue;
    }
    switch (binding.cType) {
      case SQL_C_SLONG: {
        std::int32_t v = 0;
        std::memcpy(&v, binding.buffer.data(), sizeof v);
        param.SetValue(Value::Integer(v));
        break;
      }
      case SQL_C_DOUBLE: {
        double v = 0;
        std::memcpy(&v, binding.buffer.data(), sizeof v);
        param.SetValue(Value::Float(v));
        break;
      }
      default: {
        // The last byte is kept for the terminator; a negative indicator other than SQL_NULL_DATA,
        // or one above this room, is refused instead of read.
        const std::size_t room = binding.buffer.size() - 1;
        if (binding.indicator < 0 || static_cast<std::size_t>(binding.indicator) > room) {
          throw DatabaseError("Output parameter '" + param.Name() + "' did not fit its " +
                              std::to_string(room) + " characters");
        }
        param.SetValue(Value::Text(codePage.ToUtf8(
            std::string_view(binding.buffer.data(), static_cast<std::size_t>(binding.indicator)))));
        break;
      }
    }
  }
}

std::string BraceValue(std::string_view value) {
  std::string braced = "{";
  for (const char c : value) {
    braced.push_back(c);
    // Example: "a}b" becomes "{a}}b}".
    if (c == '}') braced.push_back('}');
  }
  braced.push_back('}');
  return braced;
}

std::string ConnectionString(const ConnectionTarget& target) {
  std::string text = "Driver=" + BraceValue(kDriver) + ";Server=" + BraceValue(target.server);
  // Port 0 leaves Port out, so the driver uses its default.
  if (target.port > 0) text += ";Port=" + std::to_string(target.port);
  // The client charset is appended as given, without braces.
  text += ";Database=" + BraceValue(target.database) + ";UID=" + BraceValue(target.username) +
          ";PWD=" + BraceValue(target.password) + ";TDS_Version=7.4;ClientCharset=" + target.clientCharset;
  if (target.multipleActiveResultSets) text += ";MARS_Connection=Yes";
  return text;
}

}  // namespace db::odbc
