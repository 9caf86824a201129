#include "tools/vision-standin/VisionStandin.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace visionstandin {

// Scans every header pair in order and keeps the value of each whose name matches ignoring case,
// so "content-type" finds "Content-Type"; returns an empty list when none match.
std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [headerName, value] : headers) {
    if (Poco::icompare(headerName, std::string(name)) == 0) values.push_back(value);
  }
  return values;
}

Reply ChatCompletion(std::string_view content) {
  const nlohmann::ordered_json reply = {
      {"id", "standin-completion"},
      {"object", "chat.completion"},
      {"model", "grok-2-vision-1212"},
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", std::string(content)}}},
         {"finish_reason", "stop"}}}},
  };
  return Reply{200, {{"Content-Type", "application/json"}}, reply.dump(), {}};
}

namespace {

constexpr std::string_view kEndpointPath = "/v1/chat/completions";

Reply ErrorReply(int status, std::string_view message) {
  const nlohmann::json body = {{"error", std::string(message)}};
  return Reply{status, {{"Content-Type", "application/json"}}, body.dump(), {}};
}

// Bound as the server's own listeners are: address reuse, so that a restart finds its port free, but no
// port sharing, so that a port another program listens on is an error instead of a second listener.
Poco::Net::ServerSocket Listen(std::uint16_t port) {
  Poco::Net::ServerSocket socket;
  socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
  socket.listen(64);
  return socket;
}

}  // namespace

struct VisionStandin::Impl {
  // What the request handlers share with the owner; guarded by mutex.
  struct Shared {
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    bool recording = true;
    ReplyFunction reply;
    std::vector<RecordedRequest> requests;
  };

  class Handler final : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(Shared& shared) : shared_(shared) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
      RecordedRequest recorded;
      recorded.method = request.getMethod();
      recorded.uri = request.getURI();
      for (const auto& [name, value] : request) recorded.headers.emplace_back(name, value);

      // Without a length or chunks the body would run to the end of the connection.
      const bool bodyIsDelimited = request.hasContentLength() || request.getChunkedTransferEncoding();
      // Only POST is refused for lacking a length; the refused request is still recorded, so
      // requests() shows it.
      if (recorded.method == "POST" && !bodyIsDelimited) {
        Record(recorded);
        // Keep-alive is turned off so the connection ends after this reply, with the body left
        // unread.
        response.setKeepAlive(false);
        Send(response, ErrorReply(411, "Content-Length required"));
        return;
      }
      Poco::StreamCopier::copyToString64(request.stream(), recorded.body);
      Record(recorded);

      Reply reply;
      if (recorded.method != "POST" || recorded.uri != kEndpointPath) {
        reply = ErrorReply(404, "No such endpoint: " + recorded.method + " " + recorded.uri);
      } else {
        reply = Compute(recorded);
      }
      // The wait uses the stopped condition with the stopping flag as predicate, so the
      // destructor's notify_all ends it early and the reply is then sent at once.
      if (reply.delay.count() > 0) {
        std::unique_lock lock(shared_.mutex);
        shared_.stopped.wait_for(lock, reply.delay, [this] { return shared_.stopping; });
      }
      Send(response, reply);
    }

   private:
    void Record(const RecordedRequest& recorded) {
      const std::lock_guard lock(shared_.mutex);
      if (shared_.recording) shared_.requests.push_back(recorded);
    }

    // Copies the function under the lock and calls the copy outside it, so a slow reply function
    // blocks neither other handlers nor setReplyFunction, and a replacement only affects later
    // requests. Only std::exception is turned into a 500.
    Reply Compute(const RecordedRequest& recorded) {
      ReplyFunction reply;
      {
        const std::lock_guard lock(shared_.mutex);
        reply = shared_.reply;
      }
      try {
        return reply(recorded);
      } catch (const std::exception& error) {
        return ErrorReply(500, std::string("The stand-in's reply function failed: ") + error.what());
      }
    }

    static void Send(Poco::Net::HTTPServerResponse& response, const Reply& reply) {
      const auto status = static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status);
      response.setStatusAndReason(status, Poco::Net::HTTPResponse::getReasonForStatus(status));
      for (const auto& [name, value] : reply.headers) response.add(name, value);
      response.sendBuffer(reply.body.data(), reply.body.size());
    }

    Shared& shared_;
  };

  class Factory final : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(Shared& shared) : shared_(shared) {}
    // The server takes ownership of each handler it asks for.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new Handler(shared_);
    }

   private:
    Shared& shared_;
  };

  // The pool starts with 2 threads and grows to at most 64; the socket is bound in the initializer
  // list, so a taken port throws before any server exists.
  Impl(std::uint16_t port, Recording recording) : threads(2, 64), socket(Listen(port)) {
    shared.recording = recording == Recording::Kept;
    shared.reply = [](const RecordedRequest&) {
      return ChatCompletion("The image does not show a readable hard drive label.");
    };
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(64);
    params->setMaxQueued(64);
    server = std::make_unique<Poco::Net::HTTPServer>(new Factory(shared), threads, socket, params);
    server->start();
  }

  // Order matters: stopping is set under the lock and delayed handlers are woken first, then
  // stopAll(true) stops the server and closes open connections, and only then are the pool's
  // threads joined.
  ~Impl() {
    {
      const std::lock_guard lock(shared.mutex);
      shared.stopping = true;
    }
    shared.stopped.notify_all();
    server->stopAll(true);
    server.reset();
    threads.joinAll();
  }

  // Declared first so it is destroyed last, after the server and pool whose handlers hold
  // references to it.
  Shared shared;
  Poco::ThreadPool threads;
  Poco::Net::ServerSocket socket;
  std::unique_ptr<Poco::Net::HTTPServer> server;
};

VisionStandin::VisionStandin(std::uint16_t port, Recording recording) {
  try {
    impl_ = std::make_unique<Impl>(port, recording);
  } catch (const Poco::Exception& error) {
    // Poco's what() holds only the exception's class name.
    throw std::runtime_error("vision stand-in cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             error.displayText());
  }
}

VisionStandin::~VisionStandin() = default;

// Reads the bound socket's address, so with port 0 this is the port the system chose.
std::uint16_t VisionStandin::port() const { return impl_->socket.address().port(); }

std::string VisionStandin::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

void VisionStandin::setReply(Reply reply) {
  setReplyFunction([reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void VisionStandin::setReplyFunction(ReplyFunction reply) {
  const std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.reply = std::move(reply);
}

std::vector<RecordedRequest> VisionStandin::requests() const {
  const std::lock_guard lock(impl_->shared.mutex);
  return impl_->shared.requests;
}

}  // namespace visionstandin
