/*
 * Turns a completed upload into a recorded drive. The stream is measured and stored in the
 * session's temporary folder under a new name, and that file then goes through RecordPhoto the way
 * a camera picture does. StoreUpload takes the extension from the first bytes, names the file
 * after the person, the job and a random GUID, and copies in bounded chunks. It throws
 * std::runtime_error naming the path on any failure.
 */
#include "webapp/screens/cupload.h"

#include <Poco/UUIDGenerator.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/posix/FileDescriptor.h"
#include "platform/ui/UniGUISession.h"
#include "webapp/MainModule.h"
#include "webapp/screens/PhotoRecording.h"

namespace fs = std::filesystem;

namespace {

using posix::FileDescriptor;
using posix::WriteAll;

// Storing copies through at most this much memory, however large the upload.
constexpr std::int64_t kCopyBufferBytes = 1024 * 1024;
constexpr std::size_t kHeaderBytes = 8;

// The stream's size, leaving its position at 0.
std::int64_t StreamSize(std::istream& stream) {
  // Clearing first lets a stream that an earlier read left at its end or failed be sought again,
  // so both Completed and StoreUpload can measure it.
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  stream.seekg(0, std::ios::beg);
  if (size < 0 || !stream) throw std::runtime_error("Cannot take the size of the uploaded file");
  return size;
}

// The GUID's standard text without braces: 36 characters, upper-case hexadecimal digits.
std::string NewGuidText() {
  // Poco gives 36 characters with dashes and lower-case hex digits; only a to f are raised, so
  // digits and dashes stay as they are.
  std::string text = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
  std::ranges::transform(text, text.begin(), [](char c) {
    return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

std::string OsReason(int error) { return std::system_category().message(error); }

void WriteOrThrow(int fd, const char* data, std::size_t size, const fs::path& path) {
  if (!WriteAll(fd, data, size)) {
    const int error = errno;
    throw std::runtime_error("Cannot write the uploaded photo to " + path.string() + ": " + OsReason(error));
  }
}

}  // namespace

std::string UploadExtension(const unsigned char* header, std::size_t bytesRead) {
  // A header shorter than four bytes always gives .bin. With four or more, the PNG signature's
  // first four bytes give .png and the JPEG start FF D8 FF gives .jpg.
  if (bytesRead >= 4) {
    if (header[0] == 0x89 && header[1] == 0x50 && header[2] == 0x4E && header[3] == 0x47) return ".png";
    if (header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF) return ".jpg";
  }
  return ".bin";
}

fs::path StoreUpload(std::istream& upload, const fs::path& folder, std::int32_t respId, std::int32_t jobId) {
  const std::int64_t size = StreamSize(upload);

  std::array<unsigned char, kHeaderBytes> header{};
  upload.read(reinterpret_cast<char*>(header.data()), header.size());
  const auto bytesRead = static_cast<std::size_t>(std::max<std::streamsize>(upload.gcount(), 0));
  // Reading the header can set eof on a short upload; clearing and rewinding lets the full copy
  // below start at byte 0.
  upload.clear();
  upload.seekg(0, std::ios::beg);
  const std::string extension = UploadExtension(header.data(), bytesRead);

  // For respId 7 and jobId 1234, a PNG upload becomes 7_1234_<GUID>.png; the GUID keeps repeated
  // uploads for the same person and job apart.
  const fs::path fullPath =
      folder / (std::to_string(respId) + "_" + std::to_string(jobId) + "_" + NewGuidText() + extension);

  FileDescriptor out(::open(fullPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) {
    const int error = errno;
    throw std::runtime_error("Cannot create the file " + fullPath.string() + ": " + OsReason(error));
  }
  // A 300 KB upload copies through one 300 KB buffer in a single pass, and a 5 MiB upload reuses a
  // 1 MiB buffer five times. A size of zero still allocates one byte, and the loop never runs.
  const std::size_t bufferBytes = static_cast<std::size_t>(std::min(kCopyBufferBytes, size));
  const auto buffer = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(bufferBytes, 1));
  std::int64_t copied = 0;
  while (copied < size) {
    const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(bufferBytes, size - copied));
    upload.read(buffer.get(), want);
    const std::streamsize got = upload.gcount();
    if (got > 0) WriteOrThrow(out.get(), buffer.get(), static_cast<std::size_t>(got), fullPath);
    copied += got;
    // A short read means the stream held fewer bytes than measured; throwing stops the copy
    // instead of looping with no progress.
    if (got < want) {
      throw std::runtime_error("The upload ended after " + std::to_string(copied) + " of " +
                               std::to_string(size) + " bytes while being stored as " + fullPath.string());
    }
  }
  // close can report a write error that was put off until then, so its failure also counts as a
  // failed store.
  if (!out.close()) {
    const int error = errno;
    throw std::runtime_error("Cannot write the uploaded photo to " + fullPath.string() + ": " +
                             OsReason(error));
  }
  return fullPath;
}

TfrmCUpload::TfrmCUpload(ui::TUniGUISession& session) : ui::TUnimForm(session, "frmCUpload") {
  Caption = "File Upload";
  ShowTitle = true;
  // Both buttons only decorate the title bar: no handler is bound.
  ui::TUnimTitleButton& add = AddTitleButton(1);
  add.IconCls = "add";
  add.Separator = true;
  AddTitleButton(1, "OK").IconCls = "add";

  UnimFileUploadButton1 = &Create<ui::TUnimFileUploadButton>("UnimFileUploadButton1", *this);
  UnimFileUploadButton1->Left = 0;
  UnimFileUploadButton1->Top = 0;
  UnimFileUploadButton1->Width = 320;
  UnimFileUploadButton1->Height = 481;
  UnimFileUploadButton1->Caption = "UnimFileUploadButton1";
  UnimFileUploadButton1->Accept = "image";
  UnimFileUploadButton1->Capture = "camera";
  UnimFileUploadButton1->MaxFiles = 20;
  UnimFileUploadButton1->MultipleFiles = false;
  UnimFileUploadButton1->DragDrop = false;
  UnimFileUploadButton1->MaxFileSize = 0;
  ui::TUploadMessages& messages = UnimFileUploadButton1->Messages;
  messages.Uploading = "Uploading...";
  messages.PleaseWait = "Please Wait";
  messages.Cancel = "Cancel";
  messages.Processing = "Processing...";
  messages.UploadError = "Upload Error";
  messages.Upload = "Upload";
  messages.NoFileError = "Please select a file";
  messages.BrowseText = "Browse...";
  messages.UploadTimeout = "Timeout occurred...";
  messages.MaxSizeError = "File is bigger than maximum allowed size";
  messages.MaxFilesError = "You can upload maximum %d files.";
  UnimFileUploadButton1->OnCompleted = Bind(&TfrmCUpload::UnimFileUploadButton1Completed);
}

void TfrmCUpload::UnimFileUploadButton1Completed(ui::TUnimControl& /*Sender*/, std::istream& AStream) {
  const TPhotoLabelFields fields{sSerial, sMfg, sSize};
  BeginPhotoRecording(fields);
  // An upload under kMinUploadBytes ends here with no message, after the fields were emptied;
  // nothing is stored or recorded.
  if (StreamSize(AStream) < kMinUploadBytes) return;

  // sPath names only a completely stored upload.
  sPath = StoreUpload(AStream, PhotoTempFolder(), iRespID, iJobID).string();
  // Exceptions from StoreUpload leave sPath holding the previous upload's path, and RecordPhoto is
  // not reached.
  RecordPhoto(sPath, fields, iRespID, iJobID, *this);
}

TfrmCUpload& frmCUpload() { return UniMainModule().GetFormInstance<TfrmCUpload>(); }
