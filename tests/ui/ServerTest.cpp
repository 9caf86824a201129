// The real server on loopback ports, driven with a real HTTP(S) client.

#include <Poco/Net/AcceptCertificateHandler.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ui/UniGUI.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TlsHandshake.h"
#include "tests/support/WorkingDirectory.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using labelkite::test::LoopbackOverrides;
using labelkite::test::TempFolder;
using labelkite::test::WorkingDirectory;
using labelkite::test::WriteSelfSignedCertificate;

// ---------- helpers ----------

struct Reply {
  // Stays 0 until Send fills it from the response's status line.
  int status = 0;
  std::string body;
  Poco::Net::HTTPResponse headers;
  // Throws nlohmann's parse_error when the body is no JSON, which fails the test that called it.
  json Json() const { return json::parse(body); }
};

// Writes body after the headers and reads the whole response into a Reply; only a POST is given a
// Content-Length, so a GET goes out announcing no body.
Reply Send(Poco::Net::HTTPClientSession& client, Poco::Net::HTTPRequest& request, const std::string& body) {
  if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST)
    request.setContentLength(static_cast<std::streamsize>(body.size()));
  client.sendRequest(request) << body;
  Reply reply;
  std::istream& in = client.receiveResponse(reply.headers);
  Poco::StreamCopier::copyToString(in, reply.body);
  reply.status = reply.headers.getStatus();
  return reply;
}

Reply Request(std::uint16_t port, const std::string& method, const std::string& path,
              const std::string& body = "", const std::string& session = "") {
  // One new connection per call, with a 60 s time-out, so a server that never answers fails the
  // test instead of hanging it.
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  client.setTimeout(Poco::Timespan(60, 0));
  Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
  // An empty session sends no header at all, which UnknownSessionGetsAClearMessage uses as one of
  // its cases.
  if (!session.empty()) request.set("X-Labelkite-Session", session);
  if (method == Poco::Net::HTTPRequest::HTTP_POST) request.setContentType("application/json");
  return Send(client, request, body);
}

bool ClosesConnection(const Reply& reply) {
  // A missing header reads as empty, so a response without Connection counts as keeping the
  // connection open.
  std::string connection = reply.headers.get("Connection", "");
  // Lowercased first, since Connection values may come in any case.
  std::transform(connection.begin(), connection.end(), connection.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return connection == "close";
}

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::seconds deadline = 30s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);  // polling interval, not a timing assumption
  }
  return true;
}

// ---------- the program under test ----------

// Lets a test hold a handler inside the server and see who runs while it is held.
struct Gate {
  // Every field below is read and written under this mutex; changed is notified whenever entered
  // or released is set.
  std::mutex mutex;
  std::condition_variable changed;
  // Set by btnBlockClick once it holds its request inside the server.
  bool entered = false;
  // Set by the test or by TearDown; btnBlockClick waits for it.
  bool released = false;
  // Set when btnLaterClick ran while released was still false, meaning two handlers of one session
  // overlapped.
  bool laterRanBeforeRelease = false;
  bool laterRan = false;
  void Reset() {
    std::lock_guard lock(mutex);
    entered = released = laterRanBeforeRelease = laterRan = false;
  }
};
// Globals, because the handlers run in forms the server creates per session, out of the test's
// reach; ServerTest::SetUp resets them before each test.
Gate gate;
// Counts runs of btnGoClick and btnLatinClick, so a replayed or refused event shows as no
// increase.
std::atomic<int> goClicks{0};
// Raised by ServerTestModule's constructor and lowered by its destructor, so tests can tell when a
// session's main module is gone.
std::atomic<int> modulesAlive{0};

// What the upload and camera handlers saw.
struct MediaLog {
  std::mutex mutex;
  std::vector<std::string> uploads;             // bytes of each file, in the order handled
  std::vector<std::size_t> filesInCacheFolder;  // received files in the cache folder during each run
  std::vector<std::string> pictures;            // PathImage of each picture
  void Reset() {
    std::lock_guard lock(mutex);
    uploads.clear();
    filesInCacheFolder.clear();
    pictures.clear();
  }
};
MediaLog mediaLog;

// rfind with position 0 only matches at the start, so this counts entries whose names begin with
// upload-; other files in the folder are not counted.
std::size_t ReceivedFilesIn(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("upload-", 0) == 0) ++count;
  }
  return count;
}

struct ServerTestModule : ui::TUniGUIMainModule {
  ServerTestModule() { ++modulesAlive; }
  ~ServerTestModule() override { --modulesAlive; }
};

struct FailingModule : ui::TUniGUIMainModule {
  FailingModule() {
    // The start answer must carry this message unchanged.
    throw std::runtime_error("[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable");
  }
};

