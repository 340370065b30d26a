// Expressions, function calls, conditional blocks and scan conditions end to end.
#include <gtest/gtest.h>

#include "common/conscom.h"
#include "platform/formatsettings.h"
#include "pictures/sample_images.h"
#include "platform/memdataset.h"
#include "platform/picture.h"
#include "report/qzrtf.h"
#include "support/render.h"
#include "udf/qzfunc.h"

namespace qz {
namespace {

using test::Doc;
using test::Render;

// The C++ literal "\\\\" is two backslash characters, so F("Qty") gives the template text \\Qty\\,
// with the field's delimiters on both sides.
std::string F(const std::string& field) { return "\\\\" + field + "\\\\"; }

// Googletest builds a new fixture for each test, so assignments and option changes don't reach the
// next test. Inside one test they do carry over from one Run to the next, and several tests rely
// on that.
class ExpressionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProcessLocale("C");
    lines.AddField(u"Item", ftString, 10);
    lines.AddField(u"Amount", ftFloat);
    lines.AppendRecord({u"pen", 2.5});
    lines.AppendRecord({u"ink", 10.0});
    lines.AppendRecord({u"pad", 4.0});
    lines.Open();
    report.CreateVar(u"Price", Extended(2.5));
    report.CreateVar(u"Qty", Extended(4));
    report.CreateVar(u"Zero", Extended(0));
    report.CreateVar(u"Name", u"Widget");
    report.CreateVar(u"Yes", true);
    report.CreateVar(u"No", false);
  }
  std::string Run(const std::string& body) { return Render(report, Doc(body), {&lines}); }
  // Returns the message of the exception that Run raises. The placeholder text makes a missing
  // error show up as a readable mismatch, and an exception of another type escapes and fails the
  // test.
  String Error(const std::string& body) {
    try {
      Run(body);
    } catch (const Exception& e) {
      return e.Message();
    }
    return u"(no error)";
  }
  TMemDataSet lines{u"Lines"};
  TQzRTF report;
};

