/*
 * Turns what the page sends to the camera view and the upload button into calls of the screen's
 * handlers, and writes the settings the page needs to draw them. A camera picture must be one file
 * of a known image type. MoveToNewNumberedName then moves it to a free random name in the
 * session's cache folder before OnCameraOnGetImage sees its path. An upload is checked whole
 * against the count and size limits before OnCompleted runs once per file, and those runs'
 * failures are gathered into one exception.
 */
#include "platform/ui/UnimMediaControls.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>

#include "platform/errors/FullTextError.h"
#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/UniGUISession.h"
#include "platform/ui/UnimForm.h"
#include "platform/ui/server/PictureNames.h"

namespace ui {
namespace {

// Each attempt of MoveToNewNumberedName draws a fresh number.
constexpr int kMaxNameAttempts = 1000;

// The picture's extension by its declared type ("image/png; x=y" counts as image/png).
std::optional<std::string> PictureExtension(const std::string& contentType) {
  // Keeps only the part before any parameters, then drops all whitespace and lowercases it: "
  // Image/PNG ; q=1" becomes "image/png" and yields ".png".
  std::string type = contentType.substr(0, contentType.find(';'));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
             type.end());
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type == "image/png") return ".png";
  if (type == "image/jpeg") return ".jpeg";
  if (type == "image/svg+xml") return ".svg";
  return std::nullopt;
}

}  // namespace

// The new name is a number from nextNumber plus extension, in folder. A taken name (EEXIST) just
// costs an attempt, and any other failure of link() throws at once. After 1000 taken names it
// throws with the file left where it was.
std::filesystem::path MoveToNewNumberedName(const std::filesystem::path& source,
                                            const std::filesystem::path& folder, const std::string& extension,
                                            const std::function<std::uint32_t()>& nextNumber) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::filesystem::path target = folder / (std::to_string(nextNumber()) + extension);
    // link() fails rather than replace an existing file, which rename() would not.
    if (::link(source.c_str(), target.c_str()) == 0) {
      ::unlink(source.c_str());
      return target;
    }
    if (errno != EEXIST) {
      throw EUniGUIError("Cannot store the picture " + source.string() + " as " + target.string() + ": " +
                         std::strerror(errno));
    }
  }
  throw EUniGUIError("No free name for a picture in " + folder.string());
}

std::uint32_t RandomPictureNumber() {
  // A new device on each call; the number is uniform over 0 to kPictureNumberLimit - 1 inclusive.
  std::random_device random;
  return std::uniform_int_distribution<std::uint32_t>(0, kPictureNumberLimit - 1)(random);
}

// ---- TUnimFSCamera ----

TUnimFSCamera::TUnimFSCamera(std::string name, TUnimControl* parent) : TUnimControl(std::move(name), parent) {
  Height = 480;
}

void TUnimFSCamera::StartCameraFront() {
  activeCamera_ = TCameraKind::Front;
  // A counter rather than a flag, so starting the same camera twice still changes what DescribeTo
  // sends.
  ++cameraStarts_;
}

void TUnimFSCamera::StartCameraBack() {
  activeCamera_ = TCameraKind::Back;
  ++cameraStarts_;
}

void TUnimFSCamera::GetImage() { ++pictureRequests_; }

void TUnimFSCamera::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["width"] = Width;
  // Until the screen starts a camera the page is told the default one; after StartCameraFront or
  // StartCameraBack, the last one started.
  const TCameraKind camera = cameraStarts_ == 0 ? CameraDefault : activeCamera_;
  properties["camera"] = camera == TCameraKind::Front ? "user" : "environment";
  properties["cameraStarts"] = cameraStarts_;
  properties["pictureRequests"] = pictureRequests_;
  properties["getImageOnClick"] = CameraGetImageOnClick;
  // True when any entry is keyed "resize", whatever its script text.
  properties["resizeEvent"] = std::any_of(ClientEvents.begin(), ClientEvents.end(),
                                          [](const auto& handler) { return handler.first == "resize"; });
}

void TUnimFSCamera::HandleClientEvent(const std::string& event, const std::vector<std::string>& params) {
  if (event == "cameraerror") {
    // Exactly two parameters, name then message; anything else is refused even when no handler is
    // set.
    if (params.size() != 2) throw ERefused("Event cameraerror takes a name and a message");
    if (OnCameraError) OnCameraError(*this, params[0], params[1]);
    return;
  }
  // The default client-side resize handler reports resizes; nothing on the server depends on them.
  if (event == "fs_camera_resize") return;
  TUnimControl::HandleClientEvent(event, params);
}

