/*
 * Checks how a field's text is taken apart when it is a format call such as FFIX(Price,2).
 * CheckFormat replaces the text with the first argument and fills a record with format number,
 * precision and decimals; text that is no format call stays as written and gets the defaults 18
 * and 2. A date format's second argument goes to a callback that stores it and returns an index,
 * which the record keeps where the precision would be. SplitArgs is tested on its own for the
 * comma, quote and bracket rules. The last part checks that the format table's rows are numbered
 * by position and which result types they accept.
 */
#include "values/formatfunctions.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/conscom.h"
#include "support/expect_message.h"

namespace qz {
namespace {

using test::MessageOf;

// Collects the texts CheckFormat stores in the string table; indexes start at 7 so that a stored
// index cannot be mistaken for a default.
struct StringTable {
  std::vector<String> texts;
  // The callback captures this, so the table has to outlive each use of it.
  std::function<int32_t(const String&)> Store() {
    return [this](const String& s) {
      texts.push_back(s);
      // The size is read after the push: the first text gets 1 + 6 = 7, the second 8.
      return static_cast<int32_t>(texts.size() + 6);
    };
  }
};

struct FormatCase {
  const char16_t* field;
  const char16_t* value;  // field text after the call
  int32_t fmtnumber;
  int32_t precision;
  int32_t decimals;
};
// GoogleTest finds this overload through the namespace of its argument and prints the field text
// for a failing case instead of the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << StringToUtf8(c.field); }


class CheckFormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CheckFormatCases, FillsRecordAndLeavesValue) {
  const FormatCase& c = GetParam();
  StringTable table;
  // CheckFormat edits the text in place, so each case works on its own copy.
  String s = c.field;
  TQzFieldFormat f;
  f.fmtnumber = 99, f.precision = 99, f.decimals = 99;  // every field must be set
  // Three currency decimals differ from the general default of 2. FCUR(Amount) must therefore give
  // 3, and a format that wrongly used the currency setting would show.
  CheckFormat(s, f, /*currencyDecimals=*/3, table.Store());
  EXPECT_EQ(s, String(c.value));
  EXPECT_EQ(f.fmtnumber, c.fmtnumber);
  EXPECT_EQ(f.precision, c.precision);
  EXPECT_EQ(f.decimals, c.decimals);
  // None of these cases is a date format, so the callback must not be called, not even for FIMG,
  // whose argument lands in the same slot.
  EXPECT_TRUE(table.texts.empty());
}

// A single number sets the decimals and leaves the precision at 18; p:d sets both, but a p of 0
// keeps 18, so 0:5 gives 18 and 5. FIMG starts from 0 instead of 18, because its slot holds the
// picture format number: 2:5 gives 2, 0:5 gives 5, and the decimals stay at 2. A format name
// without a final closing bracket, or with nothing between its brackets, is left as plain text.
INSTANTIATE_TEST_SUITE_P(
    Formats, CheckFormatCases,
    ::testing::Values(
        // numeric formats: d or p:d
        FormatCase{u"ffix(Price,2)", u"Price", qzfmtFFIX, 18, 2},
        FormatCase{u"FFIX(Price,0)", u"Price", qzfmtFFIX, 18, 0},
        FormatCase{u"FNUM(Amount,12:3)", u"Amount", qzfmtFNUM, 12, 3},
        FormatCase{u"FNUM(Amount)", u"Amount", qzfmtFNUM, 18, 2},
        FormatCase{u"FExp(x,4)", u"x", qzfmtFEXP, 18, 4},
        FormatCase{u"FFIXR(x,0:5)", u"x", qzfmtFFIXR, 18, 5},
        FormatCase{u"FNUMR(x,10:1)", u"x", qzfmtFNUMR, 10, 1},
        FormatCase{u"FFIX(Price,12)", u"Price", qzfmtFFIX, 18, 12},
        // FCUR: decimals from the locale settings without a second argument
        FormatCase{u"FCUR(Amount)", u"Amount", qzfmtFCUR, 18, 3},
        FormatCase{u"FCUR(Amount,1)", u"Amount", qzfmtFCUR, 18, 1},
        FormatCase{u"FCUR(Amount,10:4)", u"Amount", qzfmtFCUR, 10, 4},
        // FIMG: the picture format number; the part before a colon wins when greater than 0
        FormatCase{u"FIMG(Photo)", u"Photo", qzfmtFIMG, 0, 2},
        FormatCase{u"FIMG(Photo,3)", u"Photo", qzfmtFIMG, 3, 2},
        FormatCase{u"FIMG(Photo,2:5)", u"Photo", qzfmtFIMG, 2, 2},
        FormatCase{u"FIMG(Photo,0:5)", u"Photo", qzfmtFIMG, 5, 2},
        FormatCase{u"FLNK(Url)", u"Url", qzfmtFLNK, 18, 2},
        FormatCase{u"fbool(Paid)", u"Paid", qzfmtFBOOL, 18, 2},
        FormatCase{u"FRTF(Memo)", u"Memo", qzfmtFRTF, 18, 2},
        // the value is split at the top-level comma only and kept as written
        FormatCase{u"FFIX((a+b)*c,2)", u"(a+b)*c", qzfmtFFIX, 18, 2},
        FormatCase{u"FFIX(IIF(a,b,c),1)", u"IIF(a,b,c)", qzfmtFFIX, 18, 1},
        FormatCase{u"FRTF('a,b')", u"'a,b'", qzfmtFRTF, 18, 2},
        // not format calls: the text stays as it is
        FormatCase{u"", u"", 0, 18, 2},
        FormatCase{u"Price", u"Price", 0, 18, 2},
        FormatCase{u"UPPER(Name)", u"UPPER(Name)", 0, 18, 2},
        FormatCase{u"NOFORMAT(x)", u"NOFORMAT(x)", 0, 18, 2},
        FormatCase{u"FFIX()", u"FFIX()", 0, 18, 2},
        FormatCase{u"FFIX(a", u"FFIX(a", 0, 18, 2},
        FormatCase{u"FFIX(a)b", u"FFIX(a)b", 0, 18, 2},
        FormatCase{u"FFIX2(a)", u"FFIX2(a)", 0, 18, 2},
        FormatCase{u"(a+b)", u"(a+b)", 0, 18, 2},
        FormatCase{u"FFIX", u"FFIX", 0, 18, 2}));

TEST(CheckFormat, DateTimeFormatTextGoesToTheStringTableAsWritten) {
  StringTable table;
  String s = u"FDTM(Date,'dd.mm.yyyy')";
  TQzFieldFormat f;
  CheckFormat(s, f, 2, table.Store());
  EXPECT_EQ(s, u"Date");
  EXPECT_EQ(f.fmtnumber, qzfmtFDTM);
  // The quotes are stored along with the text, which keeps a literal format apart from the name of
  // a variable holding one.
  ASSERT_EQ(table.texts, std::vector<String>{u"'dd.mm.yyyy'"});
  EXPECT_EQ(f.NDtStr, 7);
  EXPECT_EQ(f.decimals, 2);

  s = u"FDTM(When,Pattern)";  // a variable holding the format
  CheckFormat(s, f, 2, table.Store());
  EXPECT_EQ(s, u"When");
  EXPECT_EQ(table.texts.back(), u"Pattern");
  // The same table is still in use, so the second text gets the next index.
  EXPECT_EQ(f.NDtStr, 8);

  s = u"FDTM(d,')')";  // a bracket inside quotes does not end the call
  CheckFormat(s, f, 2, table.Store());
  EXPECT_EQ(s, u"d");
  EXPECT_EQ(table.texts.back(), u"')'");
}

struct FormatErrorCase {
  const char16_t* field;
  const char16_t* message;
};
void PrintTo(const FormatErrorCase& c, std::ostream* os) { *os << StringToUtf8(c.field); }


class CheckFormatErrors : public ::testing::TestWithParam<FormatErrorCase> {};

TEST_P(CheckFormatErrors, RaiseIllegalFunctionUse) {
  StringTable table;
  String s = GetParam().field;
  TQzFieldFormat f;
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { CheckFormat(s, f, 2, table.Store()); }),
            String(GetParam().message));
  // A refused call must not leave a text behind in the string table.
  EXPECT_TRUE(table.texts.empty());
}

