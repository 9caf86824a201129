#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace labelkite::test {

// An empty folder under the system's temp folder, named after this process and `name`.
inline std::filesystem::path FreshTempFolder(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("labelkite-test-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace labelkite::test
