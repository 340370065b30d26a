/*
 * Reads the RTF template from front to back and splits it into items: plain stretches, table
 * marks, document tables and groups that are copied unsearched. GetNextReportField goes on from
 * the channel's cursor and returns the text between the next pair of backslash delimiters, while
 * ReadFieldBody handles quotes and gives up on text that cannot be a field. Ordinary text is
 * gathered as a pending stretch, which has to be flushed before another item is saved, or the
 * items would leave template order. ResetScanState puts the state back to that of a template's
 * start.
 */
#include "template/fieldscanner.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "common/conscom.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "template/fieldtext.h"
#include "values/chars.h"

namespace qz {

namespace {

// Below 32 and neither tab nor line feed, so it cannot be confused with a template byte returned
// by the peeking functions.
constexpr uint8_t kEndOfTemplate = 26;

bool AsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool AsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }
uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// A quote token of a field: its first byte, the rest as the upper-cased look-ahead shows it, whether
// a letter may not follow, the text it appends and the quote kind it opens.
struct QuoteToken {
  uint8_t first;
  std::string_view rest;
  bool wordEnd;
  const char16_t* text;
  int32_t kind;
};

// In the order in which opening tokens are tried.
constexpr QuoteToken kQuoteTokens[] = {
    {0x93, "", false, u"\u201C", 1},            // 0
    {'\\', "'93", false, u"\\'93", 1},           // 1
    {0x94, "", false, u"\u201D", 1},            // 2
    {'\\', "'94", false, u"\\'94", 1},           // 3
    {'\\', "LQUOTE", true, u"\\lquote", 2},      // 4
    {'\\', "LDBLQUOTE", false, u"\\ldblquote", 8},  // 5
    {'\\', "RDBLQUOTE", false, u"\\rdblquote", 8},  // 6
    {'\\', "RQUOTE", true, u"\\rquote", 2},      // 7
    {0xAB, "", false, u"\u00AB", 3},            // 8
    {'\\', "'AB", false, u"\\'ab", 3},           // 9
    {0xBB, "", false, u"\u00BB", 3},            // 10
    {'\\', "'BB", false, u"\\'bb", 3},           // 11
    {'"', "", false, u"\"", 4},                  // 12
    {'\'', "", false, u"'", 5},                  // 13
    {'`', "", false, u"`", 6},                   // 14
    {'~', "", false, u"~", 7},                   // 15
};

// The tokens that close a quote of each kind (indexes into kQuoteTokens, -1 ends a list).
constexpr int kClosingTokens[9][4] = {
    {-1},           // 0: no quote
    {2, 3, 6, -1},  // 1: byte 0x94, \'94, \rdblquote
    {13, 7, -1},    // 2: byte ', \rquote
    {11, 10, -1},   // 3: \'bb, byte 0xBB
    {12, -1},       // 4: "
    {13, 7, -1},    // 5: byte ', \rquote
    {14, -1},       // 6: grave accent
    {15, -1},       // 7: ~
    {2, 3, 6, -1},  // 8: as 1
};

}  // namespace

TQzFieldScanner::TQzFieldScanner(TQzTemplateChannel& channel, TQzItemStream& items, TQzDocTables& tables,
                                 const TQzRTFOptions& options, const uint8_t& charset)
    : FChannel(channel), FItems(items), FTables(tables), FOptions(options), FCharset(charset) {}

void TQzFieldScanner::ResetScanState() {
  FKwdPnt = -1;
  FLastBoundaryPnt = -1;
  FUnicodeSkipCount = 1;
  FUcStack.Clear();
  FInTable = false;
  FTableRowOpen = false;
  ClearQuote();
  stretchPending_ = false;
}

void TQzFieldScanner::FlushStretch() {
  if (!stretchPending_) return;
  stretchPending_ = false;
  // The saved item ends at the channel's cursor, which by now may stand past the stretch. It is
  // moved back to the stretch's end for the save and then restored, so bytes already read ahead
  // stay out of the item.
  const int32_t cursor = FChannel.Fpnt;
  FChannel.Fpnt = stretchEnd_;
  FItems.CmSaveBlocItem();
  FChannel.Fpnt = cursor;
}

