#include "data/csvdataset.h"

#include <algorithm>
#include <cstring>

namespace qz {

namespace {

struct CsvError {
  size_t Line;
  std::string Message;
};

// One cell as it stands in the file: quoted cells without their quotes, doubled quotes still
// doubled.
struct CsvCell {
  std::string_view Raw;
  bool Quoted = false;
  bool DoubledQuotes = false;

  // Unquoted and empty: a null.
  bool IsNull() const { return Raw.empty() && !Quoted; }
  // The cell's text, undoubling quotes into `scratch` where needed.
  std::string_view Text(std::string& scratch) const {
    if (!DoubledQuotes) return Raw;
    scratch.clear();
    AppendText(scratch);
    return scratch;
  }
  void AppendText(std::string& out) const {
    if (!DoubledQuotes) {
      out.append(Raw);
      return;
    }
    for (size_t from = 0; from < Raw.size();) {
      const size_t quote = std::min(Raw.find('"', from), Raw.size());
      out.append(Raw, from, quote == Raw.size() ? quote - from : quote + 1 - from);
      from = quote + 2;  // the second quote of the pair
    }
  }
};

// Splits CSV text into records of cells. Line breaks are CR LF, LF or CR; blank lines are skipped.
class CsvReader {
public:
  explicit CsvReader(std::string_view text) : FText(text) {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;
  }

  // Reads the next record; false at the end of the text. Raises CsvError for malformed CSV.
  bool Next(std::vector<CsvCell>& cells) {
    cells.clear();
    while (FPos < FText.size() && (FText[FPos] == '\r' || FText[FPos] == '\n')) SkipLineBreak();
    if (FPos >= FText.size()) return false;
    FRecordLine = FLine;
    for (;;) {
      cells.push_back(FPos < FText.size() && FText[FPos] == '"' ? QuotedCell() : PlainCell());
      if (FPos >= FText.size()) return true;
      if (FText[FPos] == ',') {
        ++FPos;
        continue;
      }
      SkipLineBreak();
      return true;
    }
  }

  // The line on which the last record read begins (1-based).
  size_t RecordLine() const { return FRecordLine; }
  // Where the reader stands in the text.
  size_t Pos() const { return FPos; }

private:
  void SkipLineBreak() {
    if (FText[FPos] == '\r' && FPos + 1 < FText.size() && FText[FPos + 1] == '\n') ++FPos;
    ++FPos;
    ++FLine;
  }

  CsvCell PlainCell() {
    size_t begin = FPos;
    for (; FPos < FText.size(); ++FPos) {
      char c = FText[FPos];
      if (c == ',' || c == '\n' || c == '\r') break;
      if (c == '"') throw CsvError{FLine, "a quote inside an unquoted field (quote the field and double the quote)"};
    }
    return {FText.substr(begin, FPos - begin), false, false};
  }

  CsvCell QuotedCell() {
    size_t openLine = FLine;
    size_t begin = ++FPos;
    bool doubled = false;
    for (;;) {
      const void* quote = std::memchr(FText.data() + FPos, '"', FText.size() - FPos);
      if (!quote) throw CsvError{openLine, "a quoted field is not closed"};
      size_t at = static_cast<const char*>(quote) - FText.data();
      CountLineBreaks(FPos, at);
      FPos = at + 1;
      if (FPos < FText.size() && FText[FPos] == '"') {
        doubled = true;
        ++FPos;
        continue;
      }
      CsvCell cell{FText.substr(begin, at - begin), true, doubled};
      if (FPos < FText.size() && FText[FPos] != ',' && FText[FPos] != '\r' && FText[FPos] != '\n')
        throw CsvError{FLine, "unexpected text after a closing quote"};
      return cell;
    }
  }

  void CountLineBreaks(size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (FText[i] == '\n' || (FText[i] == '\r' && (i + 1 >= FText.size() || FText[i + 1] != '\n'))) ++FLine;
  }

  std::string_view FText;
  size_t FPos = 0;
  size_t FLine = 1;
  size_t FRecordLine = 1;
};

// What the non-empty cells of a column without a declared type have in common.
struct Inference {
  bool Integer = true, Real = true, Boolean = true, Date = true, DateTime = true;
  bool Any = false;

