/*
 * Keeps the records of a data set column by column and reads them from a source that a derived
 * class supplies, one record at a time. A seek runs ReadUpTo, which fetches each record and has it
 * appended to the columns; when streaming, only the record asked for is held, and going back
 * restarts the source and ends streaming. A filtered set is read whole, indexed by its filter
 * values and shown through FView, a list of row numbers chosen by the masters' current values.
 * Masters must be linked before opening. The rest turns text into typed values, shortens values
 * for messages, and maps source files into memory.
 */
#include "data/columndataset.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <unordered_set>

#include "data/masterdetail.h"

namespace qz {

// ---------------------------------------------------------------------------------------------
// Columns

namespace {

// Guards the fast paths below: in ASCII text one byte is one UTF-16 unit, so neither length nor
// decoding needs a real conversion. Empty text counts as ASCII.
bool IsAsciiText(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

namespace {

// Text keeps a surrogate without its pair (JSON's "\udc00") as the three bytes UTF-8 would give
// its code point; these are its length in bytes at `i`, 0 for anything else.
size_t LoneSurrogateAt(std::string_view utf8, size_t i) {
  // The second byte tells surrogates from ordinary characters with the same lead byte: ED 80..9F
  // starts U+D000 to U+D7FF, ED A0..BF starts U+D800 to U+DFFF. The size test comes first, so a
  // sequence cut off at the end gives 0 instead of a read past it.
  return i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i]) == 0xED &&
                 (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0xA0 &&
                 (static_cast<unsigned char>(utf8[i + 2]) & 0xC0) == 0x80
             ? 3
             : 0;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Two passes: the first only looks for a surrogate without its pair, so that ordinary text goes
// through a single plain conversion. DecodeText reverses the three-byte form written here.
std::string EncodeText(StringView text) {
  bool lone = false;
  for (size_t i = 0; i < text.size() && !lone; ++i) {
    if (!IsSurrogate(text[i])) continue;
    // A high half followed by a low half is a proper pair; stepping over the low half keeps the
    // next turn from taking it for a lone one.
    if (text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;
    else
      lone = true;
  }
  if (!lone) return StringToUtf8(text);
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (!IsSurrogate(c)) continue;
    if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    // The well-formed run before the lone surrogate is converted as a whole, then the surrogate is
    // written by hand. U+DC00 gives 0xE0|0xD = ED, 0x80|0x30 = B0 and 80, which LoneSurrogateAt
    // recognises.
    out += StringToUtf8(text.substr(from, i - from));
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    from = i + 1;
  }
  return out + StringToUtf8(text.substr(from));
}

// Replaces the contents of `out`, and reuses its room when the text is ASCII. The slow path at the
// end runs only when the plain conversion left a replacement character.
void DecodeText(std::string_view utf8, String& out) {
  if (IsAsciiText(utf8)) {
    // ASCII widens unit for unit, in place: assign() from bytes would widen into a temporary first.
    out.resize(utf8.size());
    std::copy(utf8.begin(), utf8.end(), out.begin());
    return;
  }
  out = Utf8ToString(utf8);
  // A replacement character may also stand in the text itself. Then the loop below finds no lone
  // surrogate and the last line decodes the whole text again, with the same result.
  if (out.find(u'\uFFFD') == String::npos) return;
  // Perhaps a surrogate without its pair: decode around each.
  out.clear();
  size_t from = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    size_t n = LoneSurrogateAt(utf8, i);
    if (n == 0) continue;
    out += Utf8ToString(utf8.substr(from, i - from));
    // Takes the payload bits back out: ED B0 80 gives (0xD << 12) | (0x30 << 6) | 0 = 0xDC00.
    out += static_cast<char16_t>(((utf8[i] & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
    // One less than the sequence length, because the loop adds one itself.
    i += n - 1;
    from = i + 1;
  }
  out += Utf8ToString(utf8.substr(from));
}

}  // namespace

// Counts UTF-16 units, not characters: a character outside the basic plane counts as two. Text
// that is not ASCII is decoded in full just to be measured.
size_t Utf16Length(std::string_view utf8) {
  if (IsAsciiText(utf8)) return utf8.size();
  String text;
  DecodeText(utf8, text);
  return text.size();
}

void TDataColumn::Clear() {
  // A streamed data set clears its columns for every record: only what is in use.
  FNulls.clear();
  // Only the vector that FKind uses is emptied. clear() keeps its capacity, so the next record
  // refills it without allocating.
  switch (FKind) {
    case vkInteger:
    case vkCurrency: FIntegers.clear(); break;
    case vkBoolean: FBooleans.clear(); break;
    case vkText:
    case vkBytes: FEnds.clear(); break;
    default: FReals.clear(); break;
  }
  FArena.clear();
  if (!FTextCells.empty()) FTextCells.clear();
  // The cell numbers start again from 0, so a cached decoded cell would otherwise be returned for
  // the next record's cell of the same number.
  FDecodedCell = SIZE_MAX;
  FRows = 0;
  if (FSparse) {
    FSparse = false;
    FRowOfCell.clear();
  }
}

// `arenaBytes` matters only to text and bytes columns, the kinds whose contents regularly go to
// the arena. Reserving changes no rows.
void TDataColumn::Reserve(size_t values, size_t arenaBytes) {
  FNulls.reserve(values);
  switch (FKind) {
    case vkInteger:
    case vkCurrency: FIntegers.reserve(values); break;
    case vkFloat:
    case vkDate:
    case vkTime:
    case vkDateTime: FReals.reserve(values); break;
    case vkBoolean: FBooleans.reserve(values); break;
    case vkText:
    case vkBytes:
      FEnds.reserve(values);
      FArena.reserve(arenaBytes);
      break;
    case vkNull: break;
  }
}

// Every cell has its place in the kind's storage; a null or a text cell gets a placeholder there.
void TDataColumn::MarkValue(bool null) {
  FNulls.push_back(null);
  // Records the row before FRows is advanced, so the entry is the row of the cell being added. The
  // entries therefore rise strictly, which the binary search in Value needs.
  if (FSparse) FRowOfCell.push_back(FRows);
  ++FRows;
}

// Makes the next appended value land on `row`. With FRows 2, a skip to 5 adds three nulls, while a
// skip to 100 turns the column sparse. A row already passed is ignored, and a sparse column stays
// sparse until Clear.
void TDataColumn::SkipTo(size_t row) {
  if (row <= FRows) return;
  // A few rows between two values are kept as nulls; beyond that the column keeps the rows of its
  // values instead, so that skipping costs nothing per row.
  constexpr size_t kNullsKept = 4;
  if (!FSparse && row - FRows <= kNullsKept) {
    while (FRows < row) AppendNull();
    return;
  }
  if (!FSparse) {
    // Up to now cell i held row i; writing that mapping out lets the old cells be found by the
    // same search as the later ones.
    FRowOfCell.resize(Cells());
    std::iota(FRowOfCell.begin(), FRowOfCell.end(), size_t{0});
    FSparse = true;
  }
  // No cell is stored for the rows passed over. Value finds no entry for them and returns an empty
  // value.
  FRows = row;
}

void TDataColumn::AppendNull() {
  MarkValue(true);
  switch (FKind) {
    case vkInteger:
    case vkCurrency: FIntegers.push_back(0); break;
    case vkFloat:
    case vkDate:
    case vkTime:
    case vkDateTime: FReals.push_back(0); break;
    case vkBoolean: FBooleans.push_back(false); break;
    case vkText:
    // An end equal to the previous one makes an empty range, so the following cell still starts at
    // the right byte.
    case vkBytes: FEnds.push_back(FArena.size()); break;
    case vkNull: break;
  }
}

// Serves currency columns too; AppendParsed hands it the amount already scaled by 10,000.
void TDataColumn::AppendInteger(int64_t v) {
  MarkValue(false);
  FIntegers.push_back(v);
}

void TDataColumn::AppendReal(double v) {
  MarkValue(false);
  FReals.push_back(v);
}

void TDataColumn::AppendBoolean(bool v) {
  MarkValue(false);
  FBooleans.push_back(v);
}

void TDataColumn::EndTextCell(size_t begin) {
  // In a text column a cell begins where the previous one ends, so `begin` need not be kept. Other
  // kinds have no such chain for text and store both bounds in FTextCells.
  if (FKind == vkText) {
    FEnds.push_back(FArena.size());
    return;
  }
  // A cell kept as text in a column of another kind.
  FTextCells.emplace(Cells() - 1, std::make_pair(begin, FArena.size()));
  // The kind's own vector still gets a placeholder, otherwise later cells would have different
  // indexes in FNulls and in the values. For bytes, the end moves past the text so that the next
  // cell does not include it.
  switch (FKind) {
    case vkInteger:
    case vkCurrency: FIntegers.push_back(0); break;
    case vkBoolean: FBooleans.push_back(false); break;
    case vkBytes: FEnds.push_back(FArena.size()); break;
    default: FReals.push_back(0); break;
  }
}

void TDataColumn::AppendText(StringView text) { AppendTextUtf8(EncodeText(text)); }

void TDataColumn::AppendTextUtf8(std::string_view utf8) {
  MarkValue(false);
  size_t begin = FArena.size();
  FArena.append(utf8);
  EndTextCell(begin);
}

void TDataColumn::AppendBytes(const uint8_t* data, size_t length) {
  MarkValue(false);
  FArena.append(reinterpret_cast<const char*>(data), length);
  FEnds.push_back(FArena.size());
}

bool TDataColumn::AppendBase64(std::string_view text) {
  // Decoding goes straight into the arena, so the old size is needed to cut off what a failed
  // decode left behind. The cell is marked only after success; a refused text leaves the column as
  // it was.
  size_t begin = FArena.size();
  if (!DecodeBase64(text, FArena)) {
    FArena.resize(begin);
    return false;
  }
  MarkValue(false);
  FEnds.push_back(FArena.size());
  return true;
}

// Parses before it appends: on false no cell has been added, and the caller can still store the
// row in another way, such as AppendTextUtf8 or AppendNull. A text column accepts whatever it is
// given.
bool TDataColumn::AppendParsed(std::string_view text) {
  switch (FKind) {
    case vkText: AppendTextUtf8(text); return true;
    case vkInteger: {
      int64_t i;
      if (!ParseInteger(text, i)) return false;
      AppendInteger(i);
      return true;
    }
    case vkCurrency: {
      int64_t c;
      if (!ParseScaled(text, c)) return false;
      AppendInteger(c);
      return true;
    }
    case vkFloat: {
      double d;
      if (!ParseReal(text, d)) return false;
      AppendReal(d);
      return true;
    }
    case vkBoolean: {
      bool b;
      if (!ParseBoolean(text, b)) return false;
      AppendBoolean(b);
      return true;
    }
    case vkDate:
    case vkTime:
    case vkDateTime: {
      TDateTime d;
      if (!ParseIsoOfKind(text, FKind, d)) return false;
      AppendReal(d);
      return true;
    }
    case vkBytes: return AppendBase64(text);
    case vkNull: break;
  }
  return false;
}

TFieldValue TDataColumn::TextValue(size_t cell, size_t begin, size_t end) const {
  // One decoded cell is cached per column, so reading the same cell repeatedly decodes it once.
  // Asking for another cell overwrites FDecoded.
  if (FDecodedCell != cell) {
    DecodeText(std::string_view(FArena.data() + begin, end - begin), FDecoded);
    FDecodedCell = cell;
  }
  return TFieldValue::MakeText(FDecoded);
}

// Looks up in a fixed order: range, sparse row, null flag, cells kept as text, then the kind's
// storage. A row beyond the last one is an empty value, not an error, so trailing gaps in a record
// need no cells.
TFieldValue TDataColumn::Value(size_t row) const {
  if (row >= FRows) return {};
  size_t cell = row;
  if (FSparse) {
    // With cells for rows 0, 1 and 50, row 50 is found as cell 2; row 7 also lands on the entry
    // 50, which differs, and so has no value.
    const auto it = std::lower_bound(FRowOfCell.begin(), FRowOfCell.end(), row);
    if (it == FRowOfCell.end() || *it != row) return {};
    cell = static_cast<size_t>(it - FRowOfCell.begin());
  }
  if (FNulls[cell]) return {};
  // Must come before the switch: for these cells the kind's vector holds only a placeholder such
  // as 0.
  if (!FTextCells.empty()) {
    auto it = FTextCells.find(cell);
    if (it != FTextCells.end()) return TextValue(cell, it->second.first, it->second.second);
  }
  switch (FKind) {
    case vkText: return TextValue(cell, cell == 0 ? 0 : FEnds[cell - 1], FEnds[cell]);
    case vkBytes: {
      size_t begin = cell == 0 ? 0 : FEnds[cell - 1];
      return TFieldValue::MakeBytes(reinterpret_cast<const uint8_t*>(FArena.data()) + begin, FEnds[cell] - begin);
    }
    case vkInteger: return TFieldValue::MakeInteger(FIntegers[cell]);
    case vkCurrency: return TFieldValue::MakeCurrency(FIntegers[cell]);
    case vkFloat: return TFieldValue::MakeFloat(FReals[cell]);
    case vkBoolean: return TFieldValue::MakeBoolean(FBooleans[cell]);
    case vkDate:
    case vkTime:
    case vkDateTime: return TFieldValue::MakeDateTime(FKind, FReals[cell]);
    case vkNull: break;
  }
  return {};
}

void TDataColumn::ShrinkToFit() {
  FRowOfCell.shrink_to_fit();
  FNulls.shrink_to_fit();
  FIntegers.shrink_to_fit();
  FReals.shrink_to_fit();
  FBooleans.shrink_to_fit();
  FArena.shrink_to_fit();
  FEnds.shrink_to_fit();
}

void TColumnProfile::See(const TFieldValue& v) {
  if (v.Kind == vkText) SeeTextLength(v.Length);
  if (v.Kind == vkInteger) SeeInteger(v.Int);
}

// The answer holds only for the values seen so far: one integer beyond 32 bits later on turns
// ftInteger into ftLargeint. A column whose type never became known is a string.
TFieldType TColumnProfile::FieldType() const {
  if (Type == ftUnknown) return ftString;
  if (Type == ftInteger && !IntegersFit32) return ftLargeint;
  return Type;
}

// Zero means that the type takes no size (not text, or a blob). A text column in which only empty
// values were seen still gets size 1, and lengths beyond int are capped.
int TColumnProfile::FieldSize() const {
  TFieldType type = FieldType();
  if (FieldTypeValueKind(type) != vkText || IsBlobFieldType(type)) return 0;
  size_t n = MaxTextLength;
  return n == 0 ? 1 : n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// Data sets over a source

void TQzColumnDataSet::SetColumns(const std::string& source, const std::vector<TColumnDef>& defs) {
  // FColumns, FArenaBytes and FValues run parallel to the fields and share the field index, so
  // they are emptied and refilled together.
  ClearFields();
  FColumns.clear();
  FArenaBytes.clear();
  FValues.clear();
  FFilled.clear();
  for (const TColumnDef& def : defs) {
    // Looked up before AddField, so that a definition is compared with the earlier ones and not
    // with itself.
    if (FindField(def.Name)) SourceError(source, 0, "duplicate field name " + QuoteValue(StringToUtf8(def.Name)));
    AddField(def.Name, def.Type, def.Size);
    FColumns.emplace_back(FieldTypeValueKind(def.Type));
    FArenaBytes.push_back(def.ArenaBytes);
    FValues.push_back(def.Values);
  }
}

void TQzColumnDataSet::SourceError(const std::string& file, size_t line, const std::string& message) const {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line);
  DatabaseError(Utf8ToString(text + ": " + message));
}

void TQzColumnDataSet::SetAccess(TDataSetAccess access) {
  // A filtered set never streams, because its index refers to rows that must stay in the columns.
  bool stream = access == daForwardOnce && !Filtered();
  if (stream == FStream) return;
  FStream = stream;
  if (!stream || !Active() || FHeld <= 1) return;
  // Hold only the current record from now on.
  int current = CurrentRecord();
  // The current position is taken first, because restarting drops every record. The source is then
  // read again from its start up to that record, holding only that one.
  RestartSource();
  if (current >= 0) ReadUpTo(current);
}

void TQzColumnDataSet::DropRecords() {
  // With sparse records only the columns that RecordColumn listed hold anything, so a wide data
  // set does not pay for its empty columns at every record.
  if (FSparse) {
    for (size_t field : FFilled) FColumns[field].Clear();
    FFilled.clear();
  } else {
    for (TDataColumn& column : FColumns) column.Clear();
  }
  FFirstHeld = 0;
  FHeld = 0;
}

// For sources whose records may lack fields: only the fields present ask for their column. FHeld
// still excludes the record being appended, so it is that record's row, and SkipTo accounts for
// the records in which the field was missing.
TDataColumn& TQzColumnDataSet::RecordColumn(size_t field) {
  FSparse = true;
  TDataColumn& column = FColumns[field];
  // Listed while the column is still empty, so that DropRecords finds it again.
  if (column.Count() == 0) FFilled.push_back(field);
  column.SkipTo(static_cast<size_t>(FHeld));
  return column;
}

// FCount and FSeen are left alone: the same source is read again, so its count and the records
// known to exist still apply. StartRun and MasterChanged reset them when that is no longer so.
void TQzColumnDataSet::RestartSource() {
  DropRecords();
  FRead = 0;
  FSourceAtEnd = false;
  SourceRestart();
}

// Reads forward only, from FRead on, and returns false when the source ends before `record`.
// InternalSeek handles records already passed.
bool TQzColumnDataSet::ReadUpTo(int record) {
  // The value count limits the room as well, since a column with few values does not need a cell
  // for every record.
  if (FRead == 0 && !FStream && FCount > 0)  // room for every record at once (untouched room costs no memory)
    for (size_t i = 0; i < FColumns.size(); ++i)
      FColumns[i].Reserve(std::min(static_cast<size_t>(FCount), FValues[i]), FArenaBytes[i]);
  while (FRead <= record) {
    // Reaching the end makes the count exact and replaces an earlier one that was too high. The
    // flag keeps later calls from fetching past the end.
    if (FSourceAtEnd || !SourceFetch()) {
      FSourceAtEnd = true;
      FCount = FRead;
      return false;
    }
    ++FRead;
    FSeen = std::max(FSeen, FRead);
    if (FStream) {
      // With FRead 3 and record 5 asked for, records 3 and 4 are fetched but not appended; record
      // 5 becomes row 0 and FFirstHeld becomes 5.
      if (FRead <= record) continue;  // passed over: only the record asked for is held
      DropRecords();
      FFirstHeld = record;
    }
    SourceAppend(FColumns);
    ++FHeld;
  }
  return true;
}

void TQzColumnDataSet::ReadToEnd() {
  // Each call asks for exactly one record more than was read, until the source has none.
  while (ReadUpTo(FRead)) {
  }
}

// Must succeed before GetFieldValue is asked for the record. With a view only the range needs
// checking, since a filtered set has its records in memory already.
bool TQzColumnDataSet::InternalSeek(int record) {
  if (FView) return record < static_cast<int>(FView->size());
  if (record >= FFirstHeld && record < FFirstHeld + FHeld) return true;
  if (record < FRead) {
    // Back before what is held: read the source again, and keep what is read from now on, so that
    // navigation does not read it again and again.
    FStream = false;
    RestartSource();
  }
  return ReadUpTo(record);
}

// Returns -1 for an empty set. When streaming, the count is taken first so that the last record
// can be asked for by number and held.
int TQzColumnDataSet::InternalLast() {
  if (FView) return static_cast<int>(FView->size()) - 1;
  if (!FStream) {
    ReadToEnd();
    return FRead - 1;
  }
  int count = InternalRecordCount();
  if (count > 0 && !InternalSeek(count - 1)) {
    // The source holds fewer records than counted before; now it is read to its end.
    count = FRead;
    // The failed seek may have passed over the real last record without holding it, so the source
    // is read once more, now with the right count.
    RestartSource();
    if (count > 0) ReadUpTo(count - 1);
  }
  return count - 1;
}

// Tries the cheapest answer first: the view, a source read to its end, a count already known. Only
// then does it read everything or ask the source.
int TQzColumnDataSet::InternalRecordCount() {
  if (FView) return static_cast<int>(FView->size());
  if (FSourceAtEnd) return FRead;
  if (FCount >= 0) return FCount;
  if (!FStream) {
    ReadToEnd();
    return FRead;
  }
  FCount = SourceCount();
  // A negative answer means that the source gave no count, so the rest is fetched without being
  // appended.
  if (FCount < 0) {
    // Counting on from here; the record held stays readable, and a later move reads the source
    // again.
    while (SourceFetch()) FSeen = std::max(FSeen, ++FRead);
    FSourceAtEnd = true;
    FCount = FRead;
  }
  return FCount;
}

bool TQzColumnDataSet::InternalRecordExists(int record) {
  // A bookmark of the current records was taken on a record read before.
  return FView ? record < static_cast<int>(FView->size()) : record < FSeen;
}

TFieldValue TQzColumnDataSet::GetFieldValue(int record, int field) {
  // A view entry is itself a row number, since a filtered set holds its records from 0 on. Without
  // a view the row counts from the first record held: with FFirstHeld 5, record 5 is row 0.
  size_t row = FView ? static_cast<size_t>((*FView)[static_cast<size_t>(record)]) : static_cast<size_t>(record - FFirstHeld);
  return FColumns[static_cast<size_t>(field)].Value(row);
}

void TQzColumnDataSet::InternalOpen() {
  // Comes first, so that an unlinked master is reported before the source is bound or read.
  CheckMastersLinked();
  StartRun();
}

void TQzColumnDataSet::InternalClose() {
  // FView points into FFilterIndex and must be let go before the index is emptied.
  FView = nullptr;
  FFilterIndex.clear();
  RestartSource();
  for (TDataColumn& column : FColumns) column = TDataColumn(column.Kind());  // frees the room
}

void TQzColumnDataSet::StartRun() {
  // A run starts with binding, then the restart, so that the first fetch follows both. FSeen is
  // reset because records of the previous run no longer count as existing.
  SourceBind();
  RestartSource();
  FSeen = 0;
  if (!Filtered()) return;
  // From here on every record is needed: the index built below stores row numbers, and a streamed
  // set would hold only one row.
  FStream = false;
  ReadToEnd();
  BuildFilterIndex();
  SelectFilteredRecords();
}

void TQzColumnDataSet::MasterChanged(TDataSet& master) {
  if (!Active()) return;
  // Only a reference from the query can change which records the source gives. If the master is
  // used by filters alone, the records in memory stay and another list is picked from the index.
  bool rerun = false;
  for (const TMasterReference& ref : FReferences)
    if (ref.FromQuery && ref.Master == &master) rerun = true;
  RenewBookmarks();
  if (rerun) {
    // The count belonged to the old run; left in place it would also size the columns for the new
    // one.
    FCount = -1;
    StartRun();
  } else {
    SelectFilteredRecords();
  }
  First();
}

void TQzColumnDataSet::MasterDestroyed(TDataSet& master) {
  // Afterwards MasterValue gives an empty value for these references, and CheckMastersLinked
  // refuses to open the set until it is linked again.
  for (TMasterReference& ref : FReferences)
    if (ref.Master == &master) {
      ref.Master = nullptr;
      ref.FieldIndex = -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Masters

size_t TQzColumnDataSet::AddMasterReference(StringView dataSet, StringView field) {
  // The returned index is what MasterValue expects, and the same name in any letter case gets the
  // same index. Filter references are not shared, because they carry their own text for messages
  // and do not cause a new run.
  for (size_t i = 0; i < FReferences.size(); ++i)
    if (FReferences[i].FromQuery && SameText(FReferences[i].DataSet, dataSet) && SameText(FReferences[i].Field, field))
      return i;
  TMasterReference ref;
  ref.DataSet = String(dataSet);
  ref.Field = String(field);
  ref.Origin = u"the query";
  ref.FromQuery = true;
  FReferences.push_back(std::move(ref));
  return FReferences.size() - 1;
}

// "CustNo=Customer.Id" compares the field CustNo of this set with the field Id of the data set
// Customer. Only the first '=' separates the two sides, and blanks around each are dropped.
void TQzColumnDataSet::AddMasterFilter(StringView condition) {
  if (Active()) DatabaseError(u"Cannot perform this operation on an open dataset");
  // The code after each call relies on DatabaseError not returning.
  auto malformed = [&] {
    DatabaseError(u"the filter '" + String(condition) + u"' is not of the form field=DataSet.Field");
  };
  size_t equals = condition.find(u'=');
  if (equals == StringView::npos) malformed();
  String field = Trim(condition.substr(0, equals));
  TQualifiedName master;
  if (field.empty() || !SplitQualifiedName(Trim(condition.substr(equals + 1)), master)) malformed();
  TMasterReference ref;
  ref.DataSet = master.DataSet;
  ref.Field = master.Field;
  ref.Origin = u"the filter '" + String(condition) + u"'";
  FReferences.push_back(std::move(ref));
  // The field index stays -1 until LinkMasters, since the fields need not exist yet; Reference is
  // the index of the entry just added.
  FFilter.push_back({field, -1, FReferences.size() - 1});
}

std::vector<String> TQzColumnDataSet::MasterNames() const {
  std::vector<String> names;
  for (const TMasterReference& ref : FReferences) {
    // Names are compared without regard to case, and the spelling and position of the first
    // mention are kept.
    bool seen = false;
    for (const String& name : names) seen = seen || SameText(name, ref.DataSet);
    if (!seen) names.push_back(ref.DataSet);
  }
  return names;
}

std::pair<TDataSet*, int> TQzColumnDataSet::Resolve(const TMasterReference& ref, const std::vector<TDataSet*>& dataSets,
                                                     bool requireFields) const {
  String names = ref.DataSet + u"." + ref.Field;
  TDataSet* master = nullptr;
  for (TDataSet* ds : dataSets)
    if (ds && SameText(ds->Name(), ref.DataSet)) master = ds;
  if (!master) DatabaseError(ref.Origin + u" names " + names + u", but there is no data set '" + ref.DataSet + u"'");
  if (master == this) DatabaseError(ref.Origin + u" names " + names + u": a data set cannot follow itself");
  // A mere check of the names may run before the master has its fields; then only its existence is
  // tested and -1 stands for the unknown field. LinkMasters requires the fields and never gets -1.
  if (!requireFields && master->FieldCount() == 0) return {master, -1};
  TField* field = master->FindField(ref.Field);
  if (!field)
    DatabaseError(ref.Origin + u" names " + names + u", but '" + master->Name() + u"' has no field '" + ref.Field + u"'");
  return {master, field->Index()};
}

void TQzColumnDataSet::CheckFilterFields() const {
  for (const TFilterCondition& condition : FFilter)
    if (!FindField(condition.Field))
      DatabaseError(FReferences[condition.Reference].Origin + u" names the field '" + condition.Field +
                    u"', which this data set does not have");
}

// Reports wrong names without linking anything, so it may be called before the masters are open.
void TQzColumnDataSet::CheckMasterNames(const std::vector<TDataSet*>& dataSets) const {
  for (const TMasterReference& ref : FReferences) Resolve(ref, dataSets, false);
  CheckFilterFields();
}

void TQzColumnDataSet::LinkMasters(const std::vector<TDataSet*>& dataSets) {
  for (TMasterReference& ref : FReferences) {
    auto [master, field] = Resolve(ref, dataSets, true);
    master->AddDetail(*this);
    ref.Master = master;
    ref.FieldIndex = field;
  }
  // Has to precede the next line, which uses the result of FindField without testing it.
  CheckFilterFields();
  for (TFilterCondition& condition : FFilter) condition.FieldIndex = FindField(condition.Field)->Index();
}

void TQzColumnDataSet::CheckMastersLinked() const {
  for (const TMasterReference& ref : FReferences)
    if (!ref.Master)
      DatabaseError(ref.Origin + u" names " + ref.DataSet + u"." + ref.Field +
                    u", which is not linked to a data set (open the data sets together)");
}

TFieldValue TQzColumnDataSet::MasterValue(size_t reference) const {
  const TMasterReference& ref = FReferences[reference];
  // A master that is closed or destroyed gives an empty value instead of an error.
  if (!ref.Master || !ref.Master->Active()) return {};
  return ref.Master->Fields()[ref.FieldIndex].Value();
}

void TQzColumnDataSet::BuildFilterIndex() {
  // Rows and record numbers agree here because the whole source was read from record 0. A key
  // joins the values in the order of FFilter, and SelectFilteredRecords must build its key in the
  // same order to find it.
  FFilterIndex.clear();
  std::string key;
  for (int record = 0; record < FRead; ++record) {
    key.clear();
    bool any = true;
    for (const TFilterCondition& condition : FFilter)
      any = any && AppendMatchKey(key, FColumns[static_cast<size_t>(condition.FieldIndex)].Value(static_cast<size_t>(record)));
    // A record with a value that gives no match key is left out of the index, so no master value
    // can select it. The numbers in each list rise, which keeps the order of the source.
    if (any) FFilterIndex[key].push_back(record);
  }
}

void TQzColumnDataSet::SelectFilteredRecords() {
  // A null FView means "not filtered", so a search without a match needs a real but empty list to
  // point to. It is static because FView outlives this call.
  static const std::vector<int> kNone;
  std::string key;
  bool any = true;
  for (const TFilterCondition& condition : FFilter) any = any && AppendMatchKey(key, MasterValue(condition.Reference));
  auto it = any ? FFilterIndex.find(key) : FFilterIndex.end();
  FView = it == FFilterIndex.end() ? &kNone : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Type names

namespace {

struct NamedType {
  const char* Name;
  TFieldType Type;
};

// Type names as they may be written in a definition; FieldTypeNames lists them in this order.
constexpr NamedType kTypeNames[] = {
    {"string", ftString},     {"integer", ftInteger}, {"float", ftFloat},       {"number", ftBCD},
    {"currency", ftCurrency}, {"boolean", ftBoolean}, {"date", ftDate},         {"datetime", ftDateTime},
    {"time", ftTime},         {"memo", ftMemo},       {"blob", ftBlob},         {"graphic", ftGraphic},
};

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts are needed because tolower is undefined for negative values, which char can have for
  // bytes from 0x80 on.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Leaves `type` untouched when the name is unknown.
bool FieldTypeByName(std::string_view name, TFieldType& type) {
  for (const NamedType& t : kTypeNames)
    if (SameAscii(name, t.Name)) {
      type = t.Type;
      return true;
    }
  return false;
}

std::string FieldTypeNames() {
  std::string names;
  for (const NamedType& t : kTypeNames) {
    if (!names.empty()) names += ", ";
    names += t.Name;
  }
  return names;
}

// ---------------------------------------------------------------------------------------------
// Reading values from text

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `pos`, as a number; false when they are not all digits.
bool Digits(std::string_view s, size_t pos, size_t count, int& value) {
  // The length test here lets callers ask for digits at positions that the text may not reach.
  if (pos + count > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(s[i])) return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD" at the start of `s`.
bool DatePart(std::string_view s, TDateTime& result) {
  int y, m, d;
  // The size test protects the direct reads of s[4] and s[7]. Text after the tenth character is
  // left to the caller, and TryEncodeDate refuses days that do not exist.
  return s.size() >= 10 && Digits(s, 0, 4, y) && s[4] == '-' && Digits(s, 5, 2, m) && s[7] == '-' &&
         Digits(s, 8, 2, d) && TryEncodeDate(y, m, d, result);
}

// "hh:mm[:ss[.fff]]" making up the whole of `s`; the fraction rounds to the millisecond.
bool TimePart(std::string_view s, TDateTime& result) {
  int h, n, sec = 0;
  if (!(Digits(s, 0, 2, h) && s.size() >= 5 && s[2] == ':' && Digits(s, 3, 2, n))) return false;
  size_t pos = 5;
  double fraction = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!Digits(s, pos + 1, 2, sec)) return false;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      double scale = 0.1;
      size_t digits = 0;
      // Each digit counts a tenth of the one before: ".25" adds 0.2 and 0.05, which becomes 250
      // milliseconds. A point without digits is refused.
      for (++pos; pos < s.size() && IsDigit(s[pos]); ++pos, ++digits, scale /= 10) fraction += (s[pos] - '0') * scale;
      if (digits == 0) return false;
    }
  }
  // Refuses whatever is left over, such as a zone offset like "+02:00".
  if (pos != s.size()) return false;
  if (h > 23 || n > 59 || sec > 59) return false;
  double ms = std::nearbyint(fraction * 1000);
  // The result is a fraction of a day: 06:00 is 21,600,000 of 86,400,000 milliseconds, or 0.25. A
  // fraction that rounds up to 1000 milliseconds simply carries into the next second in the sum.
  result = ((h * 60.0 + n) * 60.0 + sec) * 1000.0 / MSecsPerDay + ms / MSecsPerDay;
  return true;
}

}  // namespace

bool ParseIsoDate(std::string_view s, TDateTime& result) { return s.size() == 10 && DatePart(s, result); }

bool ParseIsoDateTime(std::string_view s, TDateTime& result) {
  if (!DatePart(s, result)) return false;
  if (s.size() == 10) return true;
  if (s[10] != ' ' && s[10] != 'T') return false;
  std::string_view time = s.substr(11);
  if (!time.empty() && time.back() == 'Z') time.remove_suffix(1);  // UTC; the serial has no zone
  TDateTime t;
  if (!TimePart(time, t)) return false;
  // In a TDateTime the fraction counts away from zero even before day 0, so 06:00 on day -2 is
  // -2.25 and not -1.75.
  result = result < 0 ? result - t : result + t;
  return true;
}

bool ParseIsoTime(std::string_view s, TDateTime& result) { return TimePart(s, result); }

std::string FormatIsoText(TValueKind kind, TDateTime serial) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(serial, y, mo, d, h, mi, s, ms);
  char buffer[48];
  if (kind == vkDate)
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, mo, d);
  else if (kind == vkTime)
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, mi, s);
  else
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  std::string text = buffer;
  // Milliseconds appear only when there are some, padded to three digits: 5 becomes ".005".
  if (kind != vkDate && ms != 0) {
    std::snprintf(buffer, sizeof buffer, ".%03d", ms);
    text += buffer;
  }
  return text;
}

bool ParseIsoOfKind(std::string_view s, TValueKind kind, TDateTime& result) {
  // The two forms exclude each other, a time having ':' as its third character where a date has a
  // digit. The order of the attempts therefore saves work but does not change the result.
  switch (kind) {
    case vkDate: return ParseIsoDateTime(s, result);
    case vkTime: return ParseIsoTime(s, result) || ParseIsoDateTime(s, result);
    case vkDateTime: return ParseIsoDateTime(s, result) || ParseIsoTime(s, result);
    default: return false;
  }
}

bool ParseInteger(std::string_view s, int64_t& result) {
  // One optional sign and digits only (from_chars alone would also take "-" after a "+").
  size_t digitsFrom = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (digitsFrom == s.size()) return false;
  for (size_t i = digitsFrom; i < s.size(); ++i)
    if (!IsDigit(s[i])) return false;
  // from_chars takes a minus but not a plus, so only the plus is stepped over. A number beyond 64
  // bits, such as 9223372036854775808, comes back as an error and is refused.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), result);
  return ec == std::errc() && ptr == s.data() + s.size();
}

namespace {

// The parts of a decimal text: sign, the digits without the point, and where the point stands
// among them (after `point` digits; may lie outside them after an exponent).
struct Decimal {
  bool Negative = false;
  std::string_view Mantissa;  // digits and at most one '.'
  // Power of ten applied to the mantissa: "1.25e2" has the mantissa "1.25" and the exponent 2.
  int64_t Exponent = 0;
};

// [+-]digits[.digits][(e|E)[+-]digits], at least one digit before or after the point.
bool SplitDecimal(std::string_view s, Decimal& d) {
  size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) d.Negative = s[pos++] == '-';
  size_t start = pos, digits = 0;
  bool point = false;
  for (; pos < s.size(); ++pos) {
    if (IsDigit(s[pos]))
      ++digits;
    else if (s[pos] == '.' && !point)
      point = true;
    else
      break;
  }
  // Refuses a lone sign, a lone point and "e5".
  if (digits == 0) return false;
  d.Mantissa = s.substr(start, pos - start);
  if (pos == s.size()) return true;
  if (s[pos] != 'e' && s[pos] != 'E') return false;
  ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos == s.size()) return false;
  for (; pos < s.size(); ++pos) {
    if (!IsDigit(s[pos])) return false;
    // Stops growing once it has six digits, so a very long exponent cannot overflow, while its
    // remaining characters are still checked to be digits.
    if (d.Exponent < 100000) d.Exponent = d.Exponent * 10 + (s[pos] - '0');
  }
  if (negative) d.Exponent = -d.Exponent;
  return true;
}

}  // namespace

bool ParseReal(std::string_view s, double& result) {
  Decimal d;
  if (!SplitDecimal(s, d)) return false;
  // from_chars reads the form checked above (it takes no '+' and would also take "inf" and "nan").
  const char* begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), result);
  return ec == std::errc() && ptr == s.data() + s.size();  // beyond the double's range: not a number
}

