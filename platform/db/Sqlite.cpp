#include "db/Sqlite.h"

#include "db/Error.h"
#include "db/Provider.h"

namespace db {

std::filesystem::path EmbeddedDatabasePath(const std::filesystem::path& folder,
                                           std::string_view database) {
  return folder / (std::string(database) + ".db");
}

std::unique_ptr<ProviderSession> OpenSqliteSession(const Connection&) {
  throw DatabaseError("not implemented");
}

}  // namespace db
