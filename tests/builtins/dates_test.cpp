// Date and time functions.
#include "builtins_fixture.h"

namespace qz::test {
namespace {

// Uses the base fixture as it is. Its pinned en-US settings matter here, because the expected
// texts (3/5/2024, 2:30:15 PM) and the reading of typed dates depend on them.
class DatesTest : public BuiltinsTest {};

TEST_F(DatesTest, TakingDatesApart) {
  // A date/time is a count of days whose fraction is the time of day: 14:30:15 is 52215 of 86400
  // seconds, about 0.60434, added to the whole number for the date.
  const TDateTime afternoon = EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 15, 0);
  struct Case {
    int32_t id;
    TObject* arg;
    const char* expected;
    TQzDataType type;
  } cases[] = {
      {qzfnDTOS, Date(2024, 3, 5), "20240305", qzdtString},
      {qzfnSYEAR, Date(987, 1, 2), "0987", qzdtString},
      {qzfnSMONTH, Date(2024, 3, 5), "03", qzdtString},
      {qzfnSDAY, Date(2024, 3, 5), "05", qzdtString},
      {qzfnYEAR, DateTime(afternoon), "2024", qzdtNumber},
      {qzfnMONTH, Date(2024, 3, 5), "3", qzdtNumber},
      {qzfnDAY, DateTime(afternoon), "5", qzdtNumber},
      {qzfnDATETOSTR, DateTime(afternoon), "3/5/2024", qzdtString},
      {qzfnDATETIMETOSTR, Date(2024, 3, 5), "3/5/2024", qzdtString},
      {qzfnDATETIMETOSTR, DateTime(afternoon), "3/5/2024 2:30:15 PM", qzdtString},
      {qzfnTIMETOSTR, DateTime(afternoon), "2:30:15 PM", qzdtString},
  };
  // The S functions give padded text ("03", and "0987" for the year 987), while YEAR, MONTH and
  // DAY give plain numbers ("3"). DATETIMETOSTR leaves the time out at midnight, so the bare date
  // gives just "3/5/2024".
  for (const Case& c : cases) {
    const std::string name = Utf8(BaseFunctionById(c.id)->name);
    TQzReportVariable& r = Run(c.id, {c.arg});
    EXPECT_EQ(r.DataType(), c.type) << name;
    EXPECT_EQ(Utf8(r.AsString()), c.expected) << name;
  }
}

TEST_F(DatesTest, ReadsDateFields) {
  TMemDataSet t(u"T");
  t.AddField(u"When", ftDateTime);
  // 0.75 of a day is 18:00, which TIMETOSTR writes as 6:00:00 PM; DTOS uses only the whole days
  // and ignores it.
  t.AppendRecord({EncodeDate(2023, 12, 31) + 0.75});
  t.Open();
  EXPECT_EQ(Utf8(Run(qzfnDTOS, {&t.FieldByName(u"When")}).AsString()), "20231231");
  EXPECT_EQ(Utf8(Run(qzfnTIMETOSTR, {&t.FieldByName(u"When")}).AsString()), "6:00:00 PM");
}

TEST_F(DatesTest, TextToDates) {
  struct Case {
    int32_t id;
    const char16_t* text;
    TDateTime expected;
  } cases[] = {
      {qzfnSTRTODATE, u"3/5/2024", EncodeDate(2024, 3, 5)},
      {qzfnSTRTODATETIME, u"3/5/2024 6:00:00 PM", EncodeDate(2024, 3, 5) + 0.75},
      {qzfnSTRTODATETIME, u"3/5/2024", EncodeDate(2024, 3, 5)},
      {qzfnSTRTOTIME, u"6:00:00 PM", 0.75},
      {qzfnSTOD, u"20240305", EncodeDate(2024, 3, 5)},
  };
  // The STRTO functions read the en-US order, so 3/5/2024 is 5 March, while STOD takes its fixed
  // YYYYMMDD form. A time alone also yields the date/time type, with no whole days: 0.75.
  for (const Case& c : cases) {
    TQzReportVariable& r = Run(c.id, {Str(c.text)});
    EXPECT_EQ(r.DataType(), qzdtDateTime) << Utf8(c.text);
    // The tolerance of 1e-8 days is a little under a millisecond, enough for the rounding of
    // fractions computed in different ways.
    EXPECT_NEAR(r.AsDateTime(), c.expected, 1e-8) << Utf8(c.text);
  }
}

TEST_F(DatesTest, ClockFunctions) {
  const TDateTime before = Now();
  TQzReportVariable& now = Run(qzfnNOW, {});
  const TDateTime after = Now();
  EXPECT_EQ(now.DataType(), qzdtDateTime);
  // The two clock readings enclose the call. 1.0 / 86400000 is one millisecond in days and allows
  // for a result rounded to milliseconds.
  EXPECT_GE(now.AsDateTime(), before - 1.0 / 86400000);
  EXPECT_LE(now.AsDateTime(), after + 1.0 / 86400000);
  TQzReportVariable& today = Run(qzfnDATE, {});
  EXPECT_EQ(today.DataType(), qzdtDateTime);
  // The qualifier is needed: the fixture's own Date(y, m, d) hides the free function of that name.
  EXPECT_EQ(today.AsDateTime(), qz::Date());
  TQzReportVariable& time = Run(qzfnTIME, {});
  EXPECT_EQ(time.DataType(), qzdtDateTime);
  EXPECT_LT(time.AsDateTime(), 1.0);
  EXPECT_GE(time.AsDateTime(), 0.0);
}

TEST_F(DatesTest, ArgumentErrorsNameTheFunction) {
  struct Case {
    int32_t id;
    TObject* arg;
    const char16_t* expr;
    // Holds the message only up to the expression; the loop appends expr, so the text in the
    // message must be exactly the one passed in.
    const char16_t* message;
  } cases[] = {
      {qzfnYEAR, Num(u"5"), u"YEAR(5)", u"Operand of date/time type expected. Function \"YEAR\", expression "},
      {qzfnYEAR, Str(u"2024"), u"YEAR(\"2024\")",
       u"Operand of date/time type expected. Function \"YEAR\", expression "},
      {qzfnDTOS, Stream(), u"DTOS(p())", u"Operand type unknown. Function \"DTOS\", expression "},
      {qzfnDATETIMETOSTR, nullptr, u"DATETIMETOSTR(s())",
       u"Operand type unknown. Function \"DATETIMETOSTR\", expression "},
      {qzfnSDAY, Bool(true), u"SDAY(TRUE)", u"Operand of date/time type expected. Function \"SDAY\", expression "},
      {qzfnSTRTODATE, Date(2024, 1, 1), u"STRTODATE(d)",
       u"Operand of string type expected. Function \"STRTODATE\", expression "},
      {qzfnSTRTOTIME, nullptr, u"STRTOTIME(s())", u"Operand type unknown. Function \"STRTOTIME\", expression "},
      {qzfnSTOD, Num(u"20240305"), u"STOD(20240305)",
       u"Operand of string type expected. Function \"STOD\", expression "},
      {qzfnSTOD, Str(u"2024035"), u"STOD(\"2024035\")",
       u"Operand of string type YYYYMMDD expected. Function \"STOD\", expression "},
      {qzfnSTOD, Str(u"202403051"), u"STOD(\"202403051\")",
       u"Operand of string type YYYYMMDD expected. Function \"STOD\", expression "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fails(c.id, {c.arg}, c.expr), (Failure{"Exception", c.message + String(c.expr)})) << Utf8(c.expr);
}

// These texts get past the type and length checks that raise a plain Exception above: "20240230"
// has the eight characters STOD wants, but 30 February does not exist. Only the class is compared,
// so the wording of the message is left open.
TEST_F(DatesTest, UnreadableTextsRaiseConversionErrors) {
  for (auto [id, text] : {std::pair{qzfnSTOD, u"2024ab05"}, std::pair{qzfnSTOD, u"20240230"},
                          std::pair{qzfnSTRTODATE, u"yesterday"}, std::pair{qzfnSTRTOTIME, u"25:99"},
                          std::pair{qzfnSTRTODATETIME, u"3/5/2024 x"}})
    EXPECT_EQ(Fails(id, {Str(text)}, u"e").Class, "EConvertError") << Utf8(text);
}

}  // namespace
}  // namespace qz::test
