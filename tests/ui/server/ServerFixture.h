/*
 * Runs the real server with a test server module, a main module that counts its live instances,
 * and one form whose handlers record what they saw in shared globals, and drives it over loopback
 * HTTP and HTTPS. Each test's SetUp resets those globals, writes a self-signed certificate into a
 * fresh folder, and creates the server. TearDown releases any handler held on the gate and then
 * stops the server. The gate, the click counter and the media log are inline globals that server
 * threads and the test thread share, so each one is guarded by a mutex or is atomic. Helper
 * methods build start, event, end and multipart upload requests the way the page sends them.
 */
#pragma once

// The real server of the runtime on loopback ports, for its tests: a test server module, its forms
// and a fixture that starts it per test and drives it with a real HTTP(S) client.

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/UniGUI.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificate.h"

namespace labelkite::test {

// Polls `done` until it holds or `deadline` passed; returns whether it holds.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  // The steady clock is not affected by changes to the wall clock, so the deadline cannot jump.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    // The deadline is checked only after `done` fails, so a predicate that holds on the first call
    // returns true even when the deadline is zero.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling interval, not a timing assumption
  }
  return true;
}

// ---------- the program under test ----------

// Lets a test hold a handler inside the server and see who runs while it is held.
struct Gate {
  // `changed` is notified when btnBlockClick sets `entered` and when TearDown sets `released`;
  // every field is read and written under `mutex`.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  // Set by btnLaterClick to record whether it ran while the gate was still held.
  bool laterRanBeforeRelease = false;
  bool laterRan = false;
  void Reset() {
    std::lock_guard lock(mutex);
    entered = released = laterRanBeforeRelease = laterRan = false;
  }
};
// Declared inline so every test file that includes this header shares a single instance.
inline Gate gate;
inline std::atomic<int> goClicks{0};
// Goes up in ServerTestModule's constructor and down in its destructor, so a test can tell how
// many main modules are alive.
inline std::atomic<int> modulesAlive{0};

// What the upload and camera handlers saw.
struct MediaLog {
  std::mutex mutex;
  std::vector<std::string> uploads;             // bytes of each file, in the order handled
  // The count is taken while the upload handler is running.
  std::vector<std::size_t> filesInCacheFolder;  // received files in the cache folder during each run
  std::vector<std::string> pictures;            // PathImage of each picture
  void Reset() {
    std::lock_guard lock(mutex);
    uploads.clear();
    filesInCacheFolder.clear();
    pictures.clear();
  }
};
inline MediaLog mediaLog;

// Received files ("upload-...") in `folder`.
inline std::size_t ReceivedFilesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind at position 0 is a prefix test; only the folder's direct entries are counted.
    if (entry.path().filename().string().rfind("upload-", 0) == 0) ++count;
  }
  return count;
}

struct ServerTestModule : ui::TUniGUIMainModule {
  ServerTestModule() { ++modulesAlive; }
  ~ServerTestModule() override { --modulesAlive; }
};

// The constructor always throws, so any attempt to create this main module fails with that
// message.
struct FailingModule : ui::TUniGUIMainModule {
  FailingModule() {
    throw std::runtime_error("[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable");
  }
};