class ServerForm : public ui::TUnimForm {
 public:
  // Creation order matters: CacheFolder and the tests that read the start answer expect lblCache
  // as the first child of tsOn, itself the first child of nbTab, the form's first child.
  explicit ServerForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "ServerForm") {
    Caption = "Server";
    nbTab = &Create<ui::TUnimTabPanel>("nbTab", *this);
    tsOn = &Create<ui::TUnimTabSheet>("tsOn", *nbTab);
    tsOff = &Create<ui::TUnimTabSheet>("tsOff", *nbTab);
    // A disabled page makes its controls refused, though btnOnOffPage itself stays enabled.
    tsOff->Enabled = false;
    lblCache = &Create<ui::TUnimLabel>("lblCache", *tsOn);
    // The caption hands the session's cache folder path to the test through the start answer.
    lblCache->Caption = Session().CacheFolder().string();
    edText = &Create<ui::TUnimEdit>("edText", *tsOn);
    // Creates a button on parent, binds its click to handler and returns it so the form can keep a
    // pointer; btnLatin's is not kept.
    auto button = [this](const char* name, ui::TUnimControl& parent,
                         void (ServerForm::*handler)(ui::TUnimControl&)) {
      auto& created = Create<ui::TUnimButton>(name, parent);
      created.OnClick = Bind(handler);
      return &created;
    };
    btnGo = button("btnGo", *tsOn, &ServerForm::btnGoClick);
    btnBoom = button("btnBoom", *tsOn, &ServerForm::btnBoomClick);
    button("btnLatin", *tsOn, &ServerForm::btnLatinClick);
    btnBlock = button("btnBlock", *tsOn, &ServerForm::btnBlockClick);
    btnLater = button("btnLater", *tsOn, &ServerForm::btnLaterClick);
    // Runs btnGoClick but is disabled, so a refusal shows as goClicks staying 0.
    btnOff = button("btnOff", *tsOn, &ServerForm::btnGoClick);
    btnOff->Enabled = false;
    btnOnOffPage = button("btnOnOffPage", *tsOff, &ServerForm::btnGoClick);
    upPhoto = &Create<ui::TUnimFileUploadButton>("upPhoto", *tsOn);
    // A third file in one upload is refused with the maximum-files message.
    upPhoto->MaxFiles = 2;
    upPhoto->OnCompleted = Bind(&ServerForm::upPhotoCompleted);
    upOff = &Create<ui::TUnimFileUploadButton>("upOff", *tsOn);
    upOff->Enabled = false;
    upOff->OnCompleted = Bind(&ServerForm::upPhotoCompleted);
    camPhoto = &Create<ui::TUnimFSCamera>("camPhoto", *tsOn);
    camPhoto->OnCameraOnGetImage = Bind(&ServerForm::camPhotoGetImage);
  }

  void btnGoClick(ui::TUnimControl&) {
    ++goClicks;
    // edText keeps the text from the last values sent for it, so an event without values shows the
    // earlier text.
    ShowMessage("Hello " + edText->Text());
  }
  void btnLatinClick(ui::TUnimControl&) {
    // Counted before throwing, so a replayed retry can be told apart from a second run.
    ++goClicks;
    throw std::runtime_error("Login failed for user 'Ren\xe9'");
  }
  void btnBoomClick(ui::TUnimControl&) {
    // The markup in the message lets the tests check it reaches the alert unchanged.
    throw std::runtime_error("Grok API error: 500 - <script>x()</script>");
  }
  void btnBlockClick(ui::TUnimControl&) {
    // condition_variable::wait releases gate.mutex while waiting, so the test can lock it and set
    // released while this handler holds the session.
    std::unique_lock lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [] { return gate.released; });
  }
  void upPhotoCompleted(ui::TUnimControl&, std::istream& AStream) {
    // The whole file is read before the cache folder is counted.
    std::string bytes{std::istreambuf_iterator<char>(AStream), {}};
    ShowMessage("Got " + std::to_string(bytes.size()));
    std::lock_guard lock(mediaLog.mutex);
    mediaLog.uploads.push_back(std::move(bytes));
    // Counted while a handler runs, so the log shows whether every file of the upload was stored
    // before the first handler started.
    mediaLog.filesInCacheFolder.push_back(ReceivedFilesIn(Session().CacheFolder()));
  }
  void camPhotoGetImage(ui::TUnimControl&, const std::string& PathImage) {
    // Only the filename goes into the message; the full path is logged for the test.
    ShowMessage("Picture " + fs::path(PathImage).filename().string());
    std::lock_guard lock(mediaLog.mutex);
    mediaLog.pictures.push_back(PathImage);
  }
  void btnLaterClick(ui::TUnimControl&) {
    std::lock_guard lock(gate.mutex);
    gate.laterRan = true;
    // True only when this ran before the gate was released.
    gate.laterRanBeforeRelease = !gate.released;
  }

  ui::TUnimTabPanel* nbTab;
  ui::TUnimTabSheet* tsOn;
  ui::TUnimTabSheet* tsOff;
  ui::TUnimLabel* lblCache;
  ui::TUnimEdit* edText;
  ui::TUnimButton* btnGo;
  ui::TUnimButton* btnBoom;
  ui::TUnimButton* btnBlock;
  ui::TUnimButton* btnLater;
  ui::TUnimButton* btnOff;
  ui::TUnimButton* btnOnOffPage;
  ui::TUnimFileUploadButton* upPhoto;
  ui::TUnimFileUploadButton* upOff;
  ui::TUnimFSCamera* camPhoto;
};

class SecondForm : public ui::TUnimForm {
 public:
  // Never registered by MakeRegistry and never shown, so events naming it are refused as an
  // unknown form.
  explicit SecondForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "SecondForm") {}
};

class TestServerModule : public ui::TUniGUIServerModule {
 public:
  TestServerModule() {
    // & and < show the title is escaped in the HTML page but sent unchanged in the JSON answer.
    Title = "Test & <Title>";
    SSL.Enabled = true;
    // Relative names, which the ServerStart tests show are resolved against the program folder.
    SSL.SSLOptions.RootCertFile = "root.pex";
    SSL.SSLOptions.CertFile = "cert.pex";
    SSL.SSLOptions.KeyFile = "key.pex";
    // Though it ends in a backslash, the start test expects the cache folders directly under
    // folder/temp.
    TempFolder = "temp\\";
    AjaxTimeout = 30000000;
    // Makes the start answer's reportAjaxErrors false.
    SuppressErrors = {ui::TUniErrorKind::errAjax};
  }

 protected:
  // Without this call CreateServerModule throws logic_error, as FirstInitMustHandOverTheRegistry
  // shows.
  void FirstInit() override { InitServerModule(*this); }
};

