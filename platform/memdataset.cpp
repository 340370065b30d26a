/*
 * Keeps records given in code in one flat vector of typed cells and serves them to the TDataSet
 * base class. Appending converts each value to the kind of its field, so reading only has to wrap
 * the stored cell as a field value again. FKinds, filled as fields are added, tells both
 * directions the kind of each field and gives the width of a record. Fields therefore have to be
 * defined before the first record.
 */
#include "platform/memdataset.h"

#include <cmath>

#include "platform/codepage.h"
#include "platform/convert.h"

namespace qz {

TFieldValue TMemValue::View() const {
  // The case numbers are the positions of the alternatives in FValue; reordering that variant
  // means renumbering here.
  switch (FValue.index()) {
    case 1: return TFieldValue::MakeInteger(std::get<int64_t>(FValue));
    case 2: return TFieldValue::MakeFloat(std::get<double>(FValue));
    case 3: return TFieldValue::MakeBoolean(std::get<bool>(FValue));
    case 4: return TFieldValue::MakeText(std::get<String>(FValue));
    case 5: {
      const ByteArray& bytes = std::get<ByteArray>(FValue);
      return TFieldValue::MakeBytes(bytes.data(), bytes.size());
    }
    default: return {};
  }
}

TField& TMemDataSet::AddField(StringView name, TFieldType type, int size) {
  // Cells are located by record times field count, so a later field would shift those already
  // stored.
  if (FRecordCount > 0) DatabaseError(u"Cannot add field '" + String(name) + u"' to a data set that holds records");
  TField& field = TDataSet::AddField(name, type, size);
  FKinds.push_back(FieldTypeValueKind(type));
  return field;
}

namespace {

// A date, time or date-time given in code: a serial as a number, or text in the current settings.
double SerialOf(const TFieldValue& v, TValueKind kind, StringView fieldName) {
  switch (v.Kind) {
    case vkInteger:
    case vkFloat: return static_cast<double>(ValueAsFloat(v, fieldName));
    case vkText:
      return kind == vkDate ? StrToDate(v.Text()) : kind == vkTime ? StrToTime(v.Text()) : StrToDateTime(v.Text());
    default: return ValueAsDateTime(v, fieldName);  // raises for Booleans and bytes
  }
}

}  // namespace

TMemDataSet::Cell TMemDataSet::StoredValue(const TMemValue& value, const TField& field) const {
  if (value.IsNull()) return {};
  TFieldValue v = value.View();
  StringView name = field.FieldName();
  TValueKind kind = FKinds[field.Index()];
  switch (kind) {
    case vkText: return ValueAsString(v);
    case vkInteger: return ValueAsLargeInt(v, name);
    case vkFloat: return static_cast<double>(ValueAsFloat(v, name));
    case vkCurrency: return ValueAsCurrency(v, name);
    case vkBoolean: return ValueAsBoolean(v, name);
    case vkBytes: return ValueAsBytes(v, name);
    // A date keeps the whole days only: 45000.75 is stored as 45000.
    case vkDate: return std::trunc(SerialOf(v, kind, name));
    case vkTime: {
      double d = SerialOf(v, kind, name);
      // A time keeps the fraction without its sign: 45000.75 gives 0.75, and -1.25 gives 0.25.
      return std::fabs(d - std::trunc(d));
    }
    case vkDateTime: return SerialOf(v, kind, name);
    case vkNull: break;
  }
  return {};
}

template <typename It>
void TMemDataSet::AppendRecordRange(It begin, It end) {
  size_t fieldCount = FKinds.size();
  if (static_cast<size_t>(end - begin) > fieldCount)
    DatabaseError(u"Too many values for a record of " + IntToStr(fieldCount) + u" fields");
  // Convert first, so that a value that does not convert leaves the records as they were.
  std::vector<Cell> record(fieldCount);
  size_t i = 0;
  for (It it = begin; it != end; ++it, ++i) record[i] = StoredValue(*it, Fields().Fields(static_cast<int>(i)));
  // Allocating up front means that the pushes below cannot fail halfway for lack of memory and
  // leave a partial record.
  FCells.reserve(FCells.size() + fieldCount);
  for (Cell& cell : record) FCells.push_back(std::move(cell));
  ++FRecordCount;
  // Moves only after the count is raised, because InternalSeek accepts no index at or beyond
  // FRecordCount.
  if (Active()) Last();
}

void TMemDataSet::AppendRecord(std::initializer_list<TMemValue> values) {
  AppendRecordRange(values.begin(), values.end());
}

void TMemDataSet::AppendRecord(const std::vector<TMemValue>& values) {
  AppendRecordRange(values.begin(), values.end());
}

void TMemDataSet::ClearRecords() {
  FCells.clear();
  FRecordCount = 0;
  if (Active()) First();
}

TFieldValue TMemDataSet::GetFieldValue(int record, int field) {
  // With 2 fields, field 1 of record 1 is cell 1 * 2 + 1 = 3.
  const Cell& cell = FCells[static_cast<size_t>(record) * FKinds.size() + field];
  switch (cell.index()) {
    case 0: return {};
    // Integers and currency share the int64_t alternative, as floats and the date and time kinds
    // share double; only FKinds tells them apart.
    case 1: return FKinds[field] == vkCurrency ? TFieldValue::MakeCurrency(std::get<int64_t>(cell))
                                               : TFieldValue::MakeInteger(std::get<int64_t>(cell));
    case 2: {
      double d = std::get<double>(cell);
      return FKinds[field] == vkFloat ? TFieldValue::MakeFloat(d) : TFieldValue::MakeDateTime(FKinds[field], d);
    }
    case 3: return TFieldValue::MakeBoolean(std::get<bool>(cell));
    case 4: return TFieldValue::MakeText(std::get<String>(cell));
    default: {
      const ByteArray& bytes = std::get<ByteArray>(cell);
      return TFieldValue::MakeBytes(bytes.data(), bytes.size());
    }
  }
}

}  // namespace qz
