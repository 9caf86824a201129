#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// One HTTP connection of either listener, served on the thread that runs it: request after request
// while it is kept alive, each within a total deadline for its line and headers.

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <chrono>

#include "platform/ui/server/Connections.h"
#include "platform/ui/server/HeaderDeadlines.h"

namespace ui::server {

// How long a kept-alive connection may wait for its next request. Short: an idle connection holds a
// thread, and a browser opens a new connection at once when it needs one.
inline constexpr std::chrono::milliseconds kKeepAliveIdleTimeout = std::chrono::seconds(15);
// How long a request's line and headers, and on the TLS port the handshake before them, may take in
// all: room for a phone on a poor network that loses a few packets, not for a client that trickles.
inline constexpr std::chrono::milliseconds kRequestHeaderDeadline = std::chrono::seconds(20);

struct ConnectionTimes {
  std::chrono::milliseconds keepAliveIdle;   // wait for a kept-alive connection's next request
  std::chrono::milliseconds headerDeadline;  // from the connection's start, or from the first byte
                                             // of a later request, to the end of its headers
  int keepAliveProbeIdleSecs;                // idle time before TCP keep-alive probes start
};

// Makes the listeners' connections; each is counted in `table` until its socket closes.
class HttpConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  HttpConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                        Poco::Net::HTTPRequestHandlerFactory::Ptr routes, ConnectionTable& table,
                        HeaderDeadlines& deadlines, ConnectionTimes times);

  // TCPServer takes ownership of the connection it is given.
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr routes_;
  ConnectionTable& table_;
  HeaderDeadlines& deadlines_;
  const ConnectionTimes times_;
};

}  // namespace ui::server
