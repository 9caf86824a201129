#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The TLS listener's certificate files and context: TLS 1.2 or newer with forward-secret AEAD suites;
// client certificates are neither requested nor verified.

#include <Poco/Net/Context.h>

#include <filesystem>

namespace ui::server {

// OpenSSL's set-up for Poco, held while a TLS listener may run.
class SslLibrary {
 public:
  SslLibrary();
  ~SslLibrary();
  SslLibrary(const SslLibrary&) = delete;
  SslLibrary& operator=(const SslLibrary&) = delete;
};

struct TlsFiles {
  std::filesystem::path rootCert;  // CA certificate
  std::filesystem::path cert;
  std::filesystem::path key;  // no pass phrase
};

// Checks that each file can be read and holds its PEM certificate or key; throws EListenError naming
// the first that does not.
void CheckTlsFiles(const TlsFiles& files);

// The server's context from checked files, while an SslLibrary is held. Throws EListenError naming
// the certificate and key when OpenSSL refuses them.
Poco::Net::Context::Ptr ServerContext(const TlsFiles& files);

}  // namespace ui::server
