#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The route of an event that brings files: POST "/m/upload".

#include "platform/ui/server/RouteHandler.h"
#include "platform/ui/server/ServerState.h"

namespace ui::server {

// multipart/form-data whose first part is "event" (the JSON of "/m/event"), then one part per file;
// from the server's own page only (FromOwnPage). Once the event part is in, its target is checked in
// the session's turn, so nothing is stored for an event that would be refused, and parts beyond its
// control's limit of files (the event's part aside), files or not, are refused as they begin. The
// files are streamed into the session's cache folder outside the session's lock, so a long transfer
// does not hold up the session's other requests. An answer given before the body was read to its
// end closes the connection.
class UploadHandler : public RouteHandler {
 public:
  UploadHandler(bool keepAlive, ServerState& state) : RouteHandler(keepAlive, true), state_(state) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  ServerState& state_;
};

}  // namespace ui::server
