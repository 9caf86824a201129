/*
 * Scans SQL text once from left to right, turning ":name" markers into "?" and copying quoted
 * texts and comments through unchanged. At each position SkipQuotedOrComment decides whether a
 * quoted or commented span starts. ToPositional copies such a span whole, or else looks for a
 * marker. ParamNames removes repeated names from the result.
 */
#include "platform/db/SqlText.h"

#include <cctype>

#include "platform/db/Param.h"

namespace db {
namespace {

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Index just past a quoted text or comment starting at `i`, or `i` when none starts there.
std::size_t SkipQuotedOrComment(std::string_view sql, std::size_t i) {
  const char c = sql[i];
  if (c == '\'' || c == '"' || c == '[') {
    const char close = c == '[' ? ']' : c;
    std::size_t j = i + 1;
    while (j < sql.size()) {
      if (sql[j] == close) {
        // A doubled closing character stands for itself inside the quotes.
        if (j + 1 < sql.size() && sql[j + 1] == close) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    // An unclosed quote runs to the end of the text, so no marker after it is replaced.
    return sql.size();
  }
  if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
    const std::size_t end = sql.find('\n', i);
    // The newline itself is left for the main loop to copy.
    return end == std::string_view::npos ? sql.size() : end;
  }
  if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
    const std::size_t end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return i;
}

}  // namespace

PositionalSql ToPositional(std::string_view sql) {
  PositionalSql result;
  result.text.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const std::size_t skipped = SkipQuotedOrComment(sql, i);
    if (skipped != i) {
      result.text.append(sql.substr(i, skipped - i));
      i = skipped;
      continue;
    }
    if (sql[i] == ':' && i + 1 < sql.size()) {
      if (sql[i + 1] == ':') {
        // Kept as is, so in a cast such as "x::int" the "int" is not read as a marker.
        result.text.append("::");
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      if (end > i + 1) {
        result.names.emplace_back(sql.substr(i + 1, end - i - 1));
        result.text.push_back('?');
        i = end;
        continue;
      }
    }
    // Example: "a = :id and b = ':x'" gives "a = ? and b = ':x'" with names ["id"]; a lone ':' is
    // copied here.
    result.text.push_back(sql[i]);
    ++i;
  }
  return result;
}

std::vector<std::string> ParamNames(std::string_view sql) {
  std::vector<std::string> distinct;
  for (auto& name : ToPositional(sql).names) {
    bool seen = false;
    for (const auto& known : distinct) seen = seen || SameName(known, name);
    // The first spelling seen is kept: ":Id, :ID" gives ["Id"].
    if (!seen) distinct.push_back(std::move(name));
  }
  return distinct;
}

}  // namespace db
