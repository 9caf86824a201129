#pragma once

// A bare TCP client for tests of the server's connection handling: it sends exactly the bytes it is
// given, from a chosen loopback address, and can wait for the server to close the connection.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/FileDescriptor.h"

namespace labelkite::test {

class RawClient {
 public:
  // Connects from `from` (any address of 127.0.0.0/8) to 127.0.0.1:`port`. Throws
  // std::runtime_error when no connection can be made.
  explicit RawClient(std::uint16_t port, const std::string& from = "127.0.0.1");

  // Sends all of `bytes`; false once the server has closed the connection.
  bool Send(std::string_view bytes);

  // Reads one answer whose body has a Content-Length, and returns it whole. Throws
  // std::runtime_error when the server closes the connection or keeps it waiting longer than 30 s.
  std::string ReadAnswer();

  // Reads until the server closes the connection and returns what came. Throws std::runtime_error
  // when the server keeps it open for longer than a generous bound (30 s).
  std::string ReadToClose();

 private:
  // Appends what comes next to `received`; false when the server has closed the connection.
  bool Receive(std::string& received);

  posix::FileDescriptor socket_;
};

}  // namespace labelkite::test
