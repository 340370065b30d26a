// EOF, BOF, NEXT, PRIOR, FIRST and LAST on the data set named by an alias.
#include "function_host_fixture.h"
#include "support/expect_message.h"

namespace qz::test {
namespace {

class NavigationTest : public FunctionHostTest {
protected:
  // Opening leaves the cursor on Alice, where each test starts.
  NavigationTest() { Fill({{u"Alice", 1}, {u"Bob", 2}, {u"Carol", 3}}); }

  bool Test(int32_t id, StringView alias) {
    // A variable bound to no report receives the result; its type is checked as well, so a number
    // or a text would fail.
    TQzReportVariable result(nullptr);
    Call(id, {Ref(alias)}, &result);
    EXPECT_EQ(result.DataType(), qzdtBoolean);
    return result.AsBoolean();
  }
  void Move(int32_t id, StringView alias = u"Orders") { Call(id, {Ref(alias)}); }
  String CurrentName() { return orders.FieldByName(u"Name").AsString(); }
};

TEST_F(NavigationTest, MovesAndTestsTheNamedDataSet) {
  EXPECT_TRUE(Test(qzfnEOF, u"Empty"));
  EXPECT_TRUE(Test(qzfnBOF, u"Empty"));

  EXPECT_TRUE(Test(qzfnBOF, u"Orders"));
  EXPECT_FALSE(Test(qzfnEOF, u"Orders"));
  Move(qzfnNEXT);
  EXPECT_EQ(CurrentName(), u"Bob");
  EXPECT_FALSE(Test(qzfnBOF, u"Orders"));
  Move(qzfnLAST);
  EXPECT_EQ(CurrentName(), u"Carol");
  // LAST stops on the last record without passing it; the NEXT below, which finds no further
  // record, is what sets EOF.
  EXPECT_FALSE(Test(qzfnEOF, u"Orders"));
  Move(qzfnNEXT);
  EXPECT_TRUE(Test(qzfnEOF, u"Orders"));
  Move(qzfnPRIOR);
  // Carol stayed current at the end, so PRIOR steps from her to Bob and not back onto Carol.
  EXPECT_EQ(CurrentName(), u"Bob");
  Move(qzfnFIRST);
  EXPECT_EQ(CurrentName(), u"Alice");
  EXPECT_TRUE(Test(qzfnBOF, u"Orders"));
}

TEST_F(NavigationTest, AliasIsTrimmedWithoutCaseOrALetterByPosition) {
  struct Case {
    const char16_t* alias;
    TDataSet* moved;
  };
  // The fixture lists Orders first and Empty second, so A means Orders and b means Empty.
  for (const Case& c : {Case{u" orders ", &orders}, Case{u"A", &orders}, Case{u"b", &empty}}) {
    SCOPED_TRACE(testing::PrintToString(String(c.alias)));
    orders.First();
    Move(qzfnLAST, c.alias);
    // LAST on the empty data set must leave Orders on Alice, which tells the two targets apart.
    EXPECT_EQ(CurrentName(), c.moved == &orders ? u"Carol" : u"Alice");
  }
}

TEST_F(NavigationTest, ArgumentMustNameAKnownDataSet) {
  struct Case {
    int32_t id;
    std::function<TObject*()> arg;
    const char16_t* message;
  };
  // The cases go in pairs: an argument that is no variable at all, a variable that names nothing
  // (a constant, a blank name), and a proper name that matches no data set. Each pair has its own
  // wording, and the last one shows the name trimmed.
  const Case cases[] = {
      {qzfnEOF, [&] { return Field(u"Name"); },
       u"Illegal function use: F(x) - dataset identifier expected as argument of function \"EOF\""},
      {qzfnNEXT, [] { return nullptr; },
       u"Illegal function use: F(x) - dataset identifier expected as argument of function \"NEXT\""},
      {qzfnBOF, [&] { return LocalText(u"Orders"); },
       u"Illegal function use: F(x) - dataset identifier expected as a first argument of function \"BOF\""},
      {qzfnPRIOR, [&] { return Ref(u"  "); },
       u"Illegal function use: F(x) - dataset identifier expected as a first argument of function \"PRIOR\""},
      {qzfnFIRST, [&] { return Ref(u" Nosuch "); },
       u"Illegal function use: F(x) - dataset alias not found: Nosuch"},
      {qzfnLAST, [&] { return Ref(u"C"); },  // a third data set by position; there are two
       u"Illegal function use: F(x) - dataset alias not found: C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TQzReportVariable result(nullptr);
    const TQzUDFArgs args{c.arg()};
    EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { Call(c.id, args, &result, u"F(x)"); }), c.message);
  }
  // None of the refused calls moved the data set.
  EXPECT_EQ(CurrentName(), u"Alice");
}

TEST_F(NavigationTest, ErrorsOfTheDataSetPassThrough) {
  // The alias is still found while the data set is closed; the move itself fails, and its error
  // arrives as it is and not as an EIllegalFunctionUse.
  orders.Close();
  EXPECT_THROW(Move(qzfnNEXT), EDatabaseError);
}

}  // namespace
}  // namespace qz::test
