// Date-time serials and the date-time pattern language.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cmath>
#include <string>

#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/formatsettings.h"

namespace qz {
namespace {

TEST(EncodeDate, SerialsCountDaysFrom1899_12_30) {
  struct Case {
    int y, m, d;
    double serial;
  };
  // 1900 is no leap year in this count: January 1 is day 2, and 31 + 28 days later March 1 is day
  // 61. Dates before the base day have negative serials.
  const Case cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},     {1900, 1, 1, 2},        {1900, 3, 1, 61},
      {2000, 2, 29, 36585}, {2024, 3, 5, 45356},  {1, 1, 1, -693593},     {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    // Folding the parts into one number, such as 20240305, lets a single comparison show the whole
    // date when it fails.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.serial;
  }
}

TEST(EncodeDate, ImpossibleDatesRaiseTheConversionError) {
  // Century years are leap years only when divisible by 400, so February 29 fails in 1900. Years
  // run from 1 to 9999, and zero or negative parts are refused, not wrapped.
  const int bad[][3] = {{1900, 2, 29}, {2023, 2, 29}, {2024, 2, 30}, {2024, 4, 31}, {2024, 13, 1},
                        {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
  for (const auto& b : bad) {
    // The odd start value shows that a failed call leaves its output untouched.
    TDateTime value = 7;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], value)) << b[0] << "-" << b[1] << "-" << b[2];
    EXPECT_EQ(value, 7);
    try {
      EncodeDate(b[0], b[1], b[2]);
      // Without this line an EncodeDate that returned normally would pass unnoticed, since the
      // catch block would never run.
      ADD_FAILURE() << "no error for " << b[0] << "-" << b[1] << "-" << b[2];
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
  }
}

TEST(DecodeDate, RoundTripsFirstAndLastDaysOfEveryMonth) {
  // Starting on the day before 0001-01-01 lets the first month go through the same continuity
  // check as the others.
  TDateTime previousLast = EncodeDate(1, 1, 1) - 1;
  for (int year = 1; year <= 9999; ++year)
    for (int month = 1; month <= 12; ++month) {
      const int last = DaysInMonth(year, month);
      const TDateTime first = EncodeDate(year, month, 1);
      ASSERT_EQ(first, previousLast + 1) << year << "-" << month;  // no gaps between months
      previousLast = EncodeDate(year, month, last);
      // Ties DaysInMonth to the serials: a February of 29 days has its last day 28 after its
      // first.
      ASSERT_EQ(previousLast - first, last - 1) << year << "-" << month;
      // Decoding errors tend to show where a month or year turns, so these two days stand for the
      // month and keep the loop short.
      for (int day : {1, last}) {
        int y, m, d;
        DecodeDate(first + day - 1, y, m, d);
        ASSERT_TRUE(y == year && m == month && d == day) << year << "-" << month << "-" << day;
      }
    }
}

TEST(EncodeTime, FractionOfTheDay) {
  // The fraction is the count of milliseconds divided by 86400000. Noon and six o'clock are exact
  // in binary, while the last millisecond of the day needs a comparison with tolerance.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000.0);
  // Each part stops one short of its unit, so 24:00 is refused and not taken as the next midnight.
  const int bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& b : bad) {
    try {
      EncodeTime(b[0], b[1], b[2], b[3]);
      ADD_FAILURE() << "no error for " << b[0] << ":" << b[1] << ":" << b[2] << "." << b[3];
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
  }
}

TEST(DecodeTime, RoundsToTheMillisecond) {
  int h, n, s, ms;
  // Near serial 45356 a double moves in steps of about 0.6 microseconds, so the sum rarely holds
  // the time exactly. Cutting off instead of rounding could turn 45 ms into 44.
  DecodeTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45), h, n, s, ms);
  EXPECT_EQ(std::vector<int>({h, n, s, ms}), std::vector<int>({14, 7, 9, 45}));
  // Just below midnight rounds up into the next day.
  int y, m, d;
  // The value lies 1e-11 day, or about 0.9 microseconds, before day 2. Rounding the time has to
  // carry into the date, or the result would be an hour of 24 or the wrong day.
  DecodeDateTime(1.99999999999, y, m, d, h, n, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({1900, 1, 1, 0, 0, 0, 0}));
}

