#include "program/itemstream.h"

#include <algorithm>
#include <cstring>

#include "common/conscom.h"

namespace qz {

namespace {
const String kEmpty;
constexpr int32_t kFieldPayload = 38;
constexpr int32_t kExprPayload = 48;
constexpr int32_t kCommandPayload = 10;
constexpr int32_t kIfPayload = 14;
constexpr int32_t kExecutePayload = 20;
}  // namespace

// --- little-endian primitives --------------------------------------------------------------------

void TQzItemStream::WriteI32(int32_t v) {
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
  DropDecoded();
  FCmStream = std::make_unique<TMemoryStream>();
  FCmStream->SetSize(1000);
  FCmStream->SetPosition(0);
  FCmStrings.clear();
  FCmPos = 0;
  FCmLastId = cmiBegin;
}

void TQzItemStream::SeekToBeginCmStream() {
  if (decoded_) {
    next_ = 0;
    current_ = -1;
    inRecord_ = false;
  } else {
    FCmStream->SetPosition(0);
  }
  FCmLastId = cmiBegin;
  FCmLastFpnt = 0;
  FCmPos = 0;
}

void TQzItemStream::FreeCmStream() {
  DropDecoded();
  FCmStream.reset();
  FCmStrings.clear();
  FCmPos = 0;
  FCmLastId = cmiBegin;
}

// --- strings -------------------------------------------------------------------------------------

int32_t TQzItemStream::CmStoreString(const String& s) {
  FCmStrings.push_back(s);
  return static_cast<int32_t>(FCmStrings.size()) - 1;
}

const String& TQzItemStream::CmGetString(int32_t n) const {
  if (n < 0 || n >= static_cast<int32_t>(FCmStrings.size())) return kEmpty;
  return FCmStrings[n];
}

// --- record frame --------------------------------------------------------------------------------

void TQzItemStream::CmSaveItemInfo(int32_t id, int32_t skipbytes, int32_t cmfpnt) {
  if (decoded_) LeaveDecoded();
  WriteI32(id);
  WriteI32(cmfpnt);
  WriteI32(skipbytes + FSzi);
  FCmLastId = id;
}

void TQzItemStream::CmSaveItemPos() {
  WriteI32(FCmPos);
  FCmPos = static_cast<int32_t>(FCmStream->Position());
}

void TQzItemStream::ReadItemInfoBytes() {
  FCmLastId = ReadI32();
  FCmLastFpnt = Fpnt;
  const int32_t pnt = ReadI32();
  FCmSkip = ReadI32();
  Fpnt = pnt;
}

void TQzItemStream::RaiseReadError() { throw EReadError(std::string_view("Stream read error")); }
void TQzItemStream::RaiseOutOfPlace() { throw EIOError(std::string_view("Item stream read out of place")); }
void TQzItemStream::RaiseNoPayload(int32_t id) {
  throw EIOError("Item " + std::to_string(id) + " has no field payload");
}

void TQzItemStream::SkipItem() {
  if (decoded_) {
    next_ = current_ + 1;
    inRecord_ = false;
    return;
  }
  FCmStream->Seek(FCmSkip, TSeekOrigin::soCurrent);
}

void TQzItemStream::SeekTo(int64_t offset) {
  if (decoded_) {
    const auto at = std::lower_bound(records_.begin(), records_.end(), offset,
                                     [](const TQzDecodedRecord& r, int64_t o) { return r.Start < o; });
    if (at != records_.end() && at->Start == offset) {
      next_ = static_cast<int32_t>(at - records_.begin());
      inRecord_ = false;
      return;
    }
    LeaveDecoded();
  }
  FCmStream->SetPosition(offset);
}

// --- decoded records -----------------------------------------------------------------------------

void TQzItemStream::Decode() {
  DropDecoded();
  const int64_t size = FCmStream->Size();
  FCmStream->SetPosition(0);
  // Up to the end record; the stream may be larger than what was written.
  while (FCmStream->Position() + 4 * FSzi <= size) {
    TQzDecodedRecord r;
    r.Start = static_cast<int32_t>(FCmStream->Position());
    r.Id = ReadI32();
    r.Pnt = ReadI32();
    r.Skip = ReadI32();
    switch (r.Id) {
      case cmiVar: case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
      case cmiFieldDot: case cmiFieldColon:
        r.Row = static_cast<int32_t>(rows_.size());
        ReadRow(rows_.emplace_back());
        break;
      case cmiExprBegin:
        r.Row = static_cast<int32_t>(rows_.size());
        ReadRow(rows_.emplace_back());
        r.Flag1 = ReadBool();
        r.Flag2 = ReadBool();
        r.N = ReadU16();
        break;
      case cmiIf: case cmiScan: case cmiScanWhile: case cmiScanEntry: case cmiScanFooter: case cmiEndScan:
      case cmiEndIf:
        r.Str1 = ReadI32();
        r.Str2 = ReadI32();
        r.N = ReadU16();
        if (r.Id == cmiIf) r.Flag1 = ReadBool();
        break;
      case cmiRaw:
        r.Str1 = ReadI32();
        break;
      case cmiScanSkip: case cmiScanFirst:
        r.N = ReadU16();
        break;
      case cmiExecuteUDF:
        for (int32_t& v : r.Exec) v = ReadI32();
        break;
      default:
        break;
    }
    records_.push_back(r);
    if (r.Id == cmiEnd || r.Skip < FSzi) break;
    FCmStream->SetPosition(int64_t{r.Start} + 3 * FSzi + r.Skip);
  }
  FCmStream->SetPosition(0);
  decoded_ = true;
}

void TQzItemStream::LeaveDecoded() {
  int64_t position = FCmStream->Size();
  if (inRecord_) position = int64_t{records_[current_].Start} + 3 * FSzi;
  else if (next_ < static_cast<int32_t>(records_.size())) position = records_[next_].Start;
  DropDecoded();
  FCmStream->SetPosition(position);
}

void TQzItemStream::DropDecoded() {
  decoded_ = false;
  records_.clear();
  rows_.clear();
  next_ = 0;
  current_ = -1;
  inRecord_ = false;
}

const TQzRowContent& TQzItemStream::CmReadFieldRef() {
  if (!decoded_) {
    CmReadField(scratchRow_);
    return scratchRow_;
  }
  const TQzRowContent& row = rows_[CurrentRecord(true).Row];
  FinishRecord();
  return row;
}

const TQzRowContent& TQzItemStream::CmReadExprBeginRef(bool& InDocument, bool& IsManage, uint16_t& ScanNum) {
  if (!decoded_) {
    CmReadExprBeginItem(scratchBegin_, InDocument, IsManage, ScanNum);
    return scratchBegin_;
  }
  const TQzDecodedRecord& r = CurrentRecord(true);
  InDocument = r.Flag1;
  IsManage = r.Flag2;
  ScanNum = r.N;
  FinishRecord();
  return rows_[r.Row];
}

void TQzItemStream::SaveEmpty(int32_t id) {
  CmSaveItemInfo(id, 0, Fpnt);
  CmSaveItemPos();
}

void TQzItemStream::CmSaveBegin() { SaveEmpty(cmiBegin); }
void TQzItemStream::CmSaveEnd() { SaveEmpty(cmiEnd); }

// --- items without payload -----------------------------------------------------------------------

void TQzItemStream::CmSaveBlocItem() {
  if (decoded_) LeaveDecoded();
  if (FCmLastId == cmiBlock) {
    // Extend the previous stretch: rewrite its pnt, then return to the end of the record.
    FCmStream->Seek(-3 * FSzi, TSeekOrigin::soCurrent);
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
  if (decoded_) {
    s = CmGetString(CurrentRecord(false).Str1);
    FinishRecord();
    return;
  }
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
  if (decoded_) {
    const TQzDecodedRecord& r = CurrentRecord(false);
    OutStr = CmGetString(r.Str1);
    SPar = CmGetString(r.Str2);
    n = r.N;
    FinishRecord();
    return;
  }
  OutStr = ReadStr();
  SPar = ReadStr();
  n = ReadU16();
  CmReadItemPos();
}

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
  if (decoded_) {
    elseflag = CurrentRecord(false).Flag1;
    ReadCommand(OutStr, SPar, n);
    return;
  }
  OutStr = ReadStr();
  SPar = ReadStr();
  n = ReadU16();
  elseflag = ReadBool();
  CmReadItemPos();
}

bool TQzItemStream::CmReadAnyCommandItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag) {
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
  n = decoded_ ? CurrentRecord(false).N : ReadU16();
  CmReadItemPos();
}