class ServerForm : public ui::TUnimForm {
 public:
  // tsOff, btnOff and upOff are disabled, and btnOnOffPage sits on the disabled tsOff.
  explicit ServerForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "ServerForm") {
    Caption = "Server";
    nbTab = &Create<ui::TUnimTabPanel>("nbTab", *this);
    tsOn = &Create<ui::TUnimTabSheet>("tsOn", *nbTab);
    tsOff = &Create<ui::TUnimTabSheet>("tsOff", *nbTab);
    tsOff->Enabled = false;
    lblCache = &Create<ui::TUnimLabel>("lblCache", *tsOn);
    // The label shows the session's cache folder; CacheFolder below reads it back out of the start
    // answer.
    lblCache->Caption = Session().CacheFolder().string();
    edText = &Create<ui::TUnimEdit>("edText", *tsOn);
    // Creates a button on `parent`, binds `handler` as its click handler, and returns it;
    // btnLatin's pointer is not kept.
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
    // btnOff shares btnGoClick, so any click that got through would show up in goClicks.
    btnOff = button("btnOff", *tsOn, &ServerForm::btnGoClick);
    btnOff->Enabled = false;
    btnOnOffPage = button("btnOnOffPage", *tsOff, &ServerForm::btnGoClick);
    upPhoto = &Create<ui::TUnimFileUploadButton>("upPhoto", *tsOn);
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
    ShowMessage("Hello " + edText->Text());
  }
  void btnLatinClick(ui::TUnimControl&) {
    ++goClicks;
    // goClicks is incremented before the throw, so a test can see that the handler ran; the
    // message contains the single byte 0xE9, which is not valid UTF-8 on its own.
    throw std::runtime_error("Login failed for user 'Ren\xe9'");
  }
  void btnBoomClick(ui::TUnimControl&) {
    // The message contains markup, so what the client is sent shows whether it was escaped.
    throw std::runtime_error("Grok API error: 500 - <script>x()</script>");
  }
  void btnBlockClick(ui::TUnimControl&) {
    std::unique_lock lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    // The predicate guards against spurious wakeups and also covers a release that happens before
    // the wait starts; this server thread stays blocked until then.
    gate.changed.wait(lock, [] { return gate.released; });
  }
  void upPhotoCompleted(ui::TUnimControl&, std::istream& AStream) {
    // Reads the uploaded stream to its end.
    std::string bytes{std::istreambuf_iterator<char>(AStream), {}};
    ShowMessage("Got " + std::to_string(bytes.size()));
    std::lock_guard lock(mediaLog.mutex);
    mediaLog.uploads.push_back(std::move(bytes));
    mediaLog.filesInCacheFolder.push_back(ReceivedFilesIn(Session().CacheFolder()));
  }
  void camPhotoGetImage(ui::TUnimControl&, const std::string& PathImage) {
    ShowMessage("Picture " + std::filesystem::path(PathImage).filename().string());
    std::lock_guard lock(mediaLog.mutex);
    mediaLog.pictures.push_back(PathImage);
  }
  void btnLaterClick(ui::TUnimControl&) {
    std::lock_guard lock(gate.mutex);
    gate.laterRan = true;
    // True only if this ran before the gate was released.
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

class TestServerModule : public ui::TUniGUIServerModule {
 public:
  TestServerModule() {
    // The title contains & and <, which the tests expect to find escaped in the page.
    Title = "Test & <Title>";
    SSL.Enabled = true;
    SSL.SSLOptions.RootCertFile = "root.pex";
    SSL.SSLOptions.CertFile = "cert.pex";
    SSL.SSLOptions.KeyFile = "key.pex";
    TempFolder = "temp\\";
    AjaxTimeout = 30000000;
    SuppressErrors = {ui::TUniErrorKind::errAjax};
  }

 protected:
  void FirstInit() override { InitServerModule(*this); }
};

// TModule lets a test swap in another main module, such as FailingModule.
template <class TModule = ServerTestModule>
ui::TUniGUIRegistry MakeRegistry() {
  ui::TUniGUIRegistry registry;
  registry.RegisterServerModuleClass<TestServerModule>();
  registry.RegisterMainModuleClass<TModule>();
  registry.RegisterAppFormClass<ServerForm>();
  return registry;
}

// A TLS client that accepts the server's self-signed certificate.
inline Poco::Net::Context::Ptr ClientContext() {
  // VERIFY_NONE skips certificate verification, so the self-signed server certificate is accepted;
  // the empty string means no private key file.
  return Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_CLIENT_USE, "",
                                            Poco::Net::Context::VERIFY_NONE);
}

