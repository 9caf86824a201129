/*
 * Checks how db::Value reads as text, integer and float. Integer reads refuse anything outside
 * 32-bit int range and any fraction, NaN or stray characters. A Param's range error names the
 * parameter.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/db/Error.h"
#include "platform/db/Param.h"
#include "platform/db/Value.h"

namespace {

using db::Value;

TEST(ValueTest, ReadsAsText) {
  // A null Value reads as empty text, 0 and 0.0.
  EXPECT_EQ(Value().AsString(), "");
  EXPECT_EQ(Value::Integer(-2147483648LL).AsString(), "-2147483648");
  EXPECT_EQ(Value::Float(12.0).AsString(), "12");
  EXPECT_EQ(Value::Float(0.1).AsString(), "0.1");
  EXPECT_EQ(Value::Text("TRUE").AsString(), "TRUE");
}

TEST(ValueTest, ReadsAsCheckedInteger) {
  EXPECT_EQ(Value().AsInteger(), 0);
  EXPECT_EQ(Value::Integer(2147483647).AsInteger(), 2147483647);
  // -2147483648.0 is exactly int's minimum, so it converts; 2147483648.0 and 1.5 below do not.
  EXPECT_EQ(Value::Float(-2147483648.0).AsInteger(), std::numeric_limits<int>::min());
  EXPECT_EQ(Value::Text("-17").AsInteger(), -17);
  for (const Value& bad :
       {Value::Integer(2147483648LL), Value::Integer(-2147483649LL), Value::Float(2147483648.0),
        Value::Float(1.5), Value::Float(std::numeric_limits<double>::quiet_NaN()), Value::Text("12x"),
        Value::Text(""), Value::Text("99999999999")}) {
    SCOPED_TRACE(bad.AsString());
    EXPECT_THROW(bad.AsInteger(), db::DatabaseError);
  }
}

TEST(ValueTest, ReadsAsFloat) {
  EXPECT_EQ(Value().AsFloat(), 0.0);
  EXPECT_EQ(Value::Integer(7).AsFloat(), 7.0);
  EXPECT_EQ(Value::Text("2.5").AsFloat(), 2.5);
  EXPECT_THROW(Value::Text("two").AsFloat(), db::DatabaseError);
}

TEST(ValueTest, RangeErrorNamesTheParameter) {
  db::Param param("jobno", db::DataType::Integer, 0, db::ParamDirection::Input);
  // 2 to the 40th is far beyond int, so the integer read must fail and name the parameter.
  param.SetValue(Value::Integer(1LL << 40));
  try {
    param.AsInteger();
    FAIL() << "no range error";
  } catch (const db::DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("parameter 'jobno'"), std::string::npos) << error.what();
  }
}

}  // namespace
