#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The routes of a session's life on the page: "/m/session" starts one, "/m/event" runs one event,
// "/m/end" ends it. Each takes requests from the server's own page only (FromOwnPage).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "platform/ui/UniGUISession.h"
#include "platform/ui/server/Replies.h"
#include "platform/ui/server/RouteHandler.h"
#include "platform/ui/server/ServerState.h"

namespace ui::server {

// The most bytes of an event's JSON, alone or as an upload's part "event".
inline constexpr std::size_t kMaxEventBody = 1 << 20;

// An event as the page posts it, with its sequence number.
struct ParsedEvent {
  TClientEvent event;
  std::uint64_t seq = 0;  // from 1
};

// The event in the page's JSON {form, control, event, params, values, seq}, or the 400 answer that
// says what is wrong with it.
std::variant<ParsedEvent, Reply> ParseEvent(std::string_view text);

// POST "/m/session" (JSON, with the page's start token in kStartTokenHeader): makes a session with its
// cache folder, starts it and answers with the page's settings and the main form; the new session's id
// goes in the response header kSessionHeader. A retry with the same token gets the same answer and
// session, also while the first try is still starting it. Busy when the server holds as many sessions
// as it may. A session whose start fails is ended again and the answer carries
// {"error": "start", "message"}.
class SessionStartHandler : public RouteHandler {
 public:
  SessionStartHandler(bool keepAlive, ServerState& state) : RouteHandler(keepAlive, true), state_(state) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  StartOutcome Start(SessionTable::PendingStart& start) const;
  nlohmann::json PageSettings() const;

  ServerState& state_;
};

// POST "/m/event" (JSON): one event of the session named by kSessionHeader, in the session's turn.
class EventHandler : public RouteHandler {
 public:
  EventHandler(bool keepAlive, ServerState& state) : RouteHandler(keepAlive, true), state_(state) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  ServerState& state_;
};

// POST "/m/end": the page is going; its session (kSessionHeader) ends at once, or as soon as its
// request in progress is done. Answered 204 without waiting, also when there is no such session.
class EndHandler : public RouteHandler {
 public:
  EndHandler(bool keepAlive, ServerState& state) : RouteHandler(keepAlive, false), state_(state) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  ServerState& state_;
};

}  // namespace ui::server
