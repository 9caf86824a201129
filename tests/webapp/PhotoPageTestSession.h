#pragma once

// A session for the camera and upload pages: its data module on a real embedded database file in a
// temp folder, the vision stand-in on loopback, and the image folder in the same temp folder. Handlers
// are fired directly while the session's module is current, as the runtime does around a request.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/UniGUISession.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempFolder.h"
#include "tests/webapp/EmbeddedSession.h"
#include "tools/vision-standin/VisionStandin.h"
#include "webapp/MainModule.h"
#include "webapp/screens/Mainm.h"

namespace labelkite::test {

namespace fs = std::filesystem;

// A reply naming all three label fields.
inline std::string LabelReply(const std::string& manufacturer, const std::string& size,
                              const std::string& serial) {
  return "The label shows a hard disk drive.\nMANUFACTURER: " + manufacturer + "\nHDD SIZE: " + size +
         "\nSERIAL NUMBER: " + serial + "\n";
}

// Bytes that begin with the PNG signature, `size` in all, varied so that copies can be told apart.
inline std::string PngBytes(std::size_t size, char fill = 'p') {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(std::max<std::size_t>(size, bytes.size()), fill);
  bytes.resize(size);
  return bytes;
}

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names of the entries directly in `folder`, sorted; empty when it does not exist.
inline std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// One row of databearingdevices; a null id reads as "".
struct DriveRow {
  std::string id;
  std::string hddsize;
  std::string manufacturer;
  std::int64_t respperson_id = 0;
  std::int64_t jobno = 0;
  std::string serialno;
  std::string image_name;
  bool operator==(const DriveRow&) const = default;
};

inline void PrintTo(const DriveRow& row, std::ostream* out) {
  *out << "{id '" << row.id << "', size '" << row.hddsize << "', mfg '" << row.manufacturer << "', person "
       << row.respperson_id << ", job " << row.jobno << ", serial '" << row.serialno << "', image '"
       << row.image_name << "'}";
}

class PhotoPageSession : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(DataFolder());
    fs::create_directories(CacheFolder());
    vision_.setReply(visionstandin::ChatCompletion(LabelReply("Seagate", "2TB", "ZA1B2C3D")));
  }

  void TearDown() override {
    current_.reset();
    session_.reset();
  }

  fs::path DataFolder() const { return temp_.path() / "data"; }
  fs::path DatabaseFile() const { return DataFolder() / "Scrapvault_old.db"; }
  fs::path CacheFolder() const { return temp_.path() / "cache"; }
  // Where recorded photos are filed; not created beforehand, as on a fresh server.
  fs::path ImageFolder() const { return imageFolder_; }
  // The photos filed in the image folder (its "tmp" subfolder left out).
  std::vector<std::string> Filed() const {
    std::vector<std::string> names = NamesIn(ImageFolder());
    std::erase(names, "tmp");
    return names;
  }
  fs::path TemporaryFolder() const { return imageFolder_ / "tmp"; }
  void SetImageFolder(fs::path folder) { imageFolder_ = std::move(folder); }

  // Runs SQL on the database file through a connection of its own, as another client would.
  void Execute(const std::string& sql) const { ExecuteOn(DatabaseFile(), sql); }

  // The recorded drives in the order recorded.
  std::vector<DriveRow> Drives() const {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(raw, &sqlite3_close);
    EXPECT_EQ(opened, SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    const int prepared =
        sqlite3_prepare_v2(database.get(),
                           "SELECT databearingdevices_id, hddsize, manufacturer, respperson_id, "
                           "jobno, serialno, image_name FROM databearingdevices ORDER BY rowid",
                           -1, &statement, nullptr);
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(statement, &sqlite3_finalize);
    EXPECT_EQ(prepared, SQLITE_OK) << sqlite3_errmsg(database.get());
    std::vector<DriveRow> rows;
    if (prepared != SQLITE_OK) return rows;
    const auto text = [&](int column) {
      const auto* value = sqlite3_column_text(statement, column);
      return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
      rows.push_back({text(0), text(1), text(2), sqlite3_column_int64(statement, 3),
                      sqlite3_column_int64(statement, 4), text(5), text(6)});
    }
    return rows;
  }

  // Starts the session (its data module connects, creating the schema where missing) and makes its
  // module current for the test's direct handler calls.
  void StartSession() {
    session_ =
        StartEmbeddedSession(DataFolder(), CacheFolder(), imageFolder_, {vision_.origin(), "test-token"});
    session_->TakeEffects();
    current_ = std::make_unique<ui::CurrentMainModuleScope>(session_->MainModule());
  }

  void Reply(const std::string& content) { vision_.setReply(visionstandin::ChatCompletion(content)); }

  // Messages shown since the last call; fails the test on an alert.
  std::vector<std::string> Messages() {
    ui::TEffects effects = session_->TakeEffects();
    EXPECT_FALSE(effects.Alert.has_value()) << *effects.Alert;
    return effects.Messages;
  }

  // Writes a photo into the session's cache folder, as the runtime does before raising the event.
  std::string CachePhoto(const std::string& name, const std::string& bytes) const {
    const fs::path file = CacheFolder() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

  const TempFolder temp_;
  visionstandin::VisionStandin vision_;
  fs::path imageFolder_ = temp_.path() / "files" / "HDDImage";
  std::unique_ptr<ui::TUniGUISession> session_;
  std::unique_ptr<ui::CurrentMainModuleScope> current_;
};

}  // namespace labelkite::test