// Pass FailingModule to make every session start fail.
template <class TModule = ServerTestModule>
ui::TUniGUIRegistry MakeRegistry() {
  ui::TUniGUIRegistry registry;
  registry.RegisterServerModuleClass<TestServerModule>();
  registry.RegisterMainModuleClass<TModule>();
  registry.RegisterAppFormClass<ServerForm>();
  return registry;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset before the server starts, so nothing an earlier test left in the globals is seen.
    gate.Reset();
    goClicks = 0;
    mediaLog.Reset();
    // Written before creation, because TLS is on and the listener needs the files at start.
    WriteSelfSignedCertificate(folder.path());
    server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), LoopbackOverrides(folder.path()));
    port = server->BoundPort();
    // An ASSERT in SetUp ends the test before its body runs; TearDown still runs.
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    {
      std::lock_guard lock(gate.mutex);
      // Lets any handler still held in btnBlockClick return, so Stop does not wait on it forever.
      gate.released = true;
    }
    gate.changed.notify_all();
    // server is null when its creation threw in SetUp.
    if (server) server->Stop();
  }

  // Starts a session; returns its id and the start answer.
  std::pair<std::string, json> StartSession() {
    const Reply reply = Request(port, "POST", "/m/session", "{}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The id comes only from the response header; the body is not meant to carry it.
    return {reply.headers.get("X-Labelkite-Session", ""), reply.Json()};
  }

  // The event is always click; values sets control contents before the handler runs, as edText for
  // btnGo.
  Reply Event(const std::string& session, const std::string& control, std::int64_t seq,
              json values = json::object(), const std::string& form = "ServerForm") {
    const json body = {{"form", form},     {"control", control},
                       {"event", "click"}, {"params", json::array()},
                       {"values", values}, {"seq", seq}};
    return Request(port, "POST", "/m/event", body.dump(), session);
  }

  struct FilePart {
    std::string filename;
    std::string type;
    std::string bytes;
  };
  // Preceded by two dashes it opens each part; with two more dashes after it, it ends the message.
  static constexpr const char* kBoundary = "----labelkite-test-boundary";

  // An event with files as the page sends it: multipart/form-data, the event part first.
  Reply Upload(const std::string& session, const std::string& control, const std::string& event,
               std::int64_t seq, const std::vector<FilePart>& files, bool chunked = false) {
    const json eventJson = {{"form", "ServerForm"},    {"control", control},       {"event", event},
                            {"params", json::array()}, {"values", json::object()}, {"seq", seq}};
    std::string body = std::string("--") + kBoundary +
                       "\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n" + eventJson.dump() +
                       "\r\n";
    for (const FilePart& file : files) {
      // Each part ends in CRLF before the next delimiter, so a handler receives exactly
      // file.bytes.
      body += std::string("--") + kBoundary +
              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file.filename +
              "\"\r\nContent-Type: " + file.type + "\r\n\r\n" + file.bytes + "\r\n";
    }
    body += std::string("--") + kBoundary + "--\r\n";

    Poco::Net::HTTPClientSession client("127.0.0.1", port);
    client.setTimeout(Poco::Timespan(60, 0));
    client.setKeepAlive(true);
    Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-Labelkite-Session", session);
    request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
    // A chunked body is sent without Send, which would add a Content-Length to this POST.
    if (chunked) {
      request.setChunkedTransferEncoding(true);
      client.sendRequest(request) << body;
      Reply reply;
      Poco::StreamCopier::copyToString(client.receiveResponse(reply.headers), reply.body);
      reply.status = reply.headers.getStatus();
      return reply;
    }
    return Send(client, request, body);
  }

  static fs::path CacheFolder(const json& start) {
    // Index 0 at each level picks nbTab, tsOn and lblCache in their creation order in ServerForm;
    // the caption is the session's cache folder path.
    return start["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"]
        .get<std::string>();
  }

  TempFolder folder;
  std::unique_ptr<TestServerModule> server;
  std::uint16_t port = 0;
};

// ---------- routes and pages ----------

TEST_F(ServerTest, RootRedirectsToThePhonePageWhichCarriesTheEscapedTitle) {
  const Reply root = Request(port, "GET", "/");
  EXPECT_EQ(root.status, 302);
  EXPECT_EQ(root.headers.getReason(), "Found");
  // The root only redirects; the phone page lives at /m.
  EXPECT_EQ(root.headers.get("Location"), "/m");

  const Reply page = Request(port, "GET", "/m");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.getContentType().find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Test &amp; &lt;Title&gt;</title>"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"viewport\""), std::string::npos);
  // The page's scripts may come only from the server itself.
  EXPECT_NE(page.headers.get("Content-Security-Policy", "").find("script-src 'self'"), std::string::npos);

  EXPECT_EQ(Request(port, "GET", "/m/app.js").status, 200);
  EXPECT_EQ(Request(port, "GET", "/m/app.css").status, 200);
  EXPECT_EQ(Request(port, "GET", "/nothing/here").status, 404);
  // 405, since the event route takes only POST.
  EXPECT_EQ(Request(port, "GET", "/m/event").status, 405);
}

TEST_F(ServerTest, PostWithoutLengthGets411AndClosesTheConnection) {
  for (const std::string path : {"/m/event", "/m/upload"}) {
    SCOPED_TRACE(path);
    // A raw socket, because the Poco client would add a Content-Length to this POST.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: x\r\n\r\n{}";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string answer;
    char buffer[4096];
    // receiveBytes returns 0 only when the server closes the connection, so leaving this loop
    // already shows the close.
    for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
    // rfind at position 0 requires the answer to start with this status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 411", 0), 0u) << answer;
    std::string lower = answer;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find("connection: close"), std::string::npos) << answer;
  }
}

TEST_F(ServerTest, ScriptPutsMessagesInAsTextAndOnlyLabelCaptionsAsHtml) {
  const std::string script = Request(port, "GET", "/m/app.js").body;
  EXPECT_NE(script.find("$('lk-dialog-text').textContent = next.text"), std::string::npos);
  std::size_t innerHtmlUses = 0;
  // Each search starts one past the last hit, so every occurrence is counted once.
  for (auto at = script.find("innerHTML"); at != std::string::npos; at = script.find("innerHTML", at + 1)) {
    ++innerHtmlUses;
  }
  EXPECT_EQ(innerHtmlUses, 1u) << "only the label caption may be HTML";
  const auto label = script.find("label(d)");
  const auto edit = script.find("edit(d)");
  const auto innerHtml = script.find("innerHTML");
  // Assumes the script defines label(d) before edit(d), with the one innerHTML between them,
  // inside the label's code.
  EXPECT_TRUE(label < innerHtml && innerHtml < edit) << "innerHTML belongs to the label";
  EXPECT_NE(script.find("ajaxTimeout"), std::string::npos);
}

// ---------- sessions and events ----------

