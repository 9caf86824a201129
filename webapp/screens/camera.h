#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/UnimForm.h"
#include "platform/ui/UnimMediaControls.h"

namespace ui {
class TUniGUISession;
}

// The camera page: a live camera view that fills the page. Every picture taken is recognised,
// recorded against iRespID and iJobID, and filed in the image folder under the new record's id.
class TfrmCamera : public ui::TUnimForm {
 public:
  explicit TfrmCamera(ui::TUniGUISession& session);

  ui::TUnimFSCamera* UnimFSCamera1 = nullptr;  // owned by the form

  // Set by the capture page before it shows this form.
  std::int32_t iRespID = 0;  // respperson_id of the logged-in person
  std::int32_t iJobID = 0;   // the confirmed job number; 0 while none was confirmed
  // The label fields read from the latest picture; emptied at the start of every recording.
  std::string sSerial;
  std::string sMfg;
  std::string sSize;

  // Title button 2 starts the front camera, 3 the back camera, 4 takes a picture; others do nothing.
  void UnimFormTitleButtonClick(ui::TUnimTitleButton& Sender);
  // Tells the user the browser's camera error: its name, a space and its message.
  void UnimFSCamera1CameraError(ui::TUnimControl& Sender, const std::string& Name, const std::string& Error);
  // Records the picture at PathImage (see RecordPhoto in PhotoRecording.h). Exceptions of the vision
  // call and the recording leave the handler for the runtime's alert.
  void UnimFSCamera1CameraOnGetImage(ui::TUnimControl& Sender, const std::string& PathImage);
};

// The current session's camera form, created on first use. Call only while a session's request is
// being handled (as UniMainModule()).
TfrmCamera& frmCamera();
