// Format settings of named locales (from ICU's data) and of the process locale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/convert.h"
#include "platform/formatsettings.h"

namespace qz {
namespace {

// Lets whole strings and single separators go into the same UTF-8 text, so that expected values
// can be plain literals.
std::string U8(StringView s) { return StringToUtf8(s); }
// The view spans one UTF-16 unit, which holds separators such as U+00A0 or U+2019 whole.
std::string U8(char16_t c) { return StringToUtf8(StringView(&c, 1)); }

// Every field in one line, so that two settings compare in one readable assertion.
std::string Describe(const TFormatSettings& fs) {
  std::string out = "dec=" + U8(fs.DecimalSeparator) + " thou=" + U8(fs.ThousandSeparator) +
                    " datesep=" + U8(fs.DateSeparator) + " timesep=" + U8(fs.TimeSeparator) +
                    " short=" + U8(fs.ShortDateFormat) + " long=" + U8(fs.LongDateFormat) +
                    " stime=" + U8(fs.ShortTimeFormat) + " ltime=" + U8(fs.LongTimeFormat) +
                    " am=" + U8(fs.TimeAMString) + " pm=" + U8(fs.TimePMString) +
                    " cur=" + U8(fs.CurrencyString) + " curfmt=" + std::to_string(fs.CurrencyFormat) +
                    " neg=" + std::to_string(fs.NegCurrFormat) + " curdec=" + std::to_string(fs.CurrencyDecimals);
  // The braced list of pointers compiles only because both arrays have the same type, and so the
  // same length. The short names come before the long ones, an order that the expected text in the
  // first test repeats.
  for (const auto* names : {&fs.ShortMonthNames, &fs.LongMonthNames})
    for (const String& n : *names) out += " " + U8(n);
  for (const auto* names : {&fs.ShortDayNames, &fs.LongDayNames})
    for (const String& n : *names) out += " " + U8(n);
  return out;
}

TEST(FormatSettings, EnUSDesktopConventions) {
  const TFormatSettings fs = TFormatSettings::EnUS();
  EXPECT_EQ(Describe(fs),
            "dec=. thou=, datesep=/ timesep=: short=M/d/yyyy long=dddd, MMMM d, yyyy stime=h:nn AMPM "
            "ltime=h:nn:ss AMPM am=AM pm=PM cur=$ curfmt=0 neg=0 curdec=2 "
            "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec "
            "January February March April May June July August September October November December "
            "Sun Mon Tue Wed Thu Fri Sat Sunday Monday Tuesday Wednesday Thursday Friday Saturday");
}

// EnUS() has NegCurrFormat 0, while the en_US locale below gives 1. Equality here therefore also
// means that these names do not end up with ICU's en_US data.
TEST(FormatSettings, CAndUnknownLocalesGiveEnUS) {
  const std::string enUS = Describe(TFormatSettings::EnUS());
  for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_YY", "zz"})
    EXPECT_EQ(Describe(GetLocaleFormatSettings(name)), enUS) << name;
}

TEST(FormatSettings, GermanFromIcu) {
  // Underscore or hyphen, a codeset and a modifier must make no difference to the locale that is
  // found.
  for (const char* name : {"de_DE", "de-DE", "de_DE.UTF-8", "de_DE.UTF-8@euro"}) {
    const TFormatSettings fs = GetLocaleFormatSettings(name);
    EXPECT_EQ(fs.DecimalSeparator, u',') << name;
    EXPECT_EQ(fs.ThousandSeparator, u'.') << name;
    EXPECT_EQ(fs.DateSeparator, u'.') << name;
    EXPECT_EQ(fs.TimeSeparator, u':') << name;
    EXPECT_EQ(U8(fs.ShortDateFormat), "dd.MM.yyyy") << name;
    EXPECT_EQ(U8(fs.LongDateFormat), "dddd, d. MMMM yyyy") << name;
    EXPECT_EQ(U8(fs.ShortTimeFormat), "hh:nn") << name;
    EXPECT_EQ(U8(fs.LongTimeFormat), "hh:nn:ss") << name;
    EXPECT_EQ(U8(fs.CurrencyString), "€") << name;
    EXPECT_EQ(fs.CurrencyFormat, 3) << name;  // 1 €
    EXPECT_EQ(fs.NegCurrFormat, 8) << name;   // -1 €
    EXPECT_EQ(fs.CurrencyDecimals, 2) << name;
    EXPECT_EQ(U8(fs.LongMonthNames[2]), "März") << name;
    EXPECT_EQ(U8(fs.LongDayNames[0]), "Sonntag") << name;
  }
  const TFormatSettings de = GetLocaleFormatSettings("de_DE");
  // A date and a time of day are added to make one value. 14:07:09 needs padding in its minutes
  // and seconds, so it tells "nn" and "ss" from single letters.
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  EXPECT_EQ(U8(FloatToStrF(1234567.891, TFloatFormat::ffNumber, 15, 2, de)), "1.234.567,89");
  EXPECT_EQ(U8(FloatToStrF(-1234567.891, TFloatFormat::ffCurrency, 15, 2, de)), "-1.234.567,89 €");
  // The text joins ShortDateFormat and LongTimeFormat: the seconds appear, and ShortTimeFormat has
  // none.
  EXPECT_EQ(U8(DateTimeToStr(t, de)), "05.03.2024 14:07:09");
  // The mask "dddddd" stands for the settings' LongDateFormat, so this also checks the German day
  // and month names.
  EXPECT_EQ(U8(FormatDateTime(u"dddddd", t, de)), "Dienstag, 5. März 2024");
  EXPECT_EQ(StrToDate(u"05.03.2024", de), EncodeDate(2024, 3, 5));
}

// Recent ICU data puts a narrow no-break space before the AM/PM mark. The settings must hold an
// ordinary blank there, because these comparisons are exact.
TEST(FormatSettings, EnglishFromIcuUsesPlainSpacesInTimes) {
  const TFormatSettings fs = GetLocaleFormatSettings("en_US.UTF-8");
  EXPECT_EQ(U8(fs.ShortDateFormat), "M/d/yyyy");
  EXPECT_EQ(U8(fs.LongDateFormat), "dddd, MMMM d, yyyy");
  EXPECT_EQ(U8(fs.ShortTimeFormat), "h:nn AMPM");
  EXPECT_EQ(U8(fs.LongTimeFormat), "h:nn:ss AMPM");
  EXPECT_EQ(fs.CurrencyFormat, 0);
  // EnUS() has 0 here instead, which writes ($1.00).
  EXPECT_EQ(fs.NegCurrFormat, 1);  // ICU writes -$1.00
  EXPECT_EQ(U8(DateTimeToStr(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0), fs)), "3/5/2024 2:07:09 PM");
}

TEST(FormatSettings, OtherLocalesFromIcu) {
  const TFormatSettings ja = GetLocaleFormatSettings("ja_JP");
  // The yen has no decimals in everyday use, so a fixed value of 2 would be wrong here.
  EXPECT_EQ(ja.CurrencyDecimals, 0);
  EXPECT_EQ(U8(ja.ShortDateFormat), "yyyy/MM/dd");
  EXPECT_EQ(U8(ja.ShortTimeFormat), "h:nn");

  const TFormatSettings nl = GetLocaleFormatSettings("nl_NL");
  EXPECT_EQ(nl.DateSeparator, u'-');
  EXPECT_EQ(nl.CurrencyFormat, 2);   // € 1
  EXPECT_EQ(nl.NegCurrFormat, 12);   // € -1
  // Pattern 12 is symbol, blank, minus, amount. The two decimals come from the argument 2 and not
  // from CurrencyDecimals.
  EXPECT_EQ(U8(FloatToStrF(-1.5, TFloatFormat::ffCurrency, 15, 2, nl)), "€ -1,50");

  const TFormatSettings ch = GetLocaleFormatSettings("de_CH");
  EXPECT_EQ(ch.NegCurrFormat, 2);  // CHF-1

  const TFormatSettings fr = GetLocaleFormatSettings("fr_FR");
  EXPECT_EQ(fr.DecimalSeparator, u',');
  // ICU's narrow no-break space is in no single-byte code page: the page's no-break space instead.
  EXPECT_EQ(fr.ThousandSeparator, u'\u00A0');
  // The digits are grouped from the right as 1, 234 and 567, with U+00A0 in both gaps.
  EXPECT_EQ(U8(FloatToStrF(-1234567.5, TFloatFormat::ffNumber, 15, 2, fr)), "-1\u00A0234\u00A0567,50");
  EXPECT_EQ(GetLocaleFormatSettings("de_CH").ThousandSeparator, u'\u2019');  // not a space: kept
  EXPECT_EQ(U8(fr.ShortDateFormat), "dd/MM/yyyy");

  // Right-to-left marks around the separators are kept in the pattern but are no separator.
  EXPECT_EQ(GetLocaleFormatSettings("ar_EG").DateSeparator, u'/');
  // Fields without counterpart (the era of the Thai date) go with their blank.
  EXPECT_EQ(U8(GetLocaleFormatSettings("th_TH").LongDateFormat).find("  "), std::string::npos);

  // Quoted ICU text becomes a quoted literal of the pattern language.
  const TFormatSettings pt = GetLocaleFormatSettings("pt_BR");
  // Without the quotes the "d" of "de" would be read as a day field.
  EXPECT_EQ(U8(pt.LongDateFormat), "dddd, d \"de\" MMMM \"de\" yyyy");
  EXPECT_EQ(U8(FormatDateTime(u"dddddd", EncodeDate(2024, 3, 5), pt)), "terça-feira, 5 de março de 2024");
}

// ---- the process locale ----
// The process settings are made once per process, so each case runs in a fresh copy of this test
// program (a death test in "threadsafe" style re-executes it) with the environment it sets.

class ScopedEnv {
public:
  // The old value is copied into a string before the change, because the pointer from getenv may
  // not outlive a setenv. A null value removes the variable, which is not the same as setting it
  // to an empty text.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // A variable that did not exist before is removed again and not left empty, so later cases start
  // from the same environment.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  // Empty optional: the variable was not set. An empty string: it was set to nothing.
  std::optional<std::string> old_;
};

// Death tests match their pattern against stderr, so the result goes there. The pattern may match
// anywhere in the output, and the angle brackets pin both ends of the text.
[[noreturn]] void PrintAndExit(const std::string& text) {
  std::fprintf(stderr, "<%s>\n", text.c_str());
  std::exit(0);
}

// One field for each locale category: the decimal separator for LC_NUMERIC, the date format for
// LC_TIME and the currency text for LC_MONETARY.
std::string Summary(const TFormatSettings& fs) {
  return "dec=" + U8(fs.DecimalSeparator) + " short=" + U8(fs.ShortDateFormat) + " cur=" + U8(fs.CurrencyString);
}

TEST(ProcessLocale, ComesFromTheEnvironmentByCategory) {
  // googletest restores its flags after each test, so every test here that needs this style sets
  // it again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *all, *numeric, *time, *monetary, *lang;
    const char* expected;
  };
  // A null leaves the variable unset. LC_ALL wins over a category, and a category wins over LANG:
  // in the fourth row LC_ALL gives German although LC_NUMERIC and LC_TIME name en_US. In the last
  // row an empty LC_ALL counts as unset, so LANG decides. The expected texts are regular
  // expressions, hence the escaped dollar sign.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, "<dec=. short=M/d/yyyy cur=\\$>"},
      {nullptr, nullptr, nullptr, nullptr, "C.UTF-8", "<dec=. short=M/d/yyyy cur=\\$>"},
      {nullptr, nullptr, nullptr, nullptr, "de_DE.UTF-8", "<dec=, short=dd.MM.yyyy cur=€>"},
      {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", nullptr, "C", "<dec=, short=dd.MM.yyyy cur=€>"},
      {nullptr, "de_DE.UTF-8", nullptr, nullptr, "C", "<dec=, short=M/d/yyyy cur=\\$>"},
      {nullptr, nullptr, "de_DE.UTF-8", nullptr, "C", "<dec=. short=dd.MM.yyyy cur=\\$>"},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", "C", "<dec=. short=M/d/yyyy cur=€>"},
      {"", nullptr, nullptr, nullptr, "de_DE", "<dec=, short=dd.MM.yyyy cur=€>"},
  };
  for (const Case& c : cases) {
    // The re-executed program runs this loop again up to its own case, so the guards must be in
    // place before the statement below first asks for the process settings.
    ScopedEnv all("LC_ALL", c.all), numeric("LC_NUMERIC", c.numeric), time("LC_TIME", c.time),
        monetary("LC_MONETARY", c.monetary), lang("LANG", c.lang);
    // The default and the current settings must agree at the start. If they do not, the text
    // printed instead matches none of the patterns.
    EXPECT_EXIT(PrintAndExit(Summary(DefaultFormatSettings()) == Summary(FormatSettings())
                                 ? Summary(DefaultFormatSettings())
                                 : "process settings differ from the default"),
                testing::ExitedWithCode(0), c.expected)
        << (c.lang ? c.lang : "-") << " " << (c.numeric ? c.numeric : "-");
  }
}