// --- byte readers --------------------------------------------------------------------------------

uint8_t TQzFieldScanner::PeekFb() const {
  // The cursor counts from 1 and names the next unread byte, hence the `p - 1`. Nothing is
  // consumed.
  const uint8_t* bytes = FChannel.Bytes();
  for (int32_t p = FChannel.Fpnt; p <= FChannel.Flent; ++p) {
    const uint8_t c = bytes[p - 1];
    if (c >= 32 || c == 10 || c == 9) return c;
  }
  return kEndOfTemplate;
}

TQzFieldScanner::TLookAhead TQzFieldScanner::Look() const {
  TLookAhead a;
  const uint8_t* bytes = FChannel.Bytes();
  int32_t p = FChannel.Fpnt;
  int i = 0;
  while (i < kLookAhead && p <= FChannel.Flent) {
    const uint8_t c = bytes[p - 1];
    ++p;
    // Upper-casing lets the recognisers compare with one spelling. Line feeds are dropped here,
    // unlike in PeekFb, so an index in the look-ahead can fall behind the real byte distance.
    if (c >= 32 || c == 9) a.c[i++] = AsciiUpper(c);
  }
  // The filler is no letter, so a control word that ends exactly at the template's end still
  // counts as complete.
  for (; i < kLookAhead; ++i) a.c[i] = kEndOfTemplate;
  return a;
}

String TQzFieldScanner::getns(int n) const {
  String s;
  if (n <= 0) return s;
  const TCodePage& cp = TCodePage::Current();
  const uint8_t* bytes = FChannel.Bytes();
  int32_t p = FChannel.Fpnt;
  while (static_cast<int>(s.size()) < n && p <= FChannel.Flent) {
    const uint8_t c = bytes[p - 1];
    ++p;
    if (c >= 32 || c == 9) s += cp.ToChar(c);
  }
  // The result has exactly `n` characters even when the template ends earlier.
  s.append(n - s.size(), char16_t(kEndOfTemplate));
  return s;
}

String TQzFieldScanner::TemplateText(int32_t from, int32_t to) const {
  String s;
  const TCodePage& cp = TCodePage::Current();
  const uint8_t* bytes = FChannel.Bytes();
  // The range counts from 1 and excludes `to`. Both ends are clamped, and a range that is empty
  // after that gives an empty string.
  if (from < 1) from = 1;
  if (to > FChannel.Flent + 1) to = FChannel.Flent + 1;
  for (int32_t p = from; p < to; ++p) {
    const uint8_t c = bytes[p - 1];
    if (c >= 32 || c == 10 || c == 9) s += cp.ToChar(c);
  }
  return s;
}

void TQzFieldScanner::SkipBlock() {
  const uint8_t* bytes = FChannel.Bytes();
  const int32_t end = FChannel.Flent + 1;
  int32_t p = FChannel.Fpnt;
  // The opening brace has already been read, so the depth starts at 1 and the loop ends just past
  // the matching brace, or at the template's end if there is none.
  int64_t depth = 1;
  while (depth > 0 && p < end) {
    const uint8_t c = bytes[p - 1];
    ++p;
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == '\\' && p < end) {
      const uint8_t n = bytes[p - 1];
      // An escaped brace or backslash is passed as a pair. Otherwise `\}` would close the group
      // too early, and the second half of `\\` could be taken for the start of an escape.
      if (n == '\\' || n == '{' || n == '}') {
        ++p;
      } else if (n == 'b' && p + 3 < end && bytes[p] == 'i' && bytes[p + 1] == 'n' &&
                 AsciiDigit(bytes[p + 2])) {
        // \binN, one delimiter byte, then N bytes of data that may hold anything, braces too.
        p += 3;
        int64_t count = 0;
        while (p < end && AsciiDigit(bytes[p - 1])) {
          // Digits stop being added once the count exceeds the template's length, which keeps the
          // number from overflowing; the jump below is cut to the end anyway.
          if (count <= end) count = count * 10 + (bytes[p - 1] - '0');
          ++p;
        }
        // `p` stands on the delimiter. For `\bin3 a}b}` the jump goes 4 bytes on from the space to
        // the last brace, so the brace inside the data is not counted.
        const int64_t next = p + 1 + count;
        p = next < end ? static_cast<int32_t>(next) : end;
      }
    }
  }
  FChannel.Fpnt = p;
}

