#pragma once
// Character classes shared by the scanner, the field text extraction and the expression tokenizer.
#include "platform/ustring.h"

namespace qz {

// A-Z and a-z only.
inline bool Letter(char16_t ch) { return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'); }
// 0-9 only.
inline bool Digit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
// True when `s` is empty or holds only characters up to the space (what Trim removes).
inline bool IsBlank(StringView s) {
  for (char16_t c : s)
    if (c > u' ') return false;
  return true;
}
// True when `s` holds no digit other than 0 (all its digits are zeros, or it has none).
inline bool ZeroOut(StringView s) {
  for (char16_t c : s)
    if (c >= u'1' && c <= u'9') return false;
  return true;
}

}  // namespace qz
