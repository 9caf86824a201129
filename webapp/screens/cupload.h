#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

#include "platform/ui/UnimForm.h"
#include "platform/ui/UnimMediaControls.h"

namespace ui {
class TUniGUISession;
}

// The upload page: a file-upload button that covers the page. Every uploaded file of at least 100
// bytes is stored in the temporary folder under person, job and a fresh GUID, then recognised,
// recorded and filed like a camera picture.
class TfrmCUpload : public ui::TUnimForm {
 public:
  explicit TfrmCUpload(ui::TUniGUISession& session);

  ui::TUnimFileUploadButton* UnimFileUploadButton1 = nullptr;  // owned by the form

  // Set by the capture page before it shows this form.
  std::int32_t iRespID = 0;  // respperson_id of the logged-in person
  std::int32_t iJobID = 0;   // the confirmed job number; 0 while none was confirmed
  // Full path of the latest upload that was stored completely.
  std::string sPath;
  // The label fields read from the latest upload; emptied at the start of every upload.
  std::string sSerial;
  std::string sMfg;
  std::string sSize;

  // Stores, recognises, records and files one uploaded file. Uploads below 100 bytes are ignored
  // without a message. Exceptions (storing, the vision call, the recording) leave the handler for
  // the runtime's alert.
  void UnimFileUploadButton1Completed(ui::TUnimControl& Sender, std::istream& AStream);
};

// The current session's upload form, created on first use. Call only while a session's request is
// being handled (as UniMainModule()).
TfrmCUpload& frmCUpload();

// Uploads below this many bytes are ignored.
inline constexpr std::int64_t kMinUploadBytes = 100;

// ".png" or ".jpg" by the first bytes of an upload (at least 4 of them), ".bin" otherwise.
std::string UploadExtension(const unsigned char* header, std::size_t bytesRead);

// Stores the whole of `upload` (from position 0, its size taken by seeking to the end) as a new file
// in `folder` named "<respId>_<jobId>_<GUID><ext>", the extension chosen by UploadExtension, copying
// through a buffer of at most 1 MiB. Returns the stored file's full path. Throws std::runtime_error
// naming the file and the reason when the file cannot be created or written, or when the stream
// delivers fewer bytes than its size; a partly written file stays.
std::filesystem::path StoreUpload(std::istream& upload, const std::filesystem::path& folder,
                                  std::int32_t respId, std::int32_t jobId);
