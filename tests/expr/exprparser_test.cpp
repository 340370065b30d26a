/*
 * Pins down the expression parser, from single tokens up to whole rewritten expressions. Two
 * tokenizers each take one operand or one operator off the front of a string and hand back the
 * rest. ConvertExpression turns infix text into nested SYS_ calls, or raises EIllegalFunctionUse
 * when the text does not parse. These parts are driven by tables: a struct holds the input and the
 * exact expected output in UTF-8, and one parameterised test body checks every row. The token
 * list, the operator stack and the IIF counter get plain tests at the end.
 */
#include "expr/exprparser.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/conscom.h"

namespace qz {
namespace {

// Converts back for comparing, so that a failure prints readable text.
std::string Utf8(const String& s) { return StringToUtf8(s); }

// ---- operand tokenizer ----

struct FieldCase {
  const char* ex;
  // When set, the dot between data set and field is rewritten: Orders.Amount comes back as
  // Orders:Amount, with code -2 instead of -1.
  bool dotAsColon;
  // What was read: 0 a name, 1 a function call, 2 a number, 3 a quoted text, 4 a Boolean, 5 a
  // date, -1 a data set field written with a dot, -2 one written with a colon. -5 means nothing
  // usable, and -13 that a sign, ! or opening bracket stands where the operand should.
  int32_t code;
  const char* token;
  const char* tail;
};
// gtest finds this by argument type, so it must stay in the namespace of the struct. It labels a
// failed case with its expression instead of raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << '"' << c.ex << '"'; }

class GetNextExprFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(GetNextExprFieldTest, ReadsFirstOperand) {
  const FieldCase& c = GetParam();
  // The old contents show that both outputs are overwritten, even when no operand is read: then
  // the token is empty and the tail is the whole trimmed text.
  String ex = U(c.ex), nextfield = U("stale"), tail = U("stale");
  EXPECT_EQ(GetNextExprField(ex, nextfield, tail, c.dotAsColon), c.code);
  EXPECT_EQ(Utf8(nextfield), c.token);
  EXPECT_EQ(Utf8(tail), c.tail);
  EXPECT_EQ(ex, Trim(U(c.ex))) << "ex is trimmed in place";
}

// Reading stops where the token can no longer grow: 1.5.2 gives 1.5 and leaves .2, and TRUEX gives
// TRUE and leaves X. A sign belongs to the operand only when a number follows, so -5*a starts with
// -5 while -a gives -13. A blank within a name is kept, but one before an operator spoils it: Net
// Sum+1 reads, a +1 does not. Boolean constants come back in capitals, false as FALSE.
INSTANTIATE_TEST_SUITE_P(
    Tokens, GetNextExprFieldTest,
    testing::Values(
        // identifiers: blanks inside a name belong to it, a blank before the break ends it
        FieldCase{"  Total  ", false, 0, "Total", ""},
        FieldCase{"Net Sum+1", false, 0, "Net Sum", "+1"}, FieldCase{"a b", false, 0, "a b", ""},
        FieldCase{"a +1", false, -5, "", "a +1"}, FieldCase{"_x1*2", false, 0, "_x1", "*2"},
        FieldCase{"Größe-1", false, 0, "Größe", "-1"}, FieldCase{"x:=1", false, 0, "x", ":=1"},
        FieldCase{"x.=1", false, 0, "x", ".=1"}, FieldCase{"a:=", false, -5, "", "a:="},
        // function calls, with quoted brackets skipped
        FieldCase{"UPPER(Name)", false, 1, "UPPER(Name)", ""},
        FieldCase{"F(a,\")(\",G(b))+1", false, 1, "F(a,\")(\",G(b))", "+1"},
        FieldCase{"My Func(x)", false, 1, "My Func(x)", ""}, FieldCase{"F(a", false, -5, "", "F(a"},
        FieldCase{"F(", false, -5, "", "F("}, FieldCase{"F (x)", false, -5, "", "F (x)"},
        // data set fields, by name and by position
        FieldCase{"Orders:Amount", false, -2, "Orders:Amount", ""},
        FieldCase{"Orders.Amount*2", false, -1, "Orders.Amount", "*2"},
        FieldCase{"Orders.Amount*2", true, -2, "Orders:Amount", "*2"},
        FieldCase{"Orders.Net Sum+1", false, -1, "Orders.Net Sum", "+1"},
        FieldCase{"A.(3)", false, -1, "A.(3)", ""}, FieldCase{"A.(3)", true, -2, "A:(3)", ""},
        FieldCase{"A:(12)+1", false, -2, "A:(12)", "+1"}, FieldCase{"A.()", false, -5, "", "A.()"},
        FieldCase{"A.(x)", false, -5, "", "A.(x)"}, FieldCase{"A.(3", false, -5, "", "A.(3"},
        FieldCase{"A.", false, -5, "", "A."}, FieldCase{"A:+1", false, -5, "", "A:+1"},
        // numbers
        FieldCase{"12.5", false, 2, "12.5", ""}, FieldCase{"-5*a", false, 2, "-5", "*a"},
        FieldCase{"+.5", false, 2, "+.5", ""}, FieldCase{".5", false, 2, ".5", ""},
        FieldCase{"1e5", false, 2, "1e5", ""}, FieldCase{"1E-5", false, 2, "1E-5", ""},
        FieldCase{"1E+5+2", false, 2, "1E+5", "+2"}, FieldCase{"1.5.2", false, 2, "1.5", ".2"},
        FieldCase{"5a", false, 2, "5", "a"}, FieldCase{"7", false, 2, "7", ""},
        FieldCase{"5.", false, -5, "", "5."}, FieldCase{"1E", false, -5, "", "1E"},
        FieldCase{"1E+", false, -5, "", "1E+"}, FieldCase{"1.E5", false, -5, "", "1.E5"},
        FieldCase{"-", false, -13, "", "-"}, FieldCase{"-a", false, -13, "", "-a"},
        // quoted strings
        FieldCase{"'abc'", false, 3, "'abc'", ""}, FieldCase{"\"a\"+b", false, 3, "\"a\"", "+b"},
        FieldCase{"~x'y~", false, 3, "~x'y~", ""}, FieldCase{"«a»+1", false, 3, "«a»", "+1"},
        FieldCase{"“a”", false, 3, "“a”", ""}, FieldCase{"'abc", false, -5, "", "'abc"},
        // Boolean and date constants
        FieldCase{"TRUE", false, 4, "TRUE", ""}, FieldCase{"false&&x", false, 4, "FALSE", "&&x"},
        FieldCase{"TRUEX", false, 4, "TRUE", "X"},
        FieldCase{"{2020-01-31}", false, 5, "{2020-01-31}", ""},
        FieldCase{"{2020-01-31}+1", false, 5, "{2020-01-31}", "+1"},
        FieldCase{"{2020/01/31}", false, -5, "", "{2020/01/31}"},
        FieldCase{"{2020-1-31}", false, -5, "", "{2020-1-31}"},
        // no operand
        FieldCase{"", false, -5, "", ""}, FieldCase{"   ", false, -5, "", ""},
        FieldCase{"*x", false, -5, "", "*x"}, FieldCase{")", false, -5, "", ")"},
        FieldCase{":=1", false, -5, "", ":=1"}, FieldCase{"#a", false, -5, "", "#a"},
        FieldCase{"(a)", false, -13, "", "(a)"}, FieldCase{"!a", false, -13, "", "!a"},
        FieldCase{"+a", false, -13, "", "+a"}));

// A caller can take an expression apart step by step by passing one string as both input and rest.
// This only works if the tail is written after the input has been read.
TEST(GetNextExprFieldTest, ExAndTailMayBeTheSameString) {
  String s = U("  a*b");
  String token;
  EXPECT_EQ(GetNextExprField(s, token, s, false), 0);
  EXPECT_EQ(token, U("a"));
  EXPECT_EQ(s, U("*b"));
}

// ---- operator tokenizer ----

struct OperationCase {
  const char* ex;
  // Set where a prefix operator may stand; + and - then come back as u+ and u-, to keep them apart
  // from the binary ones.
  bool unary;
  // False when no operator stands there; op is then empty and the tail keeps the whole trimmed
  // text.
  bool found;
  const char* op;
  const char* tail;
};
void PrintTo(const OperationCase& c, std::ostream* os) { *os << '"' << c.ex << '"'; }

class GetNextExprOperationTest : public testing::TestWithParam<OperationCase> {};

TEST_P(GetNextExprOperationTest, ReadsOperator) {
  const OperationCase& c = GetParam();
  String ex = U(c.ex), nextop = U("stale"), tail = U("stale");
  EXPECT_EQ(GetNextExprOperation(ex, nextop, tail, c.unary), c.found);
  EXPECT_EQ(Utf8(nextop), c.op);
  EXPECT_EQ(Utf8(tail), c.tail);
  EXPECT_EQ(ex, Trim(U(c.ex)));
}

// The longer operator wins: <=b gives <= and not <, and != is read whole even where ! alone could
// stand. A single &, | or : is no operator. The input is trimmed before reading but the tail is
// not, so + b leaves a tail that starts with a blank.
INSTANTIATE_TEST_SUITE_P(
    Operators, GetNextExprOperationTest,
    testing::Values(
        OperationCase{" <=b", false, true, "<=", "b"}, OperationCase{":=1", false, true, ":=", "1"},
        OperationCase{"&&x", false, true, "&&", "x"}, OperationCase{"||x", false, true, "||", "x"},
        OperationCase{"=>x", false, true, "=>", "x"}, OperationCase{">=x", false, true, ">=", "x"},
        OperationCase{"<>x", false, true, "<>", "x"}, OperationCase{"!=x", true, true, "!=", "x"},
        OperationCase{"!x", true, true, "!", "x"}, OperationCase{"%2", false, true, "%", "2"},
        OperationCase{"(a", true, true, "(", "a"}, OperationCase{")", false, true, ")", ""},
        OperationCase{"*b", false, true, "*", "b"}, OperationCase{"/b", false, true, "/", "b"},
        OperationCase{"<b", false, true, "<", "b"}, OperationCase{"=b", false, true, "=", "b"},
        OperationCase{">b", false, true, ">", "b"}, OperationCase{"+ b", false, true, "+", " b"},
        OperationCase{"+b", true, true, "u+", "b"}, OperationCase{"-b", false, true, "-", "b"},
        OperationCase{"-b", true, true, "u-", "b"}, OperationCase{"&x", false, false, "", "&x"},
        OperationCase{"|x", false, false, "", "|x"}, OperationCase{":x", false, false, "", ":x"},
        OperationCase{"a", false, false, "", "a"}, OperationCase{"  ", false, false, "", ""}));

// ---- ConvertExpression ----

struct ConvertCase {
  const char* ex;
  bool dotAsColon;
  const char* expected;
};
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << '"' << c.ex << '"'; }

class ConvertExpressionTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertExpressionTest, RewritesAsSystemCalls) {
  const ConvertCase& c = GetParam();
  String ex = U(c.ex);
  EXPECT_EQ(Utf8(ConvertExpression(ex, c.dotAsColon)), c.expected);
  // The caller's string is changed too: it loses its outer blanks.
  EXPECT_EQ(ex, Trim(U(c.ex)));
}

