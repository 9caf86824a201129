#pragma once

// A chat-completions server on 127.0.0.1 over TLS, for the client's certificate checks. Its
// certificate and key are files the test makes (see support/TestCertificate.h).

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tlstest {

// Answers every request with a fixed chat completion; counts the requests and remembers the host name
// the client sent in its TLS hello (SNI).
class TlsTestServer {
 public:
  TlsTestServer(const std::string& certificateFile, const std::string& keyFile)
      : context_(new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, keyFile, certificateFile, "",
                                        Poco::Net::Context::VERIFY_NONE)),
        socket_(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context_) {
    SSL_CTX_set_tlsext_servername_arg(context_->sslContext(), this);
    SSL_CTX_set_tlsext_servername_callback(context_->sslContext(), &TlsTestServer::OnServerName);
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), threads_, socket_,
                                                      new Poco::Net::HTTPServerParams);
    server_->start();
  }
  // Stopping does not wait for the connection threads, which use this object: they are joined here.
  ~TlsTestServer() {
    server_->stopAll(true);
    server_.reset();
    threads_.joinAll();
  }
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const { return socket_.address().port(); }
  int requests() const { return requests_; }
  std::string serverName() const {
    const std::lock_guard lock(mutex_);
    return serverName_;
  }

 private:
  class Handler final : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(TlsTestServer& owner) : owner_(owner) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
      std::string ignored;
      Poco::StreamCopier::copyToString(request.stream(), ignored);
      ++owner_.requests_;
      response.setContentType("application/json");
      response.send() << R"({"choices":[{"message":{"content":"over TLS"}}]})";
    }

   private:
    TlsTestServer& owner_;
  };

  class Factory final : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(TlsTestServer& owner) : owner_(owner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new Handler(owner_);  // the server owns it
    }

   private:
    TlsTestServer& owner_;
  };

  static int OnServerName(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<TlsTestServer*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    const std::lock_guard lock(self->mutex_);
    self->serverName_ = name == nullptr ? "" : name;
    return SSL_TLSEXT_ERR_OK;
  }

  Poco::Net::Context::Ptr context_;
  Poco::ThreadPool threads_{1, 16};
  Poco::Net::SecureServerSocket socket_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::string serverName_;
};

}  // namespace tlstest
