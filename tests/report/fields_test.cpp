// End to end: templates with variables, constants and data set fields in, report bytes out.
#include <gtest/gtest.h>

#include "common/conscom.h"
#include "platform/convert.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "pictures/sample_images.h"
#include "support/render.h"

namespace qz {
namespace {

using test::Doc;
using test::Render;

// Builds small RTF templates, renders them through one report object and compares the complete
// output with the expected bytes. Run wraps a body with Doc and hands it to Render, so variables,
// Lang and Options set on the shared report stay in force for later calls in the same test. Text
// that resolves comes out behind a \lang prefix, while a reference that cannot be resolved is left
// as written or cleared, depending on an option. The derived fixture adds data sets, which
// templates reach by position letter or by name.
class FieldsTest : public ::testing::Test {
protected:
  void SetUp() override { SetProcessLocale("C"); }
  // The report member of the next fixture is constructed before its SetUp runs, so a locale left
  // over from a test would already be in force at that point.
  void TearDown() override { SetProcessLocale("C"); }
  std::string Run(const std::string& body, const std::vector<TDataSet*>& ds = {}) {
    return Render(report, Doc(body), ds);
  }
  TQzRTF report;
};

TEST_F(FieldsTest, VariablesAndMissingVariables) {
  // The letter outside ASCII must come out as the escape \'EB, and the braces escaped, or they
  // would open and close an RTF group.
  report.CreateVar(u"Customer", u"Zoë {B}");
  report.CreateVar(u"Total", Extended(1234.5));
  EXPECT_EQ(Run("Dear \\\\Customer\\\\,"), Doc("Dear \\lang0 Zo\\'EB \\{B\\},"));
  EXPECT_EQ(Run("\\\\ customer \\\\"), Doc("\\lang0 Zo\\'EB \\{B\\}")) << "names ignore case and spaces";
  EXPECT_EQ(Run("\\\\FFIX(Total,1)\\\\"), Doc("\\lang0 1234.5"));
  EXPECT_EQ(Run("x\\\\Missing\\\\y"), Doc("x\\\\Missing\\\\y"));
  EXPECT_EQ(Run("x\\\\{\\b Miss}ing\\\\y"), Doc("x\\\\{\\b Miss}ing\\\\y")) << "kept as it stood";
  report.Options.Include(eoClearMissedFields);
  EXPECT_EQ(Run("x\\\\Missing\\\\y"), Doc("xy"));
  EXPECT_EQ(Run("x\\\\{\\b Miss}ing\\\\y"), Doc("x{\\b }y")) << "only its RTF codes stay";
}

TEST_F(FieldsTest, Constants) {
  // Lang changes just the \lang prefix here: the date constant still prints as 2/29/2024 and the
  // decimal sign stays a point, both following the C locale.
  report.Lang = 1049;
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {"\\\\'abc'\\\\", "\\lang1049 abc"},
      {"\\\\3.5\\\\", "\\lang1049 3.5"},
      {"\\\\TRUE\\\\", "\\lang1049 True"},
      {"\\\\false\\\\", "\\lang1049 False"},
      {"\\\\\\{2024-02-29\\}\\\\", "\\lang1049 2/29/2024"},
      {"\\\\FFIX(2.345,2)\\\\", "\\lang1049 2.35"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.body), Doc(c.expected)) << c.body;