void TQzItemStream::CmReadScanFirstItem(uint16_t& n) { CmReadScanSkipItem(n); }

// --- fields and expressions ----------------------------------------------------------------------

void TQzItemStream::WriteRow(const TQzRowContent& rc) {
  WriteStr(rc.stestf);
  WriteStr(rc.Dalias);
  WriteStr(rc.Field);
  WriteStr(rc.sout);
  WriteI32(rc.fmt.fmtnumber);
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
  if (decoded_) {
    FieldContent = CmReadFieldRef();
    return;
  }
  ReadRow(FieldContent);
  CmReadItemPos();
}

void TQzItemStream::CmUpdateField(int32_t n, TQzRcTypes tp, bool defined) {
  CmReadItemInfo();
  if (decoded_) {
    const TQzDecodedRecord& r = CurrentRecord(true);
    TQzRowContent& row = rows_[r.Row];
    row.NField = n;
    row.DefinedType = tp;
    row.Defined = defined;
    FCmStream->SetPosition(int64_t{r.Start} + 3 * FSzi);
  }
  FCmStream->Seek(4 * FSzi + 12 + 1, TSeekOrigin::soCurrent);
  WriteI32(n);
  WriteU8(tp);
  WriteBool(defined);
  if (decoded_) {
    FinishRecord();
    return;
  }
  CmReadItemPos();
}

void TQzItemStream::CmSaveExprBeginItem(const TQzRowContent& FieldContent, bool InDocument, bool IsManage,
                                        uint16_t ScanNum) {
  CmSaveItemInfo(cmiExprBegin, kExprPayload, Fpnt);
  WriteRow(FieldContent);
  WriteBool(InDocument);
  WriteBool(IsManage);
  WriteU16(ScanNum);
  CmSaveItemPos();
}

void TQzItemStream::CmReadExprBeginItem(TQzRowContent& FieldContent, bool& InDocument, bool& IsManage,
                                        uint16_t& ScanNum) {
  if (decoded_) {
    FieldContent = CmReadExprBeginRef(InDocument, IsManage, ScanNum);
    return;
  }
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
  if (decoded_) {
    const TQzDecodedRecord& r = CurrentRecord(false);
    udfnumber = r.Exec[0];
    parcount = r.Exec[1];
    iifnumber = r.Exec[2];
    argnumber = r.Exec[3];
    mainudfnumber = r.Exec[4];
    FinishRecord();
    return;
  }
  udfnumber = ReadI32();
  parcount = ReadI32();
  iifnumber = ReadI32();
  argnumber = ReadI32();
  mainudfnumber = ReadI32();
  CmReadItemPos();
}

}  // namespace qz
