#pragma once

// The SQLite provider's public side: where a database's file lies, and how an application describes
// an embedded database (its schema and its stored procedures) for the provider to run.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Param.h"
#include "platform/db/Value.h"

namespace db {

// The embedded database's file: "<database>.db" in `folder`.
std::filesystem::path EmbeddedDatabasePath(const std::filesystem::path& folder, std::string_view database);

// What an embedded procedure runs its statements on: the calling session's own connection, in its
// auto-commit mode.
class SqliteStatements {
 public:
  // Runs exactly one statement whose "?" markers are bound in order from `values`, to its end;
  // returns all its rows. Throws DatabaseError with SQLite's message.
  virtual std::vector<std::vector<Value>> Run(std::string_view sql, const std::vector<Value>& values) = 0;

 protected:
  ~SqliteStatements() = default;
};

// A procedure call's arguments, in the order the call text names them.
class ProcedureArguments {
 public:
  explicit ProcedureArguments(std::span<Param* const> params) : params_(params) {}

  std::size_t size() const { return params_.size(); }
  // The value argument `index` sends: its value converted to its declared type.
  Value Input(std::size_t index) const;
  // Stores a returned value the way a server does: only into a parameter bound for output.
  void SetOutput(std::size_t index, Value value) const;

 private:
  Param& At(std::size_t index) const;  // throws DatabaseError past the end

  std::span<Param* const> params_;
};

// One stored procedure of an embedded database. A call with another number of arguments than
// `ParameterCount` is refused before `Body` runs.
struct EmbeddedProcedure {
  std::string Name;  // as call texts name it; matched without regard to letter case
  std::size_t ParameterCount = 0;
  std::function<void(SqliteStatements&, const ProcedureArguments&)> Body;
};

// A database file as the file system knows it, whatever path named it.
struct DatabaseFileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const DatabaseFileId&, const DatabaseFileId&) = default;
};

// An embedded database as an application defines it: the schema statements that prepare its file
// (they must be safe to run again: "CREATE TABLE IF NOT EXISTS ..."), and its procedures. A
// connection names its definition; the sessions of a server share one.
//
// The definition also keeps which files it has prepared in this process (write-ahead log switched
// on, schema created), so that only a file's first open prepares it and later opens just set their
// connection's own settings. The record is safe to use from several threads at once.
class EmbeddedDatabase {
 public:
  EmbeddedDatabase(std::string schema, std::vector<EmbeddedProcedure> procedures);

  const std::string& Schema() const { return schema_; }
  // The procedure called `name` (letter case ignored), or nullptr when there is none.
  const EmbeddedProcedure* FindProcedure(std::string_view name) const;

  bool Prepared(const DatabaseFileId& file) const;
  void SetPrepared(const DatabaseFileId& file) const;

 private:
  std::string schema_;
  std::vector<EmbeddedProcedure> procedures_;
  mutable std::mutex preparedMutex_;
  mutable std::set<DatabaseFileId> prepared_;  // grows by one per database file, not per session
};

}  // namespace db
