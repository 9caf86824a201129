/*
 * Runs a Query's statement through the connection's provider session and keeps every row in memory
 * for navigation. SetSQL derives the parameter list from the markers. Open sends that list, checks
 * the persistent fields against the returned columns and moves to the first row. FieldByName then
 * reads the current row, typing the value from a matching FieldDef.
 */
#include "platform/db/Query.h"

#include <algorithm>

#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Provider.h"
#include "platform/db/SqlText.h"

namespace db {

Field::Field(std::string name, DataType type, Value value)
    : name_(std::move(name)), type_(type), value_(std::move(value)) {}

std::int32_t Field::AsInteger() const { return value_.AsInteger("field '" + name_ + "'"); }

std::string Field::AsString() const { return value_.AsString(); }

double Field::AsFloat() const { return value_.AsFloat("field '" + name_ + "'"); }

Query::Query(Connection& connection) : connection_(connection) {}

void Query::SetSQL(std::string sql) {
  // Changing the text discards any open result and every parameter value set before, so parameters
  // are set after SetSQL.
  Close();
  sql_ = std::move(sql);
  params_.clear();
  for (auto& name : ParamNames(sql_)) {
    params_.emplace_back(std::move(name), DataType::Unknown, 0, ParamDirection::Input);
  }
}

void Query::AddField(FieldDef field) { fields_.push_back(std::move(field)); }

Param& Query::ParamByName(std::string_view name) { return FindParam(params_, name); }

void Query::Open() {
  if (active_) return;
  ResultSet result = connection_.Session().RunQuery(sql_, params_);
  for (const auto& field : fields_) {
    const bool present = std::ranges::any_of(
        result.columns, [&](const std::string& column) { return SameName(column, field.Name); });
    // Thrown before any member changes, so the query stays closed.
    if (!present) throw DatabaseError("Field '" + field.Name + "' not found");
  }
  columns_ = std::move(result.columns);
  rows_ = std::move(result.rows);
  row_ = 0;
  active_ = true;
}

void Query::Close() {
  active_ = false;
  columns_.clear();
  rows_.clear();
  row_ = 0;
}

int Query::RecordCount() const { return active_ ? static_cast<int>(rows_.size()) : 0; }

void Query::Next() {
  // Next stops one past the last row, where Eof holds; an empty result is at Eof right after Open.
  if (row_ < rows_.size()) ++row_;
}

bool Query::Eof() const { return row_ >= rows_.size(); }

Field Query::FieldByName(std::string_view name) const {
  if (!active_) throw DatabaseError("Cannot read field '" + std::string(name) + "': query is closed");
  const auto column = std::ranges::find_if(columns_, [&](const std::string& c) { return SameName(c, name); });
  if (column == columns_.end()) throw DatabaseError("Field '" + std::string(name) + "' not found");
  if (Eof()) throw DatabaseError("Cannot read field '" + std::string(name) + "': no current record");
  const auto index = static_cast<std::size_t>(column - columns_.begin());
  const auto declared =
      std::ranges::find_if(fields_, [&](const FieldDef& f) { return SameName(f.Name, name); });
  // A column read without a persistent field is typed Unknown.
  const DataType type = declared == fields_.end() ? DataType::Unknown : declared->Type;
  return Field(*column, type, rows_[row_][index]);
}

}  // namespace db
