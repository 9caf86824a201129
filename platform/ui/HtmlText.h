#pragma once

#include <string>
#include <string_view>

namespace ui {

// `text` made safe to stand inside HTML: as element content or as a quoted attribute value.
// Screens use it for data they put into captions that render HTML.
std::string HtmlEscape(std::string_view text);

}  // namespace ui
