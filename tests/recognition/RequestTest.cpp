// The request that goes to the vision service: its exact text, its headers, and what happens before it.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"
#include "tests/recognition/TestFiles.h"
#include "tests/recognition/VisionTestSupport.h"
#include "tools/vision-standin/VisionStandin.h"

namespace {

using AppUtils::CallGrokVision;
using visionstandin::VisionStandin;
namespace internal = AppUtils::internal;

const std::string kGoldenBody = LABELKITE_GOLDEN_DIR "/tiny.png.request.json";

// Builds the body straight from the photo's bytes with no network involved, so a mismatch here
// comes from how the body is built and not from how it is sent.
TEST(RequestBody, IsTheGoldenTextByteForByte) {
  const std::string body = internal::BuildRequestBody(internal::ReadPhotoFile(visiontest::kTinyPng));
  EXPECT_EQ(body, testfiles::ReadAll(kGoldenBody));

  // What the golden text pins down, spelled out.
  EXPECT_EQ(internal::kPrompt.size(), 1695u);
  // rfind with start position 0 only checks a prefix: the body must open with the model field and
  // then one user message whose content is an array.
  EXPECT_EQ(body.rfind("{\"model\":\"grok-2-vision-1212\",\"messages\":[{\"role\":\"user\",\"content\":[", 0),
            0u);
  // The prompt's CR LF line breaks must appear in the JSON text as the two-character escapes \r\n.
  EXPECT_NE(body.find("contain:\\r\\n- Serial numbers"), std::string::npos);
  // Quotes inside the prompt must come out as backslash-quote pairs.
  EXPECT_NE(body.find("labeled as \\\"S/N:\\\", \\\"Serial:\\\", \\\"SN:\\\", or just"), std::string::npos);
  // The photo travels as a PNG data URL inside an image_url content part, after the text part.
  EXPECT_NE(body.find("{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,iVBOR"),
            std::string::npos);
  // No slash is ever escaped, so any '/' in the base64 payload stays a single character (see the
  // SlashPlusAndEquals case).
  EXPECT_EQ(body.find("\\/"), std::string::npos);
  // The body closes the image part, the content array, the message and the messages array, and
  // ends with temperature 0.1 as its last field, with no trailing whitespace.
  EXPECT_TRUE(body.ends_with("\"}}]}],\"temperature\":0.1}"));
}

// One row per escaping rule: the raw bytes given to AppendJsonString and the exact quoted JSON
// expected. The name becomes the test's suffix through the lambda at the end of the instantiation.
struct EscapeCase {
  std::string name;
  std::string text;
  std::string json;
};

class JsonStringEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscaping, FollowsTheCompactRules) {
  std::string out;
  // AppendJsonString appends to out, so starting from an empty string the result is exactly the
  // quoted text.
  internal::AppendJsonString(out, GetParam().text);
  EXPECT_EQ(out, GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Characters, JsonStringEscaping,
                         ::testing::Values(EscapeCase{"PlainText", "plain text", "\"plain text\""},
                                           EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
                                           EscapeCase{"ShortEscapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                                           EscapeCase{"OtherControlCharacters", std::string("\0\x01\x1F", 3),
                                                      R"("\u0000\u0001\u001F")"},
                                           EscapeCase{"SlashPlusAndEquals", "a/b+c=", "\"a/b+c=\""},
                                           EscapeCase{"Delete", "\x7F", "\"\x7F\""},
                                           EscapeCase{"TwoByteCharacter", "caf\xC3\xA9", R"("caf\u00E9")"},
                                           EscapeCase{"ThreeByteCharacter", "\xE2\x82\xAC", R"("\u20AC")"},
                                           EscapeCase{"FourByteCharacterAsSurrogatePair", "\xF0\x9F\x98\x80",
                                                      R"("\uD83D\uDE00")"}),
                         [](const auto& info) { return info.param.name; });

TEST(JsonStringEscaping, RefusesMalformedUtf8) {
  // Each input is bad for a different reason: a truncated two-byte lead, an overlong encoding of
  // '/', an encoded surrogate U+D800, a code point above U+10FFFF, and a byte that can never start
  // a sequence.
  for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    std::string out;
    EXPECT_THROW(internal::AppendJsonString(out, bad), std::invalid_argument);
  }
}

TEST(VisionRequest, ReachesTheServiceAsBuilt) {
  VisionStandin standin;
  standin.setReply(visionstandin::ChatCompletion("answer"));
  EXPECT_EQ(CallGrokVision(visiontest::kTinyPng, visiontest::ServiceAt(standin)), "answer");

  const auto requests = standin.requests();
  // Exactly one recorded request, so the call makes no retries and no preliminary requests.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.uri, "/v1/chat/completions");
  // The body on the wire equals the golden file, so sending adds nothing to what BuildRequestBody
  // made.
  EXPECT_EQ(request.body, testfiles::ReadAll(kGoldenBody));
  // headerValues returns every value, so a one-element vector also rules out a repeated
  // Content-Type.
  EXPECT_EQ(request.headerValues("Content-Type"), std::vector<std::string>{"application/json"});
  const auto authorization = request.headerValues("Authorization");
  ASSERT_EQ(authorization.size(), 1u);
  EXPECT_EQ(authorization.front(), "Bearer " + visiontest::kToken);
  // 91 is 7 characters of "Bearer " plus the 84-character token (4 for "xai-" and 80 after it).
  EXPECT_EQ(authorization.front().size(), 91u);
}

