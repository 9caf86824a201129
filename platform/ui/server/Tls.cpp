/*
 * Checks the listener's PEM files and builds Poco's TLS server context. CheckTlsFiles opens each
 * file itself and has OpenSSL parse one certificate or key, so a bad file fails with an
 * EListenError that names it. ServerContext then gives the same paths to Poco, wraps any refusal
 * the same way, and requires TLS 1.2 or newer with the server's cipher order. SslLibrary brackets
 * Poco's SSL set-up and is meant to be held while such a context is in use.
 */
#include "platform/ui/server/Tls.h"

#include <Poco/Net/SSLManager.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/UniGUIErrors.h"

namespace ui::server {
namespace {

namespace net = Poco::Net;

// Mozilla's "intermediate" list for TLS 1.2; TLS 1.3 uses OpenSSL's own suites.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// Checks one certificate or key file before OpenSSL gets it, so the error names the file.
void CheckPemFile(const std::filesystem::path& file, bool isKey) {
  std::FILE* handle = std::fopen(file.c_str(), "rb");
  if (handle == nullptr) {
    throw EListenError("TLS " + std::string(isKey ? "key" : "certificate") + " file " + file.string() +
                       " cannot be read: " + std::strerror(errno));
  }
  bool valid = false;
  if (isKey) {
    // Only the first PEM object in the file is parsed; anything after it is not checked.
    EVP_PKEY* key = PEM_read_PrivateKey(handle, nullptr, nullptr, nullptr);
    valid = key != nullptr;
    // OpenSSL's free functions do nothing on nullptr, so the failed parse needs no separate
    // branch.
    EVP_PKEY_free(key);
  } else {
    X509* certificate = PEM_read_X509(handle, nullptr, nullptr, nullptr);
    valid = certificate != nullptr;
    X509_free(certificate);
  }
  // The handle is closed before the validity throw, so an invalid file leaves no open handle.
  std::fclose(handle);
  if (!valid) {
    throw EListenError("TLS " + std::string(isKey ? "key" : "certificate") + " file " + file.string() +
                       " holds no PEM " + (isKey ? "private key" : "certificate"));
  }
}

}  // namespace

SslLibrary::SslLibrary() { net::initializeSSL(); }

SslLibrary::~SslLibrary() { net::uninitializeSSL(); }

void CheckTlsFiles(const TlsFiles& files) {
  // This order decides which file an error names: the root certificate, then the certificate, then
  // the key.
  CheckPemFile(files.rootCert, false);
  CheckPemFile(files.cert, false);
  CheckPemFile(files.key, true);
}

net::Context::Ptr ServerContext(const TlsFiles& files) {
  net::Context::Params params;
  params.privateKeyFile = files.key.string();
  params.certificateFile = files.cert.string();
  params.caLocation = files.rootCert.string();
  params.verificationMode = net::Context::VERIFY_NONE;
  // System CAs are not loaded, so only the configured root certificate is used.
  params.loadDefaultCAs = false;
  params.cipherList = kCipherList;
  try {
    net::Context::Ptr context = Poco::makeAuto<net::Context>(net::Context::TLS_SERVER_USE, params);
    context->requireMinimumProtocol(net::Context::PROTO_TLSV1_2);
    context->preferServerCiphers();
    return context;
  } catch (const Poco::Exception& error) {
    throw EListenError("Cannot use TLS certificate " + files.cert.string() + " with key " +
                       files.key.string() + ": " + error.displayText());
  }
}

}  // namespace ui::server
