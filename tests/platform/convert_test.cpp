// Text to numbers, dates, times and date-times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/convert.h"
#include "platform/exceptions.h"

namespace qz {
namespace {

// Starts from the en-US settings and replaces only the separators and the date order, so the time
// separator and the AM/PM markers stay as en-US has them. The dot now serves both thousands and
// dates: "1.5" is refused as a number, while "5.3" reads as 5 March.
TFormatSettings German() {
  TFormatSettings fs = TFormatSettings::EnUS();
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  fs.DateSeparator = u'.';
  fs.ShortDateFormat = u"dd.MM.yyyy";
  return fs;
}

// Both settings are built before main runs. German() calls EnUS() itself instead of copying this
// constant, so it does not depend on which of the two is initialised first.
const TFormatSettings kEnUS = TFormatSettings::EnUS();
const TFormatSettings kGerman = German();

// The message of the EConvertError that `convert` raises, or "no error".
template <typename F>
std::string ConvertErrorOf(F convert) {
  // Only EConvertError is turned into text. An exception of another type passes through and fails
  // the calling test.
  try {
    convert();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "no error";
}

TEST(StrToFloat, AcceptsSignDigitsSeparatorAndExponent) {
  struct Case {
    const char16_t* text;
    Extended expected;
  };
  // The L suffixes matter because the comparison is exact: 12.345 as a double literal differs from
  // 12.345L in its low bits and would not match.
  const Case cases[] = {
      {u"12.5", 12.5L},          {u"-12.5", -12.5L},     {u"+3", 3},
      {u"  7.25  ", 7.25L},      {u".5", 0.5L},          {u"5.", 5},
      {u"1e3", 1000},            {u"-1.5E-2", -0.015L},  {u"2E+2", 200},
      {u"12.345", 12.345L},  // read as Extended, not through a double
  };
  for (const Case& c : cases) {
    // No case expects -1, so a call that reports success without storing a result is noticed.
    Extended value = -1;
    EXPECT_TRUE(TryStrToFloat(c.text, value, kEnUS)) << StringToUtf8(c.text);
    EXPECT_EQ(value, c.expected) << StringToUtf8(c.text);
  }
  EXPECT_EQ(StrToFloat(u"1,5", kGerman), 1.5L);
}

TEST(StrToFloat, RejectsMalformedText) {
  // Thousand separators are refused on input, as "1,234" shows. "1e5000" is well formed but too
  // large for Extended, and overflow counts as a failure, not as infinity.
  const char16_t* bad[] = {u"", u"   ", u"abc", u"1,234", u"1.2.3", u"1e", u"1e+", u"-", u".",
                           u"12abc", u"1 2", u"1e5000", u"$10"};
  for (const char16_t* text : bad) {
    Extended value = 42;
    EXPECT_FALSE(TryStrToFloat(text, value, kEnUS)) << StringToUtf8(text);
    EXPECT_EQ(value, 42) << "a failed conversion leaves the value alone";
  }
  Extended value;
  // The dot is the German thousand separator here, and it makes the text invalid instead of being
  // skipped, which would have given 15.
  EXPECT_FALSE(TryStrToFloat(u"1.5", value, kGerman));
  EXPECT_EQ(ConvertErrorOf([] { StrToFloat(u"abc", kEnUS); }), "'abc' is not a valid floating point value");
}

// Short decimal texts are read without the C library; the value must be the one it reads, to the
// last bit, at the limits of that path (19 digits, 27 decimals) and beyond them.
TEST(StrToFloat, PlainDecimalsReadAsTheCLibraryReadsThem) {
  std::vector<std::string> texts = {"0.1", "-0", "-0.0", "000123.4500", "9999999999999999999", "18446744073709551615",
                                    "99999999999999999999", "0.000000000000000000000000001", "1.234567890123456789",
                                    "0.0000000000000000000000000001", "123456789.123456789", ".5", "5."};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    // Up to 19 digits are cut at a random point, and up to 11 zeros are added, half of them in
    // front and, in two of three texts, all of them after the point. Digits 12345 cut at 2 with
    // four zeros give "-0012.0000345" for i = 1. A cut at either end can leave nothing before or
    // after the point, and long texts pass 27 decimals.
    std::string digits = std::to_string(random() % 10000000000000000000ULL);
    const size_t point = random() % (digits.size() + 1);
    const std::string zeros(random() % 12, '0');
    texts.push_back((i % 2 ? "-" : "") + zeros.substr(0, zeros.size() / 2) + digits.substr(0, point) + "." +
                    (i % 3 ? zeros : "") + digits.substr(point));
  }
  for (const std::string& text : texts) {
    // strtold takes its decimal point from the C locale, so the reference values hold only while
    // that locale uses a dot.
    const long double expected = std::strtold(text.c_str(), nullptr);
    const Extended read = StrToFloat(Utf8ToString(text), kEnUS);
    ASSERT_EQ(read, expected) << text;
    // Zero and negative zero compare equal, so the sign needs its own check for texts such as
    // "-0.0".
    ASSERT_EQ(std::signbit(read), std::signbit(expected)) << text;
    std::string german = text;
    std::replace(german.begin(), german.end(), '.', ',');
    ASSERT_EQ(StrToFloat(Utf8ToString(german), kGerman), expected) << german;
  }
}

TEST(StrToInt64, DecimalAndHexadecimal) {
  struct Case {
    const char16_t* text;
    int64_t expected;
  };
  // A sign may stand before a hexadecimal prefix. Hexadecimal digits fill the 64-bit pattern, so
  // sixteen F digits give -1, while decimal text must lie within the signed range.
  const Case cases[] = {
      {u"123", 123},
      {u" -42 ", -42},
      {u"+7", 7},
      {u"$FF", 255},
      {u"0x10", 16},
      {u"-$10", -16},
      {u"9223372036854775807", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      {u"$FFFFFFFFFFFFFFFF", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt64(c.text), c.expected) << StringToUtf8(c.text);

  // The two long decimals lie one past each end of the range, and the long hexadecimal text needs
  // 65 bits.
  const char16_t* bad[] = {u"", u"1.5", u"12a", u"9223372036854775808", u"-9223372036854775809",
                           u"$", u"$1FFFFFFFFFFFFFFFF", u"1 2", u"--1"};
  for (const char16_t* text : bad) {
    int64_t value = 0;
    EXPECT_FALSE(TryStrToInt64(text, value)) << StringToUtf8(text);
  }
  EXPECT_EQ(ConvertErrorOf([] { StrToInt64(u"1.5"); }), "'1.5' is not a valid integer value");
}

TEST(StrToInt, RangeOfThirtyTwoBits) {
  EXPECT_EQ(StrToInt(u"-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt(u"2147483647"), INT32_MAX);
  EXPECT_EQ(ConvertErrorOf([] { StrToInt(u"2147483648"); }), "'2147483648' is not a valid integer value");
}

TEST(StrToDate, FollowsTheOrderOfTheShortDateFormat) {
  EXPECT_EQ(StrToDate(u"3/5/2024", kEnUS), EncodeDate(2024, 3, 5));
  EXPECT_EQ(StrToDate(u" 12 / 31 / 1999 ", kEnUS), EncodeDate(1999, 12, 31));
  EXPECT_EQ(StrToDate(u"05.03.2024", kGerman), EncodeDate(2024, 3, 5));
  EXPECT_EQ(StrToDate(u"5.3.2024.", kGerman), EncodeDate(2024, 3, 5));  // a closing separator
  TFormatSettings ymd = kEnUS;
  ymd.ShortDateFormat = u"yyyy-MM-dd";
  ymd.DateSeparator = u'-';
  EXPECT_EQ(StrToDate(u"2024-03-05", ymd), EncodeDate(2024, 3, 5));
  // Four written digits are taken literally: "0987" is the year 987 and is not moved into a recent
  // century.
  EXPECT_EQ(StrToDate(u"0987-01-02", ymd), EncodeDate(987, 1, 2));
}

TEST(StrToDate, ShortYearsAndMissingYear) {
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  // Two-digit years fall into the century window that starts 50 years back.
  auto expand = [year](int yy) {
    // With the year 2024 the window starts at 1974: 24 first becomes 1924, lies before it and
    // moves to 2024, while 99 becomes 1999 and stays.
    const int base = year - 50;
    int y = base / 100 * 100 + yy;
    return y < base ? y + 100 : y;
  };
  EXPECT_EQ(StrToDate(u"3/5/24", kEnUS), EncodeDate(expand(24), 3, 5));
  EXPECT_EQ(StrToDate(u"3/5/99", kEnUS), EncodeDate(expand(99), 3, 5));
  EXPECT_EQ(expand(24), 2024);  // true until 2074
  EXPECT_EQ(StrToDate(u"3/5", kEnUS), EncodeDate(year, 3, 5));
  EXPECT_EQ(StrToDate(u"5.3", kGerman), EncodeDate(year, 3, 5));
}

TEST(StrToDate, RejectsImpossibleAndMalformedDates) {
  // A closing separator is accepted after a full date, but "3/" has no day to close. A five-digit
  // year and a separator other than that of the settings are refused too.
  const char16_t* bad[] = {u"2/30/2024", u"13/1/2024", u"0/1/2024", u"abc", u"", u"1/2/2024x",
                           u"1/2/3/4", u"3-5-2024", u"1/2/20240", u"3/"};
  for (const char16_t* text : bad) {
    TDateTime value = 0;
    EXPECT_FALSE(TryStrToDate(text, value, kEnUS)) << StringToUtf8(text);
  }
  EXPECT_EQ(ConvertErrorOf([] { StrToDate(u"2/30/2024", kEnUS); }), "'2/30/2024' is not a valid date");
}

TEST(StrToTime, HoursMinutesSecondsAndMarkers) {
  struct Case {
    const char16_t* text;
    int h, n, s, ms;
  };
  // The marker may stand on either side, in either case and without a space. 12 AM is hour 0, 12
  // PM stays 12, and a lone hour is enough.
  const Case cases[] = {
      {u"10:30", 10, 30, 0, 0},     {u"10:30:15", 10, 30, 15, 0}, {u"10:30:15.250", 10, 30, 15, 250},
      {u"2:05 PM", 14, 5, 0, 0},    {u"2:05pm", 14, 5, 0, 0},     {u"PM 2:05", 14, 5, 0, 0},
      {u"12:00 AM", 0, 0, 0, 0},    {u"12:00 PM", 12, 0, 0, 0},   {u" 7 ", 7, 0, 0, 0},
      {u"23:59:59.999", 23, 59, 59, 999},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrToTime(c.text, kEnUS), EncodeTime(c.h, c.n, c.s, c.ms)) << StringToUtf8(c.text);

  TFormatSettings german = kGerman;
  german.TimeAMString = u"vorm.";
  german.TimePMString = u"nachm.";
  EXPECT_EQ(StrToTime(u"2:05 nachm.", german), EncodeTime(14, 5, 0, 0));
  // The digits after the decimal separator are a count of milliseconds, so ",5" means 5 ms and not
  // half a second. The ISO reader below differs: there ".25" is 250 ms.
  EXPECT_EQ(StrToTime(u"10:30:15,5", german), EncodeTime(10, 30, 15, 5));

  // With a marker the hour must lie between 1 and 12, which rules out both "13:00 PM" and "0:30
  // AM".
  const char16_t* bad[] = {u"25:00", u"10:60", u"13:00 PM", u"0:30 AM", u"10:", u"10:30 xx", u"", u"ab"};
  for (const char16_t* text : bad) {
    TDateTime value = 0;
    EXPECT_FALSE(TryStrToTime(text, value, kEnUS)) << StringToUtf8(text);
  }
  EXPECT_EQ(ConvertErrorOf([] { StrToTime(u"25:00", kEnUS); }), "'25:00' is not a valid time");
}

TEST(StrToDateTime, DateWithOptionalTimeOrTimeAlone) {
  // A date is a whole day number and a time a fraction of a day, so their sum is the expected
  // value from day 0 onwards. For day -1 at 6:00 the fraction is subtracted, giving -1.25 where a
  // plain sum would give -0.75.
  EXPECT_EQ(StrToDateTime(u"3/5/2024 10:30", kEnUS), EncodeDate(2024, 3, 5) + EncodeTime(10, 30, 0, 0));
  EXPECT_EQ(StrToDateTime(u"3/5/2024", kEnUS), EncodeDate(2024, 3, 5));
  EXPECT_EQ(StrToDateTime(u"10:30", kEnUS), EncodeTime(10, 30, 0, 0));
  EXPECT_EQ(StrToDateTime(u"05.03.2024 14:07:09", kGerman), EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0));
  // Before 1899-12-30 the time counts forward from the day's midnight.
  EXPECT_EQ(StrToDateTime(u"12/29/1899 6:00", kEnUS), -1.25);
  EXPECT_EQ(ConvertErrorOf([] { StrToDateTime(u"3/5/2024 xx", kEnUS); }),
            "'3/5/2024 xx' is not a valid date and time");
}

// Dates as SQLite, CSV and JSON carry them as text, read in any locale after the locale's own forms.
TEST(StrToDateTime, IsoForms) {
  struct Case {
    const char16_t* text;
    TDateTime value;
    bool hasTime;
  };
  const TDateTime day = EncodeDate(2024, 3, 2);
  const Case cases[] = {
      {u"2024-03-02", day, false},
      {u"2024-03-02 14:30", day + EncodeTime(14, 30, 0, 0), true},
      {u"2024-03-02T14:30:05", day + EncodeTime(14, 30, 5, 0), true},
      {u"2024-03-02T14:30:05.25", day + EncodeTime(14, 30, 5, 250), true},
      {u"2024-03-02 14:30:05,123456", day + EncodeTime(14, 30, 5, 123), true},
      {u" 2024-03-02 ", day, false},
      {u"1899-12-29 06:00", -1.25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.text));
    TDateTime value = 0;
    // Starting from the opposite of the expected flag proves that the call sets it in both
    // directions.
    bool hasTime = !c.hasTime;
    ASSERT_TRUE(TryIsoStrToDateTime(c.text, value, hasTime));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(hasTime, c.hasTime);
    for (const TFormatSettings* fs : {&kEnUS, &kGerman}) EXPECT_EQ(StrToDateTime(c.text, *fs), c.value);
  }
  EXPECT_EQ(StrToDate(u"2024-03-02", kGerman), day);
  // The locale's own forms come first.
  EXPECT_EQ(StrToDateTime(u"02.03.2024", kGerman), day);
  // The ISO form is strict: months and days need two digits, a time needs minutes, a decimal point
  // needs digits after it, and zone letters are refused.
  const char16_t* bad[] = {u"2024-3-2", u"2024-02-30", u"2024-03-02T25:00", u"2024-03-02 14", u"2024-03-02T14:30:00.",
                           u"2024-03-02Z", u"2024-03-02T14:30Z", u"02-03-2024", u"2024/03/02x"};
  for (const char16_t* text : bad) {
    TDateTime value = 0;
    bool hasTime = false;
    EXPECT_FALSE(TryIsoStrToDateTime(text, value, hasTime)) << StringToUtf8(text);
    // The general reader must refuse these texts as well, so neither the en-US forms nor the ISO
    // fallback may let them in.
    EXPECT_FALSE(TryStrToDateTime(text, value, kEnUS)) << StringToUtf8(text);
  }
  // StrToDate takes the ISO date alone; a time after it is an error and is not dropped silently.
  EXPECT_EQ(ConvertErrorOf([] { StrToDate(u"2024-03-02 14:30", kEnUS); }), "'2024-03-02 14:30' is not a valid date");
}

}  // namespace
}  // namespace qz
