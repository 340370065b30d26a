// Float to text: the general, exponent, fixed, number and currency forms, numeric format masks and
// currency values. Digits are generated exactly: the value is taken to 18 significant decimal digits
// (nearest, ties to even) and then rounded at the requested digit by its next digit (5 and up rounds
// the magnitude up), so 0.125 gives 0.13 with 2 decimals and the text 12.345 read as Extended gives
// 12.35.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "platform/convert.h"
#include "platform/convertdigits.h"

namespace qz {

namespace {

constexpr int MaxDigits = 18;

// |value| = 0.d1 d2 d3 ... x 10^exponent, without trailing zeros; no digits means zero.
struct Decimal {
  bool negative = false;
  char digits[MaxDigits + 2] = {};
  int count = 0;
  int exponent = 0;

  // The digit at `index` counted from the first significant one; zeros outside the digits.
  char At(int index) const { return index >= 0 && index < count ? digits[index] : '0'; }

  void TrimZeros() {
    while (count > 0 && digits[count - 1] == '0') --count;
    if (count == 0) exponent = 0;
  }
};

// 10^0 .. 10^19, all that fit 64 bits.
constexpr auto Pow10 = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) p = power, power *= 10;  // the last step wraps, unused
  return powers;
}();

// "00" "01" ... "99": two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// The 18 digits of a positive value from 0.01 up to 1e18 with integer arithmetic. The 80-bit value
// is m / 2^shift with its explicit 64-bit mantissa m, so m * 10^s (s <= 19) fits 128 bits and the
// rounding is exact.
bool ToDecimalFast(Extended value, Decimal& d) {
  if constexpr (std::numeric_limits<Extended>::digits != 64) return false;
  unsigned char bytes[sizeof(Extended)];
  std::memcpy(bytes, &value, sizeof bytes);
  uint64_t mantissa;
  std::memcpy(&mantissa, bytes, 8);
  const int biasedExponent = (bytes[9] & 0x7F) << 8 | bytes[8];
  const int shift = 16383 + 63 - biasedExponent;  // value = mantissa / 2^shift
  if (shift <= 0 || shift >= 128 || !(mantissa >> 63)) return false;
  // log10 of the value's lower power of two, by 78913 / 2^18 ~ log10(2); the value's own decimal
  // exponent is that or one more, which the loop finds.
  int k = ((63 - shift) * 78913) >> 18;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int s = MaxDigits - 1 - k;
    if (s < 0 || s > 19) return false;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * Pow10[s];
    const unsigned __int128 whole = scaled >> shift;
    if (whole >= Pow10[MaxDigits]) { ++k; continue; }
    if (whole < Pow10[MaxDigits - 1]) { --k; continue; }
    auto q = static_cast<uint64_t>(whole);
    const unsigned __int128 rest = scaled - (whole << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;  // nearest, ties to even
    if (q == Pow10[MaxDigits]) q = Pow10[MaxDigits - 1], ++k;
    static_assert(MaxDigits % 2 == 0);
    for (int i = MaxDigits; i > 0; i -= 2, q /= 100) std::memcpy(d.digits + i - 2, kDigitPairs + 2 * (q % 100), 2);
    d.count = MaxDigits;
    d.exponent = k + 1;
    return true;
  }
  return false;
}

// The common magnitudes take the integer path; the others printf's exact conversion.
Decimal ToDecimal(Extended value) {
  Decimal d;
  d.negative = value < 0;
  if (value == 0) return d;
  if (ToDecimalFast(std::fabs(value), d)) {
    d.TrimZeros();
    return d;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*Le", MaxDigits - 1, std::fabs(value));  // d.dddde+xx
  d.digits[0] = buffer[0];
  for (int i = 1; i < MaxDigits; ++i) d.digits[i] = buffer[i + 1];
  d.count = MaxDigits;
  d.exponent = std::atoi(buffer + MaxDigits + 2) + 1;
  d.TrimZeros();
  return d;
}

// Keeps the first `keep` digits; the next digit rounds the magnitude up when it is 5 or more.
void RoundAt(Decimal& d, int keep) {
  if (keep >= d.count) return;
  if (keep < 0) {
    d.count = 0;
    d.exponent = 0;
    return;
  }
  const bool up = d.digits[keep] >= '5';
  d.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') --i;
    if (i < 0) {
      d.digits[0] = '1';
      d.count = 1;
      ++d.exponent;
    } else {
      ++d.digits[i];
      d.count = i + 1;
    }
  }
  d.TrimZeros();
}