TEST_F(ServerTest, SessionStartsWithMainFormAndPageSettingsAndIdOnlyInHeader) {
  const auto [id, start] = StartSession();
  // Compared as a length only; its content is not checked.
  EXPECT_EQ(id.size(), 32u) << "128 random bits in hex";
  EXPECT_EQ(start["show"], "ServerForm");
  EXPECT_EQ(start["title"], "Test & <Title>");
  EXPECT_EQ(start["ajaxTimeout"], 30000000);
  EXPECT_EQ(start["errorMessage"], "Connection Error");
  EXPECT_EQ(start["retryMessage"], "Retrying...");
  EXPECT_EQ(start["reportAjaxErrors"], false);
  EXPECT_EQ(start["reportRefusals"], true);
  // The whole answer, serialized, must not contain the id anywhere.
  EXPECT_EQ(start.dump().find(id), std::string::npos);
  // A second start gets a different id.
  EXPECT_NE(StartSession().first, id);

  const fs::path cache = start["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"];
  EXPECT_TRUE(fs::is_directory(cache));
  // Two parent_path steps reach folder/temp, so the caption must end in a separator right after
  // the session's own folder.
  EXPECT_EQ(cache.parent_path().parent_path(), folder.path() / "temp") << cache;
}

TEST_F(ServerTest, EventAnswersMessagesAsTextAndExceptionsAsAlerts) {
  const auto [id, start] = StartSession();
  Reply reply = Event(id, "btnGo", 1, {{"edText", "<b>Bob</b>"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The tags in the value come back unchanged inside the JSON messages; the page, not the server,
  // keeps them as text.
  EXPECT_EQ(reply.Json()["messages"], json::array({"Hello <b>Bob</b>"}));
  EXPECT_EQ(reply.headers.get("Cache-Control"), "no-store");

  reply = Event(id, "btnBoom", 2);
  // An exception from a handler becomes the alert, with its message as thrown.
  EXPECT_EQ(reply.Json()["alert"], "Grok API error: 500 - <script>x()</script>");
}

TEST_F(ServerTest, TextThatIsNotUtf8StillReachesTheUserAndTheRetryIsReplayed) {
  const auto [id, start] = StartSession();
  const Reply reply = Event(id, "btnLatin", 1);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The byte that is not valid UTF-8 arrives replaced by the three bytes expected here, and the
  // rest of the message is kept.
  EXPECT_EQ(reply.Json()["alert"], "Login failed for user 'Ren\xEF\xBF\xBD'");
  // Same seq again: the stored answer comes back byte for byte, and goClicks staying 1 shows the
  // throwing handler did not run twice.
  EXPECT_EQ(Event(id, "btnLatin", 1).body, reply.body);
  EXPECT_EQ(goClicks, 1);
}

TEST_F(ServerTest, RefusesDisabledControlsDisabledPagesAndFormsNotShown) {
  const auto [id, start] = StartSession();
  std::int64_t seq = 0;
  // Three kinds of refusal: a disabled button, an enabled button on a disabled page, and a form
  // that was never shown.
  for (const auto& [form, control] : std::vector<std::pair<std::string, std::string>>{
           {"ServerForm", "btnOff"}, {"ServerForm", "btnOnOffPage"}, {"SecondForm", "SecondForm"}}) {
    // seq rises with each event, so none of them is taken as a retry.
    const Reply reply = Event(id, control, ++seq, json::object(), form);
    EXPECT_EQ(reply.status, 200);
    // A refusal is a 200 answer with a refused field, not an HTTP error.
    EXPECT_TRUE(reply.Json().contains("refused")) << form << "/" << control << ": " << reply.body;
  }
  EXPECT_EQ(goClicks, 0);
}

TEST_F(ServerTest, UnknownSessionGetsAClearMessage) {
  // No session header at all, and a well-formed id that was never issued, both get the same 410.
  for (const std::string id : {"", "0123456789abcdef0123456789abcdef"}) {
    const Reply reply = Event(id, "btnGo", 1);
    EXPECT_EQ(reply.status, 410);
    EXPECT_EQ(reply.Json()["error"], "session");
    EXPECT_NE(reply.Json()["message"].get<std::string>().find("Reload the page"), std::string::npos);
  }
  EXPECT_EQ(goClicks, 0);
}

TEST_F(ServerTest, RetriedSequenceNumberReplaysTheAnswerWithoutRunningTheHandler) {
  const auto [id, start] = StartSession();
  const Reply first = Event(id, "btnGo", 1, {{"edText", "one"}});
  // The same seq with other values is still a retry: the first answer is replayed and the handler
  // does not run.
  const Reply retry = Event(id, "btnGo", 1, {{"edText", "two"}});
  EXPECT_EQ(goClicks, 1);
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, first.body);

  // 0 is below the last answered seq, 1.
  EXPECT_EQ(Event(id, "btnGo", 0).status, 409) << "an older number is stale";
  // seq 2 runs the handler; it sends no values, so edText still holds one from seq 1, not two from
  // the replayed retry.
  EXPECT_EQ(Event(id, "btnGo", 2).Json()["messages"], json::array({"Hello one"}));
  EXPECT_EQ(goClicks, 2);
}

TEST_F(ServerTest, OneRequestAtATimePerSession) {
  const auto [id, start] = StartSession();
  // id = id copies the structured binding into the lambda, which runs on another thread.
  auto blocked = std::async(std::launch::async, [this, id = id] { return Event(id, "btnBlock", 1); });
  {
    std::unique_lock lock(gate.mutex);
    // Waits until btnBlockClick holds the session, so the second request surely arrives while it
    // runs.
    ASSERT_TRUE(gate.changed.wait_for(lock, 30s, [] { return gate.entered; }));
  }
  auto later = std::async(std::launch::async, [this, id = id] { return Event(id, "btnLater", 2); });
  // Both requests are inside the server now; the second must wait for the first's handler.
  ASSERT_TRUE(WaitUntil([this] { return server->EventRequestsInProgress() == 2; }));
  {
    std::lock_guard lock(gate.mutex);
    // Checked only once the server counts both requests, so false here means the second one is
    // waiting, not that it has not arrived yet.
    EXPECT_FALSE(gate.laterRan);
    gate.released = true;
  }
  gate.changed.notify_all();
  EXPECT_EQ(blocked.get().status, 200);
  EXPECT_EQ(later.get().status, 200);
  std::lock_guard lock(gate.mutex);
  EXPECT_TRUE(gate.laterRan);
  // laterRan is true but was set after the release, so btnLater waited for btnBlock.
  EXPECT_FALSE(gate.laterRanBeforeRelease);
}

TEST_F(ServerTest, ABlockedSessionDoesNotHoldUpAnother) {
  const auto first = StartSession().first;
  const auto second = StartSession().first;
  auto blocked = std::async(std::launch::async, [this, first] { return Event(first, "btnBlock", 1); });
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, 30s, [] { return gate.entered; }));
  }
  // Answered while the first session is still held in btnBlockClick.
  EXPECT_EQ(Event(second, "btnGo", 1).status, 200);
  EXPECT_EQ(goClicks, 1);
  {
    std::lock_guard lock(gate.mutex);
    gate.released = true;
  }
  gate.changed.notify_all();
  EXPECT_EQ(blocked.get().status, 200);
}

