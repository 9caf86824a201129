#include "platform/ui/server/EventRoutes.h"

#include <Poco/Exception.h>
#include <Poco/Net/MediaType.h>

#include <exception>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "platform/errors/FullTextError.h"
#include "platform/ui/server/CacheFolders.h"
#include "platform/ui/server/RequestOrigin.h"
#include "platform/ui/server/SessionTurn.h"

namespace ui::server {
namespace {

namespace net = Poco::Net;
using nlohmann::json;

// Reads a stream to its end if it holds at most `limit` bytes; nullopt when it is longer.
std::optional<std::string> ReadAtMost(std::istream& in, std::size_t limit) {
  std::string body;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    body.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (body.size() > limit) return std::nullopt;
  }
  return body;
}

// Reads a request body of at most `limit` bytes; nullopt when it is longer.
std::optional<std::string> ReadBody(net::HTTPServerRequest& request, std::size_t limit) {
  if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(limit)) {
    return std::nullopt;
  }
  return ReadAtMost(request.stream(), limit);
}

// A form of another site can send only form and text types: a JSON body is the page's own.
bool SendsJson(const net::HTTPServerRequest& request) {
  try {
    return net::MediaType(request.getContentType()).matches("application", "json");
  } catch (const Poco::Exception&) {
    return false;
  }
}

// Answers `reply` to a request whose body is left unread: the connection closes after it.
void SendUnread(net::HTTPServerResponse& response, const Reply& reply) {
  response.setKeepAlive(false);
  Replies::Send(response, reply);
}

// The refusal of a JSON request that is not the page's own or not JSON; nullopt when it is both.
std::optional<Reply> RefuseUnlessOwnJson(const net::HTTPServerRequest& request, const char* ownHeader) {
  if (!FromOwnPage(request, ownHeader)) return Replies::NotOwnPage();
  if (!SendsJson(request)) return Replies::NotJson();
  return std::nullopt;
}

// What the page makes with crypto.getRandomValues: 128 bits as 32 lower-case hex digits.
bool IsStartToken(const std::string& token) {
  return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void SendOutcome(net::HTTPServerResponse& response, const StartOutcome& outcome) {
  if (!outcome.sessionId.empty()) response.set(kSessionHeader, outcome.sessionId);
  Replies::Send(response, outcome.reply);
}

}  // namespace

std::variant<ParsedEvent, Reply> ParseEvent(std::string_view text) {
  const json body = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return Replies::EventNotJson();
  ParsedEvent parsed;
  for (const auto& [name, target] : {std::pair<const char*, std::string*>{"form", &parsed.event.Form},
                                     {"control", &parsed.event.Control},
                                     {"event", &parsed.event.Event}}) {
    const auto member = body.find(name);
    if (member == body.end() || !member->is_string()) return Replies::EventMemberNotText(name);
    *target = member->get<std::string>();
  }
  // Only a JSON integer without sign is taken: no float (1.5, 1e300) is ever converted.
  const auto seq = body.find("seq");
  if (seq == body.end() || !seq->is_number_unsigned() || seq->get<std::uint64_t>() == 0) {
    return Replies::EventSeqInvalid();
  }
  parsed.seq = seq->get<std::uint64_t>();
  if (const auto params = body.find("params"); params != body.end()) {
    if (!params->is_array()) return Replies::EventParamsInvalid();
    for (const json& param : *params) {
      if (!param.is_string()) return Replies::EventParamsInvalid();
      parsed.event.Params.push_back(param.get<std::string>());
    }
  }
  if (const auto values = body.find("values"); values != body.end()) {
    if (!values->is_object()) return Replies::EventValuesInvalid();
    for (const auto& [control, value] : values->items()) {
      if (!value.is_string()) return Replies::EventValuesInvalid();
      parsed.event.Values.emplace(control, value.get<std::string>());
    }
  }
  return parsed;
}

json SessionStartHandler::PageSettings() const {
  const ServerSettings& s = state_.settings;
  return {{"title", s.title},
          {"ajaxTimeout", s.ajaxTimeout},
          {"errorMessage", s.errorMessage},
          {"retryMessage", s.retryMessage},
          {"reportAjaxErrors", s.reportAjaxErrors},
          {"reportRefusals", s.reportRefusals}};
}

void SessionStartHandler::Serve(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
  if (const auto refusal = RefuseUnlessOwnJson(request, kStartTokenHeader)) {
    SendUnread(response, *refusal);
    return;
  }
  const std::string token = request.get(kStartTokenHeader, "");
  if (!IsStartToken(token)) {
    SendUnread(response, Replies::BadStartToken());
    return;
  }
  if (!ReadBody(request, kMaxEventBody)) {
    SendUnread(response, Replies::TooLarge());
    return;
  }
  SessionTable::Admission admission = state_.sessions.Admit(token);
  if (std::holds_alternative<SessionTable::Busy>(admission)) {
    Replies::Send(response, Replies::Busy());
  } else if (const auto* earlier = std::get_if<std::shared_future<StartOutcome>>(&admission)) {
    // The same page's start again: its answer when it is done, never a second session.
    SendOutcome(response, earlier->get());
  } else {
    SendOutcome(response, Start(std::get<SessionTable::PendingStart>(admission)));
  }
}

StartOutcome SessionStartHandler::Start(SessionTable::PendingStart& start) const {
  auto slot = std::make_shared<SessionSlot>();
  slot->cacheFolder = MakeCacheFolder(state_.settings.tempFolder);
  slot->session = std::make_unique<TUniGUISession>(state_.mainModule, state_.mainForm, state_.settings.title,
                                                   slot->cacheFolder);
  json answer = PageSettings();
  try {
    answer.update(slot->session->Start());
  } catch (const std::exception& error) {
    // No module, no form: the user reads why (e.g. the database client's message).
    EndSession(*slot);
    answer["error"] = "start";
    answer["message"] = errors::FullMessage(error);
    return start.Failed(Replies::Answer(JsonText(answer)));
  }
  slot->Touch();
  return start.Started(std::move(slot), Replies::Answer(JsonText(answer)));
}

void EventHandler::Serve(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
  if (const auto refusal = RefuseUnlessOwnJson(request, kSessionHeader)) {
    SendUnread(response, *refusal);
    return;
  }
  const auto body = ReadBody(request, kMaxEventBody);
  if (!body) {
    SendUnread(response, Replies::TooLarge());
    return;
  }
  auto parsed = ParseEvent(*body);
  if (const Reply* malformed = std::get_if<Reply>(&parsed)) {
    Replies::Send(response, *malformed);
    return;
  }
  const ParsedEvent& event = std::get<ParsedEvent>(parsed);
  const auto slot = state_.sessions.Find(request.get(kSessionHeader, ""));
  if (slot == nullptr) {
    Replies::Send(response, Replies::SessionEnded());
    return;
  }
  const EventInProgress counted(state_.eventsInProgress);
  // The turn ends with this statement: the session is free again before the answer is sent.
  const Reply reply = SessionTurn(state_.sessions, *slot, event.seq).Run([&](TUniGUISession& session) {
    return session.HandleEvent(event.event);
  });
  Replies::Send(response, reply);
}

void EndHandler::Serve(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
  if (!FromOwnPage(request, kSessionHeader)) {
    Replies::Send(response, Replies::NotOwnPage());
    return;
  }
  state_.sessions.End(request.get(kSessionHeader, ""));
  Replies::SendNoContent(response);
}

}  // namespace ui::server
