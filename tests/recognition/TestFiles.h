#pragma once

// Files for the recognition tests: a private temporary folder, whole-file reads and writes, and a look at
// which files this process holds open.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testfiles {

// A fresh folder under the system's temporary folder, removed with everything in it.
using labelkite::test::TempFolder;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many of this process's descriptors refer to the file at path.
inline int OpenDescriptorsOf(const std::string& path) {
  const std::filesystem::path target = std::filesystem::weakly_canonical(path);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path linked = std::filesystem::read_symlink(entry.path(), error);
    if (!error && linked == target) ++count;
  }
  return count;
}

}  // namespace testfiles
