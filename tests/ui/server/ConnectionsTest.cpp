// Connections on the real server: closed after their next response once too old, or while too many
// are open; let in up to a limit per client address and in all; cut when a request's headers or the
// next request of a kept-alive connection take too long.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/server/Connections.h"
#include "tests/support/RawClient.h"
#include "tests/ui/server/ServerFixture.h"

namespace {

using namespace labelkite::test;

constexpr const char* kGetPage = "GET /m HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// The answer to GET /m on a new connection from `from`; empty when the connection was closed
// without one.
std::string GetPageFrom(std::uint16_t port, const std::string& from) {
  RawClient client(port, from);
  client.Send(kGetPage);  // a refused connection may be closed before all of it is sent
  return client.ReadToClose();
}

bool IsOk(const std::string& answer) { return answer.rfind("HTTP/1.1 200", 0) == 0; }

// ---- the table's limits, without a server ----

TEST(ConnectionTable, AdmitsUpToTheLimitPerAddressAndInAll) {
  ui::server::ConnectionTable table;
  const ui::server::ConnectionLimits limits{3, 2};
  EXPECT_TRUE(table.Admit(10, "127.0.0.3", limits));
  EXPECT_TRUE(table.Admit(11, "127.0.0.3", limits));
  EXPECT_FALSE(table.Admit(12, "127.0.0.3", limits)) << "a third from one address";
  EXPECT_TRUE(table.Admit(13, "127.0.0.4", limits));
  EXPECT_FALSE(table.Admit(14, "127.0.0.5", limits)) << "a fourth in all";
  EXPECT_EQ(table.Count(), 3u);

  table.Closed(10);
  EXPECT_TRUE(table.Admit(15, "127.0.0.3", limits)) << "a closed connection makes room for its address";
  // A descriptor admitted again belongs to a new socket: the one before it was closed unseen, and its
  // place (127.0.0.3's) is given back.
  EXPECT_TRUE(table.Admit(11, "127.0.0.4", limits));
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_TRUE(table.Admit(11, "127.0.0.3", limits)) << "11 again: 127.0.0.4 gives its place back";
  EXPECT_FALSE(table.Admit(16, "127.0.0.5", limits)) << "full in all";
}

class TightServerModule : public TestServerModule {
 public:
  TightServerModule() {
    HTTPServerOptions.MaxAliveSecs = 0;
    HTTPServerOptions.MaxPoolSize = 1;
  }
};

TEST(ServerConnections, ConnectionIsClosedOnceItsFirstRequestIsOlderThanMaxAliveSecs) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  auto server = ui::CreateServerModule<TightServerModule>(MakeRegistry(), LoopbackOverrides(folder.path()));
  Poco::Net::HTTPClientSession client("127.0.0.1", server->BoundPort());
  client.setKeepAlive(true);
  Poco::Net::HTTPRequest first("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  EXPECT_FALSE(ClosesConnection(Send(client, first, ""))) << "the first request itself is not too old";
  Poco::Net::HTTPRequest second("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  EXPECT_TRUE(ClosesConnection(Send(client, second, "")));
}

TEST(ServerConnections, ResponsesCloseTheirConnectionWhileTooManyAreOpen) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  auto server = ui::CreateServerModule<TightServerModule>(MakeRegistry(), LoopbackOverrides(folder.path()));
  Poco::Net::HTTPClientSession one("127.0.0.1", server->BoundPort());
  one.setKeepAlive(true);
  Poco::Net::HTTPRequest request("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  ASSERT_FALSE(ClosesConnection(Send(one, request, "")));
  // `one` stays open: a second connection makes two, above the limit of one.
  Poco::Net::HTTPClientSession two("127.0.0.1", server->BoundPort());
  two.setKeepAlive(true);
  Poco::Net::HTTPRequest other("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  EXPECT_TRUE(ClosesConnection(Send(two, other, "")));
}

// ---- caps and deadlines on the real server ----

// The test server with `adjust` applied to its loopback overrides.
template <class Adjust>
std::unique_ptr<TestServerModule> StartServer(const TempFolder& folder, Adjust adjust) {
  WriteSelfSignedCertificate(folder.path());
  ui::TServerOverrides overrides = LoopbackOverrides(folder.path());
  adjust(overrides);
  return ui::CreateServerModule<TestServerModule>(MakeRegistry(), overrides);
}

// Far beyond the bound of every wait in these tests: a connection closed within it was closed by a
// cap, not by a deadline.
constexpr std::int64_t kNeverMs = 120000;

TEST(ServerConnectionCaps, ConnectionsBeyondAnAddressCapAreClosedAtOnceAndOtherAddressesServed) {
  const TempFolder folder;
  const auto server = StartServer(folder, [](ui::TServerOverrides& overrides) {
    overrides.MaxConnectionsPerAddress = 2;
    overrides.RequestHeaderDeadline = kNeverMs;
    overrides.KeepAliveIdleTimeout = kNeverMs;
  });
  // Two kept-alive connections from one address, answered, so certainly counted.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawClient>(server->BoundPort(), "127.0.0.3"));
    ASSERT_TRUE(held.back()->Send("GET /m/app.css HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(IsOk(held.back()->ReadAnswer()));
  }

  EXPECT_EQ(GetPageFrom(server->BoundPort(), "127.0.0.3"), "") << "a third from the same address";
  // Both listeners count together; the TLS port closes it before any handshake.
  EXPECT_EQ(RawClient(server->BoundSSLPort(), "127.0.0.3").ReadToClose(), "");
  EXPECT_TRUE(IsOk(GetPageFrom(server->BoundPort(), "127.0.0.2")));
  Poco::Net::HTTPSClientSession tls("127.0.0.1", server->BoundSSLPort(), ClientContext());
  EXPECT_EQ(Get(tls, "/m").status, 200);

  // Once one of them is gone, the address is let in again.
  held.pop_back();
  EXPECT_TRUE(WaitUntil([&] { return IsOk(GetPageFrom(server->BoundPort(), "127.0.0.3")); }));
}

TEST(ServerConnectionCaps, AFullServerClosesNewConnectionsButServesTheOpenOnes) {
  const TempFolder folder;
  // 140 open files give 20 connections in all, 5 from one address, and room for two sessions.
  const auto server = StartServer(folder, [](ui::TServerOverrides& overrides) {
    overrides.OpenFileLimit = 140;
    overrides.RequestHeaderDeadline = kNeverMs;
    overrides.KeepAliveIdleTimeout = kNeverMs;
  });
  Poco::Net::HTTPClientSession user("127.0.0.1", server->BoundPort());
  user.setKeepAlive(true);
  ASSERT_EQ(Get(user, "/m").status, 200);

  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 19; ++i) {
    flood.push_back(
        std::make_unique<RawClient>(server->BoundPort(), "127.0.0." + std::to_string(10 + i / 5)));
  }
  EXPECT_EQ(GetPageFrom(server->BoundPort(), "127.0.0.20"), "") << "the 21st connection";
  EXPECT_EQ(GetPageFrom(server->BoundPort(), "127.0.0.2"), "");
  const HttpReply reply = Get(user, "/m");
  EXPECT_EQ(reply.status, 200) << "a connection already open is served on";

  flood.clear();
  EXPECT_TRUE(WaitUntil([&] { return IsOk(GetPageFrom(server->BoundPort(), "127.0.0.2")); }));
}

class ServerDeadlines : public ::testing::Test {
 protected:
  void SetUp() override {
    server = StartServer(folder, [](ui::TServerOverrides& overrides) {
      overrides.RequestHeaderDeadline = 300;
      overrides.KeepAliveIdleTimeout = 300;
    });
  }

  const TempFolder folder;
  std::unique_ptr<TestServerModule> server;
};

TEST_F(ServerDeadlines, SilentClientsAreCutOnBothPortsWhileAnotherAddressIsServed) {
  RawClient silentPlain(server->BoundPort(), "127.0.0.3");
  RawClient silentTls(server->BoundSSLPort(), "127.0.0.3");  // never starts its handshake
  RawClient unfinished(server->BoundPort(), "127.0.0.3");
  ASSERT_TRUE(unfinished.Send("GET /m HTTP/1.1\r\nHost: x\r\n"));  // the headers never end

  EXPECT_TRUE(IsOk(GetPageFrom(server->BoundPort(), "127.0.0.2")));
  EXPECT_EQ(silentPlain.ReadToClose(), "");
  EXPECT_EQ(silentTls.ReadToClose(), "");
  EXPECT_EQ(unfinished.ReadToClose(), "");
}

TEST_F(ServerDeadlines, TheHeaderDeadlineIsForAllTheBytesNotEachOne) {
  RawClient trickling(server->BoundPort(), "127.0.0.3");
  // A byte every 20 ms keeps a per-read time-out from ever passing; the header never ends within
  // the 2000 bytes sent over 40 s, so only a total deadline cuts it.
  const std::string header = "GET /m HTTP/1.1\r\nX-Slow: " + std::string(2000, 'a');
  std::size_t sent = 0;
  while (sent < header.size() && trickling.Send(header.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the client's pace, not a wait
  }
  EXPECT_LT(sent, header.size()) << "the server never cut the connection";
  EXPECT_EQ(trickling.ReadToClose(), "");
}

TEST_F(ServerDeadlines, AnIdleKeptAliveConnectionIsClosedAfterTheIdleTimeOut) {
  RawClient client(server->BoundPort(), "127.0.0.3");
  ASSERT_TRUE(client.Send("GET /m/app.css HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string answer = client.ReadToClose();
  EXPECT_TRUE(IsOk(answer)) << answer;
  EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << "kept alive, then closed for idleness";
}

}  // namespace
