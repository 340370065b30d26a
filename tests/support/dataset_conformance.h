/*
 * Defines one set of tests that different kinds of data set must pass over the same small table.
 * The fixture pins the format settings and code page, asks the Kind for its open data set and
 * restores everything afterwards; the tests then check navigation, fields, conversions, nulls,
 * bookmarks and closing. The field list, the rows and the conversion table describe the same data,
 * so a change to one has to be carried into the others. Helpers build the table in memory, switch
 * a kind to forward-once access and supply a master for parameterised queries. A user instantiates
 * the registered suite with its own Kind.
 */
#pragma once
// The behaviour every data set shares, as one typed test suite. Each kind of data set runs it over
// the same canonical table, given by a traits type:
//
//   struct SqliteKind {
//     // Open, holding CanonicalFields() and CanonicalRows() in that order.
//     static std::unique_ptr<qz::TDataSet> MakeCanonical();
//     // Open, the same fields and no record.
//     static std::unique_ptr<qz::TDataSet> MakeEmpty();
//   };
//   namespace qz::test {
//   INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, DataSetConformance, ::testing::Types<SqliteKind>);
//   }
//
// A source stores the canonical values as its format allows (dates as text, blobs encoded, ...);
// the data set must hand them back with the canonical field types (a string may be a wide string,
// a memo a wide memo). The suite pins the en-US format settings and code page 1252 while it runs,
// and calls the factories with them in force.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/dataset.h"
#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"

namespace qz::test {

struct CanonicalField {
  const char* Name;
  TFieldType Type;
  int Size;
};

// The position in this list is the field's index in a data set and the column in CanonicalRows.
// The tests rely on ID being at 0 and Name at 1, so add new fields at the end and extend the rows
// to match.
inline const std::vector<CanonicalField>& CanonicalFields() {
  static const std::vector<CanonicalField> fields = {
      {"ID", ftInteger, 0},     {"Name", ftString, 20}, {"Qty", ftInteger, 0},
      {"Amount", ftFloat, 0},   {"Price", ftCurrency, 0}, {"Paid", ftBoolean, 0},
      {"Born", ftDate, 0},      {"Stamp", ftDateTime, 0}, {"Start", ftTime, 0},
      {"Notes", ftMemo, 0},     {"Data", ftBlob, 0},    {"Big", ftLargeint, 0},
      {"Code", ftString, 20},
  };
  return fields;
}

// Five records. Record 3 holds an empty text and an empty blob (neither is null), record 4 only ID,
// Name and Code, record 5 only ID. Dates are TDateTime serials, blobs bytes.
inline std::vector<std::vector<TMemValue>> CanonicalRows() {
  // The whole part of a serial counts days and the fraction is the time of day, so the sum holds
  // both: 10:15:30 is 36930 of 86400 seconds, about 0.4274 of a day.
  auto dt = [](int y, int mo, int d, int h, int mi, int s) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0); };
  // The values match columns by position. Record 5 gives only its first value, and the columns
  // left out must read as null, just like the explicit nullptr values of record 4.
  return {
      {1, u"Alice  ", 42, 12.5, 19.99, true, EncodeDate(2024, 3, 1), dt(2024, 3, 1, 10, 15, 30),
       EncodeTime(10, 15, 30, 0), u"Line 1\r\nLine 2", ByteArray{0x00, 0x41, 0xE9, 0xFF},
       int64_t{5000000000}, u"42"},
      {2, u"Zoë Ünal", 0, -0.25, 0, false, EncodeDate(1999, 12, 31), dt(1999, 12, 31, 0, 0, 0),
       EncodeTime(23, 59, 59, 0), u"Zoë", ByteArray{0x80, 0x0D, 0x0A}, -3, u" 7.5 "},
      {3, u"", -7, 2.71828, -5.5, true, EncodeDate(2000, 2, 29), dt(2000, 2, 29, 23, 59, 59),
       EncodeTime(0, 0, 1, 0), u"", ByteArray{}, 0, u"Yes"},
      {4, u"Bob", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
       nullptr, u"3/1/2024 10:15:30"},
      {5},
  };
}

// The canonical table as a memory data set, open; without records when `rows` is false.
inline std::unique_ptr<TMemDataSet> MakeCanonicalMemDataSet(bool rows) {
  auto ds = std::make_unique<TMemDataSet>(u"Canonical");
  // Fields go in before the rows, because a row's values are assigned to them by position.
  for (const CanonicalField& f : CanonicalFields()) ds->AddField(U(f.Name), f.Type, f.Size);
  if (rows)
    for (const auto& row : CanonicalRows()) ds->AppendRecord(row);
  // Opened last, so the caller receives it standing on the first record.
  ds->Open();
  return ds;
}

