// The texts of computed values end to end: Booleans in the report's own words, dates read back in
// any locale, number separators the code page can write, overflow and signless zeros.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/conscom.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "output/valuewriter.h"
#include "report/qzrtf.h"
#include "rtf/txt2rtf.h"
#include "support/render.h"
#include "udf/qzfunc.h"

namespace qz {
namespace {

using test::Doc;
using test::Render;

std::string F(const std::string& field) { return "\\\\" + field + "\\\\"; }

class ValueTextsTest : public ::testing::Test {
protected:
  void SetUp() override { SetProcessLocale("C"); }
  void TearDown() override { SetProcessLocale("C"); }
  std::string Run(TQzRTF& report, const std::string& body) { return Render(report, Doc(body)); }
  String Error(TQzRTF& report, const std::string& body) {
    try {
      Run(report, body);
    } catch (const Exception& e) {
      return e.Message();
    }
    return u"(no error)";
  }
};

// Comparisons, !, &&, IIF copies and function results are Booleans of the report, so they read and
// write its TrueValue and FalseValue like report variables and constants do.
TEST_F(ValueTextsTest, ComputedBooleansUseTheReportsTexts) {
  TQzRTF report;
  report.TrueValue = u"Ja";
  report.FalseValue = u"Nein";
  TQzUDFList udfs;
  TQzUDF& check = udfs.Functions().Add();
  check.SetName(u"CHECK");
  check.SetArgMinCount(0);
  check.SetArgMaxCount(0);
  check.ResultType = udfrTQzReportVariable;
  check.OnCalculate = [](TObject*, const TQzUDFArgs&, int, TObject* result) {
    static_cast<TQzReportVariable*>(result)->SetAsBoolean(true);
  };
  report.SetUDFList(&udfs);
  const struct {
    const char* body;
    const char* out;
  } cases[] = {
      {"\\\\1<2\\\\", "\\lang0 Ja"},
      {"\\\\1>2\\\\", "\\lang0 Nein"},
      {"\\\\!(1>2)\\\\", "\\lang0 Ja"},
      {"\\\\(1<2)&&(2<3)\\\\", "\\lang0 Ja"},
      {"\\\\IIF(1<2,1>2,TRUE)\\\\", "\\lang0 Nein"},
      {"\\\\CHECK()\\\\", "\\lang0 Ja"},
      {"\\\\FBOOL(2>1)\\\\", "\\lang0 Ja"},
      {"\\\\N:=1<2\\\\\\\\N\\\\", "\\lang0 Ja"},
      // A text equal to the true text is true, constant or computed.
      {"\\\\IF('Ja')\\\\yes\\\\ELSE\\\\no\\\\ENDIF\\\\", "yes"},
      {"\\\\IF(COPY('Jax',1,2))\\\\yes\\\\ELSE\\\\no\\\\ENDIF\\\\", "yes"},
      {"\\\\IF(IIF(1>2,'Ja','Nein'))\\\\yes\\\\ELSE\\\\no\\\\ENDIF\\\\", "no"},
  };
  for (const auto& c : cases) {
    report.ClearVars();
    report.CreateVar(u"N", u"");
    EXPECT_EQ(Run(report, c.body), Doc(c.out)) << c.body;
  }
}

// A date variable's text is the locale's short date and long time; FDTM reads it back, whatever
// words, marks or AM/PM strings the locale writes.
TEST_F(ValueTextsTest, DateVariablesFormatInEveryLocale) {
  for (const char* locale : {"bg_BG", "fr_CA", "ar_EG", "ko_KR", "he_IL", "en_US"}) {
    SetProcessLocale(locale);
    TQzRTF report;
    report.CreateVar(u"d", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0), false);
    report.CreateVar(u"day", EncodeDate(1999, 11, 23), true);
    EXPECT_EQ(Run(report, F("FDTM(d,'dd.mm.yyyy hh:nn:ss')") + F("FDTM(day,'yyyymmdd')")),
              Doc("\\lang0 05.03.2024 14:07:09\\lang0 19991123"))
        << locale;
  }
}

TEST_F(ValueTextsTest, NarrowSpacesBetweenDigitsBecomeTheNoBreakSpaceOfTheCodePage) {
  ASSERT_EQ(TCodePage::Current().Number(), 1252);
  SetProcessLocale("fr_FR");
  TQzRTF report;
  report.CreateVar(u"x", Extended(1234567.5));
  EXPECT_EQ(Run(report, F("FNUM(x,2)")), Doc("\\lang0 1\\'A0234\\'A0567,50"));
}

TEST_F(ValueTextsTest, OverflowIsAnErrorAndZeroHasNoSign) {
  TQzRTF report;
  EXPECT_EQ(Error(report, F("POWER(10,5000)")),
            u"Floating point overflow. Function \"POWER\", expression POWER(10,5000)");
  EXPECT_EQ(Error(report, F("INTPOWER(0,-1)")),
            u"Floating point overflow. Function \"INTPOWER\", expression INTPOWER(0,-1)");
  EXPECT_EQ(Error(report, F("POWER(10,4000)*POWER(10,4000)")),
            u"Floating point overflow. Operation \"*\", expression POWER(10,4000)*POWER(10,4000)");
  const struct {
    const char* field;
    const char* out;
  } cases[] = {
      {"STR(-0.4,3)", "\\lang0   0"},  {"STR(-0.04,0,1)", "\\lang0 0.0"}, {"STR(-0.4,0,1)", "\\lang0 -0.4"},
      {"STR(-0.5,3)", "\\lang0  -1"}, {"POWER(10,300)>0", "\\lang0 True"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(report, F(c.field)), Doc(c.out)) << c.field;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A report follows the locale in effect when it runs, whether it was made before or after that
// locale was set: STR writes its number with '.', FORMATFLOAT with the locale's separator.
TEST_F(ValueTextsTest, NumberFunctionsFollowTheLocaleOfTheRun) {
  for (const bool madeBefore : {true, false}) {
    SCOPED_TRACE(madeBefore ? "report made before the locale was set" : "report made after");
    SetProcessLocale("C");
    auto report = madeBefore ? std::make_unique<TQzRTF>() : nullptr;
    SetProcessLocale("de_DE");
    if (!report) report = std::make_unique<TQzRTF>();
    EXPECT_EQ(Run(*report, F("STR(2.5)") + "|" + F("FORMATFLOAT('0.00', 2.5)")), "{\\rtf1 \\lang0 2.5|\\lang0 2,50}");
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A long value is written a piece at a time (so that it needs room for one piece of its RTF, not all
// of it); its RTF is the RTF of the whole text, escapes falling on the pieces' edges included.
TEST_F(ValueTextsTest, LongValuesGiveTheRtfOfTheWholeText) {
  const size_t piece = TQzValueWriter::kLongValue;
  for (const char16_t* tail : {u"", u" \u0416"}) {  // the second the byte writer does not take
    String text;
    while (text.size() < 3 * piece + 5) text += u"ab{c}\\d\u00e9\tx";
    text += tail;
    TQzRTF report;
    report.CreateVar(u"V", text);
    EXPECT_TRUE(Run(report, F("V")) == "{\\rtf1 \\lang0 " + StringToUtf8(txt2rtf(text, false)) + "}");
  }
}

}  // namespace
}  // namespace qz
