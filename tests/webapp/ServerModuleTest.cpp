// The server module's settings at work: the real listeners on loopback with ephemeral ports and a
// temp program folder holding a self-signed certificate.

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/db/Sqlite.h"
#include "platform/ui/UniGUISession.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TlsHandshake.h"
#include "tests/support/WorkingDirectory.h"
#include "tools/vision-standin/VisionStandin.h"
#include "webapp/ServerModule.h"

namespace {

namespace fs = std::filesystem;
using labelkite::test::Get;
using labelkite::test::HttpReply;
using labelkite::test::LoopbackOverrides;
using labelkite::test::TempFolder;
using labelkite::test::WorkingDirectory;

// A TLS client that trusts the test certificate (root.pex) and checks the host name.
Poco::Net::Context::Ptr TrustingClientContext(const fs::path& programFolder) {
  // Both key and certificate paths are empty, so the client presents no certificate of its own.
  // The only trusted authority is root.pex from the program folder, so the handshake passes only
  // if the server sends a certificate that chains to that file.
  return Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_CLIENT_USE, "", "",
                                            (programFolder / "root.pex").string(),
                                            Poco::Net::Context::VERIFY_RELAXED);
}

// Whether a TLS handshake with exactly `version` succeeds on 127.0.0.1:`port`. The client allows
// every cipher and version it has, so a refusal is the server's.
bool HandshakeSucceeds(std::uint16_t port, int version) {
  // "@SECLEVEL=0" lifts OpenSSL's security-level limits on the client side. Without it, the
  // client's own defaults could stop the old protocol versions before the server is ever asked.
  return labelkite::test::TlsHandshakeSucceeds(port, version, "ALL:@SECLEVEL=0");
}

// Each test gets a fresh temp program folder with a newly generated certificate and a server
// already listening. If the server fails to start, SetUp fails and the test body never runs.
class ServerModuleTest : public ::testing::Test {
 protected:
  // The certificate files must exist before CreateServerModule runs, since the server loads them
  // at start. Without key.pex the start throws, as AMissingKeyFileStopsTheStartWithItsName shows.
  void SetUp() override {
    labelkite::test::WriteSelfSignedCertificate(programFolder_);
    server_ =
        ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), LoopbackOverrides(programFolder_));
  }

  // Members are destroyed in reverse order, so server_ would go before temp_ anyway. Resetting
  // here closes the listeners at the end of each test, while the folder still exists.
  void TearDown() override { server_.reset(); }

  // Connects by IP address to the port the server reports after binding to an ephemeral one. Each
  // call builds a new session object, so tests never share a connection.
  Poco::Net::HTTPClientSession Plain() const { return {"127.0.0.1", server_->BoundPort()}; }
  Poco::Net::HTTPSClientSession Secure() const {
    return {"localhost", server_->BoundSSLPort(), TrustingClientContext(programFolder_)};
  }

  const TempFolder temp_;
  // This reference binds into temp_. It is valid only because temp_ is declared, and so
  // constructed, first; swapping these two members would bind it to an unconstructed object.
  const fs::path& programFolder_ = temp_.path();
  std::unique_ptr<TUniServerModule> server_;
};

TEST_F(ServerModuleTest, TheRootSendsEveryBrowserToThePhonePages) {
  auto plain = Plain();
  const HttpReply answer = Get(plain, "/");
  const std::string location = answer.headers.get("Location", "");
  EXPECT_GE(answer.status, 300);
  EXPECT_LT(answer.status, 400);
  EXPECT_TRUE(location == "/m" || location.ends_with(":" + std::to_string(server_->BoundPort()) + "/m"))
      << location;
}

TEST_F(ServerModuleTest, PlainHttpAndTlsBothServeThePhonePageWithoutRedirecting) {
  auto plain = Plain();
  auto secure = Secure();
  // HTTPSClientSession derives from HTTPClientSession, so both sessions can run through one loop.
  // The cast gives the braced list a single element type.
  for (Poco::Net::HTTPClientSession* session :
       {&plain, static_cast<Poco::Net::HTTPClientSession*>(&secure)}) {
    const HttpReply answer = Get(*session, "/m");
    const std::string contentType = answer.headers.getContentType();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(contentType.starts_with("text/html")) << contentType;
    EXPECT_NE(answer.body.find("Ferrowick Labelkite"), std::string::npos);
  }
}

