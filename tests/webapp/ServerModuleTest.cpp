// The server module's settings at work: the real listeners on loopback with ephemeral ports and a
// temp program folder holding a self-signed certificate.

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ServerModule.h"
#include "TestCertificate.h"
#include "TestFolders.h"
#include "ui/UniGUISession.h"

namespace {

namespace fs = std::filesystem;
using labelkite::test::FreshTempFolder;

struct Answer {
  int status = 0;
  std::string location;
  std::string contentType;
  std::string body;
};

Answer Get(Poco::Net::HTTPClientSession& session, const std::string& path) {
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::istream& body = session.receiveResponse(response);
  Answer answer;
  answer.status = static_cast<int>(response.getStatus());
  answer.location = response.get("Location", "");
  answer.contentType = response.getContentType();
  Poco::StreamCopier::copyToString(body, answer.body);
  return answer;
}

// A TLS client that trusts the test certificate (root.pex) and checks the host name.
Poco::Net::Context::Ptr TrustingClientContext(const fs::path& programFolder) {
  return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "",
                                (programFolder / "root.pex").string(), Poco::Net::Context::VERIFY_RELAXED);
}

// Whether a TLS handshake with exactly `version` succeeds on 127.0.0.1:`port`. The client allows
// every cipher and version it has, so a refusal is the server's.
bool HandshakeSucceeds(std::uint16_t port, int version) {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                  &SSL_CTX_free);
  SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_cipher_list(context.get(), "ALL:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(context.get(), version);
  SSL_CTX_set_max_proto_version(context.get(), version);

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;

  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  SSL_set_fd(ssl.get(), fd);
  const bool connected = SSL_connect(ssl.get()) == 1;
  if (connected) SSL_shutdown(ssl.get());
  return connected;
}

ui::TServerOverrides EphemeralLoopback(const fs::path& programFolder) {
  ui::TServerOverrides overrides;
  overrides.ProgramFolder = programFolder;
  overrides.Port = 0;
  overrides.SSLPort = 0;
  overrides.BindAddress = "127.0.0.1";
  return overrides;
}

class ServerModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programFolder_ = FreshTempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    labelkite::test::WriteSelfSignedCertificate(programFolder_);
    server_ =
        ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), EphemeralLoopback(programFolder_));
  }

  void TearDown() override {
    server_.reset();
    fs::remove_all(programFolder_);
  }

  Poco::Net::HTTPClientSession Plain() const { return {"127.0.0.1", server_->BoundPort()}; }
  Poco::Net::HTTPSClientSession Secure() const {
    return {"localhost", server_->BoundSSLPort(), TrustingClientContext(programFolder_)};
  }

  fs::path programFolder_;
  std::unique_ptr<TUniServerModule> server_;
};

TEST_F(ServerModuleTest, TheRootSendsEveryBrowserToThePhonePages) {
  auto plain = Plain();
  const Answer answer = Get(plain, "/");
  EXPECT_GE(answer.status, 300);
  EXPECT_LT(answer.status, 400);
  EXPECT_TRUE(answer.location == "/m" ||
              answer.location.ends_with(":" + std::to_string(server_->BoundPort()) + "/m"))
      << answer.location;
}

TEST_F(ServerModuleTest, PlainHttpAndTlsBothServeThePhonePageWithoutRedirecting) {
  auto plain = Plain();
  auto secure = Secure();
  for (Poco::Net::HTTPClientSession* session :
       {&plain, static_cast<Poco::Net::HTTPClientSession*>(&secure)}) {
    const Answer answer = Get(*session, "/m");
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.contentType.starts_with("text/html")) << answer.contentType;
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

// Restores the working directory when it goes out of scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

TEST(ServerModuleCertificates, AreTakenFromTheProgramFolderWhateverTheWorkingDirectory) {
  const fs::path programFolder = FreshTempFolder("program");
  const fs::path elsewhere = FreshTempFolder("elsewhere");
  labelkite::test::WriteSelfSignedCertificate(programFolder);
  // A different certificate in the working directory must not be the one served.
  labelkite::test::WriteSelfSignedCertificate(elsewhere);
  {
    const WorkingDirectory cwd(elsewhere);
    const auto server =
        ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), EphemeralLoopback(programFolder));
    Poco::Net::HTTPSClientSession secure("localhost", server->BoundSSLPort(),
                                         TrustingClientContext(programFolder));
    EXPECT_EQ(Get(secure, "/m").status, 200);
  }
  fs::remove_all(programFolder);
  fs::remove_all(elsewhere);
}

