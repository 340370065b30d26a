#pragma once
// The compiled item stream: a flat sequence of fixed-layout records (template stretches, markers,
// report fields, block commands, expression blocks) with their strings kept in a string table.
// The compile pass writes it, the run pass reads it back, jumps within it and patches field items.
//
// Record: id (4) | pnt (4) | skip (4) = payload length + 4 | payload | start (4) = record offset.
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

// One record as the run pass reads it, decoded once from the stream's bytes.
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
  int32_t Row = -1;    // fields and expression begins: index of the decoded row
  int32_t Exec[5] = {};  // execute items: udfnumber, parcount, iifnumber, argnumber, mainudfnumber
};

class TQzItemStream {
public:
  // `fpnt` is the report's template cursor: saves record it, reads move it.
  explicit TQzItemStream(int32_t& fpnt) : Fpnt(fpnt) {}

  // Life cycle.
  void CreateCmStream();
  void SeekToBeginCmStream();
  void FreeCmStream();
  bool Exists() const { return FCmStream != nullptr; }
  TMemoryStream& Stream() { return *FCmStream; }

  // String table.
  int32_t CmStoreString(const String& s);
  const String& CmGetString(int32_t n) const;

  // Record frame.
  void CmSaveItemInfo(int32_t id, int32_t skipbytes, int32_t cmfpnt);
  void CmSaveItemPos();
  void CmReadItemInfo() {
    if (!decoded_) return ReadItemInfoBytes();
    if (next_ >= static_cast<int32_t>(records_.size())) RaiseReadError();
    current_ = next_;
    const TQzDecodedRecord& r = records_[current_];
    FCmLastId = r.Id;
    FCmLastFpnt = Fpnt;
    FCmSkip = r.Skip;
    Fpnt = r.Pnt;
    inRecord_ = true;
  }
  void CmReadItemPos() {
    if (decoded_) FinishRecord();
    else FCmPos = ReadI32();
  }
  void CmSaveBegin();
  void CmSaveEnd();
  // Passes over the rest of the record whose header was just read.
  void SkipItem();
  // Positions the stream at `offset` (a record start).
  void SeekTo(int64_t offset);

  // The run pass replays records many times; Decode reads every record once into plain structures
  // and from then on the readers take them from there, not from the bytes (CmUpdateField changes
  // both). Saving a record, or creating, freeing or seeking anywhere but to a record start, goes back
  // to the bytes. Decode leaves the reader at the first record.
  void Decode();
  bool Decoded() const { return decoded_; }
  // Decoded mode: the number of records, and the index of the record whose header was read last
  // (for run-pass data kept per record); -1 in byte mode.
  int32_t RecordCount() const { return decoded_ ? static_cast<int32_t>(records_.size()) : 0; }
  int32_t LastRecordIndex() const { return decoded_ ? current_ : -1; }
  // The payload of a field record (CmReadField) or an expression begin (CmReadExprBeginItem) without
  // copying it; valid until the next read.
  const TQzRowContent& CmReadFieldRef();
  const TQzRowContent& CmReadExprBeginRef(bool& InDocument, bool& IsManage, uint16_t& ScanNum);

  // Items without payload.
  void CmSaveBlocItem();
  void CmReadBlocItem();
  void CmSaveBalancedBlocItem();
  void CmReadBalancedBlocItem();
  void CmSaveTableBegin();
  void CmReadTableBegin();
  void CmSaveTableEnd();
  void CmReadTableEnd();
  void CmSaveExprEndItem();
  void CmReadExprEndItem();
  void CmSaveFontTable();
  void CmReadFontTable();
  void CmSaveColorTable();
  void CmReadColorTable();
  void CmSaveStyleSheet();
  void CmReadStyleSheet();
  void CmSaveDocInfo();
  void CmReadDocInfo();

  // Raw text.
  void CmSaveRawItem(const String& s);
  void CmReadRawItem(String& s);

