#include "platform/formatsettings.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ures.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/codepage.h"

namespace qz {

namespace {

String FromIcu(const icu::UnicodeString& s) {
  return String(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}

char16_t FirstUnit(const icu::UnicodeString& s, char16_t fallback) {
  return s.isEmpty() ? fallback : static_cast<char16_t>(s.charAt(0));
}

bool IsBlankLike(char16_t c) { return c == u' ' || c == u'\u00A0' || c == u'\u202F'; }

// Bidirectional marks steer the display of right-to-left dates; they separate nothing.
bool IsBidiMark(char16_t c) { return c == u'\u200E' || c == u'\u200F' || c == u'\u061C'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// "de_DE.UTF-8@euro" -> "de_DE"; the C and POSIX locales have no ICU name.
std::string IcuLocaleName(std::string_view localeName) {
  const std::string_view name = localeName.substr(0, localeName.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return std::string();
  return std::string(name);
}

// A locale whose data ICU has (at least for its language); unknown locales fall back to the root.
std::optional<icu::Locale> KnownLocale(std::string_view localeName) {
  const std::string name = IcuLocaleName(localeName);
  if (name.empty()) return std::nullopt;
  icu::Locale locale(name.c_str());
  if (locale.isBogus()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(nullptr, locale.getName(), &status);
  if (bundle) ures_close(bundle);
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING) return std::nullopt;
  return locale;
}

// ---- ICU date patterns to the pattern language of FormatDateTime ----

void AppendQuoted(String& out, StringView literal) {
  if (literal.empty()) return;
  const char16_t quote = literal.find(u'"') == StringView::npos ? u'"' : u'\'';
  out += quote;
  out += literal;
  out += quote;
}

String ConvertField(char16_t letter, size_t count) {
  switch (letter) {
    case u'y': case u'Y': case u'u': return u"yyyy";
    case u'M': case u'L': return String(count > 4 ? 4 : count, u'M');
    case u'd': return count >= 2 ? u"dd" : u"d";
    case u'E': case u'c': case u'e': return count >= 4 ? u"dddd" : u"ddd";
    case u'H': case u'h': case u'K': case u'k': return count >= 2 ? u"hh" : u"h";
    case u'm': return count >= 2 ? u"nn" : u"n";
    case u's': return count >= 2 ? u"ss" : u"s";
    case u'S': return count >= 3 ? u"zzz" : u"z";
    case u'a': case u'b': case u'B': return u"AMPM";
    default: return {};  // eras, time zones, quarters and weeks have no counterpart
  }
}

// Converts an ICU date or time pattern: fields become the runtime's letters, quoted ICU text becomes a
// quoted literal, narrow and no-break spaces become plain spaces (the output code page has no room
// for them), and fields without counterpart are dropped.
String ConvertIcuPattern(const icu::UnicodeString& icuPattern) {
  const String p = FromIcu(icuPattern);
  String out;
  size_t i = 0;
  while (i < p.size()) {
    const char16_t c = p[i];
    if (c == u'\'') {
      String literal;
      ++i;
      while (i < p.size()) {
        if (p[i] == u'\'') {
          if (i + 1 < p.size() && p[i + 1] == u'\'') {
            literal += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += p[i++];
      }
      if (literal.empty()) literal = u"'";  // '' outside a quote is one quote character
      AppendQuoted(out, literal);
    } else if (IsAsciiLetter(c)) {
      size_t count = 0;
      while (i < p.size() && p[i] == c) ++i, ++count;
      const String field = ConvertField(c, count);
      if (field.empty() && !out.empty() && out.back() == u' ') out.pop_back();  // with its blank
      out += field;
    } else {
      out += IsBlankLike(c) ? u' ' : c;
      ++i;
    }
  }
  // Dropped fields leave their surrounding blanks behind.
  const size_t first = out.find_first_not_of(u' ');
  if (first == String::npos) return {};
  const size_t last = out.find_last_not_of(u' ');
  return out.substr(first, last - first + 1);
}

String IcuDatePattern(const icu::Locale& locale, icu::DateFormat::EStyle style, bool time) {
  std::unique_ptr<icu::DateFormat> format(time ? icu::DateFormat::createTimeInstance(style, locale)
                                               : icu::DateFormat::createDateInstance(style, locale));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (!simple) return {};
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return ConvertIcuPattern(pattern);
}

// The first character between the fields of a converted pattern (not a letter, blank, quote or
// bidirectional mark).
char16_t SeparatorOf(StringView pattern, char16_t fallback) {
  bool seenField = false;
  for (char16_t c : pattern) {
    if (IsAsciiLetter(c)) {
      seenField = true;
    } else if (c == u'"' || c == u'\'') {
      return fallback;
    } else if (seenField && c != u' ' && !IsBidiMark(c)) {
      return c;
    }
  }
  return fallback;
}

// ---- currency patterns ----

// An ICU affix in the notation of CurrencyFormatPatterns: the currency sign becomes $, blanks one
// space, and marks that carry no meaning here (bidirectional marks, plus signs) are dropped.
String CompactAffix(StringView affix) {
  String out;
  for (char16_t c : affix) {
    if (c == u'\u00A4') out += u'$';
    else if (IsBlankLike(c)) out += u' ';
    else if (c == u'-' || c == u'(' || c == u')') out += c;
  }
  return out;
}

// One subpattern ("¤#,##0.00", "#,##0.00 ¤") in that notation, the number written as 1.
String CompactSubpattern(StringView sub) {
  const size_t first = sub.find_first_of(u"#0");
  if (first == StringView::npos) return {};
  const size_t last = sub.find_last_of(u"#0.,");
  return CompactAffix(sub.substr(0, first)) + u"1" + CompactAffix(sub.substr(last + 1));
}

template <size_t N>
int FindForm(const std::array<std::u16string_view, N>& forms, StringView form) {
  for (size_t i = 0; i < N; ++i)
    if (forms[i] == form) return static_cast<int>(i);
  return -1;
}

void ApplyCurrencyPattern(const String& pattern, TFormatSettings& fs) {
  const size_t semicolon = pattern.find(u';');
  const String positive = CompactSubpattern(StringView(pattern).substr(0, semicolon));
  const String negative = semicolon == String::npos
                              ? u"-" + positive
                              : CompactSubpattern(StringView(pattern).substr(semicolon + 1));
  const bool symbolFirst = !positive.empty() && positive[0] == u'$';
  const bool spaced = positive.find(u' ') != String::npos;
  const int pos = FindForm(CurrencyFormatPatterns, positive);
  fs.CurrencyFormat = pos >= 0 ? pos : (symbolFirst ? 0 : 1) + (spaced ? 2 : 0);
  const int neg = FindForm(NegCurrFormatPatterns, negative);
  fs.NegCurrFormat = neg >= 0 ? neg : symbolFirst ? (spaced ? 9 : 1) : (spaced ? 8 : 5);
}

// ---- settings from ICU, one group at a time ----

// A no-break or narrow space as a separator of numbers: the code page's no-break space, or a plain
// space where the page has none (the narrow no-break space of fr_FR is in no single-byte page).
char16_t SeparatorSpace(char16_t c) {
  if (!IsBlankLike(c) && c != u'\u2007' && c != u'\u2009') return c;
  const TCodePage& page = TCodePage::Current();
  return page.ToChar(page.ToByte(u'\u00A0')) == u'\u00A0' ? u'\u00A0' : u' ';
}

void ApplyNumbers(const icu::Locale& locale, TFormatSettings& fs) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return;
  fs.DecimalSeparator = SeparatorSpace(
      FirstUnit(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), u'.'));
  fs.ThousandSeparator = SeparatorSpace(
      FirstUnit(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), u','));
}

void ApplyCurrency(const icu::Locale& locale, TFormatSettings& fs) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return;
  fs.CurrencyString = FromIcu(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createInstance(locale, UNUM_CURRENCY, status));
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  if (U_FAILURE(status) || !decimal) return;
  icu::UnicodeString pattern;
  decimal->toPattern(pattern);
  ApplyCurrencyPattern(FromIcu(pattern), fs);
  fs.CurrencyDecimals = decimal->getMinimumFractionDigits();
}

template <size_t N>
void CopyNames(const icu::UnicodeString* names, int32_t count, int32_t offset, std::array<String, N>& to) {
  if (!names || count < static_cast<int32_t>(N) + offset) return;
  for (size_t i = 0; i < N; ++i) to[i] = FromIcu(names[i + offset]);
}

void ApplyDatesAndTimes(const icu::Locale& locale, TFormatSettings& fs) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return;
  using Symbols = icu::DateFormatSymbols;
  int32_t count = 0;
  const icu::UnicodeString* names = symbols.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  CopyNames(names, count, 0, fs.ShortMonthNames);
  names = symbols.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
  CopyNames(names, count, 0, fs.LongMonthNames);
  // ICU's weekday arrays start with an unused entry, then Sunday.
  names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  CopyNames(names, count, 1, fs.ShortDayNames);
  names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
  CopyNames(names, count, 1, fs.LongDayNames);
  names = symbols.getAmPmStrings(count);
  if (names && count >= 2) {
    fs.TimeAMString = FromIcu(names[0]);
    fs.TimePMString = FromIcu(names[1]);
  }

  if (String s = IcuDatePattern(locale, icu::DateFormat::kShort, false); !s.empty()) fs.ShortDateFormat = s;
  if (String s = IcuDatePattern(locale, icu::DateFormat::kFull, false); !s.empty()) fs.LongDateFormat = s;
  if (String s = IcuDatePattern(locale, icu::DateFormat::kShort, true); !s.empty()) fs.ShortTimeFormat = s;
  if (String s = IcuDatePattern(locale, icu::DateFormat::kMedium, true); !s.empty()) fs.LongTimeFormat = s;
  fs.DateSeparator = SeparatorOf(fs.ShortDateFormat, u'/');
  fs.TimeSeparator = SeparatorOf(fs.LongTimeFormat, u':');
}

void CopyDatesAndTimes(const TFormatSettings& from, TFormatSettings& to) {
  to.DateSeparator = from.DateSeparator;
  to.TimeSeparator = from.TimeSeparator;
  to.ShortDateFormat = from.ShortDateFormat;
  to.LongDateFormat = from.LongDateFormat;
  to.ShortTimeFormat = from.ShortTimeFormat;
  to.LongTimeFormat = from.LongTimeFormat;
  to.TimeAMString = from.TimeAMString;
  to.TimePMString = from.TimePMString;
  to.ShortMonthNames = from.ShortMonthNames;
  to.LongMonthNames = from.LongMonthNames;
  to.ShortDayNames = from.ShortDayNames;
  to.LongDayNames = from.LongDayNames;
}

void CopyCurrency(const TFormatSettings& from, TFormatSettings& to) {
  to.CurrencyString = from.CurrencyString;
  to.CurrencyFormat = from.CurrencyFormat;
  to.NegCurrFormat = from.NegCurrFormat;
  to.CurrencyDecimals = from.CurrencyDecimals;
}

TFormatSettings SettingsOfLocale(std::string_view localeName) {
  TFormatSettings fs = TFormatSettings::EnUS();
  const std::optional<icu::Locale> locale = KnownLocale(localeName);
  if (!locale) return fs;
  ApplyNumbers(*locale, fs);
  ApplyCurrency(*locale, fs);
  ApplyDatesAndTimes(*locale, fs);
  return fs;
}

std::string_view EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// The locale of one category, as the C library chooses it: LC_ALL, then the category, then LANG.
std::string_view CategoryLocale(const char* category) {
  if (std::string_view all = EnvValue("LC_ALL"); !all.empty()) return all;
  if (std::string_view cat = EnvValue(category); !cat.empty()) return cat;
  return EnvValue("LANG");
}

// Numbers follow LC_NUMERIC, currency LC_MONETARY, dates and times LC_TIME.
TFormatSettings SettingsOfEnvironment() {
  const std::string_view numeric = CategoryLocale("LC_NUMERIC");
  const std::string_view monetary = CategoryLocale("LC_MONETARY");
  const std::string_view time = CategoryLocale("LC_TIME");
  TFormatSettings fs = SettingsOfLocale(numeric);
  if (monetary != numeric) CopyCurrency(SettingsOfLocale(monetary), fs);
  if (time != numeric) CopyDatesAndTimes(SettingsOfLocale(time), fs);
  return fs;
}

TFormatSettings& DefaultSlot() {
  static TFormatSettings settings = SettingsOfEnvironment();
  return settings;
}

}  // namespace

TFormatSettings TFormatSettings::EnUS() {
  TFormatSettings fs;
  fs.ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  fs.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
  fs.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  fs.LongDayNames = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  return fs;
}

TFormatSettings GetLocaleFormatSettings(std::string_view localeName) {
  if (localeName.empty()) return DefaultFormatSettings();
  return SettingsOfLocale(localeName);
}

const TFormatSettings& DefaultFormatSettings() { return DefaultSlot(); }

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = DefaultFormatSettings();
  return settings;
}

void SetProcessLocale(std::string_view localeName) {
  TFormatSettings fs = SettingsOfLocale(localeName);
  DefaultSlot() = fs;
  FormatSettings() = std::move(fs);
}

}  // namespace qz
