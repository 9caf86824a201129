/*
 * Builds the camera page: a camera view that fills the page, worked by title buttons. A captured
 * picture goes through BeginPhotoRecording and RecordPhoto with the ids the capture page copied
 * in.
 */
#include "webapp/screens/camera.h"

#include "platform/ui/UniGUISession.h"
#include "webapp/MainModule.h"
#include "webapp/screens/PhotoRecording.h"

namespace {

// The camera control's own default handler on phone pages.
constexpr const char* kResizeHandler =
    R"(function resize(sender, info, eOpts) {   if(typeof resizeCanvas == 'function') {      resizeCanvas();   }    ajaxRequest(sender, "fs_camera_resize", []); } )";

// Title-button ids shared by the constructor and the click handler; the back button, id 0, has no
// case and does nothing in the handler.
constexpr int kTitleButtonFront = 2;
constexpr int kTitleButtonBack = 3;
constexpr int kTitleButtonShoot = 4;

}  // namespace

TfrmCamera::TfrmCamera(ui::TUniGUISession& session) : ui::TUnimForm(session, "frmCamera") {
  Caption = "Camera";
  ShowTitle = true;
  ui::TUnimTitleButton& back = AddTitleButton(0);
  back.UI = "back";
  back.Separator = true;
  AddTitleButton(kTitleButtonFront, "F");
  AddTitleButton(kTitleButtonBack, "B");
  AddTitleButton(kTitleButtonShoot, "S");
  OnTitleButtonClick = Bind(&TfrmCamera::UnimFormTitleButtonClick);

  UnimFSCamera1 = &Create<ui::TUnimFSCamera>("UnimFSCamera1", *this);
  UnimFSCamera1->Align = ui::TAlign::alClient;
  UnimFSCamera1->Width = 320;
  UnimFSCamera1->Height = 480;
  UnimFSCamera1->CameraDefault = ui::TCameraKind::Back;
  UnimFSCamera1->CameraGetImageOnClick = true;
  UnimFSCamera1->ClientEvents = {{"resize", kResizeHandler}};
  UnimFSCamera1->OnCameraError = Bind(&TfrmCamera::UnimFSCamera1CameraError);
  UnimFSCamera1->OnCameraOnGetImage = Bind(&TfrmCamera::UnimFSCamera1CameraOnGetImage);
}

void TfrmCamera::UnimFormTitleButtonClick(ui::TUnimTitleButton& Sender) {
  switch (Sender.ButtonId) {
    case kTitleButtonFront:
      UnimFSCamera1->StartCameraFront();
      break;
    case kTitleButtonBack:
      UnimFSCamera1->StartCameraBack();
      break;
    case kTitleButtonShoot:
      UnimFSCamera1->GetImage();
      break;
    default:
      break;
  }
}

void TfrmCamera::UnimFSCamera1CameraError(ui::TUnimControl& /*Sender*/, const std::string& Name,
                                          const std::string& Error) {
  ShowMessage(Name + " " + Error);
}

// The fields hold references to sSerial, sMfg and sSize, so BeginPhotoRecording empties these
// members and RecordPhoto fills them in.
void TfrmCamera::UnimFSCamera1CameraOnGetImage(ui::TUnimControl& /*Sender*/, const std::string& PathImage) {
  const TPhotoLabelFields fields{sSerial, sMfg, sSize};
  BeginPhotoRecording(fields);
  RecordPhoto(PathImage, fields, iRespID, iJobID, *this);
}

// Later calls in the same session return the same instance, so iRespID and iJobID stay until the
// main form overwrites them.
TfrmCamera& frmCamera() { return UniMainModule().GetFormInstance<TfrmCamera>(); }
