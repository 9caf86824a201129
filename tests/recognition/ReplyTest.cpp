// What the vision service answers and what CallGrokVision makes of it.

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/errors/FullTextError.h"
#include "recognition/AppUtils.h"
#include "tests/recognition/VisionTestSupport.h"
#include "tools/vision-standin/VisionStandin.h"

namespace {

using AppUtils::CallGrokVision;
using visionstandin::Reply;
using visionstandin::VisionStandin;

// A reply carrying only a Content-Type header; the status and body are given as they are to go on
// the wire.
Reply JsonReply(int status, std::string body, std::string contentType = "application/json") {
  return Reply{status, {{"Content-Type", std::move(contentType)}}, std::move(body), {}};
}

class VisionReply : public ::testing::Test {
 protected:
  // setReply replaces the previous reply, so one test can make several calls with different
  // answers.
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

// Every status other than 200, including 201 and 204, throws GrokApiError as "Grok API error:
// <status> - <body>" with the body left unparsed. Exactly one recorded request shows the call is
// made only once.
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

// Test names come from the status alone, so each status may appear only once.
INSTANTIATE_TEST_SUITE_P(Statuses, VisionReplyStatus,
                         ::testing::Values(StatusCase{201, kGoodBody, "Grok API error: 201 - " + kGoodBody},
                                           StatusCase{204, "", "Grok API error: 204 - "},
                                           StatusCase{400, "bad request",
                                                      "Grok API error: 400 - bad request"},
                                           StatusCase{500, R"({"error":"overloaded"})",
                                                      R"(Grok API error: 500 - {"error":"overloaded"})"},
                                           StatusCase{503, "not { json", "Grok API error: 503 - not { json"}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// The 12-byte body holds a NUL at byte 6. message() and FullMessage keep all 12 bytes, also in a
// copy, while what() stops at the NUL. With no Content-Type the body is read as UTF-8, in which
// NUL is valid.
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

// For exceptions that are not the project's own error types, FullMessage falls back to what().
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

// The result is the first choice's message content byte for byte, untrimmed; a null content yields
// "".
TEST_P(VisionReplyContent, IsTheFirstChoicesTextUnchanged) {
  EXPECT_EQ(Call(JsonReply(200, GetParam().body)), GetParam().content);
}

// Names are compared case-sensitively, and a repeated name's first value counts, including a
// repeated "choices". A repeated "message" is skipped whole, so the "content" nested in its array
// is never read.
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
        ContentCase{"NumberBeyondADoubleInAnIgnoredMember",
                    R"({"usage":{"x":1e400},"choices":[{"message":{"content":"fine"}}]})", "fine"},
        ContentCase{"LoneSurrogateInAnIgnoredMember",
                    R"({"choices":[{"message":{"content":"fine","refusal":"\ud800"}}]})", "fine"},
        ContentCase{
            "AnswerKeptAsItIs",
            R"({"choices":[{"message":{"content":"  **MANUFACTURER:** WD \r\n\tSERIAL NUMBER: X  \n"}}]})",
            "  **MANUFACTURER:** WD \r\n\tSERIAL NUMBER: X  \n"}),
    [](const auto& info) { return info.param.name; });

class VisionReplyMalformed : public VisionReply, public ::testing::WithParamInterface<ContentCase> {};

// Each body arrives with status 200 and fails as a reply error: text after the value, a second
// value, a missing or wrong-kind member, empty choices, or a content that cannot become UTF-8.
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
                      ContentCase{"ContentANumber", R"({"choices":[{"message":{"content":7}}]})", ""},
                      ContentCase{"ContentWithALoneSurrogate",
                                  R"({"choices":[{"message":{"content":"\ud800"}}]})", ""}),
    [](const auto& info) { return info.param.name; });

