#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Param.h"
#include "platform/db/Value.h"

namespace db {

class Connection;

// A persistent field: a column that the query's result must hold, read with the declared type.
struct FieldDef {
  std::string Name;
  DataType Type = DataType::String;
  int Size = 0;  // characters of a text field
};

// One column's value in the current row.
class Field {
 public:
  Field(std::string name, DataType type, Value value);

  const std::string& FieldName() const { return name_; }
  DataType GetDataType() const { return type_; }
  bool IsNull() const { return value_.IsNull(); }
  // 32-bit signed integer; throws DatabaseError when the value does not fit.
  std::int32_t AsInteger() const;
  std::string AsString() const;
  double AsFloat() const;
  const Value& GetValue() const { return value_; }

 private:
  std::string name_;
  DataType type_;
  Value value_;
};

// A SELECT with ":name" parameters. Opening runs it and keeps all its rows, readable until Close.
class Query {
 public:
  explicit Query(Connection& connection);

  // Sets the statement; its ":name" markers become the parameter list (unset, type from the value).
  void SetSQL(std::string sql);
  const std::string& SQL() const { return sql_; }

  // Declares a persistent field; opening fails when the result lacks its column.
  void AddField(FieldDef field);
  const std::vector<FieldDef>& Fields() const { return fields_; }

  Param& ParamByName(std::string_view name);
  const std::vector<Param>& Params() const { return params_; }

  // Opens a closed connection first. Throws DatabaseError (query left closed) on a client error
  // or when a persistent field's column is missing. Nothing happens when already open.
  void Open();
  void Close();  // nothing happens when already closed
  bool Active() const { return active_; }

  int RecordCount() const;
  // Record navigation; the first row is current after Open.
  void First() { row_ = 0; }
  void Next();
  bool Eof() const;

  // The current row's column (name without regard to letter case); throws DatabaseError when
  // closed, when there is no current row or no such column.
  Field FieldByName(std::string_view name) const;

 private:
  Connection& connection_;
  std::string sql_;
  std::vector<Param> params_;
  std::vector<FieldDef> fields_;
  bool active_ = false;
  std::vector<std::string> columns_;
  std::vector<std::vector<Value>> rows_;
  std::size_t row_ = 0;
};

}  // namespace db
