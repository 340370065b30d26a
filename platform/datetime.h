#pragma once
// Date-time serials: days since 1899-12-30, the fraction being the time of day.
#include <cstdint>

namespace qz {

using TDateTime = double;
using Extended = long double;
using Double = double;

// Days from 0001-01-01 to 1899-12-30, for converting to and from day numbers.
constexpr int64_t DateDelta = 693594;
constexpr double MSecsPerDay = 86400000.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError for an impossible date (year 1..9999).
TDateTime EncodeDate(int year, int month, int day);
// Decoding rounds the serial to the millisecond first. A negative serial's time counts forward from
// its day's midnight: -1.25 is 1899-12-29 06:00.
void DecodeDate(TDateTime value, int& year, int& month, int& day);

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raises EConvertError for an impossible time.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

TDateTime Now();
TDateTime Date();
TDateTime Time();

}  // namespace qz
