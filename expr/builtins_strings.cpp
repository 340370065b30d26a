// String, number and choice functions. Arguments come in the order written.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "common/conscom.h"
#include "expr/builtins_internal.h"
#include "expr/functiontable.h"
#include "platform/convert.h"
#include "values/chars.h"

namespace qz::builtins {
namespace {

// Base to the power of an integer exponent (by squaring).
Extended ipwr(Extended Base, int32_t Exponent) {
  // Widened to 64 bits before the sign is changed, because the negation of -2147483648 does not
  // fit in 32 bits; n then becomes 2147483648.
  uint64_t n = Exponent < 0 ? -static_cast<int64_t>(Exponent) : Exponent;
  Extended result = 1;
  // The product result * Base^n stays the same from step to step, so result is the power once n
  // reaches 0. For 2 to the 10th: n goes 10 to 5 with Base 4, result becomes 4, n goes 4 to 1 with
  // Base 256, and result becomes 1024.
  while (n > 0) {
    // Ends only because n is above 0 here; with n = 0 the lowest bit would stay clear and the
    // halving would go on forever.
    while ((n & 1) == 0) {
      n >>= 1;
      Base *= Base;
    }
    --n;
    result *= Base;
  }
  // The reciprocal is taken once, at the end. An exponent of 0 gives 1 for a zero Base too, and a
  // zero Base with a negative exponent divides by zero, which is why the POWER and INTPOWER
  // branches pass the result through FiniteNumber.
  return Exponent < 0 ? 1 / result : result;
}

// Base to the power of a real exponent.
Extended pwr(Extended Base, Extended Exponent) {
  // Tested before the zero base, so 0 to the power 0 is 1.
  if (Exponent == 0) return 1;
  // Answers here so that a fractional exponent such as 0.5 does not reach the logarithm of 0.
  if (Base == 0 && Exponent > 0) return 0;
  // Whole exponents go through multiplication, which also works for negative bases: -2 to the 3rd
  // is -8. The limit keeps the cast to int32_t in range; larger whole exponents fall through to
  // the logarithm.
  if (std::trunc(Exponent) == Exponent && std::fabs(Exponent) <= 2147483647.0L)
    return ipwr(Base, static_cast<int32_t>(Exponent));
  // A negative number has no real logarithm, so -8 to the power 0.5 ends here instead of yielding
  // NaN.
  if (Base < 0) throw EMathError(std::string_view("Invalid floating point operation"));
  return std::exp(Exponent * std::log(Base));
}


// The object and type messages of one argument.
struct ArgMessages {
  // Object holds the "type unknown" text and Type the "type expected" text. Both are bare pointers
  // that own nothing, so they must point to text that outlives the check, as string literals do.
  const char16_t* Object;
  const char16_t* Type;
};

// Index i counts from 0, while the messages speak of the first, second and third operand.
void Check(const TQzUDFArgs& Args, int ArgCount, int i, TQzDataType required, ArgMessages m,
           const String& expr) {
  CheckArg(ArgAt(Args, ArgCount, i), required, m.Object, m.Type, expr);
}

// The substring rule of MID/SUBSTR/COPY, positions 1-based.
StringView Substring(StringView s, int64_t start, int64_t count) {
  // Moving start up to 1 does not shorten count: start -1 with count 3 on "abcdef" gives "abc".
  if (start < 1) start = 1;
  // Without this a negative count would turn into a huge size_t and select the whole remainder.
  if (count < 0) count = 0;
  const int64_t len = static_cast<int64_t>(s.size());
  // Also covers empty text, where len is 0 and start at least 1. It keeps start - 1 inside the
  // text for the substr call below.
  if (start > len) return {};
  // The count is cut to what is left: with length 6, start 5 and count 10 it takes min(10, 2) = 2
  // characters. The result is a view into the caller's text and is valid only as long as that
  // text.
  return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min(count, len - start + 1)));
}

// A width beyond any sensible field is refused rather than allocated.
constexpr int64_t kMaxPadWidth = 65535;

String PadLeft(String s, int64_t width) {
  // Must come before the insertion, which would otherwise allocate whatever width the expression
  // asks for.
  if (width > kMaxPadWidth)
    throw EIllegalFunctionUse(u"Field width " + IntToStr(width) + u" is too large (at most " + IntToStr(kMaxPadWidth) + u")");
  // Text that already fills the width is kept whole, never cut. The size is cast to a signed type
  // so that a negative width compares as smaller and adds nothing.
  if (width > static_cast<int64_t>(s.size())) s.insert(0, static_cast<size_t>(width - s.size()), u' ');
  return s;
}

