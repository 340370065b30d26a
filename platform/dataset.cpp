/*
 * Turns field values of differing kinds into the types callers ask for, and moves a cursor through
 * the records they come from. A TField holds no value: each accessor fetches the current record's
 * value through TDataSet::CurrentValue and passes it to a ValueAs... conversion, which switches on
 * the value's kind, not on the field's declared type. TDataSet keeps the record number and the
 * Eof/Bof flags, and leaves making records ready to the virtual Internal... methods. Moves,
 * opening and closing end in RecordMoved, which passes changes on to the detail data sets. Serial
 * numbers tie bookmarks to the records they were taken from.
 */
#include "platform/dataset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "platform/codepage.h"
#include "platform/convert.h"

namespace qz {

// ---------------------------------------------------------------------------------------------
// Field types

namespace {

// One row of the type table. A kind of vkNull makes AddField refuse the type; blob makes
// TFields::Add create a TBlobField instead of a plain TField.
struct FieldTypeInfo {
  const char* name;
  TValueKind kind;
  bool blob;
};

// Indexed by TFieldType.
constexpr FieldTypeInfo kFieldTypes[] = {
    {"ftUnknown", vkNull, false},      {"ftString", vkText, false},
    {"ftSmallint", vkInteger, false},  {"ftInteger", vkInteger, false},
    {"ftWord", vkInteger, false},      {"ftBoolean", vkBoolean, false},
    {"ftFloat", vkFloat, false},       {"ftCurrency", vkFloat, false},
    {"ftBCD", vkCurrency, false},      {"ftDate", vkDate, false},
    {"ftTime", vkTime, false},         {"ftDateTime", vkDateTime, false},
    {"ftBytes", vkBytes, false},       {"ftVarBytes", vkBytes, false},
    {"ftAutoInc", vkInteger, false},   {"ftBlob", vkBytes, true},
    {"ftMemo", vkText, true},          {"ftGraphic", vkBytes, true},
    {"ftFmtMemo", vkText, true},       {"ftParadoxOle", vkBytes, true},
    {"ftDBaseOle", vkBytes, true},     {"ftTypedBinary", vkBytes, true},
    {"ftCursor", vkNull, false},       {"ftFixedChar", vkText, false},
    {"ftWideString", vkText, false},   {"ftLargeint", vkInteger, false},
    {"ftADT", vkNull, false},          {"ftArray", vkNull, false},
    {"ftReference", vkNull, false},    {"ftDataSet", vkNull, false},
    {"ftOraBlob", vkBytes, true},      {"ftOraClob", vkText, true},
    {"ftVariant", vkNull, false},      {"ftInterface", vkNull, false},
    {"ftIDispatch", vkNull, false},    {"ftGuid", vkText, false},
    {"ftTimeStamp", vkDateTime, false}, {"ftFMTBcd", vkFloat, false},
    {"ftFixedWideChar", vkText, false}, {"ftWideMemo", vkText, true},
    {"ftOraTimeStamp", vkDateTime, false}, {"ftOraInterval", vkNull, false},
    {"ftLongWord", vkInteger, false},  {"ftShortint", vkInteger, false},
    {"ftByte", vkInteger, false},      {"ftExtended", vkFloat, false},
    {"ftConnection", vkNull, false},   {"ftParams", vkNull, false},
    {"ftStream", vkNull, false},       {"ftTimeStampOffset", vkDateTime, false},
    {"ftObject", vkNull, false},       {"ftSingle", vkFloat, false},
};
// Checks the number of rows, not their order: two swapped rows would still compile and give both
// types the wrong name and kind. A new type needs its row at the same position as in TFieldType.
static_assert(std::size(kFieldTypes) == ftSingle + 1, "one entry per field type");

// A code outside the enumeration gets the ftUnknown row, so it has the kind vkNull and is no blob,
// and AddField refuses it like any other type without plain values.
const FieldTypeInfo& TypeInfo(TFieldType type) {
  if (type < ftUnknown || type > ftSingle) return kFieldTypes[ftUnknown];
  return kFieldTypes[type];
}

}  // namespace

String FieldTypeName(TFieldType type) { return U(TypeInfo(type).name); }
TValueKind FieldTypeValueKind(TFieldType type) { return TypeInfo(type).kind; }
bool IsBlobFieldType(TFieldType type) { return TypeInfo(type).blob; }

// ---------------------------------------------------------------------------------------------
// Values

TFieldValue TFieldValue::MakeText(StringView s) {
  // Only the pointer and length are kept, so the characters must outlive the value. MakeBytes
  // works the same way.
  TFieldValue v;
  v.Kind = vkText;
  v.Data = s.data();
  v.Length = s.size();
  return v;
}

TFieldValue TFieldValue::MakeInteger(int64_t i) {
  TFieldValue v;
  v.Kind = vkInteger;
  v.Int = i;
  return v;
}

TFieldValue TFieldValue::MakeFloat(double d) {
  TFieldValue v;
  v.Kind = vkFloat;
  v.Real = d;
  return v;
}

TFieldValue TFieldValue::MakeCurrency(int64_t times10000) {
  TFieldValue v;
  v.Kind = vkCurrency;
  v.Int = times10000;
  return v;
}

TFieldValue TFieldValue::MakeBoolean(bool b) {
  TFieldValue v;
  v.Kind = vkBoolean;
  v.Bool = b;
  return v;
}

TFieldValue TFieldValue::MakeDateTime(TValueKind kind, TDateTime d) {
  TFieldValue v;
  v.Kind = kind;
  v.Real = d;
  return v;
}

TFieldValue TFieldValue::MakeBytes(const uint8_t* data, size_t length) {
  TFieldValue v;
  v.Kind = vkBytes;
  v.Data = data;
  v.Length = length;
  return v;
}

namespace {

// Currency values are integers in units of 1/10000: 12.5 is held as 125000.
constexpr int64_t kCurrencyScale = 10000;

// Being noreturn, this and RangeError can end a switch branch in functions that must return a
// value.
[[noreturn]] void AccessError(StringView fieldName, const char16_t* typeName) {
  throw EConvertError(u"Cannot access field '" + String(fieldName) + u"' as type " + typeName);
}

[[noreturn]] void RangeError(StringView fieldName, StringView value, const char16_t* typeName) {
  throw EConvertError(u"Field '" + String(fieldName) + u"' value " + String(value) +
                      u" is out of range for type " + typeName);
}

// Converts to Extended before dividing, so large amounts are not first rounded to double.
Extended CurrencyToExtended(int64_t times10000) {
  return static_cast<Extended>(times10000) / kCurrencyScale;
}

// Rounds half to even (the rounding of the conversions) into int64, or raises the range error.
int64_t RoundToInt64(Extended x, StringView fieldName, const char16_t* typeName) {
  // Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  Extended r = std::nearbyint(x);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // upper bound is exclusive because 2^63 itself does not fit in int64.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
    RangeError(fieldName, FloatToStr(x), typeName);
  return static_cast<int64_t>(r);
}

// Currency units to whole units, half to even.
int64_t CurrencyToInt64(int64_t c) {
  // Stays in integers, so no amount loses digits. 25000 (2.5) gives q = 2, r = 5000: a tie with q
  // even, so 2. 35000 gives 4 and -35000 gives -4. The direction comes from the sign of r because
  // q may be 0: -6000 (-0.6) gives q = 0 and becomes -1.
  int64_t q = c / kCurrencyScale, r = c % kCurrencyScale;
  int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > kCurrencyScale || (twice == kCurrencyScale && q % 2 != 0)) q += r < 0 ? -1 : 1;
  return q;
}

// Letter case and surrounding blanks do not matter. Empty text matches neither list and raises,
// whereas a null value never gets here and reads as false. The message quotes the text as it was
// given, untrimmed.
bool TextAsBoolean(StringView text) {
  static constexpr std::array<const char16_t*, 5> kTrue = {u"True", u"T", u"Yes", u"Y", u"1"};
  static constexpr std::array<const char16_t*, 5> kFalse = {u"False", u"F", u"No", u"N", u"0"};
  String s = Trim(text);
  for (const char16_t* t : kTrue)
    if (SameText(s, t)) return true;
  for (const char16_t* f : kFalse)
    if (SameText(s, f)) return false;
  throw EConvertError(u"'" + String(text) + u"' is not a valid boolean value");
}

// Shared by the Integer and LargeInt conversions; typeName serves only the error messages. Dates,
// times and bytes have no whole-number reading and end in AccessError.
int64_t ToInt64(const TFieldValue& v, StringView fieldName, const char16_t* typeName) {
  switch (v.Kind) {
    case vkNull: return 0;
    case vkText: return StrToInt64(v.Text());
    case vkInteger: return v.Int;
    case vkFloat: return RoundToInt64(v.Real, fieldName, typeName);
    case vkCurrency: return CurrencyToInt64(v.Int);
    case vkBoolean: return v.Bool ? 1 : 0;
    default: AccessError(fieldName, typeName);
  }
}

}  // namespace

