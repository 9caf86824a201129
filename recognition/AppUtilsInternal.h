#pragma once

// Inner pieces of the unit AppUtils, exposed for its tests and benchmarks only. Product code includes
// "recognition/AppUtils.h" instead.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Poco {
class URI;
namespace Net {
class HTTPClientSession;
}  // namespace Net
}  // namespace Poco

namespace AppUtils::internal {

// The fixed request constants.
extern const std::string_view kModel;         // "grok-2-vision-1212"
extern const std::string_view kPrompt;        // 40 lines joined by CR LF, 1,695 characters
extern const std::string_view kEndpointPath;  // "/v1/chat/completions"

// A photo file read whole, with the media type its extension selects.
struct PhotoFile {
  std::unique_ptr<unsigned char[]> bytes;  // `size` bytes
  std::size_t size = 0;                    // 1 to 2^31 - 1
  std::string_view mimeType;               // "image/png", "image/gif", "image/webp" or "image/jpeg"
};

// Reads the file at AFilePath whole. Throws PhotoFileError (cannot open, not a regular file, read error or
// short read; the message names the absolute path) or std::range_error (empty, or 2 GiB or more). The
// extension is looked at only after the file has been read.
PhotoFile ReadPhotoFile(const std::string& AFilePath);

// text with the letters "A" to "Z" lowered and every other byte unchanged.
std::string LowerAscii(std::string text);

// The media type for a path's extension: the part from the last "." with no "/" after it, A-Z lowered.
std::string_view MimeTypeForPath(std::string_view path);

// Number of Base64 characters (with padding, no line breaks) for `size` bytes.
std::size_t Base64Length(std::size_t size);

// Writes the Base64 text of [data, data + size) to out, which must have room for Base64Length(size) + 1
// characters (the encoder writes a terminating NUL after the text).
void Base64EncodeInto(const unsigned char* data, std::size_t size, char* out);

// "data:" + media type + ";base64," + the Base64 text of the whole file, on one line.
std::string ImageFileToBase64DataURL(const std::string& AFilePath);

// Decodes the UTF-8 sequence at text[i] strictly (no overlong forms, surrogates or code points past
// U+10FFFF) into code; returns its length in bytes, or 0 when it is malformed or cut off.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code);

// Appends utf8 as a JSON string token (with its quotes): \" \\ \b \t \n \f \r, other characters below 32
// and every character above 127 as \u and four upper-case hex digits of each UTF-16 unit; "/" and 127 as
// they are. Throws std::invalid_argument on malformed UTF-8.
void AppendJsonString(std::string& out, std::string_view utf8);

// The whole compact request text for the photo, its data URL encoded straight into place.
std::string BuildRequestBody(const PhotoFile& photo);

// The client for one call to the service at origin: HTTPS with the system's CAs and strict host name
// checks, or plain HTTP. Every time-out is the client's own default.
std::unique_ptr<Poco::Net::HTTPClientSession> CreateVisionClient(const Poco::URI& origin);

// Decodes a reply body to UTF-8 by the charset parameter of contentType (UTF-8 when there is none).
// UTF-16 and UTF-32, in any spelling ("utf-16", "UTF16", "utf-32le", ...), are read strictly: the byte
// order from a leading byte-order mark (which goes) or else big-endian; the LE and BE forms in their own
// order, a leading U+FEFF staying as a character. Throws VisionTransportError for an unknown charset or
// bytes that are not valid in it.
std::string DecodeReplyBody(std::string body, const std::string& contentType);

// The answer in a 200 reply: choices[0].message.content as text ("" for null), names matched exactly and
// the first of a repeated name counting. The reply must be one well-formed JSON value; what is not on that
// path is only checked against the grammar (numbers of any size, any \u escape). Throws
// VisionReplyError, also for an answer holding an unpaired surrogate escape, which is no text.
std::string ContentOfReply(const std::string& replyText);

// Every "*" removed, then characters of code 32 or below trimmed from both ends.
std::string StripMarkdown(const std::string& S);

}  // namespace AppUtils::internal
