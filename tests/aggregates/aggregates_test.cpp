// SUM, CTN, CTS and VAR: accumulation into report variables, the reset rule and its NORESET
// exception, and the declaration of variables.
#include "function_host_fixture.h"
#include "support/expect_message.h"

namespace qz::test {
namespace {

class AggregateTest : public FunctionHostTest {};

TEST_F(AggregateTest, AccumulatesOverTheRecordsOfAScan) {
  // SUM gives 1 + 0 + 0 + 2.5 = 3.5, CTN counts 1 and 2.5, and CTS counts Alice and Dan, because
  // two spaces are as blank as null.
  Fill({{u"Alice", 1}, {u"  ", 0}, {nullptr, nullptr}, {u"Dan", 2.5}});
  struct Case {
    int32_t id;
    const char16_t* field;
    Extended total;
  };
  // CTN counts non-zero numbers, CTS non-blank texts; null reads as 0 and as the empty text.
  for (const Case& c : {Case{qzfnSUM, u"Amount", 3.5}, Case{qzfnCTN, u"Amount", 2},
                        Case{qzfnCTS, u"Name", 2}}) {
    SCOPED_TRACE(c.id);
    Preset(u"Total").SetAsFloat(100);  // an old value is dropped on the first record
    ScanOrders(c.id, {Field(c.field), Ref(u"Total")});
    EXPECT_EQ(Var(u"Total").AsFloat(), c.total);
    EXPECT_EQ(Var(u"Total").DataType(), qzdtNumber);
  }
}

TEST_F(AggregateTest, OutsideAllScansHoldsOnlyTheCurrentValue) {
  Fill({{u"Alice", 4}, {u"Bob", 7}});
  // With no current scan each call starts from zero, so two calls on Alice's 4 leave 4 and not 8.
  Call(qzfnSUM, {Field(u"Amount"), Ref(u"Total")});
  Call(qzfnSUM, {Field(u"Amount"), Ref(u"Total")});
  EXPECT_EQ(Var(u"Total").AsFloat(), 4);
  orders.Next();
  // Total is left alone from here on; Count does not exist yet and is created by the call. Bob is
  // counted twice but the second call resets first, which leaves 1.
  Call(qzfnCTS, {Field(u"Name"), Ref(u"Count")});
  Call(qzfnCTS, {Field(u"Name"), Ref(u"Count")});
  EXPECT_EQ(Var(u"Count").AsFloat(), 1);
}

TEST_F(AggregateTest, NoResetAddsUpEverySCan) {
  Fill({{u"Alice", 1}, {u"Bob", 2}, {u"Carol", 3}});
  // The second spelling shows that case and surrounding spaces do not matter.
  for (const char16_t* written : {u"NORESET", u" noReset "}) {
    SCOPED_TRACE(testing::PrintToString(String(written)));
    // Without this the second spelling would start from the 12.5 that the first one left.
    report.FreeVar(u"Total");
    ScanOrders(qzfnSUM, {Field(u"Amount"), Ref(u"Total"), NoReset(written)});
    ScanOrders(qzfnSUM, {Field(u"Amount"), Ref(u"Total"), NoReset(written)});
    // Each scan adds 1 + 2 + 3 = 6, and the second scan's first record does not drop the first
    // scan's 6.
    EXPECT_EQ(Var(u"Total").AsFloat(), 12);
    Call(qzfnSUM, {LocalNumber(0.5), Ref(u"Total"), NoReset(written)});  // also outside scans
    EXPECT_EQ(Var(u"Total").AsFloat(), 12.5);
  }
  // Any other third argument resets as usual.
  ScanOrders(qzfnSUM, {Field(u"Amount"), Ref(u"Total"), NoReset(u"KEEP")});
  // The 12.5 left by the loop is dropped on the first record, so a single scan's 6 remains and not
  // 18.5.
  EXPECT_EQ(Var(u"Total").AsFloat(), 6);
}

TEST_F(AggregateTest, ResetsOnlyOnTheFirstPassOfTheCurrentScan) {
  Fill({{u"Alice", 5}});
  TQzScanInfo& scan = CurrentScan(&orders);
  struct Case {
    bool firstPass;
    Extended before;
    Extended after;
  };
  // On the first pass the old 10 is dropped and 5 remains; on a later pass 10 + 5 = 15.
  for (const Case& c : {Case{true, 10, 5}, Case{false, 10, 15}}) {
    SCOPED_TRACE(c.firstPass);
    scan.SetFirstPass(c.firstPass);
    Preset(u"Total").SetAsFloat(c.before);
    Call(qzfnSUM, {Field(u"Amount"), Ref(u"Total")});
    EXPECT_EQ(Var(u"Total").AsFloat(), c.after);
  }
}

TEST_F(AggregateTest, SkippedCallIsResetButAddsNothing) {
  Fill({{u"Alice", 5}});
  TQzScanInfo& scan = CurrentScan(&orders);
  Preset(u"Total").SetAsFloat(10);
  scan.SetFirstPass(false);
  // Only the prepare step runs here, without DoDataSetFunctions. The reset belongs to that step,
  // so it follows the first pass flag even when the value is never added, and the null value
  // argument does no harm before the run step.
  InitFunctions(qzfnCTN, {nullptr, Ref(u"Total")}, 2, u"expr", host);
  EXPECT_EQ(Var(u"Total").AsFloat(), 10);
  scan.SetFirstPass(true);
  InitFunctions(qzfnCTN, {nullptr, Ref(u"Total")}, 2, u"expr", host);
  EXPECT_EQ(Var(u"Total").AsFloat(), 0);
}

TEST_F(AggregateTest, RecordReadAtTheEndOfItsDataSetIsNotCounted) {
  Fill({{u"Alice", 5}});
  CurrentScan(&orders).SetFirstPass(false);
  // Next fails to find a second record, so Alice's fields can still be read although Eof is true.
  // Counting her again would give 12 for SUM and 8 for the other two.
  orders.Next();  // the last record stays current, at the end
  ASSERT_TRUE(orders.Eof());
  for (int32_t id : {qzfnSUM, qzfnCTN, qzfnCTS}) {
    SCOPED_TRACE(id);
    Preset(u"Total").SetAsString(u"7");  // read as a number and written back as one
    Call(id, {Field(id == qzfnCTS ? u"Name" : u"Amount"), Ref(u"Total")});
    EXPECT_EQ(Var(u"Total").AsFloat(), 7);
    EXPECT_EQ(Var(u"Total").DataType(), qzdtNumber);
  }
}

TEST_F(AggregateTest, ValuesFromVariablesAndConstants) {
  report.CreateVar(u"Price", 2.25);
  report.CreateVar(u"Label", u"  ");
  // With the first pass flag off, the starting values of Total and Count are kept and the calls
  // below add to them. Nothing is read from the data set, so it is not filled.
  CurrentScan(&orders).SetFirstPass(false);
  report.CreateVar(u"Total", 1.0);
  Call(qzfnSUM, {Ref(u"Price"), Ref(u"Total")});
  Call(qzfnSUM, {LocalText(u"0.75"), Ref(u"Total")});
  // 1 + 2.25 + 0.75, the last one converted from text.
  EXPECT_EQ(Var(u"Total").AsFloat(), 4);
  report.CreateVar(u"Count", 0.0);
  Call(qzfnCTS, {Ref(u"Label"), Ref(u"Count")});
  Call(qzfnCTS, {LocalText(u"x"), Ref(u"Count")});
  Call(qzfnCTN, {LocalNumber(-1), Ref(u"Count")});
  Call(qzfnCTN, {LocalNumber(0), Ref(u"Count")});
  // The blank label and the 0 add nothing; the text x and the -1 add one each, since CTN asks for
  // non-zero and not for positive.
  EXPECT_EQ(Var(u"Count").AsFloat(), 2);
}

TEST_F(AggregateTest, MissingAccumulatorIsCreatedAsZero) {
  Fill({{u"Alice", 5}});
  CurrentScan(&orders).SetFirstPass(false);  // no reset: the created 0 is what is added to
  // Prepare and run are called apart to show that the variable already exists as the number 0
  // before anything is added.
  InitFunctions(qzfnSUM, {Field(u"Amount"), Ref(u"Fresh")}, 2, u"expr", host);
  ASSERT_TRUE(VarExists(u"Fresh"));
  EXPECT_EQ(Var(u"Fresh").DataType(), qzdtNumber);
  EXPECT_EQ(Var(u"Fresh").AsFloat(), 0);
  DoDataSetFunctions(qzfnSUM, {Field(u"Amount"), Ref(u"Fresh")}, 2, nullptr, u"expr", host);
  EXPECT_EQ(Var(u"Fresh").AsFloat(), 5);
}

TEST_F(AggregateTest, AccumulatorAndValueMustBeVariablesOrFields) {
  Fill({{u"Alice", 5}});
  report.CreateVar(u"Total", 0.0);
  // In turn: a field as accumulator, no accumulator, and no value. A field may be the value but
  // cannot be the target.
  EXPECT_THROW(Call(qzfnSUM, {Field(u"Amount"), Field(u"Amount")}), EInvalidCast);
  EXPECT_THROW(Call(qzfnCTS, {Field(u"Name"), nullptr}), EInvalidCast);
  EXPECT_THROW(Call(qzfnCTN, {nullptr, Ref(u"Total")}), EInvalidCast);
  // A text that is not a number: the conversion error passes through.
  EXPECT_THROW(Call(qzfnCTN, {Field(u"Name"), Ref(u"Total")}), EConvertError);
}

TEST_F(AggregateTest, VarDeclaresMissingVariablesOnly) {
  report.CreateVar(u"b", 3.0);
  // b already exists, so it keeps its value and its number type; a and c are created with the
  // empty text.
  Call(qzfnVAR, {Ref(u"a"), Ref(u"b"), Ref(u"c")});
  ASSERT_TRUE(VarExists(u"a") && VarExists(u"c"));
  EXPECT_EQ(Var(u"a").AsString(), u"");
  EXPECT_EQ(Var(u"c").AsString(), u"");
  EXPECT_EQ(Var(u"b").AsFloat(), 3);
  EXPECT_EQ(Var(u"b").DataType(), qzdtNumber);
}

TEST_F(AggregateTest, VarAcceptsOnlyIdentifiers) {
  const auto failing = [&](TObject* second) {
    // The wrong argument always comes second, after a valid one, and the expression text is fixed,
    // so one message fits all four cases.
    return MessageOf<EIllegalFunctionUse>([&] { Call(qzfnVAR, {Ref(u"a"), second}, nullptr, u"VAR(a, 1)"); });
  };
  const String message = u"Illegal function use: VAR(a, 1) - VAR function may be used only with variable identifiers";
  EXPECT_EQ(failing(LocalNumber(1)), message);
  EXPECT_EQ(failing(Ref(u" ")), message);
  EXPECT_EQ(failing(nullptr), message);
  EXPECT_EQ(failing(Field(u"Name")), message);
  EXPECT_FALSE(VarExists(u"a"));  // nothing is declared when any argument is wrong
}

}  // namespace
}  // namespace qz::test