// Plain HTTP sent to the TLS port must end in an exception. The 10-second time-out makes a server
// that just waits for more bytes also end in a throw, instead of hanging the test.
TEST_F(ServerModuleTest, TheTlsPortSpeaksOnlyTls) {
  auto plainToTlsPort = Poco::Net::HTTPClientSession("127.0.0.1", server_->BoundSSLPort());
  plainToTlsPort.setTimeout(Poco::Timespan(10, 0));
  EXPECT_ANY_THROW(Get(plainToTlsPort, "/m"));
}

// Each call opens its own connection pinned to one version. The two successful cases show the
// handshake helper works, so the refusals of 1.0 and 1.1 come from the server's minimum.
TEST_F(ServerModuleTest, TlsBelowVersion12IsRefused) {
  EXPECT_FALSE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_1_VERSION));
  EXPECT_FALSE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_VERSION));
  EXPECT_TRUE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_2_VERSION));
  EXPECT_TRUE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_3_VERSION));
}

// The working directory is moved to a second folder that holds a different certificate. The client
// trusts only the program folder's root.pex, so a 200 shows the server loaded the program folder's
// files.
TEST(ServerModuleCertificates, AreTakenFromTheProgramFolderWhateverTheWorkingDirectory) {
  const TempFolder programTemp;
  const TempFolder elsewhereTemp;
  const fs::path& programFolder = programTemp.path();
  const fs::path& elsewhere = elsewhereTemp.path();
  labelkite::test::WriteSelfSignedCertificate(programFolder);
  // A different certificate in the working directory must not be the one served.
  labelkite::test::WriteSelfSignedCertificate(elsewhere);
  {
    // Inside this block, server is destroyed before cwd, so the server stops before the working
    // directory is restored. Both temp folders outlive the block.
    const WorkingDirectory cwd(elsewhere);
    const auto server =
        ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), LoopbackOverrides(programFolder));
    Poco::Net::HTTPSClientSession secure("localhost", server->BoundSSLPort(),
                                         TrustingClientContext(programFolder));
    EXPECT_EQ(Get(secure, "/m").status, 200);
  }
}

// The key is deleted after a full certificate set is written, so key.pex is the only missing file.
// The start must throw ui::EListenError with that file name in its message. If the start returns
// instead, ADD_FAILURE records it; any other exception type escapes and errors the test.
TEST(ServerModuleCertificates, AMissingKeyFileStopsTheStartWithItsName) {
  const TempFolder programTemp;
  const fs::path& programFolder = programTemp.path();
  labelkite::test::WriteSelfSignedCertificate(programFolder);
  fs::remove(programFolder / "key.pex");
  try {
    ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), LoopbackOverrides(programFolder));
    ADD_FAILURE() << "the server started without its key";
  } catch (const ui::EListenError& error) {
    EXPECT_NE(std::string(error.what()).find("key.pex"), std::string::npos) << error.what();
  }
}

// Reuse is detected by comparing the client socket's local address and port before and after the
// second request. A new connection would normally get a different local port.
TEST_F(ServerModuleTest, KeepsAConnectionAliveBetweenRequests) {
  auto plain = Plain();
  plain.setKeepAlive(true);
  const HttpReply first = Get(plain, "/m");
  EXPECT_TRUE(first.headers.getKeepAlive());
  const std::string firstLocal = plain.socket().address().toString();

  EXPECT_EQ(Get(plain, "/m/app.js").status, 200);
  EXPECT_EQ(plain.socket().address().toString(), firstLocal) << "the second request needed a new connection";
}

// The time-outs run for minutes and hours, and the product's ports may be taken on a test machine:
// these settings are read from the module as the program makes it, the others are seen at work.
TEST(ServerModuleSettings, TimeoutsPortsAndConnectionLimitsAreTheProgramsOwn) {
  // Built directly, without CreateServerModule or LoopbackOverrides, so every value read here is
  // the program's own default.
  const TUniServerModule module;
  EXPECT_EQ(module.Port, 8139);
  EXPECT_TRUE(module.SSL.Enabled);
  EXPECT_EQ(module.SSL.SSLPort, 8140);
  EXPECT_EQ(module.SessionTimeout, 60000000) << "1,000 minutes without a request";
  EXPECT_EQ(module.SessionTimeoutCheck, 5000) << "the framework's look for idle sessions";
  // This is half of SessionTimeout. ThePageGetsTheTitleTimeoutAndRetryTexts expects the same
  // number as the page's ajaxTimeout.
  EXPECT_EQ(module.AjaxTimeout, 30000000);
  EXPECT_EQ(module.HTTPServerOptions.MaxAliveSecs, 12000) << "200 minutes per kept-alive connection";
  EXPECT_TRUE(module.HTTPServerOptions.KeepAlive);
  EXPECT_EQ(module.HTTPServerOptions.MaxPoolSize, 200);
  EXPECT_EQ(module.SuppressErrors, std::set<ui::TUniErrorKind>{ui::TUniErrorKind::errAjax});
}

