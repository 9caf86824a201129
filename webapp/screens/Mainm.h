#pragma once

#include <cstdint>
#include <string_view>

#include "platform/db/Query.h"
#include "platform/db/StoredProc.h"
#include "platform/ui/UnimForm.h"

namespace ui {
class TUniGUISession;
}

// The phone main form of every session: a tab panel with the pages "Login", "Job No" and
// "Capture". It holds who logged in last (iRespID) and which job was confirmed last (iJobID).
// Construct it while the session's data module is current (the session does so): the login query
// runs on that module's connection.
class TMainmForm : public ui::TUnimForm {
 public:
  explicit TMainmForm(ui::TUniGUISession& session);

  // respperson_id of the person who logged in last; 0 until the first successful login.
  std::int32_t iRespID = 0;
  // The job number confirmed last; 0 until one is confirmed. A login never changes it.
  std::int32_t iJobID = 0;

  // Controls, owned by the form.
  ui::TUnimTabPanel* nbTab = nullptr;
  ui::TUnimTabSheet* tsLogin = nullptr;
  ui::TUnimTabSheet* tsJob = nullptr;
  ui::TUnimTabSheet* tsGallery = nullptr;

  ui::TUnimPanel* pnlTop = nullptr;
  ui::TUnimLabel* lblUsername = nullptr;
  ui::TUnimEdit* UniEUserName = nullptr;
  ui::TUnimLabel* lblPassword = nullptr;
  ui::TUnimEdit* UniEPassword = nullptr;
  ui::TUnimButton* btnLogin = nullptr;

  ui::TUnimPanel* UnimPanel1 = nullptr;
  ui::TUnimLabel* lblJobNo = nullptr;
  ui::TUnimNumberEdit* UnimJobNo = nullptr;
  ui::TUnimButton* btnValidate = nullptr;
  ui::TUnimLabel* lblInfo = nullptr;

  ui::TUnimPanel* UnimPanel2 = nullptr;
  ui::TUnimLabel* lblJobNo2 = nullptr;
  ui::TUnimButton* btnCamera = nullptr;
  ui::TUnimButton* btnUpload = nullptr;

  // Checks the typed user name and password against Respperson on the session's connection.
  db::Query UniQueryLogin;
  // Asks the database whether a job number exists ("UNIGUI_validate_jobno;1"). Its ret_status is
  // never assigned by the form: each check sends the status that the last completed run brought back
  // ("TRUE" before the first).
  db::StoredProc UniJobNoCheck;

  // Before each showing: the "Login" page active, "Job No" and "Capture" disabled.
  void UnimFormBeforeShow(ui::TUnimControl& Sender);
  // Reconnects with the login's connection settings and runs the login query; exactly one row logs
  // the person in. Failures are told in a message box and leave the form as it was.
  void btnLoginClick(ui::TUnimControl& Sender);
  // Checks the number in UnimJobNo with UniJobNoCheck. A confirmed number becomes iJobID, is named by
  // lblJobNo2 and brings the user to "Capture"; a blank or refused one is told in a message box.
  // Throws std::range_error for a number outside the 32-bit range (the procedure does not run) and
  // db::DatabaseError when the procedure fails; either leaves the form as it was.
  void btnValidateClick(ui::TUnimControl& Sender);
  // Hand the logged-in person and the last confirmed job (0 while none was) to the session's camera
  // or upload form, created on first use, and show it. Each tap copies both afresh.
  void btnCameraClick(ui::TUnimControl& Sender);
  void btnUploadClick(ui::TUnimControl& Sender);
};

// The job number that a check sends for the number edit's value: the value truncated toward zero.
// Throws std::range_error naming the value when that whole number lies outside the signed 32-bit
// range, or the value is not a finite number.
std::int32_t JobNumberOf(double value);

// Whether the job-number procedure's status refuses the number: only exactly "FALSE" does. Any other
// text confirms it, other letter cases and empty text (a null status) included.
bool JobStatusRefuses(std::string_view status);
