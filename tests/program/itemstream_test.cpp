#include "program/itemstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/conscom.h"
#include "support/expect_message.h"

namespace qz {
namespace {

using test::MessageOf;

class ItemStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    writer.CreateCmStream();
    fpnt = 1;
    writer.CmSaveBegin();
  }
  void Decode() { reader.Load(writer.Decode()); }
  // Reads the record at the current position: its id and pnt, then passes over the rest.
  std::pair<int32_t, int32_t> NextHeader() {
    reader.CmReadItemInfo();
    const auto r = std::make_pair(reader.FCmLastId, reader.Fpnt);
    reader.SkipItem();
    return r;
  }
  // The little-endian 32-bit value at byte `at` of what the writer wrote.
  int32_t I32At(int64_t at) const {
    const auto* b = static_cast<const uint8_t*>(writer.FCmStream->Memory()) + at;
    return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
  }
  static TQzRowContent SampleRow() {
    TQzRowContent rc;
    rc.stestf = u"\\\\Name\\\\";
    rc.Dalias = u"A";
    rc.Field = u"Name";
    rc.sout = u"\\b ";
    rc.NField = -1;
    rc.fmt.fmtnumber = 2;
    rc.fmt.precision = 15;
    rc.fmt.decimals = 3;
    return rc;
  }
  int32_t fpnt = 0;
  TQzItemWriter writer{fpnt};
  TQzItemReader reader;
};

TEST_F(ItemStreamTest, FirstRecordAfterBeginStartsAt16AndRecordsCarryTheirStart) {
  fpnt = 10;
  writer.CmSaveTableBegin();
  EXPECT_EQ(writer.FCmPos, 32);
  // The byte layout: id, pnt, skip (payload + 4), payload, start.
  EXPECT_EQ(I32At(16), cmiTableBegin);
  EXPECT_EQ(I32At(20), 10);
  EXPECT_EQ(I32At(24), 4);
  EXPECT_EQ(I32At(28), 16);
  writer.CmSaveEnd();
  Decode();
  reader.CmReadItemInfo();
  EXPECT_EQ(reader.FCmLastId, cmiBegin);
  EXPECT_EQ(reader.Fpnt, 1);
  EXPECT_EQ(reader.FCmSkip, 4);
  reader.CmReadBlocItem();
  EXPECT_EQ(reader.FCmPos, 0);
  reader.CmReadItemInfo();
  EXPECT_EQ(reader.FCmLastId, cmiTableBegin);
  EXPECT_EQ(reader.FCmLastFpnt, 1);
  EXPECT_EQ(reader.Fpnt, 10);
  reader.CmReadTableBegin();
  EXPECT_EQ(reader.FCmPos, 16);
}

TEST_F(ItemStreamTest, ConsecutiveStretchesMergeIntoOneRecord) {
  fpnt = 10;
  writer.CmSaveBlocItem();
  fpnt = 25;
  writer.CmSaveBlocItem();
  writer.CmSaveEnd();
  Decode();
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiBegin), int32_t(1)));
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiBlock), int32_t(25)));
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiEnd), int32_t(25)));
}

TEST_F(ItemStreamTest, BalancedBlockBreaksTheMerge) {
  fpnt = 5;
  writer.CmSaveBlocItem();
  fpnt = 9;
  writer.CmSaveBalancedBlocItem();
  fpnt = 12;
  writer.CmSaveBlocItem();
  writer.CmSaveEnd();
  Decode();
  NextHeader();
  EXPECT_EQ(NextHeader().first, cmiBlock);
  EXPECT_EQ(NextHeader().first, cmiBalancedBlock);
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiBlock), int32_t(12)));
  EXPECT_EQ(NextHeader().first, cmiEnd);
}

TEST_F(ItemStreamTest, StringTableOutOfRangeReadsEmpty) {
  EXPECT_EQ(writer.CmStoreString(u"a"), 0);
  EXPECT_EQ(writer.CmStoreString(u""), 1);
  EXPECT_EQ(writer.CmGetString(0), u"a");
  EXPECT_EQ(writer.CmGetString(-1), u"");
  EXPECT_EQ(writer.CmGetString(2), u"");
  // The decoded program keeps what its records look up there, under indexes of its own.
  writer.CmSaveRawItem(u"raw");
  writer.CmSaveRawItem(u"");
  writer.CmSaveEnd();
  Decode();
  EXPECT_EQ(reader.Program().Strings, std::vector<String>{u"raw"});
  NextHeader();
  String raw;
  for (const char16_t* expected : {u"raw", u""}) {
    reader.CmReadItemInfo();
    reader.CmReadRawItem(raw);
    EXPECT_EQ(raw, expected);
  }
}