  report.TrueValue = u"Ja";
  EXPECT_EQ(Run("\\\\TRUE\\\\"), Doc("\\lang1049 Ja"));
}

TEST_F(FieldsTest, NumberConstantInACommaLocale) {
  SetProcessLocale("de_DE");
  // The fixture's report was constructed before the locale changed, so this test builds its own
  // afterwards.
  TQzRTF german;
  EXPECT_EQ(Render(german, Doc("\\\\3.5\\\\")), Doc("\\lang0 3,5"));
  EXPECT_EQ(Render(german, Doc("\\\\FNUM(1234567.891,2)\\\\")), Doc("\\lang0 1.234.567,89"));
}

TEST_F(FieldsTest, NumericFormats) {
  report.CreateVar(u"A", Extended(10.5));
  report.CreateVar(u"B", Extended(10));
  report.CreateVar(u"Z", Extended(0));
  report.CreateVar(u"Small", Extended(0.004));
  report.CreateVar(u"Big", Extended(1234567.25));
  // An exact tie at two digits: -0.125 becomes -0.13, so halves round away from zero and not to
  // the even digit. Big at one digit shows the same, .25 becoming .3.
  report.CreateVar(u"Neg", Extended(-0.125));
  report.CreateVar(u"Text", u"n/a");
  struct Case {
    const char* field;
    const char* value;
  } cases[] = {
      {"FFIXR(A,2)", "10-50"},        {"FFIXR(B,2)", "10="},      {"FFIXR(Z,2)", "0="},
      {"FFIXR(B,0)", "10="},          {"FNUMR(Big,2)", "1,234,567-25"},
      {"FFIX(Small,2)", "0.00"},      {"FFIX(Neg,2)", "-0.13"},  {"FNUM(Big,1)", "1,234,567.3"},
      {"FEXP(Big,4:2)", "1.235E+06"}, {"FCUR(Big)", "$1,234,567.25"},
      {"FFIX(Text,2)", "n/a"},
  };
  // The R forms put a dash in place of the decimal point and end whole amounts with an equals
  // sign: 10.5 gives 10-50, 10 gives 10=. Text that is no number passes through a numeric format
  // unchanged.
  for (const Case& c : cases)
    EXPECT_EQ(Run(std::string("\\\\") + c.field + "\\\\"), Doc(std::string("\\lang0 ") + c.value)) << c.field;

  report.Options.Include(eoNumericFormatClearZero);
  // Small is 0.004, not zero, but at two digits it would print 0.00 and so is blanked as well. The
  // \lang prefix remains.
  EXPECT_EQ(Run("\\\\FFIX(Small,2)\\\\"), Doc("\\lang0 "));
  EXPECT_EQ(Run("\\\\FFIXR(Z,2)\\\\"), Doc("\\lang0 "));
  EXPECT_EQ(Run("\\\\FFIXR(A,2)\\\\"), Doc("\\lang0 10-50"));
}

TEST_F(FieldsTest, DateTimeAndBooleanFormats) {
  report.CreateVar(u"When", EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 0, 0), false);
  report.CreateVar(u"Pattern", u"yyyy/mm/dd");
  report.CreateVar(u"Yes", u"yes");
  report.CreateVar(u"T", u"tRuE");
  EXPECT_EQ(Run("\\\\FDTM(When,'dddd d mmmm yyyy hh:nn')\\\\"), Doc("\\lang0 Friday 1 March 2024 10:15"));
  EXPECT_EQ(Run("\\\\FDTM(When,Pattern)\\\\"), Doc("\\lang0 2024/03/01"));
  // The text "yes" does not count as true; the word true does, in any mix of case.
  EXPECT_EQ(Run("\\\\FBOOL(Yes)\\\\"), Doc("\\lang0 False"));
  EXPECT_EQ(Run("\\\\FBOOL(T)\\\\"), Doc("\\lang0 True"));
  // A missing pattern variable raises an error, unlike a missing field, which is kept as written.
  EXPECT_THROW(Run("\\\\FDTM(When,NoSuchVar)\\\\"), EIOError);
  report.CreateVar(u"NotADate", u"soon");
  EXPECT_THROW(Run("\\\\FDTM(NotADate,'yyyy')\\\\"), EConvertError);
}

TEST_F(FieldsTest, Hyperlinks) {
  report.Lang = 1049;
  struct Case {
    const char* value;
    const char* target;
    const char* shown;
  } cases[] = {
      {"a|b", "a", "b"},     {"a", "a", "a"},         {"a|", "a", "a"},
      {"|b", "", ""},        {"a|b|c", "a", "b|c"},   {"", "", ""},
  };
  // The value splits at its first bar, so "a|b|c" links to a and shows "b|c". With nothing after
  // the bar the target is shown instead; with nothing before it both parts are empty and b is
  // dropped.
  for (const Case& c : cases) {
    report.ClearVars();
    report.CreateVar(u"L", Utf8ToString(c.value));
    EXPECT_EQ(Run("\\\\FLNK(L)\\\\"),
              Doc(std::string("{\\field{\\*\\fldinst {\\lang1049 HYPERLINK \"") + c.target +
                  "\" }}{\\fldrslt \\lang1049 " + c.shown + "}}"))
        << c.value;
  }
}

class DataSetFieldsTest : public FieldsTest {
protected:
  void SetUp() override {
    FieldsTest::SetUp();
    people.AddField(u"Name", ftString, 20);
    people.AddField(u"Age", ftInteger);
    people.AddField(u"Born", ftDateTime);
    people.AddField(u"Member", ftBoolean);
    people.AddField(u"Site", ftString, 40);
    // The trailing spaces in the name are deliberate: the expected output is Ann without them.
    people.AppendRecord({u"Ann   ", 42, EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 0, 0), true, u"http://x.org|X"});
    people.Open();
    // A field but no record, so the name resolves while there is no row to read.
    empty.AddField(u"Name", ftString, 10);
    empty.Open();
  }
  TMemDataSet people{u"People"};
  TMemDataSet empty{u"Empty"};
};

