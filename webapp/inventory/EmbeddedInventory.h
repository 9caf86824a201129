#pragma once

// The inventory database as the embedded SQLite provider runs it, so that the whole road works
// without SQL Server: the tables behind the login query and both procedures, and the procedures'
// bodies.

#include <memory>
#include <string_view>

#include "platform/db/Sqlite.h"

namespace inventory {

// The procedure names, as the call texts name them.
inline constexpr std::string_view kValidateJobNoProc = "UNIGUI_validate_jobno;1";
inline constexpr std::string_view kAddDriveProc = "UNIGUI_add_dbdevices_hdd;1";

// A new definition of the embedded inventory, for a connection's Embedded member. Sessions of one
// server share one.
std::shared_ptr<const db::EmbeddedDatabase> EmbeddedInventory();

}  // namespace inventory
