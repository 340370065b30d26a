#pragma once
// The compiled item stream: a flat sequence of fixed-layout records (template stretches, markers,
// report fields, block commands, expression blocks) with their strings kept in a string table.
// The compile pass writes the records through TQzItemWriter in this byte layout:
//
//   id (4) | pnt (4) | skip (4) = payload length + 4 | payload | start (4) = record offset
//
// The run pass replays records many times, so they are decoded once into plain structures (the
// one form the run pass reads, TQzItemProgram) and read through TQzItemReader, which jumps within
// them and patches field items as their data set fields are resolved.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "platform/ustring.h"
#include "values/formatfunctions.h"

namespace qz {

// Item ids.
enum : int32_t {
  cmiEnd = -10000,
  cmiBegin = -9999,
  cmiElsIf = -27,
  cmiScanFirst = -26,
  cmiElse = -25,
  cmiEndIf = -24,
  cmiIf = -23,
  cmiScanSkip = -22,
  cmiScanWhile = -21,
  cmiDocInfo = -20,
  cmiStyleSheet = -19,
  cmiColorTable = -18,
  cmiFontTable = -17,
  cmiRaw = -16,
  cmiExecuteUDF = -15,
  cmiExprEnd = -14,
  cmiExprBegin = -13,
  cmiScanFooter = -12,
  cmiScanEntry = -11,
  cmiBalancedBlock = -10,
  cmiTableEnd = -7,
  cmiTableBegin = -6,
  cmiBlock = -5,
  cmiEndScan = -4,
  cmiScan = -3,
  cmiFieldColon = -2,
  cmiFieldDot = -1,
  cmiVar = 0,
  cmiUDF = 1,
  cmiConstNumber = 2,
  cmiConstString = 3,
  cmiConstBoolean = 4,
  cmiConstDate = 5,
};

enum TQzRcTypes : uint8_t { rcdata = 0, rcsimple = 1, rcnottext = 2 };

// One simple field or expression start.
struct TQzRowContent {
  String stestf;  // the field with its delimiters, as it stood in the template
  String Dalias;  // data set alias
  String Field;   // variable name, constant text, field name or (n)
  String sout;    // RTF codes that stood inside the field
  int32_t NField = -1;
  TQzFieldFormat fmt;
  TQzRcTypes ftype = rcsimple;
  TQzRcTypes DefinedType = rcsimple;
  bool Defined = false;
};

// One record, decoded from the stream's bytes.
struct TQzDecodedRecord {
  int32_t Id = 0;
  int32_t Pnt = 0;
  int32_t Skip = 0;
  int32_t Start = 0;
  int32_t Str1 = -1;  // raw item: its string; commands: OutStr (string table indexes)
  int32_t Str2 = -1;  // commands: SPar
  uint16_t N = 0;     // block number of commands, scan skip and first items; ScanNum of expressions
  bool Flag1 = false;  // if items: elseflag; expression begins: InDocument
  bool Flag2 = false;  // expression begins: IsManage
  int32_t Row = -1;    // fields and expression begins: index of the decoded row; execute items: of the call
};

// The payload of an execute item.
struct TQzDecodedCall {
  int32_t udfnumber = 0, parcount = 0, iifnumber = 0, argnumber = 0, mainudfnumber = 0;
};

// Whether `id` is a simple field item (a variable, a constant or a data set field).
inline bool IsFieldItem(int32_t id) { return id >= cmiFieldColon && id <= cmiConstDate && id != cmiUDF; }
// Whether `id` is one of the block commands that carry OutStr, SPar and a block number.
inline bool IsCommandItem(int32_t id) {
  switch (id) {
    case cmiIf: case cmiScan: case cmiScanWhile: case cmiScanEntry: case cmiScanFooter: case cmiEndScan:
    case cmiEndIf:
      return true;
    default:
      return false;
  }
}

// The decoded item stream.
struct TQzItemProgram {
  std::vector<TQzDecodedRecord> Records;
  std::vector<TQzRowContent> Rows;    // payloads of fields and expression begins
  std::vector<TQzDecodedCall> Calls;  // payloads of execute items
  std::vector<String> Strings;        // the string table (what the rows hold is moved into them)
  const String& GetString(int32_t n) const;
  // The index of the record that starts at byte offset `offset`, -1 when none does.
  int32_t IndexOf(int64_t offset) const;
  // Empties the program; its vectors keep their room.
  void Clear();
  // The index of the expression-end record of the expression block that begins at record `begin`;
  // -1 when the stream ends (or another stream begins) first.
  int32_t ExpressionEnd(int32_t begin) const;
};

// The compile pass's side: appends records in the byte layout.
class TQzItemWriter {
public:
  // `fpnt` is the template cursor that every record saved carries.
  explicit TQzItemWriter(const int32_t& fpnt) : Fpnt(fpnt) {}

  void CreateCmStream();
  void FreeCmStream();
  bool Exists() const { return FCmStream != nullptr; }
  TMemoryStream& Stream() { return *FCmStream; }

