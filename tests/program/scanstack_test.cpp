/*
 * Exercises the stack of template blocks in its two roles: a compile pass opens and closes blocks
 * with EnterScan and ExitScan, and a run pass picks a recorded block with SetCurrentScan and walks
 * its records with GoFirst, NotEof and GoNext. Both roles share the block numbers, which count
 * from 1 in opening order; 0 stands for no current block. The first fixture drives the stack
 * alone, and the second adds a data set of four records and a bookmark list for the cursor. The
 * value of a while condition is a plain flag that the tests set by hand.
 */
#include "program/scanstack.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/conscom.h"
#include "platform/memdataset.h"
#include "support/expect_message.h"

namespace qz {
namespace {

using test::MessageOf;

class ScanStackTest : public ::testing::Test {
protected:
  // Opens a block the way the compile pass does: its opening item gets the next block number.
  int32_t Open(int32_t kind, TDataSet* ds = nullptr, bool isWhile = false) {
    // The number has to be taken before EnterScan raises the count. Both positions derive from it,
    // so a test can work them out again: block 2 opens at command position 200 and scan point 20.
    const int32_t number = scans.ScCount() + 1;
    scans.EnterScan(100 * number, 10 * number, ds, false, false, isWhile, u"", kind);
    return number;
  }

  // Declared before scans, because members are built in declaration order and scans is constructed
  // from this flag. The stack follows later assignments too: tests change the flag after
  // construction and expect NotEof to change with it.
  bool manageResult = false;
  TQzScans scans{nullptr, manageResult};
};

TEST_F(ScanStackTest, BlocksAreNumberedInOpeningOrderWithTheirNestingLevel) {
  // SCAN(A) ... IF(x) ... ENDIF ... ENDSCAN  SCAN(B) ... ENDSCAN
  const int32_t scanA = Open(qzlngScan);
  EXPECT_EQ(scans.GetCurrentScanNum(), scanA);
  const int32_t ifX = Open(qzlngIf, nullptr, true);
  EXPECT_EQ(scans.GetCurrentScanNum(), ifX);
  EXPECT_EQ(scans.ScLevel(), 2);
  scans.ExitScan();
  // Closing the inner block makes its parent the top again, while the closed block stays reachable
  // through Block().
  EXPECT_EQ(scans.GetTopScanInfo()->Number(), scanA);
  scans.ExitScan();
  const int32_t scanB = Open(qzlngScan);
  scans.ExitScan();

  EXPECT_EQ(scans.ScCount(), 3);
  EXPECT_EQ(scans.ScLevel(), 0);
  // Level 2 was reached, yet the maximum reads 0: it starts over once the outermost block is
  // closed.
  EXPECT_EQ(scans.ScLevelMax(), 0);
  EXPECT_EQ(scans.GetCurrentScanNum(), 0);
  EXPECT_EQ(scans.GetTopScanInfo(), nullptr);
  const std::vector<std::pair<int32_t, int32_t>> numberAndLevel = {{scanA, 1}, {ifX, 2}, {scanB, 1}};
  for (const auto& [number, level] : numberAndLevel) {
    const TQzScanInfo* s = scans.Block(number);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Number(), number);
    EXPECT_EQ(s->ScanLevel(), level) << "block " << number;
    EXPECT_EQ(s->CmPosition(), 100 * number);
    EXPECT_EQ(s->ScanPnt(), 10 * number);
  }
  EXPECT_EQ(scans.Block(3)->QzLngId(), qzlngScan);
  EXPECT_EQ(scans.Block(2)->QzLngId(), qzlngIf);
  // A number past the last block gives null here, whereas SetCurrentScan throws for it.
  EXPECT_EQ(scans.Block(4), nullptr);

