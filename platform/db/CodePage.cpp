/*
 * Converts text between UTF-8 and one code page chosen by name. The constructor builds each POCO
 * encoding in the factory table in turn until one accepts the name, keeps it, and notes whether it
 * is a Windows code page, whose C1 controls then count as undefined. FromUtf8 decodes one UTF-8
 * character at a time with NextUtf8 and asks the encoding for its bytes, writing "?" where there
 * are none. ToUtf8 asks the encoding for each byte or byte pair and re-encodes the code point with
 * AppendUtf8, writing U+FFFD where it is undefined. Both keep going through bad input and never
 * throw on it.
 */
#include "platform/db/CodePage.h"

#include <Poco/ISO8859_10Encoding.h>
#include <Poco/ISO8859_11Encoding.h>
#include <Poco/ISO8859_13Encoding.h>
#include <Poco/ISO8859_14Encoding.h>
#include <Poco/ISO8859_16Encoding.h>
#include <Poco/ISO8859_3Encoding.h>
#include <Poco/ISO8859_4Encoding.h>
#include <Poco/ISO8859_5Encoding.h>
#include <Poco/ISO8859_6Encoding.h>
#include <Poco/ISO8859_7Encoding.h>
#include <Poco/ISO8859_8Encoding.h>
#include <Poco/ISO8859_9Encoding.h>
#include <Poco/Latin1Encoding.h>
#include <Poco/Latin2Encoding.h>
#include <Poco/Latin9Encoding.h>
#include <Poco/TextEncoding.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1250Encoding.h>
#include <Poco/Windows1251Encoding.h>
#include <Poco/Windows1252Encoding.h>
#include <Poco/Windows1253Encoding.h>
#include <Poco/Windows1254Encoding.h>
#include <Poco/Windows1255Encoding.h>
#include <Poco/Windows1256Encoding.h>
#include <Poco/Windows1257Encoding.h>
#include <Poco/Windows1258Encoding.h>
#include <Poco/Windows874Encoding.h>
#include <Poco/Windows932Encoding.h>
#include <Poco/Windows936Encoding.h>
#include <Poco/Windows949Encoding.h>
#include <Poco/Windows950Encoding.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/db/Error.h"

namespace db {
namespace {

constexpr char kMissing = '?';
constexpr char32_t kReplacement = 0xFFFD;

using EncodingFactory = std::shared_ptr<const Poco::TextEncoding> (*)();

// One instantiation per encoding type, so the table holds plain function pointers and an encoding
// is built only when the constructor tries it.
template <class TEncoding>
std::shared_ptr<const Poco::TextEncoding> Make() {
  return std::make_shared<const TEncoding>();
}

// The code pages we convert to: the Windows ANSI code pages, the ISO 8859 family and UTF-8. Each
// encoding knows its own names (Poco::TextEncoding::isA).
constexpr auto kEncodings = std::to_array<EncodingFactory>({
    Make<Poco::Windows1252Encoding>, Make<Poco::Windows1250Encoding>, Make<Poco::Windows1251Encoding>,
    Make<Poco::Windows1253Encoding>, Make<Poco::Windows1254Encoding>, Make<Poco::Windows1255Encoding>,
    Make<Poco::Windows1256Encoding>, Make<Poco::Windows1257Encoding>, Make<Poco::Windows1258Encoding>,
    Make<Poco::Windows874Encoding>,  Make<Poco::Windows932Encoding>,  Make<Poco::Windows936Encoding>,
    Make<Poco::Windows949Encoding>,  Make<Poco::Windows950Encoding>,  Make<Poco::Latin1Encoding>,
    Make<Poco::Latin2Encoding>,      Make<Poco::ISO8859_3Encoding>,   Make<Poco::ISO8859_4Encoding>,
    Make<Poco::ISO8859_5Encoding>,   Make<Poco::ISO8859_6Encoding>,   Make<Poco::ISO8859_7Encoding>,
    Make<Poco::ISO8859_8Encoding>,   Make<Poco::ISO8859_9Encoding>,   Make<Poco::ISO8859_10Encoding>,
    Make<Poco::ISO8859_11Encoding>,  Make<Poco::ISO8859_13Encoding>,  Make<Poco::ISO8859_14Encoding>,
    Make<Poco::Latin9Encoding>,      Make<Poco::ISO8859_16Encoding>,  Make<Poco::UTF8Encoding>,
});

// The next character of UTF-8 text, or nullopt for an invalid sequence; `length` is what was taken:
// the whole character, or the longest start of a valid sequence (at least one byte), so that a valid
// character after a cut-short one is never swallowed.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& length) {
  // Bytes are read as unsigned so that comparisons with 0x80 and above hold whatever the
  // signedness of char.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // Set before any check, so an invalid lead byte is taken alone. The text must not be empty,
  // since byte(0) is read unchecked; FromUtf8 calls only while text remains.
  length = 1;
  if (lead < 0x80) return lead;
  int trailing = 0;
  char32_t value = 0;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 to 0xFF start nothing, so they fall to
  // the invalid branch. Example: C3 A9 gives value 0x03, then (0x03 << 6) | 0x29 = 0xE9, with
  // length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return std::nullopt;
  }
  // Only the first trailing byte has the narrowed range; later ones take 0x80 to 0xBF. length
  // grows only after a byte is accepted. Example: E2 82 then 'A' fails at 'A' with length 2, so
  // 'A' is read as the next character.
  for (int i = 1; i <= trailing; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (at >= text.size()) return std::nullopt;
    const unsigned char next = byte(at);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
    length = at + 1;
  }
  return value;
}

