#include "compile/fieldclassifier.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "common/conscom.h"

namespace qz {
namespace {

// Stands in for the report: options, currency decimals and the item stream's string table.
class FakeReport : public TQzFieldClassifierHost {
 public:
  TQzRTFOptions options;
  // Differs from the 2 decimals a format gets by default, so the FCUR case can tell which of the
  // two was used.
  int currencyDecimals = 3;
  // Two strings are there beforehand, so the first one stored gets index 2 and a wrongly returned
  // 0 would be noticed.
  std::vector<String> strings{U("earlier"), U("strings")};

  TQzRTFOptions ClassifierOptions() const override { return options; }
  int ClassifierCurrencyDecimals() const override { return currencyDecimals; }
  // The result is the index of the string just added, which the format keeps in place of the text.
  int32_t ClassifierStoreString(const String& s) override {
    strings.push_back(s);
    return static_cast<int32_t>(strings.size() - 1);
  }
};

struct ClassifyCase {
  const char* field;
  bool dotAsColon;
  int32_t code;
  const char* tst;  // the field text on return
};
// GoogleTest finds this overload by its argument type and names a failing case by its field text
// instead of dumping the bytes of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class FldnumTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(FldnumTest, Classifies) {
  const ClassifyCase& c = GetParam();
  FakeReport report;
  if (c.dotAsColon) report.options.Include(eoDotAsColon);
  TQzFieldClassifier classifier(report);
  // The text is a variable because the call rewrites it: "  Total " comes back as "Total".
  String tst = U(c.field);
  TQzFieldFormat fmt;
  fmt.fmtnumber = 0;
  EXPECT_EQ(classifier.fldnum(tst, fmt), c.code);
  EXPECT_EQ(StringToUtf8(tst), c.tst);
}

// Keywords match in any letter case and by their beginning, so SCANENTRYX counts as SCANENTRY and
// ELSEWHERE as ELSE. SCAN() is still a scan, but IF() and ELSIF() without a condition fall through
// to 1, the code of a function call. A SCAN( that is never closed gives -5, as an empty field
// does.
INSTANTIATE_TEST_SUITE_P(
    BlockCommands, FldnumTest,
    testing::Values(
        ClassifyCase{"scan(Orders)", false, -3, "scan(Orders)"},
        ClassifyCase{"Scan(Orders, page)", false, -3, "Scan(Orders, page)"},
        ClassifyCase{"SCAN()", false, -3, "SCAN()"},
        ClassifyCase{"SCAN(Orders", false, -5, "SCAN(Orders"},
        ClassifyCase{"SCAN(", false, -5, "SCAN("},
        ClassifyCase{"ScanEntry", false, -11, "ScanEntry"},
        ClassifyCase{"SCANENTRYX", false, -11, "SCANENTRYX"},
        ClassifyCase{"scanfooter", false, -12, "scanfooter"},
        ClassifyCase{"EndScan", false, -4, "EndScan"}, ClassifyCase{"IF(X)", false, -23, "IF(X)"},
        ClassifyCase{"if(a>1)", false, -23, "if(a>1)"}, ClassifyCase{"IF()", false, 1, "IF()"},
        ClassifyCase{"endif", false, -24, "endif"}, ClassifyCase{"Else", false, -25, "Else"},
        ClassifyCase{"ELSEWHERE", false, -25, "ELSEWHERE"},
        ClassifyCase{"ELSIF(A>1)", false, -27, "ELSIF(A>1)"},
        ClassifyCase{"ELSIF()", false, 1, "ELSIF()"},
        // keywords are tested on the text as it stands, blanks included
        ClassifyCase{" ENDIF", false, 0, "ENDIF"}));

// With the option on, Orders.Amount is rewritten with a colon and gets -2 like a typed
// Orders:Amount; with it off, the dot stays and the code is -1. NOSUCHF(1) gets 1 like
// UPPER(Name), so a call is recognised by its form and not by whether the function exists.
INSTANTIATE_TEST_SUITE_P(Operands, FldnumTest,
                         testing::Values(ClassifyCase{"Total", false, 0, "Total"},
                                         ClassifyCase{"  Total ", false, 0, "Total"},
                                         ClassifyCase{"Orders:Amount", false, -2, "Orders:Amount"},
                                         ClassifyCase{"Orders.Amount", false, -1, "Orders.Amount"},
                                         ClassifyCase{"Orders.Amount", true, -2, "Orders:Amount"},
                                         ClassifyCase{"Orders.(2)", true, -2, "Orders:(2)"},
                                         ClassifyCase{"'abc'", false, 3, "'abc'"},
                                         ClassifyCase{"12.5", false, 2, "12.5"},
                                         ClassifyCase{"TRUE", false, 4, "TRUE"},
                                         ClassifyCase{"{2020-01-31}", false, 5, "{2020-01-31}"},
                                         ClassifyCase{"UPPER(Name)", false, 1, "UPPER(Name)"},
                                         ClassifyCase{"NOSUCHF(1)", false, 1, "NOSUCHF(1)"},
                                         ClassifyCase{"NOFORMAT(x)", false, 1, "NOFORMAT(x)"}));

// An operator or an outer bracket makes the text an expression, -13, and so does 5a, which is
// neither a number nor a name. A leading * and a blank inside "a +1" give -5, the same code as an
// empty text.
INSTANTIATE_TEST_SUITE_P(
    ExpressionsAndNothing, FldnumTest,
    testing::Values(ClassifyCase{"Price*Qty", false, -13, "Price*Qty"},
                    ClassifyCase{"A=1", false, -13, "A=1"},
                    ClassifyCase{"UPPER(Name)+'x'", false, -13, "UPPER(Name)+'x'"},
                    ClassifyCase{"-Price", false, -13, "-Price"},
                    ClassifyCase{"(a)", false, -13, "(a)"}, ClassifyCase{"!a", false, -13, "!a"},
                    ClassifyCase{" 5a ", false, -13, "5a"}, ClassifyCase{"*x", false, -5, "*x"},
                    ClassifyCase{"a +1", false, -5, "a +1"}, ClassifyCase{"", false, -5, ""},
                    ClassifyCase{"  ", false, -5, ""}));

// The code belongs to the first argument, not to the format function: FFIX((a+b)*c,2) leaves
// (a+b)*c and gives -13. In FNUM(Amount,12:3) the second argument splits into precision 12 and
// decimals 3; without it they stay 18 and 2.
TEST(FldnumFormatTest, TakesOffTheFormatFunctionAndClassifiesItsFirstArgument) {
  struct Case {
    const char* field;
    int32_t code;
    const char* tst;
    int32_t fmtnumber, precision, decimals;
  } cases[] = {
      {"FFIX(Price,2)", 0, "Price", 2, 18, 2},
      {"ffix(Price,4)", 0, "Price", 2, 18, 4},
      {"FNUM(Amount,12:3)", 0, "Amount", 3, 12, 3},
      {"FNUM(Amount)", 0, "Amount", 3, 18, 2},
      {"FCUR(Orders:Amount)", -2, "Orders:Amount", 4, 18, 3},  // the report's currency decimals
      {"FFIX( Price,2)", 0, "Price", 2, 18, 2},
      {"FFIX((a+b)*c,2)", -13, "(a+b)*c", 2, 18, 2},
      {"FIMG(Photo,3)", 0, "Photo", 5, 3, 2},
      {"FBOOL(x>1)", -13, "x>1", 10, 18, 2},
      {"FLNK(UPPER(Url))", 1, "UPPER(Url)", 6, 18, 2},
      {"Price", 0, "Price", 0, 18, 2},  // no format function: the defaults
  };
  for (const Case& c : cases) {
    FakeReport report;
    TQzFieldClassifier classifier(report);
    String tst = U(c.field);
    // Since the format starts out filled, the plain Price case proves that the call resets it to
    // 0, 18 and 2.
    TQzFieldFormat fmt{7, {99}, 99};  // stale values from an earlier field
    EXPECT_EQ(classifier.fldnum(tst, fmt), c.code) << c.field;
    EXPECT_EQ(StringToUtf8(tst), c.tst) << c.field;
    EXPECT_EQ(fmt.fmtnumber, c.fmtnumber) << c.field;
    EXPECT_EQ(fmt.precision, c.precision) << c.field;
    EXPECT_EQ(fmt.decimals, c.decimals) << c.field;
  }
}

// The format has room for a number only, so the date pattern is stored in the string table, quotes
// included, and NDtStr holds its index, 2.
TEST(FldnumFormatTest, DateTimeFormatTextGoesIntoTheStringTable) {
  FakeReport report;
  TQzFieldClassifier classifier(report);
  String tst = U("FDTM(Orders:Date,'dd.mm.yyyy')");
  TQzFieldFormat fmt;
  EXPECT_EQ(classifier.fldnum(tst, fmt), -2);
  EXPECT_EQ(tst, U("Orders:Date"));
  EXPECT_EQ(fmt.fmtnumber, 9);
  ASSERT_EQ(report.strings.size(), 3u);
  EXPECT_EQ(report.strings[2], U("'dd.mm.yyyy'"));
  EXPECT_EQ(fmt.NDtStr, 2);
}

TEST(FldnumFormatTest, BlockCommandsLeaveTheFormatUntouched) {
  FakeReport report;
  TQzFieldClassifier classifier(report);
  // The text begins with FFIX, so the keyword tests do not match; once FFIX is taken off,
  // SCAN(Orders) is classified as an ordinary function call, code 1.
  String tst = U("FFIX(SCAN(Orders),2)");
  TQzFieldFormat fmt{0, {5}, 6};
  // The keyword tests look at the text before any format function is taken off.
  EXPECT_EQ(classifier.fldnum(tst, fmt), 1);
  EXPECT_EQ(fmt.fmtnumber, 2);

  tst = U("SCAN(Orders)");
  // A block command returns before the format is written: 5 and 6 survive here, where a field such
  // as Price would get 18 and 2.
  fmt = TQzFieldFormat{0, {5}, 6};
  EXPECT_EQ(classifier.fldnum(tst, fmt), -3);
  EXPECT_EQ(fmt.fmtnumber, 0);
  EXPECT_EQ(fmt.precision, 5);
  EXPECT_EQ(fmt.decimals, 6);
}

// Too many arguments, too few, and a bracket that closes early: in FFIX(a)+b) the call ends after
// a, which leaves the last bracket without a partner.
TEST(FldnumFormatTest, BadFormatCallsAreErrors) {
  FakeReport report;
  TQzFieldClassifier classifier(report);
  struct Case {
    const char* field;
    const char* message;
  } cases[] = {
      {"FFIX(Price,2,3)",
       "Illegal format function use: FFIX(Price,2,3) - number of arguments is more than maximum "
       "allowed"},
      {"FDTM(Date)",
       "Illegal format function use: FDTM(Date) - number of arguments is less than minimum "
       "required"},
      {"FFIX(a)+b)", "Brackets balance violation in format function FFIX(a)+b)"},
  };
  for (const Case& c : cases) {
    String tst = U(c.field);
    TQzFieldFormat fmt{0, {5}, 6};
    try {
      classifier.fldnum(tst, fmt);
      // Reached only when the call did not throw; an exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "no error for " << c.field;
    } catch (const EIllegalFunctionUse& e) {
      EXPECT_EQ(StringToUtf8(e.Message()), c.message);
    }
    EXPECT_EQ(fmt.fmtnumber, 0) << "the caller's format is not half-filled on an error";
  }
}

}  // namespace
}  // namespace qz
