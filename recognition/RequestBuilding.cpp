// The request side of the vision call: the photo file, its data URL and the compact request text.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/posix/FileDescriptor.h"
#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"

namespace AppUtils::internal {

const std::string_view kModel = "grok-2-vision-1212";
const std::string_view kEndpointPath = "/v1/chat/completions";
const std::string_view kPrompt =
    "You are analyzing an image of a hard drive label. These labels typically contain:\r\n"
    "- Serial numbers (often starting with WD-, ST-, SAMSUNG-, or similar)\r\n"
    "- Model numbers\r\n"
    "- Storage capacity (e.g. 500GB, 1TB, 2TB, 4TB, etc.)\r\n"
    "- Manufacturer/brand name (e.g. Western Digital, Seagate, Samsung, Toshiba, Hitachi, HGST)\r\n"
    "- Batch/lot codes\r\n"
    "- Bar codes (linear black and white bars)\r\n"
    "- QR codes\r\n"
    "\r\n"
    "YOUR TASK:\r\n"
    "1. Look at the entire image carefully\r\n"
    "2. Find ALL text, numbers, barcodes, and codes visible\r\n"
    "3. Read any barcodes you can see (even if partially visible)\r\n"
    "4. Identify the SERIAL NUMBER, MANUFACTURER, and HDD SIZE\r\n"
    "\r\n"
    "The serial number is usually:\r\n"
    "- Longer alphanumeric string (8-20 characters)\r\n"
    "- May have dashes or underscores\r\n"
    "- Often labeled as \"S/N:\", \"Serial:\", \"SN:\", or just printed prominently\r\n"
    "- Different from model number\r\n"
    "\r\n"
    "The HDD size/capacity is usually:\r\n"
    "- Expressed in GB or TB (e.g. 500GB, 1TB, 2TB, 4TB, 8TB)\r\n"
    "- Sometimes shown as raw bytes (e.g. 500,107,862,016 bytes)\r\n"
    "- May appear near model number or on a separate line\r\n"
    "\r\n"
    "The manufacturer is usually:\r\n"
    "- A well-known brand: Western Digital (WD), Seagate, Samsung, Toshiba, Hitachi, HGST, Maxtor, "
    "Fujitsu\r\n"
    "- Often printed as a logo or text at the top of the label\r\n"
    "- Can sometimes be inferred from serial/model number prefix (WD = Western Digital, ST = Seagate)\r\n"
    "\r\n"
    "Please list EVERYTHING you can read in the image, then identify the key fields.\r\n"
    "\r\n"
    "Format your response as:\r\n"
    "BARCODES FOUND:\r\n"
    "- [list every barcode, QR code, or serial-looking text you see]\r\n"
    "\r\n"
    "MANUFACTURER: [the brand/manufacturer name]\r\n"
    "HDD SIZE: [the storage capacity, e.g. 500GB, 1TB, 2TB]\r\n"
    "SERIAL NUMBER: [the actual serial number you identified]";

namespace {

using posix::FileDescriptor;

// Photos are counted in a signed 32-bit length.
constexpr std::uint64_t kMaxPhotoSize = 0x7FFFFFFF;

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, int errorNumber) {
  throw PhotoFileError(what + " \"" + AbsolutePath(path) + "\": " + std::strerror(errorNumber));
}

// Output position, tracking whether a comma is due before the next member or element.
class CompactJsonWriter {
 public:
  explicit CompactJsonWriter(std::string& out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  void Name(std::string_view name) {
    Separate();
    AppendJsonString(out_, name);
    out_ += ':';
    afterName_ = true;
  }
  void String(std::string_view value) {
    Separate();
    AppendJsonString(out_, value);
  }
  // A number token written as given.
  void Number(std::string_view token) {
    Separate();
    out_ += token;
  }
  // A string whose characters need no escaping, produced in place by fill(first, count).
  template <typename Fill>
  void PlainString(std::size_t count, Fill fill) {
    Separate();
    out_ += '"';
    const std::size_t start = out_.size();
    out_.resize(start + count + 1);  // room for the encoder's terminating NUL, replaced by the quote
    fill(out_.data() + start);
    out_[start + count] = '"';
  }

 private:
  void Open(char bracket) {
    Separate();
    out_ += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  void Separate() {
    if (afterName_) {
      afterName_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool afterName_ = false;
};

constexpr std::string_view kDataUrlHead = "data:";
constexpr std::string_view kDataUrlBase64 = ";base64,";

// Characters of the photo's data URL: ASCII letters, digits and "+/=:;,", none of which JSON escapes.
std::size_t DataUrlLength(const PhotoFile& photo) {
  return kDataUrlHead.size() + photo.mimeType.size() + kDataUrlBase64.size() + Base64Length(photo.size);
}

// Writes the data URL at out, which must have room for DataUrlLength(photo) + 1 characters (the encoder
// ends with a NUL).
void WriteDataUrl(const PhotoFile& photo, char* out) {
  out = std::copy(kDataUrlHead.begin(), kDataUrlHead.end(), out);
  out = std::copy(photo.mimeType.begin(), photo.mimeType.end(), out);
  out = std::copy(kDataUrlBase64.begin(), kDataUrlBase64.end(), out);
  Base64EncodeInto(photo.bytes.get(), photo.size, out);
}

}  // namespace

std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::string_view MimeTypeForPath(std::string_view path) {
  // Only "/" separates folders here; "\" and ":" are ordinary file-name characters on this system.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return "image/jpeg";
  const std::string ext = LowerAscii(std::string(path.substr(dot)));
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  return "image/jpeg";
}

PhotoFile ReadPhotoFile(const std::string& AFilePath) {
  // O_NONBLOCK keeps a FIFO at that path from blocking the open; it is refused below.
  const FileDescriptor file(::open(AFilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) ThrowFileError("Cannot open file", AFilePath, errno);

  struct stat status {};
  if (::fstat(file.get(), &status) != 0) ThrowFileError("Cannot open file", AFilePath, errno);
  if (S_ISDIR(status.st_mode)) ThrowFileError("Cannot open file", AFilePath, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    throw PhotoFileError("Cannot open file \"" + AbsolutePath(AFilePath) + "\": not a regular file");
  }

  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size == 0) throw std::range_error("Photo file \"" + AbsolutePath(AFilePath) + "\" is empty");
  if (size > kMaxPhotoSize) {
    throw std::range_error("Photo file \"" + AbsolutePath(AFilePath) + "\" holds " + std::to_string(size) +
                           " bytes; it must be smaller than 2 GiB");
  }

  PhotoFile photo;
  photo.size = static_cast<std::size_t>(size);
  // Left uninitialised: the read fills every byte, and zeroing first would cost a pass over the photo.
  photo.bytes = std::make_unique_for_overwrite<unsigned char[]>(photo.size);
  std::size_t done = 0;
  while (done < photo.size) {
    const ssize_t got = ::read(file.get(), photo.bytes.get() + done, photo.size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot read file", AFilePath, errno);
    }
    if (got == 0) {
      throw PhotoFileError("Cannot read file \"" + AbsolutePath(AFilePath) + "\": it ended after " +
                           std::to_string(done) + " of " + std::to_string(size) + " bytes");
    }
    done += static_cast<std::size_t>(got);
  }
  // The name is looked at only once the file has been read, so every file failure comes first.
  photo.mimeType = MimeTypeForPath(AFilePath);
  return photo;
}

std::size_t Base64Length(std::size_t size) { return (size + 2) / 3 * 4; }

void Base64EncodeInto(const unsigned char* data, std::size_t size, char* out) {
  // EVP_EncodeBlock counts in int; whole groups of 3 bytes per chunk keep the pieces joinable.
  constexpr std::size_t kChunk = 3 * (1u << 20);
  auto* target = reinterpret_cast<unsigned char*>(out);
  do {
    const std::size_t piece = std::min(size, kChunk);
    target += EVP_EncodeBlock(target, data, static_cast<int>(piece));
    data += piece;
    size -= piece;
  } while (size > 0);
}

std::string ImageFileToBase64DataURL(const std::string& AFilePath) {
  const PhotoFile photo = ReadPhotoFile(AFilePath);
  std::string url(DataUrlLength(photo) + 1, '\0');
  WriteDataUrl(photo, url.data());
  url.pop_back();  // the encoder's NUL
  return url;
}

std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto appendUnit = [&out](std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };

  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      // clang-format off
      switch (lead) {
        case '"':  out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (lead < 0x20) {
            appendUnit(lead);
          } else {
            out += static_cast<char>(lead);
          }
      }
      // clang-format on
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(utf8, i, code);
    if (length == 0) throw std::invalid_argument("JSON text is not valid UTF-8");
    if (code >= 0x10000) {
      appendUnit(0xD800 + ((code - 0x10000) >> 10));
      appendUnit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      appendUnit(code);
    }
    i += length;
  }
  out += '"';
}

std::string BuildRequestBody(const PhotoFile& photo) {
  const std::size_t urlLength = DataUrlLength(photo);

  std::string body;
  // The escaped prompt and the other members take well under 4 KiB: one allocation for the whole text.
  body.reserve(urlLength + 4096);
  CompactJsonWriter json(body);

  // clang-format off
  json.BeginObject();                        // RequestBody
    json.Name("model");
    json.String(kModel);
    json.Name("messages");
    json.BeginArray();                       // MsgArray
      json.BeginObject();                    // UserMsg
        json.Name("role");
        json.String("user");
        json.Name("content");
        json.BeginArray();                   // ContentArray
          json.BeginObject();                // TextContent
            json.Name("type");
            json.String("text");
            json.Name("text");
            json.String(kPrompt);
          json.EndObject();
          json.BeginObject();                // ImageContent
            json.Name("type");
            json.String("image_url");
            json.Name("image_url");
            json.BeginObject();              // ImageUrlObj
              json.Name("url");
              // ImageDataURL needs no escaping, so it is encoded straight into the request text
              // instead of being built and copied.
              json.PlainString(urlLength, [&](char* out) { WriteDataUrl(photo, out); });
            json.EndObject();
          json.EndObject();
        json.EndArray();
      json.EndObject();
    json.EndArray();
    json.Name("temperature");
    json.Number("0.1");
  json.EndObject();
  // clang-format on
  return body;
}

}  // namespace AppUtils::internal
