/*
 * Implements the controls' server side. Each control writes its page properties in DescribeTo,
 * takes the page's input in AcceptClientValue and runs events in HandleClientEvent or
 * HandleClientFiles. The base class ignores input and refuses events and files. Controls form a
 * tree through parent_ with a form at the root, and Form and EnabledWithParents walk it upward.
 * The edits keep the server's own copy of the value: TUnimEdit cuts text to MaxLength code points,
 * and TUnimNumberEdit holds a finite double or none, shown through FormatGeneral. TUnimTabPanel
 * takes only tab sheets as children and selects only enabled pages from page input.
 */
#include "platform/ui/UnimControls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/UnimForm.h"

namespace ui {
namespace {

const char* AlignName(TAlign align) {
  switch (align) {
    case TAlign::alTop:
      return "top";
    case TAlign::alClient:
      return "client";
    case TAlign::alBottom:
      return "bottom";
  }
  // Reached only for a value outside the listed enumerators.
  return "top";
}

// Length of a UTF-8 text in code points (what the page's maxlength counts, near enough).
std::size_t CodePointCount(const std::string& text) {
  std::size_t count = 0;
  for (const unsigned char c : text) {
    // Counts each byte that is not a continuation byte (10xxxxxx), so "héllo", 6 bytes, counts 5.
    if ((c & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

// The first `limit` code points of a UTF-8 text.
std::string FirstCodePoints(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      // Cuts just before the lead byte of code point limit+1, so a multi-byte character is never
      // split: limit 2 on "héllo" gives "hé", and limit 0 gives "".
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace

// ---- TUnimControl ----

TUnimControl::TUnimControl(std::string name, TUnimControl* parent)
    : name_(std::move(name)), parent_(parent) {}

TUnimControl::~TUnimControl() = default;

// Shares the const overload's walk; the const_cast only restores the constness this call began
// with.
TUnimForm& TUnimControl::Form() { return const_cast<TUnimForm&>(std::as_const(*this).Form()); }

const TUnimForm& TUnimControl::Form() const {
  const TUnimControl* control = this;
  while (control->parent_ != nullptr) control = control->parent_;
  // The root must be a form; a chain of parents that ends elsewhere throws.
  const auto* form = dynamic_cast<const TUnimForm*>(control);
  if (form == nullptr) throw std::logic_error("Control " + name_ + " belongs to no form");
  return *form;
}

bool TUnimControl::EnabledWithParents() const {
  for (const TUnimControl* control = this; control != nullptr; control = control->parent_) {
    if (!control->Enabled) return false;
  }
  return true;
}

void TUnimControl::DescribeTo(nlohmann::json& properties) const {
  properties["type"] = TypeName();
  properties["align"] = AlignName(Align);
  properties["height"] = Height;
  // Sent as a four-number array in Left, Top, Right, Bottom order.
  properties["margins"] = {Margins.Left, Margins.Top, Margins.Right, Margins.Bottom};
  properties["enabled"] = Enabled;
}

void TUnimControl::AcceptClientValue(const std::string& /*value*/) {}

void TUnimControl::HandleClientEvent(const std::string& event, const std::vector<std::string>& /*params*/) {
  throw ERefused("Control " + name_ + " has no event \"" + event + "\"");
}

void TUnimControl::HandleClientFiles(const std::string& event, const std::vector<TReceivedFile>& /*files*/) {
  throw ERefused("Control " + name_ + " takes no files with \"" + event + "\"");
}

// Zero means no files. TooManyClientFilesText then gives the same refusal wording as
// HandleClientFiles.
std::size_t TUnimControl::MaxClientFiles(const std::string& /*event*/) const { return 0; }

std::string TUnimControl::TooManyClientFilesText(const std::string& event) const {
  const std::size_t most = MaxClientFiles(event);
  if (most == 0) return "Control " + name_ + " takes no files with \"" + event + "\"";
  return "Control " + name_ + " takes at most " + std::to_string(most) + " files with \"" + event + "\"";
}

// Tab sheets and forms may not sit under ordinary controls. TUnimTabPanel overrides this to take
// only sheets.
bool TUnimControl::AcceptsChild(const TUnimControl& child) const {
  return dynamic_cast<const TUnimTabSheet*>(&child) == nullptr &&
         dynamic_cast<const TUnimForm*>(&child) == nullptr;
}

// ---- TUnimLabel ----

void TUnimLabel::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["caption"] = Caption;
}

// ---- TUnimEdit ----

void TUnimEdit::SetText(std::string text) {
  // MaxLength 0 or below means no limit. With MaxLength 3, "abcdé" stores "abc".
  text_ = MaxLength > 0 && CodePointCount(text) > static_cast<std::size_t>(MaxLength)
              ? FirstCodePoints(text, static_cast<std::size_t>(MaxLength))
              : std::move(text);
}

void TUnimEdit::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["text"] = text_;
  properties["emptyText"] = EmptyText;
  properties["maxLength"] = MaxLength;
  // Only whether a password character is set reaches the page, not the character itself.
  properties["password"] = PasswordChar != 0;
  properties["tabOrder"] = TabOrder;
}

// The page enforces MaxLength too; the server does not trust it to.
void TUnimEdit::AcceptClientValue(const std::string& value) { SetText(value); }

// ---- TUnimNumberEdit ----

std::string FormatGeneral(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0.0) return "0";  // also -0
  // 15 significant digits in scientific form give the digits and the decimal exponent.
  char buffer[40];
  // %.14e gives 15 significant digits: 1234.5 becomes "1.23450000000000e+03", so digits
  // "123450000000000" and exponent 3, and the loop below trims the digits to "12345".
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  const std::string scientific = buffer;
  const auto ePos = scientific.find('e');
  const int exponent = std::atoi(scientific.c_str() + ePos + 1);
  const bool negative = scientific.front() == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < ePos; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text = negative ? "-" : "";
  // An exponent of 15 or more, or below -5, is written in scientific form: 1e20 gives "1E20" and
  // 1.5e-7 gives "1.5E-7".
  if (exponent >= 15 || exponent < -5) {
    // Appended piece by piece: GCC 12 wrongly sees overlapping copies in `"." + std::string`.
    text += digits.front();
    if (digits.size() > 1) text.append(".").append(digits, 1);
    text.append("E").append(std::to_string(exponent));
  } else if (exponent < 0) {
    // Exponents -1 to -5 get leading zeros: 0.00125 has exponent -3 and digits "125", giving "0."
    // + "00" + "125".
    text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else {
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      // Whole numbers are padded with zeros: 1200 has digits "12" and exponent 3, giving "1200".
      text.append(digits).append(integerDigits - digits.size(), '0');
    } else {
      // 1234.5 with integerDigits 4 gives "1234" + "." + "5".
      text.append(digits, 0, integerDigits).append(".").append(digits, integerDigits);
    }
  }
  return text;
}

// No value gives empty text, so the page shows an empty field.
std::string TUnimNumberEdit::Text() const { return value_ ? FormatGeneral(*value_) : std::string(); }

void TUnimNumberEdit::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["text"] = Text();
  properties["tabOrder"] = TabOrder;
}

void TUnimNumberEdit::AcceptClientValue(const std::string& value) {
  // Anything but a complete finite decimal number (an empty field among them) is "no value".
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t");
  if (first == std::string::npos) {
    value_.reset();
    return;
  }
  const std::string trimmed = value.substr(first, last - first + 1);
  // This filter turns away texts strtod would accept, such as "inf", "nan" or "0x1p3".
  if (trimmed.find_first_not_of("0123456789+-.eE") != std::string::npos) {
    value_.reset();
    return;
  }
  char* end = nullptr;
  const double parsed = std::strtod(trimmed.c_str(), &end);
  // Partial parses such as "1.2.3" or "1e", and overflow such as "1e999", all clear the value.
  if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(parsed)) {
    value_.reset();
    return;
  }
  value_ = parsed;
}

// ---- TUnimButton ----

void TUnimButton::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["caption"] = Caption;
}

void TUnimButton::HandleClientEvent(const std::string& event, const std::vector<std::string>& params) {
  // Any event but click falls through to the base class, which throws ERefused.
  if (event != "click") {
    TUnimControl::HandleClientEvent(event, params);
    return;
  }
  // A click with no OnClick set is accepted and does nothing.
  if (OnClick) OnClick(*this);
}

// ---- TUnimTabPanel ----

TUnimTabPanel::TUnimTabPanel(std::string name, TUnimControl* parent) : TUnimControl(std::move(name), parent) {
  Align = TAlign::alClient;
}

void TUnimTabPanel::SetActivePageIndex(int index) {
  // Unlike AcceptClientValue, a bad index from server code throws, and a disabled page may be
  // chosen here.
  if (index < 0 || index >= PageCount()) {
    throw std::out_of_range("Tab panel " + Name() + " has no page " + std::to_string(index));
  }
  activePageIndex_ = index;
}

TUnimTabSheet& TUnimTabPanel::Pages(int index) {
  if (index < 0 || index >= PageCount()) {
    throw std::out_of_range("Tab panel " + Name() + " has no page " + std::to_string(index));
  }
  // Relies on Children() holding only tab sheets, the only children AcceptsChild below allows.
  return static_cast<TUnimTabSheet&>(*Children()[static_cast<std::size_t>(index)]);
}

void TUnimTabPanel::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["activePage"] = activePageIndex_;
}

void TUnimTabPanel::AcceptClientValue(const std::string& value) {
  char* end = nullptr;
  const long index = std::strtol(value.c_str(), &end, 10);
  // An empty, out-of-range or partly numeric value such as "2x" or "-1" is ignored and the current
  // page is kept.
  if (value.empty() || *end != '\0' || index < 0 || index >= PageCount()) return;
  // Page input cannot select a disabled page.
  if (!Pages(static_cast<int>(index)).Enabled) return;
  activePageIndex_ = static_cast<int>(index);
}

bool TUnimTabPanel::AcceptsChild(const TUnimControl& child) const {
  return dynamic_cast<const TUnimTabSheet*>(&child) != nullptr;
}

// ---- TUnimTabSheet ----

void TUnimTabSheet::DescribeTo(nlohmann::json& properties) const {
  TUnimControl::DescribeTo(properties);
  properties["caption"] = Caption;
}

}  // namespace ui
