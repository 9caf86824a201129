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

#include "platform/ui/UniGUISession.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TlsHandshake.h"
#include "tests/support/WorkingDirectory.h"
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
  return Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_CLIENT_USE, "", "",
                                            (programFolder / "root.pex").string(),
                                            Poco::Net::Context::VERIFY_RELAXED);
}

// Whether a TLS handshake with exactly `version` succeeds on 127.0.0.1:`port`. The client allows
// every cipher and version it has, so a refusal is the server's.
bool HandshakeSucceeds(std::uint16_t port, int version) {
  return labelkite::test::TlsHandshakeSucceeds(port, version, "ALL:@SECLEVEL=0");
}

class ServerModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    labelkite::test::WriteSelfSignedCertificate(programFolder_);
    server_ =
        ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), LoopbackOverrides(programFolder_));
  }

  void TearDown() override { server_.reset(); }

  Poco::Net::HTTPClientSession Plain() const { return {"127.0.0.1", server_->BoundPort()}; }
  Poco::Net::HTTPSClientSession Secure() const {
    return {"localhost", server_->BoundSSLPort(), TrustingClientContext(programFolder_)};
  }

  const TempFolder temp_;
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
  for (Poco::Net::HTTPClientSession* session :
       {&plain, static_cast<Poco::Net::HTTPClientSession*>(&secure)}) {
    const HttpReply answer = Get(*session, "/m");
    const std::string contentType = answer.headers.getContentType();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(contentType.starts_with("text/html")) << contentType;
    EXPECT_NE(answer.body.find("Ferrowick Labelkite"), std::string::npos);
  }
}

TEST_F(ServerModuleTest, TheTlsPortSpeaksOnlyTls) {
  auto plainToTlsPort = Poco::Net::HTTPClientSession("127.0.0.1", server_->BoundSSLPort());
  plainToTlsPort.setTimeout(Poco::Timespan(10, 0));
  EXPECT_ANY_THROW(Get(plainToTlsPort, "/m"));
}

TEST_F(ServerModuleTest, TlsBelowVersion12IsRefused) {
  EXPECT_FALSE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_1_VERSION));
  EXPECT_FALSE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_VERSION));
  EXPECT_TRUE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_2_VERSION));
  EXPECT_TRUE(HandshakeSucceeds(server_->BoundSSLPort(), TLS1_3_VERSION));
}

TEST(ServerModuleCertificates, AreTakenFromTheProgramFolderWhateverTheWorkingDirectory) {
  const TempFolder programTemp;
  const TempFolder elsewhereTemp;
  const fs::path& programFolder = programTemp.path();
  const fs::path& elsewhere = elsewhereTemp.path();
  labelkite::test::WriteSelfSignedCertificate(programFolder);
  // A different certificate in the working directory must not be the one served.
  labelkite::test::WriteSelfSignedCertificate(elsewhere);
  {
    const WorkingDirectory cwd(elsewhere);
    const auto server =
        ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), LoopbackOverrides(programFolder));
    Poco::Net::HTTPSClientSession secure("localhost", server->BoundSSLPort(),
                                         TrustingClientContext(programFolder));
    EXPECT_EQ(Get(secure, "/m").status, 200);
  }
}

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
  const TUniServerModule module;
  EXPECT_EQ(module.Port, 8139);
  EXPECT_TRUE(module.SSL.Enabled);
  EXPECT_EQ(module.SSL.SSLPort, 8140);
  EXPECT_EQ(module.SessionTimeout, 60000000) << "1,000 minutes without a request";
  EXPECT_EQ(module.SessionTimeoutCheck, 5000) << "the framework's look for idle sessions";
  EXPECT_EQ(module.AjaxTimeout, 30000000);
  EXPECT_EQ(module.HTTPServerOptions.MaxAliveSecs, 12000) << "200 minutes per kept-alive connection";
  EXPECT_TRUE(module.HTTPServerOptions.KeepAlive);
  EXPECT_EQ(module.HTTPServerOptions.MaxPoolSize, 200);
  EXPECT_EQ(module.SuppressErrors, std::set<ui::TUniErrorKind>{ui::TUniErrorKind::errAjax});
}

// A session data module and form without a database: enough to start a session and read what the
// page is told of the server's settings.
class TProbeMainModule : public ui::TUniGUIMainModule {};
class TProbeForm : public ui::TUnimForm {
 public:
  explicit TProbeForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "ProbeForm") {}
};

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
    ASSERT_EQ(reply.status, Poco::Net::HTTPResponse::HTTP_OK) << reply.body;

    const nlohmann::json answer = reply.Json();
    EXPECT_EQ(answer.value("title", ""), "Ferrowick Labelkite");
    EXPECT_EQ(answer.value("ajaxTimeout", std::int64_t{0}), 30000000);
    EXPECT_EQ(answer.value("errorMessage", ""), "Connection Error");
    EXPECT_EQ(answer.value("retryMessage", ""), "Retrying...");
    EXPECT_EQ(answer.value("reportAjaxErrors", true), false);
    // The session's cache folder lies in the program folder's "temp/".
    EXPECT_TRUE(fs::is_directory(programFolder / "temp")) << programFolder;
    EXPECT_EQ(server->SessionCount(), 1u);
  }
}

}  // namespace
