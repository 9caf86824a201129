// The limit on live sessions on the real server: page loads past it get the busy answer while every
// session already there goes on working, starts count from their admission, and places come back as
// sessions end.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace labelkite::test;

// Two places are few enough that two page loads fill the server, so the third start in each test
// below meets the limit.
constexpr std::size_t kMostSessions = 2;

// Checks the busy answer. The status is 503, the JSON body is exactly the error and message shown,
// and there is no session header, so a refused page load never gets a session id it could use.
void ExpectBusy(const HttpReply& reply) {
  EXPECT_EQ(reply.status, 503) << reply.body;
  EXPECT_EQ(reply.Json(),
            (json{{"error", "busy"}, {"message", "The server is busy. Please try again in a few minutes."}}));
  EXPECT_FALSE(reply.headers.has("X-Labelkite-Session"));
}

class SessionLimitTest : public ServerFixture {
 protected:
  // Starts from the fixture's own overrides and changes only MaxSessions, so every other setting
  // stays the same as in the fixture's other tests.
  ui::TServerOverrides Overrides() const override {
    auto overrides = ServerFixture::Overrides();
    overrides.MaxSessions = kMostSessions;
    return overrides;
  }
};

TEST_F(SessionLimitTest, AFloodOfPageLoadsIsTurnedAwayWhileTheSessionsThereGoOnWorking) {
  const auto [first, firstStart] = StartSession();
  const auto [second, secondStart] = StartSession();
  // Twenty refused starts in a row leave the count at the limit: a refusal takes no place and does
  // not use one up.
  for (int i = 0; i < 20; ++i) ExpectBusy(StartSessionRequest(port));
  EXPECT_EQ(server->SessionCount(), kMostSessions);
  // Only session starts are limited; a plain GET of the page still gets 200 while the server is
  // full.
  EXPECT_EQ(Request(port, "GET", "/m").status, 200) << "the page itself is never refused";

  // Both sessions run events and uploads as before.
  EXPECT_EQ(Event(first, "btnGo", 1, {{"edText", "Ann"}}).Json()["messages"], json::array({"Hello Ann"}));
  // The 5-byte body "photo" gives the handler's message "Got 5", so the reply shows that the whole
  // file reached the session.
  const HttpReply upload = Upload(second, "upPhoto", "upload", 1, {{"a.png", "image/png", "photo"}});
  ASSERT_EQ(upload.status, 200) << upload.body;
  EXPECT_EQ(upload.Json()["messages"], json::array({"Got 5"}));
  ExpectBusy(StartSessionRequest(port));

  // A session that ends gives its place to the next page load.
  EXPECT_EQ(End(first).status, 204);
  // After the first session has ended, the count is one below the limit, so this start is
  // admitted. The start after it fills the server again and is refused.
  const auto [third, thirdStart] = StartSession();
  EXPECT_FALSE(third.empty());
  ExpectBusy(StartSessionRequest(port));
  EXPECT_EQ(Event(second, "btnGo", 2, {{"edText", "Bob"}}).Json()["messages"], json::array({"Hello Bob"}));
}

// With one place and a short time-out that is checked often, the single session fills the server
// until the sweep ends it for idleness.
TEST(SessionLimit, ASessionEndedForIdlenessGivesItsPlaceBack) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  auto overrides = LoopbackOverrides(folder.path());
  overrides.MaxSessions = 1;
  overrides.SessionTimeout = 200;
  overrides.SessionTimeoutCheck = 10;
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), overrides);
  ASSERT_EQ(StartSessionRequest(server->BoundPort()).status, 200);
  ExpectBusy(StartSessionRequest(server->BoundPort()));
  // No request follows the start, so the session stays idle until the sweep removes it; the count
  // then falls to zero.
  ASSERT_TRUE(WaitUntil([&] { return server->SessionCount() == 0; }));
  EXPECT_EQ(StartSessionRequest(server->BoundPort()).status, 200);
}

// Holds every session's start in its main module's constructor (as a slow database connect would)
// until released.
struct StartGate {
  // Shared by every SlowStartModule constructor. `waiting` counts the constructors that have
  // begun, and `released` lets all of them go on at once.
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
};
StartGate startGate;

