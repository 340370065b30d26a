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

// A text in the ISO form of a date (as SQLite, CSV and JSON carry dates) rather than the braced one.
bool IsoText(StringView s, TDateTime& value) {
  bool hasTime = false;
  return !s.empty() && s[0] != u'{' && TryIsoStrToDateTime(s, value, hasTime);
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
  if (TDateTime iso; IsoText(s, iso)) {
    int year, month, day;
    DecodeDate(iso, year, month, day);
    return EncodeDate(year, month, day);
  }
  if (s.size() < 12) throw Exception(String(s) + u" is not a valid date value");
  return DateFromVarStr(s);
}

TDateTime VarStrToDateTime(StringView s) {
  if (TDateTime iso; IsoText(s, iso)) return iso;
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

namespace {

constexpr int kMaxShortDecimals = 6;
constexpr Extended kPowers[kMaxShortDecimals + 1] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L};
constexpr int64_t kIntPowers[kMaxShortDecimals + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The decimal n / 10^k (|n| below 10^15, k at most 6, the fewest decimals) that is the general
// form of `value`, when there is one. A value within 2^-52 of its own size from such a decimal is
// far closer to it than half a step of 15 significant digits (at least 5 * 10^-16 of its size), so
// its 15 digits are the decimal's. This covers doubles read from text as well as the results of a
// little arithmetic on them. Zero is left out: its text drops the sign.
bool ShortDecimal(Extended value, int64_t& n, int& k) {
  const Extended magnitude = std::fabs(value);
  if (!(magnitude > 0 && magnitude < 1e9L)) return false;
  const Extended tolerance = magnitude * 0x1p-52L;
  for (k = 0; k <= kMaxShortDecimals; ++k) {
    const Extended scaled = std::rint(value * kPowers[k]);
    if (std::fabs(value - scaled / kPowers[k]) <= tolerance) {
      if (std::fabs(scaled) >= 1e15L) return false;
      n = static_cast<int64_t>(scaled);
      return true;
    }
  }
  return false;
}

// What the decimal reads back as: the wider type's nearest number, the correctly rounded quotient.
Extended ShortDecimalValue(int64_t n, int k) { return static_cast<Extended>(n) / kPowers[k]; }

}  // namespace

Extended AppendVarFloat(String& out, Extended value) {
  int64_t n = 0;
  int k = 0;
  if (!ShortDecimal(value, n, k)) return AppendFloatText(out, value, u'.');
  const int64_t magnitude = n < 0 ? -n : n;
  if (k > 4 && magnitude < kIntPowers[k - 4]) return AppendFloatText(out, value, u'.');  // below 10^-4: an exponent
  if (n < 0) out += u'-';
  AppendDecimal(out, magnitude / kIntPowers[k]);
  int64_t fraction = magnitude % kIntPowers[k];
  if (fraction != 0) {
    int digits = k;
    while (fraction % 10 == 0) fraction /= 10, --digits;
    out += u'.';
    out.append(static_cast<size_t>(digits), u'0');  // leading zeros of the fraction stay
    for (size_t i = out.size(); fraction != 0; fraction /= 10) out[--i] = static_cast<char16_t>(u'0' + fraction % 10);
  }
  return ShortDecimalValue(n, k);
}

String FloatToVarStr(Extended value) {
  String out;
  AppendVarFloat(out, value);
  return out;
}

Extended ReadBackValue(Extended value) {
  int64_t n = 0;
  int k = 0;
  if (ShortDecimal(value, n, k)) return ShortDecimalValue(n, k);
  return GeneralFormValue(value);
}

}  // namespace qz