  // The stack starts over at level 1 after the outermost block closed.
  const int32_t next = Open(qzlngScan);
  EXPECT_EQ(scans.Block(next)->ScanLevel(), 1);
  EXPECT_EQ(scans.GetCurrentScanNum(), next);
}

TEST_F(ScanStackTest, ExitWithNoOpenBlockDoesNothing) {
  // An unmatched exit must not push the level below 0, or the next block would open at level 0
  // instead of 1.
  scans.ExitScan();
  EXPECT_EQ(scans.ScLevel(), 0);
  Open(qzlngScan);
  EXPECT_EQ(scans.ScLevel(), 1);
}

TEST_F(ScanStackTest, LevelMaxRecordsTheDeepestLevelWhileBlocksAreOpen) {
  Open(qzlngScan);
  Open(qzlngScan);
  Open(qzlngIf, nullptr, true);
  scans.ExitScan();
  scans.ExitScan();
  // Three opens reach level 3 and two exits go back to level 1. The outermost block is still open,
  // so the maximum is kept, and the next open at level 2 does not lower it.
  EXPECT_EQ(scans.ScLevelMax(), 3);
  Open(qzlngScan);
  EXPECT_EQ(scans.ScLevelMax(), 3);
  EXPECT_EQ(scans.ScLevel(), 2);
}

TEST_F(ScanStackTest, NewBlockStartsOnItsOpeningCommandWithFreshFlags) {
  TMemDataSet ds(u"Orders");
  scans.EnterScan(40, 7, &ds, true, true, true, u"while(x)", qzlngScan);
  const TQzScanInfo& s = *scans.GetTopScanInfo();
  EXPECT_EQ(s.CmPosition(), 40);
  // Until SetScanEntry is called, the entry positions equal the opening ones, here 40 and 7, so a
  // block without an entry repeats from its own start.
  EXPECT_EQ(s.EntryCmPosition(), 40);
  EXPECT_EQ(s.ScanPnt(), 7);
  EXPECT_EQ(s.ScanEntryPnt(), 7);
  EXPECT_EQ(s.DataSet(), &ds);
  EXPECT_TRUE(s.NewPage());
  EXPECT_TRUE(s.NoEof());
  EXPECT_TRUE(s.IsWhile());
  EXPECT_EQ(s.WhileString(), u"while(x)");
  EXPECT_TRUE(s.FirstPass());
  EXPECT_FALSE(s.IsEntry());
  EXPECT_FALSE(s.IsFooter());
  EXPECT_FALSE(s.IsCompleted());
  EXPECT_FALSE(s.Balance());
  EXPECT_FALSE(s.UseSelectedRows());
  EXPECT_EQ(s.SelectedRows(), nullptr);
  EXPECT_EQ(s.FullBalance(), 0);
  EXPECT_EQ(s.EmptyBalance(), u"");
}

TEST_F(ScanStackTest, EntryAndFooterGoToTheInnermostOpenBlock) {
  const int32_t outer = Open(qzlngScan);
  const int32_t inner = Open(qzlngScan);
  scans.SetScanEntry(300, 30);
  scans.SetScanFooter(400, 40);
  scans.ExitScan();
  // The inner block is closed by now, so this footer belongs to the outer one and the inner footer
  // at 400 must stay as it was.
  scans.SetScanFooter(500, 50);

  const TQzScanInfo& i = *scans.Block(inner);
  EXPECT_TRUE(i.IsEntry());
  EXPECT_EQ(i.EntryCmPosition(), 300);
  EXPECT_EQ(i.ScanEntryPnt(), 30);
  EXPECT_TRUE(i.IsFooter());
  EXPECT_EQ(i.FooterCmPosition(), 400);
  EXPECT_EQ(i.ScanFooterPnt(), 40);

  const TQzScanInfo& o = *scans.Block(outer);
  EXPECT_FALSE(o.IsEntry());
  EXPECT_EQ(o.EntryCmPosition(), o.CmPosition());
  EXPECT_TRUE(o.IsFooter());
  EXPECT_EQ(o.FooterCmPosition(), 500);
}

TEST_F(ScanStackTest, RunPassSelectsBlocksByNumberAndTakesTheirLevel) {
  Open(qzlngScan);
  Open(qzlngScan);
  // Block 2 is the innermost open block, so only it gets the entry point 99. Block 1 keeps its
  // opening point 10 as its entry, which the run pass below reads back.
  scans.SetScanEntry(0, 99);
  scans.ExitScan();
  scans.ExitScan();

  scans.SetCurrentScan(2);
  EXPECT_EQ(scans.GetCurrentScanInfo(), scans.Block(2));
  // The level comes from the selected block's record, not from any opening or closing, since every
  // block is closed already.
  EXPECT_EQ(scans.ScLevel(), 2);
  EXPECT_EQ(scans.GetScanpnt(), 20);
  EXPECT_EQ(scans.GetScanEntryPnt(), 99);
  scans.SetCurrentScan(1);
  EXPECT_EQ(scans.ScLevel(), 1);
  EXPECT_EQ(scans.GetScanEntryPnt(), 10);
  scans.SetCurrentScan(0);
  EXPECT_EQ(scans.GetCurrentScanInfo(), nullptr);
  EXPECT_EQ(scans.ScLevel(), 0);

  // Two blocks exist, so 3 is the first number out of range. Number 0 is accepted and deselects,
  // which is why GoFirst then finds no current block.
  EXPECT_EQ(MessageOf<EIOError>([&] { scans.SetCurrentScan(3); }), u"Block number out of range: 3");
  EXPECT_EQ(MessageOf<EIOError>([&] { scans.GoFirst(); }), u"No current block");
}

TEST_F(ScanStackTest, BlockNumbersAreLimitedToSixteenBits) {
  // Each block is closed at once, so the total count reaches the limit of 65535 (2^16 - 1) while
  // the nesting stays at one level.
  for (int i = 0; i < 65535; ++i) {
    scans.EnterScan(0, 0, nullptr, false, false, true, u"", qzlngIf);
    scans.ExitScan();
  }
  EXPECT_EQ(scans.ScCount(), 65535);
  EXPECT_EQ(MessageOf<EIllegalScanUse>([&] { Open(qzlngScan); }),
            u"Too many blocks in template: at most 65535 are allowed");
  // The refused block must not leave a level behind.
  EXPECT_EQ(scans.ScLevel(), 0);
}

// --- the record cursor ---------------------------------------------------------------------------

class ScanCursorTest : public ScanStackTest {
protected:
  void SetUp() override {
    ds.AddField(u"Name", ftString, 10);
    for (const char* name : {"r1", "r2", "r3", "r4"}) ds.AppendRecord({name});
    ds.Open();
  }
  // Positions the data set on 0-based record `k`.
  void MoveTo(int k) {
    ds.First();
    for (int i = 0; i < k; ++i) ds.Next();
  }
  // Taking a bookmark moves the data set, so a test that needs a certain starting record has to
  // position it afterwards.
  TBookmark BookmarkAt(int k) {
    MoveTo(k);
    return ds.GetBookmark();
  }
  String Current() const { return ds.FieldByName(u"Name").AsString(); }
  // The records a scan of the current block writes, as the run pass walks them.
  std::vector<String> Visit(TQzScans& stack) {
    std::vector<String> seen;
    stack.GoFirst();
    // The guard stops after ten records, so a cursor that fails to advance gives a wrong list
    // instead of a test that hangs.
    for (int guard = 0; stack.NotEof() && guard < 10; ++guard) {
      seen.push_back(Current());
      stack.GoNext();
    }
    return seen;
  }
  std::vector<String> Visit() { return Visit(scans); }

