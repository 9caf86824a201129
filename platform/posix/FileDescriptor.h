#pragma once

// Plain POSIX file handling, for code where the exact open flags matter (non-blocking reads,
// exclusive creation, no overwriting).

#include <cstddef>

namespace posix {

// Owns an open file descriptor and closes it once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes now; false with errno set when closing reported an error (data may not have reached the
  // file).
  bool close() noexcept;

 private:
  int fd_;
};

// Writes all `size` bytes, resuming after interruptions; false with errno set on a failed write.
bool WriteAll(int fd, const char* data, std::size_t size);

}  // namespace posix