TEST(DecodeDateTime, NegativeSerialsCountTheTimeForward) {
  int y, m, d, h, n, s, ms;
  // The whole part selects the day and the size of the fraction gives the time: -1 is 1899-12-29
  // and 0.25 is 6:00. By the same rule -0.5 and 0.5 are both noon on day 0.
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({1899, 12, 29, 6, 0, 0, 0}));
  DecodeDateTime(-0.5, y, m, d, h, n, s, ms);
  EXPECT_EQ(std::vector<int>({y, m, d, h}), std::vector<int>({1899, 12, 30, 12}));
}

TEST(DecodeDateTime, ValuesOutsideTheCalendarDoNotBreakDecoding) {
  // These lie past either end of the calendar or are no number at all. The decoded parts are left
  // unchecked: the calls have to return, weekdays have to stay usable as an index from 1 to 7, and
  // formatting has to write something.
  for (double v : {1e300, -1e300, std::nan(""), 4e6, -7e5}) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    EXPECT_GE(DayOfWeek(v), 1);
    EXPECT_LE(DayOfWeek(v), 7);
    EXPECT_FALSE(FormatDateTime(u"yyyy-mm-dd hh:nn:ss dddd", v, TFormatSettings::EnUS()).empty());
  }
}

TEST(DayOfWeek, SundayIsOne) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);
  // The time of day is ignored: 0.9 does not round up to Wednesday.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5) + 0.9), 3);
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  // Serials before day 0 need a remainder that is never negative: -693593 % 7 is -5 in C++, and
  // adding 7 gives 2, a Monday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);
}

TEST(Now, DateAndTimeSplitTheCurrentMoment) {
  // The three readings are taken one after another and midnight may fall between them. That is why
  // the date is only required to be no earlier than the day of the first reading.
  const TDateTime before = Now();
  const TDateTime date = Date();
  const TDateTime time = Time();
  EXPECT_EQ(date, std::trunc(date));
  EXPECT_GE(time, 0.0);
  EXPECT_LT(time, 1.0);
  EXPECT_GT(before, EncodeDate(2024, 1, 1));
  EXPECT_LE(std::trunc(before), date);
}

// ---- the pattern language ----

// Tuesday 2024-03-05 14:07:09.045.
const TDateTime kAfternoon = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
const TFormatSettings kEnUS = TFormatSettings::EnUS();

TFormatSettings German() {
  TFormatSettings fs = TFormatSettings::EnUS();
  fs.DateSeparator = u'.';
  fs.ShortDateFormat = u"dd.MM.yyyy";
  // This format has no AM/PM marker, so the long time runs on the 24-hour clock.
  fs.LongTimeFormat = u"hh:nn:ss";
  return fs;
}

struct PatternCase {
  const char16_t* pattern;
  TDateTime value;
  const char* expected;
};

void ExpectPatterns(const PatternCase* begin, const PatternCase* end, const TFormatSettings& fs) {
  // A pointer pair lets tables of different lengths share this loop. The check does not stop at a
  // failure, so one run reports all the wrong patterns of a table.
  for (const PatternCase* c = begin; c != end; ++c)
    EXPECT_EQ(StringToUtf8(FormatDateTime(c->pattern, c->value, fs)), c->expected)
        << StringToUtf8(c->pattern);
}

