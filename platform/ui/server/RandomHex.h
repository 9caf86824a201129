#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

#include <cstddef>
#include <string>

namespace ui::server {

// `bytes` bytes from the system's random generator in lower-case hex: session ids and the names of
// cache folders and received files. Throws EUniGUIError when the generator fails.
std::string RandomHex(std::size_t bytes);

}  // namespace ui::server