void RoundToDecimals(Decimal& d, int decimals) { RoundAt(d, d.exponent + decimals); }

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

void AppendDigits(String& out, const Decimal& d, int from, int to) {
  for (int i = from; i < to; ++i) out += static_cast<char16_t>(d.At(i));
}

// The exponent as E, a sign (always, or only when negative) and at least `minDigits` digits.
void AppendExponent(String& out, char16_t letter, int exponent, bool alwaysSign, int minDigits) {
  out += letter;
  if (exponent < 0) out += u'-';
  else if (alwaysSign) out += u'+';
  detail::AppendPaddedNumber(out, static_cast<unsigned>(std::abs(exponent)), minDigits);
}

// The integer digits of a decimal rounded to whole decimals, "0" when there are none.
void AppendIntegerPart(String& out, const Decimal& d, char16_t thousandSeparator) {
  if (d.exponent <= 0) {
    out += u'0';
    return;
  }
  for (int i = 0; i < d.exponent; ++i) {
    out += static_cast<char16_t>(d.At(i));
    const int remaining = d.exponent - 1 - i;
    if (thousandSeparator && remaining > 0 && remaining % 3 == 0) out += thousandSeparator;
  }
}

bool AppendSpecial(String& out, Extended value) {
  if (std::isnan(value)) out += u"NAN";
  else if (std::isinf(value)) out += value < 0 ? u"-INF" : u"INF";
  else return false;
  return true;
}

String ExponentForm(Extended value, int precision, int digits, char16_t decimalSeparator) {
  Decimal d = ToDecimal(value);
  RoundAt(d, precision);
  String out;
  if (d.negative) out += u'-';
  out += static_cast<char16_t>(d.At(0));
  if (precision > 1) {
    out += decimalSeparator;
    AppendDigits(out, d, 1, precision);
  }
  AppendExponent(out, u'E', d.count ? d.exponent - 1 : 0, true, digits);
  return out;
}

// The value nearest to the decimal's digits. The digits as an integer times a power of ten: both
// factors are exact in 80 bits (10^27 is), so one multiplication or division rounds once, to the
// nearest value, as reading the text does.
Extended ValueOf(const Decimal& d) {
  if (d.count == 0) return 0;
  uint64_t mantissa = 0;
  for (int i = 0; i < d.count; ++i) mantissa = mantissa * 10 + static_cast<uint64_t>(d.digits[i] - '0');
  const int power = d.exponent - d.count;
  Extended result;
  if (power >= 0 && power <= 27) {
    result = static_cast<Extended>(mantissa) * detail::ExactPow10(power);
  } else if (power < 0 && power >= -27) {
    result = static_cast<Extended>(mantissa) / detail::ExactPow10(-power);
  } else {
    char text[48];
    std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(mantissa), power);
    result = std::strtold(text, nullptr);
  }
  return d.negative ? -result : result;
}

// Appends the general form and returns the value that it reads back as.
Extended AppendGeneralForm(String& out, Extended value, int precision, int digits, char16_t decimalSeparator) {
  Decimal d = ToDecimal(value);
  RoundAt(d, precision);
  if (d.count == 0) {
    out += u'0';
    return 0;
  }
  if (d.negative) out += u'-';
  if (d.exponent > precision || d.exponent < -3) {
    out += static_cast<char16_t>(d.At(0));
    if (d.count > 1) {
      out += decimalSeparator;
      AppendDigits(out, d, 1, d.count);
    }
    AppendExponent(out, u'E', d.exponent - 1, false, digits);
    return ValueOf(d);
  }
  AppendIntegerPart(out, d, 0);
  if (d.count > d.exponent) {
    out += decimalSeparator;
    AppendDigits(out, d, d.exponent, d.count);
  }
  return ValueOf(d);
}

String GeneralForm(Extended value, int precision, int digits, char16_t decimalSeparator) {
  String out;
  AppendGeneralForm(out, value, precision, digits, decimalSeparator);
  return out;
}

// The unsigned fixed-point text with `digits` decimals and optional thousand separators.
void AppendFixedDigits(String& out, const Decimal& d, int digits, char16_t thousandSeparator, const TFormatSettings& fs) {
  AppendIntegerPart(out, d, thousandSeparator);
  if (digits > 0) {
    out += fs.DecimalSeparator;
    AppendDigits(out, d, d.exponent, d.exponent + digits);
  }
}

