/*
 * Builds the phone main form and runs its three-step flow: a login against Respperson, a
 * job-number check through a stored procedure, then a hand-off to the camera or upload form. The
 * Job No and Capture pages stay disabled until a login returns exactly one row. iRespID and iJobID
 * carry the results forward, and the photo forms copy them at each tap. The login query and the
 * job check both run on the session data module's uniconn, which the login button reconnects
 * before querying.
 */
#include "webapp/screens/Mainm.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/ui/HtmlText.h"
#include "platform/ui/UniGUISession.h"
#include "webapp/MainModule.h"
#include "webapp/screens/camera.h"
#include "webapp/screens/cupload.h"

namespace {

// Shared heights for labels and for edits and buttons, so the rows line up across the three pages.
constexpr int kLabelHeight = 27;
constexpr int kInputHeight = 47;

// A borderless panel at the top of a page, as all three pages hold one.
ui::TUnimPanel& CreatePagePanel(ui::TUnimForm& form, std::string name, ui::TUnimControl& page, int height) {
  // The form owns the panel and the page is its parent; these margins keep it 30 from each side
  // and 50 below the page's top.
  ui::TUnimPanel& panel = form.Create<ui::TUnimPanel>(std::move(name), page);
  panel.Align = ui::TAlign::alTop;
  panel.Height = height;
  panel.Margins = {.Left = 30, .Top = 50, .Right = 30, .Bottom = 30};
  return panel;
}

}  // namespace

