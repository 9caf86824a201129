// The reply side of the vision call: decoding the body to UTF-8 and finding the answer in it.

#include <Poco/Encodings.h>
#include <Poco/Net/MediaType.h>
#include <Poco/TextConverter.h>
#include <Poco/TextEncoding.h>
#include <Poco/UTF8Encoding.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"

namespace AppUtils::internal {

namespace {

using Json = nlohmann::json;

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

[[noreturn]] void ThrowUndecodable(const std::string& charset, const std::string& reason = {}) {
  throw VisionTransportError("The vision service's reply cannot be decoded as " + charset +
                             (reason.empty() ? "" : ": " + reason));
}

void CheckUtf8(const std::string& body, const std::string& charset) {
  for (std::size_t i = 0; i < body.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(body, i, code);
    if (length == 0) ThrowUndecodable(charset);
    i += length;
  }
}

// A UTF-16 or UTF-32 charset: its code unit size and the byte order its name gives.
struct UnicodeForm {
  enum class Order { ByMark, Little, Big };
  std::size_t unitSize;  // 2 or 4
  Order order;
};

// "utf-16", "utf16", "utf-16le", "utf16be", "utf-32", "utf32le" and so on (name lowered); nothing for any
// other charset.
std::optional<UnicodeForm> UnicodeFormNamed(std::string_view name) {
  if (!name.starts_with("utf")) return std::nullopt;
  name.remove_prefix(3);
  if (name.starts_with('-')) name.remove_prefix(1);
  std::size_t unitSize = 0;
  if (name.starts_with("16")) {
    unitSize = 2;
  } else if (name.starts_with("32")) {
    unitSize = 4;
  } else {
    return std::nullopt;
  }
  name.remove_prefix(2);
  if (name.empty()) return UnicodeForm{unitSize, UnicodeForm::Order::ByMark};
  if (name == "le") return UnicodeForm{unitSize, UnicodeForm::Order::Little};
  if (name == "be") return UnicodeForm{unitSize, UnicodeForm::Order::Big};
  return std::nullopt;
}

// Poco's UTF-16 and UTF-32 converters take the machine's byte order and let lone surrogates through;
// this one is strict. The unmarked forms take their order from a byte-order mark, which is removed, and
// are big-endian without one. In the forms whose name gives the order, a leading U+FEFF is a character
// of the text (a zero-width no-break space) and stays.
std::string DecodeUtf16Or32(const std::string& body, UnicodeForm form, const std::string& charset) {
  const std::size_t unitSize = form.unitSize;
  if (body.size() % unitSize != 0) {
    ThrowUndecodable(charset, "its " + std::to_string(body.size()) + " bytes are not a whole number of " +
                                  std::to_string(unitSize) + "-byte units");
  }
  const auto unitAt = [&body, unitSize](std::size_t at, bool bigEndian) {
    char32_t unit = 0;
    for (std::size_t k = 0; k < unitSize; ++k) {
      unit = (unit << 8) | static_cast<unsigned char>(body[bigEndian ? at + k : at + unitSize - 1 - k]);
    }
    return unit;
  };
  constexpr char32_t kByteOrderMark = 0xFEFF;
  bool bigEndian = form.order != UnicodeForm::Order::Little;
  std::size_t i = 0;
  if (form.order == UnicodeForm::Order::ByMark && !body.empty()) {
    if (unitAt(0, false) == kByteOrderMark) {
      bigEndian = false;
      i = unitSize;
    } else if (unitAt(0, true) == kByteOrderMark) {
      i = unitSize;
    }
  }
  const auto isSurrogate = [](char32_t code) { return code >= 0xD800 && code <= 0xDFFF; };

  std::string text;
  text.reserve(body.size());
  while (i < body.size()) {
    const std::size_t at = i;
    char32_t code = unitAt(i, bigEndian);
    i += unitSize;
    if (unitSize == 2 && code >= 0xD800 && code <= 0xDBFF && i < body.size()) {
      const char32_t low = unitAt(i, bigEndian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += unitSize;
      }
    }
    if (isSurrogate(code)) {
      ThrowUndecodable(charset, std::string(unitSize == 2 ? "an unpaired" : "a") + " surrogate at byte " +
                                    std::to_string(at));
    }
    if (code > 0x10FFFF) ThrowUndecodable(charset, "a value above U+10FFFF at byte " + std::to_string(at));
    AppendUtf8(text, code);
  }
  return text;
}

// Checks that a reply is one well-formed JSON value and copies out of it only the path that is read,
// choices[0].message.content: names matched exactly, the first of a repeated name counting. Everything
// else is checked against the JSON grammar alone and left out, so that numbers of any size and unpaired
// surrogate escapes there are accepted: the JSON reader refuses both while converting them, though
// nobody reads them. A value on the path that is not walked keeps its kind (a number becomes 0, a string
// other than the content ""), so that the walk tells a wrong kind from a missing member. Iterative where
// the nesting is the peer's choice.
class ReadPathCopier {
 public:
  explicit ReadPathCopier(std::string_view text) : text_(text) {}

