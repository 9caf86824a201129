#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Value.h"

namespace db {

enum class ParamDirection { Input, Output, InputOutput, Result };

// A parameter of a query or a stored procedure. Its value persists until it is set again or the
// procedure brings back a new one for an output parameter.
class Param {
 public:
  Param(std::string name, DataType type, int size, ParamDirection direction);

  const std::string& Name() const { return name_; }
  DataType GetDataType() const { return type_; }
  int Size() const { return size_; }  // declared size of a text; 0 when undeclared
  ParamDirection Direction() const { return direction_; }

  void SetAsString(std::string v) { value_ = Value::Text(std::move(v)); }
  void SetAsInteger(std::int32_t v) { value_ = Value::Integer(v); }
  void SetAsFloat(double v) { value_ = Value::Float(v); }
  void Clear() { value_ = Value(); }

  // Null reads as empty text; integers in decimal.
  std::string AsString() const { return value_.AsString(); }
  std::int32_t AsInteger() const;
  double AsFloat() const;
  bool IsNull() const { return value_.IsNull(); }

  const Value& GetValue() const { return value_; }
  void SetValue(Value v) { value_ = std::move(v); }

 private:
  std::string name_;
  DataType type_;
  int size_;
  ParamDirection direction_;
  Value value_;
};

// Letter case is ignored when parameters and fields are looked up by name.
bool SameName(std::string_view a, std::string_view b);

// Finds a parameter by name without regard to letter case; throws DatabaseError when there is none.
Param& FindParam(std::vector<Param>& params, std::string_view name);
const Param& FindParam(const std::vector<Param>& params, std::string_view name);

}  // namespace db
