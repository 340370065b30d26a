#pragma once
// What the data sets over files and queries share: compact column storage, the record cursor over a
// source that is read front to back, and the links to master data sets.
//
// A source (a CSV or JSON file, an SQL query) is read in two passes. The first, when the data set
// is made (for a query that names master fields: when it first opens), settles the fields (types
// from declarations and values, string sizes, the number of records) and finds malformed input. The
// second reads the records while the data set is navigated, into one compact column per field
// (numbers unboxed, text as UTF-8, a null bitmap). A data set read forward once (daForwardOnce)
// holds only its current record; otherwise it keeps what it has read. A move back to a record no
// longer held reads the source again from its start, and from then on the data set keeps what it
// reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dataset.h"

namespace qz {

// The values of one field, appended row by row in the kind of the field's type. A cell that the
// kind cannot hold exactly (the text 'n/a' in an integer column of a database) is kept as text.
class TDataColumn {
public:
  explicit TDataColumn(TValueKind kind = vkText) : FKind(kind) {}

  TValueKind Kind() const { return FKind; }
  size_t Count() const { return FRows; }
  // Removes every row; the kind and the room stay.
  void Clear();
  // Room for `values` values and `arenaBytes` bytes of text or binary values.
  void Reserve(size_t values, size_t arenaBytes = 0);
  // The rows from Count() up to `row` that no value was appended to are null; the next value
  // appended is that of row `row`. A column that holds few values among many rows (a key that few
  // JSON objects hold) keeps only its values and their rows.
  void SkipTo(size_t row);

  void AppendNull();
  void AppendInteger(int64_t v);  // vkInteger; vkCurrency: scaled by 10,000
  void AppendReal(double v);      // vkFloat, vkDate, vkTime, vkDateTime
  void AppendBoolean(bool v);
  // vkText, or a cell kept as text in a column of another kind. Malformed UTF-8 reads as U+FFFD.
  void AppendText(StringView text);
  void AppendTextUtf8(std::string_view utf8);
  // A text that `write(std::string& room)` appends to the column's room as UTF-8, with no copy of
  // it on the way; when `write` returns false, nothing is appended.
  template <class Write>
  bool AppendTextWith(Write write) {
    const size_t begin = FArena.size();
    if (!write(FArena)) {
      FArena.resize(begin);
      return false;
    }
    MarkValue(false);
    EndTextCell(begin);
    return true;
  }
  void AppendBytes(const uint8_t* data, size_t length);  // vkBytes
  // vkBytes from base64; false (nothing appended) when the text is not base64.
  bool AppendBase64(std::string_view text);
  // A value written as text in a file, read in the column's kind: decimal numbers with '.', true
  // or false (or 1, 0), ISO dates and times, base64 bytes. False (nothing appended) when the text
  // does not read as the kind.
  bool AppendParsed(std::string_view text);

  // Text is handed over as UTF-16 decoded into the column's own buffer: the view stays valid until
  // a value of another row of this column is asked for, or the column changes.
  TFieldValue Value(size_t row) const;
  // Frees the spare room once the column is complete.
  void ShrinkToFit();

private:
  // Values are kept in cells, one per row, or (sparse) one per row that has a value appended.
  size_t Cells() const { return FNulls.size(); }
  void MarkValue(bool null);
  void EndTextCell(size_t begin);
  TFieldValue TextValue(size_t cell, size_t begin, size_t end) const;