  std::string Copy() {
    constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
    if (text_.starts_with(kUtf8ByteOrderMark)) pos_ = kUtf8ByteOrderMark.size();
    std::string out;
    OnPath(Step::Root, out);
    SkipWhiteSpace();
    if (pos_ != text_.size()) Fail("text after the value");
    return out;
  }

 private:
  // Where on the path a value stands, and the member or element that leads on from it.
  enum class Step { Root, Choices, FirstChoice, Message, Content };

  static std::string_view MemberReadIn(Step step) {
    switch (step) {
      case Step::Root:
        return "choices";
      case Step::FirstChoice:
        return "message";
      case Step::Message:
        return "content";
      default:
        return {};
    }
  }
  static Step NextStep(Step step) { return static_cast<Step>(static_cast<int>(step) + 1); }

  [[noreturn]] void Fail(const std::string& what) const {
    throw VisionReplyError("The vision service's reply is not valid JSON: " + what + " at byte " +
                           std::to_string(pos_));
  }

  char Peek() {
    SkipWhiteSpace();
    if (pos_ >= text_.size()) Fail("the text ends where more is due");
    return text_[pos_];
  }
  void Expect(char c) {
    if (Peek() != c) Fail(std::string("'") + c + "' expected");
    ++pos_;
  }
  void SkipWhiteSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // One value at `step` of the path, copied to out as described above.
  void OnPath(Step step, std::string& out) {
    const char c = Peek();
    if (step == Step::Content && c == '"') {
      const std::size_t start = pos_;
      if (const std::optional<std::size_t> unpaired = ReadString(nullptr)) {
        throw VisionReplyError(
            "The vision service's answer \"content\" is not text: it holds an unpaired "
            "surrogate escape at byte " +
            std::to_string(*unpaired));
      }
      out.append(text_.substr(start, pos_ - start));
    } else if (c == '{' && !MemberReadIn(step).empty()) {
      OnPathObject(step, out);
    } else if (c == '[' && step == Step::Choices) {
      OnPathArray(out);
    } else {
      SkipValue();
      // clang-format off
      switch (c) {
        case '{': out += "{}"; break;
        case '[': out += "[]"; break;
        case '"': out += "\"\""; break;
        case 't': out += "true"; break;
        case 'f': out += "false"; break;
        case 'n': out += "null"; break;
        default:  out += '0';  // a number: SkipValue accepts nothing else
      }
      // clang-format on
    }
  }

  void OnPathObject(Step step, std::string& out) {
    ++pos_;
    out += '{';
    bool found = false;
    if (Peek() == '}') {
      ++pos_;
    } else {
      do {
        const std::string name = MemberName();
        if (!found && name == MemberReadIn(step)) {
          found = true;
          out.append("\"").append(name).append("\":");
          OnPath(NextStep(step), out);
        } else {
          SkipValue();
        }
      } while (AnotherOrClose('}'));
    }
    out += '}';
  }

  void OnPathArray(std::string& out) {
    ++pos_;
    out += '[';
    if (Peek() == ']') {
      ++pos_;
    } else {
      OnPath(Step::FirstChoice, out);
      while (AnotherOrClose(']')) SkipValue();
    }
    out += ']';
  }

  // After a member or element: true past a ",", false past the container's closing bracket.
  bool AnotherOrClose(char close) {
    const char c = Peek();
    if (c != ',' && c != close) Fail(std::string("',' or '") + close + "' expected");
    ++pos_;
    return c == ',';
  }

  // A member's name and its colon; the name with its escapes decoded.
  std::string MemberName() {
    if (Peek() != '"') Fail("a member name expected");
    std::string name;
    ReadString(&name);
    Expect(':');
    return name;
  }

  // Any value, checked and skipped.
  void SkipValue() {
    std::vector<char> open;  // the closing bracket of each container the skip is inside
    for (;;) {
      const char c = Peek();
      if (c == '{' || c == '[') {
        ++pos_;
        const char close = c == '{' ? '}' : ']';
        if (Peek() != close) {
          open.push_back(close);
          if (close == '}') MemberName();
          continue;  // to the first member's value or the first element
        }
        ++pos_;  // an empty container
      } else {
        SkipScalar();
      }
      // After a value: leave every container that ends here; stop when none is left open.
      for (;;) {
        if (open.empty()) return;
        if (AnotherOrClose(open.back())) {
          if (open.back() == '}') MemberName();
          break;
        }
        open.pop_back();
      }
    }
  }

  void SkipScalar() {
    const char c = Peek();
    if (c == '"') {
      ReadString(nullptr);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      SkipNumber();
    } else {
      for (const std::string_view literal : {"true", "false", "null"}) {
        if (text_.substr(pos_, literal.size()) == literal) {
          pos_ += literal.size();
          return;
        }
      }
      Fail("a value expected");
    }
  }

  // Any number of digits, fraction and exponent: its size plays no part.
  void SkipNumber() {
    const auto isDigit = [this] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    const auto digits = [&] {
      if (!isDigit()) Fail("a digit expected");
      while (isDigit()) ++pos_;
    };
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      digits();
    }
  }

