// Starting a session and running its events on the real server.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace labelkite::test;

// Uses ServerFixture unchanged; the session calls, the folder, the port and the goClicks counter
// all come from it.
class EventRoutesTest : public ServerFixture {};

TEST_F(EventRoutesTest, SessionStartsWithMainFormAndPageSettingsAndIdOnlyInHeader) {
  const auto [id, start] = StartSession();
  // 32 hex digits at 4 bits each make the 128 bits.
  EXPECT_EQ(id.size(), 32u) << "128 random bits in hex";
  EXPECT_EQ(start["show"], "ServerForm");
  EXPECT_EQ(start["title"], "Test & <Title>");
  EXPECT_EQ(start["ajaxTimeout"], 30000000);
  EXPECT_EQ(start["errorMessage"], "Connection Error");
  EXPECT_EQ(start["retryMessage"], "Retrying...");
  EXPECT_EQ(start["reportAjaxErrors"], false);
  EXPECT_EQ(start["reportRefusals"], true);
  // dump() serialises the whole start reply; npos means the session id appears nowhere in the
  // body, only in the header.
  EXPECT_EQ(start.dump().find(id), std::string::npos);
  EXPECT_NE(StartSession().first, id);

  // The deepest child's caption carries a cache folder path; it must exist, and its grandparent
  // must be the fixture folder's temp.
  const fs::path cache = start["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"];
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(cache.parent_path().parent_path(), folder.path() / "temp") << cache;
}