// Operators of equal priority group from the left: a-b-c becomes SYS_SUB(c,SYS_SUB(b,a)), that is
// (a-b)-c. && and || share one level, so a||b&&c means (a||b)&&c, unlike in C++. < and > bind
// tighter than =, so a<b=c>d compares two comparisons. At the start -5 is one number, but after an
// operator the minus is a prefix operator, so x<=-1 gives SYS_UMINUS(1). A function call is a
// single operand whose arguments are not converted, as IIF(a>1,"x",y) shows.
INSTANTIATE_TEST_SUITE_P(
    Conversions, ConvertExpressionTest,
    testing::Values(
        // arguments stand right operand first
        ConvertCase{"Price*Qty+1", false, "SYS_ADD(1,SYS_MULT(Qty,Price))"},
        ConvertCase{"a-b", false, "SYS_SUB(b,a)"},
        ConvertCase{"x:=a+1", false, "SYS_LET(SYS_ADD(1,a),x)"},
        ConvertCase{"-a*b", false, "SYS_MULT(b,SYS_UMINUS(a))"},
        // priorities, left grouping, brackets
        ConvertCase{"a+b*c", false, "SYS_ADD(SYS_MULT(c,b),a)"},
        ConvertCase{"a-b-c", false, "SYS_SUB(c,SYS_SUB(b,a))"},
        ConvertCase{"a/b%c", false, "SYS_PERCENT(c,SYS_DIV(b,a))"},
        ConvertCase{"1+(2*3-4)*5", false, "SYS_ADD(SYS_MULT(5,SYS_SUB(4,SYS_MULT(3,2))),1)"},
        ConvertCase{"a||b&&c", false, "SYS_AND(c,SYS_OR(b,a))"},
        ConvertCase{"a<b=c>d", false, "SYS_EQ(SYS_GT(d,c),SYS_LT(b,a))"},
        ConvertCase{"!(a=b)||c>=d", false, "SYS_OR(SYS_GTEQ(d,c),SYS_NOT(SYS_EQ(b,a)))"},
        ConvertCase{"x:=a<>b", false, "SYS_LET(SYS_NOTEQ(b,a),x)"},
        ConvertCase{"((a))*b", false, "SYS_MULT(b,a)"},
        // prefix operators
        ConvertCase{"!!a", false, "SYS_NOT(SYS_NOT(a))"},
        ConvertCase{"a*-b", false, "SYS_MULT(SYS_UMINUS(b),a)"},
        ConvertCase{"x<=-1", false, "SYS_LTEQ(SYS_UMINUS(1),x)"},
        ConvertCase{"+a", false, "SYS_UPLUS(a)"},
        ConvertCase{"-(a+b)", false, "SYS_UMINUS(SYS_ADD(b,a))"},
        ConvertCase{"-(-a)", false, "SYS_UMINUS(SYS_UMINUS(a))"},
        ConvertCase{"a&&!b", false, "SYS_AND(SYS_NOT(b),a)"},
        ConvertCase{"a*(-b)", false, "SYS_MULT(SYS_UMINUS(b),a)"},
        // a leading signed number is a number, not a sign
        ConvertCase{"-5*a", false, "SYS_MULT(a,-5)"}, ConvertCase{"a-5", false, "SYS_SUB(5,a)"},
        // second spellings
        ConvertCase{"a=>b", false, "SYS_GTEQ(b,a)"}, ConvertCase{"a>=b", false, "SYS_GTEQ(b,a)"},
        ConvertCase{"a!=b", false, "SYS_NOTEQ(b,a)"},
        // operand texts are copied verbatim
        ConvertCase{"a+ 1", false, "SYS_ADD(1,a)"}, ConvertCase{"a b+1", false, "SYS_ADD(1,a b)"},
        ConvertCase{"T.Name+1", true, "SYS_ADD(1,T:Name)"},
        ConvertCase{"T.Name+1", false, "SYS_ADD(1,T.Name)"},
        ConvertCase{"A.(2)*2", true, "SYS_MULT(2,A:(2))"},
        ConvertCase{"1+MYF(a, \"x,y\")", false, "SYS_ADD(MYF(a, \"x,y\"),1)"},
        ConvertCase{"IIF(a>1,\"x\",y)=\"x\"", false, "SYS_EQ(\"x\",IIF(a>1,\"x\",y))"},
        ConvertCase{"{2020-01-31}+TRUE", false, "SYS_ADD(TRUE,{2020-01-31})"},
        ConvertCase{"'a b'+1.5e-3", false, "SYS_ADD(1.5e-3,'a b')"},
        ConvertCase{"  a*b  ", false, "SYS_MULT(b,a)"}));

