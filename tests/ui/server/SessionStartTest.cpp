// Session starts by start token: on the real server a retried start gets the session of the first
// try, and on the session table itself a start being made is waited for, never made twice, and a
// start counts against the limit from its admission.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/ui/server/SessionTable.h"
#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace labelkite::test;
using ui::server::Replies;
using ui::server::SessionTable;
using ui::server::StartOutcome;

// ---------- on the real server ----------

class SessionStartTest : public ServerFixture {};

TEST_F(SessionStartTest, ARetriedStartGetsTheSessionOfTheFirstTry) {
  const int modulesBefore = modulesAlive;
  // The page's start token. Sending the same token twice stands for a client that repeats its
  // start after losing the answer.
  const std::string token = NewStartToken();
  const HttpReply first = StartSessionRequest(port, token);
  const HttpReply retry = StartSessionRequest(port, token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(retry.status, 200);
  // The retry's body and session header are byte for byte those of the first try, so the client
  // cannot tell that it got a replay.
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(retry.headers.get("X-Labelkite-Session", ""), first.headers.get("X-Labelkite-Session"));
  EXPECT_EQ(server->SessionCount(), 1u);
  // Only one main module was made and only one entry was created under temp, so the retry built no
  // second session or cache folder.
  EXPECT_EQ(modulesAlive, modulesBefore + 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "temp"), fs::directory_iterator()), 1);

  // Another page load has a token of its own.
  EXPECT_NE(StartSessionRequest(port).headers.get("X-Labelkite-Session", ""),
            first.headers.get("X-Labelkite-Session"));
}

TEST_F(SessionStartTest, ATokenLivesAsLongAsItsSession) {
  const std::string token = NewStartToken();
  // The default "" keeps the test running if the header is missing; the comparison at the end then
  // shows the failure.
  const std::string first = StartSessionRequest(port, token).headers.get("X-Labelkite-Session", "");
  ASSERT_EQ(End(first).status, 204);
  // After its session has ended, the same token starts a fresh session with a new id instead of
  // handing back the ended one.
  const HttpReply again = StartSessionRequest(port, token);
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.headers.get("X-Labelkite-Session", ""), first) << "an ended session is not handed out";
  EXPECT_EQ(server->SessionCount(), 1u);
}

TEST_F(SessionStartTest, AStartWithoutAWellFormedTokenIsRefused) {
  // Each value breaks one rule of the 32 lower-case hex digit format. The empty one means no
  // header at all, then come 31 and 33 digits, upper case, and 31 zeros followed by a non-hex "g".
  for (const std::string& token : {std::string(""), std::string(31, 'a'), std::string(33, 'a'),
                                   std::string(32, 'A'), std::string(31, '0') + "g"}) {
    SCOPED_TRACE("token \"" + token + "\"");
    // The request is built by hand so the start header can be left out or set to a malformed
    // value.
    Poco::Net::HTTPClientSession client("127.0.0.1", port);
    Poco::Net::HTTPRequest request("POST", "/m/session", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/json");
    request.set("Origin", "http://127.0.0.1:" + std::to_string(port));
    // An empty token means the header is not set at all, which differs from sending it empty.
    if (!token.empty()) request.set("X-Labelkite-Start", token);
    const HttpReply reply = Send(client, request, "{}");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.Json()["message"],
              "A session start needs the header X-Labelkite-Start with 32 lower-case hex digits");
  }
  // None of the refused starts left a session behind.
  EXPECT_EQ(server->SessionCount(), 0u);
}

// The counter is atomic because the constructor runs on a server thread while the test thread
// reads it.
std::atomic<int> failingStarts{0};
struct CountedFailingModule : ui::TUniGUIMainModule {
  CountedFailingModule() {
    ++failingStarts;
    throw std::runtime_error("Unable to open database file");
  }
};

TEST(SessionStartFailure, AFailedStartLeavesItsTokenFreeForANewTry) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry<CountedFailingModule>(),
                                                         LoopbackOverrides(folder.path()));
  // Set to zero after the server has been created and before any start, so each check counts only
  // the tries of this loop.
  failingStarts = 0;
  const std::string token = NewStartToken();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const HttpReply reply = StartSessionRequest(server->BoundPort(), token);
    EXPECT_EQ(reply.Json()["error"], "start");
    EXPECT_EQ(reply.Json()["message"], "Unable to open database file");
    // On the second try with the same token the count rises to 2, so a failed start is not
    // replayed like a successful one; its module is built again.
    EXPECT_EQ(failingStarts, attempt) << "each try of a failed start tries again";
  }
  EXPECT_EQ(server->SessionCount(), 0u);
  // Each failed try removed its cache folder, so temp is left empty.
  EXPECT_TRUE(fs::is_empty(folder.path() / "temp"));
}

// ---------- on the session table ----------

class SessionTableStarts : public ::testing::Test {
 protected:
  // A time-out and sweep of an hour keep sessions from ending during these tests. Two places make
  // the limit easy to reach with a few tokens.
  SessionTableStarts() {
    settings_.sessionTimeout = 1h;
    settings_.sweepInterval = 1h;
    settings_.budget.sessions = 2;
  }

