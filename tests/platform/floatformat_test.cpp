// Float to text: general, exponent, fixed, number and currency forms, numeric masks and currency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/convert.h"

namespace qz {
namespace {

// German conventions written out, so that these tests do not depend on the ICU data.
TFormatSettings German() {
  TFormatSettings fs = TFormatSettings::EnUS();
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  fs.CurrencyString = u"€";
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  return fs;
}

const TFormatSettings kEnUS = TFormatSettings::EnUS();
const TFormatSettings kGerman = German();

std::string General(Extended v) { return StringToUtf8(FloatToStr(v, kEnUS)); }

TEST(FloatToStr, GeneralFormWithFifteenDigits) {
  struct Case {
    Extended value;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},  // the double's error lies beyond 15 digits
      {123.456, "123.456"},
      {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"},
      {999999999999999.0L, "999999999999999"},
      {1e15L, "1E15"},  // more integer digits than the precision
      {1e20L, "1E20"},
      {-1e20L, "-1E20"},
      {123456789012345678.0L, "1.23456789012346E17"},
      {0.0001L, "0.0001"},
      {0.00001L, "1E-5"},  // below 0.00001 the exponent form is used
      {1.5e-10L, "1.5E-10"},
      {-2.5e-7L, "-2.5E-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(General(c.value), c.expected) << static_cast<double>(c.value);
  EXPECT_EQ(StringToUtf8(FloatToStr(-1234.5, kGerman)), "-1234,5");
}

TEST(FloatToStr, NotANumberAndInfinity) {
  EXPECT_EQ(General(std::numeric_limits<Extended>::quiet_NaN()), "NAN");
  EXPECT_EQ(General(std::numeric_limits<Extended>::infinity()), "INF");
  EXPECT_EQ(General(-std::numeric_limits<Extended>::infinity()), "-INF");
  EXPECT_EQ(StringToUtf8(FormatFloat(u"0.00", std::numeric_limits<Extended>::infinity(), kEnUS)), "INF");
}

struct FormCase {
  Extended value;
  TFloatFormat format;
  int precision;
  int digits;
  const char* expected;
};

void ExpectForms(const FormCase* begin, const FormCase* end, const TFormatSettings& fs) {
  for (const FormCase* c = begin; c != end; ++c)
    EXPECT_EQ(StringToUtf8(FloatToStrF(c->value, c->format, c->precision, c->digits, fs)), c->expected)
        << static_cast<double>(c->value) << " format " << static_cast<int>(c->format) << " precision "
        << c->precision << " digits " << c->digits;
}

// A number kept as a value must read back exactly as its general-form text would: over the powers of
// ten where the computation changes method, halfway and 9-carry cases, and random magnitudes.
TEST(GeneralFormValue, EqualsReadingTheGeneralFormBack) {
  std::vector<Extended> values = {0.1L, 0.3L, 1.0L / 3, 2.0L / 3, 0.1L + 0.2L, 12.34L * 7, 123.456789012345678L,
                                  999999999999999.5L, 9999999999999995.0L, 0.99999999999999995L, 1e15L, 1e27L,
                                  1.5e27L, 1e28L, 1e-12L, 1e-13L, 1.23456789e-27L, 1.23456789e-29L, 5e-4951L,
                                  1e4000L, std::numeric_limits<Extended>::max(), 4.35L, 1234567.125L};
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const auto mantissa = static_cast<Extended>(random() | (uint64_t{1} << 63));
    values.push_back(std::ldexp(mantissa, static_cast<int>(random() % 260) - 200));
  }
  for (Extended v : values)
    for (Extended x : {v, -v}) {
      const String text = FloatToStr(x, u'.');
      ASSERT_EQ(GeneralFormValue(x), StrToFloat(text, kEnUS)) << StringToUtf8(text);
    }
  EXPECT_EQ(GeneralFormValue(0.0L), 0.0L);
  EXPECT_FALSE(std::signbit(GeneralFormValue(-0.0L)));  // the text of a negative zero is "0"
  EXPECT_TRUE(std::isinf(GeneralFormValue(std::numeric_limits<Extended>::infinity())));
  EXPECT_TRUE(std::isnan(GeneralFormValue(std::numeric_limits<Extended>::quiet_NaN())));
}

// A stored number formatted straight from its digits must give what formatting the value its text
// reads back as gives: every form, separators of another locale, and the values above (the
// halfway and 9-carry cases, magnitudes past the precision that fall back to the exponent form).
TEST(FloatToStrFOfGeneralForm, EqualsFormattingTheReadBackValue) {
  std::vector<Extended> values = {0.0L, 0.1L, 0.125L, 0.005L, 2.675L, 1.0L / 3, 0.1L + 0.2L, 12.34L * 7,
                                  999999999999999.5L, 9999999999999995.0L, 0.99999999999999995L, 1e15L, 1e17L,
                                  1e19L, 1e-12L, 5e-4951L, 1e4000L, std::numeric_limits<Extended>::infinity(),
                                  std::numeric_limits<Extended>::quiet_NaN()};
  std::mt19937_64 random(11);
  for (int i = 0; i < 4000; ++i) {
    const auto mantissa = static_cast<Extended>(random() | (uint64_t{1} << 63));
    values.push_back(std::ldexp(mantissa, static_cast<int>(random() % 140) - 100));
  }
  const TFloatFormat forms[] = {TFloatFormat::ffFixed, TFloatFormat::ffNumber, TFloatFormat::ffCurrency,
                                TFloatFormat::ffGeneral, TFloatFormat::ffExponent};
  const TFormatSettings settings[] = {kEnUS, kGerman};
  for (Extended v : values)
    for (Extended x : {v, -v})
      for (TFloatFormat form : forms)
        for (const TFormatSettings& fs : settings)
          for (int digits : {0, 2, 7}) {
            const String expected = FloatToStrF(GeneralFormValue(x), form, 15, digits, fs);
            ASSERT_EQ(FloatToStrFOfGeneralForm(x, form, 15, digits, fs), expected)
                << StringToUtf8(expected) << " form " << static_cast<int>(form) << " digits " << digits;
            String appended = u"x";  // the text of the last number, whose room is used again
            AppendFloatFOfGeneralForm(appended, x, form, 15, digits, fs);
            ASSERT_EQ(appended, u"x" + expected) << " form " << static_cast<int>(form) << " digits " << digits;
          }
}

TEST(FloatToStrF, FixedRoundsHalfUpInMagnitudeAfterEighteenDigits) {
  using enum TFloatFormat;
  const FormCase cases[] = {
      {0.125, ffFixed, 15, 2, "0.13"},
      {-0.125, ffFixed, 15, 2, "-0.13"},
      {2.5, ffFixed, 15, 0, "3"},
      {-2.5, ffFixed, 15, 0, "-3"},
      {0.5, ffFixed, 15, 0, "1"},
      {0.004, ffFixed, 15, 2, "0.00"},
      {0.005, ffFixed, 15, 2, "0.01"},
      {9.995L, ffFixed, 15, 2, "10.00"},  // carry into a new integer digit
      {1234.5, ffFixed, 15, 3, "1234.500"},
      {12345, ffFixed, 5, 2, "12345.00"},
      {1, ffFixed, 18, 18, "1.000000000000000000"},
      {1, ffFixed, 15, 25, "1.000000000000000000"},  // at most 18 decimals
      // The value of the double 1.005 lies below 1.005, and the 18-digit step keeps that.
      {1.005, ffFixed, 15, 2, "1.00"},
      {1.005L, ffFixed, 15, 2, "1.01"},
  };
  ExpectForms(std::begin(cases), std::end(cases), kEnUS);
}

// The first rounding step against the C library's exact conversion, over many magnitudes and for
// values that lie exactly halfway between two 18-digit results (ties go to the even digit).
TEST(FloatToStrF, EighteenSignificantDigitsMatchTheCLibrary) {
  std::vector<Extended> values = {
      123456789012345678.5L, 123456789012345677.5L, 999999999999999999.5L, 0.01L, 0.0099999L, 1e18L,
      1e17L, 99999999999999999.5L, 0.125L, 2.5L, 1.0L / 3, 1e-300L, 1e300L, 1e4000L};
  std::mt19937_64 random(2024);
  for (int i = 0; i < 20000; ++i) {
    const auto mantissa = static_cast<Extended>(random() | (uint64_t{1} << 63));
    values.push_back(std::ldexp(mantissa, static_cast<int>(random() % 140) - 100));
  }
  for (Extended v : values) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17Le", v);
    const std::string printed(buffer);
    const size_t e = printed.find('e');
    const int exponent = std::atoi(buffer + e + 1);
    const std::string expected =
        printed.substr(0, e) + "E" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
    ASSERT_EQ(StringToUtf8(FloatToStrF(v, TFloatFormat::ffExponent, 18, 0, kEnUS)), expected) << buffer;
  }
  EXPECT_EQ(StringToUtf8(FloatToStrF(123456789012345678.5L, TFloatFormat::ffGeneral, 18, 0, kEnUS)),
            "123456789012345678");
  EXPECT_EQ(StringToUtf8(FloatToStrF(999999999999999999.5L, TFloatFormat::ffGeneral, 18, 0, kEnUS)),
            "1E18");
}

TEST(FloatToStrF, ExtendedTextKeepsItsDecimalDigits) {
  // Read as Extended, these texts are within 1e-18 of their decimal value.
  EXPECT_EQ(StringToUtf8(FloatToStrF(StrToFloat(u"12.345", kEnUS), TFloatFormat::ffFixed, 18, 2, kEnUS)),
            "12.35");
  EXPECT_EQ(StringToUtf8(FloatToStrF(StrToFloat(u"999.995", kEnUS), TFloatFormat::ffNumber, 18, 2, kEnUS)),
            "1,000.00");
  EXPECT_EQ(StringToUtf8(FloatToStrF(StrToFloat(u"-0.125", kEnUS), TFloatFormat::ffFixed, 18, 2, kEnUS)),
            "-0.13");
}

TEST(FloatToStrF, NegativeValueRoundingToZeroKeepsItsSign) {
  // Chosen as the desktop runtime writes it; the report's zero clearing looks at the digits only.
  EXPECT_EQ(StringToUtf8(FloatToStrF(-0.004, TFloatFormat::ffFixed, 15, 2, kEnUS)), "-0.00");
  EXPECT_EQ(StringToUtf8(FloatToStrF(-0.0, TFloatFormat::ffFixed, 15, 2, kEnUS)), "0.00");
}

TEST(FloatToStrF, FixedFallsBackToExponentBeyondPrecision) {
  using enum TFloatFormat;
  const FormCase cases[] = {
      {1e20L, ffFixed, 15, 2, "1.00000000000000E+20"},
      {1e20L, ffNumber, 15, 2, "1.00000000000000E+20"},
      {123456, ffFixed, 5, 2, "1.2346E+05"},
      {99999.996, ffFixed, 5, 2, "1.0000E+05"},  // rounding adds the sixth integer digit
      {-123456, ffFixed, 5, 2, "-1.2346E+05"},
      {1e20L, ffFixed, 18, 2, "1.00000000000000000E+20"},
  };
  ExpectForms(std::begin(cases), std::end(cases), kEnUS);
}

TEST(FloatToStrF, ExponentForm) {
  using enum TFloatFormat;
  const FormCase cases[] = {
      {1234.5, ffExponent, 5, 2, "1.2345E+03"},
      {1234.5, ffExponent, 4, 2, "1.235E+03"},
      {-1234.5, ffExponent, 4, 0, "-1.235E+3"},
      {0, ffExponent, 5, 2, "0.0000E+00"},
      {0.000123, ffExponent, 3, 0, "1.23E-4"},
      {1e100L, ffExponent, 3, 4, "1.00E+0100"},
      {5, ffExponent, 3, 9, "5.00E+0000"},  // at most 4 exponent digits are asked for
      {9.9999, ffExponent, 3, 2, "1.00E+01"},
  };
  ExpectForms(std::begin(cases), std::end(cases), kEnUS);
}

TEST(FloatToStrF, GeneralWithOtherPrecisions) {
  using enum TFloatFormat;
  const FormCase cases[] = {
      {1.0L / 3, ffGeneral, 30, 0, "0.333333333333333333"},  // at most 18 digits
      {1234.5678, ffGeneral, 6, 0, "1234.57"},
      {1234567, ffGeneral, 6, 0, "1.23457E6"},
      {1e20L, ffGeneral, 15, 3, "1E020"},
  };
  ExpectForms(std::begin(cases), std::end(cases), kEnUS);
}

TEST(FloatToStrF, NumberFormWithThousandSeparators) {
  using enum TFloatFormat;
  const FormCase cases[] = {
      {1234567.891, ffNumber, 15, 2, "1,234,567.89"},
      {123, ffNumber, 15, 2, "123.00"},
      {1234, ffNumber, 15, 0, "1,234"},
      {999999.999, ffNumber, 15, 2, "1,000,000.00"},
      {-1234567, ffNumber, 15, 0, "-1,234,567"},
      {0.5, ffNumber, 15, 1, "0.5"},
  };
  ExpectForms(std::begin(cases), std::end(cases), kEnUS);
  EXPECT_EQ(StringToUtf8(FloatToStrF(1234567.891, TFloatFormat::ffNumber, 15, 2, kGerman)), "1.234.567,89");
}

TEST(FloatToStrF, CurrencyPatterns) {
  using enum TFloatFormat;
  EXPECT_EQ(StringToUtf8(FloatToStrF(1234.5, ffCurrency, 15, 2, kEnUS)), "$1,234.50");
  EXPECT_EQ(StringToUtf8(FloatToStrF(-1234.5, ffCurrency, 15, 2, kEnUS)), "($1,234.50)");
  EXPECT_EQ(StringToUtf8(FloatToStrF(1234.5, ffCurrency, 15, 2, kGerman)), "1.234,50 €");
  EXPECT_EQ(StringToUtf8(FloatToStrF(-1234.5, ffCurrency, 15, 0, kGerman)), "-1.235 €");

  const char* positive[] = {"$1.00", "1.00$", "$ 1.00", "1.00 $"};
  const char* negative[] = {"($1.00)", "-$1.00", "$-1.00", "$1.00-", "(1.00$)", "-1.00$",
                            "1.00-$", "1.00$-", "-1.00 $", "-$ 1.00", "1.00 $-", "$ 1.00-",
                            "$ -1.00", "1.00- $", "($ 1.00)", "(1.00 $)"};
  TFormatSettings fs = kEnUS;
  for (int i = 0; i < 4; ++i) {
    fs.CurrencyFormat = i;
    EXPECT_EQ(StringToUtf8(FloatToStrF(1, ffCurrency, 15, 2, fs)), positive[i]) << "CurrencyFormat " << i;
  }
  for (int i = 0; i < 16; ++i) {
    fs.NegCurrFormat = i;
    EXPECT_EQ(StringToUtf8(FloatToStrF(-1, ffCurrency, 15, 2, fs)), negative[i]) << "NegCurrFormat " << i;
  }
}

struct MaskCase {
  const char16_t* mask;
  Extended value;
  const char* expected;
};

TEST(FormatFloat, Masks) {
  const MaskCase cases[] = {
      {u"#,##0.00", 1234567.891, "1,234,567.89"},
      {u"#,##0.00", 0.5, "0.50"},
      {u"0.00", 0.125, "0.13"},
      {u"0.00", -0.125, "-0.13"},
      {u"0", 2.5, "3"},
      {u"0", -2.5, "-3"},
      {u"0", 0.4, "0"},
      {u"#.##", 0.5, ".5"},
      {u"0.##", 1.5, "1.5"},
      {u"0.##", 1, "1"},
      {u"0.0#", 1, "1.0"},
      {u"0.0#", 1.256, "1.26"},
      {u"00000", 42, "00042"},
      {u"#", 12345, "12345"},
      {u"0,000", 1234567, "1,234,567"},
      {u"0", 1e20L, "100000000000000000000"},
      {u"0-00", 12345, "123-45"},
      {u"\"Total: \"#,##0", 1234, "Total: 1,234"},
      {u"'#'0", 7, "#7"},
      {u"0 \"kg\"", 3, "3 kg"},
      {u".00", 12.5, "12.50"},
      {u"\"$\"0.00", -5, "-$5.00"},
      {u"", 1.5, "1.5"},  // no mask: the general form
  };
  for (const MaskCase& c : cases)
    EXPECT_EQ(StringToUtf8(FormatFloat(c.mask, c.value, kEnUS)), c.expected)
        << StringToUtf8(c.mask) << " " << static_cast<double>(c.value);
}

TEST(FormatFloat, Scientific) {
  const MaskCase cases[] = {
      {u"0.000E+00", 12345, "1.235E+04"},
      {u"0.000E+00", 0, "0.000E+00"},
      {u"0.00E+00", 0.00012345, "1.23E-04"},
      {u"0.00E-00", 12345, "1.23E04"},  // E- writes the sign of negative exponents only
      {u"0.00e-0", 0.00012345, "1.23e-4"},
      {u"00.0E+0", 12345, "12.3E+3"},
      {u"0.0E+00", -12345, "-1.2E+04"},
      {u"0.0E+00\" u\"", 12345, "1.2E+04 u"},
  };
  for (const MaskCase& c : cases)
    EXPECT_EQ(StringToUtf8(FormatFloat(c.mask, c.value, kEnUS)), c.expected)
        << StringToUtf8(c.mask) << " " << static_cast<double>(c.value);
}

TEST(FormatFloat, Sections) {
  const char16_t* mask = u"#,##0.00;(#,##0.00);\"zero\"";
  const MaskCase cases[] = {
      {mask, 1234.5, "1,234.50"},
      {mask, -1234.5, "(1,234.50)"},
      {mask, 0, "zero"},
      {mask, 0.001, "zero"},   // rounds to zero in the positive section
      {mask, -0.001, "zero"},  // and in the negative one
      {u"0.00;;\"zero\"", -1.5, "-1.50"},  // an empty negative section uses the positive one
      {u"0.00;(0.00)", 0, "0.00"},
      {u"0.0;(0.0)", -0.01, "(0.0)"},
      {u"\"a;b\"0;\"neg\"0", -3, "neg3"},  // a quoted ';' does not split
      // A negative value that rounds to zero in the positive section is written without a minus.
      {u"0.00", -0.001, "0.00"},
  };
  for (const MaskCase& c : cases)
    EXPECT_EQ(StringToUtf8(FormatFloat(c.mask, c.value, kEnUS)), c.expected)
        << StringToUtf8(c.mask) << " " << static_cast<double>(c.value);
}

TEST(FormatFloat, UsesTheSettingsSeparators) {
  EXPECT_EQ(StringToUtf8(FormatFloat(u"#,##0.00", 1234567.891, kGerman)), "1.234.567,89");
  EXPECT_EQ(StringToUtf8(FormatFloat(u"0.00E+00", 1234, kGerman)), "1,23E+03");
}

TEST(CurrToStr, ExactDecimalsWithoutTrailingZeros) {
  EXPECT_EQ(StringToUtf8(CurrToStr(12345000, kEnUS)), "1234.5");
  EXPECT_EQ(StringToUtf8(CurrToStr(-10000, kEnUS)), "-1");
  EXPECT_EQ(StringToUtf8(CurrToStr(1, kEnUS)), "0.0001");
  EXPECT_EQ(StringToUtf8(CurrToStr(0, kEnUS)), "0");
  EXPECT_EQ(StringToUtf8(CurrToStr(15000, kGerman)), "1,5");
  EXPECT_EQ(StringToUtf8(CurrToStr(std::numeric_limits<int64_t>::min(), kEnUS)), "-922337203685477.5808");
}

}  // namespace
}  // namespace qz
