/*
 * Stores items as binary records in a memory stream, with a string table beside it. A record is a
 * twelve-byte header from CmSaveItemInfo, a payload fixed by its kind and a four-byte link from
 * CmSaveItemPos. A reader calls CmReadItemInfo first, then either the read method that fits
 * FCmLastId or SkipItem. Save and read methods must handle the same values in the same order,
 * since nothing in the payload marks them. Both directions share the stream position, FCmPos,
 * FCmLastId and Fpnt, and CreateCmStream has to run before either.
 */
#include "values/itemstream.h"

#include <cstring>

namespace qz {

namespace {
const String kEmpty;
// Payload sizes in bytes, without header and link; they must match what the save methods write,
// because SkipItem jumps by them. A field has four string slots, three format numbers and NField
// at 4 bytes each, two type bytes and a four-byte flag: 16 + 12 + 4 + 2 + 4 = 38. An expression
// adds two flags and a 16-bit number: 38 + 8 + 2 = 48.
constexpr int32_t kFieldPayload = 38;
constexpr int32_t kExprPayload = 48;
constexpr int32_t kCommandPayload = 10;
constexpr int32_t kIfPayload = 14;
constexpr int32_t kExecutePayload = 20;
}  // namespace

// --- little-endian primitives --------------------------------------------------------------------

void TQzItemStream::WriteI32(int32_t v) {
  // Shifting puts the lowest byte first whatever the machine's byte order: 1046 (0x416) becomes 16
  // 04 00 00.
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  FCmStream->WriteBuffer(b, 4);
}

void TQzItemStream::WriteU16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  FCmStream->WriteBuffer(b, 2);
}

void TQzItemStream::WriteU8(uint8_t v) { FCmStream->WriteBuffer(&v, 1); }