// Works on the digits themselves, not through a double, so that decimal amounts are not disturbed
// by binary fractions.
bool ParseScaled(std::string_view s, int64_t& result) {
  Decimal d;
  if (!SplitDecimal(s, d)) return false;
  // Digits in order, and the count of them before the point once scaled by 10,000.
  size_t pointAt = d.Mantissa.find('.');
  int64_t intDigits = static_cast<int64_t>(pointAt == std::string_view::npos ? d.Mantissa.size() : pointAt);
  // "12.34567" has 2 digits before the point, so 6 are kept: 123456, and the next digit, 7, rounds
  // it to 123457. For "1e-9" this is -4; no digit is kept and the result is 0.
  int64_t keep = intDigits + d.Exponent + 4;  // digits that make up the scaled whole number
  uint64_t value = 0;
  int64_t index = 0;
  int roundDigit = 0;
  bool stickyNonZero = false;
  for (char c : d.Mantissa) {
    if (c == '.') continue;
    int digit = c - '0';
    if (index < keep) {
      // Tested before multiplying, since unsigned arithmetic would wrap without a sign of it.
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    } else if (index == keep) {
      roundDigit = digit;
    } else if (digit != 0) {
      stickyNonZero = true;
    }
    ++index;
  }
  // "5" keeps 5 digits but has one, so four zeros are added: 50000.
  for (; index < keep; ++index) {  // the point stands beyond the digits given
    if (value > UINT64_MAX / 10) return false;
    value *= 10;
  }
  // An exact half goes to the even neighbour: 0.00005 becomes 0 and 0.00015 becomes 2. Any nonzero
  // digit after the 5 makes it more than a half and rounds up.
  if (roundDigit > 5 || (roundDigit == 5 && (stickyNonZero || value % 2 == 1))) ++value;
  if (value > static_cast<uint64_t>(INT64_MAX)) return false;
  result = d.Negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return true;
}