// A source told that it is read forward once holds only its current record; every navigation must
// still work (it reads its source again when it moves back).
template <typename Kind>
struct Streamed {
  // Switches an already open data set to forward-once access. Null is passed through, so the check
  // in the fixture or test reports a factory that returned nothing. As Streamed has both
  // factories, it can be used as a Kind itself.
  static std::unique_ptr<TDataSet> Streaming(std::unique_ptr<TDataSet> ds) {
    if (ds) ds->SetAccess(daForwardOnce);
    return ds;
  }
  static std::unique_ptr<TDataSet> MakeCanonical() { return Streaming(Kind::MakeCanonical()); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return Streaming(Kind::MakeEmpty()); }
};

// The master of the kinds whose query takes its parameter from another data set: "Params" with one
// record, Low = 1. It lives as long as the program, as details link to it.
inline TMemDataSet& ParamsMaster() {
  // Built on the first call and never deleted, so it is not destroyed with the other statics at
  // program end. All callers share this one object: moving or changing it affects every detail
  // linked to it.
  static TMemDataSet* master = [] {
    auto* m = new TMemDataSet(u"Params");
    m->AddField(u"Low", ftInteger);
    m->AppendRecord({1});
    m->Open();
    return m;
  }();
  return *master;
}

// Field types that differ only in their character width count as the same.
inline bool SameFieldTypeFamily(TFieldType expected, TFieldType actual) {
  // Maps a type to the one that stands for its group: ftWideString to ftString, ftFmtMemo to
  // ftMemo. Other types stand for themselves, so ftInteger and ftLargeint, or ftFloat and
  // ftCurrency, still count as different.
  auto family = [](TFieldType t) {
    switch (t) {
      case ftString:
      case ftWideString:
      case ftFixedChar:
      case ftFixedWideChar: return ftString;
      case ftMemo:
      case ftWideMemo:
      case ftFmtMemo: return ftMemo;
      default: return t;
    }
  };
  return family(expected) == family(actual);
}

// The order is tied to the name table in AccessorName. A new accessor also needs a case in both
// switches of ExpectConversion; without one it would not be read at all.
enum class Accessor { AsString, AsFloat, AsInteger, AsLargeInt, AsBoolean, AsDateTime, AsCurrency, AsBytes };

inline const char* AccessorName(Accessor a) {
  // Indexed by the enumerator's value, so the names must keep the order of Accessor.
  static const char* const names[] = {"AsString",   "AsFloat",    "AsInteger",  "AsLargeInt",
                                      "AsBoolean",  "AsDateTime", "AsCurrency", "AsBytes"};
  return names[static_cast<int>(a)];
}

// A conversion that must fail with EConvertError; `exact` compares the whole message, otherwise
// the message must contain it.
struct ConversionError {
  String Message;
  bool Exact = true;
};

using Expected = std::variant<String, double, int64_t, bool, ByteArray, ConversionError>;

// `Result` must hold the alternative that ExpectConversion takes out for `Read`: int64_t for
// AsInteger as well as AsLargeInt, double for AsDateTime and AsCurrency. With another one,
// std::get throws std::bad_variant_access.
struct ConversionCase {
  int Record;  // 1-based
  const char* Field;
  Accessor Read;
  Expected Result;
};

inline ConversionError Fails(const char16_t* message) { return {message, true}; }
// For messages whose remaining wording is left open, such as that of a failed date conversion.
inline ConversionError FailsMentioning(const char16_t* text) { return {text, false}; }

