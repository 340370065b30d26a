#pragma once
// Plain text to RTF text: escapes RTF's special characters, writes control characters as control
// words, and writes every other character either as the byte of the code page that stands for it
// (U+0080..U+00FF as \'XX, characters above U+00FF as themselves, which the output channel turns
// into their byte) or as a \uN escape followed by a fallback byte. A character that has no byte is
// always written as \uN, so that no value loses characters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/ustring.h"

namespace qz {

class TCodePage;

// How text meets the document: the report's published settings of the same names.
struct TQzTextSettings {
  // Write characters above U+00FF as \uN escapes followed by their code page byte.
  bool UnicodeByDefault = false;
  // Language id written in front of each value (\langN).
  uint16_t Lang = 0;
  // Character set declared for every font of the output when it is set (1: the default character set).
  uint8_t Charset = 1;
};

// Which characters RTF text may carry as bytes of the code page: those the page has as a byte of
// their own, and, when the report declares one character set for every font, that this set reads
// as the same character. The others are written as \uN escapes.
class TQzTextBytes {
public:
  // `declaredCharset`: the character set declared for the fonts (\fcharsetN), if the report declares one.
  explicit TQzTextBytes(const TCodePage& page, std::optional<uint8_t> declaredCharset = std::nullopt);

  const TCodePage& Page() const { return *page_; }
  // The byte that stands for `c` (above U+007F) in the document, -1 when there is none.
  int ByteOf(char16_t c) const;
  // For U+0080..U+00FF only, the same from a table.
  int Latin1ByteOf(char16_t c) const { return latin1_[c - 0x80]; }

private:
  const TCodePage* page_;
  std::array<bool, 256> keeps_{};     // bytes that read back as the page's character
  std::array<int16_t, 128> latin1_{};  // U+0080..U+00FF: their byte, or -1
};

// The RTF text of `s`. With at least one \u escape the whole result is wrapped in {\uc1 ...}, so that
// one fallback byte follows each escape whatever \uc the document has set.
String txt2rtf(StringView s, bool UnicodeByDefault, const TQzTextBytes& bytes);
// The same with the bytes of the process-wide code page.
String txt2rtf(StringView s, bool UnicodeByDefault);

// Text up to U+00FF as bytes without making the text: writes at `dest` what txt2rtf(s) gives through
// the code page (any, since the RTF of such text is ASCII) and returns the end of it; nullptr, with
// `dest` of no meaning, when `s` has a character above U+00FF or one without a byte. `dest` (not
// null) needs room for kLongestLatin1Rtf bytes a character.
constexpr size_t kLongestLatin1Rtf = 6;
uint8_t* WriteLatin1Rtf(uint8_t* dest, StringView s, const TQzTextBytes& bytes);
inline String txt2rtf(StringView s, const TQzTextSettings& settings) {
  return txt2rtf(s, settings.UnicodeByDefault);
}

}  // namespace qz