  // String table.
  int32_t CmStoreString(const String& s);
  const String& CmGetString(int32_t n) const;

  // Record frame.
  void CmSaveItemInfo(int32_t id, int32_t skipbytes, int32_t cmfpnt);
  void CmSaveItemPos();
  void CmSaveBegin();
  void CmSaveEnd();

  // Items without payload. A stretch right after a stretch extends it.
  void CmSaveBlocItem();
  void CmSaveBalancedBlocItem();
  void CmSaveTableBegin();
  void CmSaveTableEnd();
  void CmSaveExprEndItem();
  void CmSaveFontTable();
  void CmSaveColorTable();
  void CmSaveStyleSheet();
  void CmSaveDocInfo();

  void CmSaveRawItem(const String& s);
  // Block commands (the six share one payload layout).
  void CmSaveScanItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmSaveScanWhileItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmSaveScanEntryItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmSaveScanFooterItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmSaveEndScanItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmSaveEndIfItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmSaveIfItem(const String& OutStr, const String& SPar, uint16_t n, bool elseflag);
  void CmSaveScanSkipItem(uint16_t n);
  void CmSaveScanFirstItem(uint16_t n);
  // Field items and expression blocks.
  void CmSaveField(int32_t id, const TQzRowContent& FieldContent);
  void CmSaveExprBeginItem(const TQzRowContent& FieldContent, bool InDocument, bool IsManage, uint16_t ScanNum);
  void CmSaveExecuteUDFItem(int32_t udfnumber, int32_t parcount, int32_t iifnumber, int32_t argnumber,
                            int32_t mainudfnumber);

  // Gives the block command (or if item) that starts at byte offset `offset` other codes and another
  // paragraph remainder.
  void CmRewriteCommand(int32_t offset, const String& OutStr, const String& SPar);
  // Takes back every record written from byte offset `offset` on (a record start, FCmPos as it
  // stood then); `lastId` is the id of the record before it.
  void Withdraw(int32_t offset, int32_t lastId);
  // Takes back every record that begins at byte offset `offset` or after it (FCmPos as it stood
  // then). Where records before it were taken back meanwhile, and others written since, every
  // record from the last record start before `offset` goes.
  void WithdrawFrom(int32_t offset);

  // Decodes the records written (through the end item) into a program; the string table moves into
  // it and the writer is left empty.
  TQzItemProgram Decode();
  // The same into `program`, whose vectors' room is reused.
  void DecodeInto(TQzItemProgram& program);

  std::unique_ptr<TMemoryStream> FCmStream;
  std::vector<String> FCmStrings;
  int32_t FCmPos = 0;           // start of the last record written (the next one's start after it)
  int32_t FCmLastId = cmiBegin;  // id of the last record written
  static constexpr int32_t FSzi = 4;

private:
  // Keeps of the program's string table only what its records and rows look up there.
  // `room` is an empty vector whose room the kept strings may take.
  static void CompactStrings(TQzItemProgram& program, std::vector<String>& room);
  void SaveEmpty(int32_t id);
  void SaveCommand(int32_t id, const String& OutStr, const String& SPar, uint16_t n);
  void SaveBlockNumber(int32_t id, uint16_t n);
  void WriteRow(const TQzRowContent& rc);
  void WriteI32(int32_t v);
  void WriteU16(uint16_t v);
  void WriteU8(uint8_t v);
  void WriteBool(bool v) { WriteI32(v ? 1 : 0); }
  // An empty string takes no entry of the table: its index is -1, which reads as empty.
  void WriteStr(const String& s) { WriteI32(s.empty() ? -1 : CmStoreString(s)); }

  const int32_t& Fpnt;
};

// The run pass's side: reads the decoded records one after another, jumps to record starts, and
// patches field items.
class TQzItemReader {
public:
  // Takes over a decoded program; the reader stands before its first record.
  void Load(TQzItemProgram program);
  // Decodes what `writer` wrote into the reader's own program (reusing its room), and stands before
  // its first record.
  void Load(TQzItemWriter& writer);
  // Forgets the program; its room stays for the next one.
  void Free();
  const TQzItemProgram& Program() const { return program_; }
  const String& CmGetString(int32_t n) const { return program_.GetString(n); }