void TUnimFSCamera::HandleClientFiles(const std::string& event, const std::vector<TReceivedFile>& files) {
  if (event != "getimage") {
    TUnimControl::HandleClientFiles(event, files);
    return;
  }
  // Zero files are refused here too, with the same one-picture text.
  if (files.size() != 1) throw ERefused(TooManyClientFilesText(event));
  const auto extension = PictureExtension(files.front().ContentType);
  if (!extension) {
    throw ERefused("Camera " + Name() + " takes no pictures of type \"" + files.front().ContentType + "\"");
  }
  // The screen gets the full new path as text; the file keeps that name until someone else removes
  // it.
  const std::filesystem::path picture = MoveToNewNumberedName(
      files.front().Path, Form().Session().CacheFolder(), *extension, RandomPictureNumber);
  if (OnCameraOnGetImage) OnCameraOnGetImage(*this, picture.string());
}

std::size_t TUnimFSCamera::MaxClientFiles(const std::string& event) const {
  return event == "getimage" ? 1 : TUnimControl::MaxClientFiles(event);
}

std::string TUnimFSCamera::TooManyClientFilesText(const std::string& event) const {
  if (event != "getimage") return TUnimControl::TooManyClientFilesText(event);
  return "Camera " + Name() + " takes one picture at a time";
}

// ---- TUnimFileUploadButton ----

std::string TUnimFileUploadButton::MaxFilesErrorText() const {
  std::string text = Messages.MaxFilesError;
  // Only the first %d is replaced: with MaxFiles 3 the default text reads "You can upload maximum
  // 3 files."
  if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(MaxFiles));
  return text;
}

void TUnimFileUploadButton::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["caption"] = Caption;
  properties["left"] = Left;
  properties["top"] = Top;
  properties["width"] = Width;
  properties["accept"] = Accept;
  properties["capture"] = Capture;
  properties["maxFiles"] = MaxFiles;
  properties["multiple"] = MultipleFiles;
  properties["maxFileSize"] = MaxFileSize;
  // The page gets the max-files text already filled in, so it never sees %d.
  properties["messages"] = {
      {"uploading", Messages.Uploading},       {"pleaseWait", Messages.PleaseWait},
      {"processing", Messages.Processing},     {"uploadError", Messages.UploadError},
      {"noFileError", Messages.NoFileError},   {"uploadTimeout", Messages.UploadTimeout},
      {"maxSizeError", Messages.MaxSizeError}, {"maxFilesError", MaxFilesErrorText()}};
}

std::size_t TUnimFileUploadButton::MaxClientFiles(const std::string& event) const {
  // A negative MaxFiles counts as 0; with MaxFiles -2 any upload that brings a file is refused.
  return event == "upload" ? static_cast<std::size_t>(std::max(0, MaxFiles))
                           : TUnimControl::MaxClientFiles(event);
}

std::string TUnimFileUploadButton::TooManyClientFilesText(const std::string& event) const {
  return event == "upload" ? MaxFilesErrorText() : TUnimControl::TooManyClientFilesText(event);
}

void TUnimFileUploadButton::HandleClientFiles(const std::string& event,
                                              const std::vector<TReceivedFile>& files) {
  if (event != "upload") {
    TUnimControl::HandleClientFiles(event, files);
    return;
  }
  if (files.empty()) throw ERefused(Messages.NoFileError);
  if (files.size() > MaxClientFiles(event)) throw ERefused(TooManyClientFilesText(event));
  if (MaxFileSize > 0) {
    for (const TReceivedFile& file : files) {
      std::error_code error;
      // A size that cannot be read does not refuse the file; if the file is gone, the open below
      // reports it as a failure instead.
      const auto size = std::filesystem::file_size(file.Path, error);
      if (!error && size > static_cast<std::uintmax_t>(MaxFileSize)) throw ERefused(Messages.MaxSizeError);
    }
  }

  // Every received file gets its run of the handler, also after an earlier one failed.
  std::vector<std::string> failures;
  for (const TReceivedFile& file : files) {
    try {
      // Each file gets a stream of its own, closed when this iteration ends, so the handler has to
      // be done with it before it returns.
      std::ifstream stream(file.Path, std::ios::binary);
      if (!stream) {
        throw EUniGUIError("Cannot open the uploaded file " + file.Path.string() + ": " +
                           std::strerror(errno));
      }
      // With no handler set the files are still opened, so an unreadable one still fails the
      // upload.
      if (OnCompleted) OnCompleted(*this, stream);
    } catch (const std::exception& error) {
      failures.emplace_back(errors::FullMessage(error));
    } catch (...) {
      failures.emplace_back("Unknown error");
    }
  }
  if (failures.empty()) return;
  // One alert: each distinct message once, in the order they first came.
  std::string message;
  std::vector<std::string> seen;
  // Failures A, B, A give the message A, a newline, then B.
  for (const std::string& failure : failures) {
    if (std::find(seen.begin(), seen.end(), failure) != seen.end()) continue;
    if (!message.empty()) message += '\n';
    message += failure;
    seen.push_back(failure);
  }
  // Thrown only after every file has had its run, so the handlers of the good files have already
  // done their work.
  throw EUniGUIError(message);
}

}  // namespace ui
