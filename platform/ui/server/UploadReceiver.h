#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The files of one upload request, each streamed into a new file of the session's cache folder as
// it arrives; none is ever held whole in memory.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/UnimControls.h"
#include "platform/ui/server/MultipartParts.h"
#include "platform/ui/server/SessionTable.h"

namespace ui::server {

// Storing a received file failed on the server's side (not the client's fault).
class EStoreError : public EUniGUIError {
 public:
  using EUniGUIError::EUniGUIError;
};

// Files still where they were written are deleted with this object, or by DeleteAll. While files
// arrive, the session counts as active (a long upload is not ended by the sweeper).
class UploadReceiver {
 public:
  UploadReceiver(std::filesystem::path folder, SessionSlot& slot) : folder_(std::move(folder)), slot_(slot) {}
  ~UploadReceiver() { DeleteAll(); }
  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;

  // Every file started so far, in order.
  const std::vector<TReceivedFile>& Files() const noexcept { return files_; }

  // Ends the file being written, if any, and starts the next; returns the sink for its content.
  // Throws EStoreError when a file cannot be made or written.
  TMultipartParts::TSink StartFile(std::string contentType);

  // Closes the file being written, if any. Throws EStoreError when it cannot be written.
  void FinishFile();

  void DeleteAll() noexcept;

 private:
  void Write(std::string_view piece);

  std::filesystem::path folder_;
  SessionSlot& slot_;
  std::vector<TReceivedFile> files_;
  int openFd_ = -1;
  std::size_t sinceTouch_ = 0;
};

}  // namespace ui::server