// Count and bracket errors quote the whole call, while errors in the second argument quote the
// value, Price for FFIX(Price,x2), and the argument. FFIX(a)+b) ends with a closing bracket, so it
// is taken as a call and found unbalanced, whereas FFIX(a)b is plain text. In FFIX((a,2) the final
// bracket closes the inner one and the call stays open.
INSTANTIATE_TEST_SUITE_P(
    Messages, CheckFormatErrors,
    ::testing::Values(
        FormatErrorCase{u"FFIX(Price,2,3)",
                        u"Illegal format function use: FFIX(Price,2,3) - number of arguments is "
                        u"more than maximum allowed"},
        FormatErrorCase{u"FLNK(a,b)",
                        u"Illegal format function use: FLNK(a,b) - number of arguments is more "
                        u"than maximum allowed"},
        FormatErrorCase{u"FDTM(Date)",
                        u"Illegal format function use: FDTM(Date) - number of arguments is less "
                        u"than minimum required"},
        FormatErrorCase{u"FFIX(Price,x2)",
                        u"Illegal use of format function Price - cannot understand argument x2"},
        FormatErrorCase{u"FFIX(Price,:2)",
                        u"Illegal use of format function Price - cannot understand argument :2"},
        FormatErrorCase{u"FFIX(Price,2:)",
                        u"Illegal use of format function Price - cannot understand argument 2:"},
        FormatErrorCase{u"FIMG(Photo,-1)",
                        u"Illegal use of format function Photo - cannot understand argument -1"},
        FormatErrorCase{u"FFIX(a,')')",
                        u"Illegal use of format function a - cannot understand argument ')'"},
        FormatErrorCase{u"FFIX(a)+b)",
                        u"Brackets balance violation in format function FFIX(a)+b)"},
        FormatErrorCase{u"FFIX((a,2)",
                        u"Brackets balance violation in format function FFIX((a,2)"}));

