#include "template/fieldtext.h"

#include "platform/codepage.h"
#include "platform/convert.h"
#include "template/fieldscanner.h"
#include "template/quotes.h"
#include "values/chars.h"

namespace qz {

namespace {

// Characters that can be field text; everything else found bare in a field is RTF code.
bool TextChar(char16_t c) {
  return (c >= u' ' && c <= u'[') || c == u']' || (c >= u'_' && c <= u'z') || c == u'|' ||
         (c >= u'~' && c <= u'\u044F');
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The raw text with spaces after its end, so that look-ahead never runs off it.
class PaddedText {
public:
  explicit PaddedText(StringView s) : s_(s) {}
  size_t size() const { return s_.size(); }
  char16_t operator[](size_t i) const { return i < s_.size() ? s_[i] : u' '; }
  bool Holds(size_t at, StringView word) const {
    for (size_t k = 0; k < word.size(); ++k)
      if ((*this)[at + k] != word[k]) return false;
    return true;
  }
  StringView Slice(size_t from, size_t to) const { return s_.substr(from, to - from); }

private:
  StringView s_;
};

}  // namespace

void CutRtString(StringView rtstring, String& fldstring, String& outstring, int32_t& FUnicodeSkipCount,
                 TQzIntStack& FUcStack) {
  fldstring.clear();
  outstring.clear();
  const TCodePage& cp = TCodePage::Current();
  const PaddedText rt(rtstring);
  const size_t ln = rt.size();
  String text;
  text.reserve(ln);

  // Fallback characters of a \u escape still to drop.
  bool SkipCharAfterUnicode = false;
  int32_t SkippedCount = 0;
  auto offer = [&](char16_t c) {
    if (SkipCharAfterUnicode) {
      if (++SkippedCount >= FUnicodeSkipCount) SkipCharAfterUnicode = false;
      return;
    }
    text += c;
  };

  size_t p = 0;
  while (p < ln) {
    const char16_t c = rt[p];
    if (TextChar(c)) {
      offer(c);
      ++p;
      continue;
    }
    if (c == u'{') {
      outstring += c;
      ++p;
      FUcStack.Push(FUnicodeSkipCount);
      // A paragraph-numbering group is all code, nested groups and all.
      if (ln - p >= 7 && rt.Holds(p, u"\\*\\pn") && (rt[p + 5] == u' ' || Letter(rt[p + 5]))) {
        int64_t depth = 1;
        while (p < ln && depth > 0) {
          const char16_t d = rt[p];
          if (d == u'\\' && p + 1 < ln) {
            outstring += d;
            outstring += rt[p + 1];
            p += 2;
            continue;
          }
          outstring += d;
          ++p;
          if (d == u'{') ++depth;
          else if (d == u'}') --depth;
        }
        if (depth == 0) FUnicodeSkipCount = FUcStack.Pop();
      }
      continue;
    }
    if (c == u'}') {
      outstring += c;
      ++p;
      FUnicodeSkipCount = FUcStack.Pop();
      continue;
    }
    if (c != u'\\') {
      outstring += c;
      ++p;
      continue;
    }

    const char16_t n = rt[p + 1];
    if (n == u'\\' || n == u'{' || n == u'}') {
      offer(n);
      p += 2;
    } else if (n == u'~') {
      offer(u' ');
      p += 2;
    } else if (n == u'\'') {
      const int hi = HexValue(rt[p + 2]);
      const int lo = HexValue(rt[p + 3]);
      if (hi >= 0 && lo >= 0 && hi * 16 + lo > 0) offer(cp.ToChar(static_cast<uint8_t>(hi * 16 + lo)));
      p += 4;
    } else if ((n == u'u' || n == u'U') && (Digit(rt[p + 2]) || (rt[p + 2] == u'-' && Digit(rt[p + 3])))) {
      size_t q = p + 3;  // past the first digit or the minus sign
      while (Digit(rt[q])) ++q;
      const int32_t value = StrToInt(rt.Slice(p + 2, q));
      p = q;
      if (rt[p] == u' ') ++p;
      offer(static_cast<char16_t>(static_cast<uint32_t>(value)));  // negative values count from 65536
      SkipCharAfterUnicode = FUnicodeSkipCount > 0;
      SkippedCount = 0;
    } else if ((rt.Holds(p + 1, u"lquote") || rt.Holds(p + 1, u"rquote")) && !Letter(rt[p + 7]) &&
               !Digit(rt[p + 7])) {
      offer(u'\'');
      p += 7;
      if (rt[p] == u' ') ++p;
    } else if ((rt.Holds(p + 1, u"ldblquote") || rt.Holds(p + 1, u"rdblquote")) && !Letter(rt[p + 10]) &&
               !Digit(rt[p + 10])) {
      offer(n == u'l' ? u'\u201C' : u'\u201D');
      p += 10;
      if (rt[p] == u' ') ++p;
    } else {
      // A control word or symbol: code up to the next backslash, space, brace or line break; a space
      // that ends it belongs to it. (Writers that put a line break between a control word and the
      // text after it, as LibreOffice does after \loch, rely on the line break ending the word.)
      size_t q = p + 1;
      while (q < ln && rt[q] != u'\\' && rt[q] != u' ' && rt[q] != u'{' && rt[q] != u'}' && rt[q] >= u' ') ++q;
      if ((n == u'u' || n == u'U') && (rt[p + 2] == u'c' || rt[p + 2] == u'C') && Digit(rt[p + 3])) {
        size_t d = p + 3;
        while (Digit(rt[d])) ++d;
        FUnicodeSkipCount = StrToInt(rt.Slice(p + 3, d));
      }
      outstring += rt.Slice(p, q);
      if (rt[q] == u' ') {
        outstring += u' ';
        ++q;
      }
      p = q;
    }
  }
  fldstring = TidyFieldText(text);
}

String TidyFieldText(StringView text) {
  const String trimmed = Trim(text);
  String result;
  result.reserve(trimmed.size());
  char16_t quote = 0;  // the character that opened the quote, 0 when none is open
  bool keepSpaces = false;
  for (const char16_t c : trimmed) {
    if (quote == 0 && LeftQuote(c)) {
      quote = c;
      result += c;
    } else if (quote != 0) {
      if (RightQuote(quote, c)) quote = 0;
      result += c;
    } else if (c == u'[') {
      keepSpaces = true;
    } else if (c == u']') {
      keepSpaces = false;
    } else if (c != u' ' || keepSpaces) {
      result += c;
    }
  }
  return Trim(result);
}

String KillPar(TQzFieldScanner& scanner) {
  TQzTemplateChannel& channel = scanner.Channel();
  const int32_t cursor = channel.Fpnt;
  String fld;
  String codes;

  // Visible text since the last boundary, in front of the command?
  bool alone = true;
  if (scanner.FLastBoundaryPnt >= 0 && scanner.FLastBoundaryPnt < scanner.FKwdPnt) {
    scanner.CutRtString(scanner.TemplateText(scanner.FLastBoundaryPnt, scanner.FKwdPnt), fld, codes);
    if (!fld.empty()) alone = false;
  }

  // Everything up to the \par that ends the paragraph.
  const TCodePage& cp = TCodePage::Current();
  String collected;
  int32_t parPnt = -1;
  while (!channel.FileEof()) {
    const uint8_t ch = scanner.ReadFb();
    if (ch == 26) break;
    collected += cp.ToChar(ch);
    if (ch != '\\') continue;
    const String next = scanner.getns(4);
    if (next[0] == u'\\' || next[0] == u'{' || next[0] == u'}') {
      // An escaped character is text, even a backslash in front of the letters "par".
      collected += cp.ToChar(scanner.ReadFb());
      continue;
    }
    if ((next[0] == u'p' || next[0] == u'P') && (next[1] == u'a' || next[1] == u'A') &&
        (next[2] == u'r' || next[2] == u'R') && !Letter(next[3]) && !Digit(next[3])) {
      parPnt = channel.Fpnt - 1;
      break;
    }
  }
  if (parPnt >= 0) {
    collected.pop_back();  // the backslash of \par
    scanner.CutRtString(collected, fld, codes);
    if (fld.empty() && alone) {
      scanner.FLastBoundaryPnt = parPnt;
      channel.IncPnt(3);
      if (channel.Fpnt <= channel.Flent && channel.Bytes()[channel.Fpnt - 1] == ' ') channel.IncPnt(1);
      return collected;
    }
  }
  channel.Fpnt = cursor;
  return String();
}

}  // namespace qz
