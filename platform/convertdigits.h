#pragma once
// Private to the conversions: decimal digits written straight into a String.
#include "platform/ustring.h"

namespace qz::detail {

// `value` in decimal, padded with zeros to at least `minDigits` digits.
inline void AppendPaddedNumber(String& out, unsigned value, int minDigits) {
  char16_t buffer[16];
  int n = 0;
  do {
    buffer[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < minDigits && n < 16) buffer[n++] = u'0';
  while (n > 0) out += buffer[--n];
}

}  // namespace qz::detail
