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

TQzTextBytes::TQzTextBytes(const TCodePage& page, std::optional<uint8_t> declaredCharset) : page_(&page) {
  // The page of the declared character set, when it has one other than the page itself: a byte
  // stands for a character only when both read it so.
  const TCodePage* reader = nullptr;
  if (declaredCharset)
    if (const int number = CodePageOfCharset(*declaredCharset); number != 0 && number != page.Number())
      reader = &TCodePage::Get(number);
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    const auto single = [byte](const TCodePage& cp) { return cp.Defines(byte) && !cp.IsLeadByte(byte); };
    keeps_[b] = single(page) && (!reader || (single(*reader) && reader->ToChar(byte) == page.ToChar(byte)));
  }
  for (char16_t c = 0x80; c <= 0xFF; ++c) latin1_[c - 0x80] = static_cast<int16_t>(ByteOf(c));
}

int TQzTextBytes::ByteOf(char16_t c) const {
  const uint8_t b = page_->ToByte(c);
  return keeps_[b] && page_->ToChar(b) == c ? b : -1;
}

String txt2rtf(StringView s, bool UnicodeByDefault, const TQzTextBytes& bytes) {
  String out;
  out.reserve(s.size() + s.size() / 8);
  bool hasUnicodeEscape = false;
  for (char16_t c : s) {
    if (const std::string_view special = SpecialRtf(c); !special.empty()) {
      AppendAscii(out, special);
      continue;
    }
    if (c < 0x80) {
      out += c;
      continue;
    }
    const int byte = c <= 0xFF ? bytes.Latin1ByteOf(c) : bytes.ByteOf(c);
    if (byte >= 0 && c <= 0xFF) {
      AppendHexByte(out, static_cast<unsigned>(byte));
    } else if (byte >= 0 && !UnicodeByDefault) {
      out += c;  // the output channel writes its byte
    } else {
      // The character itself, then one fallback byte for readers without Unicode.
      AppendAscii(out, "\\u");
      out += IntToStr(c);
      out += u' ';
      AppendHexByte(out, byte >= 0 ? static_cast<unsigned>(byte) : unsigned('?'));
      hasUnicodeEscape = true;
    }
  }
  if (hasUnicodeEscape) return u"{\\uc1 " + out + u'}';
  return out;
}

String txt2rtf(StringView s, bool UnicodeByDefault) {
  return txt2rtf(s, UnicodeByDefault, TQzTextBytes(TCodePage::Current()));
}

uint8_t* WriteLatin1Rtf(uint8_t* dest, StringView s, const TQzTextBytes& bytes) {
  for (const char16_t c : s) {
    if (c < 0x80 && kPlainAscii[c]) {
      *dest++ = static_cast<uint8_t>(c);
    } else if (const std::string_view special = SpecialRtf(c); !special.empty()) {
      dest = std::copy(special.begin(), special.end(), dest);
    } else if (c <= 0xFF) {
      const int byte = bytes.Latin1ByteOf(c);
      if (byte < 0) return nullptr;
      *dest++ = '\\';
      *dest++ = '\'';
      *dest++ = static_cast<uint8_t>(kHexDigits[byte >> 4]);
      *dest++ = static_cast<uint8_t>(kHexDigits[byte & 0xF]);
    } else {
      return nullptr;
    }
  }
  return dest;
}

}  // namespace qz
