#pragma once
// Locale conventions for numbers, currency, dates and times.
#include <array>
#include <string_view>

#include "platform/ustring.h"

namespace qz {

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  String ShortDateFormat = u"M/d/yyyy";
  String LongDateFormat = u"dddd, MMMM d, yyyy";
  String ShortTimeFormat = u"h:nn AMPM";
  String LongTimeFormat = u"h:nn:ss AMPM";
  String TimeAMString = u"AM";
  String TimePMString = u"PM";
  String CurrencyString = u"$";
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $" (CurrencyFormatPatterns below).
  int CurrencyFormat = 0;
  // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1",
  // 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)" (NegCurrFormatPatterns below).
  int NegCurrFormat = 0;
  int CurrencyDecimals = 2;
  std::array<String, 12> ShortMonthNames;
  std::array<String, 12> LongMonthNames;
  std::array<String, 7> ShortDayNames;  // Sunday first
  std::array<String, 7> LongDayNames;   // Sunday first

  // en-US conventions of a desktop system (also used for the C/POSIX locale).
  static TFormatSettings EnUS();
};

// The currency patterns by number: $ stands for CurrencyString and 1 for the unsigned number.
inline constexpr std::array<std::u16string_view, 4> CurrencyFormatPatterns = {u"$1", u"1$", u"$ 1", u"1 $"};
inline constexpr std::array<std::u16string_view, 16> NegCurrFormatPatterns = {
    u"($1)", u"-$1", u"$-1", u"$1-", u"(1$)", u"-1$", u"1-$", u"1$-",
    u"-1 $", u"-$ 1", u"1 $-", u"$ 1-", u"$ -1", u"1- $", u"($ 1)", u"(1 $)"};

// The settings of a named locale ("de_DE", "de-DE", "en_US.UTF-8", ...) from ICU's data: symbols,
// currency patterns and decimals, month and day names, and the short and full date and the short and
// medium time patterns of ICU turned into the pattern language of FormatDateTime (years always with
// four digits, no-break spaces as plain spaces). A no-break, narrow or thin space that separates the
// digits of numbers becomes the no-break space of the current code page, or a plain space where the
// page has none: the output is written in that page. "C", "POSIX" and locales that ICU does not know
// give the en-US conventions.
TFormatSettings GetLocaleFormatSettings(std::string_view localeName);

// The default settings of the process, taken once from the process locale: numbers from LC_NUMERIC,
// currency from LC_MONETARY, dates and times from LC_TIME, each overridden by LC_ALL and defaulting
// to LANG. An empty name in GetLocaleFormatSettings gives a fresh copy of these.
const TFormatSettings& DefaultFormatSettings();

// The process-wide settings that the conversions use when none are given. Start as the default.
TFormatSettings& FormatSettings();
// Replaces the process-wide settings and the default (hosts and the CLI choose a locale by name).
void SetProcessLocale(std::string_view localeName);

}  // namespace qz
