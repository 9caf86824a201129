// Reading the three label fields out of a model answer.

#include <string_view>

#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"

namespace AppUtils {

namespace {

// Space and every control character; bytes of multi-byte UTF-8 characters are above it.
constexpr bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

constexpr char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Leftmost position of the upper-case label in line with only "a" to "z" folded; npos when absent.
std::size_t FindLabel(std::string_view line, std::string_view label) {
  if (line.size() < label.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + label.size() <= line.size(); ++at) {
    std::size_t k = 0;
    while (k < label.size() && ToUpperAscii(line[at + k]) == label[k]) ++k;
    if (k == label.size()) return at;
  }
  return std::string_view::npos;
}

std::string ReadLabelField(std::string_view reply, std::string_view label) {
  std::size_t position = 0;
  while (position < reply.size()) {
    // A line ends at CR or LF; then one CR and then one LF are skipped, so CR LF is one break and LF CR two.
    std::size_t end = reply.find_first_of("\r\n", position);
    if (end == std::string_view::npos) end = reply.size();
    const std::string_view line = Trim(reply.substr(position, end - position));
    position = end;
    if (position < reply.size() && reply[position] == '\r') ++position;
    if (position < reply.size() && reply[position] == '\n') ++position;

    const std::size_t at = FindLabel(line, label);
    if (at != std::string_view::npos) {
      return internal::StripMarkdown(std::string(line.substr(at + label.size())));
    }
  }
  return "UNKNOWN";
}

}  // namespace

std::string ParseSerialNumber(const std::string& AGrokResponse) {
  return ReadLabelField(AGrokResponse, "SERIAL NUMBER:");
}

std::string ParseManufacturer(const std::string& AGrokResponse) {
  return ReadLabelField(AGrokResponse, "MANUFACTURER:");
}

std::string ParseHDDSize(const std::string& AGrokResponse) {
  return ReadLabelField(AGrokResponse, "HDD SIZE:");
}

namespace internal {

std::string StripMarkdown(const std::string& S) {
  std::string kept;
  kept.reserve(S.size());
  for (const char c : S) {
    if (c != '*') kept += c;
  }
  return std::string(Trim(kept));
}

}  // namespace internal

}  // namespace AppUtils
