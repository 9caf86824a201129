#include "db/Error.h"
#include "db/Provider.h"

namespace db {

std::unique_ptr<ProviderSession> OpenSqlServerSession(const Connection&) {
  throw DatabaseError("not implemented");
}

}  // namespace db