// Needs no field name, unlike the other conversions, because no kind is refused: even raw bytes
// are decoded as text through the current code page.
String ValueAsString(const TFieldValue& v) {
  switch (v.Kind) {
    case vkNull: return {};
    case vkText: return String(v.Text());
    case vkInteger: return IntToStr(v.Int);
    case vkFloat: return FloatToStr(static_cast<Extended>(v.Real));
    case vkCurrency: return FloatToStr(CurrencyToExtended(v.Int));
    case vkBoolean: return v.Bool ? u"True" : u"False";
    case vkDate: return DateToStr(v.Real);
    case vkTime: return TimeToStr(v.Real);
    case vkDateTime: return DateTimeToStr(v.Real);
    case vkBytes: return TCodePage::Current().Decode(static_cast<const uint8_t*>(v.Data), v.Length);
  }
  return {};
}

// Dates and times read as their serial number. The reverse does not hold: ValueAsDateTime refuses
// numbers.
Extended ValueAsFloat(const TFieldValue& v, StringView fieldName) {
  switch (v.Kind) {
    case vkNull: return 0;
    case vkText: return StrToFloat(v.Text());
    case vkInteger: return static_cast<Extended>(v.Int);
    case vkCurrency: return CurrencyToExtended(v.Int);
    case vkBoolean: return v.Bool ? 1 : 0;
    case vkFloat:
    case vkDate:
    case vkTime:
    case vkDateTime: return v.Real;
    case vkBytes: break;
  }
  AccessError(fieldName, u"Float");
}

