#include "rtf/fieldtext.h"

#include <vector>

#include "platform/codepage.h"
#include "platform/convert.h"
#include "rtf/fieldscanner.h"
#include "values/quotes.h"
#include "values/chars.h"

namespace qz {

namespace {

// Characters that can be field text; everything else found bare in a field is RTF code. The quote
// characters are text wherever they stand, so that quotes typed as bytes of the code page (0x91 to
// 0x94 in 1252) quote as their escaped forms do.
bool TextChar(char16_t c) {
  return (c >= u' ' && c <= u'[') || c == u']' || (c >= u'_' && c <= u'z') || c == u'|' ||
         (c >= u'~' && c <= u'\u044F') || LeftQuote(c);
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
  StringView Slice(size_t from, size_t to) const {
    if (from > s_.size()) from = s_.size();
    if (to > s_.size()) to = s_.size();
    return s_.substr(from, to - from);
  }

private:
  StringView s_;
};

// In a double-byte page, the character that the lead byte `lead` forms with what stands at `at` (a
// hex escape or a character of its own), `at` moved past it; 0, `at` unchanged, when they form none.
char16_t DoubleByteChar(const TCodePage& cp, uint8_t lead, const PaddedText& rt, size_t& at) {
  int trail = -1;
  size_t next = at;
  if (rt[at] == u'\\' && rt[at + 1] == u'\'' && HexValue(rt[at + 2]) >= 0 && HexValue(rt[at + 3]) >= 0) {
    trail = HexValue(rt[at + 2]) * 16 + HexValue(rt[at + 3]);
    next = at + 4;
  } else if (at < rt.size() && rt[at] != u'\\' && rt[at] != u'{' && rt[at] != u'}') {
    const uint8_t t = cp.ToByte(rt[at]);
    if (cp.ToChar(t) == rt[at]) trail = t;
    next = at + 1;
  }
  const char16_t c = trail >= 0 ? cp.ToChar(lead, static_cast<uint8_t>(trail)) : 0;
  if (c != 0) at = next;
  return c;
}

// Whether the group whose `{` stands before `p` is one that readers replace by what they make
// themselves: the number of a list item ({\listtext ...}, {\pntext ...}, written for readers without
// lists) and the text for readers without nested tables ({\nonesttables ...}).
bool ReplacedGroup(const PaddedText& rt, size_t p) {
  if (rt[p] != u'\\') return false;
  for (const StringView word : {StringView(u"listtext"), StringView(u"pntext"), StringView(u"nonesttables")})
    if (rt.Holds(p + 1, word) && !Letter(rt[p + 1 + word.size()])) return true;
  return false;
}

// Character formatting that hides text from the reader: hidden text (\v) and text deleted in a
// tracked revision (\deleted). Each group keeps its own, as RTF readers do.
struct TVisibility {
  bool hidden = false;
  bool deleted = false;
  bool Seen() const { return !hidden && !deleted; }
};

// Applies the control word `word` (its letters and parameter, without the backslash) to `vis`.
void FollowFormatting(StringView word, TVisibility& vis) {
  size_t letters = 0;
  while (letters < word.size() && Letter(word[letters])) ++letters;
  const StringView name = word.substr(0, letters);
  const StringView parameter = word.substr(letters);
  const bool on = parameter.empty() || !ZeroOut(parameter);
  if (name == u"v") {
    vis.hidden = on;
  } else if (name == u"deleted") {
    vis.deleted = on;
  } else if (name == u"plain") {
    vis = TVisibility();
  }
}

// The first phase of the extraction: walks the raw text of a field and hands every character the
// reader sees to `sink.Text(c)` (which returns false to stop the walk) and every piece of RTF code,
// hidden and deleted text included, to `sink.Code(raw)`. Fallback characters after a \u escape are
// dropped. Braces save and restore the \uc value on `ucStack`.
template <class Sink>
void WalkFieldText(StringView rtstring, int32_t& skipCount, TQzIntStack& ucStack, Sink& sink) {
  const TCodePage& cp = TCodePage::Current();
  const PaddedText rt(rtstring);
  const size_t ln = rt.size();

  bool SkipCharAfterUnicode = false;
  int32_t SkippedCount = 0;
  TVisibility vis;
  std::vector<TVisibility> visStack;
  // Offers the character `c` that the raw text [from, to) stands for.
  auto offer = [&](char16_t c, size_t from, size_t to) {
    if (SkipCharAfterUnicode) {
      if (++SkippedCount >= skipCount) SkipCharAfterUnicode = false;
      return true;
    }
    if (!vis.Seen()) {
      sink.Code(rt.Slice(from, to));
      return true;
    }
    return sink.Text(c);
  };

  // A lead byte of a double-byte page and the byte after it are one character; fallback bytes after a
  // \u escape are counted byte by byte.
  const auto doubleByteAt = [&](uint8_t lead, size_t& at) -> char16_t {
    return cp.IsLeadByte(lead) && !SkipCharAfterUnicode ? DoubleByteChar(cp, lead, rt, at) : 0;
  };

  size_t p = 0;
  while (p < ln) {
    const char16_t c = rt[p];
    if (size_t at = p + 1; c >= 0x80 && cp.ToChar(cp.ToByte(c)) == c)
      if (const char16_t pair = doubleByteAt(cp.ToByte(c), at)) {
        if (!offer(pair, p, at)) return;
        p = at;
        continue;
      }
    if (TextChar(c)) {
      if (!offer(c, p, p + 1)) return;
      ++p;
      continue;
    }
    if (c == u'{') {
      ++p;
      ucStack.Push(skipCount);
      if ((rt[p] == u'\\' && rt[p + 1] == u'*') || ReplacedGroup(rt, p)) {
        // An ignorable destination (paragraph numbering, a bookmark, an annotation, ...) holds
        // nothing the reader sees in the text, nor does a group that readers replace by their own
        // (a list item's number): the whole group is code, nested groups and all.
        const size_t from = p - 1;
        int64_t depth = 1;
        while (p < ln && depth > 0) {
          const char16_t d = rt[p];
          if (d == u'\\' && p + 1 < ln) {
            p += 2;
            continue;
          }
          ++p;
          if (d == u'{') ++depth;
          else if (d == u'}') --depth;
        }
        sink.Code(rt.Slice(from, p));
        if (depth == 0) skipCount = ucStack.Pop();
        continue;
      }
      sink.Code(u"{");
      visStack.push_back(vis);
      continue;
    }
    if (c == u'}') {
      sink.Code(u"}");
      ++p;
      skipCount = ucStack.Pop();
      if (visStack.empty()) {
        vis = TVisibility();
      } else {
        vis = visStack.back();
        visStack.pop_back();
      }
      continue;
    }
    if (c != u'\\') {
      sink.Code(rt.Slice(p, p + 1));
      ++p;
      continue;
    }

    const char16_t n = rt[p + 1];
    bool more = true;
    if (n == u'\\' || n == u'{' || n == u'}') {
      more = offer(n, p, p + 2);
      p += 2;
    } else if (n == u'~') {
      more = offer(u' ', p, p + 2);
      p += 2;
    } else if (n == u'_') {
      // A non-breaking hyphen shows as a hyphen.
      more = offer(u'-', p, p + 2);
      p += 2;
    } else if (n == u'\'') {
      const int hi = HexValue(rt[p + 2]);
      const int lo = HexValue(rt[p + 3]);
      size_t at = p + 4;
      if (hi >= 0 && lo >= 0 && hi * 16 + lo > 0) {
        const uint8_t b = static_cast<uint8_t>(hi * 16 + lo);
        const char16_t pair = doubleByteAt(b, at);
        more = offer(pair != 0 ? pair : cp.ToChar(b), p, at);
      }
      p = at;
    } else if ((n == u'u' || n == u'U') && (Digit(rt[p + 2]) || (rt[p + 2] == u'-' && Digit(rt[p + 3])))) {
      const size_t from = p;
      size_t q = p + 3;  // past the first digit or the minus sign
      while (Digit(rt[q])) ++q;
      const int32_t value = StrToInt(rt.Slice(p + 2, q));
      p = q;
      if (rt[p] == u' ') ++p;
      more = offer(static_cast<char16_t>(static_cast<uint32_t>(value)), from, p);  // negative: from 65536
      SkipCharAfterUnicode = skipCount > 0;
      SkippedCount = 0;
    } else if ((rt.Holds(p + 1, u"lquote") || rt.Holds(p + 1, u"rquote")) && !Letter(rt[p + 7]) &&
               !Digit(rt[p + 7])) {
      const size_t from = p;
      p += 7;
      if (rt[p] == u' ') ++p;
      more = offer(u'\'', from, p);
    } else if ((rt.Holds(p + 1, u"ldblquote") || rt.Holds(p + 1, u"rdblquote")) && !Letter(rt[p + 10]) &&
               !Digit(rt[p + 10])) {
      const size_t from = p;
      p += 10;
      if (rt[p] == u' ') ++p;
      more = offer(n == u'l' ? u'\u201C' : u'\u201D', from, p);
    } else if (!Letter(n) && n > u' ') {
      // A control symbol is the backslash and one character: \- (an optional hyphen, which shows
      // only where a line breaks), \*, \: and the like are code, and the text after them is not.
      sink.Code(rt.Slice(p, p + 2));
      p += 2;
    } else {
      // A control word: code up to the next backslash, space, brace or line break; a space that ends
      // it belongs to it. (Writers that put a line break between a control word and the text after
      // it, as LibreOffice does after \loch, rely on the line break ending the word.)
      size_t q = p + 1;
      while (q < ln && rt[q] != u'\\' && rt[q] != u' ' && rt[q] != u'{' && rt[q] != u'}' && rt[q] >= u' ') ++q;
      if ((n == u'u' || n == u'U') && (rt[p + 2] == u'c' || rt[p + 2] == u'C') && Digit(rt[p + 3])) {
        size_t d = p + 3;
        while (Digit(rt[d])) ++d;
        skipCount = StrToInt(rt.Slice(p + 3, d));
      }
      FollowFormatting(rt.Slice(p + 1, q), vis);
      if (rt[q] == u' ') {
        sink.Code(rt.Slice(p, q));
        sink.Code(u" ");
        ++q;
      } else {
        sink.Code(rt.Slice(p, q));
      }
      p = q;
    }
    if (!more) return;
  }
}

// Collects the text and the codes of a field.
struct TSplitSink {
  String& text;
  String& codes;
  bool Text(char16_t c) {
    text += c;
    return true;
  }
  void Code(StringView raw) { codes += raw; }
};

// Stops at the first character that survives the tidying of the field text: anything above the
// space but the brackets that only protect spaces.
struct TVisibleSink {
  bool found = false;
  bool Text(char16_t c) {
    if (c > u' ' && c != u'[' && c != u']') found = true;
    return !found;
  }
  void Code(StringView) {}
};

}  // namespace

void CutRtString(StringView rtstring, String& fldstring, String& outstring, int32_t& FUnicodeSkipCount,
                 TQzIntStack& FUcStack) {
  fldstring.clear();
  outstring.clear();
  String text;
  text.reserve(rtstring.size());
  TSplitSink sink{text, outstring};
  WalkFieldText(rtstring, FUnicodeSkipCount, FUcStack, sink);
  fldstring = TidyFieldText(text);
}

bool HasVisibleText(StringView rtstring, int32_t unicodeSkipCount) {
  TQzIntStack scratch;
  TVisibleSink sink;
  WalkFieldText(rtstring, unicodeSkipCount, scratch, sink);
  return sink.found;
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
  TQzTemplateSource& channel = scanner.Source();
  // Visible text since the last boundary, in front of the command: the mark stays.
  if (scanner.FLastBoundaryPnt >= 0 && scanner.FLastBoundaryPnt < scanner.FKwdPnt &&
      scanner.VisibleTextBetween(scanner.FLastBoundaryPnt, scanner.FKwdPnt))
    return String();

  // Everything up to the paragraph mark that ends the paragraph; a field on the way is visible text.
  const TQzFieldScanner::TForwardStop stop = scanner.ReadToParagraphEnd(channel.Fpnt);
  if (stop.kind != TQzFieldScanner::TForwardStop::kMark) return String();
  const String collected = scanner.TemplateText(channel.Fpnt, stop.at);
  if (HasVisibleText(collected, scanner.FUnicodeSkipCount)) return String();
  // The cursor passes over the collected codes, so their groups count for the \uc state here.
  String fld, codes;
  scanner.CutRtString(collected, fld, codes);
  scanner.FLastBoundaryPnt = stop.at;
  channel.Fpnt = stop.after;
  return collected;
}

}  // namespace qz