  // The string at pos_, checked and passed over; its characters are appended to decoded when given (an
  // unpaired surrogate escape as U+FFFD, which only names are decoded for). Returns the byte offset of the
  // first unpaired surrogate escape, if any.
  std::optional<std::size_t> ReadString(std::string* decoded) {
    std::optional<std::size_t> unpaired;
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= text_.size()) Fail("a string is not closed");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return unpaired;
      }
      if (c == '\\') {
        const std::size_t escape = pos_;
        char32_t code = Escape();
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
          const std::size_t next = pos_;
          const char32_t low = Escape();
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else {
            pos_ = next;  // read again as a character of its own
          }
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
          if (!unpaired) unpaired = escape;
          code = 0xFFFD;
        }
        if (decoded != nullptr) AppendUtf8(*decoded, code);
      } else if (static_cast<unsigned char>(c) < 0x20) {
        Fail("a control character in a string");
      } else {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text_, pos_, code);
        if (length == 0) Fail("malformed UTF-8 in a string");
        if (decoded != nullptr) decoded->append(text_.substr(pos_, length));
        pos_ += length;
      }
    }
  }

  // The escape at pos_ (a backslash and what follows), as the code it stands for.
  char32_t Escape() {
    ++pos_;
    if (pos_ >= text_.size()) Fail("a string is not closed");
    const char c = text_[pos_++];
    // clang-format off
    switch (c) {
      case '"': case '\\': case '/': return static_cast<char32_t>(c);
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'u': break;
      default: --pos_; Fail("an unknown escape in a string");
    }
    // clang-format on
    char32_t unit = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      const char h = pos_ < text_.size() ? text_[pos_] : '\0';
      int value = -1;
      if (h >= '0' && h <= '9') value = h - '0';
      if (h >= 'a' && h <= 'f') value = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') value = h - 'A' + 10;
      if (value < 0) Fail("four hexadecimal digits expected after \\u");
      unit = (unit << 4) | static_cast<char32_t>(value);
    }
    return unit;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

const Json& Member(const Json& object, const char* name, const char* where) {
  const auto found = object.find(name);
  if (found == object.end()) {
    throw VisionReplyError(std::string("The vision service's reply has no member \"") + name + "\" in " +
                           where);
  }
  return *found;
}

}  // namespace

std::string DecodeReplyBody(std::string body, const std::string& contentType) {
  std::string charset;
  if (!contentType.empty()) {
    const Poco::Net::MediaType mediaType(contentType);
    if (mediaType.hasParameter("charset")) charset = LowerAscii(mediaType.getParameter("charset"));
    charset.erase(0, charset.find_first_not_of(" \t"));
    charset.erase(charset.find_last_not_of(" \t") + 1);
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    CheckUtf8(body, "UTF-8");
    return body;  // already the text: moved out, not copied
  }
  // Every UTF-16 and UTF-32 name Poco knows is one of these, so none reaches its converters.
  if (const auto form = UnicodeFormNamed(charset)) return DecodeUtf16Or32(body, *form, charset);

  static std::once_flag extraEncodings;
  std::call_once(extraEncodings, [] { Poco::registerExtraEncodings(); });
  const Poco::TextEncoding::Ptr encoding = Poco::TextEncoding::find(charset);
  if (encoding.isNull()) {
    throw VisionTransportError("The vision service's reply uses the unknown charset \"" + charset + "\"");
  }
  Poco::UTF8Encoding utf8;
  Poco::TextConverter converter(*encoding, utf8);
  std::string text;
  if (converter.convert(body, text) != 0) ThrowUndecodable(charset);
  return text;
}

std::string ContentOfReply(const std::string& replyText) {
  const std::string readPath = ReadPathCopier(replyText).Copy();
  Json reply;
  try {
    reply = Json::parse(readPath);
  } catch (const Json::exception& error) {
    // Not expected: the copy holds only JSON that has been checked.
    throw VisionReplyError(std::string("The vision service's reply cannot be read: ") + error.what());
  }
  if (!reply.is_object()) throw VisionReplyError("The vision service's reply is not a JSON object");

  const Json& choices = Member(reply, "choices", "the reply");
  if (!choices.is_array())
    throw VisionReplyError("The vision service's reply member \"choices\" is not an array");
  if (choices.empty()) throw VisionReplyError("The vision service's reply holds no choices");
  const Json& choice = choices.front();
  if (!choice.is_object()) throw VisionReplyError("The vision service's first choice is not an object");
  const Json& message = Member(choice, "message", "the first choice");
  if (!message.is_object())
    throw VisionReplyError("The vision service's first choice has a \"message\" that is not an object");
  const Json& content = Member(message, "content", "the first choice's message");
  if (content.is_null()) return {};
  if (!content.is_string())
    throw VisionReplyError("The vision service's answer \"content\" is neither text nor null");
  return content.get<std::string>();
}

}  // namespace AppUtils::internal
