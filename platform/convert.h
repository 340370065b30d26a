#pragma once
// Conversions between text and numbers, dates and times, with the behaviour the report relies on.
// Every function without a TFormatSettings argument uses the process-wide FormatSettings().
#include <cstdint>
#include <vector>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "platform/ustring.h"

namespace qz {

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Text to numbers. Leading and trailing blanks are allowed; anything else malformed raises
// EConvertError ("'abc' is not a valid floating point value", "'abc' is not a valid integer value").
Extended StrToFloat(StringView s);
Extended StrToFloat(StringView s, const TFormatSettings& fs);
bool TryStrToFloat(StringView s, Extended& value);
bool TryStrToFloat(StringView s, Extended& value, const TFormatSettings& fs);
int64_t StrToInt64(StringView s);
bool TryStrToInt64(StringView s, int64_t& value);
int StrToInt(StringView s);
bool TryStrToInt(StringView s, int& value);
// Appends the decimal digits of `value` (IntToStr without a temporary).
void AppendDecimal(String& out, int64_t value);

// Text to dates and times in the settings' short date order and separators. A date is two or three
// numbers (two: day and month of the current year); years of one or two digits fall into the 100
// years that begin 50 years before the current one. A time is h[:n[:s[<decimal separator>z]]] with
// an optional AM/PM marker (the settings' strings or AM/PM) before or after it. A date-time is a date
// with an optional time, or a time alone. Errors: "'x' is not a valid date", "... valid time",
// "... valid date and time".
TDateTime StrToDate(StringView s);
TDateTime StrToDate(StringView s, const TFormatSettings& fs);
bool TryStrToDate(StringView s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToTime(StringView s);
TDateTime StrToTime(StringView s, const TFormatSettings& fs);
bool TryStrToTime(StringView s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToDateTime(StringView s);
TDateTime StrToDateTime(StringView s, const TFormatSettings& fs);
bool TryStrToDateTime(StringView s, TDateTime& value, const TFormatSettings& fs);
// The ISO forms in which SQLite, CSV and JSON carry dates: yyyy-mm-dd, then optionally 'T' or a
// space and hh:mm, hh:mm:ss or hh:mm:ss with a fraction ('.' or ',' and any number of digits, read to
// the millisecond); blanks around it are allowed. The date readers above take these forms too, where
// the settings' own forms do not read the text (StrToDate the date alone).
bool TryIsoStrToDateTime(StringView s, TDateTime& value, bool& hasTime);

// Float to text. Digits are exact: the value is first taken to 18 significant digits (ties to even),
// then rounded at the requested digit with 5 and up rounding the magnitude up (0.125 -> 0.13,
// -0.125 -> -0.13). NaN and infinities give NAN, INF and -INF.
// General: 15 significant digits, exponent form for very large or small values.
String FloatToStr(Extended value);
String FloatToStr(Extended value, const TFormatSettings& fs);
String FloatToStr(Extended value, char16_t decimalSeparator);
// Appends FloatToStr(value, decimalSeparator) to `out`; returns GeneralFormValue(value), what the
// text reads back as.
Extended AppendFloatText(String& out, Extended value, char16_t decimalSeparator);
// The value that the general form of `value` reads back as (StrToFloat(FloatToStr(value)) with one
// decimal separator), computed without the text; what a number stored as text holds. NaN and the
// infinities are returned as they are.
Extended GeneralFormValue(Extended value);
// The general, exponent, fixed, number and currency forms with precision (2..18) and digits: the
// minimum exponent digits (0..4) for the general and exponent forms, the decimals (0..18) for the
// others. Fixed, number and currency fall back to the exponent form when the rounded value has more
// integer digits than the precision. A negative value that rounds to zero keeps its minus ("-0.00").
String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits);
String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits,
                   const TFormatSettings& fs);
// FloatToStrF(GeneralFormValue(value), ...): a number stored as text in a format, without making
// its text and reading it back.
String FloatToStrFOfGeneralForm(Extended value, TFloatFormat format, int precision, int digits,
                                const TFormatSettings& fs);
// The same appended to `out`.
void AppendFloatFOfGeneralForm(String& out, Extended value, TFloatFormat format, int precision, int digits,
                               const TFormatSettings& fs);
// Numeric format masks: 0 # . , E+ E- e+ e- "..." '...' and up to three ';' sections (positive,
// negative, zero; an empty or missing one uses the positive section). Halves round away from zero. A
// value that rounds to zero takes the zero section when there is one, else it is written without a
// minus. An empty mask gives the general form.
String FormatFloat(StringView mask, Extended value);
String FormatFloat(StringView mask, Extended value, const TFormatSettings& fs);
String CurrToStr(int64_t currencyTimes10000, const TFormatSettings& fs);

// What a text written with a date-time pattern holds (ReadFormattedDateTime).
struct TFormattedDateTime {
  bool HasDate = false;  // the pattern wrote a day and a month (a missing year is this year)
  bool HasTime = false;  // the pattern wrote an hour
  TDateTime Value = 0;   // the date, or day 0, plus the time of day
};
// Reads `text` as FormatDateTime(pattern, value, fs) writes it: every field, name, separator and
// quoted literal in its place, nothing before or after. The way back for the texts the conversions
// write in any locale (DateToStr, TimeToStr, a date variable's text), whatever words, marks or AM/PM
// strings its patterns hold. False for a text of another shape and for an impossible date or time.
bool ReadFormattedDateTime(StringView text, StringView pattern, const TFormatSettings& fs, TFormattedDateTime& result);

// The date-time pattern language (d .. dddd, m .. mmmm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz,
// am/pm, a/p, ampm, /, :, quoted literals, c, and the empty pattern).
String FormatDateTime(StringView pattern, TDateTime value);
String FormatDateTime(StringView pattern, TDateTime value, const TFormatSettings& fs);
String DateToStr(TDateTime value);
String DateToStr(TDateTime value, const TFormatSettings& fs);
String TimeToStr(TDateTime value);
String TimeToStr(TDateTime value, const TFormatSettings& fs);
String DateTimeToStr(TDateTime value);
String DateTimeToStr(TDateTime value, const TFormatSettings& fs);

// A date-time pattern read once, for writing many values: what FormatDateTime(pattern, value, fs)
// gives, without walking the pattern per value. Names, AM/PM strings and separators come from the
// settings given to AppendTo; the nested formats (ddddd, t, c, ...) and separators are taken when
// the pattern is read, so Matches tells whether it still stands for `pattern` under `fs`.
class TDateTimePattern {
public:
  TDateTimePattern(StringView pattern, const TFormatSettings& fs);