// The comma makes an empty second argument, which counts as given and does not fall back to the
// defaults as FFIX(Price) does. It fails as a number conversion, so the exception differs from the
// one in the table above.
TEST(CheckFormat, EmptyPrecisionArgumentIsAConversionError) {
  StringTable table;
  String s = u"FFIX(Price,)";
  TQzFieldFormat f;
  EXPECT_THROW(CheckFormat(s, f, 2, table.Store()), EConvertError);
}

// Each id must equal its position, because format numbers index the array directly, as in
// QzBaseFormatsArr[qzfmtFCUR]. A row inserted or moved without renumbering would give a format the
// settings of another.
TEST(FormatTable, RowsAreNumberedAndAcceptValuesPicturesOnlyForFIMG) {
  for (int i = 0; i < QzBaseFormatsCount; ++i) {
    const TQzBaseFormatIDs& row = QzBaseFormatsArr[i];
    EXPECT_EQ(row.id, i);
    EXPECT_FALSE(row.AcceptsResultType(0)) << "udfrNil, row " << i;
    EXPECT_FALSE(row.AcceptsResultType(3)) << "udfrTMemoryStream, row " << i;
    // The row for no format accepts no result type at all, although CheckUdfFormat lets a field
    // without a format take anything. That case has to be decided before this table is asked.
    EXPECT_EQ(row.AcceptsResultType(1), i != qzfmtNoFormat) << "row " << i;
    EXPECT_EQ(row.AcceptsResultType(2), i == qzfmtFIMG) << "row " << i;
  }
  EXPECT_EQ(QzBaseFormatsArr[qzfmtFCUR].floatformat, TFloatFormat::ffCurrency);
  EXPECT_EQ(QzBaseFormatsArr[qzfmtFNUMR].floatformat, TFloatFormat::ffNumber);
  EXPECT_TRUE(QzBaseFormatsArr[qzfmtFFIXR].isfloat);
  EXPECT_FALSE(QzBaseFormatsArr[qzfmtFDTM].isfloat);
}

