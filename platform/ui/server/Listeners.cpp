#include "platform/ui/server/Listeners.h"

#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <thread>
#include <utility>

#include "platform/ui/UniGUIErrors.h"

namespace ui::server {
namespace {

namespace net = Poco::Net;

}  // namespace

// Starts serving on `port` (0: any free port) and stores the port taken in `boundPort`.
template <class MakeSocket>
std::unique_ptr<net::TCPServer> Listeners::Listen(const std::string& bindAddress, std::uint16_t port,
                                                  const char* kind, std::uint16_t& boundPort,
                                                  MakeSocket makeSocket) {
  net::ServerSocket socket;
  try {
    socket = makeSocket(net::SocketAddress(bindAddress, port));
  } catch (const Poco::Exception& error) {
    throw EListenError(std::string("Cannot listen for ") + kind + " on port " + std::to_string(port) + " (" +
                       bindAddress + "): " + error.displayText());
  }
  boundPort = socket.address().port();
  net::TCPServerConnectionFactory::Ptr connections = Poco::makeShared<HttpConnectionFactory>(
      params_, net::HTTPRequestHandlerFactory::Ptr(routes_), connections_, deadlines_, times_);
  auto server = std::make_unique<net::TCPServer>(connections, threads_, socket, params_);
  server->setConnectionFilter(admission_);
  server->start();
  return server;
}

Listeners::Listeners(const ServerSettings& settings, const ListenerAddresses& addresses,
                     Poco::SharedPtr<RouteFactory> routes, ConnectionTable& connections)
    // A vision call holds its connection's thread for its whole duration: threads are many and
    // cheap, the queue of connections waiting for one is bounded.
    : threads_(8, settings.budget.threads, 60),
      routes_(std::move(routes)),
      connections_(connections),
      admission_(Poco::makeAuto<AdmissionFilter>(
          connections, ConnectionLimits{settings.budget.connections, settings.budget.connectionsPerAddress})),
      times_{settings.keepAliveIdleTimeout, settings.requestHeaderDeadline, settings.maxAliveSecs} {
  params_ = Poco::makeAuto<net::HTTPServerParams>();
  params_->setKeepAlive(settings.keepAlive);
  params_->setMaxThreads(settings.budget.threads);
  // The filter lets in no more connections than the queue holds, so a listener never drops a
  // connection it has counted.
  params_->setMaxQueued(settings.budget.connections);
  params_->setServerName(settings.title);

  // Certificates first: a missing file is named before any port is taken.
  net::Context::Ptr context;
  if (addresses.tls) {
    CheckTlsFiles(addresses.tlsFiles);
    sslLibrary_.emplace();
    context = ServerContext(addresses.tlsFiles);
  }

  plain_ = Listen(addresses.bindAddress, addresses.port, "HTTP", plainPort_,
                  [](const net::SocketAddress& address) {
                    net::ServerSocket socket;
                    socket.bind(address, true, false);
                    socket.listen(128);
                    return net::ServerSocket(socket);
                  });
  if (addresses.tls) {
    secure_ = Listen(addresses.bindAddress, addresses.tlsPort, "HTTPS", securePort_,
                     [&context](const net::SocketAddress& address) {
                       net::SecureServerSocket socket(context);
                       socket.bind(address, true, false);
                       socket.listen(128);
                       return net::ServerSocket(socket);
                     });
  }
}

Listeners::~Listeners() { Stop(); }

void Listeners::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Each listener takes a poll interval to stop: stop both at once.
  std::thread stopSecure([this] {
    if (secure_) secure_->stop();
  });
  if (plain_) plain_->stop();
  stopSecure.join();
  connections_.ShutDownAll();
  threads_.joinAll();
  plain_.reset();
  secure_.reset();
}

}  // namespace ui::server