  TValueKind FKind;
  size_t FRows = 0;
  bool FSparse = false;
  std::vector<size_t> FRowOfCell;  // sparse: the row of each cell, ascending
  std::vector<bool> FNulls;        // one per cell
  std::vector<int64_t> FIntegers;  // vkInteger, vkCurrency
  std::vector<double> FReals;      // vkFloat and the date-time kinds
  std::vector<bool> FBooleans;     // vkBoolean
  std::string FArena;              // UTF-8 text and binary values
  std::vector<size_t> FEnds;       // vkText, vkBytes: end of each row's value in the arena
  // Cells of a non-text column kept as text: cell -> (begin, end) in the arena.
  std::unordered_map<size_t, std::pair<size_t, size_t>> FTextCells;
  // The last text handed over.
  mutable String FDecoded;
  mutable size_t FDecodedCell = SIZE_MAX;
};

// The length in UTF-16 units of UTF-8 text, malformed sequences counting as U+FFFD.
size_t Utf16Length(std::string_view utf8);

// What the first pass over a source learns about one column.
struct TColumnProfile {
  TFieldType Type = ftUnknown;  // ftUnknown while no declaration or value has told it
  bool Declared = false;
  size_t MaxTextLength = 0;     // longest text, in UTF-16 units
  bool IntegersFit32 = true;

  // A value as the column holds it: texts count their length, integers their range.
  void See(const TFieldValue& v);
  void SeeText(std::string_view utf8) {
    // UTF-16 never needs more units than UTF-8 bytes: a shorter text cannot be the longest.
    if (utf8.size() > MaxTextLength) SeeTextLength(Utf16Length(utf8));
  }
  void SeeTextLength(size_t units) { MaxTextLength = std::max(MaxTextLength, units); }
  void SeeInteger(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) IntegersFit32 = false;
  }
  // The field type: ftLargeint for an integer column with a value beyond 32 bits, ftString for a
  // column that never told its type.
  TFieldType FieldType() const;
  // The size of a string field: its longest value (at least 1); 0 for other types.
  int FieldSize() const;
};

// A data set whose records come from a source read front to back (see the top of this file).
// Descendants define the fields with SetColumns and read the source through the Source* methods.
class TQzColumnDataSet : public TDataSet {
public:
  // A forward-once reader makes the data set hold only its current record (not with a filter,
  // which needs every record).
  void SetAccess(TDataSetAccess access) override;

  // Keeps only the records whose field equals a master's field: `condition` is written
  // "field=DataSet.Field" (spaces around the names are ignored). Several conditions must all hold;
  // values match as in SQL (null matches nothing; a number matches the same number of any kind, and
  // a text that is exactly its plain decimal form). Only while closed. Raises EDatabaseError for a
  // condition not of that form; the names are resolved by LinkMasters.
  void AddMasterFilter(StringView condition);

  // The data sets named by the query and the filters (each once, as written).
  std::vector<String> MasterNames() const;
  // Resolves every master field that the query and the filters name among `dataSets` (by data set
  // name and field name, letter case not counting) and follows those masters. The masters must
  // have their fields. Raises EDatabaseError naming what does not resolve: a data set, a field of
  // it or of this data set, or a link that would make a data set depend on itself.
  void LinkMasters(const std::vector<TDataSet*>& dataSets);
  // The same checks without linking; fields of masters that have none yet (a query that settles
  // its fields when it opens) are not checked.
  void CheckMasterNames(const std::vector<TDataSet*>& dataSets) const;

protected:
  explicit TQzColumnDataSet(StringView name) : TDataSet(name) {}

  struct TColumnDef {
    String Name;
    TFieldType Type;
    int Size = 0;
    size_t ArenaBytes = 0;     // about how many bytes of text or binary values all records hold
    size_t Values = SIZE_MAX;  // about how many records hold a value (or null) of the field
  };
  // Defines one field (and one column of the type's kind) per definition, in order. Two names that
  // differ only in letter case raise a SourceError naming `source`.
  void SetColumns(const std::string& source, const std::vector<TColumnDef>& defs);
  // The number of records the first pass found (the current run of a query with master fields may
  // hold another number).
  void SetKnownRecordCount(int count) { FCount = count; }
  // Raises EDatabaseError "<file>:<line>: <message>" (without the line when it is 0).
  [[noreturn]] void SourceError(const std::string& file, size_t line, const std::string& message) const;

