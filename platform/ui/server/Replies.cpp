/*
 * Builds the JSON bodies the routes answer with and writes replies to the response. Each error
 * Reply pairs an HTTP status with the body {"error": kind, "message": text}, the kind being a
 * short fixed word a client can test rather than the message. Send adds no-store caching and a
 * JSON content type, then goes through SendText, which sets the status, type, two security headers
 * and the exact length before writing the body; SendNoContent sets the same security headers and
 * writes no body.
 */
#include "platform/ui/server/Replies.h"

#include <ostream>

#include "platform/ui/server/RequestOrigin.h"

namespace ui::server {
namespace {

using Status = Poco::Net::HTTPResponse::HTTPStatus;

constexpr const char* kSessionEndedMessage =
    "Your session has ended or is no longer known to the server. Reload the page to start again.";

// Both texts go through JsonText, so a message carrying invalid UTF-8 from its caller comes out
// with replacement characters instead of throwing.
Reply Error(Status status, const std::string& kind, const std::string& message) {
  return {status, JsonText(nlohmann::json{{"error", kind}, {"message", message}})};
}

}  // namespace

// Texts from handlers and database clients are not always valid UTF-8: replace what is not, rather
// than fail the answer after its handler has run.
std::string JsonText(const nlohmann::json& value) {
  // -1 gives one line with no indentation; false keeps non-ASCII as UTF-8 rather than escaping it.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The body is JSON text the caller has already made; it is sent as it stands, with status 200.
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

Reply Replies::Busy() {
  return Error(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "busy",
               "The server is busy. Please try again in a few minutes.");
}

Reply Replies::NotOwnPage() {
  return Error(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "origin",
               "This request was not sent by this server's own page");
}

Reply Replies::NotJson() {
  return Error(Poco::Net::HTTPResponse::HTTP_UNSUPPORTED_MEDIA_TYPE, "mediaType",
               "A session start or an event must be sent as application/json");
}

Reply Replies::BadStartToken() {
  // The message names the header through kStartTokenHeader rather than a literal, so it follows
  // that constant.
  return BadRequest(std::string("A session start needs the header ") + kStartTokenHeader +
                    " with 32 lower-case hex digits");
}

Reply Replies::EventNotJson() { return BadRequest("The event is not a JSON object"); }

Reply Replies::EventMemberNotText(std::string_view member) {
  return BadRequest("The event's \"" + std::string(member) + "\" must be text");
}

Reply Replies::EventSeqInvalid() {
  return BadRequest("The event's \"seq\" must be a whole number from 1 up");
}

Reply Replies::EventParamsInvalid() { return BadRequest("The event's \"params\" must be a list of texts"); }

Reply Replies::EventValuesInvalid() {
  return BadRequest("The event's \"values\" must give each control's value as text");
}

Reply Replies::UploadEventNotFirst() {
  return BadRequest("An upload's first part must be its event, named \"event\"");
}

void Replies::Send(Poco::Net::HTTPServerResponse& response, const Reply& reply) {
  response.set("Cache-Control", "no-store");
  SendText(response, reply.status, "application/json; charset=utf-8", reply.body);
}

void Replies::SendNoContent(Poco::Net::HTTPServerResponse& response) {
  // setStatusAndReason fills in the standard reason phrase for 204; send() then writes the header
  // block with no body, and flush pushes it out at once.
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NO_CONTENT);
  response.set("Cache-Control", "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.send().flush();
}

void Replies::SendText(Poco::Net::HTTPServerResponse& response, Status status, const std::string& contentType,
                       std::string_view body) {
  response.setStatusAndReason(status);
  response.setContentType(contentType);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  // The exact length lets the client find the end of the body without chunking, so the connection
  // can stay open for its next request.
  response.setContentLength(static_cast<std::streamsize>(body.size()));
  // send() writes the status line and headers and returns the body stream, so every header field
  // has to be set before it.
  response.send() << body << std::flush;
}

}  // namespace ui::server
