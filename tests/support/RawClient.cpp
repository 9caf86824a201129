#include "tests/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace labelkite::test {
namespace {

// Text that is not dotted IPv4 throws. A port of 0 leaves the local port to the system when the
// socket is bound.
sockaddr_in LoopbackAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  return result;
}

}  // namespace

RawClient::RawClient(std::uint16_t port, const std::string& from)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!socket_.valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const sockaddr_in source = LoopbackAddress(from, 0);
  const sockaddr_in target = LoopbackAddress("127.0.0.1", port);
  // Binding before connecting makes the server see `from` as the client's address.
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    throw std::runtime_error("cannot connect from " + from + " to port " + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  // The bound on every wait for the server: generous, so that only a server that never closes fails.
  const timeval bound{30, 0};
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // Zero or any error other than EINTR means the server can no longer be written to, which is
    // reported as false.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawClient::Receive(std::string& received) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    // 0 is an orderly close and ECONNRESET is a reset; both end reading with false. When the
    // 30-second bound runs out, recv fails with a timeout error that reaches the throw, along with
    // everything received so far.
    if (n == 0 || errno == ECONNRESET) return false;
    if (errno != EINTR) {
      throw std::runtime_error("the server kept the connection waiting (" +
                               std::string(std::strerror(errno)) + ") after: " + received);
    }
  }
}

std::string RawClient::ReadAnswer() {
  std::string answer;
  std::size_t headerEnd = std::string::npos;
  // Reading continues until the blank line that ends the headers; a close before it is an error.
  while ((headerEnd = answer.find("\r\n\r\n")) == std::string::npos) {
    if (!Receive(answer))
      throw std::runtime_error("the server closed the connection in an answer: " + answer);
  }
  const std::string lengthField = "Content-Length: ";
  const std::size_t at = answer.find(lengthField);
  if (at == std::string::npos || at > headerEnd)
    throw std::runtime_error("an answer without length: " + answer);
  // Only a header spelled exactly "Content-Length: " inside the header block is used, and stoul
  // stops at the CR after the digits. Example: headers ending at index 100 with a length of 5 give
  // 100 + 4 + 5 = 109 bytes in all.
  const std::size_t size = headerEnd + 4 + std::stoul(answer.substr(at + lengthField.size()));
  while (answer.size() < size) {
    if (!Receive(answer))
      throw std::runtime_error("the server closed the connection in an answer: " + answer);
  }
  // Bytes that arrived past the computed size are returned as well.
  return answer;
}

std::string RawClient::ReadToClose() {
  std::string received;
  // Reading stops at a close or reset. A server that stays silent for 30 seconds makes Receive
  // throw instead.
  while (Receive(received)) {
  }
  return received;
}

}  // namespace labelkite::test
