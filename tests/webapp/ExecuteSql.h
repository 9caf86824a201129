#pragma once

// Runs SQL on an embedded database file through a connection of its own, as another client would.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

namespace labelkite::test {

inline void ExecuteOn(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open(file.c_str(), &raw);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(raw, &sqlite3_close);
  ASSERT_EQ(opened, SQLITE_OK) << file;
  char* error = nullptr;
  const int result = sqlite3_exec(database.get(), sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(result, SQLITE_OK) << message << "\n" << sql;
}

}  // namespace labelkite::test
