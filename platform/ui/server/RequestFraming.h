#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// Whether a request's body can be told apart from what follows it on the connection. Any doubt is a
// refusal: a server and a proxy in front of it that delimit a body differently let a second,
// hidden request through.

#include <Poco/Net/HTTPRequest.h>

#include <optional>
#include <string>

namespace ui::server {

// Why the body of `request` cannot be delimited safely, or nullopt when it can. Accepted: no
// framing field at all, exactly one Content-Length of plain digits, or (HTTP/1.1 only) exactly one
// Transfer-Encoding that is "chunked" and nothing else. Refused: both fields, a repeated
// Content-Length (even with the same value), any other transfer coding.
std::optional<std::string> FramingFault(const Poco::Net::HTTPRequest& request);

}  // namespace ui::server
