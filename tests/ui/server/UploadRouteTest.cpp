// Events with files on the real server: streamed into the session's cache folder, checked before they
// are stored, refused, replayed, and answered when malformed.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tests/ui/server/ServerFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace labelkite::test;

class UploadRouteTest : public ServerFixture {};

// Bytes that look like multipart syntax, so the reader must not end a part early.
std::string TrickyBytes(std::size_t size) {
  // Advances a fixed-seed multiply-add generator one step per byte and keeps the top 8 bits, so
  // each run gets the same bytes.
  std::string bytes;
  bytes.reserve(size);
  std::uint32_t state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245U + 12345U;
    bytes += static_cast<char>(state >> 24U);
    // After each 100000th byte, text shaped like a delimiter line is appended. Because the size
    // then changes, each next insert waits for the following multiple of 100000.
    if (bytes.size() % 100000 == 0) bytes += "\r\n------labelkite-test-boundar\r\n--\r\n";
  }
  // Cuts off the tail of any text that was appended past the requested size. For 3 * 1024 * 1024 +
  // 7 the result is exactly 3145735 bytes.
  bytes.resize(size);
  return bytes;
}

TEST_F(UploadRouteTest, UploadIsStreamedIntoTheCacheFolderAndEachFileHandledInOrder) {
  // Runs once with a Content-Length and once chunked, so the streamed reader is checked both with
  // and without a known body size.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    mediaLog.Reset();
    const auto [id, start] = StartSession();
    const fs::path cache = CacheFolder(start);
    const std::string big = TrickyBytes(3 * 1024 * 1024 + 7);
    // Five bytes, namely NUL, CR, LF and two dashes, which gives "Got 5" and tests bytes that look
    // like a part's end.
    const std::string small("\0\r\n--", 5);
    const HttpReply reply =
        Upload(id, "upPhoto", "upload", 1,
               {{"big.jpg", "image/jpeg", big}, {"small.png", "image/png", small}}, chunked);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Json()["messages"], json::array({"Got " + std::to_string(big.size()), "Got 5"}));
    EXPECT_EQ(reply.Json()["seq"], 1);
    std::lock_guard lock(mediaLog.mutex);
    ASSERT_EQ(mediaLog.uploads.size(), 2u);
    EXPECT_TRUE(mediaLog.uploads[0] == big) << "the big file's bytes differ";
    EXPECT_EQ(mediaLog.uploads[1], small);
    // Each handler saw two files in the cache folder, so both files had been received before the
    // first was handled.
    EXPECT_EQ(mediaLog.filesInCacheFolder, (std::vector<std::size_t>{2, 2}))
        << "both received before handling";
    EXPECT_EQ(ReceivedFilesIn(cache), 0u) << "received files are deleted once handled";
    EXPECT_FALSE(ClosesConnection(reply));
  }
}

