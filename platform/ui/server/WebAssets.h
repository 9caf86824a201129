#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The page and the files it loads, compiled into the program (generated from www/ at build time)
// so the server finds them wherever it runs.

#include <span>
#include <string_view>

namespace ui::webassets {

// One file the page loads, served at "/m/<Name>".
struct TWebAsset {
  std::string_view Name;         // e.g. "app.js"
  std::string_view ContentType;  // with its charset
  std::string_view Bytes;
};

extern const std::string_view kIndexHtml;  // holds the marker {{TITLE}} for the server's title

// Every file but the page itself, in the order the build lists them.
std::span<const TWebAsset> Files();
// The file named `name`, or nullptr.
const TWebAsset* Find(std::string_view name);

}  // namespace ui::webassets