String CurrencyText(const String& number, bool negative, const TFormatSettings& fs) {
  using Patterns = std::span<const std::u16string_view>;
  const Patterns patterns = negative ? Patterns(NegCurrFormatPatterns) : Patterns(CurrencyFormatPatterns);
  const int format = negative ? fs.NegCurrFormat : fs.CurrencyFormat;
  const bool known = format >= 0 && static_cast<size_t>(format) < patterns.size();
  const std::u16string_view pattern = patterns[known ? format : 0];
  String out;
  for (char16_t c : pattern) {
    if (c == u'$') out += fs.CurrencyString;
    else if (c == u'1') out += number;
    else out += c;
  }
  return out;
}

// Fixed, number and currency forms of `d`, the digits of `value`; more integer digits than
// `precision` give the exponent form.
void AppendFixedForm(String& out, Decimal d, Extended value, TFloatFormat format, int precision, int digits,
                     const TFormatSettings& fs) {
  RoundToDecimals(d, digits);
  if (d.exponent > precision) {
    out += ExponentForm(value, precision, Clamp(digits, 0, 4), fs.DecimalSeparator);
    return;
  }
  const char16_t separator = format == TFloatFormat::ffFixed ? u'\0' : fs.ThousandSeparator;
  if (format == TFloatFormat::ffCurrency) {
    String number;
    AppendFixedDigits(number, d, digits, separator, fs);
    out += CurrencyText(number, d.negative, fs);
    return;
  }
  if (d.negative) out += u'-';
  AppendFixedDigits(out, d, digits, separator, fs);
}

String FixedForm(const Decimal& d, Extended value, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
  String out;
  AppendFixedForm(out, d, value, format, precision, digits, fs);
  return out;
}

// ---- numeric format masks ----

// One section of a mask, scanned once: its digit placeholders and the options they set.
struct MaskLayout {
  int intPlaceholders = 0;  // 0 and # before the decimal point
  int intRequired = 0;      // placeholders from the first 0 before the point on
  int fracPlaceholders = 0;
  int fracRequired = 0;     // placeholders up to the last 0 after the point
  bool grouping = false;
  bool scientific = false;
  int exponentDigits = 0;
};

// The end of a quoted literal that starts at `i` (the index after the closing quote).
size_t SkipQuoted(StringView s, size_t i) {
  const size_t close = s.find(s[i], i + 1);
  return close == StringView::npos ? s.size() : close + 1;
}

