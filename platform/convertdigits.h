#pragma once
// Private to the conversions: decimal digits written straight into a String.
#include "platform/ustring.h"

namespace qz::detail {

// Writes `value` in decimal, padded with zeros to at least `minDigits` digits (at most 16), so that
// it ends just before `end`; returns where it begins.
inline char16_t* WritePaddedNumber(char16_t* end, unsigned value, int minDigits) {
  char16_t* p = end;
  do {
    *--p = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (end - p < minDigits && end - p < 16) *--p = u'0';
  return p;
}

// `value` in decimal, padded with zeros to at least `minDigits` digits.
inline void AppendPaddedNumber(String& out, unsigned value, int minDigits) {
  char16_t buffer[16];
  out.append(WritePaddedNumber(buffer + 16, value, minDigits), buffer + 16);
}

}  // namespace qz::detail