// What each type's values read as, in en-US settings and code page 1252.
inline std::vector<ConversionCase> ConversionCases() {
  using A = Accessor;
  // Expected for Stamp in record 1 and also for Code in record 4, where it has to be parsed from
  // text; en-US order makes "3/1/2024" the first of March.
  const double stamp1 = EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 30, 0);
  // Halves go to the even neighbour: 12.5 gives 12 and -5.5 gives -6, while 19.99 simply rounds to
  // 20. Currency turns 2.71828 into 2.7183. Text is not trimmed in results or messages, yet " 7.5
  // " still reads as 7.5. A date-time at midnight shows only its date, as Stamp in record 2 does.
  // Blob bytes become text through code page 1252, so 0x80 reads as the euro sign; the blob that
  // starts with a zero byte needs an explicit length of 4, or its expected string would end at
  // once.
  return {
      // text
      {1, "Name", A::AsString, String(u"Alice  ")},
      {1, "Name", A::AsFloat, Fails(u"'Alice  ' is not a valid floating point value")},
      {1, "Name", A::AsInteger, Fails(u"'Alice  ' is not a valid integer value")},
      {1, "Name", A::AsLargeInt, Fails(u"'Alice  ' is not a valid integer value")},
      {1, "Name", A::AsBoolean, Fails(u"'Alice  ' is not a valid boolean value")},
      {1, "Name", A::AsDateTime, FailsMentioning(u"'Alice  ' is not a valid date")},
      {1, "Name", A::AsCurrency, Fails(u"'Alice  ' is not a valid floating point value")},
      {1, "Name", A::AsBytes, ByteArray{'A', 'l', 'i', 'c', 'e', ' ', ' '}},
      {2, "Name", A::AsString, String(u"Zoë Ünal")},
      {2, "Name", A::AsBytes, ByteArray{'Z', 'o', 0xEB, ' ', 0xDC, 'n', 'a', 'l'}},
      {3, "Name", A::AsString, String()},
      {3, "Name", A::AsFloat, Fails(u"'' is not a valid floating point value")},
      {3, "Name", A::AsBoolean, Fails(u"'' is not a valid boolean value")},
      {1, "Code", A::AsInteger, int64_t{42}},
      {1, "Code", A::AsFloat, 42.0},
      {1, "Code", A::AsBoolean, Fails(u"'42' is not a valid boolean value")},
      {2, "Code", A::AsFloat, 7.5},
      {2, "Code", A::AsCurrency, 7.5},
      {2, "Code", A::AsInteger, Fails(u"' 7.5 ' is not a valid integer value")},
      {3, "Code", A::AsBoolean, true},
      {4, "Code", A::AsDateTime, stamp1},
      // integers
      {1, "Qty", A::AsString, String(u"42")},
      {1, "Qty", A::AsFloat, 42.0},
      {1, "Qty", A::AsInteger, int64_t{42}},
      {1, "Qty", A::AsLargeInt, int64_t{42}},
      {1, "Qty", A::AsBoolean, true},
      {1, "Qty", A::AsCurrency, 42.0},
      {1, "Qty", A::AsDateTime, Fails(u"Cannot access field 'Qty' as type TDateTime")},
      {1, "Qty", A::AsBytes, Fails(u"Cannot access field 'Qty' as type Bytes")},
      {2, "Qty", A::AsBoolean, false},
      {3, "Qty", A::AsString, String(u"-7")},
      {1, "Big", A::AsString, String(u"5000000000")},
      {1, "Big", A::AsLargeInt, int64_t{5000000000}},
      {1, "Big", A::AsFloat, 5e9},
      {1, "Big", A::AsInteger, Fails(u"Field 'Big' value 5000000000 is out of range for type Integer")},
      {2, "Big", A::AsInteger, int64_t{-3}},
      // floats: integers round half to even, currency to 4 decimals
      {1, "Amount", A::AsString, String(u"12.5")},
      {1, "Amount", A::AsFloat, 12.5},
      {1, "Amount", A::AsInteger, int64_t{12}},
      {1, "Amount", A::AsLargeInt, int64_t{12}},
      {1, "Amount", A::AsBoolean, true},
      {1, "Amount", A::AsCurrency, 12.5},
      {1, "Amount", A::AsDateTime, Fails(u"Cannot access field 'Amount' as type TDateTime")},
      {2, "Amount", A::AsString, String(u"-0.25")},
      {2, "Amount", A::AsInteger, int64_t{0}},
      {3, "Amount", A::AsString, String(u"2.71828")},
      {3, "Amount", A::AsCurrency, 2.7183},
      {3, "Amount", A::AsInteger, int64_t{3}},
      // currency
      {1, "Price", A::AsString, String(u"19.99")},
      {1, "Price", A::AsFloat, 19.99},
      {1, "Price", A::AsCurrency, 19.99},
      {1, "Price", A::AsInteger, int64_t{20}},
      {1, "Price", A::AsBoolean, true},
      {2, "Price", A::AsString, String(u"0")},
      {2, "Price", A::AsBoolean, false},
      {3, "Price", A::AsString, String(u"-5.5")},
      {3, "Price", A::AsInteger, int64_t{-6}},
      // Booleans
      {1, "Paid", A::AsString, String(u"True")},
      {1, "Paid", A::AsBoolean, true},
      {1, "Paid", A::AsInteger, int64_t{1}},
      {1, "Paid", A::AsFloat, 1.0},
      {1, "Paid", A::AsDateTime, Fails(u"Cannot access field 'Paid' as type TDateTime")},
      {2, "Paid", A::AsString, String(u"False")},
      {2, "Paid", A::AsBoolean, false},
      {2, "Paid", A::AsInteger, int64_t{0}},
      // dates and times
      {1, "Born", A::AsString, String(u"3/1/2024")},
      {1, "Born", A::AsDateTime, EncodeDate(2024, 3, 1)},
      {1, "Born", A::AsFloat, EncodeDate(2024, 3, 1)},
      {1, "Born", A::AsInteger, Fails(u"Cannot access field 'Born' as type Integer")},
      {1, "Born", A::AsLargeInt, Fails(u"Cannot access field 'Born' as type LargeInt")},
      {1, "Born", A::AsBoolean, Fails(u"Cannot access field 'Born' as type Boolean")},
      {2, "Born", A::AsString, String(u"12/31/1999")},
      {1, "Stamp", A::AsString, String(u"3/1/2024 10:15:30 AM")},
      {1, "Stamp", A::AsDateTime, stamp1},
      {2, "Stamp", A::AsString, String(u"12/31/1999")},
      {3, "Stamp", A::AsString, String(u"2/29/2000 11:59:59 PM")},
      {1, "Start", A::AsString, String(u"10:15:30 AM")},
      {1, "Start", A::AsDateTime, EncodeTime(10, 15, 30, 0)},
      {2, "Start", A::AsString, String(u"11:59:59 PM")},
      {1, "Start", A::AsBoolean, Fails(u"Cannot access field 'Start' as type Boolean")},
      // memos and blobs
      {1, "Notes", A::AsString, String(u"Line 1\r\nLine 2")},
      {1, "Notes", A::AsBytes, ByteArray{'L', 'i', 'n', 'e', ' ', '1', '\r', '\n', 'L', 'i', 'n', 'e', ' ', '2'}},
      {2, "Notes", A::AsString, String(u"Zoë")},
      {3, "Notes", A::AsString, String()},
      {1, "Data", A::AsString, String(u"\0A\u00E9\u00FF", 4)},
      {1, "Data", A::AsBytes, ByteArray{0x00, 0x41, 0xE9, 0xFF}},
      {1, "Data", A::AsFloat, Fails(u"Cannot access field 'Data' as type Float")},
      {1, "Data", A::AsInteger, Fails(u"Cannot access field 'Data' as type Integer")},
      {1, "Data", A::AsBoolean, Fails(u"Cannot access field 'Data' as type Boolean")},
      {1, "Data", A::AsDateTime, Fails(u"Cannot access field 'Data' as type TDateTime")},
      {1, "Data", A::AsCurrency, Fails(u"Cannot access field 'Data' as type Currency")},
      {2, "Data", A::AsString, String(u"\u20AC\r\n")},
      {3, "Data", A::AsBytes, ByteArray{}},
  };
}