TEST_F(ItemStreamTest, PayloadsReadBack) {
  const TQzRowContent rc = SampleRow();
  fpnt = 7;
  writer.CmSaveField(cmiFieldDot, rc);
  writer.CmSaveIfItem(u"\\i ", u"\\par ", 3, true);
  writer.CmSaveScanItem(u"o", u"p", 2);
  writer.CmSaveExecuteUDFItem(-5, 2, 1, 0, -3);
  writer.CmSaveRawItem(u"raw");
  writer.CmSaveScanSkipItem(9);
  writer.CmSaveExprBeginItem(rc, true, false, 4);
  writer.CmSaveEnd();
  Decode();

  NextHeader();
  reader.CmReadItemInfo();
  ASSERT_EQ(reader.FCmLastId, cmiFieldDot);
  EXPECT_EQ(reader.FCmSkip, 38 + 4);
  const int32_t fieldStart = 16;
  TQzRowContent back;
  reader.CmReadField(back);
  EXPECT_EQ(reader.FCmPos, fieldStart);
  EXPECT_EQ(back.stestf, rc.stestf);
  EXPECT_EQ(back.Dalias, u"A");
  EXPECT_EQ(back.Field, u"Name");
  EXPECT_EQ(back.sout, u"\\b ");
  EXPECT_EQ(back.fmt.fmtnumber, 2);
  EXPECT_EQ(back.fmt.precision, 15);
  EXPECT_EQ(back.fmt.decimals, 3);
  EXPECT_EQ(back.NField, -1);
  EXPECT_FALSE(back.Defined);

  String o, p;
  uint16_t n = 0;
  bool elseflag = false;
  reader.CmReadItemInfo();
  ASSERT_EQ(reader.FCmLastId, cmiIf);
  reader.CmReadIfItem(o, p, n, elseflag);
  EXPECT_EQ(o, u"\\i ");
  EXPECT_EQ(p, u"\\par ");
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(elseflag);

  reader.CmReadItemInfo();
  ASSERT_EQ(reader.FCmLastId, cmiScan);
  reader.CmReadEndScanItem(o, p, n);  // the six command kinds share one layout
  EXPECT_EQ(o, u"o");
  EXPECT_EQ(n, 2);

  int32_t a, b, c, d, e;
  reader.CmReadItemInfo();
  ASSERT_EQ(reader.FCmLastId, cmiExecuteUDF);
  reader.CmReadExecuteUDFItem(a, b, c, d, e);
  EXPECT_EQ(std::vector<int32_t>({a, b, c, d, e}), std::vector<int32_t>({-5, 2, 1, 0, -3}));

  String raw;
  reader.CmReadItemInfo();
  reader.CmReadRawItem(raw);
  EXPECT_EQ(raw, u"raw");

  reader.CmReadItemInfo();
  reader.CmReadScanSkipItem(n);
  EXPECT_EQ(n, 9);

  bool inDoc = false, manage = true;
  uint16_t scan = 0;
  reader.CmReadItemInfo();
  ASSERT_EQ(reader.FCmLastId, cmiExprBegin);
  EXPECT_EQ(reader.FCmSkip, 48 + 4);
  reader.CmReadExprBeginItem(back, inDoc, manage, scan);
  EXPECT_TRUE(inDoc);
  EXPECT_FALSE(manage);
  EXPECT_EQ(scan, 4);
  EXPECT_EQ(back.Field, u"Name");

  // A resolved field is recorded in its item; strings and format stay.
  reader.SeekTo(fieldStart);
  reader.CmUpdateField(3, rcdata, true);
  EXPECT_EQ(reader.FCmPos, fieldStart);
  reader.CmReadItemInfo();
  EXPECT_EQ(reader.FCmLastId, cmiIf);  // the update passed over the field record
  reader.SeekTo(fieldStart);
  reader.CmReadItemInfo();
  reader.CmReadField(back);
  EXPECT_EQ(back.NField, 3);
  EXPECT_EQ(back.DefinedType, rcdata);
  EXPECT_TRUE(back.Defined);
  EXPECT_EQ(back.Field, u"Name");
  EXPECT_EQ(back.fmt.precision, 15);
  EXPECT_EQ(back.fmt.decimals, 3);
}

// The reader jumps only to record starts, as scans and resolved fields do; anything else is a
// fault of the program, not a place to read from.
TEST_F(ItemStreamTest, JumpsGoToRecordStartsOnly) {
  fpnt = 3;
  writer.CmSaveRawItem(u"x");
  const int32_t second = writer.FCmPos;
  writer.CmSaveTableEnd();
  writer.CmSaveEnd();
  Decode();
  reader.SeekTo(second);
  reader.CmReadItemInfo();
  EXPECT_EQ(reader.FCmLastId, cmiTableEnd);
  EXPECT_EQ(reader.LastRecordIndex(), 2);
  EXPECT_EQ(MessageOf<EIOError>([&] { reader.SeekTo(second + 4); }), u"Item stream read out of place");
  reader.SeekTo(second);
  reader.CmReadItemInfo();
  EXPECT_EQ(MessageOf<EIOError>([&] { reader.CmReadFieldRef(); }), u"Item -7 has no field payload");
  reader.SkipItem();
  NextHeader();  // the end item
  EXPECT_THROW(reader.CmReadItemInfo(), EReadError);
}

// A command that takes its table row's start takes back the records written for it; what is
// written next stands where they stood, and decoding stops at the end item.
TEST_F(ItemStreamTest, WithdrawnRecordsAreGone) {
  fpnt = 4;
  writer.CmSaveBlocItem();
  const int32_t rowStart = writer.FCmPos;
  const int32_t lastId = writer.FCmLastId;
  fpnt = 9;
  writer.CmSaveTableBegin();
  writer.CmSaveBalancedBlocItem();
  writer.Withdraw(rowStart, lastId);
  fpnt = 12;
  writer.CmSaveBlocItem();  // extends the stretch before the row, as if nothing had been written
  writer.CmSaveEnd();
  Decode();
  EXPECT_EQ(NextHeader().first, cmiBegin);
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiBlock), int32_t(12)));
  EXPECT_EQ(NextHeader().first, cmiEnd);
  EXPECT_EQ(reader.RecordCount(), 3);
}

}  // namespace
}  // namespace qz
