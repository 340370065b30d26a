/*
 * Encodes items as a byte stream of records, decodes that stream into a TQzItemProgram and reads
 * the program back item by item. A record is id, pnt and skip, a payload, then its own start
 * offset: skip leads forward to the next record, the start leads back. TQzItemWriter appends
 * records after CreateCmStream; DecodeInto relies on the closing cmiEnd record and then frees the
 * stream. Strings travel as indexes into a table that passes from writer to program. TQzItemReader
 * moves through its program by record index, and SeekTo turns a byte offset into one.
 */
#include "program/itemstream.h"

#include <algorithm>
#include <cstring>

#include "common/conscom.h"

namespace qz {

namespace {
const String kEmpty;
// Bytes written by WriteRow: four string indexes (16), three format numbers (12), ftype (1),
// NField (4), DefinedType (1) and Defined (4) make 38. These sizes go into the skip of a record,
// so a changed payload needs its constant changed too.
constexpr int32_t kFieldPayload = 38;
constexpr int32_t kExprPayload = 48;
constexpr int32_t kCommandPayload = 10;
constexpr int32_t kIfPayload = 14;
constexpr int32_t kExecutePayload = 20;

// Reads the little-endian values of the stream's bytes from a position.
class TByteReader {
public:
  TByteReader(const uint8_t* bytes, int64_t size) : bytes_(bytes), size_(size) {}
  int64_t pos = 0;
  bool Has(int64_t n) const { return pos + n <= size_; }
  int32_t I32() {
    Need(4);
    const uint8_t* b = bytes_ + pos;
    pos += 4;
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
  }
  uint16_t U16() {
    Need(2);
    const uint8_t* b = bytes_ + pos;
    pos += 2;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint8_t U8() {
    Need(1);
    return bytes_[pos++];
  }
  bool Bool() { return I32() == 1; }

private:
  void Need(int64_t n) const {
    if (!Has(n)) throw EReadError(std::string_view("Stream read error"));
  }
  const uint8_t* bytes_;
  int64_t size_;
};

// A row's strings are its own (each was stored for it alone): they move out of the table.
void ReadRow(TByteReader& in, TQzRowContent& rc, std::vector<String>& strings) {
  // An index outside the table gives an empty string. The move uses the entry up, so two rows must
  // not hold the same index.
  auto str = [&]() -> String {
    const int32_t n = in.I32();
    return n < 0 || n >= static_cast<int32_t>(strings.size()) ? String() : std::move(strings[n]);
  };
  // Order and widths must match WriteRow.
  rc.stestf = str();
  rc.Dalias = str();
  rc.Field = str();
  rc.sout = str();
  rc.fmt.fmtnumber = in.I32();
  rc.fmt.precision = in.I32();
  rc.fmt.decimals = in.I32();
  rc.ftype = static_cast<TQzRcTypes>(in.U8());
  rc.NField = in.I32();
  rc.DefinedType = static_cast<TQzRcTypes>(in.U8());
  rc.Defined = in.Bool();
}
}  // namespace

// --- the program ---------------------------------------------------------------------------------

void TQzItemProgram::Clear() {
  Records.clear();
  Rows.clear();
  Calls.clear();
  Strings.clear();
}

// An index out of range, such as the -1 that CompactStrings leaves, gives the empty string.
// Otherwise the reference is good until Strings changes.
const String& TQzItemProgram::GetString(int32_t n) const {
  if (n < 0 || n >= static_cast<int32_t>(Strings.size())) return kEmpty;
  return Strings[n];
}

// The binary search works because DecodeInto appends records in rising Start. Only an exact start
// counts: with records at 0, 16 and 42, offset 16 gives 1 and offset 20 gives -1.
int32_t TQzItemProgram::IndexOf(int64_t offset) const {
  const auto at = std::lower_bound(Records.begin(), Records.end(), offset,
                                   [](const TQzDecodedRecord& r, int64_t o) { return r.Start < o; });
  return at != Records.end() && at->Start == offset ? static_cast<int32_t>(at - Records.begin()) : -1;
}

// Takes the first cmiExprEnd after begin, without counting nested begins. Meeting cmiBegin or
// cmiEnd first, or running out of records, gives -1.
int32_t TQzItemProgram::ExpressionEnd(int32_t begin) const {
  for (int32_t i = begin + 1; i < static_cast<int32_t>(Records.size()); ++i) {
    const int32_t id = Records[i].Id;
    if (id == cmiExprEnd) return i;
    if (id == cmiEnd || id == cmiBegin) return -1;
  }
  return -1;
}

// --- writer: primitives --------------------------------------------------------------------------

void TQzItemWriter::WriteI32(int32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  FCmStream->WriteBuffer(b, 4);
}

void TQzItemWriter::WriteU16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  FCmStream->WriteBuffer(b, 2);
}

void TQzItemWriter::WriteU8(uint8_t v) { FCmStream->WriteBuffer(&v, 1); }

// --- writer: life cycle and frame ----------------------------------------------------------------

void TQzItemWriter::CreateCmStream() {
  // The stream is 1000 bytes long before a record exists, so its size does not tell where the
  // records end; FCmPos does. FCmLastId starts as cmiBegin so that a first CmSaveBlocItem appends
  // a record instead of extending one.
  FCmStream = std::make_unique<TMemoryStream>();
  FCmStream->SetSize(1000);
  FCmStream->SetPosition(0);
  FCmStrings.clear();
  FCmPos = 0;
  FCmLastId = cmiBegin;
}

void TQzItemWriter::FreeCmStream() {
  FCmStream.reset();
  FCmStrings.clear();
  FCmPos = 0;
  FCmLastId = cmiBegin;
}

// Equal strings get separate indexes, which is what lets ReadRow move them out.
int32_t TQzItemWriter::CmStoreString(const String& s) {
  FCmStrings.push_back(s);
  return static_cast<int32_t>(FCmStrings.size()) - 1;
}

const String& TQzItemWriter::CmGetString(int32_t n) const {
  if (n < 0 || n >= static_cast<int32_t>(FCmStrings.size())) return kEmpty;
  return FCmStrings[n];
}

// Opens a record; exactly skipbytes of payload and then CmSaveItemPos must follow. The stored skip
// includes the trailing start: a command's 10 payload bytes give 14, so the next record begins 12
// + 14 = 26 bytes after this one.
void TQzItemWriter::CmSaveItemInfo(int32_t id, int32_t skipbytes, int32_t cmfpnt) {
  WriteI32(id);
  WriteI32(cmfpnt);
  WriteI32(skipbytes + FSzi);
  FCmLastId = id;
}

// Closes a record. FCmPos still holds the record's start, which becomes the trailer; then it moves
// on to where the next record starts.
void TQzItemWriter::CmSaveItemPos() {
  WriteI32(FCmPos);
  FCmPos = static_cast<int32_t>(FCmStream->Position());
}

void TQzItemWriter::SaveEmpty(int32_t id) {
  CmSaveItemInfo(id, 0, Fpnt);
  CmSaveItemPos();
}

void TQzItemWriter::CmSaveBegin() { SaveEmpty(cmiBegin); }
void TQzItemWriter::CmSaveEnd() { SaveEmpty(cmiEnd); }

// Replaces the strings of a command already written at offset. The payload keeps its size and the
// block number behind it is untouched. The replaced strings stay in the table until CompactStrings
// drops them.
void TQzItemWriter::CmRewriteCommand(int32_t offset, const String& OutStr, const String& SPar) {
  const int64_t end = FCmStream->Position();
  FCmStream->SetPosition(int64_t{offset} + 3 * FSzi);  // the payload: OutStr, SPar, ...
  WriteStr(OutStr);
  WriteStr(SPar);
  // Otherwise the next record would overwrite the command's block number and what follows it.
  FCmStream->SetPosition(end);
}

// Drops the records from offset on by moving the write position back; their bytes stay until
// overwritten. The offset must be a record start, since it becomes the next trailer, and lastId
// must be the id of the record before it, which CmSaveBlocItem tests.
void TQzItemWriter::Withdraw(int32_t offset, int32_t lastId) {
  FCmStream->SetPosition(offset);
  FCmPos = offset;
  FCmLastId = lastId;
}

// Withdraws the record that contains offset and those after it. With starts 0, 16 and 42 and
// FCmPos 58, offset 20 leads back through 42 to 16; the next record is then written at 16, and
// FCmLastId is the id of the record at 0.
void TQzItemWriter::WithdrawFrom(int32_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(FCmStream->Memory());
  const int64_t size = FCmStream->Size();
  auto i32 = [&](int64_t at) {
    TByteReader in(bytes, size);
    in.pos = at;
    return in.I32();
  };
  // Every record ends with its own start: walk back from the last one to a start at or before it.
  int32_t at = FCmPos;
  while (at > offset && at >= 4 * FSzi) at = i32(at - FSzi);
  if (at >= FCmPos) return;
  // The trailer before this start holds the previous record's start, where that record's id
  // stands. With no record before it, the id is that of a new stream.
  Withdraw(at, at >= 4 * FSzi ? i32(i32(at - FSzi)) : cmiBegin);
}

// --- writer: records -----------------------------------------------------------------------------

void TQzItemWriter::CmSaveBlocItem() {
  // Adjacent stretches share one record. A stretch runs from the previous record's pnt to its own,
  // so moving its pnt from 40 to 55 adds the bytes between.
  if (FCmLastId == cmiBlock) {
    // Extend the previous stretch: rewrite its pnt, then return to the end of the record.
    FCmStream->Seek(-3 * FSzi, TSeekOrigin::soCurrent);
    // With no payload, the record's last 12 bytes are pnt, skip and start, so 8 remain after pnt.
    // FCmPos is already at the end and stays as it is.
    WriteI32(Fpnt);
    FCmStream->Seek(2 * FSzi, TSeekOrigin::soCurrent);
    return;
  }
  SaveEmpty(cmiBlock);
}

void TQzItemWriter::CmSaveBalancedBlocItem() { SaveEmpty(cmiBalancedBlock); }
void TQzItemWriter::CmSaveTableBegin() { SaveEmpty(cmiTableBegin); }
void TQzItemWriter::CmSaveTableEnd() { SaveEmpty(cmiTableEnd); }
void TQzItemWriter::CmSaveExprEndItem() { SaveEmpty(cmiExprEnd); }
void TQzItemWriter::CmSaveFontTable() { SaveEmpty(cmiFontTable); }
void TQzItemWriter::CmSaveColorTable() { SaveEmpty(cmiColorTable); }
void TQzItemWriter::CmSaveStyleSheet() { SaveEmpty(cmiStyleSheet); }
void TQzItemWriter::CmSaveDocInfo() { SaveEmpty(cmiDocInfo); }

void TQzItemWriter::CmSaveRawItem(const String& s) {
  CmSaveItemInfo(cmiRaw, FSzi, Fpnt);
  WriteStr(s);
  CmSaveItemPos();
}

void TQzItemWriter::SaveCommand(int32_t id, const String& OutStr, const String& SPar, uint16_t n) {
  CmSaveItemInfo(id, kCommandPayload, Fpnt);
  WriteStr(OutStr);
  WriteStr(SPar);
  WriteU16(n);
  CmSaveItemPos();
}

void TQzItemWriter::CmSaveScanItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiScan, o, p, n); }
void TQzItemWriter::CmSaveScanWhileItem(const String& o, const String& p, uint16_t n) {
  SaveCommand(cmiScanWhile, o, p, n);
}
void TQzItemWriter::CmSaveScanEntryItem(const String& o, const String& p, uint16_t n) {
  SaveCommand(cmiScanEntry, o, p, n);
}
void TQzItemWriter::CmSaveScanFooterItem(const String& o, const String& p, uint16_t n) {
  SaveCommand(cmiScanFooter, o, p, n);
}
void TQzItemWriter::CmSaveEndScanItem(const String& o, const String& p, uint16_t n) {
  SaveCommand(cmiEndScan, o, p, n);
}
void TQzItemWriter::CmSaveEndIfItem(const String& o, const String& p, uint16_t n) { SaveCommand(cmiEndIf, o, p, n); }