int64_t ValueAsLargeInt(const TFieldValue& v, StringView fieldName) {
  return ToInt64(v, fieldName, u"LargeInt");
}

int ValueAsInteger(const TFieldValue& v, StringView fieldName) {
  // Text goes straight to the 32-bit parser instead of through ToInt64, so its errors come from
  // there and not from the range check below.
  if (v.Kind == vkText) return StrToInt(v.Text());
  int64_t i = ToInt64(v, fieldName, u"Integer");
  // Checked after rounding: 2147483647.4 becomes 2147483647 and passes, while 2147483647.5 rounds
  // to 2147483648 and raises.
  if (i < INT32_MIN || i > INT32_MAX) RangeError(fieldName, IntToStr(i), u"Integer");
  return static_cast<int>(i);
}

// Numbers are tested without rounding, so 0.3 is true although it reads as the integer 0, and so
// is a currency of a single unit (0.0001). Dates, times and bytes are refused.
bool ValueAsBoolean(const TFieldValue& v, StringView fieldName) {
  switch (v.Kind) {
    case vkNull: return false;
    case vkText: return TextAsBoolean(v.Text());
    case vkInteger:
    case vkCurrency: return v.Int != 0;
    case vkFloat: return v.Real != 0;
    case vkBoolean: return v.Bool;
    default: AccessError(fieldName, u"Boolean");
  }
}

TDateTime ValueAsDateTime(const TFieldValue& v, StringView fieldName) {
  switch (v.Kind) {
    case vkNull: return 0;
    case vkText: return StrToDateTime(v.Text());
    case vkDate:
    case vkTime:
    case vkDateTime: return v.Real;
    default: AccessError(fieldName, u"TDateTime");
  }
}