// --- recognisers ---------------------------------------------------------------------------------

namespace {

// The look-ahead holds `word` (upper case) from index `at`.
bool Holds(const uint8_t* a, int at, std::string_view word) {
  // No bounds check is made: the look-ahead must hold the longest word and the character after it.
  // `\STYLESHEET` needs 12 bytes.
  return std::memcmp(a + at, word.data(), word.size()) == 0;
}
// ... and then a character that is no ASCII letter.
bool HoldsWord(const uint8_t* a, int at, std::string_view word) {
  return Holds(a, at, word) && !AsciiLetter(a[at + word.size()]);
}

}  // namespace

bool TQzFieldScanner::FontTable(uint8_t ch, const TLookAhead& a) const {
  return ch == '{' && HoldsWord(a.c, 0, "\\FONTTBL");
}

bool TQzFieldScanner::ColorTable(uint8_t ch, const TLookAhead& a) const {
  return ch == '{' && HoldsWord(a.c, 0, "\\COLORTBL");
}

bool TQzFieldScanner::StyleSheet(uint8_t ch, const TLookAhead& a) const {
  return ch == '{' && HoldsWord(a.c, 0, "\\STYLESHEET");
}

bool TQzFieldScanner::DocInfo(uint8_t ch, const TLookAhead& a) const {
  return ch == '{' && HoldsWord(a.c, 0, "\\INFO");
}

bool TQzFieldScanner::NeedToSkipBlock(uint8_t ch, const TLookAhead& a) const {
  if (ch != '{') return false;
  // With form fields enabled the `\field` group is entered and searched, but its `\*\fldinst` part
  // is still skipped by the test below.
  if (!FOptions.Contains(eoProcessFormFields) && HoldsWord(a.c, 0, "\\FIELD")) return true;
  return HoldsWord(a.c, 0, "\\*\\FLDINST") || HoldsWord(a.c, 0, "\\PICT") || HoldsWord(a.c, 0, "\\OBJECT") ||
         HoldsWord(a.c, 0, "\\SHPRSLT");
}

bool TQzFieldScanner::TableRow(uint8_t ch, const TLookAhead& a) const {
  return ch == '\\' && HoldsWord(a.c, 0, "TROWD");
}

bool TQzFieldScanner::TableEndRow(uint8_t ch, const TLookAhead& a) const {
  return ch == '\\' && HoldsWord(a.c, 0, "ROW");
}

bool TQzFieldScanner::InTbl(uint8_t ch, const TLookAhead& a) const { return ch == '\\' && Holds(a.c, 0, "INTBL"); }

bool TQzFieldScanner::Pard(uint8_t ch, const TLookAhead& a) const { return ch == '\\' && Holds(a.c, 0, "PARD"); }

bool TQzFieldScanner::Uc(uint8_t ch, const TLookAhead& a) const {
  return ch == '\\' && Holds(a.c, 0, "UC") && AsciiDigit(a.c[2]);
}

bool TQzFieldScanner::IsBoundary(uint8_t ch, const TLookAhead& a) {
  if (ch != '\\') return false;
  static constexpr std::string_view kBoundaries[] = {"TROWD", "ROW", "CELL", "PAGE", "SECT", "LINE", "PAR"};
  // The whole-word test keeps `\pard` from counting as `\par`.
  for (std::string_view w : kBoundaries)
    if (HoldsWord(a.c, 0, w)) {
      // The position is that of the backslash, as the cursor already stands behind it. This side
      // effect is why the main scan calls the method and ignores its result.
      FLastBoundaryPnt = FChannel.Fpnt - 1;
      return true;
    }
  return false;
}

bool TQzFieldScanner::isBackSlash(uint8_t ch, const TLookAhead& a) const {
  if (ch != '\\') return false;
  // A field delimiter is an escaped backslash, written `\\` or `\'5c`. A star after `\\` makes it
  // ordinary text.
  if (a.c[0] == '\\') return a.c[1] != '*';
  return Holds(a.c, 0, "'5C");
}