void TQzItemWriter::CmSaveIfItem(const String& OutStr, const String& SPar, uint16_t n, bool elseflag) {
  CmSaveItemInfo(cmiIf, kIfPayload, Fpnt);
  WriteStr(OutStr);
  WriteStr(SPar);
  WriteU16(n);
  WriteBool(elseflag);
  CmSaveItemPos();
}

void TQzItemWriter::SaveBlockNumber(int32_t id, uint16_t n) {
  CmSaveItemInfo(id, 2, Fpnt);
  WriteU16(n);
  CmSaveItemPos();
}

void TQzItemWriter::CmSaveScanSkipItem(uint16_t n) { SaveBlockNumber(cmiScanSkip, n); }
void TQzItemWriter::CmSaveScanFirstItem(uint16_t n) { SaveBlockNumber(cmiScanFirst, n); }

void TQzItemWriter::WriteRow(const TQzRowContent& rc) {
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

// The id must be one for which DecodeInto reads a plain row; for an id it does not handle, the
// payload would be skipped and the row lost.
void TQzItemWriter::CmSaveField(int32_t id, const TQzRowContent& FieldContent) {
  CmSaveItemInfo(id, kFieldPayload, Fpnt);
  WriteRow(FieldContent);
  CmSaveItemPos();
}

// The row comes first so that ReadRow serves this record as well as plain fields. The flags come
// back as Flag1 and Flag2, ScanNum as N.
void TQzItemWriter::CmSaveExprBeginItem(const TQzRowContent& FieldContent, bool InDocument, bool IsManage,
                                        uint16_t ScanNum) {
  CmSaveItemInfo(cmiExprBegin, kExprPayload, Fpnt);
  WriteRow(FieldContent);
  WriteBool(InDocument);
  WriteBool(IsManage);
  WriteU16(ScanNum);
  CmSaveItemPos();
}

void TQzItemWriter::CmSaveExecuteUDFItem(int32_t udfnumber, int32_t parcount, int32_t iifnumber,
                                         int32_t argnumber, int32_t mainudfnumber) {
  CmSaveItemInfo(cmiExecuteUDF, kExecutePayload, Fpnt);
  WriteI32(udfnumber);
  WriteI32(parcount);
  WriteI32(iifnumber);
  WriteI32(argnumber);
  WriteI32(mainudfnumber);
  CmSaveItemPos();
}

// --- decoding ------------------------------------------------------------------------------------

TQzItemProgram TQzItemWriter::Decode() {
  TQzItemProgram program;
  DecodeInto(program);
  return program;
}

void TQzItemWriter::DecodeInto(TQzItemProgram& program) {
  // The program's vectors keep their room from the last execution: a report made again and again
  // reuses them instead of asking the system for fresh pages each time.
  program.Clear();
  // The writer takes the program's cleared vector in exchange, and CompactStrings fills it below.
  program.Strings.swap(FCmStrings);
  const auto* bytes = static_cast<const uint8_t*>(FCmStream->Memory());
  const int64_t size = FCmStream->Size();
  // Each record, up to the end record (the stream may hold more than was written: a withdrawn
  // tail, room), by its header: first counted, so that the decoded vectors are made once.
  const auto forEachRecord = [&](auto onRecord) {
    TByteReader in(bytes, size);
    while (in.Has(4 * FSzi)) {
      const int64_t start = in.pos;
      const int32_t id = in.I32();
      const int32_t pnt = in.I32();
      const int32_t skip = in.I32();
      onRecord(in, start, id, pnt, skip);
      // The end record has already gone to onRecord. CmSaveItemInfo writes no skip below FSzi for
      // a real payload size, and stopping on one keeps the walk moving forward.
      if (id == cmiEnd || skip < FSzi) break;
      // Computed from the header, so onRecord may leave the payload unread, as the counting pass
      // does.
      in.pos = start + 3 * FSzi + skip;
    }
  };
  size_t records = 0, rows = 0, calls = 0;
  forEachRecord([&](TByteReader&, int64_t, int32_t id, int32_t, int32_t) {
    ++records;
    if (IsFieldItem(id) || id == cmiExprBegin) ++rows;
    if (id == cmiExecuteUDF) ++calls;
  });
  program.Records.reserve(records);
  program.Rows.reserve(rows);
  program.Calls.reserve(calls);
  forEachRecord([&](TByteReader& in, int64_t start, int32_t id, int32_t pnt, int32_t skip) {
    TQzDecodedRecord r;
    r.Start = static_cast<int32_t>(start);
    r.Id = id;
    r.Pnt = pnt;
    r.Skip = skip;
    switch (r.Id) {
      case cmiVar: case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
      case cmiFieldDot: case cmiFieldColon:
        r.Row = static_cast<int32_t>(program.Rows.size());
        ReadRow(in, program.Rows.emplace_back(), program.Strings);
        break;
      case cmiExprBegin:
        r.Row = static_cast<int32_t>(program.Rows.size());
        ReadRow(in, program.Rows.emplace_back(), program.Strings);
        r.Flag1 = in.Bool();
        r.Flag2 = in.Bool();
        r.N = in.U16();
        break;
      case cmiIf: case cmiScan: case cmiScanWhile: case cmiScanEntry: case cmiScanFooter: case cmiEndScan:
      case cmiEndIf:
        r.Str1 = in.I32();
        r.Str2 = in.I32();
        r.N = in.U16();
        // Other commands have no flag; reading one there would take the trailer for it.
        if (r.Id == cmiIf) r.Flag1 = in.Bool();
        break;
      case cmiRaw:
        r.Str1 = in.I32();
        break;
      case cmiScanSkip: case cmiScanFirst:
        r.N = in.U16();
        break;
      case cmiExecuteUDF: {
        // For this id, Row is an index into Calls, not Rows.
        r.Row = static_cast<int32_t>(program.Calls.size());
        TQzDecodedCall& c = program.Calls.emplace_back();
        c.udfnumber = in.I32();
        c.parcount = in.I32();
        c.iifnumber = in.I32();
        c.argnumber = in.I32();
        c.mainudfnumber = in.I32();
        break;
      }
      default:
        break;
    }
    program.Records.push_back(r);
  });
  // Frees the memory behind bytes, so both passes must be over. It also leaves FCmStrings empty
  // for CompactStrings.
  FreeCmStream();
  CompactStrings(program, FCmStrings);
}

void TQzItemWriter::CompactStrings(TQzItemProgram& program, std::vector<String>& room) {
  // What the run pass looks up in the table: the codes and remainders of commands, raw texts and
  // date patterns (the rows took their own strings). The rest goes; the indexes follow.
  std::vector<String>& strings = program.Strings;
  // Old index to new index, -1 while the string is not kept. If 3 is met first, then 1, then 3
  // again, they become 0, 1 and 0, so a shared string is moved once and stays shared.
  std::vector<int32_t> moved(strings.size(), -1);
  std::vector<String>& kept = room;  // empty; its room goes back to the writer afterwards
  kept.clear();
  const auto keep = [&](int32_t& index) {
    if (index < 0 || index >= static_cast<int32_t>(strings.size())) {
      index = -1;
      return;
    }
    int32_t& to = moved[static_cast<size_t>(index)];
    if (to < 0) {
      to = static_cast<int32_t>(kept.size());
      kept.push_back(std::move(strings[static_cast<size_t>(index)]));
    }
    index = to;
  };
  for (TQzDecodedRecord& r : program.Records) {
    if (IsCommandItem(r.Id)) {
      keep(r.Str1);
      keep(r.Str2);
    } else if (r.Id == cmiRaw) {
      keep(r.Str1);
    }
  }
  for (TQzRowContent& row : program.Rows)
    if (row.fmt.fmtnumber == qzfmtFDTM) keep(row.fmt.NDtStr);
  // The program gets the short table. The long one goes back to the writer, emptied but with its
  // capacity.
  strings.swap(kept);
  kept.clear();
}

// --- reader --------------------------------------------------------------------------------------

void TQzItemReader::Load(TQzItemProgram program) {
  program_ = std::move(program);
  SeekToBeginCmStream();
}

// Decodes straight into the reader's own program, reusing its vectors, and uses up the writer's
// stream.
void TQzItemReader::Load(TQzItemWriter& writer) {
  writer.DecodeInto(program_);
  SeekToBeginCmStream();
}

void TQzItemReader::Free() {
  program_.Clear();
  SeekToBeginCmStream();
}

// No record is current and record 0 is next. Load and Free must end with this, since indexes into
// the former contents no longer hold.
void TQzItemReader::SeekToBeginCmStream() {
  next_ = 0;
  current_ = -1;
  inRecord_ = false;
  FCmLastId = cmiBegin;
  FCmLastFpnt = 0;
  FCmPos = 0;
}

void TQzItemReader::RaiseReadError() { throw EReadError(std::string_view("Stream read error")); }
void TQzItemReader::RaiseOutOfPlace() { throw EIOError(std::string_view("Item stream read out of place")); }
void TQzItemReader::RaiseNoPayload(int32_t id) { throw EIOError("Item " + std::to_string(id) + " has no field payload"); }

// The offset must be the exact start of a record; any other raises EIOError before the position
// changes.
void TQzItemReader::SeekTo(int64_t offset) {
  const int32_t index = program_.IndexOf(offset);
  if (index < 0) RaiseOutOfPlace();
  next_ = index;
  inRecord_ = false;
}

// Passes over an expression from its current cmiExprBegin record. With begin 5 and end 9,
// FCmLastFpnt comes from record 8 and Fpnt from record 9, as after reading them one by one. In an
// empty expression, record end - 1 is the begin itself, so the index is still valid.
void TQzItemReader::SkipExpression() {
  CurrentRecord(false);
  const int32_t end = program_.ExpressionEnd(current_);
  if (end < 0) throw EIOError(std::string_view("Undefined argument in UDF"));
  // As if each record had been read and passed over.
  FCmLastFpnt = program_.Records[end - 1].Pnt;
  Fpnt = program_.Records[end].Pnt;
  FCmLastId = cmiExprEnd;
  FCmSkip = program_.Records[end].Skip;
  current_ = end;
  SkipItem();
}

void TQzItemReader::CmReadRawItem(String& s) {
  s = CmGetString(CurrentRecord(false).Str1);
  FinishRecord();
}

void TQzItemReader::ReadCommand(String& OutStr, String& SPar, uint16_t& n) {
  const TQzDecodedRecord& r = CurrentRecord(false);
  OutStr = CmGetString(r.Str1);
  SPar = CmGetString(r.Str2);
  n = r.N;
  FinishRecord();
}

void TQzItemReader::CmReadIfItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag) {
  // Taken first, because ReadCommand finishes the record.
  elseflag = CurrentRecord(false).Flag1;
  ReadCommand(OutStr, SPar, n);
}