  // An Admission is a std::variant, and these helpers test which alternative it holds. A first try
  // of a token gets a PendingStart, a refusal gets Busy, and a retry of a start in progress gets a
  // shared_future.
  static bool Pending(const SessionTable::Admission& admission) {
    return std::holds_alternative<SessionTable::PendingStart>(admission);
  }
  static bool Busy(const SessionTable::Admission& admission) {
    return std::holds_alternative<SessionTable::Busy>(admission);
  }

  ui::server::ServerSettings settings_{};
};

// A retry of a token that is still starting does not start twice; it gets a future that waits for
// the first try.
TEST_F(SessionTableStarts, ASecondTryWaitsForTheFirstAndGetsItsOutcome) {
  SessionTable table(settings_);
  SessionTable::Admission first = table.Admit("a");
  ASSERT_TRUE(Pending(first));
  SessionTable::Admission second = table.Admit("a");
  ASSERT_TRUE(std::holds_alternative<std::shared_future<StartOutcome>>(second));
  const auto waiting = std::get<std::shared_future<StartOutcome>>(second);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the first try is still starting";

  // Started takes the session's slot and its start reply, ends the pending start and returns the
  // outcome, which the waiting future then receives too.
  const StartOutcome started = std::get<SessionTable::PendingStart>(first).Started(
      std::make_shared<ui::server::SessionSlot>(), Replies::Answer("{\"show\":\"F\"}"));
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get().sessionId, started.sessionId);
  EXPECT_EQ(waiting.get().reply.body, "{\"show\":\"F\"}");
  EXPECT_NE(table.Find(started.sessionId), nullptr);
  EXPECT_EQ(table.Count(), 1u);
}

// Worked case with two places. "a" and "b" are pending, so "c" is Busy, while a retry of "a"
// reuses its place. When "a" is live and "b" is pending again, "c" is still Busy, because 1 + 1 =
// 2.
TEST_F(SessionTableStarts, StartsCountAgainstTheLimitUntilTheyFailOrTheirSessionEnds) {
  SessionTable table(settings_);
  SessionTable::Admission a = table.Admit("a");
  SessionTable::Admission b = table.Admit("b");
  ASSERT_TRUE(Pending(a) && Pending(b));
  EXPECT_TRUE(Busy(table.Admit("c"))) << "two starts under way fill two places";
  EXPECT_FALSE(Busy(table.Admit("a"))) << "a retry takes no new place";

  const StartOutcome started = std::get<SessionTable::PendingStart>(a).Started(
      std::make_shared<ui::server::SessionSlot>(), Replies::Answer("{}"));
  // Failed ends b's pending start without a session, so its place and token are free again at
  // once.
  std::get<SessionTable::PendingStart>(b).Failed(Replies::Answer("{\"error\":\"start\"}"));
  SessionTable::Admission bAgain = table.Admit("b");
  EXPECT_TRUE(Pending(bAgain)) << "a failed start's token starts anew";
  EXPECT_TRUE(Busy(table.Admit("c")));

  // Ending the live session frees the last place held by "a", so "a" can start anew.
  table.End(started.sessionId);
  EXPECT_EQ(table.Find(started.sessionId), nullptr);
  EXPECT_TRUE(Pending(table.Admit("a"))) << "the ended session's place and token are free";
}

// The first admission goes out of scope without Started or Failed being called. Its waiters must
// not hang: they get a 500 reply with no session id.
TEST_F(SessionTableStarts, AStartDroppedUnfinishedFailsForThoseWaitingAndFreesItsPlace) {
  SessionTable table(settings_);
  std::shared_future<StartOutcome> waiting;
  {
    SessionTable::Admission first = table.Admit("a");
    waiting = std::get<std::shared_future<StartOutcome>>(table.Admit("a"));
  }
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get().reply.status, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
  EXPECT_TRUE(waiting.get().sessionId.empty());
  // Both "a" and "b" are admitted under a limit of two, so the dropped start holds no place. If it
  // still held one, "a" would take the second place and "b" would be Busy.
  EXPECT_TRUE(Pending(table.Admit("a")));
  EXPECT_TRUE(Pending(table.Admit("b")));
}

// Sixteen threads with distinct tokens race for five places. Each thread counts itself ready and
// spins on `go`, so all Admit calls begin together. Exactly five must come back pending.
TEST_F(SessionTableStarts, ConcurrentStartsAreAdmittedUpToTheLimitExactly) {
  settings_.budget.sessions = 5;
  SessionTable table(settings_);
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::future<SessionTable::Admission>> admissions;
  for (int i = 0; i < kThreads; ++i) {
    admissions.push_back(std::async(std::launch::async, [&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      return table.Admit("token" + std::to_string(i));
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return ready == kThreads; }));
  go = true;
  std::vector<SessionTable::Admission> results;
  // All results are kept until the end, so no PendingStart is destroyed while others are still
  // being counted.
  for (auto& admission : admissions) results.push_back(admission.get());
  int admitted = 0;
  for (const auto& result : results) admitted += Pending(result) ? 1 : 0;
  EXPECT_EQ(admitted, 5);
}

}  // namespace
