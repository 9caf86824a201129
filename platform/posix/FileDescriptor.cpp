/*
 * Owns a POSIX descriptor, closing it once, and writes buffers in full despite short writes and
 * interruptions.
 */
#include "platform/posix/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace posix {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileDescriptor::close() noexcept {
  const int fd = fd_;
  // Cleared before closing, so the destructor never closes this number again, even when this close
  // fails.
  fd_ = -1;
  return ::close(fd) == 0;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace posix