// Picks 1 to 4 bytes by the code point's range, with no check for surrogates or values past
// U+10FFFF; ToUtf8 passes only Encodable values or U+FFFD. Example: U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A code point from the encoding's tables that UTF-8 can hold.
bool Encodable(int c) { return c >= 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

bool IsC1Control(long c) { return c >= 0x80 && c <= 0x9F; }

}  // namespace

// The first table entry whose isA accepts the name wins. name_ keeps the text as given, not the
// canonical name.
CodePage::CodePage(std::string_view name) : name_(name) {
  for (const EncodingFactory make : kEncodings) {
    auto encoding = make();
    if (encoding->isA(name_)) {
      // Only an encoding whose canonical name starts with "windows-" treats its C1 controls as
      // undefined.
      c1Undefined_ = std::string_view(encoding->canonicalName()).starts_with("windows-");
      encoding_ = std::move(encoding);
      return;
    }
  }
  throw DatabaseError("Unknown code page '" + name_ + "'");
}

std::string CodePage::CharsetName() const {
  std::string name = encoding_->canonicalName();
  constexpr std::string_view kWindows = "windows-";
  // Example: "windows-932" becomes "CP932"; "ISO-8859-2" keeps its form and is only upper-cased.
  if (name.starts_with(kWindows)) name = "CP" + name.substr(kWindows.size());
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string CodePage::FromUtf8(std::string_view utf8) const {
  std::string out;
  out.reserve(utf8.size());
  // Room for any one character's bytes. A convert result of zero or less is taken as missing.
  unsigned char bytes[8];
  while (!utf8.empty()) {
    std::size_t length = 0;
    const std::optional<char32_t> c = NextUtf8(utf8, length);
    // The prefix is dropped before converting, and length is always at least 1, so even an invalid
    // sequence advances and the loop ends.
    utf8.remove_prefix(length);
    // A C1 control in a Windows code page skips convert, which would map it, and becomes "?".
    const bool missing = !c || (c1Undefined_ && IsC1Control(*c));
    const int written = missing ? 0 : encoding_->convert(static_cast<int>(*c), bytes, sizeof bytes);
    if (written <= 0) {
      out.push_back(kMissing);
    } else {
      out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(written));
    }
  }
  return out;
}

std::string CodePage::ToUtf8(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t left = text.size() - at;
    // One byte first: a code point, or -n for a lead byte of an n-byte character.
    int c = encoding_->queryConvert(bytes + at, 1);
    std::size_t taken = 1;
    // A lead byte: -c bytes make the character.
    if (c < -1 && static_cast<std::size_t>(-c) <= left) {
      taken = static_cast<std::size_t>(-c);
      c = encoding_->queryConvert(bytes + at, static_cast<int>(taken));
      // The trail byte is then read again as a character of its own, so a valid character after a
      // bad lead byte is kept.
      if (!Encodable(c)) taken = 1;  // an undefined pair: only its first byte is spent
    }
    // c may still be negative here; Encodable rejects it, as well as surrogates and values past
    // U+10FFFF.
    const bool defined = Encodable(c) && !(c1Undefined_ && IsC1Control(c));
    AppendUtf8(out, defined ? static_cast<char32_t>(c) : kReplacement);
    at += taken;
  }
  return out;
}

}  // namespace db
