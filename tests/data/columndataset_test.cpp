// The readings of file texts that every source shares, and the column storage.
#include "data/columndataset.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/convert.h"

namespace qz {
namespace {

// Checks the readers that turn file text into numbers, dates, bytes and field types, then the
// column that stores such values row by row. The readers share one shape: they return whether the
// text was taken and pass the value through an argument, so the tables hold an empty optional
// where a text must be refused. The column tests append nulls, values and skipped rows, read them
// back by row number, and clear a column to use it again. The last tests cover the type and size
// settled from a column's values, and the shortening of long values for display.
TEST(ParseScaled, ReadsDecimalsExactlyAndRoundsHalfToEven) {
  struct Case {
    const char* Text;
    std::optional<int64_t> Scaled;
  };
  // The result counts ten-thousandths, so 19.99 reads as 199900. Digits beyond the fourth decimal
  // round: 2.71828 is 27182.8 and becomes 27183, while the exact tie -0.00025 is -2.5 and goes to
  // the even -2. The exponent applies before rounding: 1.23456789e2 is 1234567.89 ten-thousandths,
  // hence 1234568. The largest value that fits is INT64_MAX ten-thousandths; one more is refused,
  // not clamped.
  const Case cases[] = {
      {"19.99", 199900},
      {"-5.5", -55000},
      {"+7", 70000},
      {"2.71828", 27183},
      {"0.00005", 0},        // a tie goes to the even neighbour
      {"0.00015", 2},
      {"0.000050001", 1},    // beyond the tie, however far
      {"-0.00025", -2},
      {"1e3", 10000000},
      {"1.23456789e2", 1234568},
      {"12345E-6", 123},
      {".5", 5000},
      {"5.", 50000},
      {"922337203685477.5807", INT64_MAX},
      {"922337203685477.5808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1,5", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    int64_t v = -1;
    // A failed ASSERT leaves the whole test, so later cases do not run; the trace names the text
    // at fault. The value is compared only when the text was to be accepted, so nothing here fixes
    // what a refused text leaves in v.
    ASSERT_EQ(ParseScaled(c.Text, v), c.Scaled.has_value());
    if (c.Scaled) {
      EXPECT_EQ(v, *c.Scaled);
    }
  }
}

TEST(ParseNumbers, TakeOnlyPlainDecimalText) {
  struct Case {
    const char* Text;
    std::optional<int64_t> Integer;
    std::optional<double> Real;
  };
  // The integer reader goes by the form of the text, not its value: 1.5e3 is whole but refused, as
  // it has a point and an exponent. 9223372036854775808 is one past INT64_MAX, so only the real
  // reader takes it. A real too large for a double, such as 1e999, is refused instead of becoming
  // infinity.
  const Case cases[] = {
      {"42", 42, 42.0},
      {"+42", 42, 42.0},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"-0.25", std::nullopt, -0.25},
      {"1.5e3", std::nullopt, 1500.0},
      {"2E-2", std::nullopt, 0.02},
      {"1e999", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    int64_t i = 0;
    double d = 0;
    ASSERT_EQ(ParseInteger(c.Text, i), c.Integer.has_value());
    if (c.Integer) {
      EXPECT_EQ(i, *c.Integer);
    }
    ASSERT_EQ(ParseReal(c.Text, d), c.Real.has_value());
    if (c.Real) {
      // Compares within a few units in the last place, since texts such as 0.02 have no exact
      // double.
      EXPECT_DOUBLE_EQ(d, *c.Real);
    }
  }
}

TEST(ParseIso, ReadsDatesTimesAndDateTimes) {
  // A date-time is a count of days with the time as a fraction of a day, so the two parts can be
  // added. This holds for dates from day zero on; for earlier ones the fraction is subtracted.
  const double stamp = EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 30, 0);
  struct Case {
    const char* Text;
    std::optional<double> Date, DateTime, Time;
  };
  // A bare date is also a date-time, at midnight, but a text with a time is no date, and a time
  // alone is neither. A trailing Z is accepted and changes nothing, while an offset such as +02:00
  // is refused. Fields need their full width, so 9:15 and 2024-3-1 fail. In the case before day
  // zero, 06:00 is 0.25 of a day and the date is -1, which gives -1.25 and not -0.75.
  const Case cases[] = {
      {"2024-03-01", EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 1), std::nullopt},
      {"2024-03-01 10:15:30", std::nullopt, stamp, std::nullopt},
      {"2024-03-01T10:15:30", std::nullopt, stamp, std::nullopt},
      {"2024-03-01T10:15:30Z", std::nullopt, stamp, std::nullopt},
      {"2024-03-01 10:15", std::nullopt, EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 0, 0), std::nullopt},
      {"2024-03-01 10:15:30.25", std::nullopt, stamp + EncodeTime(0, 0, 0, 250), std::nullopt},
      {"10:15:30", std::nullopt, std::nullopt, EncodeTime(10, 15, 30, 0)},
      {"23:59:59.9994", std::nullopt, std::nullopt, EncodeTime(23, 59, 59, 999)},
      {"00:00", std::nullopt, std::nullopt, 0.0},
      // A day before 1899-12-30 keeps its time counting forward from its midnight.
      {"1899-12-29 06:00", std::nullopt, -1.25, std::nullopt},
      {"2000-02-29", EncodeDate(2000, 2, 29), EncodeDate(2000, 2, 29), std::nullopt},
      {"2023-02-29", std::nullopt, std::nullopt, std::nullopt},
      {"2024-13-01", std::nullopt, std::nullopt, std::nullopt},
      {"2024-3-1", std::nullopt, std::nullopt, std::nullopt},
      {"2024/03/01", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-01 24:00", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-01 10:60", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-01 10:15:30+02:00", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-01x", std::nullopt, std::nullopt, std::nullopt},
      {"10:15:30.", std::nullopt, std::nullopt, std::nullopt},
      {"9:15", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TDateTime v = -99;
    ASSERT_EQ(ParseIsoDate(c.Text, v), c.Date.has_value());
    if (c.Date) {
      // The tolerance of 1e-9 days is about 0.09 ms, finer than the millisecond the readers keep.
      // So 23:59:59.9994 must come out as 999 ms: the 0.4 ms left over would be about 4.6e-9 days
      // and fail.
      EXPECT_NEAR(v, *c.Date, 1e-9);
    }
    ASSERT_EQ(ParseIsoDateTime(c.Text, v), c.DateTime.has_value());
    if (c.DateTime) {
      EXPECT_NEAR(v, *c.DateTime, 1e-9);
    }
    ASSERT_EQ(ParseIsoTime(c.Text, v), c.Time.has_value());
    if (c.Time) {
      EXPECT_NEAR(v, *c.Time, 1e-9);
    }
  }
}

TEST(DecodeBase64, TakesPaddedAndUnpaddedTextOnly) {
  struct Case {
    const char* Text;
    std::optional<ByteArray> Bytes;
  };
  // Four characters carry three bytes, so two left over give one byte and three give two, with or
  // without the padding. A single character has just six bits and cannot make a byte, so "A" is
  // refused. A space inside the text is refused too, not skipped.
  const Case cases[] = {
      {"AEHp/w==", ByteArray{0x00, 0x41, 0xE9, 0xFF}},
      {"AEHp/w", ByteArray{0x00, 0x41, 0xE9, 0xFF}},
      {"gA0K", ByteArray{0x80, 0x0D, 0x0A}},
      {"+/8=", ByteArray{0xFB, 0xFF}},
      {"", ByteArray{}},
      {"A", std::nullopt},
      {"AE*=", std::nullopt},
      {"AE H", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ByteArray out{0x01};  // decoding appends
    ASSERT_EQ(DecodeBase64(c.Text, out), c.Bytes.has_value());
    if (c.Bytes) {
      // Skips the byte that was there before the call: "gA0K" must leave 01 80 0D 0A. A decoder
      // that replaced the contents would lose a byte here.
      EXPECT_EQ(ByteArray(out.begin() + 1, out.end()), *c.Bytes);
    }
  }
}

TEST(FieldTypeByName, KnowsTheTypeNamesInAnyCase) {
  const std::pair<const char*, TFieldType> cases[] = {
      {"string", ftString},     {"INTEGER", ftInteger}, {"Float", ftFloat},       {"number", ftBCD},
      {"currency", ftCurrency}, {"boolean", ftBoolean}, {"date", ftDate},         {"DateTime", ftDateTime},
      {"time", ftTime},         {"memo", ftMemo},       {"blob", ftBlob},         {"graphic", ftGraphic},
  };
  for (const auto& [name, expected] : cases) {
    // Reset for each name, so a result left from the name before cannot pass for this one.
    TFieldType type = ftUnknown;
    EXPECT_TRUE(FieldTypeByName(name, type)) << name;
    EXPECT_EQ(type, expected) << name;
  }
  // Left unset, since just the refusals are checked below. A name must match whole: "int" is not
  // taken as short for integer, nor is a trailing space ignored.
  TFieldType type;
  EXPECT_FALSE(FieldTypeByName("int", type));
  EXPECT_FALSE(FieldTypeByName("", type));
  EXPECT_FALSE(FieldTypeByName("date ", type));
}

TEST(DataColumn, KeepsNullsAndTextCellsInAColumnOfAnotherKind) {
  TDataColumn column(vkInteger);
  column.AppendNull();
  column.AppendInteger(3);
  column.AppendText(u"n/a");  // kept as text in an integer column
  column.AppendNull();
  // Needs more than 32 bits, so a column that stored narrower integers would fail here.
  column.AppendInteger(int64_t{1} << 40);
  ASSERT_EQ(column.Count(), 5u);
  EXPECT_EQ(column.Value(0).Kind, vkNull);
  EXPECT_EQ(column.Value(1).Int, 3);
  // The kind is asserted first, so that Text() is asked only of a text cell.
  ASSERT_EQ(column.Value(2).Kind, vkText);
  EXPECT_EQ(column.Value(2).Text(), u"n/a");
  EXPECT_EQ(column.Value(3).Kind, vkNull);
  EXPECT_EQ(column.Value(4).Int, int64_t{1} << 40);

  // Cleared, the column holds no row and no text cell of before, and keeps its kind.
  column.Clear();
  EXPECT_EQ(column.Count(), 0u);
  // Three rows are needed: row 2 held the text cell before the clearing, so a text entry left
  // behind would show up there.
  column.AppendInteger(7);
  column.AppendInteger(8);
  column.AppendInteger(9);
  EXPECT_EQ(column.Kind(), vkInteger);
  EXPECT_EQ(column.Value(2).Kind, vkInteger);
  EXPECT_EQ(column.Value(2).Int, 9);
}

// Rows skipped between values are null: a few of them are kept as nulls, longer runs are not kept at
// all. Either way every row reads back, text cells in a column of another kind included, and a
// cleared column starts over.
TEST(DataColumn, RowsSkippedBetweenValuesAreNull) {
  TDataColumn column(vkInteger);
  // The column is empty, so rows 0 and 1 become null and the next value lands in row 2. The
  // integers appended below equal their row numbers, which lets the loop check them against the
  // row.
  column.SkipTo(2);  // a short run
  column.AppendInteger(2);
  column.AppendInteger(3);
  column.SkipTo(3);  // no run at all
  column.SkipTo(1);  // nor a row already passed
  // Four rows exist by now, so neither skip above moves anything and this text goes into row 4.
  column.AppendText(u"n/a");
  column.SkipTo(1000);  // a long run
  column.AppendInteger(1000);
  column.SkipTo(1002);
  column.AppendText(u"x");
  column.AppendNull();
  // The null just appended is row 1003, so the skip covers rows 1004 to 4999, and the last value
  // makes the count 5001.
  column.SkipTo(5000);
  column.AppendInteger(5000);
  ASSERT_EQ(column.Count(), 5001u);
  // Runs two rows past the end on purpose: reading row 5001 or 5002 gives null, not an error.
  for (size_t row = 0; row < 5003; ++row) {
    SCOPED_TRACE(row);
    const TFieldValue v = column.Value(row);
    if (row == 2 || row == 3 || row == 1000 || row == 5000) {
      ASSERT_EQ(v.Kind, vkInteger);
      EXPECT_EQ(v.Int, static_cast<int64_t>(row));
    } else if (row == 4 || row == 1002) {
      ASSERT_EQ(v.Kind, vkText);
      EXPECT_EQ(v.Text(), row == 4 ? u"n/a" : u"x");
    } else {
      EXPECT_EQ(v.Kind, vkNull);
    }
  }
  column.Clear();
  EXPECT_EQ(column.Count(), 0u);
  column.AppendInteger(7);
  EXPECT_EQ(column.Value(0).Int, 7);
  // Also past the end now, and it shows that clearing forgot the old rows as well as the count.
  EXPECT_EQ(column.Value(1).Kind, vkNull);

  TDataColumn text(vkText);
  // The same skipping in a text column, whose values differ in length: rows 10 and 11 must still
  // find their own text.
  text.SkipTo(10);
  text.AppendTextUtf8("ten");
  text.AppendTextUtf8("eleven");
  EXPECT_EQ(text.Value(10).Text(), u"ten");
  EXPECT_EQ(text.Value(11).Text(), u"eleven");
  EXPECT_EQ(text.Value(9).Kind, vkNull);
}

// Text is decoded from UTF-8 as it is read: well-formed text unit for unit, each malformed
// sequence as U+FFFD, and a surrogate without its pair (as JSON's "\udc00" is kept) as itself.
TEST(DataColumn, DecodesUtf8TextAsItIsRead) {
  struct Case {
    const char* Utf8;
    const char16_t* Text;
  };
  // How many U+FFFD appear depends on the sequence: the overlong pair and the four bytes beyond
  // U+10FFFF give one each, but F8 starts no valid sequence, so its five bytes give five. One
  // literal is split before its b because a hex escape would otherwise take that letter as another
  // digit.
  const Case cases[] = {
      {"M\xC3\xBCller & S\xC3\xB6hne", u"Müller & Söhne"},
      {"\xE2\x82\xAC 5", u"€ 5"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"a\xEF\xBF\xBD" "b", u"a\uFFFDb"},                          // U+FFFD written as such
      {"\xC0\xAF", u"\uFFFD"},                                       // overlong
      {"x\xE2\x82", u"x\uFFFD"},                                     // cut off at the end
      {"\xED\xA0\x80", u"\xD800"},                                   // a surrogate alone
      {"\xC3\xBC\xED\xB0\x80\xC3\xBC", u"ü\xDC00ü"},
      {"\xF4\x90\x80\x80", u"\uFFFD"},                               // beyond U+10FFFF
      {"\x80z", u"\uFFFDz"},                                          // a continuation byte alone
      {"\xC3\xBC\xFF\xC3\xBC", u"ü\uFFFDü"},
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  TDataColumn text(vkText);
  for (const Case& c : cases) text.AppendTextUtf8(c.Utf8);
  for (size_t row = 0; row < std::size(cases); ++row) {
    EXPECT_EQ(text.Value(row).Text(), cases[row].Text) << "row " << row;
    // The length computed from the UTF-8 must agree with the decoded text, malformed input
    // included. The emoji with its exclamation mark counts 3, as a character beyond U+FFFF takes
    // two units.
    EXPECT_EQ(Utf16Length(cases[row].Utf8), String(cases[row].Text).size()) << "row " << row;
  }
}

TEST(DataColumn, KeepsTextAsUtf8AndBytesInOneArena) {
  TDataColumn text(vkText);
  text.AppendTextUtf8("Zoë");
  // An empty text is a value of its own: it reads back as text of length 0, unlike the null after
  // it.
  text.AppendTextUtf8("");
  text.AppendNull();
  text.AppendText(u"\U0001F600 ok");
  text.AppendTextUtf8("bad \xFF byte");
  EXPECT_EQ(text.Value(0).Text(), u"Zoë");
  EXPECT_EQ(text.Value(1).Kind, vkText);
  EXPECT_EQ(text.Value(1).Length, 0u);
  EXPECT_EQ(text.Value(2).Kind, vkNull);
  EXPECT_EQ(text.Value(3).Text(), u"\U0001F600 ok");
  EXPECT_EQ(text.Value(4).Text(), u"bad \uFFFD byte");
  // A view of a row stays valid while the same row is read again.
  TFieldValue first = text.Value(0);
  // Both reads come before either check, so a second read that overwrote the first one's buffer
  // would be noticed.
  TFieldValue again = text.Value(0);
  EXPECT_EQ(first.Text(), u"Zoë");
  EXPECT_EQ(again.Text(), u"Zoë");

  TDataColumn bytes(vkBytes);
  // In a column of bytes the text is parsed as Base64, whereas AppendTextUtf8 below stores its
  // text as it stands.
  EXPECT_TRUE(bytes.AppendParsed("AEHp/w=="));
  EXPECT_FALSE(bytes.AppendParsed("not base64!"));
  bytes.AppendNull();
  bytes.AppendTextUtf8("42");  // a text cell among bytes
  bytes.AppendBytes(reinterpret_cast<const uint8_t*>("\x01\x02"), 2);
  ASSERT_EQ(bytes.Count(), 4u);  // the failed append left nothing behind
  auto b = bytes.Value(0).Bytes();
  EXPECT_EQ(ByteArray(b.begin(), b.end()), (ByteArray{0x00, 0x41, 0xE9, 0xFF}));
  EXPECT_EQ(bytes.Value(1).Kind, vkNull);
  EXPECT_EQ(bytes.Value(2).Text(), u"42");
  auto last = bytes.Value(3).Bytes();
  EXPECT_EQ(ByteArray(last.begin(), last.end()), (ByteArray{0x01, 0x02}));
}

TEST(ColumnProfile, SettlesTypeAndSizeFromTheValuesSeen) {
  struct Case {
    TFieldType Type;
    std::vector<TFieldValue> Values;
    TFieldType FieldType;
    int Size;
  };
  // A string's size is that of the longest value in UTF-16 units: the emoji counts 2 and xyz 3, so
  // 5 wins over the 2 of "ab". It is at least 1, even for empty text or no values. An integer
  // column turns to ftLargeint as soon as a value lies one step outside the 32-bit range.
  const Case cases[] = {
      {ftUnknown, {}, ftString, 1},  // nothing told the type: a string
      {ftString, {TFieldValue::MakeText(u"ab"), TFieldValue::MakeText(u"\U0001F600xyz")}, ftString, 5},
      {ftString, {TFieldValue::MakeText(u"")}, ftString, 1},
      {ftMemo, {TFieldValue::MakeText(u"long text")}, ftMemo, 0},
      {ftInteger, {TFieldValue::MakeInteger(INT32_MAX), TFieldValue::MakeInteger(INT32_MIN)}, ftInteger, 0},
      {ftInteger, {TFieldValue::MakeInteger(int64_t{INT32_MAX} + 1)}, ftLargeint, 0},
      {ftInteger, {TFieldValue::MakeInteger(int64_t{INT32_MIN} - 1)}, ftLargeint, 0},
      {ftFloat, {TFieldValue::MakeFloat(1e300)}, ftFloat, 0},
  };
  for (const Case& c : cases) {
    TColumnProfile profile;
    profile.Type = c.Type;
    for (const TFieldValue& v : c.Values) profile.See(v);
    EXPECT_EQ(FieldTypeName(profile.FieldType()), FieldTypeName(c.FieldType)) << FieldTypeName(c.Type).size();
    EXPECT_EQ(profile.FieldSize(), c.Size) << StringToUtf8(FieldTypeName(c.Type));
  }
}

// Up to 80 characters are shown whole. From 81 on, the first 80 are followed by dots and the full
// length, which stands outside the quotes.
TEST(QuoteValue, QuotesShortValuesWholeAndLongOnesInPart) {
  EXPECT_EQ(QuoteValue("abc"), "'abc'");
  EXPECT_EQ(QuoteValue(""), "''");
  EXPECT_EQ(QuoteValue(std::string(80, 'x')), "'" + std::string(80, 'x') + "'");
  EXPECT_EQ(QuoteValue(std::string(81, 'x')), "'" + std::string(80, 'x') + "...' (81 characters)");
  // Characters, not bytes: a long text of two-byte letters is cut between letters.
  std::string accents;
  // Each letter is two bytes in UTF-8, so a limit counted in bytes would show 40 letters and
  // report 200 characters.
  for (int i = 0; i < 100; ++i) accents += "é";
  std::string first80;
  for (int i = 0; i < 80; ++i) first80 += "é";
  EXPECT_EQ(QuoteValue(accents), "'" + first80 + "...' (100 characters)");
  EXPECT_EQ(ShortValue(std::string(10485760, '9')), std::string(80, '9') + "... (10485760 characters)");
}

}  // namespace
}  // namespace qz