TEST_F(DataSetFieldsTest, ReferencesResolve) {
  struct Case {
    const char* field;
    const char* out;
  } cases[] = {
      {"a.NAME", "\\lang0 Ann"},        {"A:name", "\\lang0 Ann"},      {"people:Name", "\\lang0 Ann"},
      {"A:(0)", "\\lang0 Ann"},         {"A:(1)", "\\lang0 42"},        {"A:Member", "\\lang0 True"},
      {"A:Born", "\\lang0 3/1/2024"},   {"FDTM(A:Born,'hh:nn')", "\\lang0 10:15"},
      {"FFIX(A:Age,1)", "\\lang0 42.0"},
      {"FLNK(A:Site)", "{\\field{\\*\\fldinst {\\lang0 HYPERLINK \"http://x.org\" }}{\\fldrslt \\lang0 X}}"},
      {"[A:Name]", "\\lang0 Ann"},
  };
  // Numbers in parentheses count fields from zero: (0) is Name and (1) is Age. A is the first data
  // set in the list passed to Run.
  for (const Case& c : cases)
    EXPECT_EQ(Run(std::string("\\\\") + c.field + "\\\\", {&people}), Doc(c.out)) << c.field;
}

// The same field written again after its pattern variable changed uses the new pattern.
TEST_F(DataSetFieldsTest, ADateFollowsItsPatternVariableFromRecordToRecord) {
  people.AppendRecord({u"Bob", 7, EncodeDate(2025, 1, 2) + EncodeTime(8, 5, 0, 0), false, u""});
  report.CreateVar(u"Pattern", u"yyyy/mm/dd");
  // SET stands after the closing bracket and prints nothing, so the first record still uses
  // yyyy/mm/dd and the second prints 08:05. A pattern kept from the first record would give
  // 2025/01/02.
  EXPECT_EQ(Run("\\\\SCAN(A)\\\\[\\\\FDTM(A:Born,Pattern)\\\\]\\\\SET(Pattern,'hh:nn')\\\\\\\\ENDSCAN\\\\", {&people}),
            Doc("[\\lang0 2024/03/01][\\lang0 08:05]"));
}

// SQLite has no date type, and CSV and JSON carry dates as text: a text in ISO form is a date wherever
// a date is expected, in FDTM, the date functions and comparisons with dates.
TEST_F(DataSetFieldsTest, TextInIsoFormIsADate) {
  TMemDataSet orders(u"T");
  orders.AddField(u"d", ftString, 30);
  orders.AddField(u"Paid", ftString, 30);
  orders.AppendRecord({u"2024-03-02", u"2024-03-02 14:30"});
  orders.Open();
  report.CreateVar(u"Due", u"2024-03-09T08:00:00");
  struct Case {
    const char* field;
    const char* out;
  } cases[] = {
      {"FDTM(T:d,'dd.mm.yyyy')", "\\lang0 02.03.2024"},
      {"FDTM(T:Paid,'dd.mm.yyyy hh:nn')", "\\lang0 02.03.2024 14:30"},
      {"FDTM(Due,'d mmm, hh:nn')", "\\lang0 9 Mar, 08:00"},
      {"YEAR(T:d)*100+MONTH(T:d)", "\\lang0 202403"},
      {"DTOS(Due)", "\\lang0 20240309"},
      {"IIF(T:d = \\{2024-03-02\\},'same','other')", "\\lang0 same"},
      {"IIF(\\{2024-03-05\\} > T:Paid,'later','earlier')", "\\lang0 later"},
      {"IIF(T:d < Due,'before','after')", "\\lang0 before"},  // two texts compare as texts
      {"T:d", "\\lang0 2024-03-02"},                            // and print as they are
  };
  // The sum is 2024 * 100 + 3 = 202403. Due has a T between date and time, Paid a space, and both
  // forms are read.
  for (const Case& c : cases)
    EXPECT_EQ(Run(std::string("\\\\") + c.field + "\\\\", {&orders}), Doc(c.out)) << c.field;
  // Text in the locale's own form still reads as before; one that is no date names its field.
  for (const char16_t* text : {u"3/2/2024", u"2024-13-02"}) {
    TMemDataSet other(u"T");
    other.AddField(u"d", ftString, 30);
    other.AppendRecord({text});
    other.Open();
    try {
      // 3/2/2024 is read month first, giving 2 March. 2024-13-02 has no valid month and throws
      // before the comparison.
      EXPECT_EQ(Run("\\\\FDTM(T:d,'dd.mm.yyyy')\\\\", {&other}), Doc("\\lang0 02.03.2024"));
    } catch (const EConvertError& e) {
      // Also guards the first text: if that one threw, its message would quote 3/2/2024 and fail
      // here.
      EXPECT_STREQ(e.what(), "'2024-13-02' is not a valid date and time (field T:d)");
    }
  }
  report.CreateVar(u"Bad", u"soon");
  try {
    Run("\\\\FDTM(Bad,'dd.mm.yyyy')\\\\");
    // Without this the test would pass silently when no exception is thrown.
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'soon' is not a valid date and time (variable Bad)");
  }
}

