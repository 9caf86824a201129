/*
 * Checks a request's Content-Length and Transfer-Encoding fields so that its body has exactly one
 * reading. Values collects every occurrence of a field, compared without case, so a repeated or
 * differently cased header is seen and not only the first one. FramingFault judges those lists and
 * returns the text of a refusal for the caller to answer with.
 */
#include "platform/ui/server/RequestFraming.h"

#include <Poco/String.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace ui::server {
namespace {

namespace net = Poco::Net;

// Every value of the field `name`, in order, trimmed.
std::vector<std::string> Values(const net::HTTPRequest& request, const std::string& name) {
  std::vector<std::string> values;
  // Walking the whole header collection finds duplicates, and comparing without case means
  // "content-length" counts the same as "Content-Length".
  for (const auto& [field, value] : request) {
    if (Poco::icompare(field, name) == 0) values.push_back(Poco::trim(value));
  }
  return values;
}

// An empty value, a sign or a space inside fails, so "+5" and "5 5" are both refused.
bool IsDecimal(std::string_view text) {
  // 18 digits always fit a 64-bit length; more is no body this server takes anyway.
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::optional<std::string> FramingFault(const net::HTTPRequest& request) {
  const std::vector<std::string> lengths = Values(request, net::HTTPMessage::CONTENT_LENGTH);
  const std::vector<std::string> codings = Values(request, net::HTTPMessage::TRANSFER_ENCODING);
  if (!codings.empty()) {
    if (!lengths.empty()) return "A request may not carry both Content-Length and Transfer-Encoding";
    if (request.getVersion() == net::HTTPMessage::HTTP_1_0) {
      return "Transfer-Encoding is not allowed in an HTTP/1.0 request";
    }
    // "chunked, gzip" on one line fails the comparison, and two Transfer-Encoding lines give a
    // size of 2.
    if (codings.size() > 1 ||
        Poco::icompare(codings.front(), net::HTTPMessage::CHUNKED_TRANSFER_ENCODING) != 0) {
      return "The only transfer coding accepted is chunked, once";
    }
  }
  if (lengths.size() > 1) return "A request may carry only one Content-Length";
  if (lengths.size() == 1 && !IsDecimal(lengths.front()))
    return "The Content-Length is not a number of bytes";
  return std::nullopt;
}

}  // namespace ui::server
