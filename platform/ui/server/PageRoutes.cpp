/*
 * Serves the phone page's routes: IndexPage fills the title into the built-in index HTML,
 * PageHandler sends that finished text by reference with a content policy, and the redirect and
 * static-file handlers each send a fixed answer through Replies::SendText.
 */
#include "platform/ui/server/PageRoutes.h"

#include "platform/ui/HtmlText.h"

namespace ui::server {

namespace net = Poco::Net;

std::string IndexPage(const std::string& title) {
  std::string page(webassets::kIndexHtml);
  const std::string marker = "{{TITLE}}";
  // Only the first "{{TITLE}}" is replaced, and a page without the marker is returned unchanged;
  // the escaping keeps a title such as "A<b" from opening a tag.
  if (const auto at = page.find(marker); at != std::string::npos) {
    page.replace(at, marker.size(), HtmlEscape(title));
  }
  return page;
}

void RedirectHandler::Serve(net::HTTPServerRequest&, net::HTTPServerResponse& response) {
  response.set("Location", "/m");
  Replies::SendText(response, net::HTTPResponse::HTTP_FOUND, "text/plain; charset=utf-8", "See /m\n");
}

void PageHandler::Serve(net::HTTPServerRequest&, net::HTTPServerResponse& response) {
  response.set("Cache-Control", "no-cache");
  response.set("Content-Security-Policy",
               "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
               "media-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  Replies::SendText(response, net::HTTPResponse::HTTP_OK, "text/html; charset=utf-8", page_);
}

void StaticFileHandler::Serve(net::HTTPServerRequest&, net::HTTPServerResponse& response) {
  Replies::SendText(response, net::HTTPResponse::HTTP_OK, std::string(asset_.ContentType), asset_.Bytes);
}

}  // namespace ui::server