  // Block commands (the six share one payload layout).
  void CmSaveScanItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmReadScanItem(String& OutStr, String& SPar, uint16_t& n);
  void CmSaveScanWhileItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmReadScanWhileItem(String& OutStr, String& SPar, uint16_t& n);
  void CmSaveScanEntryItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmReadScanEntryItem(String& OutStr, String& SPar, uint16_t& n);
  void CmSaveScanFooterItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmReadScanFooterItem(String& OutStr, String& SPar, uint16_t& n);
  void CmSaveEndScanItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmReadEndScanItem(String& OutStr, String& SPar, uint16_t& n);
  void CmSaveEndIfItem(const String& OutStr, const String& SPar, uint16_t n);
  void CmReadEndIfItem(String& OutStr, String& SPar, uint16_t& n);
  void CmSaveIfItem(const String& OutStr, const String& SPar, uint16_t n, bool elseflag);
  void CmReadIfItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag);
  // Reads the payload of the block command whose header was just read (any of the six command kinds
  // or an if item); false, reading nothing, for any other kind.
  bool CmReadAnyCommandItem(String& OutStr, String& SPar, uint16_t& n, bool& elseflag);
  void CmSaveScanSkipItem(uint16_t n);
  void CmReadScanSkipItem(uint16_t& n);
  void CmSaveScanFirstItem(uint16_t n);
  void CmReadScanFirstItem(uint16_t& n);

  // Field items and expression blocks.
  void CmSaveField(int32_t id, const TQzRowContent& FieldContent);
  void CmUpdateField(int32_t n, TQzRcTypes tp, bool defined);
  void CmReadField(TQzRowContent& FieldContent);
  void CmSaveExprBeginItem(const TQzRowContent& FieldContent, bool InDocument, bool IsManage,
                           uint16_t ScanNum);
  void CmReadExprBeginItem(TQzRowContent& FieldContent, bool& InDocument, bool& IsManage,
                           uint16_t& ScanNum);
  void CmSaveExecuteUDFItem(int32_t udfnumber, int32_t parcount, int32_t iifnumber, int32_t argnumber,
                            int32_t mainudfnumber);
  void CmReadExecuteUDFItem(int32_t& udfnumber, int32_t& parcount, int32_t& iifnumber,
                            int32_t& argnumber, int32_t& mainudfnumber);

  std::unique_ptr<TMemoryStream> FCmStream;
  std::vector<String> FCmStrings;
  int32_t FCmPos = 0;
  int32_t FCmLastId = cmiBegin;
  int32_t FCmLastFpnt = 0;
  int32_t FCmSkip = 0;
  const int32_t FSzi = 4;

private:
  // The decoded record whose header was read last; raises EIOError when a reader expects another
  // kind of payload than the record has.
  const TQzDecodedRecord& CurrentRecord(bool payload) const {
    if (!inRecord_ || current_ < 0) RaiseOutOfPlace();
    const TQzDecodedRecord& r = records_[current_];
    if (payload && r.Row < 0) RaiseNoPayload(r.Id);
    return r;
  }
  [[noreturn]] static void RaiseReadError();
  [[noreturn]] static void RaiseOutOfPlace();
  [[noreturn]] static void RaiseNoPayload(int32_t id);
  // The record whose header was read last is done: the next one is current.
  void FinishRecord() {
    FCmPos = CurrentRecord(false).Start;
    next_ = current_ + 1;
    inRecord_ = false;
  }
  void ReadItemInfoBytes();
  // Back to reading bytes, positioned where the decoded reader stood.
  void LeaveDecoded();
  void DropDecoded();

  void SaveEmpty(int32_t id);
  void ReadEmpty() { CmReadItemPos(); }
  void SaveCommand(int32_t id, const String& OutStr, const String& SPar, uint16_t n);
  void ReadCommand(String& OutStr, String& SPar, uint16_t& n);
  void SaveBlockNumber(int32_t id, uint16_t n);
  void WriteRow(const TQzRowContent& rc);
  void ReadRow(TQzRowContent& rc);

  void WriteI32(int32_t v);
  void WriteU16(uint16_t v);
  void WriteU8(uint8_t v);
  void WriteBool(bool v) { WriteI32(v ? 1 : 0); }
  void WriteStr(const String& s) { WriteI32(CmStoreString(s)); }
  int32_t ReadI32();
  uint16_t ReadU16();
  uint8_t ReadU8();
  bool ReadBool() { return ReadI32() == 1; }
  const String& ReadStr() { return CmGetString(ReadI32()); }

  int32_t& Fpnt;

  bool decoded_ = false;
  std::vector<TQzDecodedRecord> records_;
  std::vector<TQzRowContent> rows_;
  int32_t next_ = 0;      // decoded mode: the record the next CmReadItemInfo reads
  int32_t current_ = -1;  // decoded mode: the record whose header was read last
  bool inRecord_ = false;  // its payload is not read yet
  // Byte mode: the rows the reference readers return (an expression's begin stays readable while
  // the fields inside it are read).
  TQzRowContent scratchRow_;
  TQzRowContent scratchBegin_;
};

}  // namespace qz