struct ErrorCase {
  const char* ex;
  // Compared in full, so a change in the wording or spacing of a message breaks the test.
  const char* message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.ex << '"'; }

class ConvertExpressionErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ConvertExpressionErrorTest, RefusesWithMessage) {
  const ErrorCase& c = GetParam();
  String ex = U(c.ex);
  try {
    // The result is not needed; the call must throw before it returns.
    ConvertExpression(ex, false);
    FAIL() << "no error for " << c.ex;
  } catch (const EIllegalFunctionUse& e) {
    EXPECT_EQ(Utf8(e.Message()), c.message);
  }
}

// The text after "error after" is the operands read so far, joined without their operators: a+'x'b
// fails after a'x', and a*(b)(c) after ab. When none was read the place stays empty, which leaves
// two blanks in the message for !-a. The quoted operator is the one refused, with u+ for a sign
// read as a prefix. Messages show the trimmed expression, so "  *a" is reported as *a.
INSTANTIATE_TEST_SUITE_P(
    Errors, ConvertExpressionErrorTest,
    testing::Values(
        // A: no usable first token
        ErrorCase{"a +1", "Cannot process an expression: a +1"},
        ErrorCase{"  *a", "Cannot process an expression: *a"},
        ErrorCase{"", "Cannot process an expression: "},
        ErrorCase{"!=a", "Cannot process an expression: !=a"},
        ErrorCase{"a(b", "Cannot process an expression: a(b"},
        // B: an operand where an operator belongs
        ErrorCase{"5a", "Cannot process an expression: 5a error after 5 operation expected"},
        ErrorCase{"(a)b", "Cannot process an expression: (a)b error after a operation expected"},
        ErrorCase{"a+'x'b",
                  "Cannot process an expression: a+'x'b error after a'x' operation expected"},
        // C: an operator that may not stand here
        ErrorCase{"a+*b", "Cannot process an expression: a+*b error after a \"*\" not expected"},
        ErrorCase{"a!b", "Cannot process an expression: a!b error after a \"!\" not expected"},
        ErrorCase{"a*(b)(c)",
                  "Cannot process an expression: a*(b)(c) error after ab \"(\" not expected"},
        // after a blank, a bracket is no operand: an empty one stands before it
        ErrorCase{"a+ (b)",
                  "Cannot process an expression: a+ (b) error after a \"(\" not expected"},
        ErrorCase{"a&&+b", "Cannot process an expression: a&&+b error after a \"u+\" not expected"},
        ErrorCase{"!-a", "Cannot process an expression: !-a error after  \"-\" not expected"},
        ErrorCase{"-+a", "Cannot process an expression: -+a error after  \"+\" not expected"},
        ErrorCase{"a=(*b)",
                  "Cannot process an expression: a=(*b) error after a \"*\" not expected"},
        ErrorCase{"a+-(b)+!c",
                  "Cannot process an expression: a+-(b)+!c error after ab \"!\" not expected"},
        // D: too many closing brackets
        ErrorCase{"a)",
                  "Cannot process an expression: a) - number of \")\" is more than number of \"(\" "
                  "brackets"},
        ErrorCase{"(a))+1",
                  "Cannot process an expression: (a))+1 - number of \")\" is more than number of "
                  "\"(\" brackets"},
        // E: nothing readable after an operand or operator
        ErrorCase{"a&b", "Cannot process an expression: a&b error after a"},
        ErrorCase{"a+#", "Cannot process an expression: a+# error after a"},
        ErrorCase{"a+b:", "Cannot process an expression: a+b: error after a"},
        // F: brackets left open (reported before a dangling operator)
        ErrorCase{"(a+b", "Cannot process an expression: (a+b \")\" expected"},
        ErrorCase{"a+(", "Cannot process an expression: a+( \")\" expected"},
        // G: ends with an operator
        ErrorCase{"a+", "Unexpected end of expression: a+"},
        ErrorCase{"-", "Unexpected end of expression: -"},
        ErrorCase{"!", "Unexpected end of expression: !"},
        // H: one operand and no operation
        ErrorCase{"(a)", "Operation or function name missed in expression: (a), operand: a"},
        ErrorCase{"Total",
                  "Operation or function name missed in expression: Total, operand: Total"},
        ErrorCase{"UPPER(x)",
                  "Operation or function name missed in expression: UPPER(x), operand: UPPER(x)"}));

