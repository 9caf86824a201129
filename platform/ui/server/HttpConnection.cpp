#include "platform/ui/server/HttpConnection.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timestamp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/server/Replies.h"
#include "platform/ui/server/RequestFraming.h"

namespace ui::server {
namespace {

namespace net = Poco::Net;
using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveProbeIntervalSecs = 30;

// POCO's server session, waiting for a kept-alive connection's next request with poll(2) on the
// socket itself: POCO's own wait opens a descriptor of its own each time, which a process out of
// descriptors cannot give, and a connection that could go on would be dropped.
class ServerSession : public net::HTTPServerSession {
 public:
  using net::HTTPServerSession::HTTPServerSession;

  // Whether the next request begins within `idle`.
  bool NextRequestWithin(std::chrono::milliseconds idle) {
    try {
      if (buffered() > 0 || socket().available() > 0) return true;  // read already, here or by TLS
    } catch (const Poco::Exception&) {
      return false;  // the connection failed
    }
    pollfd wait{socket().impl()->sockfd(), POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&wait, 1, static_cast<int>(idle.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }
};

// A connection's place in the table and the deadlines while its thread serves it. Undone before its
// socket closes, so the watchdog and a stop never shut down a descriptor that another file reuses.
class InService {
 public:
  InService(ConnectionTable& table, HeaderDeadlines& deadlines, int fd)
      : table_(table), deadlines_(deadlines), fd_(fd) {
    table_.Started(fd_);
  }
  ~InService() {
    deadlines_.Disarm(fd_);
    table_.Closed(fd_);
  }
  InService(const InService&) = delete;
  InService& operator=(const InService&) = delete;

 private:
  ConnectionTable& table_;
  HeaderDeadlines& deadlines_;
  const int fd_;
};

class HttpConnection : public net::TCPServerConnection {
 public:
  HttpConnection(const net::StreamSocket& socket, net::HTTPServerParams::Ptr params,
                 net::HTTPRequestHandlerFactory::Ptr routes, ConnectionTable& table,
                 HeaderDeadlines& deadlines, const ConnectionTimes& times)
      : net::TCPServerConnection(socket),
        params_(std::move(params)),
        routes_(std::move(routes)),
        table_(table),
        deadlines_(deadlines),
        times_(times) {}

  void run() override {
    const int fd = socket().impl()->sockfd();
    ProbeWhenIdle(fd);
    // The session closes the socket when it goes: declared first, it goes after inService.
    std::optional<ServerSession> session;
    const InService inService(table_, deadlines_, fd);
    session.emplace(socket(), params_);
    // The first request's deadline runs from now, so it covers the TLS handshake too.
    for (bool first = true; first || session->getKeepAlive(); first = false) {
      if (!first && !session->NextRequestWithin(times_.keepAliveIdle)) break;
      deadlines_.Arm(fd, Clock::now() + times_.headerDeadline);
      session->setKeepAlive(ServeRequest(*session, fd));
    }
  }

 private:
  // Dead peers are found by TCP keep-alive probes once the connection has been idle this long.
  void ProbeWhenIdle(int fd) {
    try {
      socket().setKeepAlive(true);
      const int idle = std::max(1, times_.keepAliveProbeIdleSecs);
      const int interval = kKeepAliveProbeIntervalSecs;
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    } catch (const Poco::Exception&) {
      // The peer is already gone; the connection ends at its first read.
    }
  }

  // Reads one request and answers it; returns whether the connection may carry another.
  bool ServeRequest(ServerSession& session, int fd) {
    net::HTTPServerResponseImpl response(session);
    std::optional<net::HTTPServerRequestImpl> request;
    std::optional<Reply> refusal;
    bool gone = false;
    try {
      request.emplace(response, session, params_.get());
    } catch (const net::NoMessageException&) {
      gone = true;  // closed between requests, or cut at its deadline before its first byte
    } catch (const net::MessageException& error) {
      refusal = Replies::BadRequest("The request cannot be read: " + error.message());
    } catch (const Poco::SyntaxException&) {
      // The only number read with the headers is the body's length.
      refusal = Replies::BadFraming("The Content-Length is not a number of bytes");
    } catch (const Poco::Exception&) {
      gone = true;  // the handshake failed, the peer reset, or the deadline cut the connection
    }
    if (!deadlines_.Disarm(fd) || gone) return false;
    if (!refusal) {
      if (auto fault = FramingFault(*request)) refusal = Replies::BadFraming(*fault);
    }
    if (refusal) {
      Refuse(response, *refusal);
      return false;
    }
    return Answer(*request, response);
  }

  // Answers a request that cannot be served, and ends the connection: what follows it on the
  // connection cannot be told apart from its body.
  static void Refuse(net::HTTPServerResponseImpl& response, const Reply& reply) {
    try {
      response.setVersion(net::HTTPMessage::HTTP_1_1);
      response.setDate(Poco::Timestamp());
      response.setKeepAlive(false);
      Replies::Send(response, reply);
    } catch (const Poco::Exception&) {
      // The client is gone; the connection ends either way.
    }
  }

  // Runs the request's route; returns whether the connection may carry another request.
  bool Answer(net::HTTPServerRequestImpl& request, net::HTTPServerResponseImpl& response) {
    response.setVersion(request.getVersion());
    response.setDate(Poco::Timestamp());
    response.setKeepAlive(params_->getKeepAlive() && request.getKeepAlive());
    try {
      const std::unique_ptr<net::HTTPRequestHandler> handler(routes_->createRequestHandler(request));
      if (handler == nullptr) throw Poco::IllegalStateException("No handler for " + request.getURI());
      if (request.getExpectContinue() && response.getStatus() == net::HTTPResponse::HTTP_OK) {
        response.sendContinue();
      }
      handler->handleRequest(request, response);
    } catch (const std::exception& error) {
      // Route handlers answer their own failures: this is the client gone, or a failure to answer.
      if (!response.sent()) {
        Refuse(response, Replies::ServerError(error.what()));
      }
      return false;
    }
    return response.getKeepAlive();
  }

  net::HTTPServerParams::Ptr params_;
  net::HTTPRequestHandlerFactory::Ptr routes_;
  ConnectionTable& table_;
  HeaderDeadlines& deadlines_;
  const ConnectionTimes times_;
};

}  // namespace

HttpConnectionFactory::HttpConnectionFactory(net::HTTPServerParams::Ptr params,
                                             net::HTTPRequestHandlerFactory::Ptr routes,
                                             ConnectionTable& table, HeaderDeadlines& deadlines,
                                             ConnectionTimes times)
    : params_(std::move(params)),
      routes_(std::move(routes)),
      table_(table),
      deadlines_(deadlines),
      times_(times) {}

net::TCPServerConnection* HttpConnectionFactory::createConnection(const net::StreamSocket& socket) {
  return std::make_unique<HttpConnection>(socket, params_, routes_, table_, deadlines_, times_).release();
}

}  // namespace ui::server