int64_t ValueAsCurrency(const TFieldValue& v, StringView fieldName) {
  switch (v.Kind) {
    case vkNull: return 0;
    case vkCurrency: return v.Int;
    case vkInteger: {
      int64_t c;
      // Multiplies exactly and refuses what does not fit: 922337203685477 is the largest whole
      // number that can be scaled, and one more overflows.
      if (__builtin_mul_overflow(v.Int, kCurrencyScale, &c))
        RangeError(fieldName, IntToStr(v.Int), u"Currency");
      return c;
    }
    case vkBoolean: return v.Bool ? kCurrencyScale : 0;
    // Refused here so that the message names Currency; left to ValueAsFloat below, it would name
    // Float.
    case vkBytes: AccessError(fieldName, u"Currency");
    // Text, floats, dates and times arrive here: 2.5 becomes 25000, and digits beyond the fourth
    // decimal are rounded half to even.
    default: return RoundToInt64(ValueAsFloat(v, fieldName) * kCurrencyScale, fieldName, u"Currency");
  }
}

ByteArray ValueAsBytes(const TFieldValue& v, StringView fieldName) {
  switch (v.Kind) {
    case vkNull: return {};
    case vkBytes: {
      // Copies the bytes, so the result stays usable after the data set moves on, unlike the view
      // in the value.
      auto bytes = v.Bytes();
      return ByteArray(bytes.begin(), bytes.end());
    }
    case vkText: return TCodePage::Current().Encode(v.Text());
    default: AccessError(fieldName, u"Bytes");
  }
}

// ---------------------------------------------------------------------------------------------
// Fields

TField::TField(TDataSet* dataSet, String fieldName, TFieldType dataType, int size, int index)
    : FDataSet(dataSet), FFieldName(std::move(fieldName)), FDataType(dataType), FSize(size),
      FIndex(index) {}

// The single way from a field to its data. It raises on a closed data set and gives a null value
// when no record is current.
TFieldValue TField::Value() const { return FDataSet->CurrentValue(FIndex); }

String TField::AsString() const { return ValueAsString(Value()); }

double TField::AsFloat() const { return static_cast<double>(ValueAsFloat(Value(), FFieldName)); }

int TField::AsInteger() const { return ValueAsInteger(Value(), FFieldName); }

int64_t TField::AsLargeInt() const { return ValueAsLargeInt(Value(), FFieldName); }

bool TField::AsBoolean() const { return ValueAsBoolean(Value(), FFieldName); }

TDateTime TField::AsDateTime() const { return ValueAsDateTime(Value(), FFieldName); }

double TField::AsCurrency() const {
  // The rounding to 4 decimals happens here: 1.23456 becomes 12346, which is then returned as
  // 1.2346.
  int64_t c = ValueAsCurrency(Value(), FFieldName);
  // Exact integers divide with one rounding; beyond 2^53 go through the wider type.
  if (c > -(int64_t(1) << 53) && c < (int64_t(1) << 53)) return static_cast<double>(c) / kCurrencyScale;
  return static_cast<double>(CurrencyToExtended(c));
}

ByteArray TField::AsBytes() const { return ValueAsBytes(Value(), FFieldName); }

size_t TBlobField::BlobSize() const {
  // Reads the length from the view without copying or encoding the content; null counts as 0.
  TFieldValue v = Value();
  return v.Kind == vkText || v.Kind == vkBytes ? v.Length : 0;
}