  TMemDataSet ds{u"Orders"};
  TBookmarkList selected;
};

struct CursorCase {
  const char* name;
  bool isWhile;
  int startAt;                            // record the data set stands on before the scan
  // An empty vector differs from nullopt: it is a selection in use that holds no rows, and it
  // writes nothing.
  std::optional<std::vector<int>> marks;  // selected rows in use, nullopt: data set order
  bool condition;                         // the while condition's value
  std::vector<String> expected;
};

TEST_F(ScanCursorTest, VisitsRecordsByMode) {
  // In the last case the while scan begins on the current record, r4, and not on the first mark.
  // GoNext then moves on to the second entry of the list, record 2, which is r3; so the first
  // mark, r2, is not visited.
  const std::vector<CursorCase> cases = {
      {"data set order starts at the first record", false, 2, std::nullopt, false, {u"r1", u"r2", u"r3", u"r4"}},
      {"selected rows in list order", false, 0, std::vector<int>{2, 0}, false, {u"r3", u"r1"}},
      {"empty selection writes no record", false, 1, std::vector<int>{}, false, {}},
      {"while scan continues from the current record", true, 2, std::nullopt, true, {u"r3", u"r4"}},
      {"while scan with a false condition", true, 2, std::nullopt, false, {}},
      {"while scan over selected rows", true, 3, std::vector<int>{1, 2}, true, {u"r4", u"r3"}},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQzScans stack(nullptr, manageResult);
    manageResult = c.condition;
    selected.Clear();
    if (c.marks)
      for (int k : *c.marks) selected.Add(BookmarkAt(k));
    stack.EnterScan(0, 1, &ds, false, false, c.isWhile, c.isWhile ? u"while(x)" : u"", qzlngScan);
    TQzScanInfo& s = *stack.GetTopScanInfo();
    if (c.marks) {
      s.SetSelectedRows(&selected);
      s.SetUseSelectedRows(true);
    }
    stack.SetCurrentScan(1);
    // Has to come after the bookmarks are collected, because BookmarkAt leaves the data set on the
    // last marked record.
    MoveTo(c.startAt);

    EXPECT_EQ(Visit(stack), c.expected);
  }
}

TEST_F(ScanCursorTest, EmptySelectionLeavesTheDataSetWhereItStands) {
  Open(qzlngScan, &ds);
  TQzScanInfo& s = *scans.GetTopScanInfo();
  s.SetSelectedRows(&selected);
  s.SetUseSelectedRows(true);
  scans.SetCurrentScan(1);
  MoveTo(2);
  scans.GoFirst();
  EXPECT_EQ(Current(), u"r3");
  // The data set still stands on r3, but the cursor reports the end of the selection, not that of
  // the data set.
  EXPECT_FALSE(scans.NotDataSetEof());
  EXPECT_FALSE(scans.NotEof());
}

TEST_F(ScanCursorTest, SelectionInUseWithoutAListWritesNoRecord) {
  Open(qzlngScan, &ds);
  scans.GetTopScanInfo()->SetUseSelectedRows(true);
  scans.SetCurrentScan(1);
  EXPECT_TRUE(Visit().empty());
}

TEST_F(ScanCursorTest, ClearingTheSelectionReturnsToDataSetOrder) {
  selected.Add(BookmarkAt(3));
  Open(qzlngScan, &ds);
  TQzScanInfo& s = *scans.GetTopScanInfo();
  s.SetSelectedRows(&selected);
  s.SetUseSelectedRows(true);
  // Passing null also switches the use of selected rows off. Otherwise the scan would be in the
  // state of a selection without a list and write no record.
  s.SetSelectedRows(nullptr);
  EXPECT_FALSE(s.UseSelectedRows());
  scans.SetCurrentScan(1);
  EXPECT_EQ(Visit(), (std::vector<String>{u"r1", u"r2", u"r3", u"r4"}));
}

TEST_F(ScanCursorTest, SettingAListDoesNotSwitchTheScanToIt) {
  selected.Add(BookmarkAt(3));
  Open(qzlngScan, &ds);
  // Only the list is set, so the single mark on r4 is ignored and all four records are visited.
  scans.GetTopScanInfo()->SetSelectedRows(&selected);
  scans.SetCurrentScan(1);
  EXPECT_EQ(Visit().size(), 4u);
}

TEST_F(ScanCursorTest, EmptyDataSetHasNothingToScan) {
  TMemDataSet empty(u"Empty");
  empty.AddField(u"Name", ftString, 10);
  empty.Open();
  Open(qzlngScan, &empty);
  scans.SetCurrentScan(1);
  scans.GoFirst();
  EXPECT_FALSE(scans.NotDataSetEof());
  EXPECT_FALSE(scans.NotEof());
}

TEST_F(ScanCursorTest, WhileScanWithoutDataSetFollowsItsConditionOnly) {
  Open(qzlngScan, nullptr, true);
  scans.SetCurrentScan(1);
  scans.GoFirst();
  scans.GoNext();
  // Without a data set there is no end to reach, so this stays true after GoNext and the condition
  // alone ends the scan.
  EXPECT_TRUE(scans.NotDataSetEof());
  manageResult = true;
  EXPECT_TRUE(scans.LastManageResult());
  EXPECT_TRUE(scans.NotEof());
  manageResult = false;
  EXPECT_FALSE(scans.NotEof());
}

TEST_F(ScanCursorTest, DataSetScanIgnoresTheConditionValue) {
  Open(qzlngScan, &ds);
  scans.SetCurrentScan(1);
  scans.GoFirst();
  manageResult = false;
  EXPECT_TRUE(scans.NotEof());
}

TEST_F(ScanCursorTest, DataSetErrorsPassThrough) {
  TMemDataSet other(u"Other");
  other.AddField(u"Name", ftString, 10);
  other.AppendRecord({"x"});
  other.Open();
  // A bookmark of another data set is of no use to ds, and the error must reach the caller as
  // EDatabaseError, not be taken for the end of the scan.
  selected.Add(other.GetBookmark());
  Open(qzlngScan, &ds);
  TQzScanInfo& s = *scans.GetTopScanInfo();
  s.SetSelectedRows(&selected);
  s.SetUseSelectedRows(true);
  scans.SetCurrentScan(1);
  EXPECT_THROW(scans.GoFirst(), EDatabaseError);

  ds.Close();
  // With the selection off, GoFirst goes to the data set itself, which is now closed.
  s.SetUseSelectedRows(false);
  EXPECT_THROW(scans.GoFirst(), EDatabaseError);
}

}  // namespace
}  // namespace qz
