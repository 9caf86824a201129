#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The plain-HTTP and TLS listeners, the threads that serve their connections, and their stop.

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/SharedPtr.h>
#include <Poco/ThreadPool.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/server/Connections.h"
#include "platform/ui/server/HeaderDeadlines.h"
#include "platform/ui/server/HttpConnection.h"
#include "platform/ui/server/RouteFactory.h"
#include "platform/ui/server/ServerSettings.h"
#include "platform/ui/server/Tls.h"

namespace ui::server {

// Where to listen.
struct ListenerAddresses {
  std::string bindAddress;
  std::uint16_t port = 0;  // plain HTTP; 0: any free port
  bool tls = false;        // also listen for TLS on tlsPort with tlsFiles
  std::uint16_t tlsPort = 0;
  TlsFiles tlsFiles;
};

class Listeners {
 public:
  // Checks the TLS files first (a missing file is named before any port is taken), then listens and
  // serves every request through `routes`. Connections beyond the budget's limits, counted in
  // `connections` for both listeners together, are closed as they arrive. Throws EListenError naming
  // the port or file that failed.
  Listeners(const ServerSettings& settings, const ListenerAddresses& addresses,
            Poco::SharedPtr<RouteFactory> routes, ConnectionTable& connections);
  ~Listeners();  // Stop
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Stops listening, closes every open connection and waits for their threads. Calling it twice is
  // harmless.
  void Stop();

  // Ports listened on; 0 when that listener is not running.
  std::uint16_t PlainPort() const noexcept { return plain_ ? plainPort_ : 0; }
  std::uint16_t SecurePort() const noexcept { return secure_ ? securePort_ : 0; }

 private:
  template <class MakeSocket>
  std::unique_ptr<Poco::Net::TCPServer> Listen(const std::string& bindAddress, std::uint16_t port,
                                               const char* kind, std::uint16_t& boundPort,
                                               MakeSocket makeSocket);

  std::optional<SslLibrary> sslLibrary_;
  Poco::ThreadPool threads_;
  Poco::SharedPtr<RouteFactory> routes_;
  Poco::Net::HTTPServerParams::Ptr params_;
  ConnectionTable& connections_;
  Poco::Net::TCPServerConnectionFilter::Ptr admission_;
  const ConnectionTimes times_;
  HeaderDeadlines deadlines_;
  std::unique_ptr<Poco::Net::TCPServer> plain_;
  std::unique_ptr<Poco::Net::TCPServer> secure_;
  std::uint16_t plainPort_ = 0;
  std::uint16_t securePort_ = 0;
  bool stopped_ = false;
};

}  // namespace ui::server