// A session data module and form without a database: enough to start a session and read what the
// page is told of the server's settings.
class TProbeMainModule : public ui::TUniGUIMainModule {};
// Registered as the app form in place of the program's forms, so a session can start without them.
class TProbeForm : public ui::TUnimForm {
 public:
  explicit TProbeForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "ProbeForm") {}
};

// The registry holds only the server module and the probe classes. The JSON defaults are chosen so
// that a missing key fails its check instead of throwing; for reportAjaxErrors the default is
// true, so only an explicit false passes.
TEST(ServerModulePageSettings, ThePageGetsTheTitleTimeoutAndRetryTexts) {
  const TempFolder programTemp;
  const fs::path& programFolder = programTemp.path();
  labelkite::test::WriteSelfSignedCertificate(programFolder);
  ui::TUniGUIRegistry registry;
  registry.RegisterServerModuleClass<TUniServerModule>();
  registry.RegisterMainModuleClass<TProbeMainModule>();
  registry.RegisterAppFormClass<TProbeForm>();
  {
    const auto server = ui::CreateServerModule<TUniServerModule>(registry, LoopbackOverrides(programFolder));
    const HttpReply reply = labelkite::test::StartSessionRequest(server->BoundPort());
    // ASSERT stops the test here, so reply.Json() is never called on an error body that might not
    // be JSON.
    ASSERT_EQ(reply.status, Poco::Net::HTTPResponse::HTTP_OK) << reply.body;

    const nlohmann::json answer = reply.Json();
    EXPECT_EQ(answer.value("title", ""), "Ferrowick Labelkite");
    EXPECT_EQ(answer.value("ajaxTimeout", std::int64_t{0}), 30000000);
    EXPECT_EQ(answer.value("errorMessage", ""), "Connection Error");
    EXPECT_EQ(answer.value("retryMessage", ""), "Retrying...");
    EXPECT_EQ(answer.value("reportAjaxErrors", true), false);
    // The session's cache folder lies in the program folder's "temp/".
    EXPECT_TRUE(fs::is_directory(programFolder / "temp")) << programFolder;
    // Checked while the server is still alive. Exactly one session exists because this test made
    // exactly one start request.
    EXPECT_EQ(server->SessionCount(), 1u);
  }
}

// ---- a full server: a session logged in before keeps working while page loads are turned away ----