// Fixed notation with '.' as decimal separator, halves away from zero. A value that rounds to zero
// is written without a sign.
String FixedWithDot(Extended x, int decimals) {
  // The fixed form reads nothing but the decimal separator of its settings.
  static const TFormatSettings dot = [] {
    // Built once, on the first call, and then shared by later calls, so the separator does not
    // depend on the host's settings.
    TFormatSettings fs = TFormatSettings::EnUS();
    fs.DecimalSeparator = u'.';
    return fs;
  }();
  String text = FloatToStrF(x, TFloatFormat::ffFixed, 18, std::clamp(decimals, 0, 18), dot);
  // Only a text whose digits are all zero loses its sign: -0.004 with 2 decimals becomes "0.00",
  // while -0.01 keeps its minus.
  if (!text.empty() && text.front() == u'-' && ZeroOut(text)) text.erase(0, 1);
  return text;
}


// Reads blanks, sign, digits with an optional '.' and fraction and an optional exponent; the whole
// text or nothing (0).
Extended ReadNumberOrZero(const String& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  // Collects just the characters accepted below, which are all ASCII, so the narrowing casts lose
  // nothing.
  std::string ascii;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    // A leading plus is skipped without being copied, since std::from_chars accepts a minus there
    // but no plus.
    if (s[i] == u'-') ascii += '-';
    ++i;
  }
  // Copies a run of digits, moves i past it and returns its length, so that the callers can tell a
  // missing run from a present one.
  auto digits = [&] {
    size_t n = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++]), ++n;
    return n;
  };
  size_t mantissaDigits = digits();
  if (i < s.size() && s[i] == u'.') {
    ascii += '.';
    ++i;
    mantissaDigits += digits();
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." alone
  // gives 0.
  if (mantissaDigits == 0) return 0;
  if (i < s.size() && (s[i] == u'E' || s[i] == u'e')) {
    ascii += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
    // An exponent mark needs digits after it: "1e" and "1e+" give 0, not 1.
    if (digits() == 0) return 0;
  }
  // Blanks are skipped only at the front, so "12 " and "12abc" both give 0.
  if (i != s.size()) return 0;
  long double value = 0;
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // A number too large for long double is reported through ec and gives 0 as well, not infinity.
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return 0;
  return value;
}

// ROUND: halves away from zero; the powers of ten by repeated multiplication.
Extended RoundHalfAway(Extended x, int32_t digits) {
  // Rounding is done on the magnitude and the sign put back afterwards, which makes halves move
  // away from zero on both sides: -2.5 has n = 2 and r = 0.5, and gives -3.
  const Extended m = std::fabs(x);
  const Extended sign = x < 0 ? -1 : 1;
  if (digits == 0) {
    const Extended n = std::trunc(m);
    // Narrowing to double lets a remainder that differs from 0.5 by less than double can show
    // count as a half.
    const double r = static_cast<double>(m - n);
    return sign * (r >= 0.5 ? n + 1 : n);
  }
  // Negative digits round to the left of the point: 1270 with -2 scales to about 12.7, k becomes
  // 13 and the result is 100 * 13 = 1300.
  const Extended scaled = m * ipwr(10, digits);
  const Extended n = std::trunc(scaled);
  const double r = static_cast<double>(scaled - n);
  const Extended k = r >= 0.5 ? n + 1 : n;
  // Digits beyond the range of Extended: a value that rounds to 0 is 0 (10^-digits would be
  // infinite), one that the scale makes infinite has no digit there to round.
  if (k == 0) return sign * k;
  // This also catches x = 0 when 10^digits overflows: 0 times infinity is NaN, which fails both
  // tests, and the 0 comes back unchanged.
  if (!std::isfinite(scaled)) return x;
  // Here 10^digits > 0, so digits is not the smallest integer and -digits is one.
  return ipwr(10, -digits) * sign * k;
}

// These messages are named constants because one branch serves all three functions and cannot tell
// in its text which one was written.
constexpr ArgMessages MidS{u"First operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression ",
                           u"First operand of string type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "};
constexpr ArgMessages MidStart{u"Second operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression ",
                               u"Second operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "};
constexpr ArgMessages MidCount{u"Third operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression ",
                               u"Third operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "};

}  // namespace

