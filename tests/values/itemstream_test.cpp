/*
 * Writes item records into a stream and reads them back, checking positions, payloads and in-place
 * updates. Each record has a header with its id, the length of the rest and a template position,
 * followed by its payload and its own start offset. Reading goes in two steps: CmReadItemInfo
 * takes the header, then the reader for that id or SkipItem must pass over the rest before the
 * next header can be read. The last tests repeat this after Decode, which must look the same to a
 * reader as the bytes do.
 */
#include "program/itemstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// The stream is bound to fpnt by reference: saving takes the record's position from it and
// CmReadItemInfo overwrites it. Tests therefore set fpnt before each save and look at it after
// each read.
class ItemStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    items.CreateCmStream();
    fpnt = 1;
    items.CmSaveBegin();
  }
  // Reads the record at the current position: its id and pnt, then passes over the rest.
  std::pair<int32_t, int32_t> NextHeader() {
    items.CmReadItemInfo();
    const auto r = std::make_pair(items.FCmLastId, fpnt);
    items.SkipItem();
    return r;
  }
  int32_t fpnt = 0;
  TQzItemStream items{fpnt};
};

// A record without payload of its own takes 16 bytes: 12 of header and the 4 counted by FCmSkip,
// which hold its start. The begin record fills 0 to 16 and the table record 16 to 32. After a save
// FCmPos is the end of what was written, but after a read it is the start of the record just read,
// hence 0 and then 16.
TEST_F(ItemStreamTest, FirstRecordAfterBeginStartsAt16AndRecordsCarryTheirStart) {
  fpnt = 10;
  items.CmSaveTableBegin();
  EXPECT_EQ(items.FCmPos, 32);
  items.SeekToBeginCmStream();
  fpnt = 0;
  items.CmReadItemInfo();
  EXPECT_EQ(items.FCmLastId, cmiBegin);
  EXPECT_EQ(fpnt, 1);
  EXPECT_EQ(items.FCmSkip, 4);
  items.CmReadBlocItem();
  EXPECT_EQ(items.FCmPos, 0);
  items.CmReadItemInfo();
  EXPECT_EQ(items.FCmLastId, cmiTableBegin);
  // Reading a header moves the previous position into FCmLastFpnt, so the pair (FCmLastFpnt, fpnt)
  // spans the template text between two records.
  EXPECT_EQ(items.FCmLastFpnt, 1);
  EXPECT_EQ(fpnt, 10);
  items.CmReadTableBegin();
  EXPECT_EQ(items.FCmPos, 16);
}

// A stretch is stored only by its end, so a second one directly after the first just moves that
// end from 10 to 25. One record then covers 1 to 25.
TEST_F(ItemStreamTest, ConsecutiveStretchesMergeIntoOneRecord) {
  fpnt = 10;
  items.CmSaveBlocItem();
  fpnt = 25;
  items.CmSaveBlocItem();
  items.CmSaveEnd();
  items.SeekToBeginCmStream();
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiBegin), int32_t(1)));
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiBlock), int32_t(25)));
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiEnd), int32_t(25)));
}

// Merging is allowed only into the record written last. With a balanced block at 9 in between, the
// stretch ending at 12 needs a record of its own, or the order of output would be lost.
TEST_F(ItemStreamTest, BalancedBlockBreaksTheMerge) {
  fpnt = 5;
  items.CmSaveBlocItem();
  fpnt = 9;
  items.CmSaveBalancedBlocItem();
  fpnt = 12;
  items.CmSaveBlocItem();
  items.CmSaveEnd();
  items.SeekToBeginCmStream();
  NextHeader();
  EXPECT_EQ(NextHeader().first, cmiBlock);
  EXPECT_EQ(NextHeader().first, cmiBalancedBlock);
  EXPECT_EQ(NextHeader(), std::make_pair(int32_t(cmiBlock), int32_t(12)));
  EXPECT_EQ(NextHeader().first, cmiEnd);
}

// The empty string gets an index like any other, so 0 and 1 are valid here. Indices on either
// side, -1 and 2, read as empty instead of failing.
TEST_F(ItemStreamTest, StringTableOutOfRangeReadsEmpty) {
  EXPECT_EQ(items.CmStoreString(u"a"), 0);
  EXPECT_EQ(items.CmStoreString(u""), 1);
  EXPECT_EQ(items.CmGetString(0), u"a");
  EXPECT_EQ(items.CmGetString(-1), u"");
  EXPECT_EQ(items.CmGetString(2), u"");
}

