// Assignment, conditions, brackets and the three-way choice.
#include "builtins_fixture.h"

namespace qz::test {
namespace {

// Adds nothing to the base fixture, so its tests differ only in what they call. Run, RunNil and
// Fails hand ready-made stack entries straight to DoFunctions; nothing is parsed, and the
// expression text passed along turns up in error messages. gtest builds a new object for each
// test, so a variable created in host is gone in the next one.
class ControlTest : public BuiltinsTest {};

TEST_F(ControlTest, SetStoresTheValueWithItsType) {
  TMemDataSet t(u"T");
  t.AddField(u"Name", ftString, 20);
  t.AddField(u"Born", ftDate);
  t.AppendRecord({u"Ann", EncodeDate(1990, 6, 1)});
  t.Open();
  host.Vars.CreateVar(u"x", u"old");
  struct Case {
    TObject* value;
    TQzDataType type;
    const char* text;
  } cases[] = {
      {Num(u"5"), qzdtNumber, "5"},
      {Bool(true), qzdtBoolean, "True"},
      {Str(u"hi"), qzdtString, "hi"},
      {&t.FieldByName(u"Name"), qzdtString, "Ann"},
      {&t.FieldByName(u"Born"), qzdtDateTime, "{1990-06-01,00:00:00:000}"},
  };
  // The cases share one x, so an assignment must also replace the type left by the one before:
  // number, then boolean, string and finally date/time.
  for (const Case& c : cases) {
    RunNil(qzfnSET, {Ref(u"x"), c.value}, u"SET(x, v)");
    TQzReportVariable& x = host.Vars.VarByName(u"x");
    EXPECT_EQ(x.DataType(), c.type) << c.text;
    // x is the only variable in host, hence number 1. For Born the text is the braced form with a
    // time part, {1990-06-01,00:00:00:000}, and not the en-US 6/1/1990, even though the field
    // holds only a date.
    EXPECT_EQ(Utf8(host.Vars.GetVarByNumber(1)), c.text);
  }
}

TEST_F(ControlTest, LetTakesItsTargetFromTheSecondArgument) {
  host.Vars.CreateVar(u"x", u"");
  RunNil(qzfnSYS_LET, {Num(u"5"), Ref(u"x")}, u"x := 5");  // x := 5 arrives as SYS_LET(5, x)
  EXPECT_EQ(host.Vars.VarByName(u"x").DataType(), qzdtNumber);
  EXPECT_EQ(host.Vars.VarByName(u"x").AsFloat(), 5.0L);
}

// The failures fall into groups. A target that is no variable object (nil, a stream) gives
// "variable expected"; a variable object without a usable name (a constant, a blank name) gives
// "variable identifier expected". Both are EIllegalFunctionUse. A value without a type raises a
// plain Exception, and a well-formed name that is not in the list raises EIOError.
TEST_F(ControlTest, AssignmentErrors) {
  host.Vars.CreateVar(u"x", u"keep");
  struct Case {
    // For := the entries stand in the reverse order of the text: "5 := x" is passed as {x, 5}, so
    // the constant 5 is the target and is refused.
    int32_t id;
    TQzUDFArgs args;
    const char16_t* expr;
    Failure expected;
  } cases[] = {
      {qzfnSET, {nullptr, Num(u"1")}, u"SET(f(),1)",
       {"EIllegalFunctionUse",
        u"Illegal function use: SET(f(),1) - variable expected as a first argument of function \"SET\""}},
      {qzfnSET, {Num(u"3"), Num(u"1")}, u"SET(3,1)",
       {"EIllegalFunctionUse",
        u"Illegal function use: SET(3,1) - variable identifier expected as a first argument of function \"SET\""}},
      {qzfnSET, {Ref(u"  "), Num(u"1")}, u"SET(  ,1)",
       {"EIllegalFunctionUse",
        u"Illegal function use: SET(  ,1) - variable identifier expected as a first argument of function \"SET\""}},
      {qzfnSET, {Ref(u"x"), Stream()}, u"SET(x,p())",
       {"Exception", u"Second operand type unknown. Function \"SET\", expression SET(x,p())"}},
      {qzfnSET, {Ref(u"x"), Untyped()}, u"SET(x,f())",
       {"Exception", u"Operand type unknown. Function \"SET\", expression SET(x,f())"}},
      {qzfnSYS_LET, {Num(u"1"), Stream()}, u"p() := 1",
       {"EIllegalFunctionUse",
        u"Illegal expression: p() := 1 - variable expected as a left argument of operation \":=\""}},
      {qzfnSYS_LET, {Ref(u"x"), Num(u"5")}, u"5 := x",
       {"EIllegalFunctionUse",
        u"Illegal expression: 5 := x - variable identifier expected as a left argument of operation \":=\""}},
      {qzfnSYS_LET, {nullptr, Ref(u"x")}, u"x := s()",
       {"Exception", u"Right argument type unknown. Operation \":=\", expression x := s()"}},
      {qzfnSYS_LET, {Untyped(), Ref(u"x")}, u"x := f()",
       {"Exception", u"Right argument type unknown. Operation \":=\", expression x := f()"}},
      {qzfnSET, {Ref(u"missing"), Num(u"1")}, u"SET(missing,1)",
       {"EIOError", u"Set variable: report variable not found: missing"}},
  };
  for (Case& c : cases)
    EXPECT_EQ(FailureOf([&] { RunNil(c.id, c.args, c.expr); }), c.expected) << Utf8(c.expr);
  // Several rows pair the valid target x with a value that has no type, so the failure has to come
  // before x is changed.
  EXPECT_EQ(Utf8(host.Vars.GetVarByNumber(1)), "keep") << "failed assignments leave x alone";
}

TEST_F(ControlTest, ConditionsReadBooleansAndStopAtTheEndOfTheData) {
  TMemDataSet t(u"T");
  t.AddField(u"Active", ftBoolean);
  t.AppendRecord({true});
  t.Open();
  // A dataset opened without records is at Eof at once, so its field must read as false.
  TMemDataSet empty(u"E");
  empty.AddField(u"Active", ftBoolean);
  empty.Open();
  host.Vars.CreateVar(u"flag", true);
  for (int32_t id : {qzfnIF, qzfnWHILE, qzfnELSIF}) {
    const std::string name = Utf8(BaseFunctionById(id)->name);
    EXPECT_TRUE(Run(id, {&t.FieldByName(u"Active")}).AsBoolean()) << name;
    EXPECT_FALSE(Run(id, {&empty.FieldByName(u"Active")}).AsBoolean()) << name << " at Eof";
    EXPECT_TRUE(Run(id, {Ref(u"flag")}).AsBoolean()) << name;
    // A number is accepted here and simply counts as false, while SYS_IIF_TEST raises an exception
    // for the same argument.
    EXPECT_FALSE(Run(id, {Num(u"1")}).AsBoolean()) << name << ": no type check, the text is not TRUE";
    EXPECT_EQ(Run(id, {Bool(true)}).DataType(), qzdtBoolean) << name;
  }
  t.Next();  // past the last record: Eof
  // The record holds true and the same field gave true before Next, so this false comes from the
  // Eof check and not from the stored value.
  EXPECT_FALSE(Run(qzfnIF, {&t.FieldByName(u"Active")}).AsBoolean());
}

TEST_F(ControlTest, BracketGivesTheTextOfItsValue) {
  TQzReportVariable& r = Run(qzfnBracket, {Num(u"1.5")}, u"(1.5)");
  EXPECT_EQ(r.DataType(), qzdtString);
  // The result is a string, so AsFloat converts the text "1.5" back; the point is read as the
  // decimal separator because the fixture pins en-US settings.
  EXPECT_EQ(r.AsFloat(), 1.5L);
  EXPECT_EQ(Fails(qzfnBracket, {Stream()}, u"(p())"),
            (Failure{"EIllegalFunctionUse", u"Illegal brackets use in expression: (p()) - result type "
                                            u"udfrTQzReportVariable expected inside the brackets"}));
}

// Checks the condition strictly: a typed value that is not boolean and an entry without a type are
// both refused, each with its own message.
TEST_F(ControlTest, IifTestNeedsABoolean) {
  EXPECT_TRUE(Run(qzfnSYS_IIF_TEST, {Bool(true)}).AsBoolean());
  EXPECT_EQ(Fails(qzfnSYS_IIF_TEST, {Num(u"1")}, u"IIF(1,2,3)"),
            (Failure{"Exception", u"First operand of boolean type expected in function \"IIF\", expression IIF(1,2,3)"}));
  EXPECT_EQ(Fails(qzfnSYS_IIF_TEST, {nullptr}, u"IIF(s(),2,3)"),
            (Failure{"Exception", u"First operand type unknown. Function \"IIF\", expression IIF(s(),2,3)"}));
}

// The argument 1 is a valid number, yet it must not be copied: the result stays as Run created it,
// without type or text.
TEST_F(ControlTest, IifMarkersLeaveTheResultUntouched) {
  for (int32_t id : {qzfnSYS_IIF_TRUE, qzfnSYS_IIF_FALSE}) {
    TQzReportVariable& r = Run(id, {Num(u"1")});
    EXPECT_EQ(r.DataType(), qzdtUnknown);
    EXPECT_TRUE(r.AsString().empty());
  }
}

TEST_F(ControlTest, IifCopiesOnlyTheChosenValue) {
  // The branch not taken is nil on the stack, or even an object that is no value: never looked at.
  TQzReportVariable& no = Run(qzfnIIF, {Bool(false), nullptr, Str(u"no")}, u"IIF(1>2, x/0, \"no\")");
  EXPECT_EQ(no.DataType(), qzdtString);
  EXPECT_EQ(Utf8(no.AsString()), "no");
  // The stream in third place does no harm while the condition is true; the same kind of object
  // raises an exception below, once it is the chosen one.
  TQzReportVariable& yes = Run(qzfnIIF, {Bool(true), Num(u"2.5"), Stream()});
  EXPECT_EQ(yes.DataType(), qzdtNumber);
  EXPECT_EQ(yes.AsFloat(), 2.5L);
  TQzReportVariable& date = Run(qzfnIIF, {Bool(false), nullptr, Date(2024, 3, 5)});
  EXPECT_EQ(date.DataType(), qzdtDateTime);
  EXPECT_EQ(date.AsDate(), EncodeDate(2024, 3, 5));

  // A chosen value that is nil is no error: the result just stays without type and text, as for a
  // branch that only assigns.
  TQzReportVariable& none = Run(qzfnIIF, {Bool(true), nullptr, Num(u"2")}, u"IIF(TRUE, SET(x,1), 2)");
  EXPECT_EQ(none.DataType(), qzdtUnknown);
  EXPECT_TRUE(none.AsString().empty());

  // Unlike nil, a chosen stream is refused. The message names the place of the chosen operand,
  // second for true and third for false, and the nil in the other branch is not reported.
  EXPECT_EQ(Fails(qzfnIIF, {Bool(true), Stream(), nullptr}, u"IIF(c,p(),q())"),
            (Failure{"Exception", u"Second operand type unknown. Function \"IIF\", expression IIF(c,p(),q())"}));
  EXPECT_EQ(Fails(qzfnIIF, {Bool(false), nullptr, Stream()}, u"IIF(c,p(),q())"),
            (Failure{"Exception", u"Third operand type unknown. Function \"IIF\", expression IIF(c,p(),q())"}));
}

// The message about a dataset identifier shows that the call reached the code for EOF and did not
// end in the refusal of unknown numbers tested next.
TEST_F(ControlTest, DataSetFunctionsAreForwarded) {
  EXPECT_EQ(Fails(qzfnEOF, {Stream()}, u"EOF(p())"),
            (Failure{"EIllegalFunctionUse",
                     u"Illegal function use: EOF(p()) - dataset identifier expected as argument of function \"EOF\""}));
}

TEST_F(ControlTest, UnknownNumbersAreRefused) {
  EXPECT_EQ(Fails(-99, {}, u"x"), (Failure{"EIllegalFunctionUse", u"Function -99 is not supported yet"}));
}

}  // namespace
}  // namespace qz::test
