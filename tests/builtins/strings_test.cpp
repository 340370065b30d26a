// String, number and text conversion functions.
#include "builtins_fixture.h"

namespace qz::test {
namespace {

// Checks the text and number built-ins by handing argument objects straight to DoFunctions through
// the fixture's Run, so no expression is parsed. Two tables list calls with the text or number
// they must give, and their loops check the result's data type as well as its value. The error
// tests go through Fails, which turns the exception into a class and a message to compare. The
// fixture owns the argument objects until the test ends, so the tables can hold plain pointers.
class StringsTest : public BuiltinsTest {};

// MID and its like treat a low start in two ways. With a count, a start below 1 is taken as 1 and
// the count stays whole, so starts 0 and -5 with count 2 both give "ab" from "abcdef"; without a
// count, start 0 gives the empty text. A count past the end is cut: 99 from position 2 of "abc"
// gives "bc".
TEST_F(StringsTest, StringResults) {
  struct Case {
    int32_t id;
    TQzUDFArgs args;
    // UTF-8 text in which leading blanks count. STR pads on the left up to its width: 3.5 is
    // rounded to 4 and in width 4 becomes three blanks and the digit, while 123456 in width 3
    // keeps all its digits.
    const char* expected;
    const char* what;
  } cases[] = {
      {qzfnTRIM, {Str(u"\t  a b \r\n")}, "a b", "TRIM"},
      {qzfnUPPER, {Str(u"straße é")}, "STRASSE É", "UPPER is not ASCII-only"},
      {qzfnLOWER, {Str(u"ÀB c")}, "àb c", "LOWER"},
      {qzfnMID, {Str(u"abcdef"), Num(u"3")}, "cdef", "MID to the end"},
      {qzfnMID, {Str(u"abcdef"), Num(u"3"), Num(u"2")}, "cd", "MID with count"},
      {qzfnSUBSTR, {Str(u"abcdef"), Num(u"0"), Num(u"2")}, "ab", "start below 1 keeps the count"},
      {qzfnCOPY, {Str(u"abcdef"), Num(u"-5"), Num(u"2")}, "ab", "negative start"},
      {qzfnMID, {Str(u"abcdef"), Num(u"7")}, "", "start past the end"},
      {qzfnMID, {Str(u"abcdef"), Num(u"0")}, "", "two arguments, start 0"},
      {qzfnMID, {Str(u"abc"), Num(u"2"), Num(u"-1")}, "", "negative count"},
      {qzfnMID, {Str(u"abc"), Num(u"2"), Num(u"99")}, "bc", "count past the end"},
      {qzfnMID, {Str(u"abc"), Num(u"4"), Num(u"1")}, "", "three arguments, start past the end"},
      {qzfnSTR, {Num(u"3.5"), Num(u"4")}, "   4", "STR width, half away from zero"},
      {qzfnSTR, {Num(u"-2.5"), Num(u"0")}, "-3", "STR negative half"},
      {qzfnSTR, {Num(u"2.345"), Num(u"8"), Num(u"2")}, "    2.35", "STR width and decimals"},
      {qzfnSTR, {Num(u"2.345"), Num(u"0"), Num(u"2")}, "2.35", "STR width 0 trims"},
      {qzfnSTR, {Num(u"123456"), Num(u"3")}, "123456", "STR never cuts"},
      {qzfnSTR, {Num(u"1.5")}, "1.5", "STR general"},
      {qzfnSTR, {Num(u"0.1")}, "0.1", "STR general, 15 digits"},
      {qzfnSTR, {Num(u"1234567")}, "1234567", "STR general, no thousands"},
      {qzfnFORMATFLOAT, {Str(u"#,##0.00"), Num(u"1234.5")}, "1,234.50", "FORMATFLOAT"},
      {qzfnFORMATFLOAT, {Str(u"0.0"), Num(u"0.25")}, "0.3", "FORMATFLOAT half away from zero"},
      {qzfnFORMATFLOAT, {Str(u"0.0;(0.0)"), Num(u"-2.25")}, "(2.3)", "FORMATFLOAT negative section"},
      {qzfnFORMATFLOAT, {Str(u"  0  "), Num(u"7")}, "7", "FORMATFLOAT trims"},
  };
  for (Case& c : cases) {
    TQzReportVariable& r = Run(c.id, c.args);
    // STR and FORMATFLOAT take numbers but must leave a string; the text alone would not show
    // which type the result was given.
    EXPECT_EQ(r.DataType(), qzdtString) << c.what;
    EXPECT_EQ(Utf8(r.AsString()), c.expected) << c.what;
  }
}

// The width 2000000000 still fits a 32-bit integer, whose largest value is 2147483647, so the
// refusal has to come from a limit on the width. Padding to it would take about 4 GB at two bytes
// a character.
TEST_F(StringsTest, HugeStrWidthIsRefused) {
  EXPECT_THROW(Run(qzfnSTR, {Num(u"1"), Num(u"2000000000")}), EIllegalFunctionUse);
  EXPECT_EQ(Utf8(Run(qzfnSTR, {Num(u"1"), Num(u"5")}).AsString()), "    1");
}

// VAL gives 0 and no error when the text is not a number to its very end, so even a blank after 12
// gives 0, though leading blanks are skipped. ROUND with negative digits works on powers of ten:
// 1250 with -2 is 12.5 hundreds, which rounds to 13 and gives 1300, while 1249 gives 1200. Digits
// of -2147483648 are a case of their own, as that value cannot be negated in 32 bits.
TEST_F(StringsTest, NumberResults) {
  struct Case {
    int32_t id;
    TQzUDFArgs args;
    long double expected;
    const char* what;
  } cases[] = {
      {qzfnVAL, {Str(u"12.5")}, 12.5L, "VAL"},
      {qzfnVAL, {Str(u"  -1.5e2")}, -150, "VAL blanks, sign, exponent"},
      {qzfnVAL, {Str(u"+.5")}, 0.5L, "VAL fraction only"},
      {qzfnVAL, {Str(u"12abc")}, 0, "VAL trailing text"},
      {qzfnVAL, {Str(u"12 ")}, 0, "VAL trailing blank"},
      {qzfnVAL, {Str(u"")}, 0, "VAL empty"},
      {qzfnVAL, {Str(u"1e")}, 0, "VAL exponent without digits"},
      {qzfnVAL, {Str(u".")}, 0, "VAL no digits"},
      {qzfnINT, {Num(u"-2.7")}, -2, "INT toward zero"},
      {qzfnINT, {Num(u"2.7")}, 2, "INT"},
      {qzfnFRAC, {Num(u"-2.7")}, -0.7L, "FRAC keeps the sign"},
      {qzfnROUND, {Num(u"2.5")}, 3, "ROUND half up"},
      {qzfnROUND, {Num(u"-2.5")}, -3, "ROUND half away from zero"},
      {qzfnROUND, {Num(u"2.4999")}, 2, "ROUND down"},
      {qzfnROUND, {Num(u"1.2345"), Num(u"2")}, 1.23L, "ROUND digits"},
      {qzfnROUND, {Num(u"-1.2567"), Num(u"2")}, -1.26L, "ROUND negative with digits"},
      {qzfnROUND, {Num(u"1250"), Num(u"-2")}, 1300, "ROUND to hundreds"},
      {qzfnROUND, {Num(u"1249"), Num(u"-2")}, 1200, "ROUND to hundreds, down"},
      {qzfnROUND, {Num(u"1.5"), Num(u"-2147483648")}, 0, "ROUND to the smallest integer of digits"},
      {qzfnROUND, {Num(u"-1.5"), Num(u"-5000")}, 0, "ROUND to a power of ten beyond the range"},
      {qzfnROUND, {Num(u"1.5"), Num(u"5000")}, 1.5L, "ROUND to more digits than a number has"},
      {qzfnPOWER, {Num(u"2"), Num(u"0.5")}, 1.4142135623730950488L, "POWER root"},
      {qzfnPOWER, {Num(u"0"), Num(u"3")}, 0, "POWER zero base"},
      {qzfnPOWER, {Num(u"5"), Num(u"0")}, 1, "POWER zero exponent"},
      {qzfnPOWER, {Num(u"2"), Num(u"-3")}, 0.125L, "POWER negative integer exponent"},
      {qzfnPOWER, {Num(u"-2"), Num(u"3")}, -8, "POWER negative base, integer exponent"},
      {qzfnINTPOWER, {Num(u"2"), Num(u"-2")}, 0.25L, "INTPOWER"},
      {qzfnINTPOWER, {Num(u"3"), Num(u"4")}, 81, "INTPOWER"},
      {qzfnPOS, {Str(u"b"), Str(u"abcb")}, 2, "POS first occurrence"},
      {qzfnPOS, {Str(u""), Str(u"abc")}, 0, "POS empty sub"},
      {qzfnPOS, {Str(u"B"), Str(u"abc")}, 0, "POS case-sensitive"},
      {qzfnPOS, {Str(u"abcd"), Str(u"abc")}, 0, "POS longer sub"},
  };
  for (Case& c : cases) {
    TQzReportVariable& r = Run(c.id, c.args);
    EXPECT_EQ(r.DataType(), qzdtNumber) << c.what;
    // Some results carry binary rounding: -2.7 less its whole part need not be the number nearest
    // to -0.7. EXPECT_NEAR works in double, hence the casts, and the tolerance is an absolute
    // distance.
    EXPECT_NEAR(static_cast<double>(r.AsFloat()), static_cast<double>(c.expected), 1e-12) << c.what;
  }
}

// The process-wide settings keep the dot that SetUp gave them. The host belongs to the fixture
// object, which googletest makes anew for each test, so the comma does not reach other tests.
TEST_F(StringsTest, LocaleSeparators) {
  // The report's own settings use a comma: VAL reads its first comma as the decimal point; STR
  // still writes a dot.
  host.Fmt.DecimalSeparator = u',';
  EXPECT_EQ(Run(qzfnVAL, {Str(u"12,5")}).AsFloat(), 12.5L);
  // After 1,2 the second comma is left over as trailing text, so the whole is no number and VAL
  // gives 0, as it does for 12abc.
  EXPECT_EQ(Run(qzfnVAL, {Str(u"1,2,5")}).AsFloat(), 0.0L);
  EXPECT_EQ(Utf8(Run(qzfnSTR, {Num(u"1.5")}).AsString()), "1.5");
  EXPECT_EQ(Utf8(Run(qzfnSTR, {Num(u"2.345"), Num(u"6"), Num(u"2")}).AsString()), "  2.35");
}

// The fields passed here belong to the data set and not to the fixture, so t must live until the
// last Run has returned. They stand on its one record, the text Ann between blanks and the number
// 3.
TEST_F(StringsTest, FieldsAreCopiedByTheirType) {
  TMemDataSet t(u"T");
  t.AddField(u"Name", ftString, 20);
  t.AddField(u"Qty", ftInteger);
  t.AppendRecord({u" Ann ", 3});
  t.Open();
  EXPECT_EQ(Utf8(Run(qzfnTRIM, {&t.FieldByName(u"Name")}).AsString()), "Ann");
  EXPECT_EQ(Utf8(Run(qzfnMID, {Str(u"abcdef"), &t.FieldByName(u"Qty")}).AsString()), "cdef");
  EXPECT_EQ(Utf8(Run(qzfnSTR, {&t.FieldByName(u"Qty"), Num(u"3")}).AsString()), "  3");
}

// A fraction is neither cut nor rounded to make an integer. As 1.5 is numeric it is no operand of
// a wrong type, so the failure is an EConvertError and not the plain Exception that wrong types
// give.
TEST_F(StringsTest, IntegerArgumentsMustBeWhole) {
  EXPECT_EQ(Fails(qzfnMID, {Str(u"abc"), Num(u"1.5")}, u"MID(\"abc\",1.5)").Class, "EConvertError");
  EXPECT_EQ(Fails(qzfnINTPOWER, {Num(u"2"), Num(u"0.5")}, u"INTPOWER(2,0.5)").Class, "EConvertError");
}

// A null pointer and a stream are both operands of unknown type, while a Boolean has a known type
// that is wrong here. The texts are compared to the letter, with their differences: some say
// Function and others Functions, and the one for FORMATFLOAT names FLOATFORMAT. The class must be
// exactly Exception, since FailureOf gives a derived class another name.
TEST_F(StringsTest, ArgumentErrorsNameTheFunction) {
  struct Case {
    int32_t id;
    TQzUDFArgs args;
    // Used for the message only: the call works on args, so the two must be kept in step by hand.
    // In the first TRIM row, for example, s() is written for a null pointer.
    const char16_t* expr;
    const char16_t* message;  // followed by the expression
  } cases[] = {
      {qzfnUPPER, {Num(u"5")}, u"UPPER(5)", u"Operand of string type expected. Function \"UPPER\", expression "},
      {qzfnUPPER, {Stream()}, u"UPPER(MYPIC(1))", u"Operand type unknown. Function \"UPPER\", expression "},
      {qzfnTRIM, {nullptr}, u"TRIM(s())", u"Operand type unknown. Function \"TRIM\", expression "},
      {qzfnLOWER, {Bool(true)}, u"LOWER(TRUE)", u"Operand of string type expected. Function \"LOWER\", expression "},
      {qzfnMID, {Num(u"1"), Num(u"1")}, u"MID(1,1)",
       u"First operand of string type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
      {qzfnSUBSTR, {Stream(), Str(u"x")}, u"SUBSTR(p(),\"x\")",
       u"First operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
      {qzfnCOPY, {Str(u"a"), Str(u"1")}, u"COPY(\"a\",\"1\")",
       u"Second operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
      {qzfnMID, {Str(u"a"), nullptr}, u"MID(\"a\",s())",
       u"Second operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
      {qzfnMID, {Str(u"a"), Num(u"1"), Str(u"2")}, u"MID(\"a\",1,\"2\")",
       u"Third operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
      {qzfnMID, {Str(u"a"), Num(u"1"), Stream()}, u"MID(\"a\",1,p())",
       u"Third operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
      {qzfnSTR, {Str(u"1")}, u"STR(\"1\")", u"First operand of numeric type expected in function \"STR\", expression "},
      {qzfnSTR, {nullptr}, u"STR(s())", u"First operand type unknown. Functions \"STR\", expression "},
      {qzfnSTR, {Num(u"1"), Str(u"2")}, u"STR(1,\"2\")",
       u"Second operand of numeric type expected in functions \"STR\", expression "},
      {qzfnSTR, {Num(u"1"), Stream()}, u"STR(1,p())", u"Second operand type unknown. Function \"STR\", expression "},
      {qzfnSTR, {Num(u"1"), Num(u"2"), Bool(false)}, u"STR(1,2,FALSE)",
       u"Third operand of numeric type expected in function \"STR\", expression "},
      {qzfnSTR, {Num(u"1"), Num(u"2"), nullptr}, u"STR(1,2,s())",
       u"Third operand type unknown. Function \"STR\", expression "},
      {qzfnVAL, {Num(u"1")}, u"VAL(1)", u"Operand of string type expected. Function \"VAL\", expression "},
      {qzfnVAL, {Stream()}, u"VAL(p())", u"Operand type unknown. Function \"VAL\", expression "},
      {qzfnINT, {Str(u"1")}, u"INT(\"1\")", u"Operand of numeric type expected. Function \"INT\", expression "},
      {qzfnINT, {nullptr}, u"INT(s())", u"Operand type unknown. Function \"INT\", expression "},
      {qzfnFRAC, {Str(u"1")}, u"FRAC(\"1\")", u"Operand of numeric type expected. Function \"FRAC\", expression "},
      {qzfnFRAC, {Stream()}, u"FRAC(p())", u"Operand type unknown. Function \"FRAC\", expression "},
      {qzfnROUND, {Str(u"1")}, u"ROUND(\"1\")",
       u"First operand of numeric type expected in function \"ROUND\", expression "},
      {qzfnROUND, {nullptr}, u"ROUND(s())", u"First operand type unknown. Functions \"ROUND\", expression "},
      {qzfnROUND, {Num(u"1"), Str(u"2")}, u"ROUND(1,\"2\")",
       u"Second operand of numeric type expected in functions \"ROUND\", expression "},
      {qzfnROUND, {Num(u"1"), Stream()}, u"ROUND(1,p())",
       u"Second operand type unknown. Function \"ROUND\", expression "},
      {qzfnFORMATFLOAT, {Num(u"1"), Num(u"1")}, u"FORMATFLOAT(1,1)",
       u"First operand of string type expected in function \"FLOATFORMAT\", expression "},
      {qzfnFORMATFLOAT, {nullptr, Num(u"1")}, u"FORMATFLOAT(s(),1)",
       u"First operand type unknown. Functions \"FLOATFORMAT\", expression "},
      {qzfnFORMATFLOAT, {Str(u"0"), Str(u"1")}, u"FORMATFLOAT(\"0\",\"1\")",
       u"Second operand of numeric type expected in functions \"FLOATFORMAT\", expression "},
      {qzfnFORMATFLOAT, {Str(u"0"), Stream()}, u"FORMATFLOAT(\"0\",p())",
       u"Second operand type unknown. Function \"FLOATFORMAT\", expression "},
      {qzfnPOWER, {Str(u"2"), Num(u"1")}, u"POWER(\"2\",1)",
       u"First operand of numeric type expected in function \"POWER\", expression "},
      {qzfnPOWER, {Stream(), Num(u"1")}, u"POWER(p(),1)",
       u"First operand type unknown. Functions \"POWER\", expression "},
      {qzfnPOWER, {Num(u"2"), Bool(true)}, u"POWER(2,TRUE)",
       u"Second operand of numeric type expected in functions \"POWER\", expression "},
      {qzfnPOWER, {Num(u"2"), nullptr}, u"POWER(2,s())",
       u"Second operand type unknown. Function \"POWER\", expression "},
      {qzfnINTPOWER, {Str(u"2"), Num(u"1")}, u"INTPOWER(\"2\",1)",
       u"First operand of numeric type expected in function \"INTPOWER\", expression "},
      {qzfnINTPOWER, {nullptr, Num(u"1")}, u"INTPOWER(s(),1)",
       u"First operand type unknown. Functions \"INTPOWER\", expression "},
      {qzfnINTPOWER, {Num(u"2"), Str(u"1")}, u"INTPOWER(2,\"1\")",
       u"Second operand of integer numeric type expected in functions \"INTPOWER\", expression "},
      {qzfnINTPOWER, {Num(u"2"), Stream()}, u"INTPOWER(2,p())",
       u"Second operand type unknown. Function \"INTPOWER\", expression "},
      {qzfnPOS, {Num(u"1"), Str(u"a")}, u"POS(1,\"a\")",
       u"First operand of string type expected in function \"POS\", expression "},
      {qzfnPOS, {nullptr, Str(u"a")}, u"POS(s(),\"a\")", u"First operand type unknown. Function \"POS\", expression "},
      {qzfnPOS, {Str(u"a"), Num(u"1")}, u"POS(\"a\",1)",
       u"Second operand of string type expected in functions \"POS\", expression "},
      {qzfnPOS, {Str(u"a"), Stream()}, u"POS(\"a\",p())",
       u"Second operand type unknown. Functions \"POS\", expression "},
  };
  for (Case& c : cases) {
    // One side of the sum has to be a String, because two character pointers cannot be added. The
    // brackets around Failure keep the macro from taking the comma inside the braces as its own.
    EXPECT_EQ(Fails(c.id, c.args, c.expr), (Failure{"Exception", c.message + String(c.expr)}))
        << Utf8(c.expr);
  }
}

// The first operand has a known but wrong type and the second an unknown one, so a check that
// looked for unknown types in both operands first would give the second one's message.
TEST_F(StringsTest, FirstArgumentIsCheckedBeforeTheSecond) {
  // Both arguments are wrong: the message is the first one's.
  EXPECT_EQ(Fails(qzfnPOS, {Num(u"1"), Stream()}, u"POS(1,p())").Message,
            u"First operand of string type expected in function \"POS\", expression POS(1,p())");
}

}  // namespace
}  // namespace qz::test
