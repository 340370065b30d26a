/*
 * Converts plain text to RTF by escaping control characters, RTF syntax and, depending on the
 * flag, characters above 0xFF.
 */
#include "template/txt2rtf.h"

#include "platform/codepage.h"

namespace qz {

namespace {

void AppendAscii(String& out, const char* text) {
  while (*text) out += static_cast<char16_t>(*text++);
}

void AppendHexByte(String& out, unsigned value) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  out += u"\\'";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

String txt2rtf(StringView s, bool UnicodeByDefault) {
  String out;
  out.reserve(s.size() + s.size() / 8);
  bool hasUnicodeEscape = false;
  for (char16_t c : s) {
    switch (c) {
      // The trailing space ends the control word; without it, following letters would join its
      // name.
      case 9: AppendAscii(out, "\\tab "); continue;
      case 11: AppendAscii(out, "\\line "); continue;
      case 12: AppendAscii(out, "\\page "); continue;
      case 13: AppendAscii(out, "\\par "); continue;
      case u'\\': AppendAscii(out, "\\\\"); continue;
      case u'{': AppendAscii(out, "\\{"); continue;
      case u'}': AppendAscii(out, "\\}"); continue;
      default: break;
    }
    if (c < 0x80 || (c > 0xFF && !UnicodeByDefault)) {
      out += c;
    } else if (c <= 0xFF) {
      // Uses the character's own value, not the code page: 0xE9 gives \'E9.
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

}  // namespace qz