TEST(FormatDateTime, DayMonthYearHourMinuteSecond) {
  // The number of letters sets the form: one d is the bare day, two pad it, three and four give
  // the short and the full name. A year of one or two letters shows two digits and a longer one
  // four. A slash stands for the date separator of the settings, while a dash is copied.
  const PatternCase cases[] = {
      {u"dddd d mmmm yyyy hh:nn", kAfternoon, "Tuesday 5 March 2024 14:07"},
      {u"yyyy-mm-dd hh:nn:ss.zzz", kAfternoon, "2024-03-05 14:07:09.045"},
      {u"ddd, mmm d", kAfternoon, "Tue, Mar 5"},
      {u"d/m/yy", kAfternoon, "5/3/24"},
      {u"y yyy", kAfternoon, "24 2024"},
      {u"DD-MM-YYYY", kAfternoon, "05-03-2024"},  // letters in any case
      {u"h:n:s z", EncodeTime(0, 7, 9, 45), "0:7:9 45"},
      {u"zz", kAfternoon, "45"},
      {u"yyyy", EncodeDate(987, 1, 2), "0987"},
      {u"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
  };
  ExpectPatterns(std::begin(cases), std::end(cases), kEnUS);
}

TEST(FormatDateTime, MAfterAnHourMeansMinutes) {
  // What decides is the last field read, not the last character. An hour before m makes it minutes
  // even across quoted text, and once a minute has been written the next m is the month again.
  const PatternCase cases[] = {
      {u"hh:mm", kAfternoon, "14:07"},
      {u"h:mm:ss", kAfternoon, "14:07:09"},
      {u"hh\" h \"m", kAfternoon, "14 h 7"},  // literals between do not matter
      {u"mm/dd hh:nn", kAfternoon, "03/05 14:07"},
      {u"hh:nn mm", kAfternoon, "14:07 03"},  // after a minute it is the month again
  };
  ExpectPatterns(std::begin(cases), std::end(cases), kEnUS);
}

TEST(FormatDateTime, AmPmSpecifiersAndTwelveHourClock) {
  const TDateTime morning = EncodeDate(2024, 3, 5) + EncodeTime(0, 30, 0, 0);
  // A marker changes the hour that stands before it too, so the clock has to be known before the
  // first field is written. Hour 0 shows as 12. The slashed markers keep the letter case of the
  // pattern, and a lone a that starts no marker is plain text.
  const PatternCase cases[] = {
      {u"h:nn am/pm", kAfternoon, "2:07 pm"},
      {u"h:nn AM/PM", kAfternoon, "2:07 PM"},
      {u"h:nn Am/Pm", morning, "12:30 Am"},
      {u"h:nn a/p", kAfternoon, "2:07 p"},
      {u"h:nn A/P", morning, "12:30 A"},
      {u"hh:nn ampm", kAfternoon, "02:07 PM"},
      {u"h:nn ampm", morning, "12:30 AM"},
      {u"hh:nn", morning, "00:30"},  // no marker: 24 hours
      {u"aaaa aaa", kAfternoon, "Tuesday Tue"},
      {u"a b", kAfternoon, "a b"},
  };
  ExpectPatterns(std::begin(cases), std::end(cases), kEnUS);
  TFormatSettings fs = kEnUS;
  fs.TimeAMString = u"vorm.";
  fs.TimePMString = u"nachm.";
  // The ampm marker takes its words from the settings, unlike the slashed forms, which spell out
  // their own.
  EXPECT_EQ(StringToUtf8(FormatDateTime(u"h:nn ampm", kAfternoon, fs)), "2:07 nachm.");
}

TEST(FormatDateTime, NamedFormatsSeparatorsAndLiterals) {
  const TDateTime midnight = EncodeDate(2024, 3, 5);
  // The test for midnight looks at the value, not at the text: one millisecond past midnight still
  // writes 12:00:00 AM. A quote that is never closed runs to the end of the pattern. An empty
  // pattern acts like c.
  const PatternCase cases[] = {
      {u"c", kAfternoon, "3/5/2024 2:07:09 PM"},
      {u"", kAfternoon, "3/5/2024 2:07:09 PM"},
      {u"c", midnight, "3/5/2024"},  // the time is left out at midnight
      {u"c", midnight + EncodeTime(0, 0, 0, 1), "3/5/2024 12:00:00 AM"},
      {u"ddddd", kAfternoon, "3/5/2024"},
      {u"dddddd", kAfternoon, "Tuesday, March 5, 2024"},
      {u"t", kAfternoon, "2:07 PM"},
      {u"tt", kAfternoon, "2:07:09 PM"},
      {u"\"Date:\" yyyy", kAfternoon, "Date: 2024"},
      {u"'h' h", kAfternoon, "h 14"},
      {u"yyyy 'unterminated", kAfternoon, "2024 unterminated"},
      {u"[d]", kAfternoon, "[5]"},
  };
  ExpectPatterns(std::begin(cases), std::end(cases), kEnUS);

  const TFormatSettings german = German();
  // The slash turns into the German dot, and c combines this short date with the long time of the
  // settings.
  const PatternCase germanCases[] = {
      {u"d/m/yy", kAfternoon, "5.3.24"},
      {u"dd/mm/yyyy hh:nn", kAfternoon, "05.03.2024 14:07"},
      {u"c", kAfternoon, "05.03.2024 14:07:09"},
  };
  ExpectPatterns(std::begin(germanCases), std::end(germanCases), german);
  TFormatSettings dots = kEnUS;
  // The colon in a pattern is a placeholder too and comes out as the time separator.
  dots.TimeSeparator = u'.';
  EXPECT_EQ(StringToUtf8(FormatDateTime(u"hh:nn", kAfternoon, dots)), "14.07");
}

TEST(FormatDateTime, FormatsThatNameThemselvesStop) {
  TFormatSettings fs = kEnUS;
  // Both parts lead back to the short date format: ddddd names it directly, and c starts with it.
  // A format that is already being expanded adds nothing, which ends the recursion and leaves only
  // the slash.
  fs.ShortDateFormat = u"ddddd/c";
  EXPECT_EQ(StringToUtf8(FormatDateTime(u"ddddd", EncodeDate(2024, 3, 5), fs)), "/");
}

// A pattern read once into tokens writes every value as the pattern walked per value does.
TEST(TDateTimePattern, WritesWhatFormatDateTimeWrites) {
  const char16_t* patterns[] = {
      u"d dd ddd dddd", u"m mm mmm mmmm", u"y yy yyy yyyy yyyyy", u"h hh hhh n nn nnn s ss sss",
      u"z zz zzz zzzz", u"hh:mm:ss", u"h:m", u"ddddd", u"dddddd", u"t", u"tt", u"c", u"", u"d/m/y",
      u"hh:nn AM/PM", u"h am/pm", u"h a/p", u"h A/P", u"hh ampm", u"AMPM h", u"h:nn am/pm hh",
      u"hh 'q' h am/pm", u"aaa aaaa a", u"xq !? 123", u"'dd \"mm\"' \"yy 'x'\" dd", u"'unclosed d",
      u"\"", u"dd.mm.yyyy", u"dddd, d. mmmm yyyy 'um' hh:nn 'Uhr'", u"c ampm", u"tt ddddd c",
  };
  // The short date refers to itself and the long time does so through tt, so both ways of writing
  // have to stop the nesting at the same point.
  TFormatSettings selfNaming = kEnUS;
  selfNaming.ShortDateFormat = u"ddddd/c";
  selfNaming.LongTimeFormat = u"tt h:nn ampm";
  const TFormatSettings settings[] = {kEnUS, German(), GetLocaleFormatSettings("de_DE"),
                                      GetLocaleFormatSettings("ja_JP"), selfNaming};
  // The values cover midnight, noon, the last millisecond of a day, a negative serial with a time,
  // the first day of the calendar, and 1e12, which lies far beyond its end.
  const TDateTime values[] = {
      kAfternoon, EncodeDate(2024, 3, 5), EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 999),
      EncodeDate(2001, 1, 1) + EncodeTime(0, 30, 0, 0), EncodeDate(2020, 2, 29) + EncodeTime(12, 0, 0, 1),
      EncodeDate(1850, 7, 14) + EncodeTime(11, 59, 0, 0), 0.0, -1.25, EncodeDate(1, 1, 1), 1e12};
  for (const TFormatSettings& fs : settings)
    for (const char16_t* pattern : patterns) {
      // One compiled pattern serves all the values in turn, so anything it carried over from one
      // value would spoil the next.
      const TDateTimePattern compiled(pattern, fs);
      EXPECT_TRUE(compiled.Matches(pattern, fs));
      for (TDateTime value : values) {
        // The leading mark shows that AppendTo adds to the string and does not replace what is
        // there.
        String written = u"<";
        compiled.AppendTo(written, value, fs);
        EXPECT_EQ(StringToUtf8(written), "<" + StringToUtf8(FormatDateTime(pattern, value, fs)))
            << StringToUtf8(pattern) << " " << value << " " << StringToUtf8(fs.ShortDateFormat);
      }
    }
}

