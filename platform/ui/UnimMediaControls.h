#pragma once

// The two controls through which photos reach the server: a live camera view and a file-upload
// button. Both hand the screen a file that the runtime has written into the session's cache folder.

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/UnimControls.h"

namespace ui {

enum class TCameraKind {
  Front,  // the "user"-facing camera
  Back,   // the "environment"-facing camera
};

// A picture was taken and written to the file PathImage (full path).
using TCameraGetImageEvent = std::function<void(TUnimControl& Sender, const std::string& PathImage)>;
// The phone's browser refused or failed to start a camera: its error's name and message.
using TCameraErrorEvent =
    std::function<void(TUnimControl& Sender, const std::string& Name, const std::string& Error)>;

// A live view of the phone's camera. When the page builds it, the CameraDefault camera starts.
// Each picture (GetImage, or a tap on the view with CameraGetImageOnClick) is the live frame drawn at
// (Width - 2) x (Height - 2) pixels; the runtime writes it into the session's cache folder under a new
// name, the decimal text of a random number below 999,999,999 plus ".png", ".jpeg" or ".svg" by its
// type, and then raises OnCameraOnGetImage with the file's full path. It never deletes that file.
class TUnimFSCamera : public TUnimControl {
 public:
  // Height (the control's own) starts at 480.
  TUnimFSCamera(std::string name, TUnimControl* parent);

  int Width = 320;
  TCameraKind CameraDefault = TCameraKind::Back;
  bool CameraGetImageOnClick = false;
  // Client-side handlers (ExtEvents): event name and the handler's script text. The page runs no
  // script sent by the server; it knows the camera's own default "resize" handler, which posts
  // "fs_camera_resize" to the server, where it is accepted and ignored.
  std::vector<std::pair<std::string, std::string>> ClientEvents;
  // The page posts "fs_camera_resize" when the view changes size only while ClientEvents holds a
  // "resize" handler, as the control's default one does.

  TCameraGetImageEvent OnCameraOnGetImage;  // page event "getimage" with one file
  TCameraErrorEvent OnCameraError;          // page event "cameraerror", params: name, message

  // Ask the page, after the current event, to start the front or back camera, or to take a picture.
  void StartCameraFront();
  void StartCameraBack();
  void GetImage();

  // --- runtime interface ---
  void DescribeTo(nlohmann::json& properties) const override;
  void HandleClientEvent(const std::string& event, const std::vector<std::string>& params) override;
  // "getimage" with one picture of type image/png, image/jpeg or image/svg+xml: moves it to its new
  // name in the session's cache folder (never replacing a file) and raises OnCameraOnGetImage.
  // Throws ui::ERefused for another type or number of files.
  void HandleClientFiles(const std::string& event, const std::vector<TReceivedFile>& files) override;
  // One picture with "getimage".
  std::size_t MaxClientFiles(const std::string& event) const override;
  std::string TooManyClientFilesText(const std::string& event) const override;

 protected:
  const char* TypeName() const override { return "fscamera"; }

 private:
  TCameraKind activeCamera_ = TCameraKind::Back;
  int cameraStarts_ = 0;     // the page restarts the camera whenever this changes
  int pictureRequests_ = 0;  // the page takes a picture whenever this grows
};

// Texts the upload button shows on the page; %d in MaxFilesError stands for MaxFiles.
struct TUploadMessages {
  std::string Uploading = "Uploading...";
  std::string PleaseWait = "Please Wait";
  std::string Cancel = "Cancel";
  std::string Processing = "Processing...";
  std::string UploadError = "Upload Error";
  std::string Upload = "Upload";
  std::string NoFileError = "Please select a file";
  std::string BrowseText = "Browse...";
  std::string UploadTimeout = "Timeout occurred...";
  std::string MaxSizeError = "File is bigger than maximum allowed size";
  std::string MaxFilesError = "You can upload maximum %d files.";
};

// One received file, complete: AStream reads exactly its bytes. The stream belongs to the control;
// the handler may seek and read it.
using TUploadCompletedEvent = std::function<void(TUnimControl& Sender, std::istream& AStream)>;

// A button that opens the phone's file chooser and sends the chosen files to the server, which
// streams each to a file of its own in the session's cache folder and then raises OnCompleted once
// per file, in the order sent.
class TUnimFileUploadButton : public TUnimControl {
 public:
  using TUnimControl::TUnimControl;

  std::string Caption;
  int Left = 0;
  int Top = 0;
  int Width = 0;        // CSS pixels; 0 = full width
  std::string Accept;   // "image" offers image files; otherwise passed as the file field's accept
  std::string Capture;  // passed as the file field's capture setting ("camera": offer the camera)
  int MaxFiles = 1;     // most files of one upload
  bool MultipleFiles = false;
  bool DragDrop = false;
  std::int64_t MaxFileSize = 0;  // bytes; 0 = no maximum
  TUploadMessages Messages;

  TUploadCompletedEvent OnCompleted;  // page event "upload" with the files

  // Messages.MaxFilesError with MaxFiles in place of %d.
  std::string MaxFilesErrorText() const;

  // --- runtime interface ---
  void DescribeTo(nlohmann::json& properties) const override;
  // "upload" with 1 to MaxFiles files: OnCompleted once per file, in order. An exception from one
  // file's handler does not stop the next files; once all have run, one exception carries the
  // messages of those that failed. Throws ui::ERefused for no file (Messages.NoFileError), more
  // than MaxFiles (MaxFilesErrorText()) or, with a MaxFileSize, a larger file (Messages.MaxSizeError),
  // before any handler runs.
  void HandleClientFiles(const std::string& event, const std::vector<TReceivedFile>& files) override;
  // MaxFiles with "upload"; more are refused with MaxFilesErrorText().
  std::size_t MaxClientFiles(const std::string& event) const override;
  std::string TooManyClientFilesText(const std::string& event) const override;

 protected:
  const char* TypeName() const override { return "fileupload"; }
};

}  // namespace ui
