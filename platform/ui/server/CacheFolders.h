#pragma once

#ifndef LABELKITE_UI_RUNTIME_PRIVATE
#error "platform/ui/server/ is private to the phone-forms runtime"
#endif

// The sessions' cache folders in the server's temp folder: each named by 32 random hex digits, so
// that what an earlier run of the server left there can be told from anything else.

#include <filesystem>
#include <vector>

namespace ui::server {

// A new, empty cache folder in `tempFolder` (made when missing), with a trailing separator. Throws
// EUniGUIError naming the folder when it cannot be made.
std::filesystem::path MakeCacheFolder(const std::filesystem::path& tempFolder);

// The folders in `tempFolder` that are named as cache folders are; none when it does not exist. Throws
// EUniGUIError naming the folder when it cannot be read.
std::vector<std::filesystem::path> FindCacheFolders(const std::filesystem::path& tempFolder);

// Removes each folder with everything in it. Throws EUniGUIError naming the first that cannot be
// removed.
void RemoveCacheFolders(const std::vector<std::filesystem::path>& folders);

}  // namespace ui::server
