#include "platform/ui/server/Connections.h"

#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace ui::server {
namespace {

namespace net = Poco::Net;

constexpr int kKeepAliveProbeIntervalSecs = 30;

class TrackedConnection : public net::HTTPServerConnection {
 public:
  TrackedConnection(const net::StreamSocket& socket, net::HTTPServerParams::Ptr params,
                    net::HTTPRequestHandlerFactory::Ptr routes, ConnectionTable& table, int keepAliveIdleSecs)
      : net::HTTPServerConnection(socket, params, routes), table_(table), key_(socket.impl()) {
    table_.Opened(key_);
    // Dead peers are found by TCP keep-alive probes once the connection has been idle this long.
    try {
      this->socket().setKeepAlive(true);
      const int fd = this->socket().impl()->sockfd();
      const int idle = std::max(1, keepAliveIdleSecs);
      const int interval = kKeepAliveProbeIntervalSecs;
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    } catch (const Poco::Exception&) {
      // The peer is already gone; the connection ends at its first read.
    }
  }
  ~TrackedConnection() override { table_.Closed(key_); }

 private:
  ConnectionTable& table_;
  const void* key_;
};

}  // namespace

void ConnectionTable::Opened(const void* socket) {
  std::lock_guard guard(mutex_);
  firstRequest_.emplace(socket, std::nullopt);
}

void ConnectionTable::Closed(const void* socket) {
  std::lock_guard guard(mutex_);
  firstRequest_.erase(socket);
}

ConnectionTable::Clock::duration ConnectionTable::RequestAge(const void* socket) {
  std::lock_guard guard(mutex_);
  const auto found = firstRequest_.find(socket);
  if (found == firstRequest_.end()) return Clock::duration::zero();
  auto& first = found->second;
  const auto now = Clock::now();
  if (!first) first = now;
  return now - *first;
}

std::size_t ConnectionTable::Count() {
  std::lock_guard guard(mutex_);
  return firstRequest_.size();
}

bool ConnectionTable::MayKeepAlive(const net::HTTPServerRequest& request, const ServerSettings& settings) {
  if (!settings.keepAlive) return false;
  if (Count() > static_cast<std::size_t>(settings.maxPoolSize)) return false;
  // HTTPServerConnection hands us its request implementation, which knows the connection's socket.
  const auto* impl = dynamic_cast<const net::HTTPServerRequestImpl*>(&request);
  if (impl == nullptr) return true;
  const void* socket = const_cast<net::HTTPServerRequestImpl*>(impl)->socket().impl();
  return RequestAge(socket) <= std::chrono::seconds(settings.maxAliveSecs);
}

ConnectionFactory::ConnectionFactory(net::HTTPServerParams::Ptr params,
                                     net::HTTPRequestHandlerFactory::Ptr routes, ConnectionTable& table,
                                     int keepAliveIdleSecs)
    : params_(std::move(params)),
      routes_(std::move(routes)),
      table_(table),
      keepAliveIdleSecs_(keepAliveIdleSecs) {}

net::TCPServerConnection* ConnectionFactory::createConnection(const net::StreamSocket& socket) {
  return std::make_unique<TrackedConnection>(socket, params_, routes_, table_, keepAliveIdleSecs_).release();
}

}  // namespace ui::server
