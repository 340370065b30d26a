/*
 * Converts between UTF-8 and UTF-16 and supplies trimming, case, comparison, number and search
 * helpers, each working on its arguments alone. The two converters decode one code point at a time
 * and treat malformed input alike: an exception when strict, else U+FFFD. Trimming, comparison and
 * the plain case functions look at single code units and ASCII letters; only the Ansi pair goes
 * through ICU.
 */
#include "platform/ustring.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/exceptions.h"

namespace qz {

String Utf8ToString(std::string_view in, bool strict) {
  String out;
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes, and a
  // replacement stands for at least one byte.
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  auto bad = [&]() {
    if (strict) throw EConvertError(std::string_view("Malformed UTF-8 text"));
    out.push_back(u'\uFFFD');
  };
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    // `minimum` is the smallest code point that needs this length. It exposes overlong forms: C0
    // 80 decodes to 0, which is below 0x80, and is refused.
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; minimum = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; minimum = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; minimum = 0x10000; }
    else { bad(); ++i; continue; }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    if (j <= static_cast<size_t>(extra) || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad();
      // Skips the lead byte and the continuation bytes that fitted, so E2 82 41 gives one U+FFFD
      // and the 41 is then read as "A".
      i += (j > 1 ? j : 1);
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten bits 0x200 give the pair
      // D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string StringToUtf8(StringView s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Only this one unit is replaced; the unit after it is examined on its own.
      if (strict) throw EConvertError(std::string_view("Malformed UTF-16 text"));
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

String TrimLeft(StringView s) {
  size_t b = 0;
  while (b < s.size() && s[b] <= u' ') ++b;
  return String(s.substr(b));
}

String TrimRight(StringView s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] <= u' ') --e;
  return String(s.substr(0, e));
}

// The second loop stops at `b`, so a text of blanks alone gives an empty string.
String Trim(StringView s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return String(s.substr(b, e - b));
}

String UpperCase(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

String LowerCase(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

String AnsiUpperCase(StringView s) {
  // Aliases the caller's characters without copying; false says that they need not end in a NUL.
  // The root locale keeps the result independent of the process's locale, and the length may
  // change: "ß" becomes "SS".
  icu::UnicodeString u(false, s.data(), static_cast<int32_t>(s.size()));
  u.toUpper(icu::Locale::getRoot());
  return String(u.getBuffer(), u.getBuffer() + u.length());
}

String AnsiLowerCase(StringView s) {
  icu::UnicodeString u(false, s.data(), static_cast<int32_t>(s.size()));
  u.toLower(icu::Locale::getRoot());
  return String(u.getBuffer(), u.getBuffer() + u.length());
}

int CompareText(StringView a, StringView b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    // Folding to upper case also fixes the order: '_' (0x5F) sorts after every ASCII letter.
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

String IntToStr(int64_t value) {
  // The longest value, the lowest int64_t, takes 20 characters and the NUL.
  char buf[24];
  int len = snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  return String(buf, buf + len);
}

String IntToHex(uint64_t value, int digits) {
  char buf[32];
  // `digits` is a minimum width, at most 31 to fit `buf`: 255 with 4 gives "00FF", with 1 "FF".
  int len = snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
  return String(buf, buf + len);
}

int Pos(StringView sub, StringView s) {
  // An empty `sub` counts as absent, whereas find would report a match at the start.
  if (sub.empty()) return 0;
  size_t p = s.find(sub);
  return p == StringView::npos ? 0 : static_cast<int>(p) + 1;
}

}  // namespace qz
