#pragma once

// Texts that travel as non-Unicode text travel in one of the host's ANSI code pages; ours are UTF-8.

#include <memory>
#include <string>
#include <string_view>

namespace Poco {
class TextEncoding;
}

namespace db {

class CodePage {
 public:
  // `name` as iconv and POCO both know it, e.g. "windows-1252", "cp1250", "ISO-8859-2", "windows-932";
  // letter case is ignored. Throws DatabaseError for a name that names no code page we can convert to.
  explicit CodePage(std::string_view name);

  const std::string& Name() const { return name_; }
  // The name by which iconv, and so FreeTDS, knows the code page: "CP1252", "CP932", "ISO-8859-2",
  // "UTF-8" (FreeTDS knows "CP932" but not "windows-932", and names only in upper case).
  std::string CharsetName() const;

  // Our UTF-8 text in the code page. A conversion, never a refusal: each character the code page lacks
  // becomes "?", and so does each invalid UTF-8 sequence (a byte that starts none, or the start of one
  // cut short, taken as far as it is valid).
  std::string FromUtf8(std::string_view utf8) const;
  // Text in the code page as UTF-8. A byte, or a byte pair of a double-byte code page, that the code
  // page leaves undefined becomes U+FFFD (the replacement character).
  std::string ToUtf8(std::string_view text) const;

 private:
  std::string name_;
  std::shared_ptr<const Poco::TextEncoding> encoding_;
  // The Windows code pages leave some bytes undefined (windows-1252: 0x81, 0x8D, 0x8F, 0x90, 0x9D).
  // POCO, like Windows, maps them to the C1 controls of the same number; iconv, which FreeTDS
  // converts with, refuses them. So in a Windows code page the C1 controls count as missing both ways.
  bool c1Undefined_ = false;
};

}  // namespace db
