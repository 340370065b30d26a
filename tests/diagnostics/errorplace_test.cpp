// Every error of a report says where it arose, beside its message, which stays as it is: the
// field's line, column, paragraph, text and the text before it; for a block left open, its opening
// command; for an error in data, the data set, record and field.
#include <gtest/gtest.h>

#include "report/diagnostics.h"

#include <string>
#include <vector>

#include "common/conscom.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace qz::test {
namespace {

// A report field as it stands in RTF: the backslashes are escaped.
std::string F(const std::string& text) { return "\\\\" + text + "\\\\"; }

struct Failure {
  std::string message;
  TQzErrorPlace place;
  bool placed = false;           // the exception carried a place
  bool componentAgrees = false;  // ErrorPlace() and LastErrMsg() of the report say the same
};

Failure FailureOf(const std::string& rtf, const std::vector<TDataSet*>& ds = {}) {
  TQzRTF report;
  Failure f;
  try {
    Render(report, rtf, ds);
    ADD_FAILURE() << "no error for " << rtf;
  } catch (const Exception& e) {
    f.message = e.what();
    if (e.ErrorPlace()) {
      f.placed = true;
      f.place = *e.ErrorPlace();
    }
    const TQzErrorPlace* own = report.ErrorPlace();
    f.componentAgrees = StringToUtf8(report.LastErrMsg()) == f.message && !report.ExecuteSuccessful() &&
                        (own != nullptr) == f.placed && (!own || PlaceText(*own) == PlaceText(f.place));
  }
  return f;
}

std::string Where(const TQzErrorPlace& p) {
  return std::to_string(p.Line) + ":" + std::to_string(p.Column) + " paragraph " + std::to_string(p.Paragraph) + " " +
         StringToUtf8(p.Field) + " after \"" + StringToUtf8(p.Context) + "\"";
}

TEST(ErrorPlace, EveryErrorOfTheCompilePassIsPlacedAtItsField) {
  struct Case {
    std::string body;  // the document's text after "{\rtf1 " and its first paragraph
    std::string message;
    std::string where;
  } cases[] = {
      // Blocks.
      {F("SCAN(Nosuch)") + F("ENDSCAN"), "Scan Alias not found: Nosuch", "2:3 paragraph 2 \\SCAN(Nosuch)\\ after \"a \""},
      {F("SCAN()"), "Either \"scan\" with DataSet or \"while\" function must be present in command SCAN()",
       "2:3 paragraph 2 \\SCAN()\\ after \"a \""},
      {F("SCANENTRY"), "Error: Scanentry must be after scan: SCANENTRY", "2:3 paragraph 2 \\SCANENTRY\\ after \"a \""},
      {F("SCANFOOTER"), "Error: Scanfooter must be after Scan: SCANFOOTER", "2:3 paragraph 2 \\SCANFOOTER\\ after \"a \""},
      {F("ENDSCAN"), "Error: Endscan must be after scan: ENDSCAN", "2:3 paragraph 2 \\ENDSCAN\\ after \"a \""},
      {F("IF(TRUE)") + F("ENDSCAN"), "Error: Endscan is not expected: ENDSCAN",
       "2:15 paragraph 2 \\ENDSCAN\\ after \"a \\IF(TRUE)\\\""},
      {F("ELSE"), "Error: \"else\" must be after \"if\": ELSE", "2:3 paragraph 2 \\ELSE\\ after \"a \""},
      {F("ELSIF(TRUE)"), "Error: \"elseif\" must be after \"if\": ELSIF(TRUE)", "2:3 paragraph 2 \\ELSIF(TRUE)\\ after \"a \""},
      {F("ENDIF"), "Error: \"endif\" must be after \"if\": ENDIF", "2:3 paragraph 2 \\ENDIF\\ after \"a \""},
      {F("IF(TRUE),x"), "Illegal using of \"if\" command: IF(TRUE),x", "2:3 paragraph 2 \\IF(TRUE),x\\ after \"a \""},
      // Expressions and functions.
      {F("a+*b"), "Cannot process an expression: a+*b error after a \"*\" not expected",
       "2:3 paragraph 2 \\a+*b\\ after \"a \""},
      {F("(a+b"), "Cannot process an expression: (a+b \")\" expected", "2:3 paragraph 2 \\(a+b\\ after \"a \""},
      {F("a+"), "Unexpected end of expression: a+", "2:3 paragraph 2 \\a+\\ after \"a \""},
      {F("1+NOPE(2)"), "Function not found: NOPE(2)", "2:3 paragraph 2 \\1+NOPE(2)\\ after \"a \""},
      {F("UPPER(1,2)"), "Illegal function use: UPPER(1,2) - number of arguments is more than maximum allowed",
       "2:3 paragraph 2 \\UPPER(1,2)\\ after \"a \""},
      {F("FFIX(V,2,3)"), "Illegal format function use: FFIX(V,2,3) - number of arguments is more than maximum allowed",
       "2:3 paragraph 2 \\FFIX(V,2,3)\\ after \"a \""},
      // A field split by the word processor's formatting is placed at its first delimiter, as typed.
      {"{\\b \\\\UPP}ER(1,{\\i 2})\\\\",
       "Illegal function use: UPPER(1,2) - number of arguments is more than maximum allowed",
       "2:7 paragraph 2 \\UPPER(1,2)\\ after \"a \""},
      // The reader's own error in a field.
      {"\\\\X\\uc99999999999 \\\\", "'99999999999' is not a valid integer value", "2:3 paragraph 2 \\X\\ after \"a \""},
      // Blocks left open: placed at the opening command of the innermost.
      {F("SCAN(A)") + " " + F("IF(TRUE)") + " b", "Endif expected, but end of document found",
       "2:15 paragraph 2 \\IF(TRUE)\\ after \"a \\SCAN(A)\\ \""},
      {F("SCAN(A)") + " " + F("IF(TRUE)") + " b" + F("ENDIF"), "Nesting error - endscan expected, but end of document found",
       "2:3 paragraph 2 \\SCAN(A)\\ after \"a \""},
      {F("IF(TRUE)") + F("ELSE") + " b", "Endif expected, but end of document found",
       "2:3 paragraph 2 \\IF(TRUE)\\ after \"a \""},
  };
  TMemDataSet a(u"A");
  a.AddField(u"Name", ftString);
  a.Open();
  for (const Case& c : cases) {
    const Failure f = FailureOf("{\\rtf1 first\\par\na " + c.body + "}", {&a});
    EXPECT_EQ(f.message, c.message) << c.body;
    EXPECT_TRUE(f.placed) << c.body;
    EXPECT_EQ(Where(f.place), c.where) << c.body;
    EXPECT_TRUE(f.componentAgrees) << c.body;
  }
}

TEST(ErrorPlace, ErrorsOfTheRunArePlacedAtTheFieldThatRan) {
  struct Case {
    std::string body;
    std::string message;
    std::string where;
  } cases[] = {
      {"x " + F("EOF(Nosuch)"), "Illegal function use: EOF(Nosuch) - dataset alias not found: Nosuch",
       "1:10 paragraph 1 \\EOF(Nosuch)\\ after \"x \""},
      {"x\\par y " + F("IF(UPPER(1))") + " a " + F("ENDIF"),
       "Illegal function use: UPPER(1) - operand of string type expected",
       "1:16 paragraph 2 \\IF(UPPER(1))\\ after \"y \""},
  };
  for (const Case& c : cases) {
    const Failure f = FailureOf("{\\rtf1 " + c.body + "}");
    EXPECT_TRUE(f.placed) << c.body;
    EXPECT_EQ(Where(f.place), c.where) << c.body;
    EXPECT_TRUE(f.componentAgrees) << c.body;
    EXPECT_FALSE(f.place.HasData()) << c.body;
  }
}

TEST(ErrorPlace, AnErrorInDataNamesTheDataSetRecordAndField) {
  SetProcessLocale("C");  // dates in the form M/d/yyyy
  TMemDataSet orders(u"Orders");
  orders.AddField(u"Item", ftString);
  orders.AddField(u"Due", ftString);
  orders.AppendRecord({u"Tea", u"1/31/2024"});
  orders.AppendRecord({u"Cake", u"soon"});
  orders.Open();
  const Failure f = FailureOf("{\\rtf1 " + F("SCAN(Orders)") + F("Orders:Item") + ": " +
                                  F("FDTM(STRTODATE(Orders:Due),'yyyy')") + F("ENDSCAN") + "}",
                              {&orders});
  EXPECT_EQ(f.message, "'soon' is not a valid date");
  EXPECT_EQ(StringToUtf8(f.place.DataSet), "Orders");
  EXPECT_EQ(f.place.Record, 2);
  EXPECT_EQ(StringToUtf8(f.place.DataField), "Due");
  EXPECT_EQ(PlaceText(f.place, "t.rtf"),
            "at t.rtf:1:41, paragraph 1, field \\FDTM(STRTODATE(Orders:Due),'yyyy')\\ after \"\\SCAN(Orders)\\\\Orders:Item\\: \", "
            "data set Orders, record 2, field Due");
}

TEST(ErrorPlace, TheMessagesStayAsTheyAre) {
  // The place goes beside the message, never into it: what() and LastErrMsg are the texts alone.
  TQzRTF report;
  EXPECT_THROW(Render(report, "{\\rtf1 " + F("IF(TRUE)") + "}"), EIllegalIFUse);
  EXPECT_EQ(StringToUtf8(report.LastErrMsg()), "Endif expected, but end of document found");
  ASSERT_NE(report.ErrorPlace(), nullptr);
  EXPECT_EQ(report.ErrorPlace()->Line, 1);
  // A success forgets it; an error without a field has none.
  Render(report, "{\\rtf1 ok}");
  EXPECT_EQ(report.ErrorPlace(), nullptr);
  EXPECT_THROW(Render(report, "plain text"), EBadRtfFormat);
  EXPECT_EQ(report.ErrorPlace(), nullptr);
}

TEST(ErrorPlace, AFileTemplateNamesItsFileAndAMissingOneItsReason) {
  TempDir dir;
  const std::string file = dir.File("letter.rtf");
  WriteFile(file, "{\\rtf1 Dear\\par\n \\\\IF(TRUE)\\\\}");
  TQzRTF report;
  report.SetInFile(Utf8ToString(file));
  report.SetOutFile(Utf8ToString(dir.File("out.rtf")));
  EXPECT_THROW(report.Execute({}), EIllegalIFUse);
  ASSERT_NE(report.ErrorPlace(), nullptr);
  EXPECT_EQ(PlaceText(*report.ErrorPlace()), "at " + file + ":2:2, paragraph 2, field \\IF(TRUE)\\ after \" \"");

  report.SetInFile(Utf8ToString(dir.File("lettre.rtf")));
  try {
    report.Execute({});
    ADD_FAILURE() << "no error";
  } catch (const EIOError& e) {
    EXPECT_EQ(std::string(e.what()), "Can't read file " + dir.File("lettre.rtf"));
    ASSERT_NE(e.ErrorPlace(), nullptr);
    EXPECT_EQ(StringToUtf8(e.ErrorPlace()->Reason), "No such file or directory");
    EXPECT_FALSE(e.ErrorPlace()->HasField());
  }
}

}  // namespace
}  // namespace qz::test

namespace qz {
namespace {

// Every JSON the tools and the service write quotes its texts so: escapes for quotes, backslashes and
// control characters, UTF-8 kept, and bytes that are no UTF-8 (a file name) as U+FFFD.
TEST(JsonStringTest, AlwaysValidJson) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l\nt\tr\r\x01", "\"l\\nt\\tr\\r\\u0001\""},
      {"\xc5\x81\xc3\xb3" "d\xc5\xba \xf0\x9f\x98\x80", "\"\xc5\x81\xc3\xb3" "d\xc5\xba \xf0\x9f\x98\x80\""},
      {"bad \xff and cut \xc5", "\"bad \\ufffd and cut \\ufffd\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qz
