#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// Whether a request comes from this server's own page, and the request headers only that page sends.

#include <Poco/Net/HTTPServerRequest.h>

namespace ui::server {

// The session a request is for; its id never travels in a URL.
inline constexpr const char* kSessionHeader = "X-Labelkite-Session";
// A session start's token: random, made once per page load and sent with every try of its start.
inline constexpr const char* kStartTokenHeader = "X-Labelkite-Start";

// True when `request` comes from a page of this server: its Origin, when it has one, is the origin the
// request was sent to (https on a TLS connection, http otherwise, and its Host); without an Origin it
// must carry `ownHeader`, which a form or plain link of another site cannot send.
bool FromOwnPage(const Poco::Net::HTTPServerRequest& request, const char* ownHeader);

}  // namespace ui::server
