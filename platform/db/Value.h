#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace db {

// Declared type of a parameter or a persistent field.
enum class DataType {
  Unknown,  // not declared: a value is sent with the type of what it holds
  Integer,  // 32-bit signed integer
  Float,    // 64-bit floating point
  String,   // non-Unicode text
};

// One nullable database value as the client holds it.
class Value {
 public:
  Value() = default;  // null
  static Value Integer(std::int64_t v) { return Value(Storage(v)); }
  static Value Float(double v) { return Value(Storage(v)); }
  static Value Text(std::string v) { return Value(Storage(std::move(v))); }

  bool IsNull() const { return std::holds_alternative<std::monostate>(storage_); }
  bool HoldsInteger() const { return std::holds_alternative<std::int64_t>(storage_); }
  bool HoldsFloat() const { return std::holds_alternative<double>(storage_); }
  bool HoldsText() const { return std::holds_alternative<std::string>(storage_); }

  // Null reads as empty text, integers in decimal, floats in general format (15 significant digits).
  std::string AsString() const;
  // Null reads as 0. Throws DatabaseError naming `what` when the value is not a whole number that
  // fits in 32 bits.
  std::int32_t AsInteger(std::string_view what = "value") const;
  // The held integer; only when HoldsInteger().
  std::int64_t Integer64() const { return std::get<std::int64_t>(storage_); }
  // Null reads as 0. Throws DatabaseError naming `what` when text is not a number.
  double AsFloat(std::string_view what = "value") const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string>;
  explicit Value(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

}  // namespace db
