// Connections on the real server: closed after their next response once too old, or while too many
// are open.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <gtest/gtest.h>

#include "tests/ui/server/ServerFixture.h"

namespace {

using namespace labelkite::test;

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

}  // namespace
