#include "platform/ui/server/Replies.h"

#include <ostream>

namespace ui::server {
namespace {

using Status = Poco::Net::HTTPResponse::HTTPStatus;

constexpr const char* kSessionEndedMessage =
    "Your session has ended or is no longer known to the server. Reload the page to start again.";

Reply Error(Status status, const std::string& kind, const std::string& message) {
  return {status, JsonText(nlohmann::json{{"error", kind}, {"message", message}})};
}

}  // namespace

// Texts from handlers and database clients are not always valid UTF-8: replace what is not, rather
// than fail the answer after its handler has run.
std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply Replies::Answer(std::string json) { return {Poco::Net::HTTPResponse::HTTP_OK, std::move(json)}; }

Reply Replies::SessionEnded() {
  return Error(Poco::Net::HTTPResponse::HTTP_GONE, "session", kSessionEndedMessage);
}

Reply Replies::Stale() {
  return Error(Poco::Net::HTTPResponse::HTTP_CONFLICT, "stale", "This request was overtaken by a later one");
}

Reply Replies::TooLarge() {
  return Error(Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE, "tooLarge", "Request too large");
}

Reply Replies::BadRequest(const std::string& why) {
  return Error(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "badRequest", why);
}

Reply Replies::MalformedEvent(const std::string& why) { return BadRequest("Malformed event: " + why); }

Reply Replies::ServerError(const std::string& why) {
  return Error(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "server", why);
}

Reply Replies::BadFraming(const std::string& why) {
  return Error(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "framing", why);
}

Reply Replies::LengthRequired() {
  return Error(Poco::Net::HTTPResponse::HTTP_LENGTH_REQUIRED, "length",
               "A request body needs a Content-Length or chunked encoding");
}

Reply Replies::MethodNotAllowed() {
  return Error(Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "method", "Method not allowed");
}

Reply Replies::NotFound() { return Error(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "notFound", "Not found"); }

void Replies::Send(Poco::Net::HTTPServerResponse& response, const Reply& reply) {
  response.set("Cache-Control", "no-store");
  SendText(response, reply.status, "application/json; charset=utf-8", reply.body);
}

void Replies::SendText(Poco::Net::HTTPServerResponse& response, Status status, const std::string& contentType,
                       std::string_view body) {
  response.setStatusAndReason(status);
  response.setContentType(contentType);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.setContentLength(static_cast<std::streamsize>(body.size()));
  response.send() << body << std::flush;
}

}  // namespace ui::server
