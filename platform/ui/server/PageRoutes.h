#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The routes that serve the page: "/" sends the browser on to "/m", "/m" is the page, and every file
// it loads is served at "/m/<name>".

#include <string>

#include "platform/ui/server/RouteHandler.h"
#include "platform/ui/server/WebAssets.h"

namespace ui::server {

// The phone page with `title` (HTML-escaped) as its title.
std::string IndexPage(const std::string& title);

// "/": 302 to "/m".
class RedirectHandler : public RouteHandler {
 public:
  explicit RedirectHandler(bool keepAlive) : RouteHandler(keepAlive, false) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

// "/m": the page made by IndexPage, which `page` refers to (it outlives the handler).
class PageHandler : public RouteHandler {
 public:
  PageHandler(bool keepAlive, const std::string& page) : RouteHandler(keepAlive, false), page_(page) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  const std::string& page_;
};

// "/m/<name>": one of the page's files.
class StaticFileHandler : public RouteHandler {
 public:
  StaticFileHandler(bool keepAlive, const webassets::TWebAsset& asset)
      : RouteHandler(keepAlive, false), asset_(asset) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  const webassets::TWebAsset& asset_;
};

}  // namespace ui::server