// Each session start under this registry stops inside the constructor. The constructor bumps
// `waiting` first, so the test can see how many starts have reached it.
struct SlowStartModule : ui::TUniGUIMainModule {
  SlowStartModule() {
    std::unique_lock lock(startGate.mutex);
    ++startGate.waiting;
    startGate.changed.notify_all();
    startGate.changed.wait(lock, [] { return startGate.released; });
  }
};

// MaxSessions is 3. While three starts are held in their constructors, none of them is live, yet
// the fourth must be refused, because each start takes its place when it is admitted.
TEST(SessionLimit, StartsCountFromTheirAdmissionSoConcurrentStartsNeverOvershoot) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  auto overrides = LoopbackOverrides(folder.path());
  overrides.MaxSessions = 3;
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry<SlowStartModule>(), overrides);
  const std::uint16_t port = server->BoundPort();
  const auto release = [] {
    {
      std::lock_guard lock(startGate.mutex);
      startGate.released = true;
    }
    startGate.changed.notify_all();
  };
  {
    // startGate is global, so it is reset here. Without the reset, a count or release left over
    // from an earlier test would let the constructors pass or spoil the count of three.
    std::lock_guard lock(startGate.mutex);
    startGate.waiting = 0;
    startGate.released = false;
  }

  std::vector<std::future<HttpReply>> starts;
  for (int i = 0; i < 3; ++i)
    starts.push_back(std::async(std::launch::async, [port] { return StartSessionRequest(port); }));
  // If the three starts never all arrive, the test releases the gate before failing. A future from
  // std::async blocks in its destructor, so without the release the test would hang on its own
  // held threads.
  if (!WaitUntil([] {
        std::lock_guard lock(startGate.mutex);
        return startGate.waiting == 3;
      })) {
    release();
    FAIL() << "the three starts did not all begin";
  }
  // Three starts are still making their sessions: none of them is live yet, and yet there is no room.
  EXPECT_EQ(server->SessionCount(), 0u);
  auto fourth = std::async(std::launch::async, [port] { return StartSessionRequest(port); });
  // Waits until one of two things happens. Either the fourth start has an answer, or `waiting`
  // goes past 3, which means a fourth constructor ran and the start was admitted.
  const bool settled = WaitUntil([&] {
    std::lock_guard lock(startGate.mutex);
    return fourth.wait_for(std::chrono::seconds(0)) == std::future_status::ready || startGate.waiting > 3;
  });
  // Checked before release(). A busy answer given only after the held sessions went live would
  // then not count as the start being refused while they were still being made.
  const bool answeredWhileOthersStart = fourth.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  // Released before the ASSERT, so a failed check that leaves the test early does not leave three
  // threads blocked in their constructors.
  release();
  ASSERT_TRUE(settled);
  EXPECT_TRUE(answeredWhileOthersStart) << "a fourth session was admitted";
  ExpectBusy(fourth.get());
  for (auto& start : starts) EXPECT_EQ(start.get().status, 200);
  EXPECT_EQ(server->SessionCount(), 3u);
}

TEST(SessionLimit, AnOpenFileLimitWithRoomForNoSessionStopsTheStartNamingIt) {
  struct Case {
    std::uint64_t openFiles;
    std::size_t maxSessions;
    std::string named;
  };
  // Two ways to have room for no session: a small open-file limit with a huge MaxSessions, and
  // MaxSessions 0. In each case creating the server must throw EListenError, and its text must
  // contain `named`.
  for (const Case& test : {Case{100, 10000, "open-file limit of 100"}, Case{4096, 0, "MaxSessions is 0"}}) {
    SCOPED_TRACE(test.named);
    TempFolder folder;
    WriteSelfSignedCertificate(folder.path());
    auto overrides = LoopbackOverrides(folder.path());
    overrides.OpenFileLimit = test.openFiles;
    overrides.MaxSessions = test.maxSessions;
    try {
      ui::CreateServerModule<TestServerModule>(MakeRegistry(), overrides);
      ADD_FAILURE() << "the server started although no session fits";
    } catch (const ui::EListenError& error) {
      EXPECT_NE(std::string(error.what()).find(test.named), std::string::npos) << error.what();
    }
  }
}

}  // namespace