// Returns true once the result is written, and false, with UDFResult untouched, for a number it
// does not handle. Each branch checks its arguments before reading them, so that a bad operand is
// reported with its own message.
bool DoStringFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                       const String& expr, TQzFunctionHost& host) {
  auto arg = [&](int i) { return ArgAt(Args, ArgCount, i); };
  // Declared outside the switch because a StringView from CopyAsStringView may point into it and
  // has to stay valid until the result is set.
  String scratch;  // the text of an argument that is not held as text
  switch (udfnumber) {
    case qzfnTRIM:
      Check(Args, ArgCount, 0, qzdtString,
            {u"Operand type unknown. Function \"TRIM\", expression ",
             u"Operand of string type expected. Function \"TRIM\", expression "}, expr);
      ResultVar(UDFResult, udfnumber).SetAsString(Trim(CopyAsString(arg(0))));
      return true;
    case qzfnUPPER:
      Check(Args, ArgCount, 0, qzdtString,
            {u"Operand type unknown. Function \"UPPER\", expression ",
             u"Operand of string type expected. Function \"UPPER\", expression "}, expr);
      ResultVar(UDFResult, udfnumber).SetAsString(AnsiUpperCase(CopyAsStringView(arg(0), scratch)));
      return true;
    case qzfnLOWER:
      Check(Args, ArgCount, 0, qzdtString,
            {u"Operand type unknown. Function \"LOWER\", expression ",
             u"Operand of string type expected. Function \"LOWER\", expression "}, expr);
      ResultVar(UDFResult, udfnumber).SetAsString(AnsiLowerCase(CopyAsStringView(arg(0), scratch)));
      return true;
    case qzfnMID: case qzfnSUBSTR: case qzfnCOPY: {
      Check(Args, ArgCount, 0, qzdtString, MidS, expr);
      Check(Args, ArgCount, 1, qzdtNumber, MidStart, expr);
      if (ArgCount > 2) Check(Args, ArgCount, 2, qzdtNumber, MidCount, expr);
      const StringView s = CopyAsStringView(arg(0), scratch);
      const int32_t start = CopyAsInteger(arg(1));
      // Without a count the text runs to its end, and a start below 1 leaves the result empty
      // instead of being moved to 1: MID("abc", 0) gives "", but MID("abc", 0, 2) gives "ab".
      StringView result;
      if (ArgCount > 2) result = Substring(s, start, CopyAsInteger(arg(2)));
      else if (start >= 1 && start <= static_cast<int64_t>(s.size())) result = s.substr(start - 1);
      ResultVar(UDFResult, udfnumber).SetAsString(result);
      return true;
    }
    case qzfnSTR: {
      Check(Args, ArgCount, 0, qzdtNumber,
            {u"First operand type unknown. Functions \"STR\", expression ",
             u"First operand of numeric type expected in function \"STR\", expression "}, expr);
      if (ArgCount > 1)
        Check(Args, ArgCount, 1, qzdtNumber,
              {u"Second operand type unknown. Function \"STR\", expression ",
               u"Second operand of numeric type expected in functions \"STR\", expression "}, expr);
      if (ArgCount > 2)
        Check(Args, ArgCount, 2, qzdtNumber,
              {u"Third operand type unknown. Function \"STR\", expression ",
               u"Third operand of numeric type expected in function \"STR\", expression "}, expr);
      const Extended x = CopyAsFloat(arg(0));
      String text;
      if (ArgCount == 1) {
        // With one argument the number is written to 15 significant digits in the host's format,
        // and its decimal separator is then replaced by a point.
        text = Trim(FloatToStrF(x, TFloatFormat::ffGeneral, 15, 0, host.FunctionFormatSettings()));
        size_t sep = text.find(host.FunctionFormatSettings().DecimalSeparator);
        if (sep != String::npos) text[sep] = u'.';
      } else if (ArgCount == 2) {
        // With a width but no decimals the number is rounded to a whole one: STR(2.5, 3) gives "
        // 3".
        text = PadLeft(FixedWithDot(x, 0), CopyAsInteger(arg(1)));
      } else {
        const int32_t width = CopyAsInteger(arg(1));
        const int32_t decimals = CopyAsInteger(arg(2));
        // A width below 1 asks for the bare number: the padding to 18 is trimmed off again.
        // STR(3.14159, 8, 2) gives four blanks and "3.14".
        text = width < 1 ? Trim(PadLeft(FixedWithDot(x, decimals), 18)) : PadLeft(FixedWithDot(x, decimals), width);
      }
      ResultVar(UDFResult, udfnumber).SetAsString(text);
      return true;
    }
    case qzfnVAL: {
      Check(Args, ArgCount, 0, qzdtString,
            {u"Operand type unknown. Function \"VAL\", expression ",
             u"Operand of string type expected. Function \"VAL\", expression "}, expr);
      String s = CopyAsString(arg(0));
      const char16_t sep = host.FunctionFormatSettings().DecimalSeparator;
      // ReadNumberOrZero knows only the point. Just the first separator is replaced, so with a
      // comma "3,5" reads as 3.5, while "1,2,3" becomes "1.2,3" and gives 0.
      if (sep != u'.') {
        size_t at = s.find(sep);
        if (at != String::npos) s[at] = u'.';
      }
      ResultVar(UDFResult, udfnumber).SetAsFloat(ReadNumberOrZero(s));
      return true;
    }
    case qzfnINT: case qzfnFRAC: {
      const bool isInt = udfnumber == qzfnINT;
      Check(Args, ArgCount, 0, qzdtNumber,
            {isInt ? u"Operand type unknown. Function \"INT\", expression "
                   : u"Operand type unknown. Function \"FRAC\", expression ",
             isInt ? u"Operand of numeric type expected. Function \"INT\", expression "
                   : u"Operand of numeric type expected. Function \"FRAC\", expression "}, expr);
      const Extended x = CopyAsFloat(arg(0));
      // Both cut toward zero, so the fraction keeps the sign of x: -3.75 splits into -3 and -0.75.
      ResultVar(UDFResult, udfnumber).SetAsFloat(isInt ? std::trunc(x) : x - std::trunc(x));
      return true;
    }
    case qzfnROUND: {
      Check(Args, ArgCount, 0, qzdtNumber,
            {u"First operand type unknown. Functions \"ROUND\", expression ",
             u"First operand of numeric type expected in function \"ROUND\", expression "}, expr);
      if (ArgCount > 1)
        Check(Args, ArgCount, 1, qzdtNumber,
              {u"Second operand type unknown. Function \"ROUND\", expression ",
               u"Second operand of numeric type expected in functions \"ROUND\", expression "}, expr);
      const Extended x = CopyAsFloat(arg(0));
      const int32_t digits = ArgCount > 1 ? CopyAsInteger(arg(1)) : 0;
      ResultVar(UDFResult, udfnumber).SetAsFloat(RoundHalfAway(x, digits));
      return true;
    }
    case qzfnFORMATFLOAT: {
      Check(Args, ArgCount, 0, qzdtString,
            {u"First operand type unknown. Functions \"FLOATFORMAT\", expression ",
             u"First operand of string type expected in function \"FLOATFORMAT\", expression "}, expr);
      Check(Args, ArgCount, 1, qzdtNumber,
            {u"Second operand type unknown. Function \"FLOATFORMAT\", expression ",
             u"Second operand of numeric type expected in functions \"FLOATFORMAT\", expression "}, expr);
      const String mask = CopyAsString(arg(0));
      const Extended x = CopyAsFloat(arg(1));
      ResultVar(UDFResult, udfnumber).SetAsString(Trim(FormatFloat(mask, x, host.FunctionFormatSettings())));
      return true;
    }
    case qzfnPOWER: {
      Check(Args, ArgCount, 0, qzdtNumber,
            {u"First operand type unknown. Functions \"POWER\", expression ",
             u"First operand of numeric type expected in function \"POWER\", expression "}, expr);
      Check(Args, ArgCount, 1, qzdtNumber,
            {u"Second operand type unknown. Function \"POWER\", expression ",
             u"Second operand of numeric type expected in functions \"POWER\", expression "}, expr);
      const Extended x = CopyAsFloat(arg(0));
      const Extended y = CopyAsFloat(arg(1));
      ResultVar(UDFResult, udfnumber).SetAsFloat(FiniteNumber(pwr(x, y), u"Function \"POWER\"", expr));
      return true;
    }
    case qzfnINTPOWER: {
      Check(Args, ArgCount, 0, qzdtNumber,
            {u"First operand type unknown. Functions \"INTPOWER\", expression ",
             u"First operand of numeric type expected in function \"INTPOWER\", expression "}, expr);
      Check(Args, ArgCount, 1, qzdtNumber,
            {u"Second operand type unknown. Function \"INTPOWER\", expression ",
             u"Second operand of integer numeric type expected in functions \"INTPOWER\", expression "}, expr);
      const Extended x = CopyAsFloat(arg(0));
      // The exponent is read as an integer, so this branch calls ipwr directly and never needs a
      // logarithm, whatever the sign of x.
      const int32_t n = CopyAsInteger(arg(1));
      ResultVar(UDFResult, udfnumber).SetAsFloat(FiniteNumber(ipwr(x, n), u"Function \"INTPOWER\"", expr));
      return true;
    }
    case qzfnPOS: {
      Check(Args, ArgCount, 0, qzdtString,
            {u"First operand type unknown. Function \"POS\", expression ",
             u"First operand of string type expected in function \"POS\", expression "}, expr);
      Check(Args, ArgCount, 1, qzdtString,
            {u"Second operand type unknown. Functions \"POS\", expression ",
             u"Second operand of string type expected in functions \"POS\", expression "}, expr);
      // Both views are in use at the same time, so each needs its own buffer; with a shared one,
      // reading the second argument could overwrite the text of the first.
      String subScratch;
      const StringView sub = CopyAsStringView(arg(0), subScratch);
      const StringView s = CopyAsStringView(arg(1), scratch);
      // The text sought comes first and the text searched second. Empty sought text counts as not
      // found and gives 0 without a search.
      ResultVar(UDFResult, udfnumber).SetAsInteger(sub.empty() ? 0 : Pos(sub, s));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qz::builtins
