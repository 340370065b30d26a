#pragma once
// A data set whose records are given in code, for hosts and tests:
//
//   TMemDataSet orders(u"Orders");
//   orders.AddField(u"Name", ftString, 20);
//   orders.AddField(u"Amount", ftFloat);
//   orders.AppendRecord({u"Alice", 12.5});
//   orders.AppendRecord({u"Bob", nullptr});   // null Amount
//   orders.Open();
#include <concepts>
#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dataset.h"

namespace qz {

// A value given in code: null (nullptr), a Boolean, an integer, a float (also a TDateTime serial),
// text (UTF-16, or UTF-8 through const char*) or bytes.
class TMemValue {
public:
  TMemValue() = default;
  TMemValue(std::nullptr_t) {}
  TMemValue(bool b) : FValue(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char16_t> && !std::same_as<T, char>)
  TMemValue(T i) : FValue(static_cast<int64_t>(i)) {}
  template <std::floating_point T>
  TMemValue(T d) : FValue(static_cast<double>(d)) {}
  TMemValue(const char16_t* s) : FValue(String(s)) {}
  TMemValue(StringView s) : FValue(String(s)) {}
  TMemValue(String s) : FValue(std::move(s)) {}
  TMemValue(const char* utf8) : FValue(Utf8ToString(utf8)) {}
  TMemValue(ByteArray bytes) : FValue(std::move(bytes)) {}

  bool IsNull() const { return FValue.index() == 0; }
  // A view of the value: vkNull, vkBoolean, vkInteger, vkFloat, vkText or vkBytes.
  TFieldValue View() const;

private:
  friend class TMemDataSet;
  std::variant<std::monostate, int64_t, double, bool, String, ByteArray> FValue;
};

class TMemDataSet : public TDataSet {
public:
  explicit TMemDataSet(StringView name = {}) : TDataSet(name) {}
  ~TMemDataSet() override { Close(); }

  // Defines a field; only while closed and before any record is appended.
  TField& AddField(StringView name, TFieldType type, int size = 0);

  // Appends a record: values in field order, missing ones null. Each value is stored as its field's
  // type: numbers and text convert as the field accessors convert them (text "12.5" into a float
  // field, 42 into a string field as "42"); a date, time or date-time field takes a TDateTime serial
  // or text in the current format settings; a blob field takes bytes or text through the code page.
  // A value that does not convert raises EConvertError, too many values EDatabaseError. On an open
  // data set the new record becomes the current one.
  void AppendRecord(std::initializer_list<TMemValue> values);
  void AppendRecord(const std::vector<TMemValue>& values);
  // Removes every record (the fields stay); an open data set is then at Eof and Bof.
  void ClearRecords();

protected:
  int InternalRecordCount() override { return FRecordCount; }
  bool InternalSeek(int record) override { return record < FRecordCount; }
  TFieldValue GetFieldValue(int record, int field) override;

private:
  using Cell = std::variant<std::monostate, int64_t, double, bool, String, ByteArray>;
  template <typename It>
  void AppendRecordRange(It begin, It end);
  Cell StoredValue(const TMemValue& value, const TField& field) const;

  std::vector<TValueKind> FKinds;  // per field
  std::vector<Cell> FCells;        // record-major, FKinds.size() cells per record
  int FRecordCount = 0;
};

}  // namespace qz