// The test server module on loopback ports with a fresh program folder, started for each test.
class ServerFixture : public ::testing::Test {
 protected:
  // The globals are reset and the certificate is written before the server is created, so the
  // server starts with no state left over from the previous test and finds its certificate in
  // place.
  void SetUp() override {
    gate.Reset();
    goClicks = 0;
    mediaLog.Reset();
    WriteSelfSignedCertificate(folder.path());
    // Overrides is virtual, so a derived fixture can change the server's settings.
    server = ui::CreateServerModule<TestServerModule>(MakeRegistry(), Overrides());
    port = server->BoundPort();
    ASSERT_NE(port, 0);
  }
  // The server's overrides: loopback ports and the test's program folder, unless a fixture says more.
  virtual ui::TServerOverrides Overrides() const { return LoopbackOverrides(folder.path()); }
  // Releases the gate before stopping, so no handler is left blocked in btnBlockClick when the
  // server stops.
  void TearDown() override {
    {
      std::lock_guard lock(gate.mutex);
      gate.released = true;
    }
    gate.changed.notify_all();
    // `server` is null if SetUp stopped before it was assigned.
    if (server) server->Stop();
  }

  // Starts a session; returns its id and the start answer.
  std::pair<std::string, nlohmann::json> StartSession() {
    const HttpReply reply = StartSessionRequest(port);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The session id comes from the response header and is empty if the header is missing.
    return {reply.headers.get("X-Labelkite-Session", ""), reply.Json()};
  }

  // Sends a click on `control` with sequence number `seq` and the given control values, with the
  // session header.
  HttpReply Event(const std::string& session, const std::string& control, std::int64_t seq,
                  nlohmann::json values = nlohmann::json::object(), const std::string& form = "ServerForm") {
    const nlohmann::json body = {{"form", form},     {"control", control},
                                 {"event", "click"}, {"params", nlohmann::json::array()},
                                 {"values", values}, {"seq", seq}};
    return Request(port, "POST", "/m/event", body.dump(), session);
  }

  // Asks the server to end the session, as the page does when it goes.
  HttpReply End(const std::string& session) { return Request(port, "POST", "/m/end", "", session); }

  struct FilePart {
    std::string filename;
    std::string type;
    std::string bytes;
  };
  static constexpr const char* kBoundary = "----labelkite-test-boundary";

  // An event with files as the page sends it: multipart/form-data, the event part first.
  HttpReply Upload(const std::string& session, const std::string& control, const std::string& event,
                   std::int64_t seq, const std::vector<FilePart>& files, bool chunked = false) {
    const nlohmann::json eventJson = {{"form", "ServerForm"},
                                      {"control", control},
                                      {"event", event},
                                      {"params", nlohmann::json::array()},
                                      {"values", nlohmann::json::object()},
                                      {"seq", seq}};
    // The event part comes first, followed by one part for each file.
    std::string body = std::string("--") + kBoundary +
                       "\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n" + eventJson.dump() +
                       "\r\n";
    for (const FilePart& file : files) {
      body += std::string("--") + kBoundary +
              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file.filename +
              "\"\r\nContent-Type: " + file.type + "\r\n\r\n" + file.bytes + "\r\n";
    }
    // The closing delimiter ends with "--" to mark the end of the multipart body.
    body += std::string("--") + kBoundary + "--\r\n";

    Poco::Net::HTTPClientSession client("127.0.0.1", port);
    client.setTimeout(Poco::Timespan(60, 0));
    client.setKeepAlive(true);
    Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-Labelkite-Session", session);
    request.setContentType(std::string("multipart/form-data; boundary=") + kBoundary);
    // When `chunked` is set, the body is sent with chunked transfer encoding instead of a
    // Content-Length.
    request.setChunkedTransferEncoding(chunked);
    return Send(client, request, body);
  }

  // The session's cache folder, which the form's label shows.
  static std::filesystem::path CacheFolder(const nlohmann::json& start) {
    // Each children[0] picks the first child: nbTab of the form, tsOn of nbTab, then lblCache of
    // tsOn, in the order ServerForm's constructor creates them; creating them in another order
    // would break this path.
    return start["forms"]["ServerForm"]["children"][0]["children"][0]["children"][0]["caption"]
        .get<std::string>();
  }

  // Declared before `server`, so the server is destroyed before the folder it uses is removed.
  TempFolder folder;
  std::unique_ptr<TestServerModule> server;
  std::uint16_t port = 0;
};

}  // namespace labelkite::test