// ImgFmt and NDtStr write to the storage of precision, so a record holds one of the three at a
// time and fmtnumber tells which is meant. Setting the precision after an index has been stored
// would overwrite the index.
TEST(FieldFormat, PrecisionIsSharedWithPictureAndDateFormat) {
  TQzFieldFormat f;
  f.ImgFmt = 4;
  EXPECT_EQ(f.precision, 4);
  f.NDtStr = 9;
  EXPECT_EQ(f.precision, 9);
}

struct SplitCase {
  const char16_t* text;
  std::vector<String> args;
  bool balanced;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << StringToUtf8(c.text); }


class SplitArgsCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgsCases, SplitsAtTopLevelCommas) {
  TStringList list;
  list.Add(u"kept");  // arguments are appended
  EXPECT_EQ(SplitArgs(GetParam().text, list), GetParam().balanced);
  std::vector<String> got;
  // Starts at 1 to pass over the entry that was in the list before the call.
  for (int i = 1; i < list.Count(); ++i) got.push_back(list.Strings(i));
  EXPECT_EQ(got, GetParam().args);
  EXPECT_EQ(list.Strings(0), u"kept");
}

// Blank text has no arguments, but a trailing comma adds an empty one. A quoted stretch ends only
// at the closer that fits its opener: in «,«,» the second « closes nothing, so both commas stay
// inside. A stray closing bracket stops the split, and the arguments up to it are kept: a),b gives
// just a.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitArgsCases,
    ::testing::Values(SplitCase{u"", {}, true}, SplitCase{u"   ", {}, true},
                      SplitCase{u"a", {u"a"}, true}, SplitCase{u"a,b", {u"a", u"b"}, true},
                      SplitCase{u" a , b", {u" a ", u" b"}, true},
                      SplitCase{u"a,,b", {u"a", u"", u"b"}, true},
                      SplitCase{u"a,", {u"a", u""}, true},
                      SplitCase{u"f(a,b),c", {u"f(a,b)", u"c"}, true},
                      SplitCase{u"(a+b)*c,2", {u"(a+b)*c", u"2"}, true},
                      SplitCase{u"'x,y',z", {u"'x,y'", u"z"}, true},
                      SplitCase{u"a,')'", {u"a", u"')'"}, true},
                      SplitCase{u"\"(\",~,)~", {u"\"(\"", u"~,)~"}, true},
                      SplitCase{u"\u00AB,\u00AB,\u00BB,x", {u"\u00AB,\u00AB,\u00BB", u"x"}, true},
                      SplitCase{u"\u201C,)\u201D,x", {u"\u201C,)\u201D", u"x"}, true},
                      SplitCase{u"'it''s',x", {u"'it''s'", u"x"}, true},
                      SplitCase{u"a),b", {u"a"}, false}, SplitCase{u"a,b)", {u"a", u"b"}, false}));

// The argument with the open bracket is still added to the list. Only its first two characters are
// compared, so the test leaves open what follows them.
TEST(SplitArgs, UnclosedBracketIsUnbalanced) {
  TStringList list;
  EXPECT_FALSE(SplitArgs(u"a,(b", list));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), u"a");
  EXPECT_EQ(list.Strings(1).substr(0, 2), u"(b");
}

}  // namespace
}  // namespace qz
