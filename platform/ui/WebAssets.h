#pragma once

// The page, its script and its style, compiled into the program (generated from www/ at build time)
// so the server finds them wherever it runs.

#include <string_view>

namespace ui::webassets {

extern const std::string_view kIndexHtml;  // holds the marker {{TITLE}} for the server's title
extern const std::string_view kAppJs;
extern const std::string_view kAppCss;

}  // namespace ui::webassets
