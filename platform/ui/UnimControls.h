#pragma once

// Controls of the phone forms. A form creates them with TUnimForm::Create and owns them; screens keep
// plain non-owning pointers. Settings are public members that the screen sets in its constructor and
// its handlers change at will: after every event the runtime sends the page what changed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class TUnimControl;
class TUnimForm;

// A file the page sent, as the runtime stored it before handing it to a control.
struct TReceivedFile {
  std::filesystem::path Path;  // in the session's cache folder
  std::string ContentType;     // as the browser declared it, e.g. "image/png"
};

// Handler of a plain event (click, before show). Sender is the control that raised it.
using TNotifyEvent = std::function<void(TUnimControl& Sender)>;

// Where a control sits in its parent, which stacks its children from top to bottom.
enum class TAlign {
  alTop,     // at the top, below the earlier top-aligned siblings, full width
  alClient,  // takes the space that the top- and bottom-aligned siblings leave
  alBottom,  // at the bottom edge of the parent
};

struct TMargins {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// Base of every control. Its Name is the control's id on the page (id="btnLogin") and in events.
class TUnimControl {
 public:
  TUnimControl(std::string name, TUnimControl* parent);
  virtual ~TUnimControl();
  TUnimControl(const TUnimControl&) = delete;
  TUnimControl& operator=(const TUnimControl&) = delete;

  const std::string& Name() const noexcept { return name_; }
  TUnimControl* Parent() const noexcept { return parent_; }
  const std::vector<TUnimControl*>& Children() const noexcept { return children_; }
  // The form this control belongs to (a form is its own form).
  TUnimForm& Form();
  const TUnimForm& Form() const;

  // Layout. Height in CSS pixels; 0 = as high as the content needs.
  TAlign Align = TAlign::alTop;
  int Height = 0;
  TMargins Margins;
  // A disabled control refuses events; so does every control inside a disabled one.
  bool Enabled = true;
  void SetEnabled(bool enabled) { Enabled = enabled; }

  // True when this control and all its parents are enabled.
  bool EnabledWithParents() const;

  // --- runtime interface (used by the session, not by screens) ---
  // Writes this control's own properties (not its children) for the page.
  virtual void DescribeTo(nlohmann::json& properties) const;
  // Applies the page's current value of an input control; other controls ignore it.
  virtual void AcceptClientValue(const std::string& value);
  // Runs the handler of a page event. Throws ui::ERefused for an event the control lacks.
  virtual void HandleClientEvent(const std::string& event, const std::vector<std::string>& params);
  // Runs the handler of a page event that brought files. Throws ui::ERefused for an event the
  // control lacks (the default).
  virtual void HandleClientFiles(const std::string& event, const std::vector<TReceivedFile>& files);
  // Most files the page may send with `event` (0, the default: the control takes none). The server
  // stops receiving an upload at the file beyond it and refuses with TooManyClientFilesText.
  virtual std::size_t MaxClientFiles(const std::string& event) const;
  virtual std::string TooManyClientFilesText(const std::string& event) const;
  // Whether `child` may be placed in this control.
  virtual bool AcceptsChild(const TUnimControl& child) const;

 protected:
  // Kind of control as the page script knows it ("button", "edit", ...).
  virtual const char* TypeName() const = 0;

 private:
  friend class TUnimForm;
  std::string name_;
  TUnimControl* parent_;
  std::vector<TUnimControl*> children_;
};

// A container without a look of its own (BorderStyle none).
class TUnimPanel : public TUnimControl {
 public:
  using TUnimControl::TUnimControl;

 protected:
  const char* TypeName() const override { return "panel"; }
};

// A text. The caption is HTML: data put into it must be escaped by the caller.
class TUnimLabel : public TUnimControl {
 public:
  using TUnimControl::TUnimControl;
  std::string Caption;
  void SetCaption(std::string caption) { Caption = std::move(caption); }
  void DescribeTo(nlohmann::json& properties) const override;

 protected:
  const char* TypeName() const override { return "label"; }
};

// A one-line text input.
class TUnimEdit : public TUnimControl {
 public:
  using TUnimControl::TUnimControl;
  std::string EmptyText;  // shown while the edit is empty
  int MaxLength = 0;      // characters; 0 = no limit
  char PasswordChar = 0;  // not 0: the input is masked
  int TabOrder = -1;      // -1 = document order

  // The text as the user last sent it (never longer than MaxLength characters).
  const std::string& Text() const noexcept { return text_; }
  void SetText(std::string text);

  void DescribeTo(nlohmann::json& properties) const override;
  void AcceptClientValue(const std::string& value) override;

 protected:
  const char* TypeName() const override { return "edit"; }

 private:
  std::string text_;
};

// A number input that holds no value or a double. Created holding 0.
class TUnimNumberEdit : public TUnimControl {
 public:
  using TUnimControl::TUnimControl;
  int TabOrder = -1;

  // Empty when there is no value, else the value in general format with at most 15 significant digits
  // ("0" for zero and minus zero, "12.9", "1E20", "1.23456789012346E17").
  std::string Text() const;
  // The value; 0 when there is none.
  double Value() const noexcept { return value_.value_or(0.0); }
  bool HasValue() const noexcept { return value_.has_value(); }
  void SetValue(std::optional<double> value) { value_ = value; }

  void DescribeTo(nlohmann::json& properties) const override;
  // Text from the page: a decimal number, or anything else for "no value".
  void AcceptClientValue(const std::string& value) override;

 protected:
  const char* TypeName() const override { return "numberedit"; }

 private:
  std::optional<double> value_ = 0.0;
};

// Text of a number in general format, at most 15 significant digits; scientific from 1E15 up and
// below 1E-5 ("1E20", "1.5E-7"). What TUnimNumberEdit::Text shows.
std::string FormatGeneral(double value);

class TUnimButton : public TUnimControl {
 public:
  using TUnimControl::TUnimControl;
  std::string Caption;
  void SetCaption(std::string caption) { Caption = std::move(caption); }
  TNotifyEvent OnClick;  // event "click"

  void DescribeTo(nlohmann::json& properties) const override;
  void HandleClientEvent(const std::string& event, const std::vector<std::string>& params) override;

 protected:
  const char* TypeName() const override { return "button"; }
};

class TUnimTabSheet;

// Pages with tabs; holds only TUnimTabSheet children, addressed by index in creation order.
// The user may switch to any enabled page; the page sends the active index with every event.
class TUnimTabPanel : public TUnimControl {
 public:
  TUnimTabPanel(std::string name, TUnimControl* parent);

  int ActivePageIndex() const noexcept { return activePageIndex_; }
  // Throws std::out_of_range for an index that names no page.
  void SetActivePageIndex(int index);
  int PageCount() const noexcept { return static_cast<int>(Children().size()); }
  TUnimTabSheet& Pages(int index);

  void DescribeTo(nlohmann::json& properties) const override;
  // Index of the page the user chose; ignored when it names no page or a disabled one.
  void AcceptClientValue(const std::string& value) override;
  bool AcceptsChild(const TUnimControl& child) const override;

 protected:
  const char* TypeName() const override { return "tabpanel"; }

 private:
  int activePageIndex_ = 0;
};

// One page of a TUnimTabPanel. A disabled page refuses events of every control on it.
class TUnimTabSheet : public TUnimControl {
 public:
  using TUnimControl::TUnimControl;
  std::string Caption;
  void SetCaption(std::string caption) { Caption = std::move(caption); }
  void DescribeTo(nlohmann::json& properties) const override;

 protected:
  const char* TypeName() const override { return "tabsheet"; }
};

}  // namespace ui
