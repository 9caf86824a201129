// labelkite-ui-page-server: the runtime with two small forms on an ephemeral loopback port, for the
// page's browser tests. Its program folder is the folder it runs from. Prints "http <port>" and
// "ready", and stops when its standard input closes.

#include <ui/UniGUI.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <string>

namespace {

struct PageModule : ui::TUniGUIMainModule {
  int clicks = 0;
};

PageModule& UniMainModule() { return static_cast<PageModule&>(ui::CurrentMainModule()); }

class SecondForm : public ui::TUnimForm {
 public:
  explicit SecondForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "SecondForm") {
    Caption = "Second";
    auto& back = AddTitleButton(0);
    back.UI = "back";
    back.Separator = true;
    AddTitleButton(4, "S");
    OnTitleButtonClick = Bind(&SecondForm::TitleButtonClick);
  }
  void TitleButtonClick(ui::TUnimTitleButton& sender) {
    ShowMessage("Title button " + std::to_string(sender.ButtonId));
  }
};

class CounterForm : public ui::TUnimForm {
 public:
  explicit CounterForm(ui::TUniGUISession& session) : ui::TUnimForm(session, "CounterForm") {
    Caption = "Counter";
    ShowTitle = false;
    BorderIcons.clear();
    pnl = &Create<ui::TUnimPanel>("pnl", *this);
    pnl->Margins = {30, 50, 30, 30};
    lblCount = &Create<ui::TUnimLabel>("lblCount", *pnl);
    lblCount->Height = 27;
    btnCount = &Create<ui::TUnimButton>("btnCount", *pnl);
    btnCount->Caption = "Count";
    btnCount->Height = 47;
    btnCount->OnClick = Bind(&CounterForm::btnCountClick);
    btnFail = &Create<ui::TUnimButton>("btnFail", *pnl);
    btnFail->Caption = "Fail";
    btnFail->OnClick = Bind(&CounterForm::btnFailClick);
    btnOpen = &Create<ui::TUnimButton>("btnOpen", *pnl);
    btnOpen->Caption = "Open";
    btnOpen->OnClick = Bind(&CounterForm::btnOpenClick);
  }
  void btnCountClick(ui::TUnimControl&) {
    const int clicks = ++UniMainModule().clicks;
    lblCount->Caption = "Clicked " + std::to_string(clicks);
    ShowMessage("Clicked " + std::to_string(clicks));
  }
  void btnFailClick(ui::TUnimControl&) { throw std::runtime_error("Broken <b>handler</b>"); }
  void btnOpenClick(ui::TUnimControl&) { UniMainModule().GetFormInstance<SecondForm>().Show(); }

  ui::TUnimPanel* pnl;
  ui::TUnimLabel* lblCount;
  ui::TUnimButton* btnCount;
  ui::TUnimButton* btnFail;
  ui::TUnimButton* btnOpen;
};

class PageServerModule : public ui::TUniGUIServerModule {
 public:
  PageServerModule() {
    Title = "Page Test";
    SuppressErrors = {ui::TUniErrorKind::errAjax};
  }

 protected:
  void FirstInit() override { InitServerModule(*this); }
};

}  // namespace

int main() {
  try {
    ui::TUniGUIRegistry registry;
    registry.RegisterServerModuleClass<PageServerModule>();
    registry.RegisterMainModuleClass<PageModule>();
    registry.RegisterAppFormClass<CounterForm>();
    ui::TServerOverrides overrides;
    overrides.Port = 0;
    overrides.BindAddress = "127.0.0.1";
    const auto server = ui::CreateServerModule<PageServerModule>(registry, overrides);
    std::cout << "http " << server->BoundPort() << '\n' << "ready" << std::endl;
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    server->Stop();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "labelkite-ui-page-server: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