bool IsExponentAt(StringView s, size_t i) {
  return (s[i] == u'E' || s[i] == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-');
}

MaskLayout ScanMask(StringView section) {
  MaskLayout layout;
  bool point = false;
  for (size_t i = 0; i < section.size();) {
    const char16_t c = section[i];
    if (c == u'"' || c == u'\'') {
      i = SkipQuoted(section, i);
      continue;
    }
    if (IsExponentAt(section, i)) {
      layout.scientific = true;
      i += 2;
      while (i < section.size() && section[i] == u'0') ++layout.exponentDigits, ++i;
      break;  // what follows the exponent is literal text
    }
    if (c == u'0' || c == u'#') {
      if (point) {
        ++layout.fracPlaceholders;
        if (c == u'0') layout.fracRequired = layout.fracPlaceholders;
      } else {
        ++layout.intPlaceholders;
        if (c == u'0' && layout.intRequired == 0) layout.intRequired = 1;
        else if (layout.intRequired > 0) ++layout.intRequired;
      }
    } else if (c == u'.') {
      point = true;
    } else if (c == u',') {
      layout.grouping = true;
    }
    ++i;
  }
  layout.exponentDigits = Clamp(layout.exponentDigits, 0, 4);
  return layout;
}

// The digits of |value| as the section shows them: rounded (halves away from zero) to the shown
// decimals, or to the shown significant digits in scientific form, with the exponent to print.
struct MaskNumber {
  Decimal d;
  int exponent = 0;  // scientific form only
};

MaskNumber RoundForMask(Extended value, const MaskLayout& layout) {
  MaskNumber n{ToDecimal(value)};
  if (!layout.scientific) {
    RoundToDecimals(n.d, layout.fracPlaceholders);
    return n;
  }
  const int significant = layout.intPlaceholders + layout.fracPlaceholders;
  RoundAt(n.d, significant > 0 ? significant : 1);
  if (n.d.count > 0) {
    n.exponent = n.d.exponent - layout.intPlaceholders;
    n.d.exponent = layout.intPlaceholders;  // the mantissa has exactly that many integer digits
  }
  return n;
}

// Writes one section with the rounded number: integer digits right-aligned to the placeholders
// (the first placeholder takes any surplus), fraction digits left-aligned, literals where they stand.
class MaskWriter {
public:
  MaskWriter(StringView section, const MaskLayout& layout, const MaskNumber& number,
             const TFormatSettings& fs)
      : section_(section), layout_(layout), number_(number), fs_(fs) {
    const Decimal& d = number.d;
    const int intDigits = d.exponent > 0 ? d.exponent : 0;
    intShown_ = intDigits > layout.intRequired ? intDigits : layout.intRequired;
    fracShown_ = layout.fracRequired;
    for (int k = layout.fracPlaceholders; k > fracShown_; --k)
      if (d.At(d.exponent + k - 1) != '0') {
        fracShown_ = k;
        break;
      }
  }

  void Write(String& out) {
    bool point = false;
    bool afterExponent = false;  // the rest is literal text
    for (size_t i = 0; i < section_.size();) {
      const char16_t c = section_[i];
      if (c == u'"' || c == u'\'') {
        const size_t end = SkipQuoted(section_, i);
        const size_t close = end > i + 1 && section_[end - 1] == c ? end - 1 : end;
        out.append(section_.substr(i + 1, close - i - 1));
        i = end;
        continue;
      }
      if (afterExponent) {
        out += c;
        ++i;
        continue;
      }
      if (IsExponentAt(section_, i)) {
        WritePendingIntegerDigits(out);
        AppendExponent(out, c, number_.exponent, section_[i + 1] == u'+', layout_.exponentDigits);
        i += 2;
        while (i < section_.size() && section_[i] == u'0') ++i;
        afterExponent = true;
        continue;
      }
      if (c == u'0' || c == u'#') {
        if (point) WriteFractionPlaceholder(out);
        else WriteIntegerPlaceholder(out);
      } else if (c == u'.') {
        if (!point) {
          point = true;
          WritePendingIntegerDigits(out);
          if (fracShown_ > 0) out += fs_.DecimalSeparator;
        }
      } else if (c != u',') {
        out += c;
      }
      ++i;
    }
    WritePendingIntegerDigits(out);
  }

private:
  // Integer digit `index` of the shown ones (0 = leftmost), with a thousand separator after it.
  void WriteIntegerDigit(String& out, int index) {
    const Decimal& d = number_.d;
    const int intDigits = d.exponent > 0 ? d.exponent : 0;
    const int lead = intShown_ - intDigits;  // padding zeros before the number's own digits
    out += index < lead ? u'0' : static_cast<char16_t>(d.At(index - lead));
    const int remaining = intShown_ - 1 - index;
    if (layout_.grouping && remaining > 0 && remaining % 3 == 0) out += fs_.ThousandSeparator;
    ++intWritten_;
  }

  void WriteIntegerPlaceholder(String& out) {
    const int placeholder = placeholdersSeen_++;
    const int first = layout_.intPlaceholders - intShown_;  // placeholder of the first digit
    if (placeholder < first) return;
    const int upTo = placeholder == 0 ? intShown_ - layout_.intPlaceholders + 1 : 1;
    for (int k = 0; k < upTo; ++k) WriteIntegerDigit(out, intWritten_);
  }

  // Digits that have no placeholder (a mask such as ".00") are written before the point.
  void WritePendingIntegerDigits(String& out) {
    if (layout_.intPlaceholders == 0)
      while (intWritten_ < intShown_) WriteIntegerDigit(out, intWritten_);
  }

  void WriteFractionPlaceholder(String& out) {
    const int k = fracSeen_++;
    if (k < fracShown_) out += static_cast<char16_t>(number_.d.At(number_.d.exponent + k));
  }

  StringView section_;
  const MaskLayout& layout_;
  const MaskNumber& number_;
  const TFormatSettings& fs_;
  int intShown_ = 0;
  int fracShown_ = 0;
  int placeholdersSeen_ = 0;
  int intWritten_ = 0;
  int fracSeen_ = 0;
};

// Up to three sections split at ';' outside quotes.
int SplitSections(StringView mask, StringView (&sections)[3]) {
  int count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= mask.size();) {
    if (i < mask.size() && (mask[i] == u'"' || mask[i] == u'\'')) {
      i = SkipQuoted(mask, i);
      continue;
    }
    if (i == mask.size() || mask[i] == u';') {
      sections[count++] = mask.substr(start, i - start);
      if (count == 3 || i == mask.size()) break;
      start = i + 1;
    }
    ++i;
  }
  return count;
}

}  // namespace