TEST_F(UploadRouteTest, CameraPictureArrivesUnderItsNewNameInTheCacheFolder) {
  const auto [id, start] = StartSession();
  const std::string png("\x89PNG\r\n\x1a\n-picture-", 18);
  const HttpReply reply = Upload(id, "camPhoto", "getimage", 1, {{"picture.png", "image/png", png}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::lock_guard lock(mediaLog.mutex);
  ASSERT_EQ(mediaLog.pictures.size(), 1u);
  const fs::path picture = mediaLog.pictures[0];
  EXPECT_EQ(reply.Json()["messages"], json::array({"Picture " + picture.filename().string()}));
  // The picture's folder is compared with the parent of the path that CacheFolder gives for the
  // session's start.
  EXPECT_EQ(picture.parent_path(), CacheFolder(start).parent_path());
  EXPECT_EQ(picture.extension(), ".png");
  std::ifstream file(picture, std::ios::binary);
  // The stored picture must equal the 18 bytes sent, which include CR, LF and a control byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), png);
}

TEST_F(UploadRouteTest, RetriedUploadIsReplayedWithoutRunningTheHandlerAgain) {
  const auto [id, start] = StartSession();
  const HttpReply first = Upload(id, "upPhoto", "upload", 2, {{"a.png", "image/png", "first"}});
  const HttpReply retry = Upload(id, "upPhoto", "upload", 2, {{"a.png", "image/png", "first"}});
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, first.body);
  // A lower sequence number (1 after 2) is refused as stale with 409. Its "stale" file never
  // reaches a handler.
  EXPECT_EQ(Upload(id, "upPhoto", "upload", 1, {{"a.png", "image/png", "stale"}}).status, 409);
  std::lock_guard lock(mediaLog.mutex);
  EXPECT_EQ(mediaLog.uploads, std::vector<std::string>{"first"});
  EXPECT_EQ(ReceivedFilesIn(CacheFolder(start)), 0u) << "the duplicates' files are not kept";
}

TEST_F(UploadRouteTest, RefusedOrMalformedUploadsLeaveNoFilesBehind) {
  const auto [id, start] = StartSession();
  const fs::path cache = CacheFolder(start);
  HttpReply reply = Upload(id, "upOff", "upload", 1, {{"a.png", "image/png", "photo"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.Json().contains("refused")) << reply.body;

  reply = Upload(id, "upPhoto", "upload", 2,
                 {{"a.png", "image/png", "1"}, {"b.png", "image/png", "2"}, {"c.png", "image/png", "3"}});
  // Three files against a control that takes two are refused whole: none of them is handled.
  EXPECT_EQ(reply.Json()["refused"], "You can upload maximum 2 files.");

  // A body that is no multipart message at all.
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("X-Labelkite-Session", id);
  request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
  reply = Send(client, request, "no parts here");
  // A multipart content type whose body has no delimiter gets a 400 and a closed connection.
  EXPECT_EQ(reply.status, 400) << reply.body;
  EXPECT_TRUE(ClosesConnection(reply));

  std::lock_guard lock(mediaLog.mutex);
  EXPECT_TRUE(mediaLog.uploads.empty());
  EXPECT_EQ(ReceivedFilesIn(cache), 0u);
}

// An upload that is refused before its files are stored: the answer comes while most of the body is
// still unsent, nothing stays in the cache folder, no handler runs, and the connection is closed.
TEST_F(UploadRouteTest, AnUploadThatWouldBeRefusedIsRefusedBeforeItsFilesAreStored) {
  // Each case is an upload the server can refuse from what arrives before the large file is done.
  // `status` and `refused` give the expected answer, and an empty `refused` means an error answer.
  struct Case {
    const char* what;
    std::string form;
    std::string control;
    std::string event;
    std::size_t completeFiles;  // small files sent whole before the large one
    bool eventFirst;
    int status;
    std::string refused;  // empty: an error answer
  };
  const std::vector<Case> cases{
      {"a form never shown", "SecondForm", "SecondForm", "upload", 0, true, 200,
       "Unknown form \"SecondForm\""},
      {"a disabled control", "ServerForm", "upOff", "upload", 0, true, 200, "Control upOff is disabled"},
      {"a control that takes no files", "ServerForm", "btnGo", "click", 0, true, 200,
       "Control btnGo takes no files with \"click\""},
      {"more files than MaxFiles", "ServerForm", "upPhoto", "upload", 2, true, 200,
       "You can upload maximum 2 files."},
      {"a second picture", "ServerForm", "camPhoto", "getimage", 1, true, 200,
       "Camera camPhoto takes one picture at a time"},
      {"a file before the event", "ServerForm", "upPhoto", "upload", 0, false, 400, ""},
  };
  const std::string boundary = std::string("--") + kBoundary;
  const auto filePart = [&](const std::string& bytes) {
    return boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.png\"\r\n" +
           "Content-Type: image/png\r\n\r\n" + bytes;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    mediaLog.Reset();
    const auto [id, start] = StartSession();
    const fs::path cache = CacheFolder(start);
    const json eventJson = {{"form", test.form},       {"control", test.control},  {"event", test.event},
                            {"params", json::array()}, {"values", json::object()}, {"seq", 1}};
    const std::string eventPart =
        boundary + "\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n" + eventJson.dump() + "\r\n";
    // With eventFirst false, the body starts with a file, which the "a file before the event" case
    // expects to be answered with 400.
    std::string head = test.eventFirst ? eventPart : "";
    // The small whole files come first, so the large file is the one that breaks the limit. With
    // upPhoto's limit of 2, two small files plus the large one make three; with the camera, one
    // small picture plus the large one make two.
    for (std::size_t i = 0; i < test.completeFiles; ++i) head += filePart("small") + "\r\n";
    head += filePart(std::string(1024 * 1024, 'x'));  // the start of a large file, never finished

    Poco::Net::HTTPClientSession client("127.0.0.1", port);
    client.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-Labelkite-Session", id);
    request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
    // The body is said to be 4 GiB but only `head` is sent, so a passing answer shows the server
    // decided without waiting for the rest.
    request.setContentLength64(Poco::Int64{1} << 32);  // 4 GiB claimed
    client.sendRequest(request) << head << std::flush;
    // The client's 60 s time-out ends this if the server waits for the rest.
    const HttpReply reply = Receive(client);

    EXPECT_EQ(reply.status, test.status) << reply.body;
    if (!test.refused.empty()) {
      EXPECT_EQ(reply.Json()["refused"], test.refused);
      EXPECT_EQ(reply.Json()["seq"], 1);
    }
    // The server answered without reading the rest of the body, so it must close the connection;
    // the unread bytes cannot be parsed as a next request.
    EXPECT_TRUE(ClosesConnection(reply)) << "the rest of the body is left unread";
    EXPECT_TRUE(fs::is_empty(cache)) << "nothing of a refused upload is kept";
    std::lock_guard lock(mediaLog.mutex);
    EXPECT_TRUE(mediaLog.uploads.empty());
    EXPECT_TRUE(mediaLog.pictures.empty());
  }
}

// Every part counts against the control's limit (its files, plus the event), whatever it holds: the
// first part too many is refused as it begins, before its header is read, so a body of countless tiny
// parts costs the server no more than its first few.
TEST_F(UploadRouteTest, AnUploadWithMorePartsThanItsControlTakesIsRefusedAsTheFirstExtraPartBegins) {
  // upPhoto takes two files, so the event plus two parts make three, and a fourth part is refused
  // as soon as its delimiter arrives.
  const std::string boundary = std::string("--") + kBoundary;
  const json eventJson = {{"form", "ServerForm"},    {"control", "upPhoto"},     {"event", "upload"},
                          {"params", json::array()}, {"values", json::object()}, {"seq", 1}};
  const std::string eventPart =
      boundary + "\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n" + eventJson.dump() + "\r\n";
  const std::string file =
      boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.png\"\r\n\r\nx\r\n";
  const std::string field = boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nx\r\n";
  const std::string emptyPart = boundary + "\r\n\r\n\r\n";
  std::string manyEmptyParts;
  for (int i = 0; i < 20000; ++i) manyEmptyParts += emptyPart;
  struct Case {
    const char* what;
    std::string head;  // sent whole; the body claims 4 GiB
    int status;
    std::string refused;  // empty: an error answer
  };
  // In the first three cases the fourth part is, in turn, a header cut off partway, a bare
  // delimiter after two fields, and the third of 20000 empty parts. The last case puts a field
  // before the event, which is answered with 400.
  const std::vector<Case> cases{
      {"a third file, its header unfinished",
       eventPart + file + file + boundary + "\r\nContent-Disposition: form-d", 200,
       "You can upload maximum 2 files."},
      {"fields count as parts", eventPart + field + field + boundary + "\r\n", 200,
       "You can upload maximum 2 files."},
      {"countless tiny empty parts", eventPart + manyEmptyParts, 200, "You can upload maximum 2 files."},
      {"a field before the event", field + eventPart + file, 400, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    mediaLog.Reset();
    const auto [id, start] = StartSession();
    Poco::Net::HTTPClientSession client("127.0.0.1", port);
    client.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-Labelkite-Session", id);
    request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
    // The body again claims 4 GiB, so 20000 empty parts are cheap only if reading stops at the
    // first extra one.
    request.setContentLength64(Poco::Int64{1} << 32);
    client.sendRequest(request) << test.head << std::flush;
    // The client's 60 s time-out ends this if the server waits for more.
    const HttpReply reply = Receive(client);
    EXPECT_EQ(reply.status, test.status) << reply.body;
    if (test.refused.empty()) {
      EXPECT_EQ(reply.Json()["message"], "An upload's first part must be its event, named \"event\"");
    } else {
      EXPECT_EQ(reply.Json()["refused"], test.refused);
    }
    EXPECT_TRUE(ClosesConnection(reply));
    EXPECT_TRUE(fs::is_empty(CacheFolder(start)));
    std::lock_guard lock(mediaLog.mutex);
    EXPECT_TRUE(mediaLog.uploads.empty());
  }
}

TEST_F(UploadRouteTest, AnUploadRefusedEarlyIsAnsweredAgainOnRetryAndTheSessionGoesOn) {
  const auto [id, start] = StartSession();
  // Sequence 1 is refused because upOff is disabled. The refusal counts as that number's answer.
  const HttpReply refused = Upload(id, "upOff", "upload", 1, {{"a.png", "image/png", "photo"}});
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.Json()["refused"], "Control upOff is disabled");
  const HttpReply retry = Upload(id, "upOff", "upload", 1, {{"a.png", "image/png", "photo"}});
  EXPECT_EQ(retry.body, refused.body) << "a retry gets the same answer";
  // A later upload with the same number 1 but another control and other bytes still gets the
  // stored refusal. The answer is tied to the number, not to the body.
  EXPECT_EQ(Upload(id, "upPhoto", "upload", 1, {{"a.png", "image/png", "late"}}).body, refused.body)
      << "whatever the retry's body, its sequence number was answered";
  // Sequence 2 is handled normally, so the early refusal did not spoil the session.
  const HttpReply next = Upload(id, "upPhoto", "upload", 2, {{"a.png", "image/png", "photo"}});
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.Json()["messages"], json::array({"Got 5"}));
  std::lock_guard lock(mediaLog.mutex);
  EXPECT_EQ(mediaLog.uploads, std::vector<std::string>{"photo"});
  EXPECT_TRUE(fs::is_empty(CacheFolder(start)));
}

// The test waits until gate.entered is set, so the session is held inside a handler while the
// malformed upload arrives.
TEST_F(UploadRouteTest, AMalformedUploadIsAnsweredWhileAHandlerOfItsSessionRuns) {
  const auto [id, start] = StartSession();
  auto blocked = std::async(std::launch::async, [this, id = id] { return Event(id, "btnBlock", 1); });
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, 30s, [] { return gate.entered; }));
  }
  // Answered although the session's lock is held: the client's 60 s time-out would end it otherwise.
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  client.setTimeout(Poco::Timespan(60, 0));
  Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("X-Labelkite-Session", id);
  request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
  // The delimiter is followed by text that is no part header, so the body is malformed from its
  // first part.
  const HttpReply reply = Send(client, request, std::string("--") + kBoundary + "\r\nbroken");
  EXPECT_EQ(reply.status, 400) << reply.body;
  {
    std::lock_guard lock(gate.mutex);
    // released is still false, so the 400 came while the handler was still held, not after it
    // finished.
    EXPECT_FALSE(gate.released);
    gate.released = true;
  }
  gate.changed.notify_all();
  EXPECT_EQ(blocked.get().status, 200);
}

TEST_F(UploadRouteTest, UploadToAnUnknownSessionIsAnsweredWithoutReadingIt) {
  // A well-formed 32-digit id that belongs to no session. The server answers 410 from the header
  // alone.
  const HttpReply reply =
      Upload("0123456789abcdef0123456789abcdef", "upPhoto", "upload", 1, {{"a.png", "image/png", "photo"}});
  EXPECT_EQ(reply.status, 410);
  EXPECT_EQ(reply.Json()["error"], "session");
  // Its body was never read, so the connection is closed instead of being reused.
  EXPECT_TRUE(ClosesConnection(reply)) << "its body was left unread";
  EXPECT_TRUE(mediaLog.uploads.empty());
}

}  // namespace
