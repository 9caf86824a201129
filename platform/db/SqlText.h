#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db {

// A statement whose ":name" parameter markers were replaced by "?".
struct PositionalSql {
  std::string text;                // the statement with "?" markers
  std::vector<std::string> names;  // the marker names in order of appearance (repeats kept)
};

// Replaces every ":name" marker (letters, digits, '_') by "?". Quoted texts ('...', "...",
// [...]) and comments are left alone, as is "::" and a colon not followed by a name.
PositionalSql ToPositional(std::string_view sql);

// The distinct marker names in order of first appearance (letter case ignored).
std::vector<std::string> ParamNames(std::string_view sql);

}  // namespace db
