#pragma once

// A bare TLS handshake with a server, for checking which protocol versions and cipher suites it
// accepts.

#include <cstdint>
#include <string>

namespace labelkite::test {

// Handshakes with 127.0.0.1:`port`, the client allowing exactly protocol `version` (e.g.
// TLS1_2_VERSION) and the TLS 1.2-and-older suites in `ciphers` (OpenSSL's cipher list notation), at
// security level 0 so that the client itself refuses nothing old. Returns whether the server agreed;
// throws std::runtime_error when no connection can be made at all.
bool TlsHandshakeSucceeds(std::uint16_t port, int version, const std::string& ciphers);

}  // namespace labelkite::test
