// Text to numbers, dates and times.
#include "platform/convert.h"

#include <clocale>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale.h>

#include "platform/exceptions.h"

namespace qz {

namespace {

[[noreturn]] void ThrowNotValid(StringView s, const char16_t* what) {
  throw EConvertError(u"'" + String(s) + u"' is not a valid " + what);
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsBlank(char16_t c) { return c <= u' '; }

StringView TrimBlanks(StringView s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && IsBlank(s[first])) ++first;
  while (last > first && IsBlank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

// The C locale, so that the process locale cannot change how strtold reads the decimal point.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// ---- numbers ----

// [sign] digits [separator digits] [(E|e) [sign] digits], at least one mantissa digit; copied to
// ASCII with '.' as the point for strtold.
bool ToAsciiNumber(StringView s, char16_t decimalSeparator, std::string& ascii) {
  size_t i = 0;
  auto take = [&](char c) { ascii += c; ++i; };
  auto digits = [&]() {
    size_t n = 0;
    while (i < s.size() && IsDigit(s[i])) take(static_cast<char>(s[i])), ++n;
    return n;
  };
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) take(static_cast<char>(s[i]));
  size_t mantissa = digits();
  if (i < s.size() && s[i] == decimalSeparator) {
    take('.');
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == u'E' || s[i] == u'e')) {
    take('E');
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) take(static_cast<char>(s[i]));
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Decimal digits (range-checked) or '$'/'0x' hexadecimal (up to 64 bits, taken as a bit pattern).
bool ParseInt64(StringView s, int64_t& value) {
  size_t i = 0;
  const bool negative = i < s.size() && s[i] == u'-';
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
  uint64_t magnitude = 0;
  if (i < s.size() && (s[i] == u'$' || ((s[i] == u'0') && i + 1 < s.size() && (s[i + 1] == u'x' || s[i + 1] == u'X')))) {
    i += s[i] == u'$' ? 1 : 2;
    const size_t start = i;
    for (; i < s.size(); ++i) {
      const char16_t c = s[i];
      const int digit = IsDigit(c) ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                                                : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
      if (digit < 0 || magnitude >> 60) return false;
      magnitude = magnitude << 4 | static_cast<uint64_t>(digit);
    }
    if (i == start) return false;
    value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
  }
  const size_t start = i;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    const uint64_t digit = s[i] - u'0';
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (i == start) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// ---- dates and times: a small scanner over the text ----

class Scanner {
public:
  explicit Scanner(StringView s) : s_(s) {}

  bool AtEnd() {
    SkipBlanks();
    return i_ == s_.size();
  }
  size_t Position() const { return i_; }
  void Reset(size_t position) { i_ = position; }

  void SkipBlanks() {
    while (i_ < s_.size() && s_[i_] == u' ') ++i_;
  }

  // Up to four digits (more are left for the caller to reject); `length` gives how many were read.
  bool Number(int& value, int& length) {
    SkipBlanks();
    value = 0;
    length = 0;
    while (i_ < s_.size() && IsDigit(s_[i_]) && value < 1000) {
      value = value * 10 + (s_[i_++] - u'0');
      ++length;
    }
    return length > 0;
  }

  bool Char(char16_t c) {
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // Case-insensitive (ASCII letters) match of a word such as AM or the settings' AM string.
  bool Word(StringView word) {
    SkipBlanks();
    if (word.empty() || s_.size() - i_ < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      char16_t a = s_[i_ + k], b = word[k];
      if (a >= u'a' && a <= u'z') a -= 32;
      if (b >= u'a' && b <= u'z') b -= 32;
      if (a != b) return false;
    }
    i_ += word.size();
    return true;
  }

private:
  StringView s_;
  size_t i_ = 0;
};

enum class DateOrder { MDY, DMY, YMD };

// The order of day, month and year in a short date format: the first of these letters decides.
DateOrder DateOrderOf(StringView format) {
  for (char16_t c : format) {
    switch (c) {
      case u'd': case u'D': return DateOrder::DMY;
      case u'm': case u'M': return DateOrder::MDY;
      case u'y': case u'Y': return DateOrder::YMD;
      default: break;
    }
  }
  return DateOrder::MDY;
}

int CurrentYear() {
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  return year;
}

using detail::ExpandYear;

// Two or three numbers in the settings' date order; two numbers are day and month of this year.
bool ScanDate(Scanner& scan, const TFormatSettings& fs, TDateTime& date) {
  int n1, n2, n3, l1, l2, l3;
  if (!scan.Number(n1, l1) || !scan.Char(fs.DateSeparator) || !scan.Number(n2, l2)) return false;
  const DateOrder order = DateOrderOf(fs.ShortDateFormat);
  int year, month, day, yearLength;
  if (scan.Char(fs.DateSeparator)) {
    if (!scan.Number(n3, l3)) return false;
    switch (order) {
      case DateOrder::MDY: year = n3, yearLength = l3, month = n1, day = n2; break;
      case DateOrder::DMY: year = n3, yearLength = l3, month = n2, day = n1; break;
      default: year = n1, yearLength = l1, month = n2, day = n3; break;
    }
    if (yearLength <= 2) year = ExpandYear(year);
    scan.Char(fs.DateSeparator);  // some locales end their dates with the separator
  } else {
    year = CurrentYear();
    if (order == DateOrder::DMY) day = n1, month = n2;
    else month = n1, day = n2;
  }
  return TryEncodeDate(year, month, day, date);
}

// h[:n[:s[<decimal separator>z]]] with an AM/PM marker before or after it.
bool ScanTime(Scanner& scan, const TFormatSettings& fs, TDateTime& time) {
  auto amPm = [&]() {
    if (scan.Word(fs.TimeAMString) || scan.Word(u"AM")) return 0;
    if (scan.Word(fs.TimePMString) || scan.Word(u"PM")) return 12;
    return -1;
  };
  int baseHour = amPm();
  int hour, min = 0, sec = 0, msec = 0, length;
  if (!scan.Number(hour, length)) return false;
  if (scan.Char(fs.TimeSeparator)) {
    if (!scan.Number(min, length)) return false;
    if (scan.Char(fs.TimeSeparator)) {
      if (!scan.Number(sec, length)) return false;
      if (scan.Char(fs.DecimalSeparator) && !scan.Number(msec, length)) return false;
    }
  }
  if (baseHour < 0) baseHour = amPm();
  if (baseHour >= 0) {
    if (hour == 0 || hour > 12) return false;
    hour = (hour == 12 ? 0 : hour) + baseHour;
  }
  return TryEncodeTime(hour, min, sec, msec, time);
}

// The texts that the settings' own patterns write, read by those patterns.
bool ReadByPatterns(StringView s, std::initializer_list<StringView> patterns, const TFormatSettings& fs,
                    bool date, bool time, TDateTime& value) {
  const StringView text = TrimBlanks(s);
  TFormattedDateTime read;
  for (StringView pattern : patterns)
    if (!pattern.empty() && ReadFormattedDateTime(text, pattern, fs, read) && read.HasDate == date &&
        read.HasTime == time) {
      value = read.Value;
      return true;
    }
  return false;
}

}  // namespace

int detail::ExpandYear(int year) {
  constexpr int Window = 50;
  const int base = CurrentYear() - Window;
  year += base / 100 * 100;
  if (year < base) year += 100;
  return year;
}

// ---- numbers ----

namespace {

// The common texts, at most 19 significant digits with at most 27 after the separator and no
// exponent, read without strtold: the digits as an integer and a power of ten are both exact in 80
// bits, so one division rounds once, to the nearest value, as strtold does. False for every other
// text, which the general reader then takes.
bool TryReadPlainDecimal(StringView s, char16_t decimalSeparator, Extended& value) {
  size_t i = 0;
  const bool negative = i < s.size() && s[i] == u'-';
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
  uint64_t mantissa = 0;
  int significant = 0, decimals = 0, digits = 0;
  bool separator = false;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (IsDigit(c)) {
      ++digits;
      if (separator) ++decimals;
      if (mantissa == 0 && c == u'0') continue;  // leading zeros are not significant
      if (++significant > 19) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - u'0');
    } else if (c == decimalSeparator && !separator) {
      separator = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || decimals > 27) return false;
  const Extended magnitude = static_cast<Extended>(mantissa) / detail::ExactPow10(decimals);
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

bool TryStrToFloat(StringView s, Extended& value, const TFormatSettings& fs) {
  if (TryReadPlainDecimal(TrimBlanks(s), fs.DecimalSeparator, value)) return true;
  std::string ascii;
  if (!ToAsciiNumber(TrimBlanks(s), fs.DecimalSeparator, ascii)) return false;
  char* end = nullptr;
  const Extended result = strtold_l(ascii.c_str(), &end, CLocale());
  if (std::isinf(result)) return false;  // out of range
  value = result;
  return true;
}

bool TryStrToFloat(StringView s, Extended& value) { return TryStrToFloat(s, value, FormatSettings()); }

Extended StrToFloat(StringView s, const TFormatSettings& fs) {
  Extended value;
  if (!TryStrToFloat(s, value, fs)) ThrowNotValid(s, u"floating point value");
  return value;
}

Extended StrToFloat(StringView s) { return StrToFloat(s, FormatSettings()); }

void AppendDecimal(String& out, int64_t value) {
  char16_t digits[20];
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += u'-';
  while (n > 0) out += digits[--n];
}

bool TryStrToInt64(StringView s, int64_t& value) { return ParseInt64(TrimBlanks(s), value); }

int64_t StrToInt64(StringView s) {
  int64_t value;
  if (!TryStrToInt64(s, value)) ThrowNotValid(s, u"integer value");
  return value;
}

bool TryStrToInt(StringView s, int& value) {
  int64_t wide;
  if (!TryStrToInt64(s, wide) || wide < std::numeric_limits<int>::min() ||
      wide > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(wide);
  return true;
}

int StrToInt(StringView s) {
  int value;
  if (!TryStrToInt(s, value)) ThrowNotValid(s, u"integer value");
  return value;
}

// ---- dates and times ----

bool TryIsoStrToDateTime(StringView s, TDateTime& value, bool& hasTime) {
  const StringView t = TrimBlanks(s);
  // Exactly `n` digits at `at`.
  const auto digits = [&](size_t at, size_t n, int& number) {
    if (at + n > t.size()) return false;
    number = 0;
    for (size_t k = at; k < at + n; ++k) {
      if (!IsDigit(t[k])) return false;
      number = number * 10 + (t[k] - u'0');
    }
    return true;
  };
  int year, month, day, hour = 0, min = 0, sec = 0, msec = 0;
  if (!digits(0, 4, year) || t.size() < 10 || t[4] != u'-' || !digits(5, 2, month) || t[7] != u'-' ||
      !digits(8, 2, day))
    return false;
  size_t i = 10;
  hasTime = i < t.size();
  if (hasTime) {
    if ((t[i] != u'T' && t[i] != u' ') || !digits(i + 1, 2, hour) || i + 3 >= t.size() || t[i + 3] != u':' ||
        !digits(i + 4, 2, min))
      return false;
    i += 6;
    if (i < t.size()) {
      if (t[i] != u':' || !digits(i + 1, 2, sec)) return false;
      i += 3;
      if (i < t.size()) {
        if ((t[i] != u'.' && t[i] != u',') || i + 1 == t.size()) return false;
        for (size_t k = i + 1, scale = 100; k < t.size(); ++k, scale /= 10) {
          if (!IsDigit(t[k])) return false;
          msec += static_cast<int>((t[k] - u'0') * scale);
        }
      }
    }
  }
  TDateTime date, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time)) return false;
  value = date >= 0 ? date + time : date - time;
  return true;
}

bool TryStrToDate(StringView s, TDateTime& value, const TFormatSettings& fs) {
  if (ReadByPatterns(s, {fs.ShortDateFormat}, fs, true, false, value)) return true;
  Scanner scan(s);
  TDateTime date;
  if (ScanDate(scan, fs, date) && scan.AtEnd()) {
    value = date;
    return true;
  }
  bool hasTime = false;
  return TryIsoStrToDateTime(s, value, hasTime) && !hasTime;
}

TDateTime StrToDate(StringView s, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToDate(s, value, fs)) ThrowNotValid(s, u"date");
  return value;
}

TDateTime StrToDate(StringView s) { return StrToDate(s, FormatSettings()); }

bool TryStrToTime(StringView s, TDateTime& value, const TFormatSettings& fs) {
  if (ReadByPatterns(s, {fs.LongTimeFormat, fs.ShortTimeFormat}, fs, false, true, value)) return true;
  Scanner scan(s);
  TDateTime time;
  if (!ScanTime(scan, fs, time) || !scan.AtEnd()) return false;
  value = time;
  return true;
}

TDateTime StrToTime(StringView s, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToTime(s, value, fs)) ThrowNotValid(s, u"time");
  return value;
}

TDateTime StrToTime(StringView s) { return StrToTime(s, FormatSettings()); }

// A date with an optional time after it, or a time alone. The time of a date before 1899-12-30
// counts forward from its midnight, as the serials of such dates do.
bool TryStrToDateTime(StringView s, TDateTime& value, const TFormatSettings& fs) {
  // The short date, then the long time unless the value is at midnight, as DateTimeToStr and a date
  // variable's text write them.
  const String dateAndTime = fs.ShortDateFormat + u' ' + fs.LongTimeFormat;
  if (ReadByPatterns(s, {dateAndTime}, fs, true, true, value) ||
      ReadByPatterns(s, {fs.ShortDateFormat}, fs, true, false, value))
    return true;
  Scanner scan(s);
  TDateTime date, time = 0;
  if (ScanDate(scan, fs, date) && (scan.AtEnd() || (ScanTime(scan, fs, time) && scan.AtEnd()))) {
    value = date >= 0 ? date + time : date - time;
    return true;
  }
  bool hasTime = false;
  return TryStrToTime(s, value, fs) || TryIsoStrToDateTime(s, value, hasTime);
}

TDateTime StrToDateTime(StringView s, const TFormatSettings& fs) {
  TDateTime value;
  if (!TryStrToDateTime(s, value, fs)) ThrowNotValid(s, u"date and time");
  return value;
}

TDateTime StrToDateTime(StringView s) { return StrToDateTime(s, FormatSettings()); }

}  // namespace qz