// With Price 2.5 and Qty 4 the product is 10. The fifth case expects 0, so the division by zero in
// the branch not taken must not stop the report. The last two cases pin which IIF an argument
// belongs to when calls are nested.
TEST_F(ExpressionsTest, ValuesOfExpressionsAndCalls) {
  struct Case {
    const char* field;
    const char* out;
  } cases[] = {
      {"Price*Qty", "\\lang0 10"},
      {"FFIX(Price*Qty,2)", "\\lang0 10.00"},
      {"Qty-Price", "\\lang0 1.5"},
      {"UPPER(Name)", "\\lang0 WIDGET"},
      {"IIF(Zero>0,1/Zero,0)", "\\lang0 0"},
      {"IIF(Qty>0,'many','none')", "\\lang0 many"},
      {"IIF(Yes,IIF(No,1,2),3)", "\\lang0 2"},
      {"IIF(No,IIF(Yes,1,2),3)", "\\lang0 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(F(c.field)), Doc(c.out)) << c.field;
}

TEST_F(ExpressionsTest, AssignmentWritesOnlyTheCodes) {
  // The assignment text vanishes but the group and the \b around it stay, which keeps the braces
  // balanced. Qty then prints 7 instead of 4, because fields take effect from left to right.
  EXPECT_EQ(Run("[" + F("{\\b Qty:=7}") + "]" + F("Qty")), Doc("[{\\b }]\\lang0 7"));
}

TEST_F(ExpressionsTest, UnknownFunctionsAndBadArguments) {
  EXPECT_EQ(Run("[" + F("NOSUCHF(1)") + "]"), Doc("[" + F("NOSUCHF(1)") + "]"));
  // The option stays on for the rest of the test. It drops an unknown call standing alone, yet the
  // same call as an argument still raises an error.
  report.Options.Include(eoClearMissedFields);
  EXPECT_EQ(Run("[" + F("NOSUCHF(1)") + "]"), Doc("[]"));
  EXPECT_EQ(Error(F("UPPER(NOSUCHF(1))")), u"Function not found: NOSUCHF(1)");
  EXPECT_EQ(Error(F("MID(Name,,2)")), u"Cannot use empty string as argument for another expression");
  EXPECT_EQ(Error(F("UPPER(A:Nope)")), u"Illegal function use: UPPER(A:Nope) - dataset field Nope not found");
  EXPECT_EQ(Error(F("UPPER(FFIX(Price,2))")),
            u"Illegal function use: expression Price has format function FFIX, which is not allowed within "
            u"another expression");
  std::string deep = "Price";
  // Each turn adds one level, so 300 turns exceed the 256 named in the message.
  for (int i = 0; i < 300; ++i) deep = "UPPER(" + deep + ")";
  EXPECT_EQ(Error(F(deep)), u"Expression nested too deeply (more than 256 levels)");
}

TEST_F(ExpressionsTest, UserDefinedFunctions) {
  TQzUDFList functions;
  TQzUDF& twice = functions.Functions().Add();
  twice.SetName(u"TWICE");
  twice.SetArgMinCount(1);
  twice.SetArgMaxCount(1);
  twice.ResultType = udfrTQzReportVariable;
  // The static cast relies on ResultType being udfrTQzReportVariable, so the two must be changed
  // together. The argument's type is checked at run time, and -1 would reveal an unexpected one.
  twice.OnCalculate = [](TObject*, const TQzUDFArgs& args, int count, TObject* result) {
    auto* v = static_cast<TQzReportVariable*>(result);
    auto* a = dynamic_cast<TQzReportVariable*>(args[0]);
    v->SetAsFloat(a ? a->AsFloat() * 2 : -1);
  };
  TQzUDF& bold = functions.Functions().Add();
  bold.SetName(u"BOLD");
  bold.SetArgMinCount(0);
  bold.SetArgMaxCount(0);
  bold.ResultType = udfrTMemoryStream;
  bold.OnCalculate = [](TObject*, const TQzUDFArgs&, int, TObject* result) {
    // Nine is the length of {\b bold} without the terminating zero. The bytes reach the report as
    // RTF, with no \lang before them.
    static_cast<TMemoryStream*>(result)->WriteBuffer("{\\b bold}", 9);
  };
  // No OnCalculate is set, so the result stays empty and only \lang0 is written.
  TQzUDF& silent = functions.Functions().Add();
  silent.SetName(u"NOTHING");
  silent.SetArgMinCount(0);
  silent.SetArgMaxCount(0);
  silent.ResultType = udfrTQzReportVariable;
  report.SetUDFList(&functions);
  EXPECT_EQ(Run(F("TWICE(Qty)")), Doc("\\lang0 8"));
  EXPECT_EQ(Run(F("TWICE(Qty)+1")), Doc("\\lang0 9"));
  EXPECT_EQ(Run(F("BOLD()")), Doc("{\\b bold}"));
  EXPECT_EQ(Run("[" + F("NOTHING()") + "]"), Doc("[\\lang0 ]"));
  // A missing variable used as an argument is an error, while one standing alone as a field would
  // stay as written.
  EXPECT_EQ(Error(F("TWICE(Missing)")), u"Illegal function use: TWICE(Missing) - report variable Missing not found");
}

// A function that yields a picture writes it with the report's picture settings, which live as long
// as the writing does.
TEST_F(ExpressionsTest, PictureFunctionsFollowTheReportsPictureOptions) {
  TQzUDFList functions;
  TQzUDF& pic = functions.Functions().Add();
  pic.SetName(u"PIC");
  pic.ResultType = udfrTPicture;
  pic.OnCalculate = [](TObject*, const TQzUDFArgs&, int, TObject* result) {
    const test::Bytes bmp = test::EncodeBmp24(1, 1, {0x20, 0x40, 0xF0});
    static_cast<TPicture*>(result)->LoadBMP(bmp.data(), bmp.size());
  };
  report.SetUDFList(&functions);
  const std::string binary = Run("[" + F("PIC()") + "]");
  EXPECT_NE(binary.find("\\emfblip\\bin"), std::string::npos) << binary;
  report.Options.Exclude(eoGraphicsBinary);
  const std::string hex = Run("[" + F("PIC()") + "]");
  EXPECT_EQ(hex.find("\\bin"), std::string::npos) << hex;
  EXPECT_NE(hex.find("\\emfblip 010000006C000000"), std::string::npos) << hex;
  // These are the brace closing the picture, the template's own bracket and the brace closing the
  // document, so nothing follows the hex digits.
  EXPECT_EQ(hex.substr(hex.size() - 3), "}]}");
}

TEST_F(ExpressionsTest, ConditionalBlocks) {
  // The first true condition wins. Qty 4 fails >5 but passes >3 and gives B, 9 passes both and
  // gives A, and 1 passes neither and gives C.
  const std::string chain = F("IF(Qty>5)") + "A" + F("ELSIF(Qty>3)") + "B" + F("ELSE") + "C" + F("ENDIF");
  EXPECT_EQ(Run(chain), Doc("B"));
  report.VarByName(u"Qty").SetAsFloat(9);
  EXPECT_EQ(Run(chain), Doc("A"));
  report.VarByName(u"Qty").SetAsFloat(1);
  EXPECT_EQ(Run(chain), Doc("C"));
  // Qty is still 1 here, and without an ELSE the whole chain writes nothing.
  EXPECT_EQ(Run(F("IF(Qty>5)") + "A" + F("ELSIF(Qty>3)") + "B" + F("ENDIF") + "."), Doc("."));
  EXPECT_EQ(Run(F("IF(Yes)") + "{\\b x}" + F("ENDIF")), Doc("{\\b x}"));
  // The group opens inside the skipped block and closes after it. Its brace must survive the
  // skipping, or the document would end with one closing brace too many.
  EXPECT_EQ(Run(F("IF(No)") + "{\\b x" + F("ENDIF") + "}"), Doc("{}"));
  // Nested chains: the inner ENDIF closes only its own chain.
  const std::string nested = F("IF(No)") + "A" + F("ELSIF(Yes)") + "[" + F("IF(No)") + "x" + F("ELSE") + "y" +
                             F("ENDIF") + "]" + F("ENDIF");
  EXPECT_EQ(Run(nested), Doc("[y]"));
}

TEST_F(ExpressionsTest, ConditionalBlockErrors) {
  EXPECT_EQ(Error(F("IF(Yes),Qty") + F("ENDIF")), u"Illegal using of \"if\" command: IF(Yes),Qty");
  EXPECT_EQ(Error(F("ELSE")), u"Error: \"else\" must be after \"if\": ELSE");
  EXPECT_EQ(Error(F("IF(Yes)") + F("ELSE") + F("ELSE") + F("ENDIF")), u"Error: \"else\" is not expected: ELSE");
  // Blocks must close in reverse order of opening, so ENDIF is refused while the inner SCAN is
  // open.
  EXPECT_EQ(Error(F("IF(Yes)") + F("SCAN(A)") + F("ENDIF") + F("ENDSCAN")), u"Error: \"endif\" is not expected: ENDIF");
  EXPECT_EQ(Error(F("IF(Yes)") + "x"), u"Endif expected, but end of document found");
}

TEST_F(ExpressionsTest, ScanConditionsAndAggregates) {
  report.CreateVar(u"N", Extended(0));
  // A scan without a data set is driven by its condition alone. N is raised before it is printed,
  // so the passes write 1, 2 and 3, and the condition fails once N is 3.
  EXPECT_EQ(Run(F("SCAN(),while(N<3)") + F("N:=N+1") + F("N") + ";" + F("ENDSCAN")),
            Doc("\\lang0 1;\\lang0 2;\\lang0 3;"));
  report.CreateVar(u"Total", Extended(0));
  report.CreateVar(u"Count", Extended(0));
  // Both result variables must exist beforehand. SUM adds 2.5, 10 and 4 to 16.5, CTS counts three
  // items, and the footer prints them once after the last record.
  EXPECT_EQ(Run(F("SCAN(A),SUM(A:Amount,Total),CTS(A:Item,Count)") + F("A:Item") + " " + F("SCANFOOTER") + "=" +
                F("Total") + "/" + F("Count") + F("ENDSCAN")),
            Doc("\\lang0 pen \\lang0 ink \\lang0 pad =\\lang0 16.5/\\lang0 3"));
  // SUM stores its result in the second argument, so a constant is refused there.
  EXPECT_EQ(Error(F("SCAN(A),SUM(A:Amount,5)") + F("ENDSCAN")),
            u"Illegal function use: 5 - report variable expected as second argument in expression SUM(A:Amount,5)");
  EXPECT_EQ(Error(F("SCAN(A),Total") + F("ENDSCAN")), u"Cannot process expression Total in scan command SCAN(A),Total");
}

}  // namespace
}  // namespace qz