// ---------- events with files ----------

// Bytes that look like multipart syntax, so the reader must not end a part early.
std::string TrickyBytes(std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  // A fixed seed, so every run sends the same bytes: a linear congruential sequence whose state's
  // top byte becomes each next byte.
  std::uint32_t state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245U + 12345U;
    bytes += static_cast<char>(state >> 24U);
    // Each time the length reaches a multiple of 100000, appends text like a part delimiter that
    // lacks the boundary's last character, followed by a lone --.
    if (bytes.size() % 100000 == 0) bytes += "\r\n------labelkite-test-boundar\r\n--\r\n";
  }
  // The inserts can run past size; resize cuts back to exactly size.
  bytes.resize(size);
  return bytes;
}

TEST_F(ServerTest, UploadIsStreamedIntoTheCacheFolderAndEachFileHandledInOrder) {
  // The same upload with a Content-Length and then chunked; each round starts its own session with
  // seq 1.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    mediaLog.Reset();
    const auto [id, start] = StartSession();
    const fs::path cache = CacheFolder(start);
    // 3 MiB plus 7 bytes, 3145735 in all, large enough to be read in many pieces.
    const std::string big = TrickyBytes(3 * 1024 * 1024 + 7);
    // The explicit length keeps the leading NUL, which a plain C string would end at.
    const std::string small("\0\r\n--", 5);
    const Reply reply = Upload(id, "upPhoto", "upload", 1,
                               {{"big.jpg", "image/jpeg", big}, {"small.png", "image/png", small}}, chunked);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // One message per file, in the order sent, each from the handler's byte count.
    EXPECT_EQ(reply.Json()["messages"], json::array({"Got " + std::to_string(big.size()), "Got 5"}));
    EXPECT_EQ(reply.Json()["seq"], 1);
    std::lock_guard lock(mediaLog.mutex);
    ASSERT_EQ(mediaLog.uploads.size(), 2u);
    EXPECT_TRUE(mediaLog.uploads[0] == big) << "the big file's bytes differ";
    EXPECT_EQ(mediaLog.uploads[1], small);
    // Each handler run saw both files stored, so the whole body was received before the first
    // handler started.
    EXPECT_EQ(mediaLog.filesInCacheFolder, (std::vector<std::size_t>{2, 2}))
        << "both received before handling";
    // Gone once the answer has come.
    EXPECT_EQ(ReceivedFilesIn(cache), 0u) << "received files are deleted once handled";
    // A fully read upload leaves the connection open for the next request.
    EXPECT_FALSE(ClosesConnection(reply));
  }
}