// The records are read back in the order they were saved, since each reader relies on standing at
// a record of its own layout. The values include negative numbers and backslashes, which must come
// back unchanged.
TEST_F(ItemStreamTest, PayloadsReadBack) {
  TQzRowContent rc;
  rc.stestf = u"\\\\Name\\\\";
  rc.Dalias = u"A";
  rc.Field = u"Name";
  rc.sout = u"\\b ";
  rc.NField = -1;
  rc.fmt.fmtnumber = 2;
  rc.fmt.precision = 15;
  rc.fmt.decimals = 3;
  rc.ftype = rcsimple;
  rc.DefinedType = rcsimple;
  rc.Defined = false;
  fpnt = 7;
  items.CmSaveField(cmiFieldDot, rc);
  items.CmSaveIfItem(u"\\i ", u"\\par ", 3, true);
  items.CmSaveScanItem(u"o", u"p", 2);
  items.CmSaveExecuteUDFItem(-5, 2, 1, 0, -3);
  items.CmSaveRawItem(u"raw");
  items.CmSaveScanSkipItem(9);
  items.CmSaveExprBeginItem(rc, true, false, 4);
  items.CmSaveEnd();

  items.SeekToBeginCmStream();
  NextHeader();
  items.CmReadItemInfo();
  ASSERT_EQ(items.FCmLastId, cmiFieldDot);
  // The begin record takes the first 16 bytes, so the field record starts here. The offset is used
  // again below to return to it.
  const int32_t fieldStart = 16;
  TQzRowContent back;
  items.CmReadField(back);
  EXPECT_EQ(items.FCmPos, fieldStart);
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
  items.CmReadItemInfo();
  ASSERT_EQ(items.FCmLastId, cmiIf);
  items.CmReadIfItem(o, p, n, elseflag);
  EXPECT_EQ(o, u"\\i ");
  EXPECT_EQ(p, u"\\par ");
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(elseflag);

  items.CmReadItemInfo();
  ASSERT_EQ(items.FCmLastId, cmiScan);
  items.CmReadEndScanItem(o, p, n);  // the six command kinds share one layout
  EXPECT_EQ(o, u"o");
  EXPECT_EQ(n, 2);

  int32_t a, b, c, d, e;
  items.CmReadItemInfo();
  ASSERT_EQ(items.FCmLastId, cmiExecuteUDF);
  items.CmReadExecuteUDFItem(a, b, c, d, e);
  EXPECT_EQ(std::vector<int32_t>({a, b, c, d, e}), std::vector<int32_t>({-5, 2, 1, 0, -3}));

  String raw;
  items.CmReadItemInfo();
  items.CmReadRawItem(raw);
  EXPECT_EQ(raw, u"raw");

  items.CmReadItemInfo();
  items.CmReadScanSkipItem(n);
  EXPECT_EQ(n, 9);

  bool inDoc = false, manage = true;
  uint16_t scan = 0;
  items.CmReadItemInfo();
  ASSERT_EQ(items.FCmLastId, cmiExprBegin);
  // 48 bytes of payload plus 4 for the record's start. With the 12 byte header the whole record is
  // 64 bytes long.
  EXPECT_EQ(items.FCmSkip, 48 + 4);
  items.CmReadExprBeginItem(back, inDoc, manage, scan);
  EXPECT_TRUE(inDoc);
  EXPECT_FALSE(manage);
  EXPECT_EQ(scan, 4);
  EXPECT_EQ(back.Field, u"Name");

  // In-place update of the field record leaves strings and format alone.
  items.SeekTo(fieldStart);
  // Only the field number, defined type and defined flag are rewritten. FCmPos ends at the
  // record's start, but reading would go on after the record, so a second SeekTo is needed to read
  // it again.
  items.CmUpdateField(3, rcdata, true);
  EXPECT_EQ(items.FCmPos, fieldStart);
  items.SeekTo(fieldStart);
  items.CmReadItemInfo();
  items.CmReadField(back);
  EXPECT_EQ(back.NField, 3);
  EXPECT_EQ(back.DefinedType, rcdata);
  EXPECT_TRUE(back.Defined);
  EXPECT_EQ(back.Field, u"Name");
  EXPECT_EQ(back.fmt.precision, 15);
  EXPECT_EQ(back.fmt.decimals, 3);
}