// ---- containers and the IIF counter ----

TEST(TQzExpressionTest, KeepsTokensInOrderAndGuardsItsRecords) {
  TQzExpression e;
  e.Add(U("a"), true, 0, false, false, false, 0, 0);
  // Both forms of Add take the same eight values in the same order, one as arguments and one as a
  // ready operand.
  e.Add(TQzOperand{U("&&"), false, 2, true, true, true, 3, 0});
  ASSERT_EQ(e.Count(), 2);
  EXPECT_EQ(e.Operand(0).Text, U("a"));
  EXPECT_EQ(e.Operand(1).Priority, 3);

  try {
    // Apart from its text, this differs from the accepted && token only in AllowBoolArg: a token
    // that demands Boolean arguments cannot forbid them.
    e.Add(U("x"), false, 2, true, false, true, 3, 0);
    FAIL();
  } catch (const Exception& ex) {
    EXPECT_EQ(Utf8(ex.Message()),
              "TQzExpression Add  - cannot set AllowBoolArg to false when ReqBoolArg is true");
  }
  // The refused token must leave no trace in the list.
  EXPECT_EQ(e.Count(), 2);

  // The two nearest indexes outside the valid range 0 to 1.
  for (int bad : {-1, 2}) {
    try {
      e.GetOperand(bad);
      FAIL();
    } catch (const Exception& ex) {
      EXPECT_EQ(Utf8(ex.Message()),
                "TQzExpression GetOperand " + std::to_string(bad) + " - invalid index of operand");
    }
  }
}

