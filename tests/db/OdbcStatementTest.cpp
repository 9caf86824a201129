/*
 * Checks, with no driver involved, how db::odbc::BuildStatement turns SQL with named :markers and
 * a Param vector into driver text with ? markers plus one Binding per marker, and how ReadOutputs
 * copies output bindings back into the Params. Between those two calls, the tests act as the
 * driver: they write into binding buffers and indicators directly, then build again to show that
 * an output becomes the next input. Texts pass through the windows-1252 code page in both
 * directions. The last test checks how ConnectionString quotes values and which keys it leaves
 * out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db/CodePage.h"
#include "platform/db/Error.h"
#include "platform/db/OdbcStatement.h"
#include "platform/db/Param.h"

namespace {

using db::DataType;
using db::Param;
using db::ParamDirection;
using db::odbc::Binding;

// Each :name marker becomes one binding, the return value included, so this call yields eight
// bindings in marker order.
constexpr const char* kRecordingCall =
    "{:RETURN_VALUE = CALL UNIGUI_add_dbdevices_hdd;1 (:hddsize, :manufacturer, :respperson_id, "
    ":jobno, :serialno, :image_name, :databearingdevices_id)}";

// A return value plus two markers gives three bindings.
constexpr const char* kJobCheckCall = "{:RETURN_VALUE = CALL UNIGUI_validate_jobno;1 (:jobno, :ret_status)}";

// The host's ANSI code page of a Western European Windows server.
const db::CodePage& Ansi() {
  // As a function-local static, it is built on the first call and then shared by every test, so
  // any failure to construct it shows up inside a test.
  static const db::CodePage codePage("windows-1252");
  return codePage;
}

// A fresh vector on each call, so no test sees values set by another; nothing is set here, so any
// parameter a test leaves alone is bound as NULL.
std::vector<Param> RecordingParams() {
  return {{"RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result},
          {"hddsize", DataType::String, 10, ParamDirection::Input},
          {"manufacturer", DataType::String, 50, ParamDirection::Input},
          {"respperson_id", DataType::Integer, 0, ParamDirection::Input},
          {"jobno", DataType::Integer, 0, ParamDirection::Input},
          {"serialno", DataType::String, 50, ParamDirection::Input},
          {"image_name", DataType::String, 100, ParamDirection::Input},
          {"databearingdevices_id", DataType::Integer, 0, ParamDirection::InputOutput}};
}

// memcpy reads the int out of the byte buffer without relying on its alignment.
std::int32_t IntIn(const Binding& b) {
  std::int32_t v = 0;
  std::memcpy(&v, b.buffer.data(), sizeof v);
  return v;
}

// Reads the double from the byte buffer the same way as IntIn, for SQL_C_DOUBLE bindings.
double DoubleIn(const Binding& b) {
  double v = 0;
  std::memcpy(&v, b.buffer.data(), sizeof v);
  return v;
}

// Only meaningful when indicator holds a byte length; a SQL_NULL_DATA indicator is not a length.
std::string TextIn(const Binding& b) {
  return std::string(b.buffer.data(), static_cast<std::size_t>(b.indicator));
}

// What the driver does to an output binding.
void FakeIntOutput(Binding& b, std::int32_t v) {
  // Writes the value and a 4-byte length, as a driver does for a fixed-size output.
  std::memcpy(b.buffer.data(), &v, sizeof v);
  b.indicator = sizeof v;
}

void FakeTextOutput(Binding& b, const std::string& text) {
  // Copies no more than the buffer holds but reports the full length, as a driver does on
  // truncation; "TOO LONG" into a 6-byte buffer leaves an indicator of 8.
  std::memcpy(b.buffer.data(), text.data(), std::min(text.size(), b.buffer.size()));
  b.indicator = static_cast<SQLLEN>(text.size());
}

TEST(OdbcStatementTest, RecordingCallBindsEveryParameterInOrder) {
  auto params = RecordingParams();
  db::FindParam(params, "hddsize").SetAsString("2TB");
  db::FindParam(params, "manufacturer").SetAsString("Seagate");
  db::FindParam(params, "respperson_id").SetAsInteger(42);
  db::FindParam(params, "jobno").SetAsInteger(0);
  db::FindParam(params, "serialno").SetAsString("");
  db::FindParam(params, "image_name").SetAsString("cam_1.png");

  // The ODBC escape braces and the text outside markers pass through unchanged.
  const auto statement = db::odbc::BuildStatement(kRecordingCall, params, Ansi());
  EXPECT_EQ(statement.text, "{? = CALL UNIGUI_add_dbdevices_hdd;1 (?, ?, ?, ?, ?, ?, ?)}");
  ASSERT_EQ(statement.bindings.size(), 8u);

  struct Expected {
    SQLSMALLINT ioType, cType, sqlType;
    SQLULEN columnSize;
  };
  // Result maps to SQL_PARAM_OUTPUT and InputOutput to SQL_PARAM_INPUT_OUTPUT. Integers declared
  // with size 0 get column size 10, and texts get their declared size.
  const std::vector<Expected> expected = {
      {SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10},
      {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10},
      {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 50},
      {SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10},
      {SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10},
      {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 50},
      {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100},
      {SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Binding& b = statement.bindings[i];
    // param is the index of the Param the marker named; here markers and params are in the same
    // order.
    EXPECT_EQ(b.param, i);
    EXPECT_EQ(b.ioType, expected[i].ioType);
    EXPECT_EQ(b.cType, expected[i].cType);
    EXPECT_EQ(b.sqlType, expected[i].sqlType);
    EXPECT_EQ(b.columnSize, expected[i].columnSize);
  }
  EXPECT_EQ(TextIn(statement.bindings[1]), "2TB");
  EXPECT_EQ(TextIn(statement.bindings[2]), "Seagate");
  EXPECT_EQ(IntIn(statement.bindings[3]), 42);
  // A zero is still sent as a 4-byte value, not as NULL.
  EXPECT_EQ(statement.bindings[4].indicator, static_cast<SQLLEN>(sizeof(std::int32_t)));
  EXPECT_EQ(IntIn(statement.bindings[4]), 0);
  EXPECT_EQ(statement.bindings[5].indicator, 0);  // empty text, not NULL
  EXPECT_EQ(TextIn(statement.bindings[6]), "cam_1.png");
  // Never set: goes in as NULL.
  EXPECT_EQ(statement.bindings[7].indicator, SQL_NULL_DATA);
}

TEST(OdbcStatementTest, RecordingOutputComesBackAndGoesInNextTime) {
  auto params = RecordingParams();
  auto first = db::odbc::BuildStatement(kRecordingCall, params, Ansi());
  // Fills the return value and the input-output id as the driver would after executing.
  FakeIntOutput(first.bindings[0], 0);
  FakeIntOutput(first.bindings[7], 1234);
  db::odbc::ReadOutputs(first, params, Ansi());
  // An integer read back can also be read as text.
  EXPECT_EQ(db::FindParam(params, "databearingdevices_id").AsString(), "1234");
  EXPECT_EQ(db::FindParam(params, "RETURN_VALUE").AsInteger(), 0);

  // Built again from the same params, the id that came back goes in as input.
  const auto second = db::odbc::BuildStatement(kRecordingCall, params, Ansi());
  EXPECT_EQ(second.bindings[7].indicator, static_cast<SQLLEN>(sizeof(std::int32_t)));
  EXPECT_EQ(IntIn(second.bindings[7]), 1234);
  // Result parameters send nothing.
  EXPECT_EQ(second.bindings[0].indicator, SQL_NULL_DATA);

  // A NULL from the driver makes the parameter null, and a null parameter reads as an empty
  // string.
  auto third = db::odbc::BuildStatement(kRecordingCall, params, Ansi());
  third.bindings[7].indicator = SQL_NULL_DATA;
  db::odbc::ReadOutputs(third, params, Ansi());
  EXPECT_TRUE(db::FindParam(params, "databearingdevices_id").IsNull());
  EXPECT_EQ(db::FindParam(params, "databearingdevices_id").AsString(), "");
}

// Declared sizes do not truncate: the 15-character text raises the column size from 10 to 15.
TEST(OdbcStatementTest, TextsLongerThanDeclaredAreSentWhole) {
  auto params = RecordingParams();
  const std::string longSize(15, '9');
  const std::string hugeName(9000, 'n');
  db::FindParam(params, "hddsize").SetAsString(longSize);
  db::FindParam(params, "image_name").SetAsString(hugeName);
  const auto statement = db::odbc::BuildStatement(kRecordingCall, params, Ansi());
  EXPECT_EQ(statement.bindings[1].columnSize, 15u);
  EXPECT_EQ(TextIn(statement.bindings[1]), longSize);
  // The 9000-byte text is bound as SQL_LONGVARCHAR instead of SQL_VARCHAR.
  EXPECT_EQ(statement.bindings[6].sqlType, SQL_LONGVARCHAR);
  EXPECT_EQ(TextIn(statement.bindings[6]), hugeName);
}

TEST(OdbcStatementTest, JobCheckSendsFloatAndReadsStatus) {
  std::vector<Param> params = {{"RETURN_VALUE", DataType::Integer, 0, ParamDirection::Result},
                               {"jobno", DataType::Float, 0, ParamDirection::Input},
                               {"ret_status", DataType::String, 5, ParamDirection::InputOutput}};
  db::FindParam(params, "ret_status").SetAsString("TRUE");
  // FindParam matches "JOBNO" to "jobno", so lookups ignore case.
  db::FindParam(params, "JOBNO").SetAsFloat(-12);

  // A Float parameter is bound as SQL_C_DOUBLE / SQL_DOUBLE.
  auto statement = db::odbc::BuildStatement(kJobCheckCall, params, Ansi());
  EXPECT_EQ(statement.text, "{? = CALL UNIGUI_validate_jobno;1 (?, ?)}");
  ASSERT_EQ(statement.bindings.size(), 3u);
  const Binding& jobno = statement.bindings[1];
  EXPECT_EQ(jobno.ioType, SQL_PARAM_INPUT);
  EXPECT_EQ(jobno.cType, SQL_C_DOUBLE);
  EXPECT_EQ(jobno.sqlType, SQL_DOUBLE);
  EXPECT_EQ(DoubleIn(jobno), -12.0);
  Binding& status = statement.bindings[2];
  EXPECT_EQ(status.ioType, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(status.sqlType, SQL_VARCHAR);
  EXPECT_EQ(status.columnSize, 5u);
  // The buffer is sized from the declared 5, not from the 4 bytes of "TRUE", so a longer answer
  // fits.
  EXPECT_EQ(status.buffer.size(), 6u);  // room for five characters coming back
  EXPECT_EQ(TextIn(status), "TRUE");

  // "FALSE" is exactly the declared five characters, so it reads back whole.
  FakeTextOutput(status, "FALSE");
  db::odbc::ReadOutputs(statement, params, Ansi());
  EXPECT_EQ(db::FindParam(params, "ret_status").AsString(), "FALSE");

  // The previous output is the next input.
  const auto next = db::odbc::BuildStatement(kJobCheckCall, params, Ansi());
  EXPECT_EQ(TextIn(next.bindings[2]), "FALSE");
}

TEST(OdbcStatementTest, TruncatedTextOutputRaises) {
  std::vector<Param> params = {{"ret_status", DataType::String, 5, ParamDirection::Output}};
  auto statement = db::odbc::BuildStatement("{CALL p (:ret_status)}", params, Ansi());
  // Eight bytes against a declared size of 5: ReadOutputs throws rather than keep a cut-off value.
  FakeTextOutput(statement.bindings[0], "TOO LONG");
  EXPECT_THROW(db::odbc::ReadOutputs(statement, params, Ansi()), db::DatabaseError);
  // SQL_NO_TOTAL, meaning the length is unknown, is refused too.
  statement.bindings[0].indicator = SQL_NO_TOTAL;
  EXPECT_THROW(db::odbc::ReadOutputs(statement, params, Ansi()), db::DatabaseError);
}

// Texts travel in the code page: what it lacks becomes "?", and the sizes are those of the bytes sent.
TEST(OdbcStatementTest, TextsAreSentInTheCodePageAndReadBackFromIt) {
  // Username has DataType::Unknown and size 0; setting it as text makes it bind as text.
  std::vector<Param> params = {{"Username", DataType::Unknown, 0, ParamDirection::Input},
                               {"manufacturer", DataType::String, 5, ParamDirection::Input},
                               {"ret_status", DataType::String, 5, ParamDirection::InputOutput}};
  db::FindParam(params, "Username").SetAsString("j\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC");
  db::FindParam(params, "manufacturer").SetAsString("Seagate \xE6\x97\xA5\xE6\x9C\xAC");
  db::FindParam(params, "ret_status").SetAsString("\xC3\x9C");
  // Literal text in the SQL is converted to the code page as well, not only the parameters.
  auto statement = db::odbc::BuildStatement(
      "select :Username, :manufacturer, 'M\xC3\xBCller' from t where x = :ret_status", params, Ansi());
  EXPECT_EQ(statement.text, "select ?, ?, 'M\xFCller' from t where x = ?");
  EXPECT_EQ(TextIn(statement.bindings[0]), "j\xF6rg ??");
  // The column size is the byte count after conversion, here 7, not the UTF-8 length.
  EXPECT_EQ(statement.bindings[0].columnSize, 7u);
  EXPECT_EQ(TextIn(statement.bindings[1]), "Seagate ??");
  // 10 converted bytes exceed the declared 5, so the size grows as it does in the long-text test.
  EXPECT_EQ(statement.bindings[1].columnSize, 10u);
  EXPECT_EQ(TextIn(statement.bindings[2]), "\xDC");

  // The code page bytes written by the driver are converted back to UTF-8 when read.
  FakeTextOutput(statement.bindings[2], "\xC4\x80");
  db::odbc::ReadOutputs(statement, params, Ansi());
  EXPECT_EQ(db::FindParam(params, "ret_status").AsString(), "\xC3\x84\xE2\x82\xAC");
}

TEST(OdbcStatementTest, LoginQueryBindsTwoTexts) {
  std::vector<Param> params = {{"Username", DataType::Unknown, 0, ParamDirection::Input},
                               {"password", DataType::Unknown, 0, ParamDirection::Input}};
  // Case differs from the declared names on purpose; FindParam still finds both parameters.
  db::FindParam(params, "username").SetAsString("ann@x.example");
  db::FindParam(params, "Password").SetAsString("");
  const auto statement = db::odbc::BuildStatement(
      "Select respperson_id from Respperson where emp_id = 'Active' and E_Email = :Username and "
      "Passwor = :password",
      params, Ansi());
  EXPECT_EQ(statement.text,
            "Select respperson_id from Respperson where emp_id = 'Active' and E_Email = ? and "
            "Passwor = ?");
  ASSERT_EQ(statement.bindings.size(), 2u);
  for (const auto& b : statement.bindings) {
    EXPECT_EQ(b.ioType, SQL_PARAM_INPUT);
    EXPECT_EQ(b.cType, SQL_C_CHAR);
    EXPECT_EQ(b.sqlType, SQL_VARCHAR);
  }
  EXPECT_EQ(TextIn(statement.bindings[0]), "ann@x.example");
  EXPECT_EQ(statement.bindings[0].columnSize, 13u);
  EXPECT_EQ(statement.bindings[1].indicator, 0);
  // An empty text goes with length 0, but the declared column size is 1, not 0.
  EXPECT_EQ(statement.bindings[1].columnSize, 1u);
}

TEST(OdbcStatementTest, MarkerWithoutParameterRaises) {
  std::vector<Param> params = {{"a", DataType::Integer, 0, ParamDirection::Input}};
  // :b has no Param, so building fails instead of binding something for it.
  EXPECT_THROW(db::odbc::BuildStatement("select :a, :b", params, Ansi()), db::DatabaseError);
}

TEST(OdbcStatementTest, IntegerOutOfRangeIsNotSent) {
  std::vector<Param> params = {{"a", DataType::Integer, 0, ParamDirection::Input}};
  // 2147483648 is one past the int32 maximum, so the value is refused when the statement is built.
  params[0].SetAsFloat(2147483648.0);
  EXPECT_THROW(db::odbc::BuildStatement("select :a", params, Ansi()), db::DatabaseError);
}

TEST(OdbcStatementTest, ConnectionStringBracesEveryText) {
  // Every text value is wrapped in braces and any } inside is doubled, so the ; and = in the
  // server name and password stay part of their values.
  const std::string text = db::odbc::ConnectionString({
      .server = "db.example;Trusted=yes",
      .port = 14331,
      .database = "Scrapvault_old",
      .username = "sa",
      .password = "p;w}d{=x",
      .multipleActiveResultSets = true,
      .clientCharset = "windows-1252",
  });
  EXPECT_EQ(text,
            "Driver={FreeTDS};Server={db.example;Trusted=yes};Port=14331;Database={Scrapvault_old};"
            "UID={sa};PWD={p;w}}d{=x};TDS_Version=7.4;ClientCharset=windows-1252;MARS_Connection=Yes");
  // A port of 0 leaves out the Port key, and MARS_Connection appears only when
  // multipleActiveResultSets is true.
  EXPECT_EQ(db::odbc::ConnectionString({.server = "h",
                                        .port = 0,
                                        .database = "d",
                                        .username = "u",
                                        .password = "",
                                        .multipleActiveResultSets = false,
                                        .clientCharset = "cp1250"}),
            "Driver={FreeTDS};Server={h};Database={d};UID={u};PWD={};TDS_Version=7.4;"
            "ClientCharset=cp1250");
}

}  // namespace