// Every record from the start, read with the reader of its kind, as the text of what a reader sees.
std::vector<std::string> Walk(TQzItemStream& items, const int32_t& fpnt) {
  std::vector<std::string> seen;
  items.SeekToBeginCmStream();
  for (;;) {
    items.CmReadItemInfo();
    const int32_t id = items.FCmLastId;
    // The header values go into the text before the payload is read and FCmPos after it, so the
    // comparison also covers where each reader leaves the position.
    std::string line = std::to_string(id) + " pnt " + std::to_string(fpnt) + " from " +
                       std::to_string(items.FCmLastFpnt) + " skip " + std::to_string(items.FCmSkip);
    String o, p;
    uint16_t n = 0;
    bool flag = false, manage = false;
    TQzRowContent rc;
    int32_t e[5];
    switch (id) {
      case cmiFieldDot: case cmiVar:
        items.CmReadField(rc);
        line += " " + StringToUtf8(rc.stestf + u'|' + rc.Dalias + u'|' + rc.Field + u'|' + rc.sout) + " " +
                std::to_string(rc.fmt.fmtnumber) + std::to_string(rc.NField) + std::to_string(rc.Defined);
        break;
      case cmiExprBegin:
        items.CmReadExprBeginItem(rc, flag, manage, n);
        line += " " + StringToUtf8(rc.Field) + std::to_string(flag) + std::to_string(manage) + std::to_string(n);
        break;
      case cmiIf:
        items.CmReadIfItem(o, p, n, flag);
        line += " " + StringToUtf8(o + u'|' + p) + std::to_string(n) + std::to_string(flag);
        break;
      case cmiScan: case cmiEndScan:
        items.CmReadScanItem(o, p, n);
        line += " " + StringToUtf8(o + u'|' + p) + std::to_string(n);
        break;
      case cmiExecuteUDF:
        items.CmReadExecuteUDFItem(e[0], e[1], e[2], e[3], e[4]);
        for (int32_t v : e) line += " " + std::to_string(v);
        break;
      case cmiRaw:
        items.CmReadRawItem(o);
        line += " " + StringToUtf8(o);
        break;
      case cmiScanSkip:
        items.CmReadScanSkipItem(n);
        line += " " + std::to_string(n);
        break;
      case cmiTableBegin:
        // FCmPos keeps the value left by the record before, and the decoded form has to reproduce
        // that too.
        items.SkipItem();  // passed over: the record's start is not read
        break;
      default:
        // Begin, block, expression end and end records carry nothing but their start, so one
        // reader serves them all.
        items.CmReadBlocItem();
        break;
    }
    seen.push_back(line + " at " + std::to_string(items.FCmPos));
    // The end record is the only way out of the loop, so the items must have been closed with
    // CmSaveEnd before Walk is called.
    if (id == cmiEnd) return seen;
  }
}

// Builds 14 records, numbered 0 for the begin to 13 for the end, with most payload layouts among
// them. After a save FCmPos is where the next record will begin, which is how both offsets are
// taken. scanStart is thus the start of the expression begin that follows the scan record, not of
// the scan itself.
class DecodedItemsTest : public ItemStreamTest {
protected:
  void SetUp() override {
    ItemStreamTest::SetUp();
    TQzRowContent rc;
    rc.stestf = u"\\\\A:Name\\\\";
    rc.Dalias = u"A";
    rc.Field = u"Name";
    rc.sout = u"\\b ";
    rc.fmt.fmtnumber = 2;
    fpnt = 7;
    items.CmSaveBlocItem();
    fieldStart = items.FCmPos;
    items.CmSaveField(cmiFieldDot, rc);
    fpnt = 12;
    items.CmSaveIfItem(u"\\i ", u"\\par ", 3, true);
    items.CmSaveTableBegin();
    items.CmSaveScanItem(u"o", u"p", 2);
    scanStart = items.FCmPos;
    items.CmSaveExprBeginItem(rc, false, true, 4);
    items.CmSaveField(cmiVar, rc);
    items.CmSaveExecuteUDFItem(-5, 2, 1, 0, -3);
    items.CmSaveExprEndItem();
    items.CmSaveRawItem(u"raw");
    items.CmSaveScanSkipItem(9);
    fpnt = 30;
    items.CmSaveEndScanItem(u"", u"\\par", 2);
    items.CmSaveEnd();
  }
  int32_t fieldStart = 0;
  int32_t scanStart = 0;
};

