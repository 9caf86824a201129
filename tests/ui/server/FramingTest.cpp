// How a request's body is delimited, on the real server: anything doubtful gets 400 and the
// connection closes, so that nothing after it can pass as a request of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/support/RawClient.h"
#include "tests/ui/server/ServerFixture.h"

namespace {

using namespace labelkite::test;

// One raw request and the status its first answer must have; message is searched for only when
// that status is not 200.
struct FramingCase {
  std::string name;
  std::string request;  // sent as it stands; a GET /m follows it on the same connection
  int status;           // of the first answer
  std::string message;  // part of a refusal's message
};

// Parameterised over FramingCase; each case gets a fresh fixture server listening on port.
class FramingTest : public ServerFixture, public ::testing::WithParamInterface<FramingCase> {};

// Answers in `received`: status lines "HTTP/1.1 <3 digits> ".
int CountAnswers(const std::string& received) {
  int answers = 0;
  const std::string version = "HTTP/1.1 ";
  // Each search resumes one past the last match. A match counts only when a digit follows and the
  // fourth character is a space: "HTTP/1.1 200 OK" gives code "200 ".
  for (std::size_t at = received.find(version); at != std::string::npos;
       at = received.find(version, at + 1)) {
    // Near the end substr returns fewer than 4 characters, which the size check rejects.
    const std::string code = received.substr(at + version.size(), 4);
    if (code.size() == 4 && std::isdigit(static_cast<unsigned char>(code[0])) && code[3] == ' ') ++answers;
  }
  return answers;
}

TEST_P(FramingTest, DoubtfulFramingIsRefusedAndClosesTheConnection) {
  const FramingCase& c = GetParam();
  RawClient client(port);
  // The request behind it would be answered if the connection went on.
  const std::string hidden = "GET /m HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // One send puts both requests on the wire back to back, so the hidden one is already waiting
  // when the first is parsed.
  ASSERT_TRUE(client.Send(c.request + hidden));
  const std::string received = client.ReadToClose();

  // rfind at position 0 checks that the reply starts with the expected status line.
  ASSERT_EQ(received.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << received;
  // Sound framing means the hidden request is answered as well: two answers in all.
  if (c.status == 200) {
    EXPECT_EQ(CountAnswers(received), 2) << "sound framing: the next request is served too\n" << received;
    return;
  }
  EXPECT_EQ(CountAnswers(received), 1) << "nothing after a refusal is answered\n" << received;
  // Lowercased so the Connection header is found in whatever case the server writes it.
  std::string lower = received;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_NE(lower.find("connection: close"), std::string::npos) << received;
  EXPECT_NE(received.find(c.message), std::string::npos) << received;
}

// Headers of a session start without framing or the blank line; each case appends its own.
// NewStartToken runs once, at initialisation, so every case shares one token.
const std::string kPost =
    "POST /m/session HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    "X-Labelkite-Start: " +
    NewStartToken() + "\r\n";

// Only two cases expect 200: a plain length, and chunked written in mixed case with blanks around
// it. ChunkedOnAGet sends identity, which is still a coding other than chunked; the unreadable
// line uses 40 letters as its method.
INSTANTIATE_TEST_SUITE_P(
    Requests, FramingTest,
    ::testing::Values(
        FramingCase{"LengthAlone", kPost + "Content-Length: 2\r\n\r\n{}", 200, ""},
        FramingCase{"ChunkedAnyCaseWithBlanks",
                    kPost + "Transfer-Encoding:  ChUnKeD \r\n\r\n2\r\n{}\r\n0\r\n\r\n", 200, ""},
        FramingCase{"LengthAndChunked",
                    kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
                    "both Content-Length and Transfer-Encoding"},
        FramingCase{"ChunkedAndLength",
                    kPost + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n", 400,
                    "both Content-Length and Transfer-Encoding"},
        FramingCase{"TwoDifferentLengths", kPost + "Content-Length: 2\r\nContent-Length: 7\r\n\r\n{}", 400,
                    "only one Content-Length"},
        FramingCase{"TheSameLengthTwice", kPost + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400,
                    "only one Content-Length"},
        FramingCase{"LengthList", kPost + "Content-Length: 2, 2\r\n\r\n{}", 400, "not a number"},
        FramingCase{"LengthWithSign", kPost + "Content-Length: +2\r\n\r\n{}", 400, "not a number"},
        FramingCase{"NegativeLength", kPost + "Content-Length: -1\r\n\r\n{}", 400, "not a number"},
        FramingCase{"LengthNotANumber", kPost + "Content-Length: two\r\n\r\n{}", 400, "not a number"},
        FramingCase{"OtherCoding", kPost + "Transfer-Encoding: xchunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
                    "only transfer coding accepted is chunked"},
        FramingCase{"CodingList", kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400,
                    "only transfer coding accepted is chunked"},
        FramingCase{"ChunkedTwice",
                    kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
                    "only transfer coding accepted is chunked"},
        FramingCase{"ChunkedOnAGet", "GET /m HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", 400,
                    "only transfer coding accepted is chunked"},
        FramingCase{"ChunkedInHttp10",
                    "POST /m/session HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
                    "HTTP/1.0"},
        FramingCase{"UnreadableRequestLine", std::string(40, 'G') + " /m HTTP/1.1\r\nHost: x\r\n\r\n", 400,
                    "cannot be read"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

}  // namespace