  // A number written with a leading zero ("007", "01.5") is kept as text: it is a code, not a value.
  static bool LeadingZero(std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    return s.size() > 1 && s[0] == '0' && s[1] >= '0' && s[1] <= '9';
  }

  void See(std::string_view s) {
    Any = true;
    if (!(Integer || Real || Boolean || Date || DateTime)) return;
    bool zero = LeadingZero(s);
    int64_t i;
    double d;
    bool b;
    TDateTime t;
    if (Integer) Integer = !zero && ParseInteger(s, i);
    if (Real) Real = !zero && ParseReal(s, d);
    if (Boolean) Boolean = (s.size() == 4 || s.size() == 5) && ParseBoolean(s, b);
    if (Date) Date = ParseIsoDate(s, t);
    if (DateTime) DateTime = ParseIsoDateTime(s, t);
  }

  TFieldType Type() const {
    if (!Any) return ftString;
    if (Integer) return ftInteger;
    if (Real) return ftFloat;
    if (Boolean) return ftBoolean;
    if (Date) return ftDate;
    if (DateTime) return ftDateTime;
    return ftString;
  }
};

struct CsvColumn {
  std::string Name;
  std::string TypeName;  // as declared, or of the inferred type
  TFieldType Type = ftUnknown;  // ftUnknown until inferred
  Inference Seen;
  TColumnProfile Profile;
  size_t ArenaBytes = 0;
};

const char* InferredTypeName(TFieldType type) {
  switch (type) {
    case ftInteger: return "integer";
    case ftFloat: return "float";
    case ftBoolean: return "boolean";
    case ftDate: return "date";
    case ftDateTime: return "datetime";
    default: return "string";
  }
}

std::string TrimBlanks(std::string s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Appends a cell to a column of its field's kind; false when its text does not read as the kind.
bool AppendCell(const CsvCell& cell, TDataColumn& column, std::string& scratch) {
  TValueKind kind = column.Kind();
  // An empty quoted cell is an empty text or blob; of other types it is null, like an empty cell.
  if (cell.IsNull() || (cell.Raw.empty() && kind != vkText && kind != vkBytes)) {
    column.AppendNull();
    return true;
  }
  if (kind == vkText)  // straight into the column: a long text is not copied on the way
    return column.AppendTextWith([&](std::string& out) {
      cell.AppendText(out);
      return true;
    });
  return column.AppendParsed(cell.Text(scratch));
}

}  // namespace

struct TQzCsvDataSet::TReader {
  explicit TReader(std::string_view text) : Reader(text) {}
  CsvReader Reader;
  std::vector<CsvCell> Cells;
  std::string Scratch;
};

TQzCsvDataSet::TQzCsvDataSet(StringView name, const std::string& file) : TQzFileDataSet(name, file) {
  std::vector<CsvColumn> columns;
  std::vector<TDataColumn> check;  // one record's values of declared columns, read to find bad cells
  std::vector<CsvCell> cells;
  std::string scratch;
  size_t records = 0;
  try {
    // The header.
    CsvReader reader(Text());
    if (!reader.Next(cells)) {  // an empty file: no fields, no records
      SetColumns(file, {});
      SetKnownRecordCount(0);
      FReader = std::make_unique<TReader>(Text());
      return;
    }
    for (const CsvCell& cell : cells) {
      std::string text(cell.Text(scratch));
      CsvColumn column;
      size_t colon = text.rfind(':');
      column.Name = TrimBlanks(colon == std::string::npos ? text : text.substr(0, colon));
      if (colon != std::string::npos) {
        column.TypeName = TrimBlanks(text.substr(colon + 1));
        if (!FieldTypeByName(column.TypeName, column.Type))
          throw CsvError{1, "column " + QuoteValue(column.Name) + " has the unknown type " + QuoteValue(column.TypeName) +
                                " (known types: " + FieldTypeNames() + ")"};
      }
      if (column.Name.empty()) throw CsvError{1, "column " + std::to_string(columns.size() + 1) + " has no name"};
      check.emplace_back(column.Type == ftUnknown ? vkText : FieldTypeValueKind(column.Type));
      columns.push_back(std::move(column));
    }

    // Every record once: check the structure and the cells of declared columns, count the records,
    // infer the types of the other columns, measure the texts.
    while (reader.Next(cells)) {
      if (cells.size() != columns.size())
        throw CsvError{reader.RecordLine(), "the record has " + std::to_string(cells.size()) + " field(s), the header " +
                                                std::to_string(columns.size())};
      for (size_t i = 0; i < columns.size(); ++i) {
        const CsvCell& cell = cells[i];
        CsvColumn& column = columns[i];
        column.ArenaBytes += cell.Raw.size();
        if (column.Type == ftUnknown) {
          if (cell.Raw.empty()) continue;
          std::string_view text = cell.Text(scratch);
          column.Seen.See(text);
          int64_t n;
          if (column.Seen.Integer && ParseInteger(text, n)) column.Profile.SeeInteger(n);
          column.Profile.SeeText(text);
          continue;
        }
        TDataColumn& values = check[i];
        if (values.Kind() == vkText) {  // any text will do
          if (!cell.IsNull()) column.Profile.SeeText(cell.Text(scratch));
          continue;
        }
        values.Clear();
        if (!AppendCell(cell, values, scratch))
          throw CsvError{reader.RecordLine(), "column " + QuoteValue(column.Name) + ": " + QuoteValue(cell.Text(scratch)) +
                                                  " is not a valid " + column.TypeName + " value"};
        TFieldValue v = values.Value(0);
        if (v.Kind == vkInteger) column.Profile.SeeInteger(v.Int);
      }
      ++records;
      ReadingAt(reader.Pos());
    }
    if (records > static_cast<size_t>(INT32_MAX)) throw CsvError{0, "too many records"};
  } catch (const CsvError& e) {
    SourceError(file, e.Line, e.Message);
  }

  std::vector<TColumnDef> defs;
  for (CsvColumn& column : columns) {
    if (column.Type == ftUnknown) {
      column.Type = column.Seen.Type();
      column.TypeName = InferredTypeName(column.Type);
    }
    column.Profile.Type = column.Type;
    defs.push_back({Utf8ToString(column.Name), column.Profile.FieldType(), column.Profile.FieldSize(), column.ArenaBytes});
  }
  SetColumns(file, defs);
  SetKnownRecordCount(static_cast<int>(records));
  FReader = std::make_unique<TReader>(Text());
}

TQzCsvDataSet::~TQzCsvDataSet() { Close(); }

void TQzCsvDataSet::SourceRestart() {
  FReader = std::make_unique<TReader>(Text());
  if (FieldCount() > 0) FReader->Reader.Next(FReader->Cells);  // the header
}

bool TQzCsvDataSet::SourceFetch() {
  if (FieldCount() == 0) return false;
  TReader& r = *FReader;
  ReadingAt(r.Reader.Pos());  // a record passed over
  bool fetched;
  try {
    fetched = r.Reader.Next(r.Cells);
  } catch (const CsvError& e) {  // the file changed since it was checked
    SourceError(File(), e.Line, e.Message);
  }
  if (!fetched) return false;
  if (r.Cells.size() != static_cast<size_t>(FieldCount()))
    SourceError(File(), r.Reader.RecordLine(), "the record has " + std::to_string(r.Cells.size()) + " field(s), the header " +
                                                  std::to_string(FieldCount()));
  return true;
}

void TQzCsvDataSet::SourceAppend(std::vector<TDataColumn>& columns) {
  TReader& r = *FReader;
  for (size_t i = 0; i < columns.size(); ++i)
    if (!AppendCell(r.Cells[i], columns[i], r.Scratch))
      SourceError(File(), r.Reader.RecordLine(),
                  "column " + QuoteValue(StringToUtf8(Fields()[static_cast<int>(i)].FieldName())) + ": " +
                      QuoteValue(r.Cells[i].Text(r.Scratch)) + " is not a valid value of its type");
  // The file's pages of the record go once its values are copied (not before: reading them again
  // would bring them back).
  ReadingAt(r.Reader.Pos());
}

}  // namespace qz