// The walk over the bytes must come first, because its text is the reference for the walk over the
// decoded records.
TEST_F(DecodedItemsTest, ReadersSeeTheSameRecordsAsFromTheBytes) {
  const std::vector<std::string> fromBytes = Walk(items, fpnt);
  items.Decode();
  ASSERT_TRUE(items.Decoded());
  EXPECT_EQ(Walk(items, fpnt), fromBytes);
  EXPECT_EQ(items.RecordCount(), static_cast<int32_t>(fromBytes.size()));

  // Jumping back to a record start, as a scan does for its next record.
  items.SeekTo(scanStart);
  items.CmReadItemInfo();
  EXPECT_EQ(items.FCmLastId, cmiExprBegin);
  // Counting from the begin record as 0: block 1, field 2, if 3, table 4, scan 5, expression begin
  // 6.
  EXPECT_EQ(items.LastRecordIndex(), 6);
  bool inDocument = true, manage = false;
  uint16_t scan = 0;
  EXPECT_EQ(items.CmReadExprBeginRef(inDocument, manage, scan).Field, u"Name");
  EXPECT_EQ(items.FCmPos, scanStart);
  EXPECT_TRUE(manage);
  EXPECT_EQ(scan, 4);
  items.CmReadItemInfo();
  EXPECT_EQ(items.CmReadFieldRef().sout, u"\\b ");
  EXPECT_TRUE(items.Decoded());
}

// An update must reach both forms. The first read shows it in the decoded record; the second
// Decode rebuilds the records from the bytes and would bring back the old number if only the
// decoded copy had changed.
TEST_F(DecodedItemsTest, UpdatingAFieldChangesTheDecodedRecordAndTheBytes) {
  items.Decode();
  items.SeekTo(fieldStart);
  items.CmUpdateField(3, rcdata, true);
  EXPECT_EQ(items.FCmPos, fieldStart);
  items.CmReadItemInfo();
  EXPECT_EQ(items.FCmLastId, cmiIf);  // the update passed over the field record
  items.SeekTo(fieldStart);
  items.CmReadItemInfo();
  const TQzRowContent& rc = items.CmReadFieldRef();
  EXPECT_EQ(rc.NField, 3);
  EXPECT_EQ(rc.DefinedType, rcdata);
  EXPECT_TRUE(rc.Defined);
  items.Decode();  // decoded afresh from the bytes
  items.SeekTo(fieldStart);
  items.CmReadItemInfo();
  EXPECT_EQ(items.CmReadFieldRef().NField, 3);
}

// The decoded form can stand only at record starts and cannot take new records. An offset inside a
// record or a save therefore drops it, and reading continues from the bytes.
TEST_F(DecodedItemsTest, SeekingIntoARecordOrSavingGoesBackToTheBytes) {
  const std::vector<std::string> fromBytes = Walk(items, fpnt);
  items.Decode();
  items.SeekTo(fieldStart + 4);  // not a record start
  EXPECT_FALSE(items.Decoded());
  EXPECT_EQ(Walk(items, fpnt), fromBytes);
  items.Decode();
  items.SeekTo(scanStart);
  items.CmReadItemInfo();  // inside the expression begin, whose payload is not read
  items.SkipItem();
  // Skipping the expression begin leaves the reader at the record after it, so the end record
  // overwrites the variable record there. The decoded position has to be turned back into that
  // byte offset first.
  items.CmSaveEnd();       // written where a reader of the bytes would stand
  EXPECT_FALSE(items.Decoded());
  // 16 bytes of header and start plus 48 of payload lead past the expression begin, to the place
  // where the end record was just written.
  items.SeekTo(scanStart + 16 + 48);
  items.CmReadItemInfo();
  EXPECT_EQ(items.FCmLastId, cmiEnd);
}

}  // namespace
}  // namespace qz