// Lets char16_t text be compared with narrow literals and printed readably in failure messages.
inline std::string Utf8(StringView s) { return StringToUtf8(s); }

// Reads `field` with `read` and compares with `expected`.
inline void ExpectConversion(const TField& field, Accessor read, const Expected& expected) {
  // For an expected error the accessor is called only for its exception and the result is dropped.
  // An exception of another type is not caught here and fails the test through GoogleTest.
  if (const auto* error = std::get_if<ConversionError>(&expected)) {
    try {
      switch (read) {
        case Accessor::AsString: field.AsString(); break;
        case Accessor::AsFloat: field.AsFloat(); break;
        case Accessor::AsInteger: field.AsInteger(); break;
        case Accessor::AsLargeInt: field.AsLargeInt(); break;
        case Accessor::AsBoolean: field.AsBoolean(); break;
        case Accessor::AsDateTime: field.AsDateTime(); break;
        case Accessor::AsCurrency: field.AsCurrency(); break;
        case Accessor::AsBytes: field.AsBytes(); break;
      }
      // Reached only when the read returned normally.
      ADD_FAILURE() << "no EConvertError, expected \"" << Utf8(error->Message) << "\"";
    } catch (const EConvertError& e) {
      if (error->Exact)
        EXPECT_EQ(Utf8(e.Message()), Utf8(error->Message));
      else
        EXPECT_NE(e.Message().find(error->Message), String::npos) << e.what();
    }
    return;
  }
  switch (read) {
    case Accessor::AsString: EXPECT_EQ(Utf8(field.AsString()), Utf8(std::get<String>(expected))); break;
    // EXPECT_DOUBLE_EQ allows 4 units in the last place, so a value that took a detour through
    // text or arithmetic may differ in its last bits.
    case Accessor::AsFloat: EXPECT_DOUBLE_EQ(field.AsFloat(), std::get<double>(expected)); break;
    case Accessor::AsInteger: EXPECT_EQ(field.AsInteger(), std::get<int64_t>(expected)); break;
    case Accessor::AsLargeInt: EXPECT_EQ(field.AsLargeInt(), std::get<int64_t>(expected)); break;
    case Accessor::AsBoolean: EXPECT_EQ(field.AsBoolean(), std::get<bool>(expected)); break;
    // The unit is days, so 1e-9 is about 86 microseconds. That absorbs rounding in a stored date,
    // while an error of one second, about 1.16e-5, is still caught.
    case Accessor::AsDateTime: EXPECT_NEAR(field.AsDateTime(), std::get<double>(expected), 1e-9); break;
    case Accessor::AsCurrency: EXPECT_DOUBLE_EQ(field.AsCurrency(), std::get<double>(expected)); break;
    case Accessor::AsBytes: EXPECT_EQ(field.AsBytes(), std::get<ByteArray>(expected)); break;
  }
}