namespace {

bool IsAscii(StringView s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

// Two field names are the same when they differ only in letter case, also beyond ASCII: the same
// when their folded forms are equal.
String FoldedFieldName(StringView name) { return IsAscii(name) ? UpperCase(name) : AnsiUpperCase(name); }

}  // namespace

TField& TFields::Fields(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *FList[index];
}

// The map holds positions in FList, and names are folded here exactly as in Add; folding them
// differently in one place would make fields impossible to find.
TField* TFields::FindField(StringView name) const {
  auto it = FByName.find(FoldedFieldName(name));
  return it == FByName.end() ? nullptr : FList[static_cast<size_t>(it->second)].get();
}

TField& TFields::Add(StringView name, TFieldType type, int size) {
  // Taken before the field is appended, so it is the new field's position. The fields are held by
  // pointer, so references returned earlier survive the list growing, until Clear.
  int index = Count();
  if (IsBlobFieldType(type))
    FList.emplace_back(new TBlobField(FDataSet, String(name), type, size, index));
  else
    FList.emplace_back(new TField(FDataSet, String(name), type, size, index));
  // An existing key would keep its old index, leaving the new field unreachable by name; AddField
  // rules that out by checking for duplicates first.
  FByName.emplace(FoldedFieldName(name), index);
  return *FList.back();
}

void TFields::Clear() {
  FList.clear();
  FByName.clear();
}

const TBookmark& TBookmarkList::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[index];
}

// ---------------------------------------------------------------------------------------------
// Data sets

namespace {
// Starts at 1 because owner 0 marks an empty bookmark.
std::atomic<uint64_t> gNextDataSetSerial{1};
}

TDataSet::TDataSet(StringView name) : FName(name), FFields(this), FSerial(gNextDataSetSerial++) {}

// Undoes the links on both sides, so neither masters nor details keep a pointer to this object.
// The concrete class's part is already destroyed at this point, so its InternalClose can no longer
// be reached from here.
TDataSet::~TDataSet() {
  for (TDataSet* master : FMasters) std::erase(master->FDetails, this);
  for (TDataSet* detail : FDetails) {
    std::erase(detail->FMasters, this);
    detail->MasterDestroyed(*this);
  }
}

void TDataSet::DatabaseError(StringView message) const {
  if (FName.empty()) throw EDatabaseError(String(message));
  throw EDatabaseError(FName + u": " + String(message));
}

void TDataSet::CheckActive() const {
  if (!FActive) DatabaseError(u"Cannot perform this operation on a closed dataset");
}

void TDataSet::Open() {
  if (FActive) return;
  // Runs while FActive is still false, which lets InternalOpen call AddField and ClearFields; if
  // it raises, the data set stays closed.
  InternalOpen();
  FActive = true;
  First();
}

void TDataSet::Close() {
  if (!FActive) return;
  FActive = false;
  FRecord = -1;
  FEof = FBof = true;
  InternalClose();
  // Comes last, so that details asking this data set already find it closed and without a record.
  RecordMoved();
}

int TDataSet::RecordCount() const {
  CheckActive();
  // Counting may read a streamed source; the records and the current one stay as they are.
  return const_cast<TDataSet*>(this)->InternalRecordCount();
}

int TDataSet::InternalLast() {
  int count = InternalRecordCount();
  // The last record's number is one less than the count; an empty data set gives -1, which Last
  // takes as no record.
  if (count > 0 && !InternalSeek(count - 1)) return -1;
  return count - 1;
}

void TDataSet::First() {
  CheckActive();
  bool any = InternalSeek(0);
  FRecord = any ? 0 : -1;
  // Bof is set even though a record is current; Eof is set only when there is none.
  FBof = true;
  FEof = !any;
  RecordMoved();
}

void TDataSet::Last() {
  CheckActive();
  FRecord = InternalLast();
  // Eof stays false on the last record, so that record can still be read in a loop that tests Eof.
  // The Next after it sets Eof.
  FBof = FEof = FRecord < 0;
  RecordMoved();
}

// With two records, First makes 0 current and Next makes 1 current; another Next fails to seek,
// keeps record 1 and sets Eof; further calls return at once. An empty data set also returns at
// once, which keeps its Bof true.
void TDataSet::Next() {
  CheckActive();
  if (FEof) return;
  if (InternalSeek(FRecord + 1))
    ++FRecord;
  else
    FEof = true;
  FBof = false;
  RecordMoved();
}

// After Eof the last record is still current, so Prior goes to the one before it, not back to the
// last.
void TDataSet::Prior() {
  CheckActive();
  if (FBof) return;
  if (FRecord > 0 && InternalSeek(FRecord - 1))
    --FRecord;
  else
    FBof = true;
  FEof = false;
  RecordMoved();
}