TEST(TQzOperationStackTest, PopsLastFirstAndRefusesAnEmptyPop) {
  TQzOperationStack st;
  st.Push(TQzOperand{U("a")});
  st.Push(TQzOperand{U("b")});
  // Index 0 is the bottom of the stack, the token pushed first.
  EXPECT_EQ(st.Operation(0).Text, U("a"));
  EXPECT_EQ(st.Pop().Text, U("b"));
  EXPECT_EQ(st.Pop().Text, U("a"));
  EXPECT_EQ(st.Count(), 0);
  try {
    // With no tokens left the top index is 0 - 1 = -1, which is the index the message names.
    st.Pop();
    FAIL();
  } catch (const Exception& ex) {
    EXPECT_EQ(Utf8(ex.Message()), "TQzOperationStack GetOperation -1 - invalid index of operation");
  }
}

TEST(TQzIifCounterTest, NumbersFromOneAfterReset) {
  TQzIifCounter counter;
  // Uses up a number first, so the 1 below must come from the reset and not from a new counter.
  counter.GetNextIifNumber();
  counter.ResetIifNumber();
  EXPECT_EQ(counter.GetNextIifNumber(), 1);
  EXPECT_EQ(counter.GetNextIifNumber(), 2);
  counter.ResetIifNumber();
  EXPECT_EQ(counter.GetNextIifNumber(), 1);
}

}  // namespace
}  // namespace qz
