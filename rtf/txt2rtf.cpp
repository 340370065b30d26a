#include "rtf/txt2rtf.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/codepage.h"

namespace qz {

namespace {

void AppendAscii(String& out, std::string_view text) {
  for (const char c : text) out += static_cast<char16_t>(c);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHexByte(String& out, unsigned value) {
  out += u"\\'";
  out += static_cast<char16_t>(kHexDigits[(value >> 4) & 0xF]);
  out += static_cast<char16_t>(kHexDigits[value & 0xF]);
}

// The RTF of a character that RTF escapes or spells as a control word; empty for any other.
constexpr std::string_view SpecialRtf(char16_t c) {
  switch (c) {
    case 9: return "\\tab ";
    case 11: return "\\line ";
    case 12: return "\\page ";
    case 13: return "\\par ";
    case u'\\': return "\\\\";
    case u'{': return "\\{";
    case u'}': return "\\}";
    default: return {};
  }
}

// The ASCII characters that stand for themselves.
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> plain{};
  for (char16_t c = 0; c < 128; ++c) plain[c] = SpecialRtf(c).empty();
  return plain;
}();

}  // namespace

String txt2rtf(StringView s, bool UnicodeByDefault) {
  String out;
  out.reserve(s.size() + s.size() / 8);
  bool hasUnicodeEscape = false;
  for (char16_t c : s) {
    if (const std::string_view special = SpecialRtf(c); !special.empty()) {
      AppendAscii(out, special);
    } else if (c < 0x80 || (c > 0xFF && !UnicodeByDefault)) {
      out += c;
    } else if (c <= 0xFF) {
      AppendHexByte(out, c);
    } else {
      AppendAscii(out, "\\u");
      out += IntToStr(c);
      out += u' ';
      AppendHexByte(out, TCodePage::Current().ToByte(c));
      hasUnicodeEscape = true;
    }
  }
  if (hasUnicodeEscape) return u"{\\uc1 " + out + u'}';
  return out;
}

uint8_t* WriteLatin1Rtf(uint8_t* dest, StringView s) {
  for (const char16_t c : s) {
    if (c < 0x80 && kPlainAscii[c]) {
      *dest++ = static_cast<uint8_t>(c);
    } else if (const std::string_view special = SpecialRtf(c); !special.empty()) {
      dest = std::copy(special.begin(), special.end(), dest);
    } else if (c <= 0xFF) {
      *dest++ = '\\';
      *dest++ = '\'';
      *dest++ = static_cast<uint8_t>(kHexDigits[c >> 4]);
      *dest++ = static_cast<uint8_t>(kHexDigits[c & 0xF]);
    } else {
      return nullptr;
    }
  }
  return dest;
}

}  // namespace qz
