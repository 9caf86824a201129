// The routes on the real server: each request's route, the stock replies for what has none, and when
// an answer keeps its connection open.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/ui/server/ServerFixture.h"

namespace {

using namespace labelkite::test;

// Uses the server fixture unchanged, with one fresh server for each test.
class RoutesTest : public ServerFixture {};

TEST_F(RoutesTest, RootRedirectsToThePhonePageWhichCarriesTheEscapedTitle) {
  const HttpReply root = Request(port, "GET", "/");
  EXPECT_EQ(root.status, 302);
  // Checks the reason phrase as well as the status code.
  EXPECT_EQ(root.headers.getReason(), "Found");
  EXPECT_EQ(root.headers.get("Location"), "/m");

  const HttpReply page = Request(port, "GET", "/m");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.getContentType().find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Test &amp; &lt;Title&gt;</title>"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"viewport\""), std::string::npos);
  // get with a default returns "" for a missing header instead of throwing, so a missing policy
  // fails the find.
  EXPECT_NE(page.headers.get("Content-Security-Policy", "").find("script-src 'self'"), std::string::npos);

  EXPECT_EQ(Request(port, "GET", "/m/app.js").status, 200);
  EXPECT_EQ(Request(port, "GET", "/m/app.css").status, 200);
  EXPECT_EQ(Request(port, "GET", "/nothing/here").status, 404);
  // An unknown path gets 404, while the event route, which takes POST, answers a GET with 405.
  EXPECT_EQ(Request(port, "GET", "/m/event").status, 405);
}

TEST_F(RoutesTest, PostWithoutLengthGets411AndClosesTheConnection) {
  // Each request has the body "{}" but no Content-Length or chunked encoding.
  for (const std::string path : {"/m/event", "/m/upload"}) {
    SCOPED_TRACE(path);
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: x\r\n\r\n{}";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string answer;
    char buffer[4096];
    // Reads until receiveBytes returns 0, so the loop finishes only when the server closes the
    // connection.
    for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
    // rfind at position 0 checks that the answer starts with the 411 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 411", 0), 0u) << answer;
    std::string lower = answer;
    // Lowercasing the whole answer makes the check for "Connection: close" case-insensitive.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find("connection: close"), std::string::npos) << answer;
  }
}

TEST_F(RoutesTest, AnUnreadRequestBodyClosesTheConnection) {
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  client.setKeepAlive(true);
  Poco::Net::HTTPRequest withBody("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  // This GET carries a 5-byte body that the stylesheet route does not read.
  withBody.setContentLength(5);
  client.sendRequest(withBody) << "hello";
  const HttpReply reply = Receive(client);
  EXPECT_EQ(reply.headers.getStatus(), 200);
  EXPECT_TRUE(ClosesConnection(reply)) << "the leftover body must not be read as the next request";

  Poco::Net::HTTPRequest plain("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  // A request without a body is answered without closing the connection.
  EXPECT_FALSE(ClosesConnection(Send(client, plain, "")));
}

}  // namespace