TEST_F(ServerTest, CameraPictureArrivesUnderItsNewNameInTheCacheFolder) {
  const auto [id, start] = StartSession();
  const std::string png("\x89PNG\r\n\x1a\n-picture-", 18);
  const Reply reply = Upload(id, "camPhoto", "getimage", 1, {{"picture.png", "image/png", png}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::lock_guard lock(mediaLog.mutex);
  ASSERT_EQ(mediaLog.pictures.size(), 1u);
  const fs::path picture = mediaLog.pictures[0];
  EXPECT_EQ(reply.Json()["messages"], json::array({"Picture " + picture.filename().string()}));
  // Stored in the session's cache folder under a name given there, not picture.png, but with its
  // extension kept.
  EXPECT_EQ(picture.parent_path(), CacheFolder(start).parent_path());
  EXPECT_EQ(picture.extension(), ".png");
  std::ifstream file(picture, std::ios::binary);
  // The stored file holds exactly the bytes sent.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), png);
}

TEST_F(ServerTest, RetriedUploadIsReplayedWithoutRunningTheHandlerAgain) {
  const auto [id, start] = StartSession();
  const Reply first = Upload(id, "upPhoto", "upload", 1, {{"a.png", "image/png", "first"}});
  const Reply retry = Upload(id, "upPhoto", "upload", 1, {{"a.png", "image/png", "first"}});
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.body, first.body);
  // seq 0 is below the answered 1; its file is not handed to any handler either.
  EXPECT_EQ(Upload(id, "upPhoto", "upload", 0, {{"a.png", "image/png", "stale"}}).status, 409);
  std::lock_guard lock(mediaLog.mutex);
  EXPECT_EQ(mediaLog.uploads, std::vector<std::string>{"first"});
  EXPECT_EQ(ReceivedFilesIn(CacheFolder(start)), 0u) << "the duplicates' files are not kept";
}

TEST_F(ServerTest, RefusedOrMalformedUploadsLeaveNoFilesBehind) {
  const auto [id, start] = StartSession();
  const fs::path cache = CacheFolder(start);
  // The disabled upload button is refused with a 200 answer, like a disabled button.
  Reply reply = Upload(id, "upOff", "upload", 1, {{"a.png", "image/png", "photo"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.Json().contains("refused")) << reply.body;

  reply = Upload(id, "upPhoto", "upload", 2,
                 {{"a.png", "image/png", "1"}, {"b.png", "image/png", "2"}, {"c.png", "image/png", "3"}});
  EXPECT_EQ(reply.Json()["refused"], "You can upload maximum 2 files.");

  // A body that is no multipart message at all.
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("X-Labelkite-Session", id);
  request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
  // Send adds a Content-Length, so only the body is malformed.
  reply = Send(client, request, "no parts here");
  EXPECT_EQ(reply.status, 400) << reply.body;
  // After a malformed body the server does not keep the connection.
  EXPECT_TRUE(ClosesConnection(reply));

  std::lock_guard lock(mediaLog.mutex);
  EXPECT_TRUE(mediaLog.uploads.empty());
  // None of the three requests left a received file or reached the handler.
  EXPECT_EQ(ReceivedFilesIn(cache), 0u);
}

// An upload that is refused before its files are stored: the answer comes while most of the body is
// still unsent, nothing stays in the cache folder, no handler runs, and the connection is closed.
TEST_F(ServerTest, AnUploadThatWouldBeRefusedIsRefusedBeforeItsFilesAreStored) {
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
  // All but the last are refused with a 200 answer and seq 1; the last puts a file before the
  // event part and gets 400.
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
  // A part header followed by bytes with no closing CRLF, leaving the part open.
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
    // Without eventFirst the body opens with a file part.
    std::string head = test.eventFirst ? eventPart : "";
    // With 2 small files the large one is the third, beyond MaxFiles; with 1 on the camera it is a
    // second picture.
    for (std::size_t i = 0; i < test.completeFiles; ++i) head += filePart("small") + "\r\n";
    head += filePart(std::string(1024 * 1024, 'x'));  // the start of a large file, never finished

    Poco::Net::HTTPClientSession client("127.0.0.1", port);
    client.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-Labelkite-Session", id);
    request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
    // 1 << 32 is 4294967296 bytes, far beyond what is sent; a server that read the whole body
    // before answering would wait until the client's time-out.
    request.setContentLength64(Poco::Int64{1} << 32);  // 4 GiB claimed
    // flush pushes the head out; the rest of the claimed body is never sent.
    client.sendRequest(request) << head << std::flush;
    Reply reply;  // the client's 60 s time-out ends this if the server waits for the rest
    Poco::StreamCopier::copyToString(client.receiveResponse(reply.headers), reply.body);
    reply.status = reply.headers.getStatus();

    EXPECT_EQ(reply.status, test.status) << reply.body;
    if (!test.refused.empty()) {
      EXPECT_EQ(reply.Json()["refused"], test.refused);
      EXPECT_EQ(reply.Json()["seq"], 1);
    }
    EXPECT_TRUE(ClosesConnection(reply)) << "the rest of the body is left unread";
    // Stricter than ReceivedFilesIn: no file of any name, whole or partial, may be left.
    EXPECT_TRUE(fs::is_empty(cache)) << "nothing of a refused upload is kept";
    std::lock_guard lock(mediaLog.mutex);
    EXPECT_TRUE(mediaLog.uploads.empty());
    EXPECT_TRUE(mediaLog.pictures.empty());
  }
}

TEST_F(ServerTest, AnUploadRefusedEarlyIsAnsweredAgainOnRetryAndTheSessionGoesOn) {
  const auto [id, start] = StartSession();
  const Reply refused = Upload(id, "upOff", "upload", 1, {{"a.png", "image/png", "photo"}});
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.Json()["refused"], "Control upOff is disabled");
  const Reply retry = Upload(id, "upOff", "upload", 1, {{"a.png", "image/png", "photo"}});
  EXPECT_EQ(retry.body, refused.body) << "a retry gets the same answer";
  // Seq 1 was answered with the refusal, so this is a retry: same answer, handler not run.
  EXPECT_EQ(Upload(id, "upPhoto", "upload", 1, {{"a.png", "image/png", "late"}}).body, refused.body)
      << "whatever the retry's body, its sequence number was answered";
  // seq 2 is new, so the handler runs; photo is 5 bytes, hence Got 5.
  const Reply next = Upload(id, "upPhoto", "upload", 2, {{"a.png", "image/png", "photo"}});
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.Json()["messages"], json::array({"Got 5"}));
  std::lock_guard lock(mediaLog.mutex);
  EXPECT_EQ(mediaLog.uploads, std::vector<std::string>{"photo"});
  // The handled file was deleted and the refused ones never kept.
  EXPECT_TRUE(fs::is_empty(CacheFolder(start)));
}

TEST_F(ServerTest, AMalformedUploadIsAnsweredWhileAHandlerOfItsSessionRuns) {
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
  // Opens a part but never finishes it or the message.
  const Reply reply = Send(client, request, std::string("--") + kBoundary + "\r\nbroken");
  EXPECT_EQ(reply.status, 400) << reply.body;
  {
    std::lock_guard lock(gate.mutex);
    // Still false: the gate is released only here, so the 400 came while btnBlockClick held the
    // session.
    EXPECT_FALSE(gate.released);
    gate.released = true;
  }
  gate.changed.notify_all();
  EXPECT_EQ(blocked.get().status, 200);
}

TEST_F(ServerTest, UploadToAnUnknownSessionIsAnsweredWithoutReadingIt) {
  const Reply reply =
      Upload("0123456789abcdef0123456789abcdef", "upPhoto", "upload", 1, {{"a.png", "image/png", "photo"}});
  // 410, as for an event to an unknown session.
  EXPECT_EQ(reply.status, 410);
  EXPECT_EQ(reply.Json()["error"], "session");
  EXPECT_TRUE(ClosesConnection(reply)) << "its body was left unread";
  EXPECT_TRUE(mediaLog.uploads.empty());
}

// ---------- session lifetime ----------