TEST_F(DataSetFieldsTest, UnresolvedReferencesStayAsWritten) {
  // In turn: an index past the five fields, an index that is no number, an unknown field, a letter
  // with no third data set, and an unknown data set name.
  for (const char* field : {"A:(5)", "A:(x1)", "A:Nope", "C:Name", "Other:Name"}) {
    const std::string body = std::string("\\\\") + field + "\\\\";
    EXPECT_EQ(Run(body, {&people}), Doc(body)) << field;
  }
  report.Options.Include(eoClearMissedFields);
  EXPECT_EQ(Run("x\\\\A:Nope\\\\y", {&people}), Doc("xy"));
}

TEST_F(DataSetFieldsTest, DataSetAtItsEndPrintsOneSpace) {
  EXPECT_EQ(Run("[\\\\B:Name\\\\]", {&people, &empty}), Doc("[ ]"));
  report.Options.Include(eoClearMissedFields);
  // The reference does resolve, so the option for missed fields leaves the single space alone.
  EXPECT_EQ(Run("[\\\\B:Name\\\\]", {&people, &empty}), Doc("[ ]"));
}

TEST_F(DataSetFieldsTest, PicturesFromFilesFieldsAndFunctions) {
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/qz-picture-test.png";
  const test::Bytes png = test::EncodePng(4, 2, test::Gradient(4, 2));
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  }
  report.CreateVar(u"Pic", Utf8ToString(file));
  report.CreateVar(u"Missing", u"no-such-picture.png");
  // Sizes follow from 4 by 2 pixels at 96 per inch: the goals are 4 * 15 = 60 and 2 * 15 = 30
  // twips, and picw and pich are the same lengths in hundredths of a millimetre, 105.8 and 52.9
  // rounded.
  const std::string header = "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
                             "\\picw106\\pich53\\picwgoal60\\pichgoal30\\emfblip\\bin";
  const std::string fromFile = Run("[\\\\FIMG(Pic)\\\\]", {&people});
  // rfind with position 0 matches at the very start only. Just the prefix is compared, because the
  // length and the picture's binary data follow \bin.
  EXPECT_EQ(fromFile.rfind("{\\rtf1 [" + header, 0), 0u) << fromFile.substr(0, 200);
  // A file that cannot be loaded leaves a message in the report and does not stop the run.
  EXPECT_EQ(Run("[\\\\FIMG(Missing)\\\\]", {&people}), Doc("[#Can't load file no-such-picture.png]"));

  TMemDataSet photos(u"Photos");
  photos.AddField(u"Photo", ftGraphic);
  photos.AppendRecord({png});
  photos.Open();
  const std::string fromField = Run("[\\\\A:Photo\\\\]", {&photos});
  EXPECT_EQ(fromField.rfind("{\\rtf1 [" + header, 0), 0u) << "a graphic field is a picture without FIMG";

  // A text field (a JSON or CSV column, SQLite TEXT) holds a file name, as a variable does; an
  // empty one shows no picture.
  TMemDataSet names(u"P");
  names.AddField(u"Photo", ftString, 200);
  // The two added spaces must be trimmed from the file name, or the picture would not be found.
  names.AppendRecord({Utf8ToString(file) + u"  "});
  names.AppendRecord({u"no-such-picture.png"});
  names.AppendRecord({u""});
  names.Open();
  const std::string fromName = Run("\\\\SCAN(P)\\\\[\\\\FIMG(P:Photo)\\\\]\\\\ENDSCAN\\\\", {&names});
  EXPECT_EQ(fromName.rfind("{\\rtf1 [" + header, 0), 0u) << fromName.substr(0, 200);
  const size_t second = fromName.find("][");
  ASSERT_NE(second, std::string::npos);
  // From the end of the first picture on: the second record prints its message, the empty name
  // prints nothing between its brackets, and the last brace closes the document.
  EXPECT_EQ(fromName.substr(second), "][#Can't load file no-such-picture.png][]}");
  std::remove(file.c_str());
}

}  // namespace
}  // namespace qz
