// What the vision service answers and what CallGrokVision makes of it.

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/errors/FullTextError.h"
#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"
#include "tests/recognition/VisionTestSupport.h"
#include "tools/vision-standin/VisionStandin.h"

namespace {

using AppUtils::CallGrokVision;
using visionstandin::Reply;
using visionstandin::VisionStandin;

Reply JsonReply(int status, std::string body, std::string contentType = "application/json") {
  return Reply{status, {{"Content-Type", std::move(contentType)}}, std::move(body), {}};
}

class VisionReply : public ::testing::Test {
 protected:
  std::string Call(Reply reply) {
    standin_.setReply(std::move(reply));
    return CallGrokVision(visiontest::kTinyPng, visiontest::ServiceAt(standin_));
  }

  VisionStandin standin_;
};

struct StatusCase {
  int status;
  std::string body;
  std::string message;
};

class VisionReplyStatus : public VisionReply, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(VisionReplyStatus, AnythingBut200IsAnApiErrorWithTheBody) {
  const StatusCase& row = GetParam();
  try {
    Call(JsonReply(row.status, row.body));
    ADD_FAILURE() << "status " << row.status << " passed";
  } catch (const AppUtils::GrokApiError& error) {
    EXPECT_EQ(std::string(error.what()), row.message);
  }
  EXPECT_EQ(standin_.requests().size(), 1u) << "no retry";
}

const std::string kGoodBody = R"({"choices":[{"message":{"content":"fine"}}]})";

INSTANTIATE_TEST_SUITE_P(Statuses, VisionReplyStatus,
                         ::testing::Values(StatusCase{201, kGoodBody, "Grok API error: 201 - " + kGoodBody},
                                           StatusCase{204, "", "Grok API error: 204 - "},
                                           StatusCase{400, "bad request",
                                                      "Grok API error: 400 - bad request"},
                                           StatusCase{500, R"({"error":"overloaded"})",
                                                      R"(Grok API error: 500 - {"error":"overloaded"})"},
                                           StatusCase{503, "not { json", "Grok API error: 503 - not { json"}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

TEST_F(VisionReply, ErrorBodyReachesTheMessageWholeNulIncluded) {
  const std::string body("before\0after", 12);
  try {
    Call(Reply{500, {}, body, {}});
    ADD_FAILURE() << "status 500 passed";
  } catch (const AppUtils::GrokApiError& error) {
    const std::string whole = "Grok API error: 500 - " + body;
    EXPECT_EQ(error.message(), whole);
    EXPECT_EQ(errors::FullMessage(error), whole);
    // Copies keep it, as the exception travels to the alert.
    const AppUtils::GrokApiError copy = error;
    EXPECT_EQ(errors::FullMessage(copy), whole);
    // what() is a C string: it cannot carry the text beyond the NUL.
    EXPECT_STREQ(error.what(), "Grok API error: 500 - before");
  }
}

TEST(FullMessage, OfAnyOtherExceptionIsItsWhat) {
  EXPECT_EQ(errors::FullMessage(std::runtime_error("plain")), "plain");
  EXPECT_EQ(errors::FullMessage(std::bad_alloc()), std::bad_alloc().what());
}

struct ContentCase {
  std::string name;
  std::string body;
  std::string content;
};

class VisionReplyContent : public VisionReply, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(VisionReplyContent, IsTheFirstChoicesTextUnchanged) {
  EXPECT_EQ(Call(JsonReply(200, GetParam().body)), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VisionReplyContent,
    ::testing::Values(
        ContentCase{"SeveralChoices",
                    R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})", "one"},
        ContentCase{"NullContent", R"({"choices":[{"message":{"role":"assistant","content":null}}]})", ""},
        ContentCase{
            "OtherMembersIgnored",
            R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"ok","refusal":null},)"
            R"("finish_reason":"stop"}],"usage":{"total_tokens":9}})",
            "ok"},
        ContentCase{
            "NamesDifferingInCaseDoNotCount",
            R"({"Choices":[{"message":{"content":"wrong"}}],"choices":[{"Message":{"content":"wrong"},)"
            R"("message":{"CONTENT":"wrong","content":"right"}}]})",
            "right"},
        ContentCase{"RepeatedNameFirstCounts",
                    R"({"choices":[{"message":{"content":"first","content":"second"}}],)"
                    R"("choices":[{"message":{"content":"later"}}]})",
                    "first"},
        ContentCase{
            "RepeatedContainerValueSkippedWhole",
            R"({"choices":[{"message":{"content":"first"},"message":{"content":"second","x":[{"content":1}]}}]})",
            "first"},
        ContentCase{"WhiteSpaceAroundTheValue", " \r\n\t" + kGoodBody + "\n", "fine"},
        ContentCase{
            "AnswerKeptAsItIs",
            R"({"choices":[{"message":{"content":"  **MANUFACTURER:** WD \r\n\tSERIAL NUMBER: X  \n"}}]})",
            "  **MANUFACTURER:** WD \r\n\tSERIAL NUMBER: X  \n"}),
    [](const auto& info) { return info.param.name; });

class VisionReplyMalformed : public VisionReply, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(VisionReplyMalformed, IsAReplyError) {
  EXPECT_THROW(Call(JsonReply(200, GetParam().body)), AppUtils::VisionReplyError);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VisionReplyMalformed,
    ::testing::Values(ContentCase{"TextAfterTheValue", kGoodBody + " trailing", ""},
                      ContentCase{"SecondValue", kGoodBody + kGoodBody, ""},
                      ContentCase{"NotJson", "fine", ""}, ContentCase{"Empty", "", ""},
                      ContentCase{"NotAnObject", "[" + kGoodBody + "]", ""},
                      ContentCase{"NoChoices", R"({"Choices":[{"message":{"content":"x"}}]})", ""},
                      ContentCase{"EmptyChoices", R"({"choices":[]})", ""},
                      ContentCase{"ChoicesNotAnArray", R"({"choices":{"message":{"content":"x"}}})", ""},
                      ContentCase{"ChoiceNotAnObject", R"({"choices":["x"]})", ""},
                      ContentCase{"NoMessage", R"({"choices":[{"text":"x"}]})", ""},
                      ContentCase{"MessageNotAnObject", R"({"choices":[{"message":"x"}]})", ""},
                      ContentCase{"NoContent", R"({"choices":[{"message":{"role":"assistant"}}]})", ""},
                      ContentCase{"ContentAnArray", R"({"choices":[{"message":{"content":["x"]}}]})", ""},
                      ContentCase{"ContentANumber", R"({"choices":[{"message":{"content":7}}]})", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(VisionReply, BodyIsDecodedByItsDeclaredCharset) {
  EXPECT_EQ(Call(JsonReply(200, "{\"choices\":[{\"message\":{\"content\":\"Caf\xE9\"}}]}",
                           "application/json; charset=ISO-8859-1")),
            "Caf\xC3\xA9");
  EXPECT_EQ(Call(JsonReply(200, "{\"choices\":[{\"message\":{\"content\":\"\x80 99\"}}]}",
                           "application/json;charset=\"windows-1252\"")),
            "\xE2\x82\xAC 99");
  // UTF-16 with a byte-order mark naming little-endian order.
  std::string utf16 = "\xFF\xFE";
  for (const char c : kGoodBody) utf16 += std::string{c, '\0'};
  EXPECT_EQ(Call(JsonReply(200, utf16, "application/json; charset=utf-16")), "fine");

  // The error text is decoded the same way.
  try {
    Call(JsonReply(500, "\xE9tat", "text/plain; charset=latin1"));
    ADD_FAILURE() << "status 500 passed";
  } catch (const AppUtils::GrokApiError& error) {
    EXPECT_EQ(std::string(error.what()), "Grok API error: 500 - \xC3\xA9tat");
  }
}

TEST_F(VisionReply, UndecodableBodyFailsWhateverTheStatus) {
  // Decoding comes before the status test, so this is not a "Grok API error".
  EXPECT_THROW(Call(JsonReply(500, "bad \xFF byte")), AppUtils::VisionTransportError);
  EXPECT_THROW(Call(JsonReply(200, "{\"choices\":[{\"message\":{\"content\":\"\xC3\"}}]}",
                              "application/json; charset=utf-8")),
               AppUtils::VisionTransportError);
  EXPECT_THROW(Call(JsonReply(200, std::string("\x00\xD8\x00\x00", 4), "application/json; charset=utf-16le")),
               AppUtils::VisionTransportError);
  EXPECT_THROW(Call(JsonReply(500, std::string("\xFF\xDE\x00\x00", 4), "text/plain;charset=UTF32")),
               AppUtils::VisionTransportError);
  try {
    Call(JsonReply(200, kGoodBody, "application/json; charset=x-martian"));
    ADD_FAILURE() << "an unknown charset passed";
  } catch (const AppUtils::VisionTransportError& error) {
    EXPECT_NE(std::string(error.what()).find("\"x-martian\""), std::string::npos) << error.what();
  }
}

enum class ByteOrder { Big, Little };

// The code units as bytes in the given order, each of sizeof(Unit) bytes.
template <typename Unit>
std::string UnitBytes(std::basic_string_view<Unit> units, ByteOrder order) {
  std::string bytes;
  for (const Unit unit : units) {
    for (std::size_t k = 0; k < sizeof(Unit); ++k) {
      const std::size_t shift = 8 * (order == ByteOrder::Big ? sizeof(Unit) - 1 - k : k);
      bytes += static_cast<char>((static_cast<std::uint32_t>(unit) >> shift) & 0xFF);
    }
  }
  return bytes;
}
std::string Utf16(std::u16string_view units, ByteOrder order) { return UnitBytes(units, order); }
std::string Utf32(std::u32string_view units, ByteOrder order) { return UnitBytes(units, order); }

// "A", e acute, the euro sign and a character beyond the first 65,536: one, two, three and four UTF-8
// bytes, and a surrogate pair in UTF-16.
const std::u16string kText16 = u"A\u00E9\u20AC\U0001F600";
const std::u32string kText32 = U"A\u00E9\u20AC\U0001F600";
const std::string kTextUtf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::u16string kMark16 = u"\uFEFF";
const std::u32string kMark32 = U"\uFEFF";
const std::string kMarkUtf8 = "\xEF\xBB\xBF";  // U+FEFF kept as a character

struct CharsetCase {
  std::string name;
  std::string charset;  // as the Content-Type's parameter gives it
  std::string body;
  std::optional<std::string> text;  // none: the body cannot be decoded
};

class ReplyCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(ReplyCharset, DecodesStrictlyOrFails) {
  const CharsetCase& row = GetParam();
  const std::string contentType = "application/json; charset=" + row.charset;
  if (row.text) {
    EXPECT_EQ(AppUtils::internal::DecodeReplyBody(row.body, contentType), *row.text);
  } else {
    EXPECT_THROW(AppUtils::internal::DecodeReplyBody(row.body, contentType), AppUtils::VisionTransportError);
  }
}

using Order = ByteOrder;

INSTANTIATE_TEST_SUITE_P(
    Charsets, ReplyCharset,
    ::testing::Values(
        // The unmarked forms: a byte-order mark decides and goes; without one, big-endian.
        CharsetCase{"Utf16BigEndianMark", "utf-16", Utf16(kMark16 + kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16LittleEndianMark", "UTF-16", Utf16(kMark16 + kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16NoMarkIsBigEndian", "utf-16", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16NoMarkLittleEndianBytesReadBigEndian", "utf-16", std::string("A\0", 2),
                    "\xE4\x84\x80"},  // U+4100
        CharsetCase{"Utf16WithoutHyphen", "utf16", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16WithoutHyphenLittleEndianMark", "UTF16", Utf16(kMark16 + kText16, Order::Little),
                    kTextUtf8},
        CharsetCase{"Utf16Quoted", "\"Utf-16\"", Utf16(kMark16 + kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16OnlyAMark", "utf-16", Utf16(kMark16, Order::Little), ""},
        CharsetCase{"Utf16Empty", "utf-16", "", ""},
        CharsetCase{"Utf32BigEndianMark", "utf-32", Utf32(kMark32 + kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32LittleEndianMark", "UTF-32", Utf32(kMark32 + kText32, Order::Little), kTextUtf8},
        CharsetCase{"Utf32NoMarkIsBigEndian", "utf-32", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32WithoutHyphen", "utf32", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32WithoutHyphenLittleEndianMark", "UTF32", Utf32(kMark32 + kText32, Order::Little),
                    kTextUtf8},
        // The forms named with their order: that order, and a leading U+FEFF is a character.
        CharsetCase{"Utf16Le", "utf-16le", Utf16(kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16LeUpperCaseWithoutHyphen", "UTF16LE", Utf16(kText16, Order::Little), kTextUtf8},
        CharsetCase{"Utf16LeLeadingFeffStays", "utf-16le", Utf16(kMark16 + kText16, Order::Little),
                    kMarkUtf8 + kTextUtf8},
        CharsetCase{"Utf16Be", "UTF-16BE", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16BeWithoutHyphen", "utf16be", Utf16(kText16, Order::Big), kTextUtf8},
        CharsetCase{"Utf16BeLeadingFeffStays", "utf-16be", Utf16(kMark16 + kText16, Order::Big),
                    kMarkUtf8 + kTextUtf8},
        // O with stroke (U+00D8) in little-endian order reads as a lone surrogate in big-endian order.
        CharsetCase{"Utf16BeReadsLittleEndianBytesBigEndian", "utf-16be", Utf16(u"\u00D8", Order::Little),
                    std::nullopt},
        CharsetCase{"Utf32Le", "utf-32le", Utf32(kText32, Order::Little), kTextUtf8},
        CharsetCase{"Utf32LeWithoutHyphen", "Utf32Le", Utf32(kText32, Order::Little), kTextUtf8},
        CharsetCase{"Utf32LeLeadingFeffStays", "UTF-32LE", Utf32(kMark32 + kText32, Order::Little),
                    kMarkUtf8 + kTextUtf8},
        CharsetCase{"Utf32Be", "utf-32be", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32BeWithoutHyphenQuoted", "\"UTF32BE\"", Utf32(kText32, Order::Big), kTextUtf8},
        CharsetCase{"Utf32BeLeadingFeffStays", "utf-32be", Utf32(kMark32 + kText32, Order::Big),
                    kMarkUtf8 + kTextUtf8},
        // Bytes that are not valid in the charset.
        CharsetCase{"Utf16OddLength", "utf-16", Utf16(kText16, Order::Big) + "A", std::nullopt},
        CharsetCase{"Utf16LoneHighSurrogateAtTheEnd", "utf-16", Utf16(u"A\xD83D", Order::Big), std::nullopt},
        CharsetCase{"Utf16HighSurrogateBeforeALetter", "utf16",
                    Utf16(u"\xD83D"
                          u"A",
                          Order::Big),
                    std::nullopt},
        CharsetCase{"Utf16LoneLowSurrogate", "UTF-16", Utf16(kMark16 + u"\xDE00", Order::Little),
                    std::nullopt},
        CharsetCase{"Utf16LeLoneSurrogate", "utf-16le",
                    Utf16(u"\xD800"
                          u"A",
                          Order::Little),
                    std::nullopt},
        CharsetCase{"Utf16BeSurrogatesInTheWrongOrder", "utf-16be", Utf16(u"\xDE00\xD83D", Order::Big),
                    std::nullopt},
        CharsetCase{"Utf32LengthNotAMultipleOfFour", "utf-32", Utf32(kText32, Order::Big) + "AB",
                    std::nullopt},
        CharsetCase{"Utf32Surrogate", "utf-32", Utf32(U"\xD800", Order::Big), std::nullopt},
        CharsetCase{"Utf32PairedSurrogates", "utf-32be", Utf32(U"\xD83D\xDE00", Order::Big), std::nullopt},
        CharsetCase{"Utf32AboveTheLastCodePoint", "utf-32", Utf32(U"\x110000", Order::Big), std::nullopt},
        CharsetCase{"Utf32LeAboveTheLastCodePoint", "utf-32le", Utf32(U"\x110000", Order::Little),
                    std::nullopt},
        // Read in the machine's order these four bytes would be the lone surrogate U+DEFF.
        CharsetCase{"Utf32NoMarkLittleEndianSurrogateFails", "UTF32", std::string("\xFF\xDE\0\0", 4),
                    std::nullopt},
        // UCS-2 and UCS-4 are not taken for UTF-16 and UTF-32: an unknown charset.
        CharsetCase{"Ucs2IsUnknown", "ucs-2", Utf16(kText16.substr(0, 3), Order::Big), std::nullopt},
        CharsetCase{"Ucs4IsUnknown", "UCS-4", Utf32(kText32, Order::Big), std::nullopt},
        CharsetCase{"Iso10646Ucs2IsUnknown", "iso-10646-ucs-2", Utf16(kText16.substr(0, 3), Order::Big),
                    std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ReplyCharset, FailureSaysWhyAndWhere) {
  const auto messageFor = [](const std::string& body, const std::string& charset) {
    try {
      AppUtils::internal::DecodeReplyBody(body, "application/json; charset=" + charset);
    } catch (const AppUtils::VisionTransportError& error) {
      return std::string(error.what());
    }
    return std::string("(decoded)");
  };
  EXPECT_EQ(messageFor("abc", "utf-16"),
            "The vision service's reply cannot be decoded as utf-16: its 3 bytes are not a whole number of "
            "2-byte units");
  EXPECT_EQ(messageFor(Utf16(u"AB\xD800", Order::Little), "utf-16le"),
            "The vision service's reply cannot be decoded as utf-16le: an unpaired surrogate at byte 4");
  EXPECT_EQ(messageFor(Utf32(U"A\xDFFF", Order::Big), "UTF-32"),
            "The vision service's reply cannot be decoded as utf-32: a surrogate at byte 4");
  EXPECT_EQ(messageFor(std::string("\xFF\xDE\0\0", 4), "UTF32"),
            "The vision service's reply cannot be decoded as utf32: a value above U+10FFFF at byte 0");
}

TEST_F(VisionReply, BodyWithoutContentTypeIsUtf8) {
  standin_.setReply(Reply{200, {}, "{\"choices\":[{\"message\":{\"content\":\"\xC3\xA9\"}}]}", {}});
  EXPECT_EQ(CallGrokVision(visiontest::kTinyPng, visiontest::ServiceAt(standin_)), "\xC3\xA9");
}

// Reads one request, then answers with a head that promises more body than it sends and hangs up.
class BreakingServer {
 public:
  BreakingServer() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    worker_ = std::thread([this] {
      Poco::Net::StreamSocket connection = socket_.acceptConnection();
      Poco::Net::SocketStream stream(connection);
      Poco::Net::HTTPRequest request;
      request.read(stream);
      std::string body(static_cast<std::size_t>(request.getContentLength64()), '\0');
      stream.read(body.data(), static_cast<std::streamsize>(body.size()));
      stream << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"choi"
             << std::flush;
      connection.shutdown();
    });
  }
  ~BreakingServer() { worker_.join(); }
  BreakingServer(const BreakingServer&) = delete;
  BreakingServer& operator=(const BreakingServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(socket_.address().port()); }

 private:
  Poco::Net::ServerSocket socket_;
  std::thread worker_;
};

TEST(VisionReplyTransfer, ReplyCutShortIsATransportError) {
  BreakingServer server;
  try {
    CallGrokVision(visiontest::kTinyPng, {server.origin(), visiontest::kToken});
    ADD_FAILURE() << "a reply cut short passed";
  } catch (const AppUtils::VisionTransportError& error) {
    EXPECT_NE(std::string(error.what()).find("broke off"), std::string::npos) << error.what();
  }
}

}  // namespace