// Holds the data set under test and the process-wide settings it replaces. Each test gets a new
// fixture and so a freshly made data set, and may move, rename or close it without affecting the
// others.
template <typename Kind>
class DataSetConformance : public ::testing::Test {
protected:
  void SetUp() override {
    // The old values are saved before anything is changed, and the factory runs last so that it
    // works under the pinned settings. If an assertion below fails, GoogleTest skips the test body
    // but still calls TearDown, which puts the settings back.
    savedSettings_ = FormatSettings();
    savedCodePage_ = TCodePage::Current().Number();
    FormatSettings() = TFormatSettings::EnUS();
    TCodePage::SetCurrent(1252);
    data_ = Kind::MakeCanonical();
    ASSERT_TRUE(data_ != nullptr);
    ASSERT_TRUE(data_->Active());
  }
  void TearDown() override {
    // The data set goes first, while the settings it was made under are still in force.
    data_.reset();
    FormatSettings() = savedSettings_;
    TCodePage::SetCurrent(savedCodePage_);
  }

  TDataSet& Data() { return *data_; }
  // ID is filled in every record and equals its 1-based number, so it tells which record is
  // current.
  int CurrentId() { return Data().FieldByName(u"ID").AsInteger(); }
  // Makes the 1-based record `n` current by walking from the first.
  void MoveTo(int n) {
    // Starting from First makes this work from any position, Eof included. The assertion ends only
    // this helper, not the calling test, which goes on after a failed move.
    Data().First();
    for (int i = 1; i < n; ++i) Data().Next();
    ASSERT_EQ(CurrentId(), n);
  }
  // Passes when `action` throws an EDatabaseError whose text contains `messagePart`. Matching a
  // part lets a data set put its name before the message. Other exception types are not caught.
  template <typename F>
  static void ExpectDatabaseError(F&& action, const char* messagePart) {
    try {
      action();
      ADD_FAILURE() << "no EDatabaseError, expected one mentioning \"" << messagePart << "\"";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(messagePart), std::string::npos) << e.what();
    }
  }

  std::unique_ptr<TDataSet> data_;

private:
  TFormatSettings savedSettings_;
  int savedCodePage_ = 1252;
};

// Only declares the pattern. The tests below run once they are registered at the end and a user
// instantiates the suite with its types.
TYPED_TEST_SUITE_P(DataSetConformance);

TYPED_TEST_P(DataSetConformance, OpensOnTheFirstRecord) {
  TDataSet& ds = this->Data();
  // The count must be right even for a source that holds only its current record, and asking for
  // it must not move the data set, as the checks that follow show.
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(this->CurrentId(), 1);
}

TYPED_TEST_P(DataSetConformance, NextVisitsEveryRecordAndSetsEofOnlyPastTheLast) {
  TDataSet& ds = this->Data();
  std::vector<int> ids;
  // Eof turns true only when Next finds no further record, not on arrival at the last one;
  // otherwise this loop would miss record 5. The fifth Next sets Eof and leaves ID 5 current.
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ids.push_back(this->CurrentId());
    if (ids.size() > 1) {
      EXPECT_FALSE(ds.Bof());
    }
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
  // Past the last record the last one stays current; further moves change nothing.
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(this->CurrentId(), 5);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(this->CurrentId(), 5);
}