class ServerModuleFull : public ::testing::Test {
 protected:
  void SetUp() override {
    labelkite::test::WriteSelfSignedCertificate(programFolder_);
    vision_.setReply(
        visionstandin::ChatCompletion("MANUFACTURER: Seagate\nHDD SIZE: 2TB\nSERIAL NUMBER: ZA1B2C3D\n"));
    MainModuleDeployment deployment = MainModuleDeployment::Compiled();
    deployment.DataFolder = programFolder_;
    // Appending "" gives a trailing separator, so the image folder becomes "<tmp>/HDDImage/"
    // rather than "<tmp>/HDDImage".
    deployment.ImageFolder = programFolder_ / "HDDImage" / "";
    deployment.Vision.origin = vision_.origin();
    auto overrides = LoopbackOverrides(programFolder_);
    overrides.MaxSessions = 2;
    server_ = ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(deployment), overrides);
  }

  // The session id comes back in the X-Labelkite-Session header. An empty string means the header
  // was missing, which the test's final check treats as failure.
  std::string StartSession() {
    const HttpReply reply = labelkite::test::StartSessionRequest(server_->BoundPort());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.headers.get("X-Labelkite-Session", "");
  }

  // Sends one click event as JSON to /m/event under the given session. The caller supplies seq,
  // and the test uses 1, 2, 3, 4 in order within a session.
  nlohmann::json Event(const std::string& session, const std::string& form, const std::string& control,
                       std::uint64_t seq, const nlohmann::json& values = nlohmann::json::object()) {
    const nlohmann::json body = {
        {"form", form}, {"control", control}, {"event", "click"}, {"values", values}, {"seq", seq}};
    const HttpReply reply =
        labelkite::test::Request(server_->BoundPort(), "POST", "/m/event", body.dump(), session);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.Json();
  }

  // A photo from the upload page, as the page sends it.
  nlohmann::json UploadPhoto(const std::string& session, std::uint64_t seq, const std::string& png) {
    // The multipart body is built by hand: a part named "event" with the event JSON, then a part
    // named "file" with the PNG bytes. The body is closed by the boundary followed by "--".
    const std::string boundary = "----labelkite-full-server";
    const nlohmann::json event = {
        {"form", "frmCUpload"}, {"control", "UnimFileUploadButton1"}, {"event", "upload"}, {"seq", seq}};
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n" +
                             event.dump() + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"label.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n" +
                             png + "\r\n--" + boundary + "--\r\n";
    Poco::Net::HTTPClientSession client("127.0.0.1", server_->BoundPort());
    client.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request("POST", "/m/upload", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("X-Labelkite-Session", session);
    request.setContentType("multipart/form-data; boundary=" + boundary);
    const HttpReply reply = labelkite::test::Send(client, request, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.Json();
  }

  const TempFolder temp_;
  const fs::path& programFolder_ = temp_.path();
  visionstandin::VisionStandin vision_{0, visionstandin::Recording::Off};
  std::unique_ptr<TUniServerModule> server_;
};

TEST_F(ServerModuleFull, ASessionLoggedInBeforeStillChecksAJobAndUploadsWhilePageLoadsAreTurnedAway) {
  const std::string phone = StartSession();
  // The first session made the embedded database; the person and the job go in as another client would.
  labelkite::test::SqliteFile(db::EmbeddedDatabasePath(programFolder_, "Scrapvault_old"))
      .Exec(
          "INSERT INTO Respperson (company_id, respperson_name, E_First, emp_id, E_Email, "
          "Passwor, location, E_rights, Respperson_rights, restricted_item_access) "
          "VALUES (1, 'Ann Example', 'Ann', 'Active', 'ann@example.com', 'secret', 1, 0, 0, 'N');"
          "INSERT INTO jobs (jobno) VALUES (517);");
  // The rows above are inserted straight into the SQLite file, so the login succeeds only if the
  // server reads the same embedded database. A reply without "alert" counts as a successful login.
  const nlohmann::json login = Event(phone, "MainmForm", "btnLogin", 1,
                                     {{"UniEUserName", "ann@example.com"}, {"UniEPassword", "secret"}});
  ASSERT_FALSE(login.contains("alert")) << login.dump();

  // The server fills up, and a flood of page loads is turned away.
  const std::string other = StartSession();
  // With MaxSessions 2 and two sessions open, each of the ten extra page loads must get 503 and
  // the busy message. None of them may take a place.
  for (int i = 0; i < 10; ++i) {
    const HttpReply busy = labelkite::test::StartSessionRequest(server_->BoundPort());
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.Json()["message"], "The server is busy. Please try again in a few minutes.");
  }

  const nlohmann::json check =
      Event(phone, "MainmForm", "btnValidate", 2, {{"nbTab", "1"}, {"UnimJobNo", "517"}});
  EXPECT_EQ(check["updates"]["MainmForm"]["lblJobNo2"]["caption"], "Job No: 517") << check.dump();
  EXPECT_EQ(Event(phone, "MainmForm", "btnUpload", 3)["show"], "frmCUpload");
  // Eight header bytes are padded with 'p' to 200 bytes in total.
  std::string png = "\x89PNG\r\n\x1a\n";
  png.resize(200, 'p');
  const nlohmann::json recorded = UploadPhoto(phone, 4, png);
  ASSERT_EQ(recorded["messages"].size(), 1u) << recorded.dump();
  EXPECT_TRUE(recorded["messages"][0].get<std::string>().starts_with("Job Recorded: 517 RespID: "));
  EXPECT_TRUE(recorded["messages"][0].get<std::string>().ends_with("HDD: Seagate Size: 2TB ZA1B2C3D"));

  // Once a session ends, a page load gets its place.
  EXPECT_EQ(labelkite::test::Request(server_->BoundPort(), "POST", "/m/end", "", other).status, 204);
  // Ending `other` with /m/end (204) frees one of the two places, so this page load gets a
  // non-empty session id.
  EXPECT_FALSE(StartSession().empty());
}

}  // namespace