bool ParseBoolean(std::string_view s, bool& result) {
  if (SameAscii(s, "true") || s == "1") {
    result = true;
    return true;
  }
  if (SameAscii(s, "false") || s == "0") {
    result = false;
    return true;
  }
  return false;
}

namespace {

// Appends to `out` and may already have added bytes when it returns false, so a caller that wants
// nothing kept must cut them off, as AppendBase64 does. Characters outside the alphabet, blanks
// and line breaks included, make it fail.
template <typename Bytes>
bool DecodeBase64Into(std::string_view s, Bytes& out) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  // The padding is gone by now, and one character left over holds 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return false;
  uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    int v = sextet(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two characters carry 12 bits: "TQ" is 19 and 16, together 1232, and dropping the low 4 bits
  // leaves 77, the letter M.
  if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
  // Three characters carry 18 bits, of which the upper 16 are the two bytes.
  if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return true;
}

// Up to `count` characters of UTF-8 text: the length in bytes, and whether the text goes on.
size_t PrefixOfCharacters(std::string_view utf8, size_t count, size_t& characters) {
  characters = 0;
  size_t i = 0;
  for (; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;  // continues a character
    // Tested at the first byte of the next character, so the continuation bytes of the last one
    // counted still belong to the prefix.
    if (characters == count) break;
    ++characters;
  }
  return i;
}

constexpr size_t kQuotedCharacters = 80;

// The text whole, or its beginning and "..." and, after `close`, its length.
std::string Shortened(std::string_view utf8, const char* open, const char* close) {
  size_t characters;
  size_t prefix = PrefixOfCharacters(utf8, kQuotedCharacters, characters);
  if (prefix == utf8.size()) return open + std::string(utf8) + close;
  // The characters of the prefix are already counted; the loop adds the rest by their first bytes.
  size_t total = characters;
  for (size_t i = prefix; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++total;
  return open + std::string(utf8.substr(0, prefix)) + "..." + close + " (" + std::to_string(total) + " characters)";
}

}  // namespace

bool DecodeBase64(std::string_view s, std::vector<uint8_t>& out) { return DecodeBase64Into(s, out); }
bool DecodeBase64(std::string_view s, std::string& out) { return DecodeBase64Into(s, out); }

// Makes the names distinct without regard to case: the first holder keeps its name and later ones
// get "_1", "_2" and so on. The names A, a, A_1 become A, a_2, A_1, because a suffix that another
// column already uses is passed over.
void NumberRepeatedNames(std::vector<String>& names) {
  std::unordered_map<String, int> taken;  // upper-case name -> columns that hold it now
  for (const String& name : names) ++taken[UpperCase(name)];
  std::unordered_set<String> earlier;
  for (String& name : names) {
    String folded = UpperCase(name);
    if (earlier.count(folded)) {
      // This column gives up the shared name; the earlier holder still counts, so the loop below
      // runs at least once.
      --taken[folded];
      String base = name;
      for (int n = 1; taken[UpperCase(name)] > 0; ++n) name = base + u"_" + IntToStr(n);
      folded = UpperCase(name);
      ++taken[folded];
    }
    earlier.insert(folded);
  }
}

std::string QuoteValue(std::string_view utf8) { return Shortened(utf8, "'", "'"); }
std::string ShortValue(std::string_view utf8) { return Shortened(utf8, "", ""); }
std::string NotOnlyReadingMessage(std::string_view sql) {
  return "the query must only read, but this statement could change a database or write a file: " + QuoteValue(sql);
}

// ---------------------------------------------------------------------------------------------
// Files

bool TFileBytes::Open(const std::string& file) {
  // Regular files are mapped; whatever cannot be mapped is read into FBuffer. O_CLOEXEC keeps the
  // descriptor from being passed on to programs started later.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FError = std::strerror(errno);
    return false;
  }
  bool ok = true;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    FError = std::strerror(errno);
    ok = false;
  } else if (S_ISDIR(st.st_mode)) {
    // Opening a directory for reading can succeed, so it is refused here with the system's own
    // message.
    FError = std::strerror(EISDIR);
    ok = false;
  } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // A failed mapping is no error: FData stays null and the read loop below takes over.
    if (p != MAP_FAILED) {
      ::madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
      FData = static_cast<const char*>(p);
      FSize = static_cast<size_t>(st.st_size);
    }
  }
  if (ok && !FData) {  // not mappable (a pipe, an empty file): read what there is
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A signal interrupted the call before any data came; it is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        FError = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      FBuffer.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

// Gives back memory of the mapping that a forward reader has passed. The addresses stay valid,
// since a page touched again is read from the file once more. A file read into FBuffer is not
// affected.
void TFileBytes::ReleaseBefore(size_t offset) {
  if (!FData) return;
  static const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down to a whole page, so nothing from `offset` on is released: with pages of 4096
  // bytes, 10000 becomes 8192.
  size_t end = std::min(offset, FSize) / kPage * kPage;
  size_t from = end > FReleased ? FReleased : 0;  // a reader that started again releases from the start
  if (end > from) ::madvise(const_cast<char*>(FData) + from, end - from, MADV_DONTNEED);
  FReleased = end;
}

TQzFileDataSet::TQzFileDataSet(StringView name, const std::string& file) : TQzColumnDataSet(name), FFile(file) {
  if (!FBytes.Open(file)) SourceError(file, 0, "cannot read the file: " + FBytes.Error());
}

void TQzFileDataSet::ReadingAt(size_t offset) {
  // Releasing costs a system call: do it every few megabytes.
  constexpr size_t kReleaseEvery = size_t{8} << 20;
  // An offset before the last release means that the source was restarted; it passes the test at
  // once, so that the release position follows the reader back.
  if (offset >= FReleasedAt && offset - FReleasedAt < kReleaseEvery) return;
  FReleasedAt = offset;
  FBytes.ReleaseBefore(offset);
}

TFileBytes::~TFileBytes() {
  // Only a mapping has to be undone; a file read into FBuffer is freed with that member.
  if (FData) ::munmap(const_cast<char*>(FData), FSize);
}

}  // namespace qz
