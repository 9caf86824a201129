// A request's turn in its session: one request of a session at a time, retries answered again without
// their handler, stale requests refused.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>

#include "tests/ui/server/ServerFixture.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace labelkite::test;

class SessionTurnTest : public ServerFixture {};

// The retry reuses sequence number 2 with different text. It gets the first body, and goClicks
// stays 1, so the handler did not run again.
TEST_F(SessionTurnTest, RetriedSequenceNumberReplaysTheAnswerWithoutRunningTheHandler) {
  const auto [id, start] = StartSession();
  const HttpReply first = Event(id, "btnGo", 2, {{"edText", "one"}});
  const HttpReply retry = Event(id, "btnGo", 2, {{"edText", "two"}});
  EXPECT_EQ(goClicks, 1);
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, first.body);

  EXPECT_EQ(Event(id, "btnGo", 1).status, 409) << "an older number is stale";
  // Sequence 3 greets "one", not "two", so the retried request's values were never applied to the
  // form.
  EXPECT_EQ(Event(id, "btnGo", 3).Json()["messages"], json::array({"Hello one"}));
  EXPECT_EQ(goClicks, 2);
}

// The test waits until gate.entered is set, so the first request is known to be inside its handler
// before the second is sent.
TEST_F(SessionTurnTest, OneRequestAtATimePerSession) {
  const auto [id, start] = StartSession();
  auto blocked = std::async(std::launch::async, [this, id = id] { return Event(id, "btnBlock", 1); });
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, 30s, [] { return gate.entered; }));
  }
  // EventRequestsInProgress reaching 2 shows that the second request has arrived and is waiting.
  // laterRan being false then shows that its handler was held back, not merely late.
  auto later = std::async(std::launch::async, [this, id = id] { return Event(id, "btnLater", 2); });
  // Both requests are inside the server now; the second must wait for the first's handler.
  ASSERT_TRUE(WaitUntil([this] { return server->EventRequestsInProgress() == 2; }));
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_FALSE(gate.laterRan);
    gate.released = true;
  }
  gate.changed.notify_all();
  EXPECT_EQ(blocked.get().status, 200);
  EXPECT_EQ(later.get().status, 200);
  std::lock_guard lock(gate.mutex);
  EXPECT_TRUE(gate.laterRan);
  EXPECT_FALSE(gate.laterRanBeforeRelease);
}

// Session `first` is held inside its handler, yet an event of `second` is answered and counted, so
// the wait for a turn is per session.
TEST_F(SessionTurnTest, ABlockedSessionDoesNotHoldUpAnother) {
  const auto first = StartSession().first;
  const auto second = StartSession().first;
  auto blocked = std::async(std::launch::async, [this, first] { return Event(first, "btnBlock", 1); });
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, 30s, [] { return gate.entered; }));
  }
  EXPECT_EQ(Event(second, "btnGo", 1).status, 200);
  EXPECT_EQ(goClicks, 1);
  {
    std::lock_guard lock(gate.mutex);
    gate.released = true;
  }
  gate.changed.notify_all();
  EXPECT_EQ(blocked.get().status, 200);
}

}  // namespace
