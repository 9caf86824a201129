#include "platform/ui/server/EventRoutes.h"

#include <exception>
#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/FullTextError.h"
#include "platform/ui/server/RandomHex.h"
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

}  // namespace

TClientEvent ParseEvent(const json& body, std::int64_t& seq) {
  TClientEvent event;
  event.Form = body.at("form").get<std::string>();
  event.Control = body.at("control").get<std::string>();
  event.Event = body.at("event").get<std::string>();
  seq = body.at("seq").get<std::int64_t>();
  if (const auto params = body.find("params"); params != body.end()) {
    event.Params = params->get<std::vector<std::string>>();
  }
  if (const auto values = body.find("values"); values != body.end()) {
    event.Values = values->get<std::map<std::string, std::string>>();
  }
  return event;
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
  if (!ReadBody(request, kMaxEventBody)) {
    response.setKeepAlive(false);
    Replies::Send(response, Replies::TooLarge());
    return;
  }
  auto slot = std::make_shared<SessionSlot>();
  slot->cacheFolder = state_.settings.tempFolder / RandomHex(16) / "";
  std::filesystem::create_directories(slot->cacheFolder);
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
    Replies::Send(response, Replies::Answer(JsonText(answer)));
    return;
  }
  const std::string id = RandomHex(16);
  slot->Touch();
  state_.sessions.Add(id, slot);
  response.set(kSessionHeader, id);
  Replies::Send(response, Replies::Answer(JsonText(answer)));
}

void EventHandler::Serve(net::HTTPServerRequest& request, net::HTTPServerResponse& response) {
  const auto body = ReadBody(request, kMaxEventBody);
  if (!body) {
    response.setKeepAlive(false);
    Replies::Send(response, Replies::TooLarge());
    return;
  }
  TClientEvent event;
  std::int64_t seq = 0;
  try {
    event = ParseEvent(json::parse(*body), seq);
  } catch (const json::exception& error) {
    Replies::Send(response, Replies::MalformedEvent(error.what()));
    return;
  }
  const auto slot = state_.sessions.Find(request.get(kSessionHeader, ""));
  if (slot == nullptr) {
    Replies::Send(response, Replies::SessionEnded());
    return;
  }
  const EventInProgress counted(state_.eventsInProgress);
  // The turn ends with this statement: the session is free again before the answer is sent.
  const Reply reply =
      SessionTurn(*slot, seq).Run([&](TUniGUISession& session) { return session.HandleEvent(event); });
  Replies::Send(response, reply);
}

}  // namespace ui::server
