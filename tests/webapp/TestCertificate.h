#pragma once

#include <filesystem>

namespace labelkite::test {

// Writes a fresh self-signed certificate for localhost and 127.0.0.1 into `folder` as the server
// expects it: "root.pex" (the issuer, here the certificate itself), "cert.pex" and "key.pex"
// (unencrypted PEM). Throws std::runtime_error naming the failing step.
void WriteSelfSignedCertificate(const std::filesystem::path& folder);

}  // namespace labelkite::test