namespace {

bool TokenAt(const QuoteToken& t, uint8_t ch, const uint8_t* a) {
  if (ch != t.first || !Holds(a, 0, t.rest)) return false;
  // The extra test applies to tokens such as `\lquote`, where a following letter would make it a
  // different control word.
  return !t.wordEnd || !AsciiLetter(a[t.rest.size()]);
}

}  // namespace

bool TQzFieldScanner::OpeningQuote(uint8_t ch, const TLookAhead& a) {
  for (const QuoteToken& t : kQuoteTokens)
    if (TokenAt(t, ch, a.c)) {
      FQuoteIndex = t.kind;
      // The length counts the first byte, which the caller has already read. `\lquote` gives 7,
      // and the caller advances by the remaining 6.
      FQuoteSkip = static_cast<int32_t>(t.rest.size()) + 1;
      FQuoteStr = t.text;
      return true;
    }
  return false;
}

bool TQzFieldScanner::ClosingQuote(uint8_t ch, const TLookAhead& a) {
  // The quote kind decides what may close it: one opened by byte 0x93 ends at byte 0x94, `\'94` or
  // `\rdblquote`, and an apostrophe inside it is plain text. The kind stays set after a match,
  // because the caller still tests it before calling ClearQuote.
  for (const int* i = kClosingTokens[FQuoteIndex]; *i >= 0; ++i) {
    const QuoteToken& t = kQuoteTokens[*i];
    if (TokenAt(t, ch, a.c)) {
      FQuoteSkip = static_cast<int32_t>(t.rest.size()) + 1;
      FQuoteStr = t.text;
      return true;
    }
  }
  return false;
}

void TQzFieldScanner::ClearQuote() {
  FQuoteIndex = 0;
  FQuoteSkip = 0;
  FQuoteStr.clear();
}

// --- the scanner ---------------------------------------------------------------------------------

String TQzFieldScanner::GetNextReportField() {
  while (!FChannel.FileEof()) {
    const int32_t from = FChannel.Fpnt;
    const uint8_t ch = ReadFb();
    // Control bytes that ReadFb passed over stay in the document: they join the stretch in front of
    // this byte, whatever the byte turns out to begin.
    if (FChannel.Fpnt - 1 > from && ch != kEndOfTemplate) NoteStretch(FChannel.Fpnt - 1);
    if (ch != '{' && ch != '\\') {
      if (ch == '}') FUnicodeSkipCount = FUcStack.Pop();
      NoteStretch();
      continue;
    }
    const TLookAhead a = Look();
    IsBoundary(ch, a);

    if (ch == '{') {
      // The flags let just the first table of each kind be taken out; a later one is handled like
      // an ordinary group and stays in the text.
      if (!FTables.FIsFontTable && FontTable(ch, a)) {
        ProcessFontTable();
      } else if (!FTables.FIsColorTable && ColorTable(ch, a)) {
        ProcessColorTable();
      } else if (!FTables.FIsStyle && StyleSheet(ch, a)) {
        ProcessStyleSheet();
      } else if (!FTables.FIsDocInfo && DocInfo(ch, a)) {
        ProcessDocInfo();
      } else if (NeedToSkipBlock(ch, a)) {
        // The pending stretch ends before this group's brace and has to be saved first, so that
        // the balanced block item covers the group alone.
        FlushStretch();
        SkipBlock();
        FItems.CmSaveBalancedBlocItem();
      } else {
        // The count is pushed just for groups whose content is scanned. The branches above read
        // through their own closing brace, so a push there would never be matched by a pop.
        FUcStack.Push(FUnicodeSkipCount);
        NoteStretch();
      }
      continue;
    }

    // A backslash: a control word or symbol, an escape, or a field delimiter.
    if (Uc(ch, a)) {
      int64_t value = 0;
      int i = 2;
      for (; i < kLookAhead && AsciiDigit(a.c[i]); ++i) value = value * 10 + (a.c[i] - '0');
      if (value > std::numeric_limits<int32_t>::max()) StrToInt(String(a.c + 2, a.c + i));  // raises
      FUnicodeSkipCount = static_cast<int32_t>(value);
    }
    if (TableRow(ch, a)) {
      FlushStretch();
      // The cursor steps back over the backslash so that the table mark is saved in front of
      // `\trowd`. It then steps forward again, and the backslash joins the next stretch.
      FChannel.IncPnt(-1);
      FItems.CmSaveTableBegin();
      FInTable = true;
      FTableRowOpen = true;
      FChannel.IncPnt(1);
      NoteStretch();
    } else if (TableEndRow(ch, a)) {
      // Passes the three letters of `\row` first, so the word belongs to the stretch saved before
      // the table's end mark.
      FChannel.IncPnt(3);
      NoteStretch();
      FlushStretch();
      FItems.CmSaveTableEnd();
      FInTable = false;
      FTableRowOpen = false;
    } else if (InTbl(ch, a)) {
      FlushStretch();
      FChannel.IncPnt(-1);
      FItems.CmSaveTableBegin();
      FInTable = true;
      FChannel.IncPnt(1);
      NoteStretch();
    } else if (FInTable && !FTableRowOpen && Pard(ch, a)) {
      FChannel.IncPnt(4);
      NoteStretch();
      FlushStretch();
      FItems.CmSaveTableEnd();
      FInTable = false;
    } else if (isBackSlash(ch, a)) {
      FKwdPnt = FChannel.Fpnt - 1;
      // Text in front of the field has to be saved before the caller adds items for the field
      // itself.
      FlushStretch();
      return ReadFieldBody();
    } else {
      // An escaped brace is text: it neither opens nor closes a group.
      const uint8_t next = PeekFb();
      if (next == '{' || next == '}') ReadFb();
      NoteStretch();
    }
  }
  // Saves the text behind the last field, which no later item would flush.
  FlushStretch();
  return String();
}