int32_t TQzItemStream::ReadI32() {
  uint8_t b[4];
  FCmStream->ReadBuffer(b, 4);
  // The bytes are made unsigned before the shifts, because a top byte of 0x80 or more moved up by
  // 24 bits does not fit a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

uint16_t TQzItemStream::ReadU16() {
  uint8_t b[2];
  FCmStream->ReadBuffer(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint8_t TQzItemStream::ReadU8() {
  uint8_t b;
  FCmStream->ReadBuffer(&b, 1);
  return b;
}

// --- life cycle ----------------------------------------------------------------------------------

void TQzItemStream::CreateCmStream() {
  FCmStream = std::make_unique<TMemoryStream>();
  FCmStream->SetSize(1000);
  FCmStream->SetPosition(0);
  FCmStrings.clear();
  FCmPos = 0;
  FCmLastId = cmiBegin;
}

void TQzItemStream::SeekToBeginCmStream() {
  FCmStream->SetPosition(0);
  // Without this reset, a cmiBlock met earlier could make CmSaveBlocItem try to extend a record
  // that is not just behind the stream position. The string table stays, as the records still need
  // it.
  FCmLastId = cmiBegin;
  FCmLastFpnt = 0;
  FCmPos = 0;
}

void TQzItemStream::FreeCmStream() {
  FCmStream.reset();
  FCmStrings.clear();
  FCmPos = 0;
  FCmLastId = cmiBegin;
}

// --- strings -------------------------------------------------------------------------------------

int32_t TQzItemStream::CmStoreString(const String& s) {
  // Equal strings are not merged: each call adds an entry, the first getting index 0.
  // CreateCmStream and FreeCmStream empty the table, which voids the indexes handed out.
  FCmStrings.push_back(s);
  return static_cast<int32_t>(FCmStrings.size()) - 1;
}

const String& TQzItemStream::CmGetString(int32_t n) const {
  if (n < 0 || n >= static_cast<int32_t>(FCmStrings.size())) return kEmpty;
  return FCmStrings[n];
}

// --- record frame --------------------------------------------------------------------------------

void TQzItemStream::CmSaveItemInfo(int32_t id, int32_t skipbytes, int32_t cmfpnt) {
  WriteI32(id);
  WriteI32(cmfpnt);
  // The stored skip counts from the end of the header and includes the link: 38 + 4 = 42 for a
  // field, 4 for an empty item.
  WriteI32(skipbytes + FSzi);
  FCmLastId = id;
}

void TQzItemStream::CmSaveItemPos() {
  // The link holds the end of the record before this one; FCmPos then moves to the end of this
  // one. Of two empty items in a new stream, the first writes 0 and leaves 16, the second writes
  // 16 and leaves 32.
  WriteI32(FCmPos);
  FCmPos = static_cast<int32_t>(FCmStream->Position());
}

void TQzItemStream::CmReadItemInfo() {
  FCmLastId = ReadI32();
  // The old Fpnt has to be kept before the record's own value replaces it below.
  FCmLastFpnt = Fpnt;
  const int32_t pnt = ReadI32();
  FCmSkip = ReadI32();
  Fpnt = pnt;
}

// After a read FCmPos is thus the end of the preceding record, whereas after a save it is the end
// of the record just written.
void TQzItemStream::CmReadItemPos() { FCmPos = ReadI32(); }

// Lands on the next record only when called directly after CmReadItemInfo, with the stream at the
// payload. The link is jumped over, so FCmPos keeps its old value.
void TQzItemStream::SkipItem() { FCmStream->Seek(FCmSkip, TSeekOrigin::soCurrent); }

// Moves the stream alone; FCmPos, FCmLastId and Fpnt still describe the place it left.
void TQzItemStream::SeekTo(int64_t offset) { FCmStream->SetPosition(offset); }

void TQzItemStream::SaveEmpty(int32_t id) {
  CmSaveItemInfo(id, 0, Fpnt);
  CmSaveItemPos();
}

void TQzItemStream::CmSaveBegin() { SaveEmpty(cmiBegin); }
void TQzItemStream::CmSaveEnd() { SaveEmpty(cmiEnd); }

// --- items without payload -----------------------------------------------------------------------

void TQzItemStream::CmSaveBlocItem() {
  // Merging relies on the stream standing right behind the block record. Saving an item of another
  // kind changes FCmLastId, so the next block starts a new record.
  if (FCmLastId == cmiBlock) {
    // Extend the previous stretch: rewrite its pnt, then return to the end of the record.
    FCmStream->Seek(-3 * FSzi, TSeekOrigin::soCurrent);
    // For a record at 0 to 16 the stream goes back to 4, writes up to 8 and returns to 16. The
    // length does not change, so skip, link and FCmPos remain correct.
    WriteI32(Fpnt);
    FCmStream->Seek(2 * FSzi, TSeekOrigin::soCurrent);
    return;
  }
  SaveEmpty(cmiBlock);
}

void TQzItemStream::CmReadBlocItem() { ReadEmpty(); }
void TQzItemStream::CmSaveBalancedBlocItem() { SaveEmpty(cmiBalancedBlock); }
void TQzItemStream::CmReadBalancedBlocItem() { ReadEmpty(); }
void TQzItemStream::CmSaveTableBegin() { SaveEmpty(cmiTableBegin); }
void TQzItemStream::CmReadTableBegin() { ReadEmpty(); }
void TQzItemStream::CmSaveTableEnd() { SaveEmpty(cmiTableEnd); }
void TQzItemStream::CmReadTableEnd() { ReadEmpty(); }
void TQzItemStream::CmSaveExprEndItem() { SaveEmpty(cmiExprEnd); }
void TQzItemStream::CmReadExprEndItem() { ReadEmpty(); }
void TQzItemStream::CmSaveFontTable() { SaveEmpty(cmiFontTable); }
void TQzItemStream::CmReadFontTable() { ReadEmpty(); }
void TQzItemStream::CmSaveColorTable() { SaveEmpty(cmiColorTable); }
void TQzItemStream::CmReadColorTable() { ReadEmpty(); }
void TQzItemStream::CmSaveStyleSheet() { SaveEmpty(cmiStyleSheet); }
void TQzItemStream::CmReadStyleSheet() { ReadEmpty(); }
void TQzItemStream::CmSaveDocInfo() { SaveEmpty(cmiDocInfo); }
void TQzItemStream::CmReadDocInfo() { ReadEmpty(); }

// --- raw text ------------------------------------------------------------------------------------

void TQzItemStream::CmSaveRawItem(const String& s) {
  CmSaveItemInfo(cmiRaw, FSzi, Fpnt);
  WriteStr(s);
  CmSaveItemPos();
}

void TQzItemStream::CmReadRawItem(String& s) {
  s = ReadStr();
  CmReadItemPos();
}

// --- block commands ------------------------------------------------------------------------------

void TQzItemStream::SaveCommand(int32_t id, const String& OutStr, const String& SPar, uint16_t n) {
  CmSaveItemInfo(id, kCommandPayload, Fpnt);
  WriteStr(OutStr);
  WriteStr(SPar);
  WriteU16(n);
  CmSaveItemPos();
}

void TQzItemStream::ReadCommand(String& OutStr, String& SPar, uint16_t& n) {
  OutStr = ReadStr();
  SPar = ReadStr();
  n = ReadU16();
  CmReadItemPos();
}

// These six commands share one layout and differ only in their id. The read methods do not check
// it, so the caller must choose by FCmLastId or use CmReadAnyCommandItem.
void TQzItemStream::CmSaveScanItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiScan, o, p, n); }
void TQzItemStream::CmReadScanItem(String& o, String& p, uint16_t& n) { ReadCommand(o, p, n); }
void TQzItemStream::CmSaveScanWhileItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiScanWhile, o, p, n); }
void TQzItemStream::CmReadScanWhileItem(String& o, String& p, uint16_t& n) { ReadCommand(o, p, n); }
void TQzItemStream::CmSaveScanEntryItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiScanEntry, o, p, n); }
void TQzItemStream::CmReadScanEntryItem(String& o, String& p, uint16_t& n) { ReadCommand(o, p, n); }
void TQzItemStream::CmSaveScanFooterItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiScanFooter, o, p, n); }
void TQzItemStream::CmReadScanFooterItem(String& o, String& p, uint16_t& n) { ReadCommand(o, p, n); }
void TQzItemStream::CmSaveEndScanItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiEndScan, o, p, n); }
void TQzItemStream::CmReadEndScanItem(String& o, String& p, uint16_t& n) { ReadCommand(o, p, n); }
void TQzItemStream::CmSaveEndIfItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiEndIf, o, p, n); }
void TQzItemStream::CmReadEndIfItem(String& o, String& p, uint16_t& n) { ReadCommand(o, p, n); }