// The connection is bound to both data-access members once, here; later reconnects in
// btnLoginClick change its settings, not which connection they use.
TMainmForm::TMainmForm(ui::TUniGUISession& session)
    : ui::TUnimForm(session, "MainmForm"),
      UniQueryLogin(UniMainModule().uniconn),
      UniJobNoCheck(UniMainModule().uniconn) {
  Caption = "Ferrowick Labelkite";
  BorderIcons.clear();
  ShowTitle = false;
  TitleButtons.clear();
  OnBeforeShow = Bind(&TMainmForm::UnimFormBeforeShow);

  // Sheets are added in this order, which fixes their page indices for SetActivePageIndex: 0 is
  // Login, 1 is Job No and 2 is Capture.
  nbTab = &Create<ui::TUnimTabPanel>("nbTab", *this);
  nbTab->Align = ui::TAlign::alClient;
  tsLogin = &Create<ui::TUnimTabSheet>("tsLogin", *nbTab);
  tsLogin->Caption = "Login";
  tsJob = &Create<ui::TUnimTabSheet>("tsJob", *nbTab);
  tsJob->Caption = "Job No";
  tsGallery = &Create<ui::TUnimTabSheet>("tsGallery", *nbTab);
  tsGallery->Caption = "Capture";

  // Login page.
  pnlTop = &CreatePagePanel(*this, "pnlTop", *tsLogin, 287);
  lblUsername = &Create<ui::TUnimLabel>("lblUsername", *pnlTop);
  lblUsername->Caption = "Username:";
  lblUsername->Height = kLabelHeight;
  lblUsername->Margins = {.Left = 3, .Top = 0, .Right = 3, .Bottom = 0};
  UniEUserName = &Create<ui::TUnimEdit>("UniEUserName", *pnlTop);
  UniEUserName->EmptyText = "Login";
  UniEUserName->MaxLength = 50;
  UniEUserName->Height = kInputHeight;
  UniEUserName->Margins = {.Left = 3, .Top = 3, .Right = 3, .Bottom = 15};
  UniEUserName->TabOrder = 1;
  lblPassword = &Create<ui::TUnimLabel>("lblPassword", *pnlTop);
  lblPassword->Caption = "Password:";
  lblPassword->Height = kLabelHeight;
  lblPassword->Margins = {.Left = 3, .Top = 0, .Right = 3, .Bottom = 0};
  UniEPassword = &Create<ui::TUnimEdit>("UniEPassword", *pnlTop);
  UniEPassword->PasswordChar = '*';
  UniEPassword->EmptyText = "Password";
  UniEPassword->MaxLength = 16;
  UniEPassword->Height = kInputHeight;
  UniEPassword->Margins = {.Left = 3, .Top = 3, .Right = 3, .Bottom = 3};
  UniEPassword->TabOrder = 2;
  btnLogin = &Create<ui::TUnimButton>("btnLogin", *pnlTop);
  btnLogin->Caption = "Login";
  btnLogin->Height = kInputHeight;
  btnLogin->Margins = {.Left = 3, .Top = 15, .Right = 3, .Bottom = 3};
  btnLogin->OnClick = Bind(&TMainmForm::btnLoginClick);

  // Job page.
  UnimPanel1 = &CreatePagePanel(*this, "UnimPanel1", *tsJob, 287);
  lblJobNo = &Create<ui::TUnimLabel>("lblJobNo", *UnimPanel1);
  lblJobNo->Caption = "Job Number:";
  lblJobNo->Height = kLabelHeight;
  UnimJobNo = &Create<ui::TUnimNumberEdit>("UnimJobNo", *UnimPanel1);
  UnimJobNo->Height = kInputHeight;
  btnValidate = &Create<ui::TUnimButton>("btnValidate", *UnimPanel1);
  btnValidate->Caption = "Check Job No.";
  btnValidate->Height = kInputHeight;
  btnValidate->OnClick = Bind(&TMainmForm::btnValidateClick);
  lblInfo = &Create<ui::TUnimLabel>("lblInfo", *UnimPanel1);
  lblInfo->Align = ui::TAlign::alBottom;
  lblInfo->Height = kInputHeight;

  // Capture page.
  UnimPanel2 = &CreatePagePanel(*this, "UnimPanel2", *tsGallery, 159);
  lblJobNo2 = &Create<ui::TUnimLabel>("lblJobNo2", *UnimPanel2);
  lblJobNo2->Caption = "Job Number:";
  lblJobNo2->Height = kLabelHeight;
  btnCamera = &Create<ui::TUnimButton>("btnCamera", *UnimPanel2);
  btnCamera->Caption = "Camera";
  btnCamera->Height = kInputHeight;
  btnCamera->OnClick = Bind(&TMainmForm::btnCameraClick);
  btnUpload = &Create<ui::TUnimButton>("btnUpload", *UnimPanel2);
  btnUpload->Caption = "Upload...";
  btnUpload->Height = kInputHeight;
  btnUpload->OnClick = Bind(&TMainmForm::btnUploadClick);

  // btnLoginClick fills the two named parameters; only rows whose emp_id is 'Active' can match.
  UniQueryLogin.SetSQL(
      "Select respperson_id, company_id, respperson_name, E_First, emp_id, E_Email, Passwor, "
      "location, E_rights,\n"
      "Respperson_rights, restricted_item_access from Respperson where emp_id = 'Active' and "
      "E_Email = :Username and Passwor = :password");
  using db::DataType;
  // Declared types and sizes of the selected columns; after Open, btnLoginClick reads
  // respperson_id and respperson_name through them.
  UniQueryLogin.AddField({"respperson_id", DataType::Integer, 0});
  UniQueryLogin.AddField({"company_id", DataType::Integer, 0});
  UniQueryLogin.AddField({"respperson_name", DataType::String, 50});
  UniQueryLogin.AddField({"E_First", DataType::String, 30});
  UniQueryLogin.AddField({"emp_id", DataType::String, 10});
  UniQueryLogin.AddField({"E_Email", DataType::String, 50});
  UniQueryLogin.AddField({"Passwor", DataType::String, 15});
  UniQueryLogin.AddField({"location", DataType::Integer, 0});
  UniQueryLogin.AddField({"E_rights", DataType::Float, 0});
  UniQueryLogin.AddField({"Respperson_rights", DataType::Float, 0});
  UniQueryLogin.AddField({"restricted_item_access", DataType::String, 1});

  using db::ParamDirection;
  // These parameter names must match the ParamByName calls in btnValidateClick: jobno is written
  // there and ret_status is read back after ExecProc.
  UniJobNoCheck.SetStoredProcName("UNIGUI_validate_jobno;1");
  UniJobNoCheck.SetSQL("{:RETURN_VALUE = CALL UNIGUI_validate_jobno;1 (:jobno, :ret_status)}");
  UniJobNoCheck.AddParam("RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result);
  UniJobNoCheck.AddParam("jobno", DataType::Float, 0, ParamDirection::Input);
  UniJobNoCheck.AddParam("ret_status", DataType::String, 5, ParamDirection::InputOutput).SetAsString("TRUE");
}

// Runs before every showing, so coming back to the form disables the pages a login opened; iRespID
// and iJobID are left as they were.
void TMainmForm::UnimFormBeforeShow(ui::TUnimControl& /*Sender*/) {
  nbTab->SetActivePageIndex(0);
  tsJob->SetEnabled(false);
  tsGallery->SetEnabled(false);
}

void TMainmForm::btnLoginClick(ui::TUnimControl& /*Sender*/) {
  TUniMainModule& module = UniMainModule();
  db::Connection& connection = module.uniconn;
  // Dropping the connection first makes the settings applied below take effect when it reconnects.
  connection.SetConnected(false);

  // All seven settings on every press, from the deployment the module connected with, so the login
  // reaches the same database whatever the connection held before.
  ApplyConnectionSettings(connection, module.Deployment());

  // A failure can show up as an exception or as a connection that stays closed; both are checked,
  // and either one returns before the query runs.
  try {
    connection.SetConnected(true);
  } catch (const std::exception& error) {
    ShowMessage(std::string("Database connection failed: ") + error.what());
    return;
  }
  if (!connection.Connected()) {
    ShowMessage("Unable to establish database connection. Please check your network and try again.");
    return;
  }

  // Closing first makes Open run the query again with the new parameters instead of keeping the
  // previous result.
  UniQueryLogin.Close();
  UniQueryLogin.ParamByName("Username").SetAsString(UniEUserName->Text());
  UniQueryLogin.ParamByName("Password").SetAsString(UniEPassword->Text());
  try {
    UniQueryLogin.Open();
  } catch (const std::exception& error) {
    ShowMessage(std::string("Login query failed: ") + error.what());
    return;
  }

  // Zero rows means no active person has this e-mail and password; more than one row returns with
  // no message and leaves the pages as they were.
  const int rows = UniQueryLogin.RecordCount();
  if (rows == 0) {
    ShowMessage("Login failed, please retry");
    return;
  }
  if (rows > 1) return;

  // Both values are read before anything changes, so a row that cannot be read leaves the form
  // as it was.
  const std::int32_t respPersonId = UniQueryLogin.FieldByName("respperson_id").AsInteger();
  const std::string name = UniQueryLogin.FieldByName("respperson_name").AsString();

  // Page 1 is Job No; enabling Capture here is what lets a later job check bring the user there.
  nbTab->SetActivePageIndex(1);
  tsJob->SetEnabled(true);
  tsGallery->SetEnabled(true);
  iRespID = respPersonId;
  // The caption is HTML; the name is data and must not become markup.
  lblInfo->SetCaption(ui::HtmlEscape(name) + "<br/>RespID: " + std::to_string(iRespID));
}

void TMainmForm::btnValidateClick(ui::TUnimControl& /*Sender*/) {
  // The edit's text is "0" for every way of typing zero, so this refuses exactly no value and zero.
  const std::string text = UnimJobNo->Text();
  if (text.empty() || text == "0") {
    ShowMessage("Error: Job Number is blank");
    return;
  }

  // Converted before jobno is touched: an out-of-range number leaves the procedure's parameters and
  // the form as they were.
  const std::int32_t iInt = JobNumberOf(UnimJobNo->Value());
  // The truncated whole number is what gets sent, so 42.7 is checked as 42, and that 42 becomes
  // iJobID.
  UniJobNoCheck.ParamByName("jobno").SetAsFloat(static_cast<double>(iInt));
  // Exceptions from ExecProc leave the handler here, before the page or iJobID changes.
  UniJobNoCheck.ExecProc();
  const std::string sStr = UniJobNoCheck.ParamByName("ret_status").AsString();
  if (JobStatusRefuses(sStr)) {
    ShowMessage("Invalid Job Number");
    return;
  }

  nbTab->SetActivePageIndex(2);
  lblJobNo2->SetCaption("Job No: " + ui::HtmlEscape(std::to_string(iInt)));
  iJobID = iInt;
}

void TMainmForm::btnCameraClick(ui::TUnimControl& /*Sender*/) {
  // frmCamera creates the form on first use and returns the same one afterwards; the ids are
  // copied on every tap, so a job confirmed later still reaches it.
  TfrmCamera& camera = frmCamera();
  camera.iRespID = iRespID;
  camera.iJobID = iJobID;
  camera.Show();
}

void TMainmForm::btnUploadClick(ui::TUnimControl& /*Sender*/) {
  TfrmCUpload& upload = frmCUpload();
  upload.iRespID = iRespID;
  upload.iJobID = iJobID;
  upload.Show();
}

std::int32_t JobNumberOf(double value) {
  // Truncation goes toward zero, and the bounds test that whole number: 42.9 gives 42, -3.7 gives
  // -3, -2147483648.5 gives -2147483648 and passes, and 2147483648.0 throws. Infinities stay
  // infinite after std::trunc and fail the bounds.
  const double whole = std::trunc(value);
  // Written so that NaN fails the test too.
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
    // The message shows the value as typed, formatted by ui::FormatGeneral, not the truncated one.
    throw std::range_error("Job number " + ui::FormatGeneral(value) +
                           " is outside the range of a 32-bit integer (-2147483648 to 2147483647)");
  }
  return static_cast<std::int32_t>(whole);
}

bool JobStatusRefuses(std::string_view status) { return status == "FALSE"; }
