#include "tests/support/HttpClient.h"

#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>
#include <random>

namespace labelkite::test {

HttpReply Send(Poco::Net::HTTPClientSession& client, Poco::Net::HTTPRequest& request,
               const std::string& body) {
  // Only a POST gets a length here; other methods are sent with whatever headers the caller set.
  if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST && !request.getChunkedTransferEncoding()) {
    request.setContentLength(static_cast<std::streamsize>(body.size()));
  }
  client.sendRequest(request) << body;
  // The reply is read on the same session, so the caller can send the next request on that
  // connection if the server kept it open.
  return Receive(client);
}

HttpReply Receive(Poco::Net::HTTPClientSession& client) {
  HttpReply reply;
  std::istream& in = client.receiveResponse(reply.headers);
  Poco::StreamCopier::copyToString(in, reply.body);
  // The status is copied out of the parsed headers so tests can compare a plain int.
  reply.status = reply.headers.getStatus();
  return reply;
}

HttpReply Get(Poco::Net::HTTPClientSession& client, const std::string& path) {
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
  return Send(client, request);
}

HttpReply Request(std::uint16_t port, const std::string& method, const std::string& path,
                  const std::string& body, const std::string& session) {
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  // Timespan(60, 0) is 60 seconds and 0 microseconds.
  client.setTimeout(Poco::Timespan(60, 0));
  Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
  if (!session.empty()) request.set("X-Labelkite-Session", session);
  // Only a POST is marked as JSON; other methods carry no Content-Type.
  if (method == Poco::Net::HTTPRequest::HTTP_POST) request.setContentType("application/json");
  return Send(client, request, body);
}

std::string NewStartToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string token;
  // 32 draws of one hex digit each make the 32-character token.
  for (int i = 0; i < 32; ++i) token += kHex[random() % 16];
  return token;
}

HttpReply StartSessionRequest(std::uint16_t port, const std::string& token) {
  Poco::Net::HTTPClientSession client("127.0.0.1", port);
  client.setTimeout(Poco::Timespan(60, 0));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/m/session",
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentType("application/json");
  // An empty token makes a new random one on each call, so separate calls do not share a start
  // token.
  request.set("X-Labelkite-Start", token.empty() ? NewStartToken() : token);
  return Send(client, request, "{}");
}

bool ClosesConnection(const HttpReply& reply) {
  // A missing Connection header reads as empty and counts as not closing. The value is compared in
  // lower case, so "Close" also counts.
  std::string connection = reply.headers.get("Connection", "");
  std::transform(connection.begin(), connection.end(), connection.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return connection == "close";
}

}  // namespace labelkite::test
