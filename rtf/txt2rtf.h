#pragma once
// Plain text to RTF text: escapes RTF's special characters, writes control characters as control
// words and characters U+0080..U+00FF as \'XX; characters above U+00FF stay as they are (the output
// channel turns them into code page bytes) or become \uN escapes with a code page fallback byte.
#include <cstddef>
#include <cstdint>

#include "platform/ustring.h"

namespace qz {

// How text meets the document: the report's published settings of the same names.
struct TQzTextSettings {
  // Write characters above U+00FF as \uN escapes followed by their code page byte.
  bool UnicodeByDefault = false;
  // Language id written in front of each value (\langN).
  uint16_t Lang = 0;
  // Character set declared for every font of the output (1: the default character set).
  uint8_t Charset = 1;
};

// The RTF text of `s`. With at least one \u escape the whole result is wrapped in {\uc1 ...}.
String txt2rtf(StringView s, bool UnicodeByDefault);

// Text up to U+00FF as bytes without making the text: writes at `dest` what txt2rtf(s) gives through
// the code page (any, since the RTF of such text is ASCII) and returns the end of it; nullptr, with
// `dest` of no meaning, when `s` has a character above U+00FF. `dest` (not null) needs room
// for kLongestLatin1Rtf bytes a character.
constexpr size_t kLongestLatin1Rtf = 6;
uint8_t* WriteLatin1Rtf(uint8_t* dest, StringView s);
inline String txt2rtf(StringView s, const TQzTextSettings& settings) {
  return txt2rtf(s, settings.UnicodeByDefault);
}

}  // namespace qz