// Returns false, reading nothing, when the last id is not a command. cmiIf is tested first because
// it alone carries the flag; for other commands elseflag keeps the caller's value.
bool TQzItemReader::CmReadAnyCommandItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag) {
  if (FCmLastId == cmiIf) {
    CmReadIfItem(OutStr, SPar, n, elseflag);
    return true;
  }
  if (!IsCommandItem(FCmLastId)) return false;
  ReadCommand(OutStr, SPar, n);
  return true;
}

void TQzItemReader::CmReadScanSkipItem(uint16_t& n) {
  n = CurrentRecord(false).N;
  FinishRecord();
}

// Returns the program's own row, not a copy: CmUpdateField changes it in place, and Load or Free
// ends the reference.
const TQzRowContent& TQzItemReader::CmReadFieldRef() {
  const TQzRowContent& row = program_.Rows[CurrentRecord(true).Row];
  FinishRecord();
  return row;
}

const TQzRowContent& TQzItemReader::CmReadExprBeginRef(bool& InDocument, bool& IsManage, uint16_t& ScanNum) {
  const TQzDecodedRecord& r = CurrentRecord(true);
  InDocument = r.Flag1;
  IsManage = r.Flag2;
  ScanNum = r.N;
  FinishRecord();
  return program_.Rows[r.Row];
}

void TQzItemReader::CmReadExecuteUDFItem(int32_t& udfnumber, int32_t& parcount, int32_t& iifnumber,
                                         int32_t& argnumber, int32_t& mainudfnumber) {
  const TQzDecodedCall& c = program_.Calls[CurrentRecord(false).Row];
  udfnumber = c.udfnumber;
  parcount = c.parcount;
  iifnumber = c.iifnumber;
  argnumber = c.argnumber;
  mainudfnumber = c.mainudfnumber;
  FinishRecord();
}

// Stores the values in the decoded row, so a later read of the same record finds them. It calls
// CmReadItemInfo itself, so the reader must stand before the record, where SeekTo puts it.
void TQzItemReader::CmUpdateField(int32_t n, TQzRcTypes tp, bool defined) {
  CmReadItemInfo();
  TQzRowContent& row = program_.Rows[CurrentRecord(true).Row];
  row.NField = n;
  row.DefinedType = tp;
  row.Defined = defined;
  FinishRecord();
}

}  // namespace qz
