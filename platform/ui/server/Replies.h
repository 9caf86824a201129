#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The server's answers: every error answer is one of the named stock replies below, made here and
// nowhere else; the page reads an error answer's "error" kind and shows its "message".

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ui::server {

// An answer before it is sent.
struct Reply {
  Poco::Net::HTTPResponse::HTTPStatus status;
  std::string body;  // JSON text
};

class Replies {
 public:
  Replies() = delete;

  // 200 with `json`, e.g. an event's answer.
  static Reply Answer(std::string json);
  // 410: the session ended or was never known.
  static Reply SessionEnded();
  // 409: a request overtaken by a later one of its session.
  static Reply Stale();
  // 413: a request body above the route's limit.
  static Reply TooLarge();
  // 400 with `why` as the message.
  static Reply BadRequest(const std::string& why);
  // 500: the server failed, not the client; `why` is the message.
  static Reply ServerError(const std::string& why);
  // 400 for a request whose body cannot be delimited safely; `why` is the message.
  static Reply BadFraming(const std::string& why);
  // 411: a POST with neither Content-Length nor chunked encoding.
  static Reply LengthRequired();
  // 405: the route exists, not for this method.
  static Reply MethodNotAllowed();
  // 404: no such route or file.
  static Reply NotFound();

  // A session's start and end, and where requests come from.
  // 503: a page load while the server holds as many sessions as it may; the page shows the message.
  static Reply Busy();
  // 403: a request that did not come from this server's own page.
  static Reply NotOwnPage();
  // 415: a session start or an event that is not sent as JSON.
  static Reply NotJson();
  // 400: a session start without a well-formed start token.
  static Reply BadStartToken();

  // 400 for an event the server cannot read, in the server's own words (never a library's).
  static Reply EventNotJson();
  static Reply EventMemberNotText(std::string_view member);  // "form", "control" or "event"
  static Reply EventSeqInvalid();
  static Reply EventParamsInvalid();
  static Reply EventValuesInvalid();
  // 400: an upload whose first part is not its event.
  static Reply UploadEventNotFirst();

  // Sends `reply` as JSON that is never cached.
  static void Send(Poco::Net::HTTPServerResponse& response, const Reply& reply);
  // Sends 204 with the headers every answer of the server carries, and no body.
  static void SendNoContent(Poco::Net::HTTPServerResponse& response);
  // Sends `body` with the headers every answer of the server carries.
  static void SendText(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                       const std::string& contentType, std::string_view body);
};

// `value` as compact JSON text; text that is not valid UTF-8 is replaced, not refused.
std::string JsonText(const nlohmann::json& value);

}  // namespace ui::server