TEST(ServerSessions, IdleSessionEndsAfterTheTimeoutWithItsModuleAndCacheFolder) {
  TempFolder folder;
  auto overrides = LoopbackOverrides(folder.path());
  overrides.SessionTimeout =
      1000;  // long enough to look at the session before it ends, even on a loaded machine
  // Checked far more often than the time-out, so the session ends soon after it goes idle.
  overrides.SessionTimeoutCheck = 10;
  WriteSelfSignedCertificate(folder.path());
  // Counted relative to this value, so modules of other servers do not disturb the checks.
  const int modulesBefore = modulesAlive;
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), overrides);
  const Reply start = Request(server->BoundPort(), "POST", "/m/session", "{}");
  const std::string id = start.headers.get("X-Labelkite-Session");
  const fs::path cache =
      start.Json()["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"]
          .get<std::string>();
  ASSERT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(modulesAlive, modulesBefore + 1);

  // Waits up to WaitUntil's default 30 s for the check to end the session.
  ASSERT_TRUE(WaitUntil([&] { return server->SessionCount() == 0; }));
  EXPECT_FALSE(fs::exists(cache));
  // The session's main module was destroyed with it.
  EXPECT_EQ(modulesAlive, modulesBefore);
  // No params or values; the unknown session is answered before they would matter.
  const json body = {{"form", "ServerForm"}, {"control", "btnGo"}, {"event", "click"}, {"seq", 1}};
  const Reply late = Request(server->BoundPort(), "POST", "/m/event", body.dump(), id);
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
  const Reply start = Request(server->BoundPort(), "POST", "/m/session", "{}");
  const std::string id = start.headers.get("X-Labelkite-Session");
  // Requests follow each other far within the time-out while many sweeps pass, until the session is
  // more than twice its time-out old: each request must count as activity.
  int seq = 0;
  // 6500 ms is more than twice the 3000 time-out, so the session outlives it only if each request
  // counts as activity.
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
  // Three sessions, each with its own main module and cache folder.
  for (int i = 0; i < 3; ++i) {
    const Reply start = Request(port, "POST", "/m/session", "{}");
    caches.emplace_back(
        start.Json()["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"]
            .get<std::string>());
  }
  EXPECT_EQ(modulesAlive, modulesBefore + 3);
  // Every check below runs right after Stop without waiting, so Stop must have ended every session
  // before it returned.
  server->Stop();
  EXPECT_EQ(modulesAlive, modulesBefore);
  for (const auto& cache : caches) EXPECT_FALSE(fs::exists(cache)) << cache;
  // BoundPort reads 0 once the listener is closed.
  EXPECT_EQ(server->BoundPort(), 0);
  // Nothing listens on the old port any more, so connecting throws.
  EXPECT_THROW(Request(port, "GET", "/m"), Poco::Exception);
}

TEST(ServerSessions, MainModuleThatCannotBeCreatedShowsItsMessageInsteadOfAForm) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry<FailingModule>(),
                                                         LoopbackOverrides(folder.path()));
  const Reply start = Request(server->BoundPort(), "POST", "/m/session", "{}");
  EXPECT_EQ(start.status, 200);
  const json answer = start.Json();
  // A start failure is a 200 answer with error start, the constructor's message unchanged and the
  // title, but no form to show.
  EXPECT_EQ(answer["error"], "start");
  EXPECT_EQ(answer["message"], "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable");
  EXPECT_FALSE(answer.contains("show"));
  EXPECT_EQ(answer["title"], "Test & <Title>");
  EXPECT_FALSE(start.headers.has("X-Labelkite-Session"));
  EXPECT_EQ(server->SessionCount(), 0u);
  // The cache folder made for the failed session was removed again.
  EXPECT_TRUE(fs::is_empty(folder.path() / "temp")) << "its cache folder is gone again";
}

// ---------- connections ----------

class TightServerModule : public TestServerModule {
 public:
  TightServerModule() {
    // 0 seconds: once a connection has served one request, its next request already counts as too
    // old.
    HTTPServerOptions.MaxAliveSecs = 0;
    // At most one open connection before responses start closing theirs.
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
  // With only this connection open, the limit of one is not passed.
  ASSERT_FALSE(ClosesConnection(Send(one, request, "")));
  // `one` stays open: a second connection makes two, above the limit of one.
  Poco::Net::HTTPClientSession two("127.0.0.1", server->BoundPort());
  two.setKeepAlive(true);
  Poco::Net::HTTPRequest other("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  // Closed because two connections are open, one more than MaxPoolSize.
  EXPECT_TRUE(ClosesConnection(Send(two, other, "")));
}

TEST_F(ServerTest, AnUnreadRequestBodyClosesTheConnection) {
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  client.setKeepAlive(true);
  Poco::Net::HTTPRequest withBody("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  // A GET with a 5-byte body the route never reads.
  withBody.setContentLength(5);
  client.sendRequest(withBody) << "hello";
  Reply reply;
  Poco::StreamCopier::copyToString(client.receiveResponse(reply.headers), reply.body);
  EXPECT_EQ(reply.headers.getStatus(), 200);
  EXPECT_TRUE(ClosesConnection(reply)) << "the leftover body must not be read as the next request";

  Poco::Net::HTTPRequest plain("GET", "/m/app.css", Poco::Net::HTTPMessage::HTTP_1_1);
  // The client opens a new connection after the close; that one, with no leftover body, stays
  // open.
  EXPECT_FALSE(ClosesConnection(Send(client, plain, "")));
}

// ---------- TLS ----------

Poco::Net::Context::Ptr ClientContext() {
  // No certificate check, so the client accepts whatever certificate the test folder holds.
  return Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_CLIENT_USE, "",
                                            Poco::Net::Context::VERIFY_NONE);
}

// Handshakes with OpenSSL directly, allowing exactly one protocol version; true when the server agrees.
bool HandshakeWith(std::uint16_t port, int version, const char* ciphers = "DEFAULT") {
  // TlsHandshakeSucceeds does the handshake; this only gives the cipher list a default.
  return labelkite::test::TlsHandshakeSucceeds(port, version, ciphers);
}

TEST_F(ServerTest, PlainAndTlsPortsBothServeThePageWithoutRedirect) {
  ASSERT_NE(server->BoundSSLPort(), 0);
  // The TLS listener gets a port of its own, distinct from the plain one.
  ASSERT_NE(server->BoundSSLPort(), port);
  EXPECT_EQ(Request(port, "GET", "/m").status, 200) << "plain HTTP is served, not redirected";

  Poco::Net::HTTPSClientSession client("127.0.0.1", server->BoundSSLPort(), ClientContext());
  Poco::Net::HTTPRequest request("GET", "/m", Poco::Net::HTTPMessage::HTTP_1_1);
  const Reply reply = Send(client, request, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<title>Test &amp; &lt;Title&gt;</title>"), std::string::npos);

  // Plain HTTP sent to the TLS port fails with a Poco exception rather than an answer.
  EXPECT_THROW(Request(server->BoundSSLPort(), "GET", "/m"), Poco::Exception)
      << "the TLS port speaks only TLS";
}

TEST_F(ServerTest, TlsBelowVersion12AndWeakSuitesAreRefused) {
  EXPECT_TRUE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION));
  EXPECT_TRUE(HandshakeWith(server->BoundSSLPort(), TLS1_3_VERSION));
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_1_VERSION));
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_VERSION));
  // TLS 1.2 only with forward-secret AEAD suites.
  EXPECT_TRUE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"));
  // CBC suite, not AEAD: refused even with ECDHE.
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA"));
  // RSA key exchange, no ECDHE, so no forward secrecy: refused though the cipher is GCM.
  EXPECT_FALSE(HandshakeWith(server->BoundSSLPort(), TLS1_2_VERSION, "AES128-GCM-SHA256"));
}

