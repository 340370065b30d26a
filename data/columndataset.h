#pragma once
// The storage shared by the data sets over files and queries: every record is read when the data
// set is made, into one compact column per field (a vector of numbers, or one text arena with end
// offsets, plus a null bitmap), so that a million rows cost little more than their values and a
// value is served in constant time without allocating.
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
  // vkNull: the kind is not known yet; only nulls may be appended until SetKind.
  explicit TDataColumn(TValueKind kind = vkNull) : FKind(kind) {}

  TValueKind Kind() const { return FKind; }
  // Fixes the kind of a column that holds only nulls so far.
  void SetKind(TValueKind kind);
  // Turns an integer column into a float column (a later value had a fraction).
  void WidenToFloat();

  size_t Count() const { return FNulls.size(); }
  // The longest text, in UTF-16 units (0 for other kinds).
  size_t MaxTextLength() const { return FMaxTextLength; }
  // True when every integer value fits 32 bits.
  bool IntegersFit32() const { return FIntegersFit32; }
  // Room for `rows` rows and, in a text or byte column, `arenaUnits` units of values.
  void Reserve(size_t rows, size_t arenaUnits = 0);

  void AppendNull();
  void AppendInteger(int64_t v);  // vkInteger; vkCurrency: scaled by 10,000
  void AppendReal(double v);      // vkFloat, vkDate, vkTime, vkDateTime
  void AppendBoolean(bool v);
  // vkText, or a cell kept as text in a column of another kind.
  void AppendText(StringView text);
  void AppendTextUtf8(std::string_view utf8);
  void AppendBytes(const uint8_t* data, size_t length);  // vkBytes
  // vkBytes from base64; false (nothing appended) when the text is not base64.
  bool AppendBase64(std::string_view text);
  // A value written as text in a file, read in the column's kind: decimal numbers with '.', true
  // or false (or 1, 0), ISO dates and times, base64 bytes. False (nothing appended) when the text
  // does not read as the kind.
  bool AppendParsed(std::string_view text);

  TFieldValue Value(size_t row) const;
  // Frees the spare capacity of the vectors once the column is complete.
  void ShrinkToFit();

private:
  void MarkValue();
  void AppendTextCell(size_t begin);

  TValueKind FKind;
  std::vector<bool> FNulls;          // one per row
  std::vector<int64_t> FIntegers;    // vkInteger, vkCurrency
  std::vector<double> FReals;        // vkFloat and the date-time kinds
  std::vector<bool> FBooleans;       // vkBoolean
  std::vector<char16_t> FChars;      // text arena
  std::vector<uint8_t> FBytes;       // byte arena
  std::vector<size_t> FEnds;         // vkText, vkBytes: end of each row's value in its arena
  // Rows of a non-text column kept as text: row -> (begin, end) in FChars.
  std::unordered_map<size_t, std::pair<size_t, size_t>> FTextCells;
  size_t FMaxTextLength = 0;
  bool FIntegersFit32 = true;
};

// A data set whose records all live in TDataColumn storage. Descendants fill the columns in their
// constructor and then define the fields with SetColumns; Open and Close only position.
class TQzColumnDataSet : public TDataSet {
protected:
  explicit TQzColumnDataSet(StringView name) : TDataSet(name) {}

  // Defines one field per column, in order, with its type and (for strings) size, and takes the
  // columns. Two names that differ only in letter case raise a SourceError naming `source`.
  struct TColumnDef {
    String Name;
    TFieldType Type;
    int Size = 0;
  };
  void SetColumns(const std::string& source, const std::vector<TColumnDef>& defs, std::vector<TDataColumn> columns);

  // Raises EDatabaseError "<file>:<line>: <message>" (without the line when it is 0).
  [[noreturn]] void SourceError(const std::string& file, size_t line, const std::string& message) const;

  int InternalRecordCount() const override { return FRecordCount; }
  TFieldValue GetFieldValue(int record, int field) override {
    return FColumns[static_cast<size_t>(field)].Value(static_cast<size_t>(record));
  }

private:
  std::vector<TDataColumn> FColumns;
  int FRecordCount = 0;
};

// ---------------------------------------------------------------------------------------------
// What the file and query sources share: type names, the reading of ISO dates and numbers, files.

// A column type by name, as CSV headers and JSON declarations give it (letter case does not count):
// string, integer, float, number (ftBCD), currency, boolean, date, datetime, time, memo, blob,
// graphic. False for an unknown name.
bool FieldTypeByName(std::string_view name, TFieldType& type);
// The type names, for error messages: "string, integer, ...".
std::string FieldTypeNames();
// The field type of a column of `declared` type once its values are known: an integer column with
// a value beyond 32 bits is ftLargeint.
TFieldType FieldTypeOfColumn(TFieldType declared, const TDataColumn& column);
// The size of a string field: its longest value (at least 1); 0 for other types.
int FieldSizeOfColumn(TFieldType type, const TDataColumn& column);

// ISO 8601 texts: "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss[.fff]]" (also with 'T'), "hh:mm[:ss[.fff]]".
// false when the text is not of that form or names an impossible date or time.
bool ParseIsoDate(std::string_view s, TDateTime& result);
bool ParseIsoDateTime(std::string_view s, TDateTime& result);  // also a date alone
bool ParseIsoTime(std::string_view s, TDateTime& result);
// The ISO forms a column of `kind` (vkDate, vkTime, vkDateTime) takes: any of the above, a time
// column preferring the time alone.
bool ParseIsoOfKind(std::string_view s, TValueKind kind, TDateTime& result);
// Decimal texts as written in files ('.' decimals, optional sign and exponent), whole or in part.
bool ParseInteger(std::string_view s, int64_t& result);
bool ParseReal(std::string_view s, double& result);
// A decimal text scaled by 10,000 and rounded half to even, exactly (no binary float in between).
bool ParseScaled(std::string_view s, int64_t& result);
// true/false in any letter case, 1 or 0.
bool ParseBoolean(std::string_view s, bool& result);
// Standard base64 (with or without padding), appended to `out`; false for anything else.
bool DecodeBase64(std::string_view s, std::vector<uint8_t>& out);

// The bytes of a file, memory-mapped (read whole when the file cannot be mapped, e.g. a pipe).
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

private:
  const char* FData = nullptr;  // the mapping
  size_t FSize = 0;
  std::string FBuffer;          // or the bytes read
  std::string FError;
};

}  // namespace qz