  bool Matches(StringView pattern, const TFormatSettings& fs) const;
  void AppendTo(String& out, TDateTime value, const TFormatSettings& fs) const;

  enum class Kind : uint8_t {
    Literal, AmPmText, SkipAtMidnight,
    Year2, Year4, Month, Day, Hour24, Hour12, Minute, Second, Millisecond,
    ShortMonthName, LongMonthName, ShortDayName, LongDayName, AmPmStrings,
  };

private:
  class TokenRecorder;
  struct Token {
    Kind kind;
    uint8_t digits;  // the least number of digits of a number
    uint32_t skip;   // SkipAtMidnight: the tokens of the time of day that follow
    String text;     // Literal: the text; AmPmText: the AM form
    String pm;       // AmPmText: the PM form
  };

  std::vector<Token> tokens_;
  bool needsDayOfWeek_ = false;
  bool readsSettings_ = false;  // nested formats or separators: Matches compares those below
  String pattern_, shortDate_, longDate_, shortTime_, longTime_;
  char16_t dateSeparator_, timeSeparator_;
};

namespace detail {
// 10^n for 0 <= n <= 27, the powers of ten that 80 bits hold exactly (shared by the conversions).
Extended ExactPow10(int n);
// A year of one or two digits in the 100 years that begin 50 years before the current year.
int ExpandYear(int year);
}  // namespace detail

}  // namespace qz