void TQzItemStream::CmSaveIfItem(const String& OutStr, const String& SPar, uint16_t n, bool elseflag) {
  CmSaveItemInfo(cmiIf, kIfPayload, Fpnt);
  WriteStr(OutStr);
  WriteStr(SPar);
  WriteU16(n);
  WriteBool(elseflag);
  CmSaveItemPos();
}

void TQzItemStream::CmReadIfItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag) {
  OutStr = ReadStr();
  SPar = ReadStr();
  n = ReadU16();
  elseflag = ReadBool();
  CmReadItemPos();
}

bool TQzItemStream::CmReadAnyCommandItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag) {
  // Goes by the id of the last CmReadItemInfo. For an id that is no command nothing is read, so
  // SkipItem still works. Only cmiIf sets elseflag; otherwise the caller's value stays.
  switch (FCmLastId) {
    case cmiIf:
      CmReadIfItem(OutStr, SPar, n, elseflag);
      return true;
    case cmiScan: case cmiScanWhile: case cmiScanEntry: case cmiScanFooter: case cmiEndScan: case cmiEndIf:
      ReadCommand(OutStr, SPar, n);
      return true;
    default:
      return false;
  }
}

void TQzItemStream::SaveBlockNumber(int32_t id, uint16_t n) {
  CmSaveItemInfo(id, 2, Fpnt);
  WriteU16(n);
  CmSaveItemPos();
}

void TQzItemStream::CmSaveScanSkipItem(uint16_t n) { SaveBlockNumber(cmiScanSkip, n); }
void TQzItemStream::CmSaveScanFirstItem(uint16_t n) { SaveBlockNumber(cmiScanFirst, n); }

void TQzItemStream::CmReadScanSkipItem(uint16_t& n) {
  n = ReadU16();
  CmReadItemPos();
}

void TQzItemStream::CmReadScanFirstItem(uint16_t& n) {
  n = ReadU16();
  CmReadItemPos();
}

// --- fields and expressions ----------------------------------------------------------------------