TEST(ServerModuleCertificates, AMissingKeyFileStopsTheStartWithItsName) {
  const fs::path programFolder = FreshTempFolder("nokey");
  labelkite::test::WriteSelfSignedCertificate(programFolder);
  fs::remove(programFolder / "key.pex");
  try {
    ui::CreateServerModule<TUniServerModule>(LabelkiteRegistry(), EphemeralLoopback(programFolder));
    ADD_FAILURE() << "the server started without its key";
  } catch (const ui::EListenError& error) {
    EXPECT_NE(std::string(error.what()).find("key.pex"), std::string::npos) << error.what();
  }
  fs::remove_all(programFolder);
}

TEST_F(ServerModuleTest, KeepsAConnectionAliveBetweenRequests) {
  auto plain = Plain();
  plain.setKeepAlive(true);
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/m", Poco::Net::HTTPMessage::HTTP_1_1);
  plain.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::string ignored;
  Poco::StreamCopier::copyToString(plain.receiveResponse(response), ignored);
  EXPECT_TRUE(response.getKeepAlive());
  const std::string firstLocal = plain.socket().address().toString();

  EXPECT_EQ(Get(plain, "/m/app.js").status, 200);
  EXPECT_EQ(plain.socket().address().toString(), firstLocal) << "the second request needed a new connection";
}

// A session data module and form without a database: enough to start a session and read what the
// page is told of the server's settings.
class TProbeMainModule : public ui::TUniGUIMainModule {};
class TProbeForm : public ui::TUnimForm {
 public:
  explicit TProbeForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "ProbeForm") {}
};

TEST(ServerModulePageSettings, ThePageGetsTheTitleTimeoutAndRetryTexts) {
  const fs::path programFolder = FreshTempFolder("pagesettings");
  labelkite::test::WriteSelfSignedCertificate(programFolder);
  ui::TUniGUIRegistry registry;
  registry.RegisterServerModuleClass<TUniServerModule>();
  registry.RegisterMainModuleClass<TProbeMainModule>();
  registry.RegisterAppFormClass<TProbeForm>();
  {
    const auto server = ui::CreateServerModule<TUniServerModule>(registry, EphemeralLoopback(programFolder));
    Poco::Net::HTTPClientSession plain("127.0.0.1", server->BoundPort());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/m/session",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    const std::string body = "{}";
    request.setContentType("application/json");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    plain.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string answerText;
    Poco::StreamCopier::copyToString(plain.receiveResponse(response), answerText);
    ASSERT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK) << answerText;

    const nlohmann::json answer = nlohmann::json::parse(answerText);
    EXPECT_EQ(answer.value("title", ""), "Ferrowick Labelkite");
    EXPECT_EQ(answer.value("ajaxTimeout", std::int64_t{0}), 30000000);
    EXPECT_EQ(answer.value("errorMessage", ""), "Connection Error");
    EXPECT_EQ(answer.value("retryMessage", ""), "Retrying...");
    EXPECT_EQ(answer.value("reportAjaxErrors", true), false);
    // The session's cache folder lies in the program folder's "temp/".
    EXPECT_TRUE(fs::is_directory(programFolder / "temp")) << programFolder;
    EXPECT_EQ(server->SessionCount(), 1u);
  }
  fs::remove_all(programFolder);
}

}  // namespace