String TQzFieldScanner::ReadFieldBody() {
  const TCodePage& cp = TCodePage::Current();
  // The rest of the opening delimiter: `\` or `'5c`.
  if (ReadFb() == '\'') {
    ReadFb();
    ReadFb();
  }
  // An abandoned field resumes here, so its text is searched again. In `\\a \par \\b\\` the first
  // delimiter is given up at `\par`, and a later call finds the field `b`.
  const int32_t restart = FChannel.Fpnt;
  ClearQuote();
  String result;
  bool closed = false;
  TLookAhead a{};
  // The length limit keeps a stray delimiter from swallowing the rest of the template; a field
  // that runs over it is abandoned below.
  while (!FChannel.FileEof() && result.size() <= kMaxFieldLength) {
    const uint8_t ch = ReadFb();
    const bool escape = ch == '\\';
    if (escape || ch == '{') a = Look();
    else a.c[0] = kEndOfTemplate;  // only tokens that begin with `\` or `{` look further

    if (FQuoteIndex == 0) {
      // The order of the tests matters: `\'93` and `\'5c` also fit the general hex escape further
      // down, and would be copied as characters there instead of opening a quote or closing the
      // field.
      if (OpeningQuote(ch, a)) {
        result += FQuoteStr;
        FChannel.IncPnt(FQuoteSkip - 1);
      } else if (isBackSlash(ch, a)) {
        closed = true;
        break;
      } else if (escape && a.c[0] == '\'') {
        result += u'\\';
        // Takes the apostrophe and both hex digits together, so the escape reaches the field text
        // undivided.
        for (int i = 0; i < 3; ++i) result += cp.ToChar(ReadFb());
      } else if (escape && a.c[0] == '~') {
        // The tilde is read here together with its backslash; left for the next turn, it would
        // open a quote of its own.
        ReadFb();
        result += u"\\~";
      } else {
        result += cp.ToChar(ch);
        // A field may not cross a paragraph, cell, row, page, section or line, nor hold a group
        // that is never searched.
        if (IsBoundary(ch, a) || NeedToSkipBlock(ch, a)) break;
      }
      continue;
    }

    // Inside quotes nothing ends the field; a literal backslash keeps its escaped form.
    if (ClosingQuote(ch, a)) {
      result += FQuoteStr;
      FChannel.IncPnt(FQuoteSkip - 1);
      if ((FQuoteIndex == 2 || FQuoteIndex == 8) && PeekFb() == ' ') {
        ReadFb();
        result += u' ';
      }
      ClearQuote();
    } else if (isBackSlash(ch, a)) {
      // Two backslashes come out as two, and `\'5c` as the same four characters with the case of
      // its last digit kept.
      result += u'\\';
      if (ReadFb() == '\'') {
        ReadFb();
        const uint8_t last = ReadFb();
        result += u"'5";
        result += cp.ToChar(last);
      } else {
        result += u'\\';
      }
    } else if (escape && a.c[0] == '\'') {
      result += u'\\';
      for (int i = 0; i < 3; ++i) result += cp.ToChar(ReadFb());
    } else if (escape && a.c[0] == '~') {
      ReadFb();
      result += u"\\~";
    } else {
      result += cp.ToChar(ch);
    }
  }

  // A field that met a boundary or the template's end is not closed, and one over the length limit
  // is refused even if it is.
  if (closed && result.size() <= kMaxFieldLength) {
    // The first backslash of the closing delimiter was read in the loop; this takes the rest, so
    // that scanning resumes right behind the field.
    if (ReadFb() == '\'') {
      ReadFb();
      ReadFb();
    }
    ClearQuote();
    return result;
  }
  // Abandoned: the opening delimiter stays in the document as text.
  FChannel.Fpnt = restart;
  ClearQuote();
  // The delimiter is saved as ordinary text before returning. The empty result therefore does not
  // by itself mean that the template has ended.
  NoteStretch();
  FlushStretch();
  return String();
}

