/*
 * Runs the shared data set conformance suite against the in-memory data set, then checks field
 * type codes, value conversions and the rules of TMemDataSet itself. The conversion tests call the
 * ValueAs functions on single TFieldValue objects and need no data set. The fixture tests build a
 * structure first and fill it afterwards, because a data set that is open or holds records takes
 * no more fields. Text parsing and byte conversion depend on process-wide format settings and on
 * the current code page, so the fixture sets both before a test and restores them after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/codepage.h"
#include "platform/dataset.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "support/dataset_conformance.h"

namespace qz::test {

// Carries two static factories and no state: the typed suite receives it as a template argument
// and asks it for data sets. Each returned unique_ptr passes ownership to the caller.
struct MemoryKind {
  static std::unique_ptr<TDataSet> MakeCanonical() { return MakeCanonicalMemDataSet(true); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return MakeCanonicalMemDataSet(false); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, DataSetConformance, ::testing::Types<MemoryKind>);

namespace {

// Catches the general Exception, so data set errors and conversion errors can both be compared by
// text. The fallback in parentheses makes a missing exception visible as a mismatch.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(FieldTypes, CodesFollowTheConventionalOrder) {
  struct Case {
    TFieldType type;
    int code;
    const char* name;
  };
  // The numbers are spelled out because a type inserted in the middle of the enumeration would
  // shift the codes after it without any compile error.
  for (const Case& c : {Case{ftUnknown, 0, "ftUnknown"}, Case{ftString, 1, "ftString"},
                        Case{ftBoolean, 5, "ftBoolean"}, Case{ftDateTime, 11, "ftDateTime"},
                        Case{ftGraphic, 17, "ftGraphic"}, Case{ftFixedChar, 23, "ftFixedChar"},
                        Case{ftLargeint, 25, "ftLargeint"}, Case{ftTimeStamp, 36, "ftTimeStamp"},
                        Case{ftWideMemo, 39, "ftWideMemo"}, Case{ftSingle, 51, "ftSingle"}}) {
    EXPECT_EQ(static_cast<int>(c.type), c.code) << c.name;
    EXPECT_EQ(StringToUtf8(FieldTypeName(c.type)), c.name);
  }
  // A number without a known type falls back to the name of ftUnknown.
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(99)), u"ftUnknown");
}

TEST(FieldValueConversion, TextReadsAsBooleanInEveryAcceptedSpelling) {
  struct Case {
    const char16_t* text;
    bool value;
  };
  // Case and surrounding blanks do not matter, but the rest must be a whole word, its first
  // letter, or a single 1 or 0. Blanks inside the word are refused.
  for (const Case& c : {Case{u"True", true}, Case{u"TRUE", true}, Case{u"t", true}, Case{u"Yes", true},
                        Case{u"y", true}, Case{u"1", true}, Case{u" yes ", true}, Case{u"False", false},
                        Case{u"f", false}, Case{u"NO", false}, Case{u"n", false}, Case{u"0", false}}) {
    EXPECT_EQ(ValueAsBoolean(TFieldValue::MakeText(c.text), u"F"), c.value) << StringToUtf8(c.text);
  }
  for (const char16_t* bad : {u"", u"2", u"-1", u"Yess", u"on", u"T rue"}) {
    EXPECT_EQ(MessageOf([&] { ValueAsBoolean(TFieldValue::MakeText(bad), u"F"); }),
              "'" + StringToUtf8(bad) + "' is not a valid boolean value");
  }
}

TEST(FieldValueConversion, FloatsAndCurrencyRoundHalfToEvenIntoIntegers) {
  struct Case {
    double value;
    int expected;
  };
  // Only exact ties go to the even neighbour: 2.5 gives 2, but 2.5000001 gives 3. 2147483647.4 is
  // above the largest int and still passes, so the range applies to the rounded value.
  for (const Case& c : {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{2.5000001, 3}, Case{-0.5, 0},
                        Case{-1.5, -2}, Case{-2.6, -3}, Case{2147483647.4, 2147483647},
                        Case{-2147483648.0, -2147483647 - 1}}) {
    EXPECT_EQ(ValueAsInteger(TFieldValue::MakeFloat(c.value), u"F"), c.expected) << c.value;
  }
  struct CurrencyCase {
    int64_t times10000;
    int64_t expected;
  };
  // Currency is an integer count of ten-thousandths, which makes ties exact: 25000 is 2.5 and
  // gives 2, 5001 is 0.5001 and gives 1.
  for (const CurrencyCase& c : {CurrencyCase{12345, 1}, CurrencyCase{5000, 0}, CurrencyCase{5001, 1},
                                CurrencyCase{15000, 2}, CurrencyCase{25000, 2}, CurrencyCase{-5001, -1},
                                CurrencyCase{-15000, -2}, CurrencyCase{-25000, -2}, CurrencyCase{-16000, -2}}) {
    EXPECT_EQ(ValueAsLargeInt(TFieldValue::MakeCurrency(c.times10000), u"C"), c.expected) << c.times10000;
  }
}

TEST(FieldValueConversion, ValuesBeyondTheTargetRangeRaise) {
  EXPECT_EQ(MessageOf([] { ValueAsInteger(TFieldValue::MakeFloat(2147483648.0), u"F"); }),
            "Field 'F' value 2147483648 is out of range for type Integer");
  EXPECT_EQ(MessageOf([] { ValueAsInteger(TFieldValue::MakeInteger(-2147483649LL), u"F"); }),
            "Field 'F' value -2147483649 is out of range for type Integer");
  // Text that is too large fails as text, so the message quotes it and does not name the field as
  // the numeric cases do.
  EXPECT_EQ(MessageOf([] { ValueAsInteger(TFieldValue::MakeText(u"2147483648"), u"F"); }),
            "'2147483648' is not a valid integer value");
  EXPECT_THROW(ValueAsLargeInt(TFieldValue::MakeFloat(1e19), u"F"), EConvertError);
  // NaN compares false with both bounds, so a check that only asks for "too small or too large"
  // would let it through.
  EXPECT_THROW(ValueAsLargeInt(TFieldValue::MakeFloat(std::nan("")), u"F"), EConvertError);
  EXPECT_THROW(ValueAsCurrency(TFieldValue::MakeFloat(1e15), u"C"), EConvertError);
  // The value fits 64 bits by itself, but not after scaling by 10000: 9223372036854775 becomes
  // about 9.2e19, past the limit of about 9.2e18.
  EXPECT_EQ(MessageOf([] { ValueAsCurrency(TFieldValue::MakeInteger(std::numeric_limits<int64_t>::max() / 1000), u"C"); }),
            "Field 'C' value 9223372036854775 is out of range for type Currency");
  // The result is the scaled count: 1.23456 is 12345.6 ten-thousandths and rounds to 12346.
  EXPECT_EQ(ValueAsCurrency(TFieldValue::MakeFloat(1.23456), u"C"), 12346);
  EXPECT_EQ(ValueAsCurrency(TFieldValue::MakeFloat(-2.71828), u"C"), -27183);
}

class MemDataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Both old values must be saved before the assignments below overwrite them.
    savedSettings_ = FormatSettings();
    savedCodePage_ = TCodePage::Current().Number();
    FormatSettings() = TFormatSettings::EnUS();
    TCodePage::SetCurrent(1252);
  }
  void TearDown() override {
    // This also runs when an assertion ends the test body early, so a test may switch the code
    // page without affecting the next one.
    FormatSettings() = savedSettings_;
    TCodePage::SetCurrent(savedCodePage_);
  }

private:
  TFormatSettings savedSettings_;
  int savedCodePage_ = 1252;
};

TEST_F(MemDataSetTest, AppendStoresEachValueAsItsFieldType) {
  TMemDataSet ds;
  ds.AddField(u"S", ftString, 10);
  ds.AddField(u"I", ftInteger);
  ds.AddField(u"F", ftFloat);
  ds.AddField(u"C", ftCurrency);
  ds.AddField(u"B", ftBoolean);
  ds.AddField(u"D", ftDate);
  ds.AddField(u"T", ftTime);
  ds.AddField(u"DT", ftDateTime);
  ds.AddField(u"Blob", ftBlob);
  ds.AddField(u"Bcd", ftBCD);
  const double march1 = EncodeDate(2024, 3, 1);
  // Values match the fields by position and are converted on the way in: 42 becomes "42", 2.5
  // becomes 2 by rounding half to even, and the date text is read by the EnUS settings. The last
  // text is encoded with code page 1252, where é is the byte E9.
  ds.AppendRecord({42, 2.5, u"12.5", 19.99999, u"Yes", march1 + 0.75, march1 + 0.5, u"3/1/2024 18:00:00",
                   u"Aé", 1.23456});
  ds.Open();
  EXPECT_EQ(ds.FieldByName(u"S").AsString(), u"42");
  EXPECT_EQ(ds.FieldByName(u"S").Size(), 10);
  EXPECT_EQ(ds.FieldByName(u"I").AsInteger(), 2);
  EXPECT_EQ(ds.FieldByName(u"F").AsFloat(), 12.5);
  EXPECT_EQ(ds.FieldByName(u"C").AsFloat(), 19.99999);  // a currency field holds a float
  // Rounding to four decimals happens on reading: 19.99999 is 199999.9 ten-thousandths, which
  // gives 200000, or 20.0.
  EXPECT_EQ(ds.FieldByName(u"C").AsCurrency(), 20.0);
  EXPECT_TRUE(ds.FieldByName(u"B").AsBoolean());
  EXPECT_EQ(ds.FieldByName(u"D").AsDateTime(), march1);  // a date field keeps the date only
  EXPECT_EQ(ds.FieldByName(u"T").AsDateTime(), 0.5);     // a time field the time only
  EXPECT_EQ(ds.FieldByName(u"DT").AsDateTime(), march1 + 0.75);
  EXPECT_EQ(ds.FieldByName(u"Blob").AsBytes(), (ByteArray{0x41, 0xE9}));
  EXPECT_EQ(ds.FieldByName(u"Bcd").AsString(), u"1.2346");  // BCD keeps 4 fixed decimals
  EXPECT_EQ(ds.FieldByName(u"Bcd").Value().Kind, vkCurrency);
}

TEST_F(MemDataSetTest, AppendRejectsValuesThatDoNotConvertAndKeepsTheRecords) {
  TMemDataSet ds(u"T");
  ds.AddField(u"F", ftFloat);
  ds.AddField(u"D", ftDate);
  ds.AppendRecord({1.5, 1.0});
  EXPECT_EQ(MessageOf([&] { ds.AppendRecord({u"abc", 1.0}); }), "'abc' is not a valid floating point value");
  // A boolean has no date form at all, so the error names the field and the wanted type instead of
  // quoting a text.
  EXPECT_EQ(MessageOf([&] { ds.AppendRecord({1.0, true}); }), "Cannot access field 'D' as type TDateTime");
  // EnUS puts the month first, so 31 is taken as a month and refused.
  EXPECT_EQ(MessageOf([&] { ds.AppendRecord({1.0, u"31/12/2024"}); }), "'31/12/2024' is not a valid date");
  EXPECT_EQ(MessageOf([&] { ds.AppendRecord({1.0, 2.0, 3.0}); }), "T: Too many values for a record of 2 fields");
  ds.AppendRecord({u"2.5"});  // missing values are null
  ds.Open();
  // Only the first and the last append count. In the failed ones an earlier value may already have
  // converted, so this shows that no partial record stays behind.
  ASSERT_EQ(ds.RecordCount(), 2);
  ds.Last();
  EXPECT_EQ(ds.FieldByName(u"F").AsFloat(), 2.5);
  EXPECT_TRUE(ds.FieldByName(u"D").IsNull());
}

TEST_F(MemDataSetTest, StructureIsFixedOnceOpenOrFilled) {
  TMemDataSet ds(u"Orders");
  ds.AddField(u"Name", ftString, 20);
  EXPECT_EQ(MessageOf([&] { ds.AddField(u"NAME", ftInteger); }), "Orders: Duplicate field name 'NAME'");
  EXPECT_EQ(MessageOf([&] { ds.AddField(u"Obj", ftADT); }), "Orders: Field 'Obj' has the unsupported type ftADT");
  ds.Open();
  EXPECT_EQ(MessageOf([&] { ds.AddField(u"Qty", ftInteger); }),
            "Orders: Cannot perform this operation on an open dataset");
  // Closing first leaves the stored record as the reason for the next refusal, not the open state.
  ds.Close();
  ds.AppendRecord({u"x"});
  EXPECT_EQ(MessageOf([&] { ds.AddField(u"Qty", ftInteger); }),
            "Orders: Cannot add field 'Qty' to a data set that holds records");
  // The refused calls left no half-added field behind.
  EXPECT_EQ(ds.Fields().Count(), 1);
}

TEST_F(MemDataSetTest, AppendingToAnOpenDataSetMakesTheNewRecordCurrent) {
  TMemDataSet ds;
  ds.AddField(u"N", ftInteger);
  ds.Open();
  ASSERT_TRUE(ds.Eof() && ds.Bof());
  ds.AppendRecord({1});
  EXPECT_FALSE(ds.Eof());
  // Bof is false although the new record is the first one: the flag tells that a move ran into the
  // start, not that the current record is the first.
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(ds.FieldByName(u"N").AsInteger(), 1);
  TBookmark first = ds.GetBookmark();
  ds.AppendRecord({2});
  EXPECT_EQ(ds.FieldByName(u"N").AsInteger(), 2);
  // Moving on from the second record reaches the end, which shows that it was appended after the
  // first.
  ds.Next();
  EXPECT_TRUE(ds.Eof());

  // Clearing leaves the data set open, so its fields can still be asked for and read as null.
  ds.ClearRecords();
  EXPECT_TRUE(ds.Eof() && ds.Bof());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.FieldByName(u"N").IsNull());
  EXPECT_FALSE(ds.BookmarkValid(first));  // its record is gone
}

TEST_F(MemDataSetTest, FieldNamesCompareWithoutCaseBeyondAscii) {
  TMemDataSet ds;
  TField& field = ds.AddField(u"Ärger", ftString, 10);
  // The lookup must return the very object that AddField handed out. Case is folded for Ä too, but
  // the accent still counts, so "Arger" finds nothing.
  EXPECT_EQ(ds.FindField(u"ärger"), &field);
  EXPECT_EQ(ds.FindField(u"ÄRGER"), &field);
  EXPECT_EQ(ds.FindField(u"Arger"), nullptr);
}

TEST_F(MemDataSetTest, BlobAndMemoBytesGoThroughTheCurrentCodePage) {
  TMemDataSet ds;
  ds.AddField(u"Blob", ftGraphic);
  ds.AddField(u"Memo", ftMemo);
  ds.AppendRecord({ByteArray{0xE9, 0x41}, u"й"});
  ds.Open();
  // The cast to a reference throws std::bad_cast if the field is of another class, so no null
  // check is needed.
  auto& blob = dynamic_cast<TBlobField&>(ds.FieldByName(u"Blob"));
  auto& memo = dynamic_cast<TBlobField&>(ds.FieldByName(u"Memo"));
  EXPECT_EQ(blob.BlobSize(), 2u);
  EXPECT_EQ(memo.BlobSize(), 1u);
  EXPECT_EQ(blob.AsString(), u"éA");
  EXPECT_EQ(memo.AsBytes(), ByteArray{'?'});  // no such letter in 1252
  // Switching after the data is stored shows which side is converted on reading. The blob kept its
  // bytes, so E9 now reads as й. The memo kept its text, so й, which gave '?' under 1252, now
  // gives E9.
  TCodePage::SetCurrent(1251);
  EXPECT_EQ(blob.AsString(), u"йA");
  EXPECT_EQ(memo.AsBytes(), ByteArray{0xE9});
}

}  // namespace
}  // namespace qz::test
