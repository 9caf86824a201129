#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// Every route of the server, in one place.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>

#include <string>

#include "platform/ui/server/ServerState.h"

namespace ui::server {

// Decides each request's route once, from its method and path, and makes its handler:
//   GET "/"            RedirectHandler          GET "/m", "/m/"    PageHandler
//   GET "/m/<file>"    StaticFileHandler        POST "/m/session"  SessionStartHandler
//   POST "/m/event"    EventHandler             POST "/m/upload"   UploadHandler
//   POST "/m/end"      EndHandler
// A POST without Content-Length or chunked encoding gets LengthRequired, a known path with another
// method MethodNotAllowed, anything else NotFound.
class RouteFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit RouteFactory(ServerState& state);

  // The server takes ownership of the handler.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

 private:
  ServerState& state_;
  const std::string page_;  // made once: the settings do not change while serving
};

}  // namespace ui::server