  // The source, read front to back:
  // back before the first record (and release what the source holds open);
  virtual void SourceRestart() = 0;
  // the next record; false at its end, nothing else changing;
  virtual bool SourceFetch() = 0;
  // the values of the record fetched last, one appended to each column (or only to the columns of
  // the fields the record holds, each through RecordColumn);
  virtual void SourceAppend(std::vector<TDataColumn>& columns) = 0;
  // the number of records of the current run, without moving; -1 when it cannot tell;
  virtual int SourceCount() { return -1; }
  // the master values of the query's parameters (MasterValue) changed: bind them. Called before
  // SourceRestart on opening and whenever a master of the query moves.
  virtual void SourceBind() {}

  // A master field that the source's query names, registered once per name (letter case not
  // counting) while the data set is made; returns its index for MasterValue.
  size_t AddMasterReference(StringView dataSet, StringView field);
  // The current value of a master field (null when its master is closed or has no record).
  TFieldValue MasterValue(size_t reference) const;
  // Raises EDatabaseError when a master field is not linked (see LinkMasters).
  void CheckMastersLinked() const;
  // For a source whose records hold only some of the fields (JSON objects that lack some keys):
  // the column to append the value of `field` to in SourceAppend; the fields a record leaves out
  // are null in it. A record then costs what it holds, however many fields the source has.
  TDataColumn& RecordColumn(size_t field);

  // TDataSet.
  void InternalOpen() override;
  void InternalClose() override;
  int InternalRecordCount() override;
  bool InternalSeek(int record) override;
  int InternalLast() override;
  bool InternalRecordExists(int record) override;
  TFieldValue GetFieldValue(int record, int field) override;
  void MasterChanged(TDataSet& master) override;
  void MasterDestroyed(TDataSet& master) override;

private:
  struct TMasterReference {
    String DataSet;
    String Field;
    String Origin;  // "the query", "the filter 'x=Y.z'": for messages
    TDataSet* Master = nullptr;
    int FieldIndex = -1;
    bool FromQuery = false;
  };
  struct TFilterCondition {
    String Field;
    int FieldIndex = -1;
    size_t Reference = 0;
  };

  // Resolves one reference among `dataSets`: its master and the field's index there (-1 when the
  // master has no fields yet and `requireFields` is false).
  std::pair<TDataSet*, int> Resolve(const TMasterReference& ref, const std::vector<TDataSet*>& dataSets,
                                    bool requireFields) const;
  void CheckFilterFields() const;
  // The records of the source's current run are read again from the first.
  void RestartSource();
  void DropRecords();
  // Reads the source on until `record` is held; false when the source ends before it.
  bool ReadUpTo(int record);
  void ReadToEnd();
  // Filtering: every record is kept, indexed by the values the conditions compare.
  bool Filtered() const { return !FFilter.empty(); }
  void BuildFilterIndex();
  void SelectFilteredRecords();
  // Binds and reads the records for the masters' current records.
  void StartRun();

  std::vector<TDataColumn> FColumns;  // the records held
  std::vector<size_t> FArenaBytes;    // per column, for keeping every record
  std::vector<size_t> FValues;        // per column, for keeping every record
  bool FSparse = false;               // the source appends through RecordColumn
  std::vector<size_t> FFilled;        // then: the columns that may hold rows
  int FFirstHeld = 0;                 // record number of the first record held
  int FHeld = 0;                      // records held
  int FRead = 0;                      // records fetched since the source's restart
  int FSeen = 0;                      // records fetched in the current run, restarts or not
  bool FSourceAtEnd = false;
  int FCount = -1;                    // records of the current run, when known
  bool FStream = false;               // hold only the current record

  std::vector<TMasterReference> FReferences;
  std::vector<TFilterCondition> FFilter;
  std::unordered_map<std::string, std::vector<int>> FFilterIndex;  // match key -> records
  const std::vector<int>* FView = nullptr;  // the records that pass the filter
};

// ---------------------------------------------------------------------------------------------
// What the file and query sources share: type names, the reading of ISO dates and numbers, files.

