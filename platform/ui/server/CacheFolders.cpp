/*
 * Manages the sessions' cache folders, each a directory named by 32 lower-case hex digits in the
 * temp folder. MakeCacheFolder makes one under a random name, FindCacheFolders lists the ones
 * found there, and RemoveCacheFolders deletes what it is given. Every failure is thrown as
 * EUniGUIError naming the folder.
 */
#include "platform/ui/server/CacheFolders.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/ui/UniGUIErrors.h"
#include "platform/ui/server/RandomHex.h"

namespace ui::server {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameBytes = 16;  // 32 hex digits

bool IsCacheFolderName(const std::string& name) {
  // Upper-case digits fail the check, so a name such as "ABCDEF…" is not taken.
  return name.size() == 2 * kNameBytes && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

fs::path MakeCacheFolder(const fs::path& tempFolder) {
  const fs::path folder = tempFolder / RandomHex(kNameBytes);
  std::error_code error;
  fs::create_directories(tempFolder, error);
  // A folder that exists already is never taken over.
  if (!error && !fs::create_directory(folder, error) && !error) {
    error = std::make_error_code(std::errc::file_exists);
  }
  if (error)
    throw EUniGUIError("Cannot make the session's cache folder " + folder.string() + ": " + error.message());
  // Appending "" adds the trailing separator, e.g. "/tmp/ab…ef/".
  return folder / "";
}

std::vector<fs::path> FindCacheFolders(const fs::path& tempFolder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator entries(tempFolder, error);
  // A missing temp folder yields an empty list; any other error is thrown below.
  if (error == std::errc::no_such_file_or_directory) return found;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    // A link is never one of ours, whatever its name: it is left alone, and so is what it points to.
    const fs::directory_entry& entry = *entries;
    if (IsCacheFolderName(entry.path().filename().string()) && entry.is_directory(error) &&
        !entry.is_symlink(error)) {
      found.push_back(entry.path());
    }
  }
  if (error)
    throw EUniGUIError("Cannot read the temp folder " + tempFolder.string() + ": " + error.message());
  return found;
}

void RemoveCacheFolders(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code error;
    // Folders after the first that fails are not tried.
    fs::remove_all(folder, error);
    if (error)
      throw EUniGUIError("Cannot remove the cache folder " + folder.string() + ": " + error.message());
  }
}

}  // namespace ui::server