// --- document tables -----------------------------------------------------------------------------

void TQzFieldScanner::ReadEntryGroups(TStringList& list) {
  // Expects the cursor behind the table's keyword and stops after the table's own closing brace.
  // `{\f0 A;}{\f1 B;}}` adds two lines, each with its outer braces; groups nested in an entry stay
  // part of its line.
  const TCodePage& cp = TCodePage::Current();
  String line;
  for (;;) {
    uint8_t c = ReadFb();
    if (c == kEndOfTemplate || c == '}') return;
    if (c == '\\') {
      const uint8_t n = PeekFb();
      if (n == '{' || n == '}' || n == '\\') ReadFb();
      continue;
    }
    if (c != '{') continue;  // text outside an entry group is not kept
    line.assign(1, u'{');
    int64_t depth = 1;
    while (depth > 0) {
      c = ReadFb();
      if (c == kEndOfTemplate) break;
      line += cp.ToChar(c);
      if (c == '\\') {
        const uint8_t n = PeekFb();
        // The escaped character is copied at once and skips the depth count, so `\}` in a name
        // does not end the entry.
        if (n == '{' || n == '}' || n == '\\') line += cp.ToChar(ReadFb());
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      }
    }
    // An entry cut short by the template's end is added as far as it was read.
    list.Add(line);
  }
}

void TQzFieldScanner::ProcessFontTable() {
  FlushStretch();
  FChannel.IncPnt(8);  // \fonttbl
  TQzFontStringList& fonts = *FTables.FRTFFont;
  ReadEntryGroups(fonts);
  // Every font is declared with the report's character set.
  const String charset = IntToStr(FCharset);
  for (int i = 0; i < fonts.Count(); ++i) {
    const String& entry = fonts.Strings(i);
    const size_t at = entry.find(u"fcharset");
    // Entries that name no character set are left as they are.
    if (at == String::npos) continue;
    const size_t from = at + 8;
    size_t to = from;
    while (to < entry.size() && Digit(entry[to])) ++to;
    if (to == from) throw EBadRtfFormat(std::string_view("Can't read font table from input file"));
    String rewritten = entry;
    // With a report character set of 204, `\fcharset0` becomes `\fcharset204`.
    rewritten.replace(from, to - from, charset);
    fonts.SetStrings(i, std::move(rewritten));
  }
  // Saved once the group has been read to its end, so the cursor stands behind the table and the
  // text that follows starts a new stretch.
  FItems.CmSaveFontTable();
  FTables.FIsFontTable = true;
}

