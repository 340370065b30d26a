/*
 * Runs operator functions by id on ready-made operands and checks the type and value of the
 * result, or the class and text of the error. Binary cases go through Operands, which swaps the
 * pair, so the tables can be written in reading order while the function still receives its right
 * operand first. Unary cases hand over a one-element list directly. The tables are walked by a
 * loop that labels a failing row with its description or expression. Each result arrives as a
 * reference and is checked before the next Run.
 */
#include "builtins_fixture.h"

namespace qz::test {
namespace {

// The evaluator passes the operands of `a op b` as (b, a).
TQzUDFArgs Operands(TObject* a, TObject* b) { return {b, a}; }

// Adds nothing to its base. TEST_F takes the suite name from the fixture class, so the separate
// type groups these tests under their own name.
class OperatorsTest : public BuiltinsTest {};

// The rows fix how operands are compared: numbers by value (as text, "10" would sort before "9"),
// strings by character code ("B" is 0x42, "a" is 0x61), and a plain date as midnight of its day,
// equal to a date-time at that moment.
TEST_F(OperatorsTest, ComparisonsAndLogicGiveBooleans) {
  struct Case {
    int32_t id;
    TObject* a;
    TObject* b;
    bool expected;
    const char* what;
  } cases[] = {
      {qzfnSYS_EQ, Num(u"2"), Num(u"2.0"), true, "2 = 2.0"},
      {qzfnSYS_NOTEQ, Num(u"2"), Num(u"3"), true, "2 <> 3"},
      {qzfnSYS_LT, Num(u"-10"), Num(u"2"), true, "-10 < 2 numerically"},
      {qzfnSYS_GT, Num(u"10"), Num(u"9"), true, "10 > 9 (not as text)"},
      {qzfnSYS_LT, Num(u"10"), Num(u"9"), false, "10 < 9 is false: operands not swapped"},
      {qzfnSYS_LTEQ, Num(u"3"), Num(u"3"), true, "3 <= 3"},
      {qzfnSYS_GTEQ, Num(u"2"), Num(u"3"), false, "2 >= 3"},
      {qzfnSYS_LT, Str(u"B"), Str(u"a"), true, "\"B\" < \"a\" ordinal"},
      {qzfnSYS_EQ, Str(u"abc"), Str(u"ABC"), false, "strings case-sensitive"},
      {qzfnSYS_GT, Str(u"ab"), Str(u"a"), true, "longer string greater"},
      {qzfnSYS_LT, Bool(false), Bool(true), true, "false < true"},
      {qzfnSYS_EQ, Bool(true), Bool(true), true, "TRUE = TRUE"},
      {qzfnSYS_LT, Date(2024, 3, 5), Date(2024, 3, 6), true, "date order"},
      {qzfnSYS_EQ, Date(2024, 3, 5), DateTime(EncodeDate(2024, 3, 5)), true, "date = midnight"},
      {qzfnSYS_GT, DateTime(EncodeDate(2024, 3, 5) + 0.5), Date(2024, 3, 5), true, "noon > midnight"},
      {qzfnSYS_AND, Bool(true), Bool(false), false, "TRUE && FALSE"},
      {qzfnSYS_AND, Bool(true), Bool(true), true, "TRUE && TRUE"},
      {qzfnSYS_OR, Bool(false), Bool(true), true, "FALSE || TRUE"},
      {qzfnSYS_OR, Bool(false), Bool(false), false, "FALSE || FALSE"},
  };
  // The row 10 < 9 guards the operand order: if the two were swapped, the function would compute 9
  // < 10 and give true.
  for (const Case& c : cases) {
    TQzReportVariable& r = Run(c.id, Operands(c.a, c.b));
    // The type is asserted apart from the value, so a result that merely converts to the right
    // boolean still fails.
    EXPECT_EQ(r.DataType(), qzdtBoolean) << c.what;
    EXPECT_EQ(r.AsBoolean(), c.expected) << c.what;
  }
  // NOT takes a single operand, so the list is written out; Operands would build two.
  TQzReportVariable& notTrue = Run(qzfnSYS_NOT, {Bool(true)});
  EXPECT_EQ(notTrue.DataType(), qzdtBoolean);
  EXPECT_FALSE(notTrue.AsBoolean());
}

// The remainder takes the sign of the dividend: -7 % 3 is -7 - 3 * (-2) = -1, where a floored
// modulo would give 2. Fractions are kept as well: 7.5 % 2 is 7.5 - 2 * 3 = 1.5, so the operands
// must not be cut to integers first.
TEST_F(OperatorsTest, ArithmeticGivesNumbers) {
  struct Case {
    int32_t id;
    TObject* a;
    TObject* b;
    long double expected;
    const char* what;
  } cases[] = {
      {qzfnSYS_ADD, Num(u"1.5"), Num(u"2.25"), 3.75L, "1.5+2.25"},
      {qzfnSYS_SUB, Num(u"10"), Num(u"4"), 6, "10-4 (a is Args[1])"},
      {qzfnSYS_MULT, Num(u"-3"), Num(u"2.5"), -7.5L, "-3*2.5"},
      {qzfnSYS_DIV, Num(u"1"), Num(u"4"), 0.25L, "1/4"},
      {qzfnSYS_DIV, Num(u"0"), Num(u"10"), 0, "0/10"},
      {qzfnSYS_PERCENT, Num(u"7"), Num(u"3"), 1, "7%3"},
      {qzfnSYS_PERCENT, Num(u"-7"), Num(u"3"), -1, "-7%3"},
      {qzfnSYS_PERCENT, Num(u"7"), Num(u"-3"), 1, "7%-3"},
      {qzfnSYS_PERCENT, Num(u"7.5"), Num(u"2"), 1.5L, "7.5%2"},
  };
  for (const Case& c : cases) {
    TQzReportVariable& r = Run(c.id, Operands(c.a, c.b));
    EXPECT_EQ(r.DataType(), qzdtNumber) << c.what;
    // Both sides are narrowed because EXPECT_NEAR works on double; the tolerance absorbs what is
    // lost in that step.
    EXPECT_NEAR(static_cast<double>(r.AsFloat()), static_cast<double>(c.expected), 1e-12) << c.what;
  }
  // 2.5 and 4 have exact binary forms, so the unary results can be compared for equality without a
  // tolerance.
  TQzReportVariable& minus = Run(qzfnSYS_UMINUS, {Num(u"2.5")});
  EXPECT_EQ(minus.DataType(), qzdtNumber);
  EXPECT_EQ(minus.AsFloat(), -2.5L);
  EXPECT_EQ(Run(qzfnSYS_UPLUS, {Num(u"-4")}).AsFloat(), -4.0L);
}

// The same id that adds numbers joins strings, chosen by the operand types. Joining does not
// commute, so this also checks the order: swapped operands would give "cdab".
TEST_F(OperatorsTest, AddJoinsStrings) {
  TQzReportVariable& r = Run(qzfnSYS_ADD, Operands(Str(u"ab"), Str(u"cd")));
  EXPECT_EQ(r.DataType(), qzdtString);
  EXPECT_EQ(Utf8(r.AsString()), "abcd");
}

TEST_F(OperatorsTest, DateArithmeticWorksOnSerials) {
  // Expected values are built from this serial, so the rows hold whatever day the count starts
  // from. One unit is a day and the fraction is the time of day, hence 0.5 for noon.
  const TDateTime d = EncodeDate(2024, 3, 5);
  struct Case {
    int32_t id;
    TObject* a;
    TObject* b;
    TDateTime expected;
    const char* what;
  } cases[] = {
      {qzfnSYS_SUB, Date(2024, 3, 5), Num(u"1"), d - 1, "date - 1 is the day before"},
      {qzfnSYS_ADD, Date(2024, 3, 5), Num(u"0.5"), d + 0.5, "date + 0.5 is noon"},
      {qzfnSYS_ADD, Num(u"2"), Date(2024, 3, 5), d + 2, "number + date"},
      {qzfnSYS_SUB, Date(2024, 3, 5), Date(2024, 3, 1), 4, "date - date is the difference of serials"},
      {qzfnSYS_SUB, Num(u"45000"), Date(2024, 3, 5), 45000 - d, "number - date"},
  };
  // Even date - date, which gives the plain count 4, must come back typed as a date-time. The
  // tolerance of 1e-8 days is about 0.9 ms.
  for (const Case& c : cases) {
    TQzReportVariable& r = Run(c.id, Operands(c.a, c.b));
    EXPECT_EQ(r.DataType(), qzdtDateTime) << c.what;
    EXPECT_NEAR(r.AsDateTime(), c.expected, 1e-8) << c.what;
  }
}

TEST_F(OperatorsTest, ReadsFieldsAndReportVariables) {
  // The operands below are plain pointers to this data set's fields, so it has to stay alive and
  // open until the last Run.
  TMemDataSet t(u"T");
  t.AddField(u"Qty", ftInteger);
  t.AddField(u"Price", ftFloat);
  t.AddField(u"Name", ftString, 20);
  t.AppendRecord({7, 2.5, u"Bob"});
  t.Open();
  host.Vars.CreateVar(u"Rate", 4.0);
  host.Vars.CreateVar(u"Greeting", u"Hi ");

  // With the record 7, 2.5, "Bob" and Rate = 4 the results are 7 * 2.5 = 17.5 and 7 - 4 = 3;
  // fields, variables and literals mix freely as operands.
  EXPECT_EQ(Run(qzfnSYS_MULT, Operands(&t.FieldByName(u"Qty"), &t.FieldByName(u"Price"))).AsFloat(), 17.5L);
  EXPECT_EQ(Run(qzfnSYS_SUB, Operands(&t.FieldByName(u"Qty"), Ref(u"Rate"))).AsFloat(), 3.0L);
  EXPECT_EQ(Utf8(Run(qzfnSYS_ADD, Operands(Ref(u"Greeting"), &t.FieldByName(u"Name"))).AsString()), "Hi Bob");
  EXPECT_TRUE(Run(qzfnSYS_GT, Operands(&t.FieldByName(u"Price"), Num(u"2"))).AsBoolean());
}

// Two messages are told apart. Known types that do not fit give a mismatch, while a stream or a
// null operand gives "unknown". An untyped operand depends on the operator: next to a number in <>
// it is a mismatch, but in || one is enough for "unknown", as are two of them in =.
TEST_F(OperatorsTest, TypeErrorsNameTheOperator) {
  // Holds a whole argument list instead of a pair, so unary and binary rows share the table. The
  // expression text is passed to Fails and must reappear at the end of the message.
  struct Case {
    int32_t id;
    TQzUDFArgs args;
    const char16_t* expr;
    Failure expected;
  } cases[] = {
      {qzfnSYS_ADD, Operands(Num(u"1"), Str(u"a")), u"1+\"a\"",
       {"Exception", u"Operator/operand type mismatch. Operation \"+\", expression 1+\"a\""}},
      {qzfnSYS_GT, Operands(Num(u"1"), Str(u"a")), u"1>\"a\"",
       {"Exception", u"Operator/operand type mismatch. Operation \">\", expression 1>\"a\""}},
      {qzfnSYS_AND, Operands(Num(u"1"), Bool(true)), u"1 && TRUE",
       {"Exception", u"Operator/operand type mismatch. Operation \"&&\", expression 1 && TRUE"}},
      {qzfnSYS_OR, Operands(Untyped(), Bool(true)), u"f() || TRUE",
       {"Exception", u"Operand type unknown. Operation \"||\", expression f() || TRUE"}},
      {qzfnSYS_NOTEQ, Operands(Untyped(), Num(u"1")), u"f()<>1",
       {"Exception", u"Operator/operand type mismatch. Operation \"not equal\", expression f()<>1"}},
      {qzfnSYS_EQ, Operands(Untyped(), Untyped()), u"f()=g()",
       {"Exception", u"Operand type unknown. Operation \"=\", expression f()=g()"}},
      {qzfnSYS_LTEQ, Operands(Stream(), Num(u"1")), u"p()<=1",
       {"Exception", u"Operand type unknown. Operation \"<=\", expression p()<=1"}},
      {qzfnSYS_GTEQ, Operands(Num(u"1"), nullptr), u"1>=s()",
       {"Exception", u"Operand type unknown. Operation \">=\", expression 1>=s()"}},
      {qzfnSYS_SUB, Operands(Str(u"a"), Str(u"b")), u"\"a\"-\"b\"",
       {"Exception", u"Operator/operand type mismatch. Operation \"-\", expression \"a\"-\"b\""}},
      {qzfnSYS_ADD, Operands(Date(2024, 1, 1), Str(u"x")), u"d+\"x\"",
       {"Exception", u"Operator/operand type mismatch. Operation \"+\", expression d+\"x\""}},
      {qzfnSYS_MULT, Operands(Date(2024, 1, 1), Num(u"2")), u"d*2",
       {"Exception", u"Operator/operand type mismatch. Operation \"*\", expression d*2"}},
      {qzfnSYS_LT, Operands(Bool(true), Num(u"1")), u"TRUE<1",
       {"Exception", u"Operator/operand type mismatch. Operation \"<\", expression TRUE<1"}},
      {qzfnSYS_DIV, Operands(Num(u"10"), Num(u"0")), u"10/0",
       {"Exception", u"Division by zero. Operation \"/\", expression 10/0"}},
      {qzfnSYS_PERCENT, Operands(Num(u"10"), Num(u"0.0")), u"10%0.0",
       {"Exception", u"Division by zero. Operation \"%\", expression 10%0.0"}},
      {qzfnSYS_UMINUS, {Str(u"a")}, u"-\"a\"",
       {"Exception", u"Operator/operand type mismatch. Operation unary \"-\", expression -\"a\""}},
      {qzfnSYS_UPLUS, {Untyped()}, u"+f()",
       {"Exception", u"Operand type unknown. Operation unary \"+\", expression +f()"}},
      {qzfnSYS_NOT, {Num(u"0")}, u"!0",
       {"Exception", u"Operator/operand type mismatch. Operation not \"!\", expression !0"}},
      {qzfnSYS_NOT, {nullptr}, u"!s()",
       {"Exception", u"Operand type unknown. Operation not \"!\", expression !s()"}},
  };
  for (Case& c : cases) EXPECT_EQ(Fails(c.id, c.args, c.expr), c.expected) << Utf8(c.expr);
}

// Num(u"abc") passes the type check and would fail only when its value is read. Getting the
// division error therefore proves that the divisor is tested first.
TEST_F(OperatorsTest, DivisorIsCheckedBeforeTheDividendIsRead) {
  // The dividend claims to be a number but is not readable as one; the zero divisor wins.
  EXPECT_EQ(Fails(qzfnSYS_DIV, Operands(Num(u"abc"), Num(u"0")), u"x/0"),
            (Failure{"Exception", u"Division by zero. Operation \"/\", expression x/0"}));
}

// Only the class is compared: the failed variable lookup must come through as it is, not turned
// into the plain Exception that operand errors use.
TEST_F(OperatorsTest, MissingReportVariableRaisesTheVariableError) {
  EXPECT_EQ(Fails(qzfnSYS_ADD, Operands(Ref(u"Nope"), Num(u"1")), u"Nope+1").Class, "EIOError");
}

}  // namespace
}  // namespace qz::test
