#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The open connections of both listeners: which are let in, and whether a response may keep its
// connection open.

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/ui/server/ServerSettings.h"

namespace ui::server {

// Most connections open at once, in all and from one client address.
struct ConnectionLimits {
  int total = 0;
  int perAddress = 0;
};

// Every open connection, by its socket's descriptor, from its admission until its socket closes.
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts the new connection on `fd` from `address` unless that would pass a limit; false: the
  // connection must be closed. A connection whose socket closed without Closed (its listener dropped
  // it) is forgotten once its descriptor comes back.
  bool Admit(int fd, const std::string& address, const ConnectionLimits& limits);
  // The connection's thread now serves `fd`; it is shut down at once when ShutDownAll has run.
  void Started(int fd);
  // Must come before the socket closes, so that a descriptor reused by another file is never shut down.
  void Closed(int fd);
  // Shuts every served connection down, and those started later: their threads then end.
  void ShutDownAll();

  // Age of the connection's first request (zero for the first request itself).
  Clock::duration RequestAge(int fd);
  std::size_t Count();

  // Whether the response to `request` may leave its connection open: keep-alive is on, no more than
  // settings.maxPoolSize connections are open, and the connection's first request is at most
  // settings.maxAliveSecs old.
  bool MayKeepAlive(const Poco::Net::HTTPServerRequest& request, const ServerSettings& settings);

 private:
  struct Connection {
    std::string address;
    bool started = false;
    std::optional<Clock::time_point> firstRequest;
  };

  void ForgetLocked(int fd);

  std::mutex mutex_;
  std::unordered_map<int, Connection> open_;
  std::unordered_map<std::string, int> perAddress_;
  bool shutDown_ = false;
};

// Runs in a listener's accepting thread: a connection beyond a limit is closed at once and never
// takes a thread. Both listeners share one filter, so the limits count them together.
class AdmissionFilter : public Poco::Net::TCPServerConnectionFilter {
 public:
  AdmissionFilter(ConnectionTable& table, ConnectionLimits limits) : table_(table), limits_(limits) {}

  bool accept(const Poco::Net::StreamSocket& socket) override;

 private:
  ~AdmissionFilter() override = default;  // reference-counted

  ConnectionTable& table_;
  const ConnectionLimits limits_;
};

}  // namespace ui::server