// ---------- start-up ----------

TEST(ServerStart, CertificatesAndTempFolderComeFromTheProgramFolderWhateverTheWorkingDirectory) {
  TempFolder program;
  TempFolder elsewhere;
  WriteSelfSignedCertificate(program.path());
  // Working directory moved to elsewhere while cd lives; elsewhere must stay empty.
  const WorkingDirectory cd(elsewhere.path());
  auto server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), LoopbackOverrides(program.path()));
  // An empty last element gives the start path its trailing separator.
  EXPECT_EQ(server->StartPath(), program.path() / "");
  Poco::Net::HTTPSClientSession client("127.0.0.1", server->BoundSSLPort(), ClientContext());
  Poco::Net::HTTPRequest request("POST", "/m/session", Poco::Net::HTTPMessage::HTTP_1_1);
  EXPECT_EQ(Send(client, request, "{}").status, 200);
  // The temp folder is made in the program folder once a session starts.
  EXPECT_TRUE(fs::is_directory(program.path() / "temp"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

class PlainServerModule : public TestServerModule {
 public:
  // No TLS, so no certificate files are needed in the executable's folder.
  PlainServerModule() { SSL.Enabled = false; }
};

TEST(ServerStart, ProgramFolderIsTheExecutablesFolderWithTrailingSeparator) {
  ui::TServerOverrides overrides;
  overrides.Port = 0;
  overrides.BindAddress = "127.0.0.1";
  auto server = ui::CreateServerModule<PlainServerModule>(MakeRegistry(), overrides);
  // Without a ProgramFolder override the start path is the executable's folder, read from /proc.
  EXPECT_EQ(server->StartPath(), fs::read_symlink("/proc/self/exe").parent_path() / "");
  EXPECT_EQ(server->StartPath().string().back(), '/');
  EXPECT_EQ(server->BoundSSLPort(), 0) << "no TLS listener unless enabled";
}

// The EListenError message, or empty when the server starts; other exceptions reach the test and
// fail it.
std::string ListenError(const ui::TUniGUIRegistry& registry, const ui::TServerOverrides& overrides) {
  try {
    ui::CreateServerModule<TestServerModule>(registry, overrides);
  } catch (const ui::EListenError& error) {
    return error.what();
  }
  return "";
}

TEST(ServerStart, TakenPortFailsNamingThePort) {
  TempFolder folder;
  WriteSelfSignedCertificate(folder.path());
  Poco::Net::ServerSocket taken;
  // reuseAddress off and kept listening, so the server's bind on this port fails.
  taken.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false, false);
  taken.listen();
  const std::uint16_t takenPort = taken.address().port();

  auto overrides = LoopbackOverrides(folder.path());
  overrides.Port = takenPort;
  EXPECT_NE(ListenError(MakeRegistry(), overrides).find("port " + std::to_string(takenPort)),
            std::string::npos);
  // Plain listener back on a free port, so only the HTTPS listener meets the taken one.
  overrides.Port = 0;
  overrides.SSLPort = takenPort;
  const std::string message = ListenError(MakeRegistry(), overrides);
  EXPECT_NE(message.find("HTTPS on port " + std::to_string(takenPort)), std::string::npos) << message;
}

TEST(ServerStart, MissingOrBrokenCertificateFailsNamingTheFile) {
  struct Case {
    const char* file;
    bool remove;
  };
  // Each of the three files missing, then certificate and key each replaced by text.
  for (const Case c : {Case{"cert.pex", true}, Case{"key.pex", true}, Case{"root.pex", true},
                       Case{"cert.pex", false}, Case{"key.pex", false}}) {
    SCOPED_TRACE(std::string(c.file) + (c.remove ? " missing" : " broken"));
    // A fresh folder per case, so damage from one case does not carry into the next.
    TempFolder folder;
    WriteSelfSignedCertificate(folder.path());
    if (c.remove) {
      fs::remove(folder.path() / c.file);
    } else {
      std::ofstream(folder.path() / c.file) << "not a certificate\n";
    }
    const std::string message = ListenError(MakeRegistry(), LoopbackOverrides(folder.path()));
    // The message must name the file by its full path.
    EXPECT_NE(message.find((folder.path() / c.file).string()), std::string::npos) << message;
  }
}

TEST(ServerStart, FirstInitMustHandOverTheRegistry) {
  // FirstInit is not overridden, so InitServerModule is never called and creation throws
  // logic_error.
  class ForgetfulServerModule : public ui::TUniGUIServerModule {};
  ui::TServerOverrides overrides;
  overrides.Port = 0;
  overrides.BindAddress = "127.0.0.1";
  EXPECT_THROW(ui::CreateServerModule<ForgetfulServerModule>(MakeRegistry(), overrides), std::logic_error);
}

}  // namespace
