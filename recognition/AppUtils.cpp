// The vision call: photo in, the model's answer text out.

#include "recognition/AppUtils.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <openssl/ssl.h>

#include <memory>

#include "labelkite/Deployment.h"
#include "recognition/AppUtilsInternal.h"

namespace AppUtils {

VisionService VisionService::Deployed() {
  return {std::string(labelkite::deployment::kVisionUrl), std::string(labelkite::deployment::kVisionToken)};
}

namespace internal {

std::unique_ptr<Poco::Net::HTTPClientSession> CreateVisionClient(const Poco::URI& origin) {
  std::unique_ptr<Poco::Net::HTTPClientSession> client;
  if (origin.getScheme() == "https") {
    Poco::Net::Context::Params params;
    // Strict, because Poco skips the host name check for "localhost" in its relaxed mode.
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = true;
    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params));
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // Poco's own verify callback asks process-wide certificate handlers, which another part of the
    // process may have set to accept anything; OpenSSL's verdict alone decides here.
    SSL_CTX_set_verify(context->sslContext(), SSL_VERIFY_PEER, nullptr);
    // The session sends the host name (SNI) and checks it against the certificate.
    client = std::make_unique<Poco::Net::HTTPSClientSession>(origin.getHost(), origin.getPort(), context);
  } else {
    client = std::make_unique<Poco::Net::HTTPClientSession>(origin.getHost(), origin.getPort());
  }
  return client;
}

}  // namespace internal

namespace {

Poco::URI ParseOrigin(const std::string& origin) {
  Poco::URI uri;
  try {
    uri = Poco::URI(origin);
  } catch (const Poco::Exception& error) {
    throw std::invalid_argument("Vision service origin \"" + origin +
                                "\" is not a URL: " + error.displayText());
  }
  if ((uri.getScheme() != "https" && uri.getScheme() != "http") || uri.getHost().empty()) {
    throw std::invalid_argument("Vision service origin \"" + origin +
                                "\" must be http:// or https:// and a host");
  }
  return uri;
}

struct RawReply {
  int status = 0;
  std::string contentType;
  std::string body;
};

// Takes the request text by value so that it is released as soon as it has been sent.
RawReply Post(const Poco::URI& origin, const std::string& token, std::string requestBody) {
  try {
    const auto client = internal::CreateVisionClient(origin);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, std::string(internal::kEndpointPath),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    // set() replaces: each of the two headers goes out exactly once.
    request.set("Content-Type", "application/json");
    request.set("Authorization", "Bearer " + token);
    request.setContentLength64(static_cast<Poco::Int64>(requestBody.size()));

    std::ostream& requestStream = client->sendRequest(request);
    requestStream.exceptions(std::ios::badbit);  // a failed send surfaces as the client's own error
    requestStream.write(requestBody.data(), static_cast<std::streamsize>(requestBody.size()));
    requestStream.flush();

    Poco::Net::HTTPResponse response;
    std::istream& replyStream = client->receiveResponse(response);
    replyStream.exceptions(std::ios::badbit);
    RawReply reply;
    Poco::StreamCopier::copyToString64(replyStream, reply.body);
    if (response.hasContentLength() &&
        static_cast<Poco::Int64>(reply.body.size()) < response.getContentLength64()) {
      throw VisionTransportError("The vision service at " + origin.toString() +
                                 " broke off its reply after " + std::to_string(reply.body.size()) + " of " +
                                 std::to_string(response.getContentLength64()) + " bytes");
    }
    reply.status = static_cast<int>(response.getStatus());
    reply.contentType = response.get("Content-Type", "");
    return reply;
  } catch (const Poco::Exception& error) {
    throw VisionTransportError("The exchange with the vision service at " + origin.toString() +
                               " failed: " + error.displayText());
  }
}

}  // namespace

std::string CallGrokVision(const std::string& AImagePath, const VisionService& service) {
  // The photo comes first: a file that cannot be read fails the call before anything goes out.
  std::string requestBody;
  {
    const internal::PhotoFile photo = internal::ReadPhotoFile(AImagePath);
    requestBody = internal::BuildRequestBody(photo);
  }  // the raw bytes go here; only their encoded form travels on
  const Poco::URI origin = ParseOrigin(service.origin);
  RawReply reply = Post(origin, service.token, std::move(requestBody));

  // Decoded before the status is looked at, so an undecodable body fails whatever the status.
  const std::string replyText = internal::DecodeReplyBody(std::move(reply.body), reply.contentType);
  if (reply.status != 200) {
    throw GrokApiError("Grok API error: " + std::to_string(reply.status) + " - " + replyText);
  }
  return internal::ContentOfReply(replyText);
}

}  // namespace AppUtils
