#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The open connections of both listeners, and whether a response may keep its connection open.

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/ui/server/ServerSettings.h"

namespace ui::server {

// Every open connection with the time of its first request.
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  void Opened(const void* socket);
  void Closed(const void* socket);
  // Age of the connection's first request (zero for the first request itself).
  Clock::duration RequestAge(const void* socket);
  std::size_t Count();

  // Whether the response to `request` may leave its connection open: keep-alive is on, no more than
  // settings.maxPoolSize connections are open, and the connection's first request is at most
  // settings.maxAliveSecs old.
  bool MayKeepAlive(const Poco::Net::HTTPServerRequest& request, const ServerSettings& settings);

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, std::optional<Clock::time_point>> firstRequest_;
};

// Makes the listeners' HTTP connections, each counted in `table` while it is open and probed with
// TCP keep-alive once idle for `keepAliveIdleSecs`.
class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  ConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr routes,
                    ConnectionTable& table, int keepAliveIdleSecs);

  // TCPServer takes ownership of the connection it is given.
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr routes_;
  ConnectionTable& table_;
  int keepAliveIdleSecs_;
};

}  // namespace ui::server
