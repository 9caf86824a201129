/*
 * Checks that ToPositional turns each named :marker into a ? and lists the names in the order the
 * markers appear. Colons inside quotes, brackets or comments are left alone, and so are :: casts
 * and a colon with no name after it. A second test checks that ParamNames gives each name only
 * once, whatever its letter case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/SqlText.h"

namespace {

// One rewrite: the input text, the positional text expected back, and the marker names expected in
// order.
struct Case {
  std::string sql;
  std::string text;
  std::vector<std::string> names;
};

TEST(SqlTextTest, NamedMarkersBecomePositional) {
  // A doubled '' inside a string does not end it, so ":nope" after it stays text. A quote left
  // open keeps everything after it as text. A colon followed by a space, another colon or the end
  // of the text starts no marker.
  const std::vector<Case> cases = {
      {"{:RETURN_VALUE = CALL UNIGUI_validate_jobno;1 (:jobno, :ret_status)}",
       "{? = CALL UNIGUI_validate_jobno;1 (?, ?)}",
       {"RETURN_VALUE", "jobno", "ret_status"}},
      {"where emp_id = 'Active' and E_Email = :Username and Passwor = :password",
       "where emp_id = 'Active' and E_Email = ? and Passwor = ?",
       {"Username", "password"}},
      {"select ':nope', \"a:b\", [c:d] from t where x = :x",
       "select ':nope', \"a:b\", [c:d] from t where x = ?",
       {"x"}},
      {"select 'it''s :nope' where a = :a1_b", "select 'it''s :nope' where a = ?", {"a1_b"}},
      {"select 1 -- :nope\nwhere /* :nope */ a = :a", "select 1 -- :nope\nwhere /* :nope */ a = ?", {"a"}},
      {"select a::int, ': ' where b = :b", "select a::int, ': ' where b = ?", {"b"}},
      {"a = :x or b = :X", "a = ? or b = ?", {"x", "X"}},
      {"trailing colon :", "trailing colon :", {}},
      {"unterminated ':x", "unterminated ':x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const db::PositionalSql positional = db::ToPositional(c.sql);
    EXPECT_EQ(positional.text, c.text);
    // Names are kept as spelled and repeated, so :x and :X give two entries here.
    EXPECT_EQ(positional.names, c.names);
  }
}

TEST(SqlTextTest, DistinctNamesIgnoreLetterCase) {
  // ParamNames keeps only the first spelling of a name and drops later ones that differ only in
  // letter case: x and X give just x.
  EXPECT_EQ(db::ParamNames("a = :x or b = :X or c = :y"), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
