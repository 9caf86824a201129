/*
 * Streams each uploaded file into its own new file under the session's cache folder. StartFile
 * closes the previous file and creates the next; Write feeds it and touches the session slot every
 * MiB. FinishFile closes the file, and DeleteAll removes every path recorded.
 */
#include "platform/ui/server/UploadReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/ui/server/RandomHex.h"

namespace ui::server {
namespace {

// A long upload counts as activity, so the sweeper does not end its session meanwhile.
constexpr std::size_t kUploadTouchInterval = 1 << 20;

}  // namespace

TMultipartParts::TSink UploadReceiver::StartFile(std::string contentType) {
  FinishFile();
  const std::filesystem::path path = folder_ / ("upload-" + RandomHex(16));
  // O_EXCL makes a name clash fail rather than overwrite, and 0600 keeps the file to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EStoreError("Cannot create " + path.string() + ": " + std::strerror(errno));
  files_.push_back({path, std::move(contentType)});  // from now on deleted with the upload
  openFd_ = fd;
  return [this](std::string_view piece) { Write(piece); };
}

void UploadReceiver::FinishFile() {
  if (openFd_ < 0) return;
  // The descriptor is cleared before close, so a thrown write error leaves nothing for DeleteAll
  // to close twice.
  if (::close(std::exchange(openFd_, -1)) != 0) {
    throw EStoreError("Cannot write " + files_.back().Path.string() + ": " + std::strerror(errno));
  }
}

void UploadReceiver::DeleteAll() noexcept {
  if (openFd_ >= 0) ::close(std::exchange(openFd_, -1));
  for (const TReceivedFile& file : files_) {
    std::error_code ignored;  // moved away by its control, or never fully made
    std::filesystem::remove(file.Path, ignored);
  }
  files_.clear();
}

void UploadReceiver::Write(std::string_view piece) {
  for (std::size_t written = 0; written < piece.size();) {
    const ssize_t n = ::write(openFd_, piece.data() + written, piece.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EStoreError("Cannot write " + files_.back().Path.string() + ": " + std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
  sinceTouch_ += piece.size();
  // With 300 KiB pieces, the touch comes after the fourth, at 1200 KiB, and the count restarts at
  // zero.
  if (sinceTouch_ >= kUploadTouchInterval) {
    slot_.Touch();
    sinceTouch_ = 0;
  }
}

}  // namespace ui::server