// The nested formats and separators are taken when the pattern is read: a change to them calls for
// reading it again, a change to names only does not.
TEST(TDateTimePattern, MatchesOnlyThePatternAndSettingsItWasReadWith) {
  const TDateTimePattern compiled(u"ddddd t", kEnUS);
  EXPECT_FALSE(compiled.Matches(u"ddddd tt", kEnUS));
  // Builds a copy of the EnUS settings with one edit, so each check below differs from the
  // compiled state in a single member. The lambdas capture nothing, which lets them convert to the
  // plain function pointer.
  const auto change = [](void (*edit)(TFormatSettings&)) {
    TFormatSettings fs = kEnUS;
    edit(fs);
    return fs;
  };
  EXPECT_FALSE(compiled.Matches(u"ddddd t", change([](TFormatSettings& fs) { fs.ShortDateFormat = u"d.m"; })));
  EXPECT_FALSE(compiled.Matches(u"ddddd t", change([](TFormatSettings& fs) { fs.ShortTimeFormat = u"hh"; })));
  EXPECT_FALSE(compiled.Matches(u"ddddd t", change([](TFormatSettings& fs) { fs.DateSeparator = u'-'; })));
  const TFormatSettings renamed = change([](TFormatSettings& fs) { fs.TimePMString = u"p.m."; });
  // The PM string is looked up at the time of writing, from the settings given to AppendTo. The
  // old tokens therefore remain valid and write the new word.
  EXPECT_TRUE(compiled.Matches(u"ddddd t", renamed));
  String written;
  compiled.AppendTo(written, kAfternoon, renamed);
  EXPECT_EQ(StringToUtf8(written), StringToUtf8(FormatDateTime(u"ddddd t", kAfternoon, renamed)));
  EXPECT_EQ(StringToUtf8(written), "3/5/2024 2:07 p.m.");
}

