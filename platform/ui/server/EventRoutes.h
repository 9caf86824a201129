#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The routes of a session's life on the page: "/m/session" starts one, "/m/event" runs one event.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/ui/UniGUISession.h"
#include "platform/ui/server/RouteHandler.h"
#include "platform/ui/server/ServerState.h"

namespace ui::server {

// The most bytes of an event's JSON, alone or as an upload's part "event".
inline constexpr std::size_t kMaxEventBody = 1 << 20;

// The event in the page's JSON {form, control, event, params, values, seq}; its sequence number goes
// to `seq`. Throws nlohmann::json::exception when a member is missing or of the wrong type.
TClientEvent ParseEvent(const nlohmann::json& body, std::int64_t& seq);

// POST "/m/session": makes a session with its cache folder, starts it and answers with the page's
// settings and the main form; the new session's id goes in the response header kSessionHeader. A
// session whose start fails is ended again and the answer carries {"error": "start", "message"}.
class SessionStartHandler : public RouteHandler {
 public:
  SessionStartHandler(bool keepAlive, ServerState& state) : RouteHandler(keepAlive, true), state_(state) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
  nlohmann::json PageSettings() const;

  ServerState& state_;
};

// POST "/m/event": one event of the session named by kSessionHeader, in the session's turn.
class EventHandler : public RouteHandler {
 public:
  EventHandler(bool keepAlive, ServerState& state) : RouteHandler(keepAlive, true), state_(state) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  ServerState& state_;
};

}  // namespace ui::server
