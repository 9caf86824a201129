#include "db/OdbcStatement.h"

#include "db/Error.h"

namespace db::odbc {

Statement BuildStatement(std::string_view, const std::vector<Param>&) {
  throw DatabaseError("not implemented");
}

void ReadOutputs(const Statement&, std::vector<Param>&) {}

}  // namespace db::odbc
