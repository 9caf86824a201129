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

// Builds the reply's value, keeping the first of a repeated member name (nlohmann's own DOM parser
// keeps the last). Never throws on malformed input: parse_error records the reason and stops.
class FirstMemberWinsBuilder final : public nlohmann::json_sax<Json> {
 public:
  Json& root() { return root_; }
  const std::string& error() const { return error_; }

  bool null() override { return Scalar(Json(nullptr)); }
  bool boolean(bool value) override { return Scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return Scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Scalar(Json(value)); }
  bool string(string_t& value) override { return Scalar(Json(std::move(value))); }
  bool binary(binary_t& value) override { return Scalar(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (skipDepth_ == 0) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

 private:
  // Where a new value goes; nullptr when it belongs to a member name already seen in its object.
  Json* Place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    const auto [member, inserted] = members.emplace(std::move(key_), std::move(value));
    return inserted ? &member->second : nullptr;
  }
  bool Scalar(Json value) {
    if (skipDepth_ == 0) Place(std::move(value));
    return true;
  }
  // Containers stay put while open: only the innermost open one grows.
  bool Open(Json container) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    Json* placed = Place(std::move(container));
    if (placed == nullptr) {
      skipDepth_ = 1;
    } else {
      open_.push_back(placed);
    }
    return true;
  }
  bool Close() {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::size_t skipDepth_ = 0;  // > 0 inside the value of a repeated member name
  std::string error_;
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
  FirstMemberWinsBuilder builder;
  // Strict: one value, white space around it allowed, nothing after it.
  if (!Json::sax_parse(replyText, &builder, Json::input_format_t::json, true)) {
    throw VisionReplyError("The vision service's reply is not valid JSON: " + builder.error());
  }
  const Json& reply = builder.root();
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
