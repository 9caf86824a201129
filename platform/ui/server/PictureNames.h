#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// How the camera control names its pictures (runtime use; separate so that tests can choose the
// numbers and so force a taken name).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ui {

// The numbers of picture names are below this.
inline constexpr std::uint32_t kPictureNumberLimit = 999'999'999;

// Moves `source` into `folder` as "<n><extension>", n the first number from `nextNumber` whose name is
// free; a file that exists under a name is never replaced. Returns the new full path. Throws
// EUniGUIError when the move fails or 1000 numbers in a row name existing files.
std::filesystem::path MoveToNewNumberedName(const std::filesystem::path& source,
                                            const std::filesystem::path& folder, const std::string& extension,
                                            const std::function<std::uint32_t()>& nextNumber);

// A uniformly random number below kPictureNumberLimit from the system's random source.
std::uint32_t RandomPictureNumber();

}  // namespace ui
