#pragma once

// A small HTTP(S) client for tests of the server: whole replies, read as text.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace labelkite::test {

struct HttpReply {
  int status = 0;
  std::string body;
  Poco::Net::HTTPResponse headers;

  // The body as JSON; throws nlohmann::json::parse_error when it is none.
  nlohmann::json Json() const { return nlohmann::json::parse(body); }
};

// Sends `request` with `body` on `client` and reads the whole reply. A POST that is not chunked gets
// the body's Content-Length.
HttpReply Send(Poco::Net::HTTPClientSession& client, Poco::Net::HTTPRequest& request,
               const std::string& body = "");

// Reads the whole reply to the request last sent on `client`.
HttpReply Receive(Poco::Net::HTTPClientSession& client);

// GET `path` on `client`, whose connection stays for its next request unless the server closes it.
HttpReply Get(Poco::Net::HTTPClientSession& client, const std::string& path);

// `method` `path` on a new connection to 127.0.0.1:`port`, with a 60 s time-out. A POST carries
// `body` as application/json; a non-empty `session` goes in the session header.
HttpReply Request(std::uint16_t port, const std::string& method, const std::string& path,
                  const std::string& body = "", const std::string& session = "");

// A session start token as the page makes one: 32 random lower-case hex digits.
std::string NewStartToken();

// POST /m/session on a new connection to 127.0.0.1:`port` as the page sends it: JSON, with `token`
// (a new one when empty) as its start token.
HttpReply StartSessionRequest(std::uint16_t port, const std::string& token = "");

// Whether the reply says that the server closes the connection after it.
bool ClosesConnection(const HttpReply& reply);

}  // namespace labelkite::test
