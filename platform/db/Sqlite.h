#pragma once

#include <filesystem>
#include <string_view>

namespace db {

// The embedded database's file: "<database>.db" in `folder`.
std::filesystem::path EmbeddedDatabasePath(const std::filesystem::path& folder, std::string_view database);

// The embedded database's procedure names, as call texts name them.
inline constexpr std::string_view kValidateJobNoProc = "UNIGUI_validate_jobno;1";
inline constexpr std::string_view kAddDriveProc = "UNIGUI_add_dbdevices_hdd;1";

}  // namespace db
