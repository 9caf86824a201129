/*
 * Tries one TLS handshake against a loopback port, with a client pinned to a single protocol
 * version and a given cipher list, and reports whether the server accepted. A small RAII Socket
 * owns the TCP connection, and unique_ptrs free the SSL_CTX and SSL objects. Every early throw
 * therefore releases what was already made.
 */
#include "tests/support/TlsHandshake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace labelkite::test {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("TLS handshake: cannot create a socket");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool TlsHandshakeSucceeds(std::uint16_t port, int version, const std::string& ciphers) {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                  &SSL_CTX_free);
  if (!context) throw std::runtime_error("TLS handshake: cannot create a client context");
  SSL_CTX_set_security_level(context.get(), 0);  // let the client offer old versions; the server must say no
  SSL_CTX_set_cipher_list(context.get(), ciphers.c_str());
  // Setting the minimum and the maximum to the same value leaves the client offering exactly that
  // one version.
  SSL_CTX_set_min_proto_version(context.get(), version);
  SSL_CTX_set_max_proto_version(context.get(), version);

  const Socket socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("TLS handshake: cannot connect to 127.0.0.1:" + std::to_string(port));
  }

  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  if (!ssl) throw std::runtime_error("TLS handshake: cannot create a connection object");
  SSL_set_fd(ssl.get(), socket.fd());
  // A refused handshake is reported as false, not thrown. A close notify is sent only after a
  // successful handshake.
  const bool agreed = SSL_connect(ssl.get()) == 1;
  if (agreed) SSL_shutdown(ssl.get());
  // Empties OpenSSL's per-thread error queue, so a refused handshake leaves no stale errors for
  // later OpenSSL calls on this thread.
  ERR_clear_error();
  return agreed;
}

}  // namespace labelkite::test
