/*
 * Turns bytes from OpenSSL's RAND_bytes into lower-case hex, two digits per byte, high half first:
 * the byte 0xA7 gives "a7".
 */
#include "platform/ui/server/RandomHex.h"

#include <openssl/rand.h>

#include <vector>

#include "platform/ui/UniGUIErrors.h"

namespace ui::server {

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // Any result but 1 is a failure, and then no text is returned at all.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    throw EUniGUIError("The system's random generator failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (const unsigned char b : buffer) {
    text += kHex[b >> 4U];
    text += kHex[b & 0x0FU];
  }
  return text;
}

}  // namespace ui::server
