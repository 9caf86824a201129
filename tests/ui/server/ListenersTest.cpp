// The two listeners on the real server: plain HTTP and TLS serve the same pages, and TLS takes only
// version 1.2 or newer with strong suites.

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "tests/support/TlsHandshake.h"
#include "tests/ui/server/ServerFixture.h"

namespace {

using namespace labelkite::test;

class ListenersTest : public ServerFixture {};

// Handshakes with OpenSSL directly, allowing exactly one protocol version; true when the server agrees.
bool HandshakeWith(std::uint16_t port, int version, const char* ciphers = "DEFAULT") {
  return labelkite::test::TlsHandshakeSucceeds(port, version, ciphers);
}

TEST_F(ListenersTest, PlainAndTlsPortsBothServeThePageWithoutRedirect) {
  ASSERT_NE(server->BoundSSLPort(), 0);
  ASSERT_NE(server->BoundSSLPort(), port);
  EXPECT_EQ(Request(port, "GET", "/m").status, 200) << "plain HTTP is served, not redirected";

  Poco::Net::HTTPSClientSession client("127.0.0.1", server->BoundSSLPort(), ClientContext());
  Poco::Net::HTTPRequest request("GET", "/m", Poco::Net::HTTPMessage::HTTP_1_1);
  const HttpReply reply = Send(client, request, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<title>Test &amp; &lt;Title&gt;</title>"), std::string::npos);

  EXPECT_THROW(Request(server->BoundSSLPort(), "GET", "/m"), Poco::Exception)
      << "the TLS port speaks only TLS";
}

TEST_F(ListenersTest, TlsBelowVersion12AndWeakSuitesAreRefused) {
  EXPECT_TRUE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION));
  EXPECT_TRUE(HandshakeWith(server->BoundSSLPort(), TLS1_3_VERSION));
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_1_VERSION));
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_VERSION));
  // TLS 1.2 only with forward-secret AEAD suites.
  EXPECT_TRUE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"));
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA"));
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION, "AES128-GCM-SHA256"));
}

}  // namespace
