#pragma once

#include <stdexcept>
#include <string>

namespace db {

// The one exception type of the database layer. Errors that come from a database client carry
// that client's message unchanged; errors of our own (a missing field, a range error) say what
// failed and where.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace db