// Latin-1 byte 0xE9 becomes é (C3 A9). Windows-1252 byte 0x80 becomes the euro sign (E2 82 AC),
// read even with a quoted name and no space after ';'.
TEST_F(VisionReply, BodyIsDecodedByItsDeclaredCharset) {
  EXPECT_EQ(Call(JsonReply(200, "{\"choices\":[{\"message\":{\"content\":\"Caf\xE9\"}}]}",
                           "application/json; charset=ISO-8859-1")),
            "Caf\xC3\xA9");
  EXPECT_EQ(Call(JsonReply(200, "{\"choices\":[{\"message\":{\"content\":\"\x80 99\"}}]}",
                           "application/json;charset=\"windows-1252\"")),
            "\xE2\x82\xAC 99");
  // UTF-16 with a byte-order mark naming little-endian order.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII byte followed by a zero byte is its UTF-16 little-endian unit, matching the FF FE
  // mark.
  for (const char c : kGoodBody) utf16 += std::string{c, '\0'};
  EXPECT_EQ(Call(JsonReply(200, utf16, "application/json; charset=utf-16")), "fine");

  // The error text is decoded the same way.
  try {
    // An error body on status 500 is decoded by its charset as well, so Latin-1 0xE9 reaches the
    // message as C3 A9.
    Call(JsonReply(500, "\xE9tat", "text/plain; charset=latin1"));
    ADD_FAILURE() << "status 500 passed";
  } catch (const AppUtils::GrokApiError& error) {
    EXPECT_EQ(std::string(error.what()), "Grok API error: 500 - \xC3\xA9tat");
  }
}

// Byte 0xFF is never valid UTF-8, the charset assumed without one, so even a 500 fails as a
// transport error.
TEST_F(VisionReply, UndecodableBodyFailsWhateverTheStatus) {
  // Decoding comes before the status test, so this is not a "Grok API error".
  EXPECT_THROW(Call(JsonReply(500, "bad \xFF byte")), AppUtils::VisionTransportError);
  // A lone 0xC3 starts a two-byte sequence that never completes.
  EXPECT_THROW(Call(JsonReply(200, "{\"choices\":[{\"message\":{\"content\":\"\xC3\"}}]}",
                              "application/json; charset=utf-8")),
               AppUtils::VisionTransportError);
  // Read little-endian, the bytes 00 D8 are U+D800, a lone surrogate.
  EXPECT_THROW(Call(JsonReply(200, std::string("\x00\xD8\x00\x00", 4), "application/json; charset=utf-16le")),
               AppUtils::VisionTransportError);
  // With no byte-order mark, UTF32 is read big-endian: FF DE 00 00 is 0xFFDE0000, above U+10FFFF.
  EXPECT_THROW(Call(JsonReply(500, std::string("\xFF\xDE\x00\x00", 4), "text/plain;charset=UTF32")),
               AppUtils::VisionTransportError);
  // The failure for an unknown charset names it in quotes.
  try {
    Call(JsonReply(200, kGoodBody, "application/json; charset=x-martian"));
    ADD_FAILURE() << "an unknown charset passed";
  } catch (const AppUtils::VisionTransportError& error) {
    EXPECT_NE(std::string(error.what()).find("\"x-martian\""), std::string::npos) << error.what();
  }
}

// Without a Content-Type the body is taken as UTF-8, and é passes through unchanged.
TEST_F(VisionReply, BodyWithoutContentTypeIsUtf8) {
  standin_.setReply(Reply{200, {}, "{\"choices\":[{\"message\":{\"content\":\"\xC3\xA9\"}}]}", {}});
  EXPECT_EQ(CallGrokVision(visiontest::kTinyPng, visiontest::ServiceAt(standin_)), "\xC3\xA9");
}

// Reads one request, then answers with a head that promises more body than it sends and hangs up.
class BreakingServer {
 public:
  // Port 0 lets the system choose a free port, which origin() reads back. The worker reads the
  // whole request body by its Content-Length before answering. It then sends a head promising 100
  // bytes, sends 6, and shuts the connection.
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
  // acceptConnection blocks until a client connects, so the destructor's join waits until exactly
  // one connection has been made to the server.
  ~BreakingServer() { worker_.join(); }
  // The worker thread captures this, so a copy would share its socket with a thread bound to the
  // original.
  BreakingServer(const BreakingServer&) = delete;
  BreakingServer& operator=(const BreakingServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(socket_.address().port()); }

 private:
  Poco::Net::ServerSocket socket_;
  std::thread worker_;
};

// The cut-short body must be reported as a broken transfer, not parsed and rejected as malformed
// JSON.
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
