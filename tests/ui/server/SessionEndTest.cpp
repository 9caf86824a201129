// The page's end request on the real server: its session ends at once with its module and cache
// folder, or, while a request of it runs, as that request is done, without the end request waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace labelkite::test;

class SessionEndTest : public ServerFixture {
 protected:
  void WaitForTheBlockedHandler() {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, 30s, [] { return gate.entered; }));
  }
  void ReleaseTheBlockedHandler() {
    {
      std::lock_guard lock(gate.mutex);
      gate.released = true;
    }
    gate.changed.notify_all();
  }
};

TEST_F(SessionEndTest, TheEndRequestEndsTheSessionWithItsModuleAndCacheFolderAtOnce) {
  const int modulesBefore = modulesAlive;
  const auto [id, start] = StartSession();
  const auto [other, otherStart] = StartSession();
  const fs::path cache = CacheFolder(start);
  ASSERT_TRUE(fs::is_directory(cache));

  const HttpReply end = End(id);
  EXPECT_EQ(end.status, 204);
  EXPECT_TRUE(end.body.empty());
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(modulesAlive, modulesBefore + 1);
  EXPECT_EQ(server->SessionCount(), 1u);
  EXPECT_EQ(Event(id, "btnGo", 1).status, 410);
  EXPECT_EQ(Event(other, "btnGo", 1).status, 200) << "other sessions are untouched";

  // Nothing to end: the same answer, so that it tells nothing about which sessions exist.
  EXPECT_EQ(End(id).status, 204);
  EXPECT_EQ(End("0123456789abcdef0123456789abcdef").status, 204);
  EXPECT_EQ(server->SessionCount(), 1u);
}

// The last request of the session to leave ends it: the running one, or one that waited behind it.
TEST_F(SessionEndTest, AnEndWhileAHandlerRunsIsAnsweredAtOnceAndTheSessionEndsAsTheHandlerIsDone) {
  for (const bool anotherWaits : {false, true}) {
    SCOPED_TRACE(anotherWaits ? "another request waits" : "no other request");
    gate.Reset();
    const auto [id, start] = StartSession();
    const fs::path cache = CacheFolder(start);
    auto blocked = std::async(std::launch::async, [this, id = id] { return Event(id, "btnBlock", 1); });
    WaitForTheBlockedHandler();
    std::future<HttpReply> waiting;
    if (anotherWaits) {
      waiting = std::async(std::launch::async, [this, id = id] { return Event(id, "btnLater", 2); });
      ASSERT_TRUE(WaitUntil([this] { return server->EventRequestsInProgress() == 2; }));
    }

    // Answered while the handler still holds the session.
    EXPECT_EQ(End(id).status, 204);
    {
      std::lock_guard lock(gate.mutex);
      EXPECT_FALSE(gate.released);
    }
    EXPECT_TRUE(fs::is_directory(cache)) << "the running handler still has its session";
    EXPECT_EQ(server->SessionCount(), 1u);

    ReleaseTheBlockedHandler();
    EXPECT_EQ(blocked.get().status, 200) << "the running request gets its answer";
    if (anotherWaits) {
      const HttpReply late = waiting.get();
      EXPECT_EQ(late.status, 410) << late.body;
      std::lock_guard lock(gate.mutex);
      EXPECT_FALSE(gate.laterRan) << "a request still waiting runs no handler";
    }
    EXPECT_EQ(server->SessionCount(), 0u);
    EXPECT_FALSE(fs::exists(cache));
  }
}

}  // namespace
