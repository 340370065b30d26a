#include "platform/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/exceptions.h"

namespace qz {

namespace {

constexpr int64_t MSecsPerDayInt = 86400000;

// Days before the first of each month, for common and leap years.
constexpr int DaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// A serial as whole days since 0001-01-01 (day 1) and milliseconds of the day. The serial is first
// rounded to the millisecond (ties to even); the day count truncates toward zero and the time of a
// negative serial counts forward from midnight, so -1.25 is 1899-12-29 06:00.
struct TimeStamp {
  int64_t date;
  int64_t time;
};

TimeStamp ToTimeStamp(TDateTime value) {
  // Far outside the years 1..9999 (and NaN) nothing is meaningful; keep the arithmetic defined.
  constexpr double Limit = 1e9;
  if (!(value > -Limit && value < Limit)) value = value > 0 ? Limit : -Limit;
  const int64_t ms = std::llrint(static_cast<long double>(value) * MSecsPerDayInt);
  return {ms / MSecsPerDayInt + DateDelta, std::llabs(ms) % MSecsPerDayInt};
}

// Day number (1 = 0001-01-01) to year, month and day of the proleptic Gregorian calendar.
void DayNumberToDate(int64_t dayNumber, int& year, int& month, int& day) {
  if (dayNumber <= 0) {
    year = month = day = 0;
    return;
  }
  int64_t t = dayNumber - 1;
  int64_t y = 1;
  y += (t / 146097) * 400;
  t %= 146097;
  int64_t centuries = t / 36524;
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  y += centuries * 100;
  t -= centuries * 36524;
  y += (t / 1461) * 4;
  t %= 1461;
  int64_t years = t / 365;
  if (years == 4) years = 3;  // the last day of a 4-year cycle
  y += years;
  t -= years * 365;
  year = static_cast<int>(y);
  const int leap = IsLeapYear(year) ? 1 : 0;
  month = 1;
  while (t >= DaysBeforeMonth[leap][month]) ++month;
  day = static_cast<int>(t - DaysBeforeMonth[leap][month - 1]) + 1;
}

void MillisecondsToTime(int64_t t, int& hour, int& min, int& sec, int& msec) {
  msec = static_cast<int>(t % 1000);
  t /= 1000;
  sec = static_cast<int>(t % 60);
  t /= 60;
  min = static_cast<int>(t % 60);
  hour = static_cast<int>(t / 60);
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  const int leap = IsLeapYear(year) ? 1 : 0;
  return DaysBeforeMonth[leap][month] - DaysBeforeMonth[leap][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  const int64_t y = year - 1;
  const int64_t days = y * 365 + y / 4 - y / 100 + y / 400 +
                       DaysBeforeMonth[IsLeapYear(year) ? 1 : 0][month - 1] + day - DateDelta;
  result = static_cast<TDateTime>(days);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError(std::string_view("Invalid argument to date encode"));
  return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  DayNumberToDate(ToTimeStamp(value).date, year, month, day);
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  const int64_t ms = ((static_cast<int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
  result = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, min, sec, msec, result))
    throw EConvertError(std::string_view("Invalid argument to time encode"));
  return result;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  MillisecondsToTime(ToTimeStamp(value).time, hour, min, sec, msec);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  const TimeStamp stamp = ToTimeStamp(value);
  DayNumberToDate(stamp.date, year, month, day);
  MillisecondsToTime(stamp.time, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
  const int64_t dayNumber = ToTimeStamp(value).date;  // day 1 (0001-01-01) was a Monday
  return static_cast<int>(((dayNumber % 7) + 7) % 7) + 1;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  const TDateTime now = Now();
  return now - std::trunc(now);
}

}  // namespace qz