TEST(ProcessLocale, SetProcessLocaleReplacesDefaultAndCurrent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 'x' put into the current settings must be gone afterwards, or the second summary would
  // begin with "dec=x". An empty name asks for the process locale, and FloatToStr without settings
  // follows it too. All this happens in the child process, so the other tests keep their settings.
  EXPECT_EXIT(
      {
        FormatSettings().DecimalSeparator = u'x';
        SetProcessLocale("de_DE");
        PrintAndExit(Summary(DefaultFormatSettings()) + " " + Summary(FormatSettings()) + " " +
                     Summary(GetLocaleFormatSettings("")) + " " + U8(FloatToStr(1.5)));
      },
      testing::ExitedWithCode(0),
      "<dec=, short=dd.MM.yyyy cur=€ dec=, short=dd.MM.yyyy cur=€ dec=, short=dd.MM.yyyy cur=€ 1,5>");
}

TEST(ProcessLocale, ConversionsWithoutSettingsUseTheProcessSettings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Starting from "C" makes the result independent of the caller's environment. Each conversion
  // then has to pick up the changed fields: "2,25" is read and written with the comma, and
  // "2024/3/5" is read in year, month, day order and written back padded by "yyyy/mm/dd".
  EXPECT_EXIT(
      {
        SetProcessLocale("C");
        FormatSettings().DecimalSeparator = u',';
        FormatSettings().ShortDateFormat = u"yyyy/mm/dd";
        PrintAndExit(U8(FloatToStrF(2.5, TFloatFormat::ffFixed, 15, 1)) + " " +
                     U8(FormatFloat(u"0.0", 2.5)) + " " + U8(FloatToStr(StrToFloat(u"2,25"))) + " " +
                     U8(DateToStr(StrToDate(u"2024/3/5"))));
      },
      testing::ExitedWithCode(0), "<2,5 2,5 2,25 2024/03/05>");
}

}  // namespace
}  // namespace qz
