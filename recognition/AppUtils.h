#pragma once

// Label recognition: sends a photo of a drive label to the vision model and reads the serial number,
// manufacturer and capacity out of its answer. Stateless functions; safe to call from several threads.

#include <stdexcept>
#include <string>

#include "platform/errors/FullTextError.h"

namespace AppUtils {

// Where the vision model's chat-completions service is reached.
struct VisionService {
  std::string origin;  // scheme, host and optional port: "https://api.x.ai", "http://127.0.0.1:8141"
  std::string token;   // bearer token, sent as "Authorization: Bearer <token>"

  // The values compiled in at configure time (LABELKITE_VISION_URL, LABELKITE_VISION_TOKEN).
  static VisionService Deployed();
};

// The photo file could not be opened or read in full. what() names the absolute path and the reason.
// (An empty file, or one of 2 GiB or more, raises std::range_error instead.)
class PhotoFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service answered with a status other than 200. Its message is exactly
// "Grok API error: <status> - <reply body>", the whole body included: read it with errors::FullMessage,
// since what() ends at the first NUL character.
class GrokApiError : public errors::FullTextError {
 public:
  using errors::FullTextError::FullTextError;
};

// The exchange with the service failed: unreachable, TLS refused, broken off, or a reply body that
// cannot be decoded with the charset its Content-Type names.
class VisionTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A 200 reply that is not one well-formed JSON object holding choices[0].message.content as text or null.
class VisionReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends the photo at AImagePath with the fixed label prompt to the vision model and returns the text of
// the first answer exactly as the reply holds it (a null answer gives ""). The file is read before any
// connection is made. Throws PhotoFileError, std::range_error, GrokApiError, VisionTransportError,
// VisionReplyError, or std::invalid_argument when service.origin is not an http:// or https:// URL;
// never returns an error as text.
std::string CallGrokVision(const std::string& AImagePath,
                           const VisionService& service = VisionService::Deployed());

// Each reads one label field out of a model answer: the rest of the first line that contains the label
// ("SERIAL NUMBER:", "MANUFACTURER:", "HDD SIZE:"; ASCII letters in any case), with every "*" removed and
// trimmed of spaces and control characters. "UNKNOWN" when no line holds the label; "" when the label is
// followed by nothing but spaces, control characters or asterisks. Never throws (but std::bad_alloc).
std::string ParseSerialNumber(const std::string& AGrokResponse);
std::string ParseManufacturer(const std::string& AGrokResponse);
std::string ParseHDDSize(const std::string& AGrokResponse);

}  // namespace AppUtils
