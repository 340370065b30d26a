#include "values/valuetext.h"

#include <cmath>
#include <cstdio>

#include "platform/convert.h"
#include "platform/exceptions.h"

namespace qz {

namespace {

// `count` characters from the 1-based position `pos`, shortened at the end of `s`.
StringView Copy(StringView s, size_t pos, size_t count) {
  if (pos > s.size()) return {};
  return s.substr(pos - 1, count);
}

TDateTime DateFromVarStr(StringView s) {
  return EncodeDate(StrToInt(Copy(s, 2, 4)), StrToInt(Copy(s, 7, 2)), StrToInt(Copy(s, 10, 2)));
}

String Ascii(const char* text) { return String(text, text + std::char_traits<char>::length(text)); }

}  // namespace

String DateToVarStr(TDateTime Date) {
  int year, month, day;
  DecodeDate(Date, year, month, day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "{%04d-%02d-%02d}", year, month, day);
  return Ascii(buf);
}

String DateTimeToVarStr(TDateTime Date) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(Date, year, month, day, hour, min, sec, msec);
  char buf[48];
  std::snprintf(buf, sizeof buf, "{%04d-%02d-%02d,%02d:%02d:%02d:%03d}", year, month, day, hour,
                min, sec, msec);
  return Ascii(buf);
}

TDateTime VarStrToDate(StringView s) {
  if (s.size() < 12) throw Exception(String(s) + u" is not a valid date value");
  return DateFromVarStr(s);
}

TDateTime VarStrToDateTime(StringView s) {
  if (s.size() < 12) throw Exception(String(s) + u" is not a valid datetime value");
  TDateTime date = DateFromVarStr(s);
  int hour = 0, min = 0, sec = 0, msec = 0;
  if (s.size() == 25 && s[11] == u',') {
    hour = StrToInt(Copy(s, 13, 2));
    min = StrToInt(Copy(s, 16, 2));
    sec = StrToInt(Copy(s, 19, 2));
    msec = StrToInt(Copy(s, 22, 3));
  }
  // Before 1899-12-30 the serial counts days backwards while the fraction still adds time of day.
  const TDateTime time = EncodeTime(hour, min, sec, msec);
  return date < 0 ? date - time : date + time;
}

String DateConstToStr(StringView s) { return DateToStr(DateFromVarStr(s)); }

String FloatToVarStr(Extended value) { return FloatToStr(value, u'.'); }

Extended ReadBackValue(Extended value) {
  // A value within 2^-52 of its own size from the decimal n / 10^k (n of at most 15 digits) is far
  // closer to it than half a step of 15 significant digits (at least 5 * 10^-16 of its size): its
  // general form is that decimal, which reads back as the wider type's nearest number to n / 10^k,
  // the correctly rounded quotient. This covers doubles read from text as well as the results of
  // a little arithmetic on them. Zero is left to the long way: its text drops the sign.
  static constexpr Extended kPowers[] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L};
  const Extended magnitude = std::fabs(value);
  if (magnitude > 0 && magnitude < 1e9L) {
    const Extended tolerance = magnitude * 0x1p-52L;
    for (const Extended power : kPowers) {
      const Extended n = std::rint(value * power);
      const Extended decimal = n / power;
      if (std::fabs(value - decimal) <= tolerance) return decimal;
    }
  }
  return GeneralFormValue(value);
}

}  // namespace qz