// A column type by name, as CSV headers and JSON declarations give it (letter case does not count):
// string, integer, float, number (ftBCD), currency, boolean, date, datetime, time, memo, blob,
// graphic. False for an unknown name.
bool FieldTypeByName(std::string_view name, TFieldType& type);
// The type names, for error messages: "string, integer, ...".
std::string FieldTypeNames();

// ISO 8601 texts: "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss[.fff]]" (also with 'T'), "hh:mm[:ss[.fff]]".
// false when the text is not of that form or names an impossible date or time.
bool ParseIsoDate(std::string_view s, TDateTime& result);
bool ParseIsoDateTime(std::string_view s, TDateTime& result);  // also a date alone
bool ParseIsoTime(std::string_view s, TDateTime& result);
// The ISO forms a column of `kind` (vkDate, vkTime, vkDateTime) takes: any of the above, a time
// column preferring the time alone.
bool ParseIsoOfKind(std::string_view s, TValueKind kind, TDateTime& result);
// The ISO text of a serial in a column of `kind`: "2024-03-01", "10:15:30", "2024-03-01 10:15:30",
// the time with ".fff" when it has milliseconds.
std::string FormatIsoText(TValueKind kind, TDateTime serial);
// Decimal texts as written in files ('.' decimals, optional sign and exponent), whole or in part.
bool ParseInteger(std::string_view s, int64_t& result);
bool ParseReal(std::string_view s, double& result);
// A decimal text scaled by 10,000 and rounded half to even, exactly (no binary float in between).
bool ParseScaled(std::string_view s, int64_t& result);
// true/false in any letter case, 1 or 0.
bool ParseBoolean(std::string_view s, bool& result);
// Standard base64 (with or without padding), appended to `out`; false for anything else.
bool DecodeBase64(std::string_view s, std::vector<uint8_t>& out);
bool DecodeBase64(std::string_view s, std::string& out);

// Numbers a name that comes twice among a result's column names: id, id_1, id_2 (letter case does
// not count).
void NumberRepeatedNames(std::vector<String>& names);

// A value from a file quoted for an error message: whole when short, else its first 80 characters
// followed by "..." and its length: 'abc', 'aaaa...' (10485760 characters).
std::string QuoteValue(std::string_view utf8);
// The same without the quotes, for numbers: 123, 1111...1 (400 characters).
std::string ShortValue(std::string_view utf8);
// The message of an SQL data set for a statement that could do more than read, refused before it
// runs; `sql` is quoted.
std::string NotOnlyReadingMessage(std::string_view sql);

// The bytes of a file, memory-mapped (read whole when the file cannot be mapped, e.g. a pipe). A
// reader that moves through a mapped file releases the pages behind it, so that reading a large
// file holds little of it in memory.
class TFileBytes {
public:
  TFileBytes() = default;
  ~TFileBytes();
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;

  // False when the file cannot be read; Error() then says why.
  bool Open(const std::string& file);
  const std::string& Error() const { return FError; }
  std::string_view View() const { return FData ? std::string_view(FData, FSize) : std::string_view(FBuffer); }
  // Nothing before `offset` will be read soon: its pages may leave memory (they come back from the
  // file when read again).
  void ReleaseBefore(size_t offset);

private:
  const char* FData = nullptr;  // the mapping
  size_t FSize = 0;
  size_t FReleased = 0;         // pages before this offset were released
  std::string FBuffer;          // or the bytes read
  std::string FError;
};

// A data set over a file whose records are read front to back. The file stays mapped while the data
// set lives; reading it releases the pages behind.
class TQzFileDataSet : public TQzColumnDataSet {
protected:
  // Raises a SourceError when the file cannot be read.
  TQzFileDataSet(StringView name, const std::string& file);

  const std::string& File() const { return FFile; }
  std::string_view Text() const { return FBytes.View(); }
  // A reader of the file stands at `offset` (and will not look back soon).
  void ReadingAt(size_t offset);

private:
  std::string FFile;
  TFileBytes FBytes;
  size_t FReleasedAt = 0;
};

}  // namespace qz
