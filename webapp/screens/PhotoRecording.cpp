#include "webapp/screens/PhotoRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/posix/FileDescriptor.h"
#include "platform/ui/UnimForm.h"
#include "recognition/AppUtils.h"
#include "webapp/MainModule.h"

namespace fs = std::filesystem;

namespace {

using posix::FileDescriptor;
using posix::WriteAll;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Removes every occurrence of `word`, left to right, without searching the joined text again: as a
// replace-all with an empty replacement does.
std::string RemoveIgnoringCase(std::string_view text, std::string_view word) {
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= word.size() && EqualIgnoringAsciiCase(text.substr(i, word.size()), word)) {
      i += word.size();
    } else {
      result.push_back(text[i++]);
    }
  }
  return result;
}

// What follows the last folder separator.
std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension with its dot in lower case; empty when the name has no dot.
std::string LowerExtension(const std::string& fileName) {
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string extension = fileName.substr(dot);
  for (char& c : extension) c = AsciiLower(c);
  return extension;
}

// The record id names a file in the image folder. The procedure's output is an integer, so this
// holds; anything else (a separator, "..") must never become part of a path.
bool IsDecimalIdentifier(std::string_view id) {
  if (id.starts_with('-')) id.remove_prefix(1);
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool CopyContents(int from, int to) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) return false;
  }
}

// Copies `from` to the new file `to`; fails, touching nothing, when `to` exists. The target is
// created exclusively, so of two sessions filing under the same name one wins and the other fails.
// A copy that breaks off removes the file it created, so no truncated photo takes the name.
bool CopyFileFailIfExists(const fs::path& from, const fs::path& to) {
  const FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return false;
  FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!target.valid()) return false;
  const bool copied = CopyContents(source.get(), target.get());
  if (target.close() && copied) return true;
  std::error_code ignored;
  fs::remove(to, ignored);
  return false;
}

}  // namespace

fs::path PhotoTempFolder() { return UniMainModule().Deployment().ImageFolder / "tmp" / ""; }

void BeginPhotoRecording(TPhotoLabelFields fields) {
  fields.sSerial.clear();
  fields.sSize.clear();
  fields.sMfg.clear();
  // Not reported: storing or filing into a missing folder fails on its own.
  std::error_code ignored;
  fs::create_directories(PhotoTempFolder(), ignored);
}

void RecordPhoto(const std::string& photoPath, TPhotoLabelFields fields, std::int32_t iRespID,
                 std::int32_t iJobID, ui::TUnimForm& form) {
  TUniMainModule& module = UniMainModule();
  std::string reply = AppUtils::CallGrokVision(photoPath, module.Deployment().Vision);
  reply = RemoveIgnoringCase(reply, "Not applicable");
  reply = RemoveIgnoringCase(reply, "None");

  fields.sSerial = AppUtils::ParseSerialNumber(reply);
  fields.sMfg = AppUtils::ParseManufacturer(reply);
  fields.sSize = AppUtils::ParseHDDSize(reply);

  const std::string imageName = FileNamePart(photoPath);
  if (fields.sMfg.empty() && fields.sSize.empty() && fields.sSerial.empty()) {
    form.ShowMessage("Could not detect Hard Drive. Please scan again.");
    return;
  }

  const std::string recordId =
      module.AddProc(fields.sSize, fields.sMfg, fields.sSerial, imageName, iRespID, iJobID);

  // The drive is recorded whatever becomes of the copy; a failed copy is not reported.
  if (IsDecimalIdentifier(recordId)) {
    CopyFileFailIfExists(photoPath, module.Deployment().ImageFolder / (recordId + LowerExtension(imageName)));
  }

  form.ShowMessage("Job Recorded: " + std::to_string(iJobID) + " RespID: " + std::to_string(iRespID) +
                   " HDD: " + fields.sMfg + " Size: " + fields.sSize + " " + fields.sSerial);
}
