// Sessions' lifetime on the real server: idle sessions end with their module and cache folder, sessions
// in use stay, Stop ends them all, and a session whose start fails is not kept.

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace labelkite::test;

TEST(ServerSessions, IdleSessionEndsAfterTheTimeoutWithItsModuleAndCacheFolder) {
  TempFolder folder;
  auto overrides = LoopbackOverrides(folder.path());
  overrides.SessionTimeout =
      1000;  // long enough to look at the session before it ends, even on a loaded machine
  overrides.SessionTimeoutCheck = 10;
  WriteSelfSignedCertificate(folder.path());
  const int modulesBefore = modulesAlive;
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), overrides);
  const HttpReply start = StartSessionRequest(server->BoundPort());
  const std::string id = start.headers.get("X-Labelkite-Session");
  const fs::path cache =
      start.Json()["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"]
          .get<std::string>();
  ASSERT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(modulesAlive, modulesBefore + 1);

  ASSERT_TRUE(WaitUntil([&] { return server->SessionCount() == 0; }));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(modulesAlive, modulesBefore);
  const json body = {{"form", "ServerForm"}, {"control", "btnGo"}, {"event", "click"}, {"seq", 1}};
  const HttpReply late = Request(server->BoundPort(), "POST", "/m/event", body.dump(), id);
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.Json()["error"], "session");
}

TEST(ServerSessions, ASessionInUseIsKept) {
  TempFolder folder;
  auto overrides = LoopbackOverrides(folder.path());
  overrides.SessionTimeout = 3000;  // far above one request's time, even under sanitizers on a loaded machine
  overrides.SessionTimeoutCheck = 10;
  WriteSelfSignedCertificate(folder.path());
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), overrides);
  const auto started = std::chrono::steady_clock::now();
  const HttpReply start = StartSessionRequest(server->BoundPort());
  const std::string id = start.headers.get("X-Labelkite-Session");
  // Requests follow each other far within the time-out while many sweeps pass, until the session is
  // more than twice its time-out old: each request must count as activity.
  int seq = 0;
  while (std::chrono::steady_clock::now() - started < 6500ms) {
    const json body = {{"form", "ServerForm"}, {"control", "btnGo"}, {"event", "click"}, {"seq", ++seq}};
    ASSERT_EQ(Request(server->BoundPort(), "POST", "/m/event", body.dump(), id).status, 200)
        << "request " << seq;
  }
  EXPECT_EQ(server->SessionCount(), 1u);
}

TEST(ServerSessions, StopEndsEverySessionAndClosesTheListeners) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  const int modulesBefore = modulesAlive;
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), LoopbackOverrides(folder.path()));
  const std::uint16_t port = server->BoundPort();
  std::vector<fs::path> caches;
  for (int i = 0; i < 3; ++i) {
    const HttpReply start = StartSessionRequest(port);
    caches.emplace_back(
        start.Json()["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"]
            .get<std::string>());
  }
  EXPECT_EQ(modulesAlive, modulesBefore + 3);
  server->Stop();
  EXPECT_EQ(modulesAlive, modulesBefore);
  for (const auto& cache : caches) EXPECT_FALSE(fs::exists(cache)) << cache;
  EXPECT_EQ(server->BoundPort(), 0);
  EXPECT_THROW(Request(port, "GET", "/m"), Poco::Exception);
}

TEST(ServerSessions, MainModuleThatCannotBeCreatedShowsItsMessageInsteadOfAForm) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry<FailingModule>(),
                                                         LoopbackOverrides(folder.path()));
  const HttpReply start = StartSessionRequest(server->BoundPort());
  EXPECT_EQ(start.status, 200);
  const json answer = start.Json();
  EXPECT_EQ(answer["error"], "start");
  EXPECT_EQ(answer["message"], "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable");
  EXPECT_FALSE(answer.contains("show"));
  EXPECT_EQ(answer["title"], "Test & <Title>");
  EXPECT_FALSE(start.headers.has("X-Labelkite-Session"));
  EXPECT_EQ(server->SessionCount(), 0u);
  EXPECT_TRUE(fs::is_empty(folder.path() / "temp")) << "its cache folder is gone again";
}

}  // namespace