TEST(DateToStr, ShortDateLongTimeAndBoth) {
  EXPECT_EQ(StringToUtf8(DateToStr(kAfternoon, kEnUS)), "3/5/2024");
  EXPECT_EQ(StringToUtf8(TimeToStr(kAfternoon, kEnUS)), "2:07:09 PM");
  EXPECT_EQ(StringToUtf8(DateTimeToStr(kAfternoon, kEnUS)), "3/5/2024 2:07:09 PM");
  // At exact midnight the time is dropped, just as with the pattern c.
  EXPECT_EQ(StringToUtf8(DateTimeToStr(EncodeDate(2024, 3, 5), kEnUS)), "3/5/2024");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Settings with patterns of the kinds that locales hold: words and marks as literals, names, a
// 12-hour clock with AM/PM strings of another script, right-to-left marks around the fields.
TFormatSettings WithPatterns(const char16_t* date, const char16_t* time, const char16_t* am = u"AM",
                             const char16_t* pm = u"PM") {
  TFormatSettings fs = TFormatSettings::EnUS();
  fs.ShortDateFormat = date;
  fs.LongTimeFormat = time;
  // One pattern serves as both the long and the short time. The separators stay those of EnUS, so
  // dots and dashes in the date patterns act as literals while slashes and colons go through the
  // settings.
  fs.ShortTimeFormat = time;
  fs.TimeAMString = am;
  fs.TimePMString = pm;
  return fs;
}

TEST(ReadFormattedDateTime, ReadsBackWhatEachPatternWrites) {
  // The cases differ in what surrounds the numbers: words after a field, invisible direction marks
  // next to a slash, a month or weekday name, and a marker that comes before the hour.
  const TFormatSettings settings[] = {
      WithPatterns(u"d.MM.yyyy \"г.\"", u"H:nn:ss \"ч.\""),                       // Bulgarian
      WithPatterns(u"yyyy-MM-dd", u"HH \"h\" nn \"min\" ss \"s\""),              // Canadian French
      WithPatterns(u"d\u200F/M\u200F/yyyy", u"h:nn:ss AMPM", u"\u0635", u"\u0645"),  // Arabic
      WithPatterns(u"dd MMM yyyy", u"hh:nn:ss AMPM", u"a.m.", u"p.m."),
      WithPatterns(u"dddd d MMMM yyyy", u"AMPM h\"시\" n\"분\" s\"초\"", u"오전", u"오후"),
      WithPatterns(u"M/d/yy", u"h:nn AMPM"),
  };
  // Hours 0 and 12 both show as 12 on a 12-hour clock, so only a marker that is read correctly
  // keeps them apart.
  const TDateTime values[] = {EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0), EncodeDate(1999, 11, 23) + EncodeTime(0, 5, 3, 0),
                              EncodeDate(2031, 12, 31) + EncodeTime(12, 0, 59, 0)};
  for (const TFormatSettings& fs : settings)
    for (TDateTime v : values) {
      const String date = DateToStr(v, fs), time = TimeToStr(v, fs), both = date + u' ' + time;
      // The round trip compares texts, because a pattern may leave things out: "h:nn AMPM" drops
      // the seconds, so the original value cannot come back.
      EXPECT_EQ(DateToStr(StrToDate(date, fs), fs), date) << StringToUtf8(date);
      EXPECT_EQ(TimeToStr(StrToTime(time, fs), fs), time) << StringToUtf8(time);
      EXPECT_EQ(DateToStr(StrToDateTime(both, fs), fs) + u' ' + TimeToStr(StrToDateTime(both, fs), fs), both)
          << StringToUtf8(both);
      EXPECT_EQ(DateTimeToStr(StrToDateTime(DateTimeToStr(v, fs), fs), fs), DateTimeToStr(v, fs));
    }
  // A text of another shape is no date: the pattern's words must stand where it writes them.
  TFormattedDateTime read;
  EXPECT_FALSE(ReadFormattedDateTime(u"5.03.2024", u"d.MM.yyyy \"г.\"", settings[0], read));
  // Here the shape fits and the day does not exist, so matching the pattern alone is not enough.
  EXPECT_FALSE(ReadFormattedDateTime(u"30.02.2024 г.", u"d.MM.yyyy \"г.\"", settings[0], read));
  // Text left over after a full match is a failure as well.
  EXPECT_FALSE(ReadFormattedDateTime(u"5.03.2024 г. x", u"d.MM.yyyy \"г.\"", settings[0], read));
  ASSERT_TRUE(ReadFormattedDateTime(u"5.03.2024 г.", u"d.MM.yyyy \"г.\"", settings[0], read));
  // The two flags tell which halves the pattern supplied. This one has date fields only, so the
  // value is a whole day.
  EXPECT_TRUE(read.HasDate);
  EXPECT_FALSE(read.HasTime);
  EXPECT_EQ(read.Value, EncodeDate(2024, 3, 5));
}