  void SeekToBeginCmStream();
  // Reads the next record's header: FCmLastId, FCmSkip; the cursor Fpnt moves to the record's pnt and
  // FCmLastFpnt keeps where it stood. Past the last record raises EReadError.
  void CmReadItemInfo() {
    if (next_ >= static_cast<int32_t>(program_.Records.size())) RaiseReadError();
    current_ = next_;
    const TQzDecodedRecord& r = program_.Records[current_];
    FCmLastId = r.Id;
    FCmLastFpnt = Fpnt;
    FCmSkip = r.Skip;
    Fpnt = r.Pnt;
    inRecord_ = true;
  }
  // The record whose header was read last is done (FCmPos becomes its start).
  void CmReadItemPos() { FinishRecord(); }
  // Passes over the rest of the record whose header was just read.
  void SkipItem() {
    next_ = current_ + 1;
    inRecord_ = false;
  }
  // Positions the reader at the record that starts at byte offset `offset`; raises EIOError when no
  // record starts there.
  void SeekTo(int64_t offset);
  // The header of an expression begin was just read: passes over the whole block, through its end
  // item, computing nothing. A block without an end raises EIOError.
  void SkipExpression();
  // The number of records, and the index of the record whose header was read last (for run-pass data
  // kept per record).
  int32_t RecordCount() const { return static_cast<int32_t>(program_.Records.size()); }
  int32_t LastRecordIndex() const { return current_; }
  // The record whose header was read last.
  const TQzDecodedRecord& LastRecord() const { return CurrentRecord(false); }

  // Items without payload.
  void CmReadBlocItem() { FinishRecord(); }
  void CmReadBalancedBlocItem() { FinishRecord(); }
  void CmReadTableBegin() { FinishRecord(); }
  void CmReadTableEnd() { FinishRecord(); }
  void CmReadExprEndItem() { FinishRecord(); }
  void CmReadFontTable() { FinishRecord(); }
  void CmReadColorTable() { FinishRecord(); }
  void CmReadStyleSheet() { FinishRecord(); }
  void CmReadDocInfo() { FinishRecord(); }
  void CmReadRawItem(String& s);
  // Block commands: any of the six command kinds or an if item (elseflag stays false for the six).
  void CmReadScanItem(String& OutStr, String& SPar, uint16_t& n) { ReadCommand(OutStr, SPar, n); }
  void CmReadScanWhileItem(String& OutStr, String& SPar, uint16_t& n) { ReadCommand(OutStr, SPar, n); }
  void CmReadScanEntryItem(String& OutStr, String& SPar, uint16_t& n) { ReadCommand(OutStr, SPar, n); }
  void CmReadScanFooterItem(String& OutStr, String& SPar, uint16_t& n) { ReadCommand(OutStr, SPar, n); }
  void CmReadEndScanItem(String& OutStr, String& SPar, uint16_t& n) { ReadCommand(OutStr, SPar, n); }
  void CmReadEndIfItem(String& OutStr, String& SPar, uint16_t& n) { ReadCommand(OutStr, SPar, n); }
  void CmReadIfItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag);
  // Reads the payload of the block command whose header was just read; false, reading nothing, for
  // any other kind.
  bool CmReadAnyCommandItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag);
  void CmReadScanSkipItem(uint16_t& n);
  void CmReadScanFirstItem(uint16_t& n) { CmReadScanSkipItem(n); }
  // The payload of a field record or an expression begin, without copying it; valid until the field
  // is patched.
  const TQzRowContent& CmReadFieldRef();
  const TQzRowContent& CmReadExprBeginRef(bool& InDocument, bool& IsManage, uint16_t& ScanNum);
  void CmReadField(TQzRowContent& FieldContent) { FieldContent = CmReadFieldRef(); }
  void CmReadExprBeginItem(TQzRowContent& FieldContent, bool& InDocument, bool& IsManage, uint16_t& ScanNum) {
    FieldContent = CmReadExprBeginRef(InDocument, IsManage, ScanNum);
  }
  void CmReadExecuteUDFItem(int32_t& udfnumber, int32_t& parcount, int32_t& iifnumber, int32_t& argnumber,
                            int32_t& mainudfnumber);
  // Reads the header of the field record at the reader's position and records its resolved field.
  void CmUpdateField(int32_t n, TQzRcTypes tp, bool defined);

  int32_t FCmPos = 0;
  int32_t FCmLastId = cmiBegin;
  int32_t FCmLastFpnt = 0;
  int32_t FCmSkip = 0;
  // The run pass's template cursor: the pnt of the record read last.
  int32_t Fpnt = 0;

private:
  const TQzDecodedRecord& CurrentRecord(bool payload) const {
    if (!inRecord_ || current_ < 0) RaiseOutOfPlace();
    const TQzDecodedRecord& r = program_.Records[current_];
    if (payload && !(IsFieldItem(r.Id) || r.Id == cmiExprBegin)) RaiseNoPayload(r.Id);
    return r;
  }
  void FinishRecord() {
    FCmPos = CurrentRecord(false).Start;
    next_ = current_ + 1;
    inRecord_ = false;
  }
  void ReadCommand(String& OutStr, String& SPar, uint16_t& n);
  [[noreturn]] static void RaiseReadError();
  [[noreturn]] static void RaiseOutOfPlace();
  [[noreturn]] static void RaiseNoPayload(int32_t id);

  TQzItemProgram program_;
  int32_t next_ = 0;       // the record the next CmReadItemInfo reads
  int32_t current_ = -1;   // the record whose header was read last
  bool inRecord_ = false;  // its payload is not read yet
};

}  // namespace qz