namespace {

// The decimal number right after each occurrence of `keyword` in `text`, at most `limit` of them.
std::vector<int32_t> ComponentValues(const String& text, StringView keyword, size_t limit) {
  std::vector<int32_t> values;
  for (size_t at = text.find(keyword); at != String::npos && values.size() < limit;
       at = text.find(keyword, at + keyword.size())) {
    const size_t from = at + keyword.size();
    size_t to = from;
    while (to < text.size() && Digit(text[to])) ++to;
    values.push_back(StrToInt(StringView(text).substr(from, to - from)));
  }
  return values;
}

}  // namespace

void TQzFieldScanner::ProcessColorTable() {
  FlushStretch();
  FChannel.IncPnt(9);  // \colortbl
  const TCodePage& cp = TCodePage::Current();
  String text;
  int64_t depth = 1;
  while (depth > 0) {
    const uint8_t c = ReadFb();
    // Unlike the entry-group tables, a colour table that is never closed is refused.
    if (c == kEndOfTemplate) throw EBadRtfFormat(std::string_view("Can't read color table from input file"));
    text += cp.ToChar(c);
    if (c == '\\') {
      const uint8_t n = PeekFb();
      if (n == '{' || n == '}' || n == '\\') text += cp.ToChar(ReadFb());
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
  }

  TQzColorStringList& colors = *FTables.FRTFColor;
  const size_t backslash = text.find(u'\\');
  // Keeps what precedes the first colour, normally the semicolon of the automatic colour. A table
  // that begins directly with `\red` adds nothing here.
  if (backslash != String::npos && backslash >= 1) colors.Add(text.substr(0, backslash));
  // Components are paired by order of appearance: the third red goes with the third green and the
  // third blue. The reds set the number of colours, and a missing green or blue counts as 0.
  const std::vector<int32_t> reds = ComponentValues(text, u"red", String::npos);
  const std::vector<int32_t> greens = ComponentValues(text, u"green", reds.size());
  const std::vector<int32_t> blues = ComponentValues(text, u"blue", reds.size());
  for (size_t k = 0; k < reds.size(); ++k) {
    TQzColor color;
    color.SetFr(static_cast<uint8_t>(reds[k]));
    color.SetFg(static_cast<uint8_t>(k < greens.size() ? greens[k] : 0));
    color.SetFb(static_cast<uint8_t>(k < blues.size() ? blues[k] : 0));
    // The numeric table has no slot for the leading entry, so when there is one, the first colour
    // is 0 here and 1 in the string list.
    FTables.FDocColorTable.push_back(color);
    colors.Add(u"\\red" + IntToStr(color.fr) + u"\\green" + IntToStr(color.fg) + u"\\blue" + IntToStr(color.fb) +
               u";");
  }
  FTables.FDocColorCount = static_cast<uint16_t>(FTables.FDocColorTable.size());
  FItems.CmSaveColorTable();
  FTables.FIsColorTable = true;
}

void TQzFieldScanner::ProcessStyleSheet() {
  FlushStretch();
  FChannel.IncPnt(11);  // \stylesheet
  ReadEntryGroups(*FTables.FRTFStyle);
  FItems.CmSaveStyleSheet();
  FTables.FIsStyle = true;
}

void TQzFieldScanner::ProcessDocInfo() {
  FlushStretch();
  FChannel.IncPnt(5);  // \info
  // The entries are collected, but Assemble inserts nothing for this table, so the group does not
  // return to the report.
  ReadEntryGroups(*FTables.FRTFDocInfo);
  FItems.CmSaveDocInfo();
  FTables.FIsDocInfo = true;
}

// --- field text ----------------------------------------------------------------------------------

void TQzFieldScanner::CutRtString(StringView rtstring, String& fldstring, String& outstring) {
  qz::CutRtString(rtstring, fldstring, outstring, FUnicodeSkipCount, FUcStack);
}

String TQzFieldScanner::KillPar() { return qz::KillPar(*this); }

}  // namespace qz
