#include "UnimMediaControls.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "UniGUIErrors.h"

namespace ui {

// ---- TUnimFSCamera ----

void TUnimFSCamera::StartCameraFront() {
  activeCamera_ = TCameraKind::Front;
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
  properties["cameraHeight"] = Height;
  properties["camera"] = (cameraStarts_ == 0 ? CameraDefault : activeCamera_) == TCameraKind::Front ? "user"
                                                                                                     : "environment";
  properties["cameraStarts"] = cameraStarts_;
  properties["pictureRequests"] = pictureRequests_;
  properties["getImageOnClick"] = CameraGetImageOnClick;
}

void TUnimFSCamera::HandleClientEvent(const std::string& event, const std::vector<std::string>& params) {
  if (event == "cameraerror") {
    if (params.size() != 2) throw ERefused("Event cameraerror takes a name and a message");
    if (OnCameraError) OnCameraError(*this, params[0], params[1]);
    return;
  }
  if (event == "fs_camera_resize") return;
  TUnimControl::HandleClientEvent(event, params);
}

void TUnimFSCamera::HandleClientFiles(const std::string& event, const std::vector<TReceivedFile>& files) {
  if (event != "getimage" || files.size() != 1) {
    TUnimControl::HandleClientFiles(event, files);
    return;
  }
  // Naming the picture is the runtime's work; the stand-in here passes the stored path on.
  if (OnCameraOnGetImage) OnCameraOnGetImage(*this, files.front().Path.string());
}

// ---- TUnimFileUploadButton ----

void TUnimFileUploadButton::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["caption"] = Caption;
  properties["accept"] = Accept;
  properties["capture"] = Capture;
  properties["maxFiles"] = MaxFiles;
}

void TUnimFileUploadButton::HandleClientFiles(const std::string& event, const std::vector<TReceivedFile>& files) {
  if (event != "upload") {
    TUnimControl::HandleClientFiles(event, files);
    return;
  }
  for (const TReceivedFile& file : files) {
    std::ifstream stream(file.Path, std::ios::binary);
    if (!stream) throw std::runtime_error("Cannot open the uploaded file " + file.Path.string());
    if (OnCompleted) OnCompleted(*this, stream);
  }
}

}  // namespace ui