Extended detail::ExactPow10(int n) {
  // Exact because 5^27 < 2^64.
  static const auto powers = [] {
    std::array<Extended, 28> p{};
    Extended v = 1;
    for (Extended& x : p) x = v, v *= 10;
    return p;
  }();
  return powers[static_cast<size_t>(n)];
}

String FloatToStr(Extended value) { return FloatToStr(value, FormatSettings()); }

String FloatToStr(Extended value, const TFormatSettings& fs) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, fs);
}

String FloatToStr(Extended value, char16_t decimalSeparator) {
  String out;
  AppendFloatText(out, value, decimalSeparator);
  return out;
}

Extended AppendFloatText(String& out, Extended value, char16_t decimalSeparator) {
  if (AppendSpecial(out, value)) return value;
  return AppendGeneralForm(out, value, 15, 0, decimalSeparator);
}

Extended GeneralFormValue(Extended value) {
  if (!std::isfinite(value)) return value;
  Decimal d = ToDecimal(value);
  RoundAt(d, 15);
  return ValueOf(d);
}

String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings());
}

String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits,
                   const TFormatSettings& fs) {
  String special;
  if (AppendSpecial(special, value)) return special;
  precision = Clamp(precision, 2, MaxDigits);
  switch (format) {
    case TFloatFormat::ffGeneral: return GeneralForm(value, precision, Clamp(digits, 0, 4), fs.DecimalSeparator);
    case TFloatFormat::ffExponent: return ExponentForm(value, precision, Clamp(digits, 0, 4), fs.DecimalSeparator);
    default: return FixedForm(ToDecimal(value), value, format, precision, Clamp(digits, 0, MaxDigits), fs);
  }
}

String FloatToStrFOfGeneralForm(Extended value, TFloatFormat format, int precision, int digits,
                                const TFormatSettings& fs) {
  String out;
  AppendFloatFOfGeneralForm(out, value, format, precision, digits, fs);
  return out;
}

void AppendFloatFOfGeneralForm(String& out, Extended value, TFloatFormat format, int precision, int digits,
                               const TFormatSettings& fs) {
  const bool fixed = format == TFloatFormat::ffFixed || format == TFloatFormat::ffNumber || format == TFloatFormat::ffCurrency;
  if (!fixed || !std::isfinite(value)) {
    out += FloatToStrF(GeneralFormValue(value), format, precision, digits, fs);
    return;
  }
  // The 15 digits of the general form are what its value converts back to: an 18-digit conversion
  // of that value lands on them again, so they are used as they are.
  Decimal d = ToDecimal(value);
  RoundAt(d, 15);
  AppendFixedForm(out, d, ValueOf(d), format, Clamp(precision, 2, MaxDigits), Clamp(digits, 0, MaxDigits), fs);
}

String FormatFloat(StringView mask, Extended value) { return FormatFloat(mask, value, FormatSettings()); }

// Sections: positive; negative; zero. A missing or empty negative or zero section uses the positive
// one, the negative value then getting a leading minus. A value that rounds to zero in its section
// is written with the zero section when there is one, else without a minus.
String FormatFloat(StringView mask, Extended value, const TFormatSettings& fs) {
  String out;
  if (AppendSpecial(out, value)) return out;
  StringView sections[3];
  const int count = SplitSections(mask, sections);
  if (sections[0].empty()) return FloatToStr(value, fs);
  auto usable = [&](int index) { return index < count && !sections[index].empty(); };

  int index = value < 0 && usable(1) ? 1 : value == 0 && usable(2) ? 2 : 0;
  MaskLayout layout = ScanMask(sections[index]);
  MaskNumber number = RoundForMask(value, layout);
  if (number.d.count == 0 && index != 2 && usable(2)) {
    index = 2;
    layout = ScanMask(sections[index]);
    number = RoundForMask(0, layout);
  }
  if (index == 0 && number.d.negative && number.d.count > 0) out += u'-';
  MaskWriter(sections[index], layout, number, fs).Write(out);
  return out;
}

String CurrToStr(int64_t currencyTimes10000, const TFormatSettings& fs) {
  const bool negative = currencyTimes10000 < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currencyTimes10000)
                                      : static_cast<uint64_t>(currencyTimes10000);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 10000));
  String out(buffer, buffer + std::char_traits<char>::length(buffer));
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    int width = 4;
    while (fraction % 10 == 0) fraction /= 10, --width;
    std::snprintf(buffer, sizeof buffer, "%0*u", width, fraction);
    out += fs.DecimalSeparator;
    out.append(buffer, buffer + width);
  }
  return out;
}

}  // namespace qz