TEST(VisionRequest, UnreadablePhotoFailsBeforeAnyConnection) {
  VisionStandin standin;
  const testfiles::TempFolder folder;
  // A path inside a fresh temporary folder where nothing has been written, so it does not exist.
  const std::string missing = (folder.path() / "gone.png").string();
  try {
    CallGrokVision(missing, visiontest::ServiceAt(standin));
    ADD_FAILURE() << "a missing photo was sent";
  } catch (const AppUtils::PhotoFileError& error) {
    // The error message must name the path of the missing photo.
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
  }
  // A file that exists but is empty is refused with std::range_error, not PhotoFileError.
  EXPECT_THROW(CallGrokVision(folder.Write("empty.png", ""), visiontest::ServiceAt(standin)),
               std::range_error);
  EXPECT_TRUE(standin.requests().empty());
}

TEST(VisionRequest, UnreachableServiceIsATransportError) {
  std::string origin;
  {
    const VisionStandin gone;
    origin = gone.origin();
  }  // nothing listens on its port any more
  try {
    CallGrokVision(visiontest::kTinyPng, {origin, visiontest::kToken});
    ADD_FAILURE() << "no error from a closed port";
  } catch (const AppUtils::VisionTransportError& error) {
    // The transport error message names the origin that was tried.
    EXPECT_NE(std::string(error.what()).find(origin), std::string::npos) << error.what();
  }
}

TEST(VisionRequest, HttpsOriginSpeaksTls) {
  // A server that answers in clear whatever it is sent: a TLS client must open with a handshake
  // record and then fail on the clear answer rather than talk in clear.
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  // The server thread reads only the client's first byte, then answers in clear with a 400 and
  // closes its sending side. It returns that byte, or -1 if nothing arrived.
  auto firstByte = std::async(std::launch::async, [&listener] {
    Poco::Net::StreamSocket peer = listener.acceptConnection();
    char byte = 0;
    const int received = peer.receiveBytes(&byte, 1);
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    try {
      peer.sendBytes(answer.data(), static_cast<int>(answer.size()));
      peer.shutdownSend();
    } catch (const Poco::Net::NetException&) {
      // The client may already have given up on the clear answer and reset the connection.
    }
    // Converting through unsigned char keeps a byte such as 0x16 positive, so it compares equal to
    // the int constant.
    return received == 1 ? static_cast<unsigned char>(byte) : -1;
  });
  const std::string origin = "https://127.0.0.1:" + std::to_string(listener.address().port());
  // A clear HTTP answer is not a TLS record, so the handshake fails, and that failure surfaces as
  // VisionTransportError.
  EXPECT_THROW(CallGrokVision(visiontest::kTinyPng, {origin, visiontest::kToken}),
               AppUtils::VisionTransportError);
  constexpr int kTlsHandshakeRecord = 0x16;
  // get() also waits for the server thread to finish, so the thread is done before the listener
  // goes out of scope.
  EXPECT_EQ(firstByte.get(), kTlsHandshakeRecord);
}

TEST(VisionRequest, WaitsForTheServiceAsLongAsTheClientsDefaultTimeOut) {
  // What the README promises: a service that accepts and never answers is given up after 60 s.
  const Poco::Net::HTTPClientSession unconfigured;
  constexpr int kClientDefaultSeconds = 60;
  // Pinning the library default first makes this test fail visibly if that default changes,
  // instead of quietly changing the promised wait.
  ASSERT_EQ(unconfigured.getTimeout().totalSeconds(), kClientDefaultSeconds);

  // The timeout is checked for both the http and the https scheme.
  for (const std::string origin : {"http://127.0.0.1:8141", "https://vision.example"}) {
    EXPECT_EQ(internal::CreateVisionClient(Poco::URI(origin))->getTimeout().totalSeconds(),
              kClientDefaultSeconds)
        << origin;
  }

  // The connection itself waits as long for a reply and for sending.
  VisionStandin standin;
  // The session's timeouts are read from the socket after a request has been sent on it.
  const auto client = internal::CreateVisionClient(Poco::URI(standin.origin()));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/v1/chat/completions",
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  // A Content-Length of 2 matches the two bytes of "{}".
  request.setContentLength(2);
  client->sendRequest(request) << "{}";
  EXPECT_EQ(client->socket().getReceiveTimeout().totalSeconds(), kClientDefaultSeconds);
  EXPECT_EQ(client->socket().getSendTimeout().totalSeconds(), kClientDefaultSeconds);
  Poco::Net::HTTPResponse response;
  client->receiveResponse(response).ignore(std::numeric_limits<std::streamsize>::max());
  EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
}

TEST(VisionRequest, OriginMustBeHttpOrHttps) {
  // Any scheme other than http or https is refused with std::invalid_argument.
  EXPECT_THROW(CallGrokVision(visiontest::kTinyPng, {"ftp://127.0.0.1", visiontest::kToken}),
               std::invalid_argument);
}

}  // namespace
