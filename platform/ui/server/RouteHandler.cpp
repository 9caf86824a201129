/*
 * Runs each route's Serve inside a common frame. The frame settles keep-alive first and turns an
 * exception escaping Serve into a ServerError answer.
 */
#include "platform/ui/server/RouteHandler.h"

#include <exception>

namespace ui::server {

void RouteHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                 Poco::Net::HTTPServerResponse& response) {
  // A Content-Length of 0 counts as no body pending.
  const bool bodyPending = request.getChunkedTransferEncoding() ||
                           (request.hasContentLength() && request.getContentLength64() > 0);
  // A body left unread would be parsed as the next request: close instead.
  response.setKeepAlive(keepAlive_ && request.getKeepAlive() && (readsBody_ || !bodyPending));
  try {
    Serve(request, response);
  } catch (const std::exception& error) {
    // Once the answer has been sent it cannot be replaced, so a later exception gets no second
    // answer.
    if (!response.sent()) {
      // The failed request's body may be half read, so the connection closes.
      response.setKeepAlive(false);
      Replies::Send(response, Replies::ServerError(error.what()));
    }
  }
}

void StockReplyHandler::Serve(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  Replies::Send(response, reply_);
}

}  // namespace ui::server
