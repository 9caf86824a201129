#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The base of every route's handler, and the handler of the routes that a stock reply answers alone.

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "platform/ui/server/Replies.h"

namespace ui::server {

// Decides whether the connection stays open after the answer and answers ServerError for an exception
// that leaves Serve before anything was sent; the route's own work is Serve.
class RouteHandler : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) final;

 protected:
  // `keepAlive`: the server's limits let the connection stay open (ConnectionTable::MayKeepAlive).
  // `readsBody`: Serve reads the request's body to its end, or closes the connection itself.
  RouteHandler(bool keepAlive, bool readsBody) : keepAlive_(keepAlive), readsBody_(readsBody) {}

  virtual void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) = 0;

 private:
  const bool keepAlive_;
  const bool readsBody_;
};

// Answers with one stock reply, e.g. NotFound.
class StockReplyHandler : public RouteHandler {
 public:
  StockReplyHandler(bool keepAlive, Reply reply) : RouteHandler(keepAlive, false), reply_(std::move(reply)) {}

 private:
  void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

  const Reply reply_;
};

}  // namespace ui::server