TBookmark TDataSet::GetBookmark() const {
  if (!FActive || FRecord < 0) return {};
  return TBookmark(FSerial, FRecord);
}

// The serial must match as well as the record number, so bookmarks of other data sets, or from
// before RenewBookmarks, are refused even if a record with that number exists.
bool TDataSet::BookmarkValid(const TBookmark& bookmark) const {
  return FActive && bookmark.FOwner == FSerial && bookmark.FRecord >= 0 &&
         const_cast<TDataSet*>(this)->InternalRecordExists(bookmark.FRecord);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckActive();
  // Both checks come before FRecord and the flags are touched, so a refused bookmark leaves the
  // position as it was.
  if (!BookmarkValid(bookmark) || !InternalSeek(bookmark.FRecord)) DatabaseError(u"Invalid bookmark");
  FRecord = bookmark.FRecord;
  FEof = FBof = false;
  RecordMoved();
}

// Tells no one by itself. The new serial makes the next RecordMoved notify the details even if the
// record number is unchanged, as when record 0 is replaced by another record 0.
void TDataSet::RenewBookmarks() { FSerial = gNextDataSetSerial++; }

void TDataSet::RecordMoved() {
  // Skips moves that changed nothing for the details, such as a Next that only sets Eof; otherwise
  // they would read their records again for the same master record.
  if (FToldActive == FActive && FToldRecord == FRecord && FToldSerial == FSerial) return;
  // Noted before the details are told, so a nested call during MasterChanged does not announce the
  // same state again.
  FToldActive = FActive;
  FToldRecord = FRecord;
  FToldSerial = FSerial;
  // A detail may unlink itself while it is told; go over a copy.
  std::vector<TDataSet*> details = FDetails;
  for (TDataSet* detail : details) detail->MasterChanged(*this);
}

// Climbs from master to master. The recursion ends because AddDetail refuses links that would
// close a circle.
bool TDataSet::DependsOn(const TDataSet& master) const {
  for (const TDataSet* m : FMasters)
    if (m == &master || m->DependsOn(master)) return true;
  return false;
}

void TDataSet::AddDetail(TDataSet& detail) {
  // If B follows A and C follows B, then C.AddDetail(A) is refused, since C already depends on A.
  if (&detail == this || DependsOn(detail))
    DatabaseError(u"'" + detail.Name() + u"' cannot follow '" + FName + u"': it would depend on itself");
  // A second entry would have the detail told twice for each move.
  if (std::find(FDetails.begin(), FDetails.end(), &detail) != FDetails.end()) return;
  FDetails.push_back(&detail);
  // Linking does not call MasterChanged; the detail first hears from this master at its next
  // change.
  detail.FMasters.push_back(this);
}

void TDataSet::RemoveDetail(TDataSet& detail) {
  std::erase(FDetails, &detail);
  std::erase(detail.FMasters, this);
}

TField& TDataSet::FieldByName(StringView fieldName) const {
  if (TField* field = FFields.FindField(fieldName)) return *field;
  DatabaseError(u"Field '" + String(fieldName) + u"' not found");
}

// The checks run before anything is added, so a refused field leaves the list and the name map
// unchanged.
TField& TDataSet::AddField(StringView name, TFieldType type, int size) {
  if (FActive) DatabaseError(u"Cannot perform this operation on an open dataset");
  if (FFields.FindField(name)) DatabaseError(u"Duplicate field name '" + String(name) + u"'");
  if (FieldTypeValueKind(type) == vkNull)
    DatabaseError(u"Field '" + String(name) + u"' has the unsupported type " + FieldTypeName(type));
  return FFields.Add(name, type, size);
}

void TDataSet::ClearFields() {
  if (FActive) DatabaseError(u"Cannot perform this operation on an open dataset");
  // Destroys the TField objects, so pointers and references to them must not be used afterwards.
  FFields.Clear();
}

TFieldValue TDataSet::CurrentValue(int field) {
  CheckActive();
  // On an empty data set the accessors thus read empty text, 0 or false instead of raising, and
  // GetFieldValue is never asked for record -1.
  if (FRecord < 0) return {};
  return GetFieldValue(FRecord, field);
}

}  // namespace qz