TEST_F(EventRoutesTest, EventAnswersMessagesAsTextAndExceptionsAsAlerts) {
  const auto [id, start] = StartSession();
  // Sequence 1 carries markup in edText; the message must come back with that text as given, in a
  // reply marked no-store.
  HttpReply reply = Event(id, "btnGo", 1, {{"edText", "<b>Bob</b>"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Json()["messages"], json::array({"Hello <b>Bob</b>"}));
  EXPECT_EQ(reply.headers.get("Cache-Control"), "no-store");

  // Seq 2 on the same session; a handler's exception comes back under "alert" with its text
  // unaltered.
  reply = Event(id, "btnBoom", 2);
  EXPECT_EQ(reply.Json()["alert"], "Grok API error: 500 - <script>x()</script>");
}

TEST_F(EventRoutesTest, TextThatIsNotUtf8StillReachesTheUserAndTheRetryIsReplayed) {
  const auto [id, start] = StartSession();
  const HttpReply reply = Event(id, "btnLatin", 1);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The handler's text is not valid UTF-8, yet the alert must still reach the user as JSON text.
  EXPECT_EQ(reply.Json()["alert"], "Login failed for user 'Ren\xEF\xBF\xBD'");
  // Sending seq 1 again must return the identical body, and goClicks must end at 1.
  EXPECT_EQ(Event(id, "btnLatin", 1).body, reply.body);
  EXPECT_EQ(goClicks, 1);
}

TEST_F(EventRoutesTest, RefusesDisabledControlsDisabledPagesAndFormsNotShown) {
  const auto [id, start] = StartSession();
  std::int64_t seq = 0;
  // Each case takes the next seq, so none can pass as a replay of the one before; every one must
  // be answered 200 with a "refused" key.
  for (const auto& [form, control] : std::vector<std::pair<std::string, std::string>>{
           {"ServerForm", "btnOff"}, {"ServerForm", "btnOnOffPage"}, {"SecondForm", "SecondForm"}}) {
    const HttpReply reply = Event(id, control, ++seq, json::object(), form);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.Json().contains("refused")) << form << "/" << control << ": " << reply.body;
  }
  EXPECT_EQ(goClicks, 0);
}

TEST_F(EventRoutesTest, UnknownSessionGetsAClearMessage) {
  // A well-formed 32-hex id that no session has gets 410 and error "session".
  const HttpReply reply = Event("0123456789abcdef0123456789abcdef", "btnGo", 1);
  EXPECT_EQ(reply.status, 410);
  EXPECT_EQ(reply.Json()["error"], "session");
  EXPECT_NE(reply.Json()["message"].get<std::string>().find("Reload the page"), std::string::npos);
  EXPECT_EQ(goClicks, 0);
}

// Every fault of an event is answered 400 in the server's own words, the JSON library's never shown,
// and nothing runs.
TEST_F(EventRoutesTest, AMalformedEventIsRefusedInTheServersOwnWords) {
  const std::string seqRule = "The event's \"seq\" must be a whole number from 1 up";
  const std::string click = R"("form":"ServerForm","control":"btnGo","event":"click")";
  struct Case {
    std::string body;
    std::string message;
  };
  // The seq cases cover a number too large for any integer, a negative, zero, fractions, 1.0
  // written as a fraction, text, a boolean, null, 2^64 (one past the largest 64-bit unsigned
  // value) and a missing seq.
  const std::vector<Case> cases{
      // The sequence number: a JSON integer without sign, from 1.
      {"{" + click + R"(,"seq":1e300})", seqRule},
      {"{" + click + R"(,"seq":-1})", seqRule},
      {"{" + click + R"(,"seq":0})", seqRule},
      {"{" + click + R"(,"seq":1.5})", seqRule},
      {"{" + click + R"(,"seq":1.0})", seqRule},
      {"{" + click + R"(,"seq":"1"})", seqRule},
      {"{" + click + R"(,"seq":true})", seqRule},
      {"{" + click + R"(,"seq":null})", seqRule},
      {"{" + click + R"(,"seq":18446744073709551616})", seqRule},
      {"{" + click + "}", seqRule},
      // The rest of the event.
      {"", "The event is not a JSON object"},
      {"{\"form\":", "The event is not a JSON object"},
      {"[1,2]", "The event is not a JSON object"},
      {"\"text\"", "The event is not a JSON object"},
      {"{\"form\":\"ServerForm\",\"control\":\"btnGo\",\"event\":\"click\",\"seq\":1,\"x\":\"\xff\"}",
       "The event is not a JSON object"},
      {R"({"control":"btnGo","event":"click","seq":1})", "The event's \"form\" must be text"},
      {R"({"form":1,"control":"btnGo","event":"click","seq":1})", "The event's \"form\" must be text"},
      {R"({"form":"ServerForm","control":null,"event":"click","seq":1})",
       "The event's \"control\" must be text"},
      {R"({"form":"ServerForm","control":"btnGo","event":["click"],"seq":1})",
       "The event's \"event\" must be text"},
      {"{" + click + R"(,"seq":1,"params":"a"})", "The event's \"params\" must be a list of texts"},
      {"{" + click + R"(,"seq":1,"params":[1]})", "The event's \"params\" must be a list of texts"},
      {"{" + click + R"(,"seq":1,"values":[]})",
       "The event's \"values\" must give each control's value as text"},
      {"{" + click + R"(,"seq":1,"values":{"edText":2}})",
       "The event's \"values\" must give each control's value as text"},
  };
  const auto [id, start] = StartSession();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body);
    // Posted directly with the session id so that each body goes to the server exactly as written.
    const HttpReply reply = Request(port, "POST", "/m/event", test.body, id);
    EXPECT_EQ(reply.status, 400);
    // The whole reply must be exactly these two keys, so no parser text can appear in it.
    EXPECT_EQ(reply.Json(), (json{{"error", "badRequest"}, {"message", test.message}}));
  }
  EXPECT_EQ(goClicks, 0);
  // The largest sequence number there is, and the session goes on.
  const HttpReply last =
      Request(port, "POST", "/m/event", "{" + click + R"(,"seq":18446744073709551615})", id);
  ASSERT_EQ(last.status, 200) << last.body;
  EXPECT_EQ(last.Json()["seq"], 18446744073709551615ULL);
  EXPECT_EQ(goClicks, 1);
}

}  // namespace
