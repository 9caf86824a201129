/*
 * Converts a nullable Value to text, a 32-bit integer or a double. Integer conversion accepts
 * whole floats and decimal text only within the 32-bit range, and every refusal throws
 * DatabaseError naming the caller's `what` label.
 */
#include "platform/db/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/db/Error.h"

namespace db {
namespace {

// Narrows a 64-bit value to 32 bits, e.g. 2147483647 passes while 2147483648 throws.
std::int32_t CheckedInt32(std::int64_t v, std::string_view what) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw DatabaseError("Value " + std::to_string(v) + " of " + std::string(what) +
                        " is out of the 32-bit integer range");
  }
  return static_cast<std::int32_t>(v);
}

// General format with 15 significant digits, as the client shows floats.
std::string FormatFloat(double v) {
  char text[64];
  // %.15g drops trailing zeros and switches to exponent form for very large or small values, e.g.
  // 0.5 gives "0.5" and 1e20 gives "1e+20"; 64 bytes hold any such result.
  const int n = std::snprintf(text, sizeof text, "%.15g", v);
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

std::string Value::AsString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FormatFloat(v); }
    std::string operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, storage_);
}

std::int32_t Value::AsInteger(std::string_view what) const {
  if (IsNull()) return 0;
  if (const auto* i = std::get_if<std::int64_t>(&storage_)) return CheckedInt32(*i, what);
  if (const auto* d = std::get_if<double>(&storage_)) {
    // Only finite whole numbers in range pass: 3.0 gives 3, while 2.5, NaN, infinity and 3e9
    // throw.
    if (!std::isfinite(*d) || *d != std::trunc(*d) || *d < -2147483648.0 || *d > 2147483647.0) {
      throw DatabaseError("Value " + FormatFloat(*d) + " of " + std::string(what) +
                          " is not a 32-bit integer");
    }
    return static_cast<std::int32_t>(*d);
  }
  const auto& text = std::get<std::string>(storage_);
  std::int64_t parsed = 0;
  // Parsed as 64-bit first, so "3000000000" parses and is then refused by CheckedInt32; only text
  // beyond the 64-bit range reaches result_out_of_range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec == std::errc::result_out_of_range) {
    throw DatabaseError("Value '" + text + "' of " + std::string(what) +
                        " is out of the 32-bit integer range");
  }
  // Leftover characters such as "12a" or "1.0" are refused, as are a leading '+' or spaces, which
  // from_chars does not accept.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw DatabaseError("'" + text + "' of " + std::string(what) + " is not a valid integer");
  }
  return CheckedInt32(parsed, what);
}

double Value::AsFloat(std::string_view what) const {
  if (IsNull()) return 0;
  if (const auto* i = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&storage_)) return *d;
  const auto& text = std::get<std::string>(storage_);
  double parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Any parse failure here, including a value too large for a double, is reported as not a valid
  // number.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw DatabaseError("'" + text + "' of " + std::string(what) + " is not a valid number");
  }
  return parsed;
}

}  // namespace db
