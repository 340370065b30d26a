// How a data set over a source read front to back holds its records: streamed when read forward
// once, kept otherwise, the source read again only when a streamed data set moves back. A source
// that counts what is asked of it shows what the data set does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/columndataset.h"

namespace qz {
namespace {

class CountingSource : public TQzColumnDataSet {
public:
  // `records` records: N is the record's number, T its text "r<N>". `countable`: the source can
  // count its records without being read.
  CountingSource(int records, bool knownCount, bool countable = true)
      : TQzColumnDataSet(u"Counted"), records_(records), countable_(countable) {
    SetColumns("counted", {{u"N", ftInteger}, {u"T", ftString, 8}});
    if (knownCount) SetKnownRecordCount(records);
  }
  ~CountingSource() override { Close(); }

  int restarts = 0, fetches = 0, appends = 0, counts = 0;

  int N() { return FieldByName(u"N").AsInteger(); }
  void ResetCounters() { restarts = fetches = appends = counts = 0; }

protected:
  void SourceRestart() override {
    ++restarts;
    next_ = 0;
  }
  bool SourceFetch() override {
    ++fetches;
    if (next_ >= records_) return false;
    current_ = next_++;
    return true;
  }
  void SourceAppend(std::vector<TDataColumn>& columns) override {
    ++appends;
    columns[0].AppendInteger(current_);
    columns[1].AppendTextUtf8("r" + std::to_string(current_));
  }
  int SourceCount() override {
    ++counts;
    return countable_ ? records_ : -1;
  }

private:
  int records_;
  bool countable_;
  int next_ = 0, current_ = -1;
};

std::vector<int> ReadForward(CountingSource& ds) {
  std::vector<int> seen;
  for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.N());
  return seen;
}

TEST(RecordCursor, AForwardScanOfAStreamedDataSetReadsEachRecordOnceAndNeverAgain) {
  CountingSource ds(5, true);
  ds.Open();
  ds.SetAccess(daForwardOnce);
  ds.ResetCounters();
  EXPECT_EQ(ReadForward(ds), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ds.restarts, 0);
  EXPECT_EQ(ds.appends, 4);  // record 0 was read when the data set opened
  // Past the end the last record stays readable; the count was known without reading.
  EXPECT_EQ(ds.N(), 4);
  EXPECT_EQ(ds.FieldByName(u"T").AsString(), u"r4");
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ds.counts, 0);
}

TEST(RecordCursor, AStreamedDataSetMovedBackReadsItsSourceAgainOnceThenKeepsWhatItReads) {
  CountingSource ds(5, true);
  ds.Open();
  ds.SetAccess(daForwardOnce);
  ReadForward(ds);
  ds.ResetCounters();
  ds.Prior();
  EXPECT_EQ(ds.N(), 3);
  EXPECT_EQ(ds.restarts, 1);
  // Kept from now on: going back and forth reads nothing again.
  ds.First();
  EXPECT_EQ(ReadForward(ds), (std::vector<int>{0, 1, 2, 3, 4}));
  ds.Last();
  for (int n = 4; n >= 0; --n, ds.Prior()) EXPECT_EQ(ds.N(), n);
  EXPECT_EQ(ds.restarts, 1);
  EXPECT_EQ(ds.appends, 5);
}

TEST(RecordCursor, AKeptDataSetReadsEachRecordOnceWhateverTheNavigation) {
  CountingSource ds(4, false);
  ds.Open();
  ds.ResetCounters();
  ds.Last();
  EXPECT_EQ(ds.N(), 3);
  ds.First();
  ds.Next();
  TBookmark second = ds.GetBookmark();
  ds.Last();
  ds.GotoBookmark(second);
  EXPECT_EQ(ds.N(), 1);
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.restarts, 0);
  EXPECT_EQ(ds.appends, 3);  // records 1 to 3; record 0 was read on opening
  EXPECT_EQ(ds.counts, 0);   // the kept records tell their number
}

TEST(RecordCursor, AStreamedDataSetGoesToItsLastRecordOrABookmarkAheadReadingOnlyThatRecord) {
  CountingSource ds(6, true);
  ds.Open();
  TBookmark fifth;
  ds.SetAccess(daForwardOnce);
  ds.ResetCounters();
  ds.Last();
  EXPECT_EQ(ds.N(), 5);
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.appends, 1);
  EXPECT_EQ(ds.restarts, 0);
  // A bookmark taken before the source was read again stays valid.
  ds.Prior();
  fifth = ds.GetBookmark();
  ds.First();
  ds.ResetCounters();
  ds.GotoBookmark(fifth);
  EXPECT_EQ(ds.N(), 4);
  EXPECT_EQ(ds.restarts, 0);
}

TEST(RecordCursor, AStreamedDataSetCountsItsRecordsWithoutLosingItsPlace) {
  for (bool countable : {true, false}) {
    SCOPED_TRACE(countable ? "the source counts" : "the data set reads on to count");
    CountingSource ds(5, false, countable);
    ds.Open();
    ds.SetAccess(daForwardOnce);
    ds.Next();
    ds.Next();
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_EQ(ds.counts, 1);  // asked once, then remembered
    EXPECT_EQ(ds.N(), 2);
    EXPECT_EQ(ds.FieldByName(u"T").AsString(), u"r2");
    ds.Next();
    EXPECT_EQ(ds.N(), 3);
    ds.Last();
    EXPECT_EQ(ds.N(), 4);
  }
}

TEST(RecordCursor, ToldItIsReadForwardOnceAfterBeingNavigatedADataSetKeepsItsPlace) {
  CountingSource ds(5, true);
  ds.Open();
  ds.Last();
  ds.Prior();
  ds.SetAccess(daForwardOnce);
  EXPECT_EQ(ds.N(), 3);
  EXPECT_EQ(ds.FieldByName(u"T").AsString(), u"r3");
  ds.ResetCounters();
  ds.Next();
  EXPECT_EQ(ds.N(), 4);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.restarts, 0);
}

TEST(RecordCursor, AnEmptySourceIsAtEofAndBofInEveryMode) {
  for (TDataSetAccess access : {daNavigated, daForwardOnce}) {
    CountingSource ds(0, false);
    ds.Open();
    ds.SetAccess(access);
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_TRUE(ds.FieldByName(u"N").IsNull());
  }
}

}  // namespace
}  // namespace qz
