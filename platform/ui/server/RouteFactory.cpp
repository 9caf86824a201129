/*
 * Turns each incoming request into the handler of its route. The route is chosen from the method
 * and from the URI with its query and fragment cut off. Each handler is given the keep-alive
 * verdict from the connection table, and the handlers that need them also get the shared server
 * state or the page made once at construction.
 */
#include "platform/ui/server/RouteFactory.h"

#include <memory>
#include <utility>

#include "platform/ui/server/EventRoutes.h"
#include "platform/ui/server/PageRoutes.h"
#include "platform/ui/server/Replies.h"
#include "platform/ui/server/RouteHandler.h"
#include "platform/ui/server/UploadRoute.h"
#include "platform/ui/server/WebAssets.h"

namespace ui::server {
namespace {

namespace net = Poco::Net;

// Builds the handler and releases it as a raw pointer, because the factory interface hands
// ownership to the server.
template <class Handler, class... Args>
net::HTTPRequestHandler* Make(Args&&... args) {
  return std::make_unique<Handler>(std::forward<Args>(args)...).release();
}

}  // namespace

RouteFactory::RouteFactory(ServerState& state) : state_(state), page_(IndexPage(state.settings.title)) {}

net::HTTPRequestHandler* RouteFactory::createRequestHandler(const net::HTTPServerRequest& request) {
  // Asked for every request: it also notes the time of its connection's first request.
  const bool keepAlive = state_.connections.MayKeepAlive(request, state_.settings);
  const std::string& method = request.getMethod();
  std::string path = request.getURI();
  // For example, "/m/event?x=1" becomes "/m/event". A path with neither '?' nor '#' stays whole,
  // since npos keeps the full length.
  path = path.substr(0, path.find_first_of("?#"));
  // HEAD is served by the same handlers as GET.
  const bool get = method == net::HTTPRequest::HTTP_GET || method == net::HTTPRequest::HTTP_HEAD;
  const bool post = method == net::HTTPRequest::HTTP_POST;
  const auto notAllowed = [keepAlive] {
    return Make<StockReplyHandler>(keepAlive, Replies::MethodNotAllowed());
  };

  // This is checked before any path, so even a POST to an unknown path that has no framing is
  // refused. The false keep-alive closes its connection.
  if (post && !request.hasContentLength() && !request.getChunkedTransferEncoding()) {
    // Where such a body ends is unknown: its connection closes.
    return Make<StockReplyHandler>(false, Replies::LengthRequired());
  }
  if (path == "/") return get ? Make<RedirectHandler>(keepAlive) : notAllowed();
  if (path == "/m" || path == "/m/") return get ? Make<PageHandler>(keepAlive, page_) : notAllowed();
  if (path.starts_with("/m/")) {
    // The name after "/m/" is looked up among the built-in assets. For example, "/m/app.js" looks
    // up "app.js". A path that names no asset falls through to the POST routes below.
    if (const webassets::TWebAsset* asset = webassets::Find(path.substr(3)); asset != nullptr) {
      return get ? Make<StaticFileHandler>(keepAlive, *asset) : notAllowed();
    }
  }
  if (path == "/m/session") return post ? Make<SessionStartHandler>(keepAlive, state_) : notAllowed();
  if (path == "/m/event") return post ? Make<EventHandler>(keepAlive, state_) : notAllowed();
  if (path == "/m/upload") return post ? Make<UploadHandler>(keepAlive, state_) : notAllowed();
  if (path == "/m/end") return post ? Make<EndHandler>(keepAlive, state_) : notAllowed();
  // Any path not matched above gets NotFound, and its connection may still stay open.
  return Make<StockReplyHandler>(keepAlive, Replies::NotFound());
}

}  // namespace ui::server
