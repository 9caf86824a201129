// The demo's table of sample photos and the answers a vision model would give for them.

#include <openssl/evp.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/vision-standin/VisionStandin.h"

namespace visionstandin {

namespace {

// One known photo: AnswerFromSamples compares sha256 with the digest of the decoded image bytes by
// plain text equality, so an entry must be 64 lower-case hex characters to ever match.
struct SampleAnswer {
  std::string_view sha256;  // of the photo's bytes, lower-case hex
  std::string_view answer;
};

// samples/seagate-2tb-label.png, drawn by samples/make_sample_label.py.
constexpr std::array kSamples = {
    SampleAnswer{"6d6b0185d221e4253b54a23b9d53d489ca4d4ae52fe7e15e2f1829973d01885a",
                 "I can read the following on the label:\n"
                 "- \"SEAGATE\" printed at the top\n"
                 "- \"2TB\" below it\n"
                 "- \"SN ZA1B2C3D\"\n"
                 "- one linear barcode along the bottom (not fully decodable)\n"
                 "\n"
                 "BARCODES FOUND:\n"
                 "- Linear barcode, partially visible\n"
                 "- ZA1B2C3D (serial-looking text)\n"
                 "\n"
                 "**MANUFACTURER:** Seagate\n"
                 "**HDD SIZE:** 2TB\n"
                 "**SERIAL NUMBER:** ZA1B2C3D"},
};

// Returned for any readable image whose digest is in no entry of kSamples; it holds none of the
// three label lines.
constexpr std::string_view kNoLabelAnswer =
    "The image does not show a hard drive label that I can read. I see no serial number, brand or "
    "capacity in it. Please take another photo with the whole label in view and in focus.";

// Hashes the bytes with OpenSSL's one-shot EVP_Digest and writes each digest byte as two hex
// digits, high nibble first, e.g. 0x3c becomes "3c"; SHA-256's 32 bytes give 64 characters. A
// failed digest throws, which AnswerFromSamples turns into a 400.
std::string Sha256Hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// The bytes of a "data:<type>;base64,<text>" URL; throws std::invalid_argument when it is not one.
std::string DecodeDataUrl(const std::string& url) {
  constexpr std::string_view kMarker = ";base64,";
  const std::size_t marker = url.find(kMarker);
  // The text must start with "data:"; the media type before ";base64," is not checked, and the
  // Base64 text runs from just after the first marker to the end.
  if (url.rfind("data:", 0) != 0 || marker == std::string::npos) {
    throw std::invalid_argument("the image url is not a Base64 data URL");
  }
  const std::string_view text = std::string_view(url).substr(marker + kMarker.size());
  if (text.size() % 4 != 0) throw std::invalid_argument("the data URL's Base64 text is cut off");
  // Each 4 characters decode to at most 3 bytes, e.g. 8 characters leave room for 6, plus one
  // spare byte.
  std::string bytes(text.size() / 4 * 3 + 1, '\0');
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0) throw std::invalid_argument("the data URL holds invalid Base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(decoded);
  // For example "QUI=" decodes as 3 bytes, one of which is padding, leaving the 2 bytes "AB".
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with("=")) {
    size -= 1;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

Reply AnswerFromSamples(const RecordedRequest& request) {
  std::string url;
  try {
    const auto body = nlohmann::json::parse(request.body);
    // If several parts are image_url parts, the last one's URL is used; a missing messages, first
    // message or content field throws from at() and ends as a 400.
    for (const auto& part : body.at("messages").at(0).at("content")) {
      if (part.value("type", "") == "image_url") url = part.at("image_url").at("url").get<std::string>();
    }
    if (url.empty()) throw std::invalid_argument("the message holds no image_url part");
    const std::string hash = Sha256Hex(DecodeDataUrl(url));
    for (const SampleAnswer& sample : kSamples) {
      if (sample.sha256 == hash) return ChatCompletion(sample.answer);
    }
    return ChatCompletion(kNoLabelAnswer);
  } catch (const std::exception& error) {
    const nlohmann::json reply = {{"error", std::string("Bad request: ") + error.what()}};
    return Reply{400, {{"Content-Type", "application/json"}}, reply.dump(), {}};
  }
}

}  // namespace visionstandin
