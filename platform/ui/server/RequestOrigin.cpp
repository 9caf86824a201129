#include "platform/ui/server/RequestOrigin.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace ui::server {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// `hostAndPort` without the scheme's default port: browsers leave it out of an Origin, a client may
// still write it in Host.
std::string_view WithoutDefaultPort(std::string_view hostAndPort, std::string_view scheme) {
  const std::string_view defaultPort = scheme == "https" ? ":443" : ":80";
  if (hostAndPort.ends_with(defaultPort)) hostAndPort.remove_suffix(defaultPort.size());
  return hostAndPort;
}

}  // namespace

bool FromOwnPage(const Poco::Net::HTTPServerRequest& request, const char* ownHeader) {
  if (!request.has("Origin")) return request.has(ownHeader);
  const std::string host = Lower(request.get("Host", ""));
  if (host.empty()) return false;
  const std::string_view scheme = request.secure() ? "https" : "http";
  // "null" (a sandboxed or file page) and every other site's origin differ from ours.
  const std::string origin = Lower(request.get("Origin"));
  std::string_view rest = origin;
  if (!rest.starts_with(scheme) || !rest.substr(scheme.size()).starts_with("://")) return false;
  rest.remove_prefix(scheme.size() + 3);
  return WithoutDefaultPort(rest, scheme) == WithoutDefaultPort(host, scheme);
}

}  // namespace ui::server
