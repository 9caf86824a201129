/*
 * Converts a parameter's value for sending and finds parameters by name, ignoring letter case.
 */
#include "platform/db/Param.h"

#include <algorithm>
#include <cctype>

#include "platform/db/Error.h"
#include "platform/db/Provider.h"

namespace db {

Param::Param(std::string name, DataType type, int size, ParamDirection direction)
    : name_(std::move(name)), type_(type), size_(size), direction_(direction) {}

std::int32_t Param::AsInteger() const { return value_.AsInteger("parameter '" + name_ + "'"); }

double Param::AsFloat() const { return value_.AsFloat("parameter '" + name_ + "'"); }

// Null stays null whatever the declared type; otherwise the value is read through the Param
// accessors, so a conversion failure names the parameter.
Value SendValue(const Param& param) {
  if (param.IsNull()) return Value();
  switch (param.GetDataType()) {
    case DataType::Integer:
      return Value::Integer(param.AsInteger());
    case DataType::Float:
      return Value::Float(param.AsFloat());
    case DataType::String:
      return Value::Text(param.AsString());
    case DataType::Unknown:
      break;
  }
  return param.GetValue();
}

bool SameName(std::string_view a, std::string_view b) {
  // std::ranges::equal also compares lengths, so "id" and "Id2" never match; case is folded byte
  // by byte.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

namespace {
template <class Params>
auto& FindIn(Params& params, std::string_view name) {
  // When two parameters differ only in letter case, the first one in the list is returned.
  const auto found = std::ranges::find_if(params, [&](const Param& p) { return SameName(p.Name(), name); });
  if (found == params.end()) throw DatabaseError("Parameter '" + std::string(name) + "' not found");
  return *found;
}
}  // namespace

Param& FindParam(std::vector<Param>& params, std::string_view name) { return FindIn(params, name); }

const Param& FindParam(const std::vector<Param>& params, std::string_view name) {
  return FindIn(params, name);
}

}  // namespace db