// Whatever locale the process runs in, the engine must read the dates and times it wrote: a date
// variable's text (short date and long time) goes through StrToDateTime for FDTM.
TEST(ReadFormattedDateTime, EveryIcuLocaleReadsBackItsOwnDatesAndTimes) {
  int32_t count = 0;
  // The array belongs to ICU and must not be freed. The call stores its length in count.
  const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
  // With no locales the loop below would not run and the test would pass without checking
  // anything.
  ASSERT_GT(count, 100);
  // Day 23 cannot be a month, so a reader that swaps the day and the month fails instead of
  // returning another valid date.
  const TDateTime date = EncodeDate(2024, 11, 23);
  // The times cover an afternoon hour, single digits that some locales pad, and midnight, which is
  // 12 on a 12-hour clock and has a rule of its own in DateTimeToStr.
  const TDateTime times[] = {EncodeTime(14, 7, 9, 0), EncodeTime(9, 5, 3, 0), EncodeTime(0, 0, 0, 0)};
  for (int32_t k = 0; k < count; ++k) {
    const std::string name = locales[k].getName();
    const TFormatSettings fs = GetLocaleFormatSettings(name);
    const String dateText = DateToStr(date, fs);
    TDateTime read = 0;
    // A failed read ends the whole test here, because the comparisons that follow would only look
    // at a stale value.
    ASSERT_TRUE(TryStrToDate(dateText, read, fs)) << name << ": " << StringToUtf8(dateText);
    EXPECT_EQ(read, date) << name << ": " << StringToUtf8(dateText);
    for (TDateTime time : times) {
      const String timeText = TimeToStr(time, fs);
      ASSERT_TRUE(TryStrToTime(timeText, read, fs)) << name << ": " << StringToUtf8(timeText);
      // Times are compared as text, since a locale's long format need not write every part of the
      // value.
      EXPECT_EQ(TimeToStr(read, fs), timeText) << name;
      const String both = dateText + u' ' + timeText;
      ASSERT_TRUE(TryStrToDateTime(both, read, fs)) << name << ": " << StringToUtf8(both);
      EXPECT_EQ(DateToStr(read, fs) + u' ' + TimeToStr(read, fs), both) << name;
      // This differs from the joined text above at midnight, where DateTimeToStr writes the date
      // alone, so the reader must also accept a text without a time.
      const String written = DateTimeToStr(date + time, fs);
      ASSERT_TRUE(TryStrToDateTime(written, read, fs)) << name << ": " << StringToUtf8(written);
      EXPECT_EQ(DateTimeToStr(read, fs), written) << name;
    }
  }
}

}  // namespace
}  // namespace qz
