#pragma once

// Self-signed certificates made on the spot for tests that talk TLS.

#include <filesystem>
#include <string>

namespace labelkite::test {

struct CertificateOptions {
  // The subject's (and, being self-signed, the issuer's) common name.
  std::string commonName = "localhost";
  // The subjectAltName extension in OpenSSL's notation, e.g. "DNS:localhost,IP:127.0.0.1"; none when
  // empty.
  std::string subjectAltName = "DNS:localhost,IP:127.0.0.1";
  // A CA certificate ("critical,CA:TRUE", so that it can serve as its own trust anchor) or a leaf
  // ("critical,CA:FALSE").
  bool certificateAuthority = true;
};

// Writes a fresh self-signed certificate (P-256 key, valid from an hour ago for 30 days) to
// `certificateFile` and its unencrypted key to `keyFile`, both as PEM. Throws std::runtime_error
// naming the failing step.
void WriteSelfSignedCertificate(const std::filesystem::path& certificateFile,
                                const std::filesystem::path& keyFile, const CertificateOptions& options = {});

// Writes a fresh self-signed certificate for localhost and 127.0.0.1 into `folder` as the server
// expects it: "root.pex" (the issuer, here the certificate itself), "cert.pex" and "key.pex"
// (unencrypted PEM). Throws std::runtime_error naming the failing step.
void WriteSelfSignedCertificate(const std::filesystem::path& folder);

}  // namespace labelkite::test