TYPED_TEST_P(DataSetConformance, PriorWalksBackAndSetsBofAtTheFirst) {
  TDataSet& ds = this->Data();
  ds.Last();
  EXPECT_FALSE(ds.Eof());
  EXPECT_FALSE(ds.Bof());
  std::vector<int> ids;
  // Bof turns true when Prior finds no earlier record. Arriving on record 1 by Prior does not set
  // it, or the loop would end before adding 1. First, in contrast, sets Bof at once.
  for (; !ds.Bof(); ds.Prior()) ids.push_back(this->CurrentId());
  EXPECT_EQ(ids, (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(this->CurrentId(), 1);
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(this->CurrentId(), 1);
}

TYPED_TEST_P(DataSetConformance, MovesFromEofAndBofAndRepositions) {
  TDataSet& ds = this->Data();
  ds.Last();
  ds.Next();
  ASSERT_TRUE(ds.Eof());
  // At Eof record 5 is still the current one, so Prior leads to 4 and not back to 5. The mirrored
  // case below goes from Bof to record 2.
  ds.Prior();
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(this->CurrentId(), 4);

  ds.First();
  ds.Prior();
  ASSERT_TRUE(ds.Bof());
  ds.Next();
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(this->CurrentId(), 2);

  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(this->CurrentId(), 1);
  ds.Last();
  EXPECT_EQ(this->CurrentId(), 5);
  ds.First();
  EXPECT_EQ(this->CurrentId(), 1);
}

TYPED_TEST_P(DataSetConformance, EmptyDataSetIsAtEofAndBofWhateverIsDone) {
  std::unique_ptr<TDataSet> empty = TypeParam::MakeEmpty();
  ASSERT_TRUE(empty != nullptr);
  TDataSet& ds = *empty;
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  // Each move on an empty data set must leave both flags true and must not raise; the step name
  // tells which move broke this.
  auto atBothEnds = [&](const char* step) {
    EXPECT_TRUE(ds.Eof()) << step;
    EXPECT_TRUE(ds.Bof()) << step;
  };
  atBothEnds("open");
  ds.First();
  atBothEnds("First");
  ds.Next();
  atBothEnds("Next");
  ds.Prior();
  atBothEnds("Prior");
  ds.Last();
  atBothEnds("Last");
  // The structure is there; no record is current, so every field reads null.
  ASSERT_EQ(ds.Fields().Count(), static_cast<int>(CanonicalFields().size()));
  TField& name = ds.FieldByName(u"Name");
  EXPECT_TRUE(name.IsNull());
  EXPECT_EQ(name.AsString(), u"");
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 0);
  EXPECT_TRUE(ds.GetBookmark().IsEmpty());
  // An empty data set hands out an empty bookmark without complaint, but going to it is an error.
  this->ExpectDatabaseError([&] { ds.GotoBookmark(ds.GetBookmark()); }, "Invalid bookmark");
}

TYPED_TEST_P(DataSetConformance, FieldsComeInOrderWithTheirTypes) {
  TDataSet& ds = this->Data();
  const auto& expected = CanonicalFields();
  ASSERT_EQ(ds.Fields().Count(), static_cast<int>(expected.size()));
  EXPECT_EQ(ds.FieldCount(), ds.Fields().Count());
  for (int i = 0; i < ds.Fields().Count(); ++i) {
    TField& f = ds.Fields().Fields(i);
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(Utf8(f.FieldName()), expected[i].Name);
    EXPECT_TRUE(SameFieldTypeFamily(expected[i].Type, f.DataType()))
        << "type " << Utf8(FieldTypeName(f.DataType()));
    EXPECT_EQ(f.Index(), i);
    EXPECT_EQ(f.DataSet(), &ds);
    EXPECT_EQ(&ds.Fields()[i], &f);
    // A field object is a TBlobField exactly when its canonical type counts as a blob type, so
    // callers may use the cast to detect one.
    EXPECT_EQ(dynamic_cast<TBlobField*>(&f) != nullptr, IsBlobFieldType(expected[i].Type));
  }
  // The two indexes just outside the range: with 13 fields they are -1 and 13, and the message
  // must name the index asked for.
  for (int bad : {-1, ds.Fields().Count()}) {
    try {
      ds.Fields().Fields(bad);
      ADD_FAILURE() << "index " << bad << " accepted";
    } catch (const EListError& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
}

TYPED_TEST_P(DataSetConformance, FindsFieldsByNameWithoutRegardToCase) {
  TDataSet& ds = this->Data();
  TField* name = ds.FindField(u"Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Index(), 1);
  // Each spelling must give the same field object, not merely an equal one.
  for (const char16_t* spelling : {u"name", u"NAME", u"nAmE"}) EXPECT_EQ(ds.FindField(spelling), name);
  EXPECT_EQ(&ds.FieldByName(u"code"), ds.FindField(u"Code"));
  EXPECT_EQ(ds.FindField(u"Nope"), nullptr);
  EXPECT_EQ(ds.FindField(u""), nullptr);
  // Case is ignored but spaces are not: the trailing blank makes this another name. FindField
  // answers null for a miss, whereas FieldByName raises.
  EXPECT_EQ(ds.FindField(u"Name "), nullptr);
  this->ExpectDatabaseError([&] { ds.FieldByName(u"Nope"); }, "Field 'Nope' not found");
}

TYPED_TEST_P(DataSetConformance, IsNullFollowsTheCurrentRecord) {
  TDataSet& ds = this->Data();
  const int count = ds.Fields().Count();
  this->MoveTo(1);
  for (int i = 0; i < count; ++i) EXPECT_FALSE(ds.Fields()[i].IsNull()) << "record 1 " << CanonicalFields()[i].Name;
  this->MoveTo(3);  // empty text and empty blob are values, not null
  for (int i = 0; i < count; ++i) EXPECT_FALSE(ds.Fields()[i].IsNull()) << "record 3 " << CanonicalFields()[i].Name;
  this->MoveTo(4);
  for (int i = 0; i < count; ++i) {
    std::string name = CanonicalFields()[i].Name;
    // Exactly the fields without a value in record 4 must be null: ten of the thirteen.
    EXPECT_EQ(ds.Fields()[i].IsNull(), name != "ID" && name != "Name" && name != "Code") << "record 4 " << name;
  }
  this->MoveTo(5);
  // Starts at 1 because ID, at index 0, is filled in this record too.
  for (int i = 1; i < count; ++i) EXPECT_TRUE(ds.Fields()[i].IsNull()) << "record 5 " << CanonicalFields()[i].Name;
}

TYPED_TEST_P(DataSetConformance, ConvertsEveryTypeAsFieldsDo) {
  for (const ConversionCase& c : ConversionCases()) {
    SCOPED_TRACE(std::string("record ") + std::to_string(c.Record) + " " + c.Field + " " + AccessorName(c.Read));
    // Every case moves on its own, so the table may list records in any order, and its cases also
    // make the data set go back to earlier records.
    this->MoveTo(c.Record);
    ExpectConversion(this->Data().FieldByName(U(c.Field)), c.Read, c.Result);
  }
}

TYPED_TEST_P(DataSetConformance, NullReadsAsEmptyZeroOrFalse) {
  TDataSet& ds = this->Data();
  this->MoveTo(5);
  // Null comes before the rules of the type. Born read with AsInteger raises in record 1, and the
  // empty Name of record 3 raises for AsFloat, but a null in the same fields must give 0.
  for (int i = 1; i < ds.Fields().Count(); ++i) {
    const TField& f = ds.Fields()[i];
    SCOPED_TRACE(Utf8(f.FieldName()));
    EXPECT_EQ(f.AsString(), u"");
    EXPECT_EQ(f.AsFloat(), 0.0);
    EXPECT_EQ(f.AsInteger(), 0);
    EXPECT_EQ(f.AsLargeInt(), 0);
    EXPECT_FALSE(f.AsBoolean());
    EXPECT_EQ(f.AsDateTime(), 0.0);
    EXPECT_EQ(f.AsCurrency(), 0.0);
    EXPECT_TRUE(f.AsBytes().empty());
  }
}

TYPED_TEST_P(DataSetConformance, ValueViewsOfOneRecordStayValidTogether) {
  TDataSet& ds = this->Data();
  this->MoveTo(1);
  // All four views are taken before one is read. A data set that reused a single buffer for each
  // value would have overwritten the earlier ones by then.
  TFieldValue name = ds.FieldByName(u"Name").Value();
  TFieldValue notes = ds.FieldByName(u"Notes").Value();
  TFieldValue code = ds.FieldByName(u"Code").Value();
  TFieldValue data = ds.FieldByName(u"Data").Value();
  // The kinds are asserted first, as Text and Bytes are only meaningful for a value of the
  // matching kind.
  ASSERT_EQ(name.Kind, vkText);
  ASSERT_EQ(notes.Kind, vkText);
  ASSERT_EQ(code.Kind, vkText);
  ASSERT_EQ(data.Kind, vkBytes);
  EXPECT_EQ(Utf8(name.Text()), "Alice  ");
  EXPECT_EQ(Utf8(notes.Text()), "Line 1\r\nLine 2");
  EXPECT_EQ(Utf8(code.Text()), "42");
  EXPECT_EQ(ByteArray(data.Bytes().begin(), data.Bytes().end()), (ByteArray{0x00, 0x41, 0xE9, 0xFF}));
}

TYPED_TEST_P(DataSetConformance, BookmarksReturnToTheMarkedRecord) {
  TDataSet& ds = this->Data();
  this->MoveTo(3);
  TBookmark third = ds.GetBookmark();
  EXPECT_FALSE(third.IsEmpty());
  EXPECT_TRUE(ds.BookmarkValid(third));
  // Two bookmarks taken on the same record compare equal, and one taken on the next record must
  // differ.
  EXPECT_EQ(ds.GetBookmark(), third);
  ds.Next();
  EXPECT_FALSE(ds.GetBookmark() == third);

  ds.First();
  // First has set Bof, so the jump to record 3 must clear it as well as change the record.
  ds.GotoBookmark(third);
  EXPECT_EQ(this->CurrentId(), 3);
  EXPECT_FALSE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  // From Eof a bookmark brings the data set back onto a record, and navigation goes on from there.
  ds.Last();
  ds.Next();
  ASSERT_TRUE(ds.Eof());
  ds.GotoBookmark(third);
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(this->CurrentId(), 3);
  ds.Next();
  EXPECT_EQ(this->CurrentId(), 4);
}

TYPED_TEST_P(DataSetConformance, InvalidBookmarksRaiseAndLeaveThePosition) {
  TDataSet& ds = this->Data();
  // A second data set with the same contents. Its bookmark names a record that exists in both, yet
  // it must be refused, since a bookmark belongs to the data set that made it.
  std::unique_ptr<TDataSet> other = TypeParam::MakeCanonical();
  other->Next();
  TBookmark foreign = other->GetBookmark();
  ASSERT_FALSE(foreign.IsEmpty());
  EXPECT_FALSE(ds.BookmarkValid(foreign));
  EXPECT_FALSE(ds.BookmarkValid(TBookmark()));
  this->MoveTo(2);
  this->ExpectDatabaseError([&] { ds.GotoBookmark(TBookmark()); }, "Invalid bookmark");
  this->ExpectDatabaseError([&] { ds.GotoBookmark(foreign); }, "Invalid bookmark");
  EXPECT_EQ(this->CurrentId(), 2);
}

TYPED_TEST_P(DataSetConformance, BookmarkListVisitsTheSelectedRows) {
  TDataSet& ds = this->Data();
  TBookmarkList selected;
  // Record 4 is marked before record 2, which shows that the list keeps the order of adding and
  // not that of the table.
  this->MoveTo(4);
  selected.Add(ds.GetBookmark());
  this->MoveTo(2);
  selected.Add(ds.GetBookmark());
  ds.First();
  ASSERT_EQ(selected.Count(), 2);
  std::vector<int> ids;
  for (int i = 0; i < selected.Count(); ++i) {
    ds.GotoBookmark(selected.Items(i));
    ids.push_back(this->CurrentId());
  }
  EXPECT_EQ(ids, (std::vector<int>{4, 2}));
  EXPECT_THROW(selected.Items(2), EListError);
  EXPECT_THROW(selected.Items(-1), EListError);
}

TYPED_TEST_P(DataSetConformance, ControlsStayDisabledUntilEveryDisableIsUndone) {
  TDataSet& ds = this->Data();
  EXPECT_FALSE(ds.ControlsDisabled());
  // Calls are counted: after two disables and one enable the controls are still disabled.
  ds.DisableControls();
  ds.DisableControls();
  ds.EnableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.EnableControls();
  EXPECT_FALSE(ds.ControlsDisabled());
  // An extra enable does not bank credit for a later disable.
  ds.EnableControls();
  // The extra enable must stop the count at zero. If it went to -1, this disable would only bring
  // it back to 0 and the controls would stay enabled.
  ds.DisableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.EnableControls();
  EXPECT_FALSE(ds.ControlsDisabled());
}

TYPED_TEST_P(DataSetConformance, ClosedDataSetRefusesAndReopensOnTheFirstRecord) {
  TDataSet& ds = this->Data();
  this->MoveTo(3);
  ds.Close();
  EXPECT_FALSE(ds.Active());
  // A closed data set answers both flags with true and gives an empty bookmark, while moving or
  // counting raises.
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.GetBookmark().IsEmpty());
  const char* closed = "Cannot perform this operation on a closed dataset";
  this->ExpectDatabaseError([&] { ds.First(); }, closed);
  this->ExpectDatabaseError([&] { ds.Next(); }, closed);
  this->ExpectDatabaseError([&] { ds.RecordCount(); }, closed);
  // A data set may drop its fields on closing; those it keeps cannot be read.
  if (TField* name = ds.FindField(u"Name")) this->ExpectDatabaseError([&] { name->AsString(); }, closed);
  ds.Open();
  EXPECT_TRUE(ds.Active());
  EXPECT_TRUE(ds.Bof());
  // The position before closing, record 3, is not restored.
  EXPECT_EQ(this->CurrentId(), 1);
  // The field is looked up again, since closing may have dropped the earlier field objects.
  EXPECT_EQ(ds.FieldByName(u"Name").AsString(), u"Alice  ");
}

TYPED_TEST_P(DataSetConformance, NameIsSetAndPrefixesErrors) {
  TDataSet& ds = this->Data();
  // Replaces whatever name the factory gave; errors raised from now on must carry the new one.
  ds.SetName(u"Orders");
  EXPECT_EQ(ds.Name(), u"Orders");
  this->ExpectDatabaseError([&] { ds.FieldByName(u"Nope"); }, "Orders: Field 'Nope' not found");
}

// Each TYPED_TEST_P above has to be listed here. GoogleTest reports one that was left out as an
// error, so add a new test in both places.
REGISTER_TYPED_TEST_SUITE_P(DataSetConformance, OpensOnTheFirstRecord,
                            NextVisitsEveryRecordAndSetsEofOnlyPastTheLast,
                            PriorWalksBackAndSetsBofAtTheFirst, MovesFromEofAndBofAndRepositions,
                            EmptyDataSetIsAtEofAndBofWhateverIsDone, FieldsComeInOrderWithTheirTypes,
                            FindsFieldsByNameWithoutRegardToCase, IsNullFollowsTheCurrentRecord,
                            ConvertsEveryTypeAsFieldsDo, NullReadsAsEmptyZeroOrFalse,
                            ValueViewsOfOneRecordStayValidTogether, BookmarksReturnToTheMarkedRecord,
                            InvalidBookmarksRaiseAndLeaveThePosition,
                            BookmarkListVisitsTheSelectedRows,
                            ControlsStayDisabledUntilEveryDisableIsUndone,
                            ClosedDataSetRefusesAndReopensOnTheFirstRecord,
                            NameIsSetAndPrefixesErrors);

}  // namespace qz::test
