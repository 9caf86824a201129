// The vision call over TLS: the server's certificate must chain to a trusted CA and name the host.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "recognition/AppUtils.h"
#include "tests/recognition/TestFiles.h"
#include "tests/recognition/TlsTestServer.h"
#include "tests/recognition/VisionTestSupport.h"
#include "tests/support/TestCertificate.h"

namespace {

// Each test writes its own CA certificates into a private temporary folder and points the client's
// trust at one of them. TearDown unsets SSL_CERT_FILE, so later tests see the default trust again.
class VisionOverTls : public ::testing::Test {
 protected:
  // OpenSSL's default CA locations, which the client loads, follow SSL_CERT_FILE.
  void TrustOnly(const std::string& certificateFile) {
    ::setenv("SSL_CERT_FILE", certificateFile.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Writes a self-signed CA certificate for subjectAltName (e.g. "DNS:localhost") and its key.
  std::string Certificate(const std::string& name, const std::string& subjectAltName) {
    // The key goes to the path Key(name) returns, so the server can load the matching pair by the
    // same name.
    const std::string certificate = (folder_.path() / (name + ".pem")).string();
    labelkite::test::WriteSelfSignedCertificate(
        certificate, Key(name),
        {.commonName = "Labelkite test", .subjectAltName = subjectAltName, .certificateAuthority = true});
    return certificate;
  }
  std::string Key(const std::string& name) { return (folder_.path() / (name + "-key.pem")).string(); }

  // The call always uses the host name localhost, so the certificate's subjectAltName decides
  // whether the host check passes.
  std::string Call(const tlstest::TlsTestServer& server) {
    return AppUtils::CallGrokVision(
        visiontest::kTinyPng, {"https://localhost:" + std::to_string(server.port()), visiontest::kToken});
  }

  testfiles::TempFolder folder_;
};

TEST_F(VisionOverTls, TrustedCertificateForTheHostIsAccepted) {
  const std::string certificate = Certificate("localhost", "DNS:localhost");
  const tlstest::TlsTestServer server(certificate, Key("localhost"));
  TrustOnly(certificate);
  EXPECT_EQ(Call(server), "over TLS");
  // The client sent localhost as SNI in its hello.
  EXPECT_EQ(server.serverName(), "localhost");  // SNI
}

TEST_F(VisionOverTls, UntrustedCertificateIsRefused) {
  const std::string certificate = Certificate("localhost", "DNS:localhost");
  const tlstest::TlsTestServer server(certificate, Key("localhost"));
  // The server's certificate is valid for localhost, but the client trusts only a different
  // self-signed CA.
  TrustOnly(Certificate("other-ca", "DNS:localhost"));
  EXPECT_THROW(Call(server), AppUtils::VisionTransportError);
  // Zero requests shows that the refusal came during the handshake, before any HTTP request
  // reached the handler.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(VisionOverTls, CertificateForAnotherHostIsRefused) {
  // This certificate is trusted but names vision.example, not localhost.
  const std::string certificate = Certificate("elsewhere", "DNS:vision.example");
  const tlstest::TlsTestServer server(certificate, Key("elsewhere"));
  TrustOnly(certificate);
  EXPECT_THROW(Call(server), AppUtils::VisionTransportError);
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
