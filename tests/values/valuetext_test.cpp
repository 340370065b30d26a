/*
 * Checks the text forms in which dates, date-times and numbers are written as values and read
 * back. Date texts have fixed positions and do not depend on locale settings; only DateConstToStr
 * writes a date by the process-wide format. Numbers are written with a dot whatever the settings
 * say. The last test compares the quick number path, ReadBackValue and AppendVarFloat, with the
 * general one, GeneralFormValue and FloatToStr, over a large set of chosen and generated values.
 */
#include "values/valuetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/expect_message.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "settings_guard.h"

namespace qz {
namespace {

using test::MessageOf;

// Builds the expected value as whole days plus a fraction of a day. The plain sum holds from
// 1899-12-30 on; for earlier days use it only at midnight, since -1 + 0.25 gives -0.75, which is
// 18:00 on day 0 and not 06:00 on day -1.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// One moment with both of its texts; the date text leaves out the time of day.
struct VarStrCase {
  TDateTime value;
  const char16_t* date;
  const char16_t* dateTime;
};
void PrintTo(const VarStrCase& c, std::ostream* os) { *os << StringToUtf8(c.dateTime); }


class VarStrForms : public ::testing::TestWithParam<VarStrCase> {};

TEST_P(VarStrForms, WriteAndReadBack) {
  const VarStrCase& c = GetParam();
  EXPECT_EQ(DateToVarStr(c.value), String(c.date));
  EXPECT_EQ(DateTimeToVarStr(c.value), String(c.dateTime));
  // The days are the whole part of the value, so trunc gives what the date text alone must read
  // back as.
  EXPECT_EQ(VarStrToDate(c.date), std::trunc(c.value));
  EXPECT_DOUBLE_EQ(VarStrToDateTime(c.dateTime), c.value);
  // the date of a date-time text, without its time
  EXPECT_EQ(VarStrToDate(c.dateTime), VarStrToDate(c.date));
  EXPECT_EQ(DateToVarStr(VarStrToDate(c.date)), String(c.date));
}

// The cases cover the last millisecond of a day, a leap day, day 0 with only a time fraction, and
// a year that needs a leading zero.
INSTANTIATE_TEST_SUITE_P(
    Dates, VarStrForms,
    ::testing::Values(
        VarStrCase{At(2024, 3, 5, 13, 45, 30, 250), u"{2024-03-05}", u"{2024-03-05,13:45:30:250}"},
        VarStrCase{At(1999, 12, 31, 23, 59, 59, 999), u"{1999-12-31}",
                   u"{1999-12-31,23:59:59:999}"},
        VarStrCase{At(2000, 2, 29), u"{2000-02-29}", u"{2000-02-29,00:00:00:000}"},
        VarStrCase{At(1899, 12, 30, 0, 0, 0, 7), u"{1899-12-30}", u"{1899-12-30,00:00:00:007}"},
        VarStrCase{At(999, 12, 31), u"{0999-12-31}", u"{0999-12-31,00:00:00:000}"}));

TEST(VarStrToDate, TakesTheDateFromFixedPositions) {
  // Counting from 1, the year is at 2 to 5, the month at 7 and 8, the day at 10 and 11.
  EXPECT_EQ(VarStrToDate(u"{0999-12-31}"), EncodeDate(999, 12, 31));
  EXPECT_EQ(DateToVarStr(VarStrToDate(u"{0999-12-31}")), u"{0999-12-31}");
  EXPECT_EQ(VarStrToDate(u"{2024-03-05,13:45:30:250}"), EncodeDate(2024, 3, 5));
  // braces, dashes and colons are not checked
  EXPECT_EQ(VarStrToDate(u"x2024/03/05y"), EncodeDate(2024, 3, 5));
}

TEST(VarStrToDateTime, TimeOfDayBeforeTheEpochDay) {
  // -1.25 is 1899-12-29 06:00: the days count backwards, the time of day does not.
  EXPECT_DOUBLE_EQ(VarStrToDateTime(u"{1899-12-29,06:00:00:000}"), -1.25);
  // The whole part -1 gives the day and the size of the fraction, 0.25, gives 06:00.
  EXPECT_EQ(DateTimeToVarStr(-1.25), u"{1899-12-29,06:00:00:000}");
  EXPECT_EQ(DateTimeToVarStr(VarStrToDateTime(u"{1850-07-01,18:30:00:000}")), u"{1850-07-01,18:30:00:000}");
}

TEST(VarStrToDateTime, ReadsTheTimeOnlyFromA25CharacterTextWithCommaAt12) {
  EXPECT_EQ(VarStrToDateTime(u"{2024-03-05}"), EncodeDate(2024, 3, 5));
  EXPECT_DOUBLE_EQ(VarStrToDateTime(u"{2024-03-05,13:45:30:250}"), At(2024, 3, 5, 13, 45, 30, 250));
  // not 25 characters, or no comma at 12: midnight
  EXPECT_EQ(VarStrToDateTime(u"{2024-03-05,13:45:30:25}"), EncodeDate(2024, 3, 5));
  // The length is right here, but with a semicolon at 12 the rest is ignored, not rejected.
  EXPECT_EQ(VarStrToDateTime(u"{2024-03-05;13:45:30:250}"), EncodeDate(2024, 3, 5));
}

TEST(VarStrToDate, ShortTextsAreGeneralExceptions) {
  // 11 characters, one short of a full date text. The message starts with the text itself, so the
  // empty one below begins with a space.
  EXPECT_EQ(MessageOf<Exception>([] { VarStrToDate(u"{2024-03-5}"); }),
            u"{2024-03-5} is not a valid date value");
  EXPECT_EQ(MessageOf<Exception>([] { VarStrToDateTime(u"{2024-03-5}"); }),
            u"{2024-03-5} is not a valid datetime value");
  EXPECT_EQ(MessageOf<Exception>([] { VarStrToDate(u""); }), u" is not a valid date value");
}

TEST(VarStrToDate, MalformedDigitsAndImpossibleDatesAreConversionErrors) {
  EXPECT_THROW(VarStrToDate(u"{2024-02-30}"), EConvertError);
  EXPECT_THROW(VarStrToDate(u"{2024-13-01}"), EConvertError);
  EXPECT_THROW(VarStrToDate(u"{20x4-01-01}"), EConvertError);
  // 25 characters with the comma in place, so the time is read and hour 25 fails instead of
  // becoming midnight.
  EXPECT_THROW(VarStrToDateTime(u"{2024-01-01,25:00:00:000}"), EConvertError);
  EXPECT_THROW(VarStrToDateTime(u"{2024-01-01,10:00:0a:000}"), EConvertError);
}

TEST(DateConstToStr, WritesTheProcessWideShortDate) {
  // Holds until the end of the test and then undoes the changes made to FormatSettings below.
  test::PinnedSettings pinned;
  EXPECT_EQ(DateConstToStr(u"{2024-03-05}"), u"3/5/2024");
  FormatSettings().ShortDateFormat = u"dd/mm/yyyy";
  FormatSettings().DateSeparator = u'.';
  // The slash in the format stands for DateSeparator, so it comes out as a dot.
  EXPECT_EQ(DateConstToStr(u"{2024-03-05}"), u"05.03.2024");
  EXPECT_THROW(DateConstToStr(u"{2024-02-30}"), EConvertError);
  EXPECT_THROW(DateConstToStr(u"{2024"), EConvertError);  // no length test, but no number either
}

TEST(FloatToVarStr, AlwaysWritesADotAndNoThousandsSeparator) {
  test::PinnedSettings pinned;
  // Both separators are set against the expected result, so a text that followed them would show
  // 1,5.
  FormatSettings().DecimalSeparator = u',';
  FormatSettings().ThousandSeparator = u'.';
  EXPECT_EQ(FloatToVarStr(1.5L), u"1.5");
  EXPECT_EQ(FloatToVarStr(-0.25L), u"-0.25");
  EXPECT_EQ(FloatToVarStr(1234567.5L), u"1234567.5");
  EXPECT_EQ(FloatToVarStr(100.0L), u"100");
  // The double 0.1 is slightly off the decimal 0.1 once widened; the text is rounded to fewer
  // digits and hides that.
  EXPECT_EQ(FloatToVarStr(static_cast<Extended>(0.1)), u"0.1");
  EXPECT_EQ(FormatSettings().DecimalSeparator, u',');  // the process-wide settings are untouched
}

// The quick recognition of short decimals must give exactly what the long way gives (the text and
// the number it reads back as), also for values close to the edge of what it accepts.
TEST(ReadBackValue, EqualsTheGeneralFormAndItsValue) {
  // A fixed seed, so that a failing value turns up again on the next run.
  std::mt19937_64 random(20240611);
  std::vector<Extended> values = {
      0.0L, -0.0L, 0.5L, 1.0L, -1.0L, 0.1, 0.1L, 0.2 + 0.1, 1e-6, 1e-7, 1.5e-7L, 123456789012345.0L,
      999999999.999999, 999999999.9999999L, 1e9, 1e9L - 0.5L, 4.9406564584124654e-324, 1e300,
      std::ldexp(1.0L, -16000), 0.30000000000000004, 2.675, 1.005, 1234.5L, 1234.5, 0.0001, 0.00009,
      -0.000123, 0.000100001L, 999999999.999999L, 99999999.9999995L, 0.000001, 100000.000001,
  };
  std::uniform_int_distribution<int64_t> digits(1, 999999999999999);
  std::uniform_int_distribution<int> decimals(0, 9);
  std::uniform_int_distribution<int> ulps(-2048, 2048);
  for (int i = 0; i < 20000; ++i) {
    // Shifting by 0 to 49 bits spreads the lengths: 999999999999999 >> 49 is 1, and smaller
    // numbers can become 0.
    const int64_t n = digits(random) >> (random() % 50);  // mantissas of every length
    const int k = decimals(random);
    // For example n = 12345 and k = 3 give 12.345.
    const Extended exact = static_cast<Extended>(n) / std::pow(10.0L, k);
    const Extended sign = (i & 1) ? -1 : 1;
    values.push_back(sign * exact);                            // the nearest number of the wider type
    values.push_back(sign * static_cast<double>(exact));       // a double read from text
    values.push_back(sign * exact * 7);                        // a little arithmetic on them
    values.push_back(static_cast<double>(exact) * 3 + 0.1);
    // The factor differs from 1 by at most 2048 * 2^-62 = 2^-51, about 4.4e-16.
    values.push_back(sign * exact * (1 + ulps(random) * 0x1p-62L));  // about the edge of acceptance
    uint64_t bits = random();
    double any;
    static_assert(sizeof any == sizeof bits);
    std::memcpy(&any, &bits, sizeof any);
    // Random bits also form infinities and NaN; a NaN equals nothing, itself included, and would
    // fail the comparison below.
    if (std::isfinite(any)) values.push_back(any);
  }
  Extended total = 0;  // a running total of amounts drifts away from its decimal
  std::uniform_int_distribution<int> cents(0, 9999999);
  for (int i = 0; i < 5000; ++i) {
    // Divided as a double and then added in Extended, so the rounding error of each amount stays
    // in the total.
    total += static_cast<double>(cents(random)) / 100;
    values.push_back(total);
  }
  for (const Extended x : values) {
    const Extended quick = ReadBackValue(x);
    const Extended full = GeneralFormValue(x);
    // 0 and -0 compare equal, so the sign is checked separately.
    ASSERT_TRUE(quick == full && std::signbit(quick) == std::signbit(full))
        << std::hexfloat << x << " gives " << quick << ", expected " << full;
    // Starts with some text to show that AppendVarFloat adds to the string and keeps what is
    // there.
    String text = u"x=";
    const Extended readBack = AppendVarFloat(text, x);
    ASSERT_EQ(StringToUtf8(text), "x=" + StringToUtf8(FloatToStr(x, u'.'))) << std::hexfloat << x;
    ASSERT_TRUE(readBack == full && std::signbit(readBack) == std::signbit(full)) << std::hexfloat << x;
  }
}

}  // namespace
}  // namespace qz