void TQzItemStream::WriteRow(const TQzRowContent& rc) {
  WriteStr(rc.stestf);
  WriteStr(rc.Dalias);
  WriteStr(rc.Field);
  WriteStr(rc.sout);
  WriteI32(rc.fmt.fmtnumber);
  // As precision, ImgFmt and NDtStr are one storage, this number carries whichever of them the
  // format uses.
  WriteI32(rc.fmt.precision);
  WriteI32(rc.fmt.decimals);
  WriteU8(rc.ftype);
  WriteI32(rc.NField);
  WriteU8(rc.DefinedType);
  WriteBool(rc.Defined);
}

void TQzItemStream::ReadRow(TQzRowContent& rc) {
  rc.stestf = ReadStr();
  rc.Dalias = ReadStr();
  rc.Field = ReadStr();
  rc.sout = ReadStr();
  rc.fmt.fmtnumber = ReadI32();
  rc.fmt.precision = ReadI32();
  rc.fmt.decimals = ReadI32();
  rc.ftype = static_cast<TQzRcTypes>(ReadU8());
  rc.NField = ReadI32();
  rc.DefinedType = static_cast<TQzRcTypes>(ReadU8());
  rc.Defined = ReadBool();
}

void TQzItemStream::CmSaveField(int32_t id, const TQzRowContent& FieldContent) {
  CmSaveItemInfo(id, kFieldPayload, Fpnt);
  WriteRow(FieldContent);
  CmSaveItemPos();
}

void TQzItemStream::CmReadField(TQzRowContent& FieldContent) {
  ReadRow(FieldContent);
  CmReadItemPos();
}

void TQzItemStream::CmUpdateField(int32_t n, TQzRcTypes tp, bool defined) {
  // Expects the stream at the start of a record made by CmSaveField and leaves it behind that
  // record. An expression start does not fit: InDocument follows Defined there, where the link is
  // read here.
  CmReadItemInfo();
  // Four string slots, three format numbers and ftype make 16 + 12 + 1 = 29 bytes, which leads to
  // NField. The writes replace NField, DefinedType and Defined in place.
  FCmStream->Seek(4 * FSzi + 12 + 1, TSeekOrigin::soCurrent);
  WriteI32(n);
  WriteU8(tp);
  WriteBool(defined);
  CmReadItemPos();
}

void TQzItemStream::CmSaveExprBeginItem(const TQzRowContent& FieldContent, bool InDocument, bool IsManage,
                                        uint16_t ScanNum) {
  CmSaveItemInfo(cmiExprBegin, kExprPayload, Fpnt);
  // The row comes first, so ReadRow serves expressions and fields alike.
  WriteRow(FieldContent);
  WriteBool(InDocument);
  WriteBool(IsManage);
  WriteU16(ScanNum);
  CmSaveItemPos();
}

void TQzItemStream::CmReadExprBeginItem(TQzRowContent& FieldContent, bool& InDocument, bool& IsManage,
                                        uint16_t& ScanNum) {
  ReadRow(FieldContent);
  InDocument = ReadBool();
  IsManage = ReadBool();
  ScanNum = ReadU16();
  CmReadItemPos();
}

void TQzItemStream::CmSaveExecuteUDFItem(int32_t udfnumber, int32_t parcount, int32_t iifnumber,
                                         int32_t argnumber, int32_t mainudfnumber) {
  CmSaveItemInfo(cmiExecuteUDF, kExecutePayload, Fpnt);
  WriteI32(udfnumber);
  WriteI32(parcount);
  WriteI32(iifnumber);
  WriteI32(argnumber);
  WriteI32(mainudfnumber);
  CmSaveItemPos();
}

void TQzItemStream::CmReadExecuteUDFItem(int32_t& udfnumber, int32_t& parcount, int32_t& iifnumber,
                                         int32_t& argnumber, int32_t& mainudfnumber) {
  // The five numbers look alike in the stream, so an order other than that of CmSaveExecuteUDFItem
  // would swap them unnoticed.
  udfnumber = ReadI32();
  parcount = ReadI32();
  iifnumber = ReadI32();
  argnumber = ReadI32();
  mainudfnumber = ReadI32();
  CmReadItemPos();
}

}  // namespace qz
