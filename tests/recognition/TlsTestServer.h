#pragma once

// A chat-completions server on 127.0.0.1 over TLS, with a self-signed certificate made on the spot, for
// the client's certificate checks.

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tlstest {

// Writes a self-signed CA certificate for subjectAltName (e.g. "DNS:localhost") and its key as PEM files.
inline void WriteSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile,
                                       const std::string& subjectAltName) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  if (!key || !certificate) throw std::runtime_error("cannot make a key or certificate");
  X509* cert = certificate.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Labelkite test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
                                   std::pair{NID_subject_alt_name, subjectAltName}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) throw std::runtime_error("bad certificate extension " + value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert, key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");

  const auto write = [](const std::string& path, auto writer) {
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file || writer(file.get()) != 1) throw std::runtime_error("cannot write " + path);
  };
  write(certificateFile, [&](FILE* file) { return PEM_write_X509(file, cert); });
  write(keyFile, [&](FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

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
    server_ =
        std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket_, new Poco::Net::HTTPServerParams);
    server_->start();
  }
  ~TlsTestServer() { server_->stopAll(true); }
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
  Poco::Net::SecureServerSocket socket_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::string serverName_;
};

}  // namespace tlstest
