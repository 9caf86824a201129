// Session starts, events, uploads and ends are taken from the server's own page only, over HTTP and
// HTTPS: a request from another origin, or without an Origin and without the page's own header, is
// refused before anything is done; starts and events must be JSON.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace labelkite::test;

// Adds a helper that sends one request of a given route with a chosen Origin, header, scheme and
// content type.
class SameOriginTest : public ServerFixture {
 protected:
  enum class Route { Start, Event, Upload, End };

  // One request of `route` for `session`, with `origin` (none when nullopt), on HTTP or HTTPS, with
  // the page's own header (the start token, or the session header) or without it.
  HttpReply Send(Route route, const std::string& session, const std::optional<std::string>& origin,
                 bool ownHeader, bool secure = false, const std::string& contentType = "") {
    // A new client is created for each call, so no connection is shared between requests.
    std::unique_ptr<Poco::Net::HTTPClientSession> client;
    if (secure) {
      client = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", server->BoundSSLPort(),
                                                               ClientContext());
    } else {
      client = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", port);
    }
    client->setTimeout(Poco::Timespan(60, 0));
    // Indexed by the Route value, so this order must match the enum.
    const char* paths[] = {"/m/session", "/m/event", "/m/upload", "/m/end"};
    Poco::Net::HTTPRequest request("POST", paths[static_cast<int>(route)], Poco::Net::HTTPMessage::HTTP_1_1);
    if (origin) request.set("Origin", *origin);
    std::string body;
    // seq_ is incremented on every call, including routes that send no event, so each event sent
    // carries a new number.
    const json event = {{"form", "ServerForm"}, {"control", "btnGo"}, {"event", "click"}, {"seq", ++seq_}};
    switch (route) {
      case Route::Start:
        // Only a start carries the start token; the other routes carry the session header, which
        // is set further down.
        if (ownHeader) request.set("X-Labelkite-Start", NewStartToken());
        request.setContentType("application/json");
        body = "{}";
        break;
      case Route::Event:
        request.setContentType("application/json");
        body = event.dump();
        break;
      case Route::Upload:
        request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
        // The upload body holds an event part with the current seq_ (not incremented again) and
        // then one file part with the bytes "photo".
        body =
            std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n" +
            json{{"form", "ServerForm"}, {"control", "upPhoto"}, {"event", "upload"}, {"seq", seq_}}.dump() +
            "\r\n--" + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n" + "photo\r\n--" +
            kBoundary + "--\r\n";
        break;
      // An end request has no body and no content type.
      case Route::End:
        break;
    }
    // The override is applied after the route's own type, so it replaces that type.
    if (!contentType.empty()) request.setContentType(contentType);
    if (route != Route::Start && ownHeader) request.set("X-Labelkite-Session", session);
    // Qualified so that it calls the free Send, which this member Send would otherwise hide.
    return labelkite::test::Send(*client, request, body);
  }

  std::int64_t seq_ = 0;
};

// Every case is sent to every route, each time against a freshly started session.
TEST_F(SameOriginTest, OnlyTheServersOwnPageMayStartRunUploadOrEnd) {
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    bool ownHeader;
    bool taken;
  };
  // The page's own origin is http on loopback with the plain port.
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  // Only the first three cases are taken: the scheme may differ in case, and a missing Origin is
  // allowed only together with the page header; a different host, port or scheme, or the literal
  // "null", is refused even with the header.
  const std::vector<Case> cases{
      {"the page: its origin and its header", own, true, true},
      {"its origin written in capitals", "HTTP://127.0.0.1:" + std::to_string(port), true, true},
      {"no Origin, but the page's header", std::nullopt, true, true},
      {"another site, even with the header", "http://evil.example", true, false},
      {"another port of this host", "http://127.0.0.1:1", true, false},
      {"https for a plain connection", "https://127.0.0.1:" + std::to_string(port), true, false},
      {"a sandboxed or file page", "null", true, false},
      {"another site's form: no page header", "http://evil.example", false, false},
      {"no Origin and no page header", std::nullopt, false, false},
  };
  const std::vector<std::pair<Route, const char*>> routes{
      {Route::Start, "start"}, {Route::Event, "event"}, {Route::Upload, "upload"}, {Route::End, "end"}};
  for (const Case& test : cases) {
    for (const auto& [route, name] : routes) {
      SCOPED_TRACE(std::string(test.what) + ", " + name);
      // Clears the upload log and takes the counts before the request, so the refusal branch can
      // show that nothing changed.
      mediaLog.Reset();
      const int clicksBefore = goClicks;
      const auto [id, start] = StartSession();
      // The count is taken after this case's own session has started, so that start is not
      // compared against it.
      const std::size_t sessionsBefore = server->SessionCount();
      const HttpReply reply = Send(route, id, test.origin, test.ownHeader);
      if (test.taken) {
        // An accepted end answers 204 with no body; the other routes answer 200.
        EXPECT_EQ(reply.status, route == Route::End ? 204 : 200) << reply.body;
      } else {
        EXPECT_EQ(reply.status, 403) << reply.body;
        EXPECT_EQ(reply.Json()["error"], "origin");
        EXPECT_EQ(reply.Json()["message"], "This request was not sent by this server's own page");
        EXPECT_EQ(server->SessionCount(), sessionsBefore) << "no session started or ended";
        EXPECT_EQ(goClicks, clicksBefore) << "no handler ran";
        // The lock is needed because upload handlers write to the log on server threads.
        std::lock_guard lock(mediaLog.mutex);
        EXPECT_TRUE(mediaLog.uploads.empty());
      }
    }
  }
}

TEST_F(SameOriginTest, ThePageOverHttpsHasAnHttpsOrigin) {
  // The host uses the TLS port, so the only thing that varies between the two cases is the scheme.
  const std::string host = "127.0.0.1:" + std::to_string(server->BoundSSLPort());
  for (const bool ownScheme : {true, false}) {
    SCOPED_TRACE(ownScheme ? "https origin" : "http origin");
    const std::string origin = (ownScheme ? "https://" : "http://") + host;
    // A start has no session yet, so the session argument is empty.
    const HttpReply start = Send(Route::Start, "", origin, true, true);
    EXPECT_EQ(start.status, ownScheme ? 200 : 403) << start.body;
    // The session is started over plain HTTP and its id is then used for an HTTPS event.
    const std::string id = StartSession().first;
    const HttpReply event = Send(Route::Event, id, origin, true, true);
    EXPECT_EQ(event.status, ownScheme ? 200 : 403) << event.body;
  }
}

TEST_F(SameOriginTest, StartsAndEventsMustBeJson) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const auto [id, start] = StartSession();
  // These three types are the ones an HTML form can submit, and each one must be refused for both
  // routes.
  for (const char* type :
       {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x"}) {
    for (const Route route : {Route::Start, Route::Event}) {
      SCOPED_TRACE(type);
      // The origin and the header are the page's own, so only the content type makes the request
      // wrong.
      const HttpReply reply = Send(route, id, origin, true, false, type);
      EXPECT_EQ(reply.status, 415) << reply.body;
      EXPECT_EQ(reply.Json()["message"], "A session start or an event must be sent as application/json");
    }
  }
  // A media type with parameters after application/json is accepted.
  EXPECT_EQ(Send(Route::Event, id, origin, true, false, "application/json; charset=utf-8").status, 200);
  // After all the refused requests there is still only the one session and the one click, both
  // from the accepted requests.
  EXPECT_EQ(server->SessionCount(), 1u);
  EXPECT_EQ(goClicks, 1);
}

}  // namespace
