#include "rtf/fieldscanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/conscom.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "rtf/bindata.h"
#include "rtf/fieldtext.h"
#include "values/chars.h"

namespace qz {

namespace {

constexpr uint8_t kEndOfTemplate = 26;

// 16 bytes upper-cased at once, and whether any of them is a control byte other than TAB.
struct Bytes16 {
  using Vector = uint8_t __attribute__((vector_size(16)));
  Vector v;
  bool control;
};
Bytes16 UpperOrMark(const uint8_t* from) {
  Bytes16::Vector v;
  std::memcpy(&v, from, 16);
  const auto lower = reinterpret_cast<Bytes16::Vector>((v >= 'a') & (v <= 'z'));
  const auto control = reinterpret_cast<Bytes16::Vector>((v < 32) & (v != 9));
  uint64_t halves[2];
  std::memcpy(halves, &control, 16);
  return {v - (lower & 32), (halves[0] | halves[1]) != 0};
}

bool AsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// 0x80 in each byte of `x` that is an ASCII letter, 0 in the others.
uint64_t LetterBytes(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = kOnes << 7;
  const uint64_t lower = (x | kOnes * 0x20) & ~kHigh;  // each byte 0x7F or less: the sums stay in it
  const uint64_t fromA = lower + kOnes * (0x80 - 'a');
  const uint64_t pastZ = lower + kOnes * (0x80 - 'z' - 1);
  return fromA & ~pastZ & ~x & kHigh;
}
bool AsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool LineEnd(uint8_t c) { return c == '\r' || c == '\n'; }
uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// The control word at 0-based `i` (just after its backslash) is `word` (upper case, any case in
// the template) and the character after it, as the look-ahead sees it (passing over control bytes;
// a line end ends the word), is no letter; with `noDigit`, no digit either.
bool WordAt(const uint8_t* bytes, int64_t i, int64_t end, std::string_view word, bool noDigit) {
  if (i + static_cast<int64_t>(word.size()) > end) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (AsciiUpper(bytes[i + k]) != static_cast<uint8_t>(word[k])) return false;
  int64_t next = i + static_cast<int64_t>(word.size());
  while (next < end && bytes[next] < 32 && bytes[next] != 9 && !LineEnd(bytes[next])) ++next;
  return next >= end || (!AsciiLetter(bytes[next]) && !(noDigit && AsciiDigit(bytes[next])));
}

// The first index from 0-based `k` on that holds no space or line end.
int64_t SkipBlanks(const uint8_t* bytes, int64_t k, int64_t end) {
  while (k < end && (bytes[k] == ' ' || LineEnd(bytes[k]))) ++k;
  return k;
}

// The index after the group whose `{` stands at 0-based `at` (escaped braces are text), or `end`.
int64_t GroupEnd(const uint8_t* bytes, int64_t at, int64_t end) {
  int64_t depth = 0;
  for (int64_t i = at; i < end; ++i) {
    if (bytes[i] == '\\') {
      ++i;
    } else if (bytes[i] == '{') {
      ++depth;
    } else if (bytes[i] == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return end;
}

constexpr int64_t kAllBraces = std::numeric_limits<int64_t>::max();

// Where what belongs with a row's \row or \nestrow ends, the word's letters ending before 0-based
// `i`: the space that ends the word, the closing braces that follow (at most `braces` of them: the
// groups that hold the word) and, after a nested row, its {\nonesttables ...} group among them, the
// text for readers without nested tables. 0-based.
int64_t RowUnitEnd(const uint8_t* bytes, int64_t i, int64_t end, int64_t braces, bool nested) {
  if (i < end && bytes[i] == ' ') ++i;
  for (bool fallback = nested;;) {
    const int64_t k = SkipBlanks(bytes, i, end);
    if (k < end && bytes[k] == '}' && braces > 0) {
      --braces;
      i = k + 1;
    } else if (fallback && k + 1 < end && bytes[k] == '{' && bytes[k + 1] == '\\' &&
               WordAt(bytes, k + 2, end, "NONESTTABLES", false)) {
      fallback = false;
      i = GroupEnd(bytes, k, end);
    } else {
      return i;
    }
  }
}

// A quote token of a field: its first byte, the rest as the upper-cased look-ahead shows it, whether
// a letter may not follow, the text it appends and the quote kind it opens. With `shows`, the byte
// (the first, or the one a hex escape stands for) is the token only where the code page shows it as
// that quote. A `unicode` token is a \uN escape: a digit may not follow, and it takes the space that
// ends it and its fallback characters with it; its text is the escape as it stands.
struct QuoteToken {
  uint8_t first;
  std::string_view rest;
  bool wordEnd;
  const char16_t* text;
  int32_t kind;
  char16_t shows = 0;
  bool unicode = false;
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
    {0x91, "", false, u"\u2018", 9},            // 16: single quotes as word processors correct them
    {'\\', "'91", false, u"\\'91", 9},           // 17
    {0x92, "", false, u"\u2019", 9},            // 18
    {'\\', "'92", false, u"\\'92", 9},           // 19
    // German, Polish and Czech quotes „...“ and ‚...‘, and ‹...› (French, Swiss)
    {0x84, "", false, u"\u201E", 10, u'\u201E'},          // 20
    {'\\', "'84", false, u"\\'84", 10, u'\u201E'},       // 21
    {'\\', "U8222", false, nullptr, 10, 0, true},         // 22
    {0x82, "", false, u"\u201A", 11, u'\u201A'},          // 23
    {'\\', "'82", false, u"\\'82", 11, u'\u201A'},       // 24
    {'\\', "U8218", false, nullptr, 11, 0, true},         // 25
    {0x8B, "", false, u"\u2039", 12, u'\u2039'},          // 26
    {'\\', "'8B", false, u"\\'8b", 12, u'\u2039'},       // 27
    {'\\', "U8249", false, nullptr, 12, 0, true},         // 28
    {0x9B, "", false, u"\u203A", 12, u'\u203A'},          // 29
    {'\\', "'9B", false, u"\\'9b", 12, u'\u203A'},       // 30
    {'\\', "U8250", false, nullptr, 12, 0, true},         // 31
    {'\\', "U8220", false, nullptr, 1, 0, true},          // 32: closing only
    {'\\', "U8221", false, nullptr, 1, 0, true},          // 33
    {'\\', "U8216", false, nullptr, 9, 0, true},          // 34
    {'\\', "U8217", false, nullptr, 9, 0, true},          // 35
};
// The tokens from here on close quotes only.
constexpr size_t kOpeningTokens = 32;

// The bytes an opening token can begin with: any other byte opens no quote.
constexpr std::array<bool, 256> OpeningFirstBytes() {
  std::array<bool, 256> first{};
  for (size_t i = 0; i < kOpeningTokens; ++i) first[kQuoteTokens[i].first] = true;
  return first;
}
constexpr std::array<bool, 256> kOpeningFirst = OpeningFirstBytes();

// The tokens that close a quote of each kind (indexes into kQuoteTokens, -1 ends a list).
constexpr int kClosingTokens[13][9] = {
    {-1},           // 0: no quote
    {2, 3, 6, -1},  // 1: byte 0x94, \'94, \rdblquote
    {13, 7, -1},    // 2: byte ', \rquote
    {11, 10, -1},   // 3: \'bb, byte 0xBB
    {12, -1},       // 4: "
    {13, 7, -1},    // 5: byte ', \rquote
    {14, -1},       // 6: grave accent
    {15, -1},       // 7: ~
    {2, 3, 6, -1},  // 8: as 1
    {18, 19, 7, -1},  // 9: byte 0x92, \'92, \rquote
    {0, 1, 5, 32, 2, 3, 6, 33, -1},     // 10: “ or ” in every form
    {16, 17, 4, 34, 18, 19, 7, 35, -1},  // 11: ‘ or ’ in every form
    {29, 30, 31, -1},                    // 12: ›
};

}  // namespace

TQzFieldScanner::TQzFieldScanner(TQzTemplateSource& source, TQzItemWriter& items, TQzDocTables& tables,
                                 const TQzRTFOptions& options, const TQzFontCharset& charset)
    : FSource(source), FItems(items), FTables(tables), FOptions(options), FCharset(charset) {}

void TQzFieldScanner::ResetScanState() {
  FKwdPnt = -1;
  FLastBoundaryPnt = -1;
  FUnicodeSkipCount = 1;
  FUcStack.Clear();
  FInTable = false;
  FTableRowOpen = false;
  ClearQuote();
  stretchPending_ = false;
  rows_.Reset();
  takenRowEnd_ = 0;
  shapeFields_ = 0;
  visibleFrom_ = -2;
  visibleBy_ = -1;
  FDoubleByte = nullptr;
  FFontLeadBytes.fill(false);
  FFontDoubleByte = false;
  const int declared =
      FSource.Bytes() && FSource.Length() > 0 ? AnsiCodePageOf({FSource.Bytes(), static_cast<size_t>(FSource.Length())}) : 0;
  for (const int page : {declared, TCodePage::Current().Number()}) {
    if (page == 0) continue;
    const TCodePage& cp = TCodePage::Get(page);
    if (cp.IsDoubleByte()) {
      FDoubleByte = &cp;
      break;
    }
  }
}

void TQzFieldScanner::FlushStretch() {
  if (!stretchPending_) return;
  stretchPending_ = false;
  const int32_t cursor = FSource.Fpnt;
  FSource.Fpnt = stretchEnd_;
  FItems.CmSaveBlocItem();
  FSource.Fpnt = cursor;
}

// --- byte readers --------------------------------------------------------------------------------

uint8_t TQzFieldScanner::PeekFb() const {
  const uint8_t* bytes = FSource.Bytes();
  for (int32_t p = FSource.Fpnt; p <= FSource.Length(); ++p) {
    const uint8_t c = bytes[p - 1];
    if (c >= 32 || c == 10 || c == 9) return c;
  }
  return kEndOfTemplate;
}

TQzFieldScanner::TLookAhead TQzFieldScanner::Look() const {
  TLookAhead a;
  const uint8_t* bytes = FSource.Bytes();
  int32_t p = FSource.Fpnt;
  // Most windows lie inside the template and hold no control bytes: copy them straight, as two
  // overlapping blocks of 16 bytes.
  if (p + kLookAhead - 1 <= FSource.Length()) {
    const uint8_t* window = bytes + p - 1;
    static_assert(kLookAhead >= 16 && kLookAhead <= 32);
    const Bytes16 head = UpperOrMark(window);
    const Bytes16 tail = UpperOrMark(window + kLookAhead - 16);
    if (!head.control && !tail.control) {
      std::memcpy(a.c + kLookAhead - 16, &tail.v, 16);
      std::memcpy(a.c, &head.v, 16);
      return a;
    }
  }
  // Control bytes are passed over, but a line end ends the control word it follows (the look-ahead
  // starts after a backslash or a brace): RTF readers read `\par<LF>Text` as a mark and text.
  int i = 0;
  bool word = true;  // the letters so far continue a control word
  while (i < kLookAhead && p <= FSource.Length()) {
    const uint8_t c = bytes[p - 1];
    ++p;
    if (c >= 32 || c == 9) {
      word = AsciiLetter(c) ? word : c == '\\';
      a.c[i++] = AsciiUpper(c);
    } else if (LineEnd(c) && word && i > 0 && AsciiLetter(a.c[i - 1])) {
      a.c[i++] = c;
      word = false;
    }
  }
  for (; i < kLookAhead; ++i) a.c[i] = kEndOfTemplate;
  return a;
}

String TQzFieldScanner::getns(int n) const {
  String s;
  if (n <= 0) return s;
  const TCodePage& cp = TCodePage::Current();
  const uint8_t* bytes = FSource.Bytes();
  int32_t p = FSource.Fpnt;
  while (static_cast<int>(s.size()) < n && p <= FSource.Length()) {
    const uint8_t c = bytes[p - 1];
    ++p;
    if (c >= 32 || c == 9) s += cp.ToChar(c);
  }
  s.append(n - s.size(), char16_t(kEndOfTemplate));
  return s;
}

String TQzFieldScanner::TemplateText(int32_t from, int32_t to) const {
  String s;
  const TCodePage& cp = TCodePage::Current();
  const uint8_t* bytes = FSource.Bytes();
  if (from < 1) from = 1;
  if (to > FSource.Length() + 1) to = FSource.Length() + 1;
  for (int32_t p = from; p < to; ++p) {
    const uint8_t c = bytes[p - 1];
    if (c >= 32 || c == 10 || c == 9) s += cp.ToChar(c);
  }
  return s;
}

void TQzFieldScanner::SkipBlock() {
  const uint8_t* bytes = FSource.Bytes();
  const int32_t end = FSource.Length() + 1;
  int32_t p = FSource.Fpnt;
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
      if (n == '\\' || n == '{' || n == '}') {
        ++p;
      } else if (TQzBinData bin; n == 'b' && p + 2 < end && bytes[p] == 'i' && bytes[p + 1] == 'n' &&
                                 ReadBinWord(bytes, static_cast<size_t>(end - 1), static_cast<size_t>(p + 2), bin)) {
        // Binary data may hold anything, braces too.
        const uint64_t next = bin.start + 1 + bin.count;  // as a 1-based position
        p = next < static_cast<uint64_t>(end) ? static_cast<int32_t>(next) : end;
      }
    }
  }
  FSource.Fpnt = p;
}

void TQzFieldScanner::SkipLookAhead(int n) {
  const uint8_t* bytes = FSource.Bytes();
  int32_t& p = FSource.Fpnt;
  while (n > 0 && p <= FSource.Length()) {
    const uint8_t c = bytes[p - 1];
    ++p;
    if (c >= 32 || c == 9) --n;
  }
}

int TQzFieldScanner::HexEscape(const TLookAhead& a) {
  const auto hex = [](uint8_t c) { return AsciiDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1; };
  if (a.c[0] != '\'') return -1;
  const int hi = hex(a.c[1]);
  const int lo = hex(a.c[2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

bool TQzFieldScanner::TrailOfFontLead() const {
  if (!FFontDoubleByte) return false;
  const uint8_t* bytes = FSource.Bytes();
  // 0-based: the byte before the backslash, past line breaks.
  int64_t i = static_cast<int64_t>(FSource.Fpnt) - 3;
  while (i >= 0 && bytes[i] < 32) --i;
  if (i < 3 || bytes[i - 2] != '\'' || bytes[i - 3] != '\\') return false;
  const auto hex = [](uint8_t c) {
    return AsciiDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
  };
  const int hi = hex(bytes[i - 1]), lo = hex(bytes[i]);
  if (hi < 0 || lo < 0 || !FFontLeadBytes[hi * 16 + lo]) return false;
  // That escape's backslash is not the second of an escaped backslash.
  int64_t backslashes = 0;
  for (int64_t k = i - 4; k >= 0 && bytes[k] == '\\'; --k) ++backslashes;
  return backslashes % 2 == 0;
}

void TQzFieldScanner::NoteDoubleByteFonts() {
  if (FDoubleByte) return;
  for (const int charset : FTables.FontCharsets()) {
    const int page = CodePageOfCharset(charset);
    if (page == 0) continue;
    const TCodePage& cp = TCodePage::Get(page);
    if (!cp.IsDoubleByte()) continue;
    FFontDoubleByte = true;
    for (int b = 0; b < 256; ++b) FFontLeadBytes[b] = FFontLeadBytes[b] || cp.IsLeadByte(static_cast<uint8_t>(b));
  }
}

int32_t TQzFieldScanner::TrailLength() const {
  const int32_t p = FSource.Fpnt;
  const uint8_t c = RawAt(p);
  const auto hex = [](uint8_t d) { return AsciiDigit(d) || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F'); };
  if (c == '\\') return RawAt(p + 1) == '\'' && hex(RawAt(p + 2)) && hex(RawAt(p + 3)) ? 4 : 0;
  if (p > FSource.Length() || c < 0x40 || c == '{' || c == '}') return 0;
  return 1;
}

// --- recognisers ---------------------------------------------------------------------------------

namespace {

// The look-ahead holds `word` (upper case) from index `at`. (A plain loop: the words are short and
// known where this is inlined, which a call to memcmp would not make use of.)
bool Holds(const uint8_t* a, int at, std::string_view word) {
  for (size_t k = 0; k < word.size(); ++k)
    if (a[at + k] != static_cast<uint8_t>(word[k])) return false;
  return true;
}
// ... and then a character that is no ASCII letter.
bool HoldsWord(const uint8_t* a, int at, std::string_view word) {
  return Holds(a, at, word) && !AsciiLetter(a[at + word.size()]);
}
// The first eight bytes of a look-ahead as one number, byte 0 the lowest; a word of them (up to
// seven letters, upper case), and whether they hold it followed by a character that is no letter.
uint64_t Eight(const uint8_t* a) {
  uint64_t w;
  std::memcpy(&w, a, sizeof w);
  return std::endian::native == std::endian::little ? w : __builtin_bswap64(w);
}
constexpr uint64_t Pattern(std::string_view word) {
  uint64_t bits = 0;
  for (size_t i = 0; i < word.size(); ++i) bits |= uint64_t(static_cast<uint8_t>(word[i])) << (8 * i);
  return bits;
}
bool HoldsWord(uint64_t eight, std::string_view word) {
  const uint64_t mask = (uint64_t(1) << (8 * word.size())) - 1;
  return (eight & mask) == Pattern(word) && !AsciiLetter(static_cast<uint8_t>(eight >> (8 * word.size())));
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
  if (!FOptions.Contains(eoProcessFormFields) && HoldsWord(a.c, 0, "\\FIELD")) return true;
  return HoldsWord(a.c, 0, "\\*\\FLDINST") || HoldsWord(a.c, 0, "\\PICT") || HoldsWord(a.c, 0, "\\OBJECT") ||
         HoldsWord(a.c, 0, "\\SHPRSLT");
}

bool TQzFieldScanner::ShapeField() const {
  const uint8_t* bytes = FSource.Bytes();
  const int64_t end = FSource.Length();
  // Past \field and the control words after it (\flddirty, \fldlock, ...) to its instruction.
  int64_t i = SkipBlanks(bytes, FSource.Fpnt - 1 + 6, end);
  for (; i + 1 < end && bytes[i] == '\\' && AsciiLetter(bytes[i + 1]); i = SkipBlanks(bytes, i, end)) {
    ++i;
    while (i < end && (AsciiLetter(bytes[i]) || AsciiDigit(bytes[i]) || bytes[i] == '-')) ++i;
    if (i < end && bytes[i] == ' ') ++i;
  }
  if (i >= end || bytes[i] != '{') return false;
  const int64_t group = i;
  i = SkipBlanks(bytes, i + 1, end);
  if (i + 1 >= end || bytes[i] != '\\' || bytes[i + 1] != '*') return false;
  i = SkipBlanks(bytes, i + 2, end);
  if (i >= end || bytes[i] != '\\' || !WordAt(bytes, i + 1, end, "FLDINST", false)) return false;
  // An instruction is short; a long group (a form field's data) is none of this kind.
  constexpr int64_t kLongest = 4096;
  const int64_t close = GroupEnd(bytes, group, std::min(end, group + kLongest));
  if (close - group >= kLongest) return false;
  // Most fields are no shapes (page numbers, links, tables of contents): an instruction whose bytes
  // do not hold the word is none, without taking its text apart.
  const auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; };
  bool named = false;
  for (int64_t k = i + 9; !named && k + 5 <= close; ++k)
    named = upper(bytes[k]) == 'S' && upper(bytes[k + 1]) == 'H' && upper(bytes[k + 2]) == 'A' &&
            upper(bytes[k + 3]) == 'P' && upper(bytes[k + 4]) == 'E';
  if (!named) return false;
  String instruction, codes;
  int32_t skip = FUnicodeSkipCount;
  TQzIntStack saved;
  qz::CutRtString(TemplateText(static_cast<int32_t>(i + 9), static_cast<int32_t>(close)), instruction, codes, skip,
                  saved);
  return UpperCase(instruction).starts_with(u"SHAPE") && (instruction.size() == 5 || !Letter(instruction[5]));
}

bool TQzFieldScanner::HoldsShapeText(const TLookAhead& a) const {
  if (HoldsWord(a.c, 0, "\\SHPRSLT")) return shapeFields_ > 0;
  return HoldsWord(a.c, 0, "\\FIELD") && ShapeField();
}

bool TQzFieldScanner::TableRow(uint8_t ch, const uint8_t* a) const { return ch == '\\' && HoldsWord(a, 0, "TROWD"); }

bool TQzFieldScanner::TableEndRow(uint8_t ch, const uint8_t* a) const { return ch == '\\' && HoldsWord(a, 0, "ROW"); }

bool TQzFieldScanner::InTbl(uint8_t ch, const uint8_t* a) const { return ch == '\\' && Holds(a, 0, "INTBL"); }

bool TQzFieldScanner::Pard(uint8_t ch, const uint8_t* a) const {
  return ch == '\\' && (Eight(a) & 0xFFFFFFFF) == Pattern("PARD");
}

bool TQzFieldScanner::Uc(uint8_t ch, const uint8_t* a) const {
  return ch == '\\' && Holds(a, 0, "UC") && AsciiDigit(a[2]);
}

namespace {

// Whether the look-ahead after a backslash holds a control word that ends a paragraph, cell, row,
// page, section or line: \trowd, \row, \cell, \page, \sect, \line, \par.
inline bool BoundaryWord(const uint8_t* a) {
  const uint64_t w = Eight(a);
  switch (a[0]) {
    case 'T': return HoldsWord(w, "TROWD");
    case 'R': return HoldsWord(w, "ROW");
    case 'C': return HoldsWord(w, "CELL");
    case 'P': return HoldsWord(w, "PAR") || HoldsWord(w, "PAGE");
    case 'S': return HoldsWord(w, "SECT");
    case 'L': return HoldsWord(w, "LINE");
    default: return false;
  }
}

}  // namespace

TQzFieldScanner::TBoundary TQzFieldScanner::BoundaryKind(const uint8_t* a) {
  const uint64_t w = Eight(a);
  if (HoldsWord(w, "PAR") || HoldsWord(w, "SECT")) return TBoundary::kParagraph;
  if (HoldsWord(w, "CELL")) return TBoundary::kCell;
  return TBoundary::kOther;
}

bool TQzFieldScanner::IsBoundary(uint8_t ch, const uint8_t* a) {
  if (ch != '\\') return false;
  TBoundary kind = TBoundary::kOther;
  if (LineEnd(RawAt(FSource.Fpnt))) {
    kind = TBoundary::kParagraph;  // a backslash before a line end is a paragraph mark
  } else if (HoldsWord(a, 0, "NESTCELL")) {
    kind = TBoundary::kNestedCell;
  } else if (BoundaryWord(a)) {
    kind = BoundaryKind(a);
  } else if (!HoldsWord(a, 0, "NESTROW")) {
    return false;
  }
  NoteBoundary(FSource.Fpnt - 1, kind);
  return true;
}

void TQzFieldScanner::NoteBoundary(int32_t pnt, TBoundary kind) {
  FLastBoundaryPnt = pnt;
  switch (kind) {
    case TBoundary::kParagraph:
      rows_.ParagraphEnds(pnt);
      break;
    case TBoundary::kCell:
      rows_.CellEnds(1, pnt);
      break;
    case TBoundary::kNestedCell:
      rows_.CellEnds(rows_.NestedLevel(), pnt);
      break;
    case TBoundary::kOther:
      break;
  }
}

TQzRowMark TQzFieldScanner::Mark(int32_t pnt) const {
  TQzRowMark m;
  m.pnt = pnt;
  m.cmPos = FItems.FCmPos;
  m.lastId = FItems.FCmLastId;
  m.stretch = stretchPending_ || pnt > FSource.Fpnt;
  return m;
}

void TQzFieldScanner::NoteParagraphWord(const uint8_t* a) {
  if (HoldsWord(a, 0, "PARD")) {
    rows_.Pard(Mark(FSource.Fpnt - 1));
  } else if (HoldsWord(a, 0, "INTBL")) {
    rows_.InTable();
  } else if (Holds(a, 0, "ITAP") && AsciiDigit(a[4])) {
    int32_t n = 0;
    for (int i = 4; i < 9 && AsciiDigit(a[i]); ++i) n = n * 10 + (a[i] - '0');
    rows_.NestingLevel(n);
  }
}

bool TQzFieldScanner::isBackSlash(uint8_t ch, const TLookAhead& a) const {
  if (ch != '\\') return false;
  // A backslash before a line end is a paragraph mark, however the next line begins.
  const uint8_t next = RawAt(FSource.Fpnt);
  if (next == '\r' || next == '\n') return false;
  if (a.c[0] == '\\') return a.c[1] != '*';
  return Holds(a.c, 0, "'5C");
}

namespace {

bool TokenAt(const QuoteToken& t, uint8_t ch, const uint8_t* a, const TCodePage& cp) {
  if (ch != t.first || !Holds(a, 0, t.rest)) return false;
  if (t.unicode) return !AsciiDigit(a[t.rest.size()]);
  if (t.shows != 0) {
    const auto hex = [](uint8_t c) { return AsciiDigit(c) ? c - '0' : c - 'A' + 10; };  // upper case, checked by Holds
    const uint8_t byte = t.rest.empty() ? ch : static_cast<uint8_t>(hex(a[1]) * 16 + hex(a[2]));
    if (cp.ToChar(byte) != t.shows) return false;
  }
  return !t.wordEnd || !AsciiLetter(a[t.rest.size()]);
}

// The template characters that token `t` takes, from its first byte on, as the look-ahead `a` after
// that byte shows them, and the text it appends to the field. A \uN escape takes the space that ends
// it and `fallbacks` characters after it (a hex escape counts as one).
void TakeToken(const QuoteToken& t, const uint8_t* a, int32_t fallbacks, int32_t& skip, String& text) {
  size_t length = t.rest.size();
  if (!t.unicode) {
    text = t.text;
    skip = static_cast<int32_t>(length) + 1;
    return;
  }
  constexpr size_t kEnd = TQzFieldScanner::kLookAhead;
  const auto hexDigit = [](uint8_t c) { return AsciiDigit(c) || (c >= 'A' && c <= 'F'); };
  if (length < kEnd && a[length] == ' ') ++length;
  for (; fallbacks > 0 && length < kEnd; --fallbacks) {
    const uint8_t c = a[length];
    if (c == '\\' && length + 3 < kEnd && a[length + 1] == '\'' && hexDigit(a[length + 2]) && hexDigit(a[length + 3]))
      length += 4;
    else if (c != '\\' && c != '{' && c != '}' && c != kEndOfTemplate)
      ++length;
    else
      break;
  }
  text = u"\\u";
  const TCodePage& cp = TCodePage::Current();
  for (size_t k = 1; k < length; ++k) text += cp.ToChar(a[k]);
  skip = static_cast<int32_t>(length) + 1;
}

}  // namespace

bool TQzFieldScanner::OpeningQuote(uint8_t ch, const TLookAhead& a) {
  if (!kOpeningFirst[ch]) return false;
  const TCodePage& cp = TCodePage::Current();
  for (size_t i = 0; i < kOpeningTokens; ++i)
    if (const QuoteToken& t = kQuoteTokens[i]; TokenAt(t, ch, a.c, cp)) {
      FQuoteIndex = t.kind;
      TakeToken(t, a.c, FUnicodeSkipCount, FQuoteSkip, FQuoteStr);
      return true;
    }
  return false;
}

bool TQzFieldScanner::ClosingQuote(uint8_t ch, const TLookAhead& a) {
  const TCodePage& cp = TCodePage::Current();
  for (const int* i = kClosingTokens[FQuoteIndex]; *i >= 0; ++i) {
    const QuoteToken& t = kQuoteTokens[*i];
    if (TokenAt(t, ch, a.c, cp)) {
      TakeToken(t, a.c, FUnicodeSkipCount, FQuoteSkip, FQuoteStr);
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

namespace {

// For each first letter of a set of control words (upper case), the second letters they go on with.
using TWordStarts = std::array<uint32_t, 26>;
constexpr TWordStarts WordStarts(std::initializer_list<std::string_view> words) {
  TWordStarts starts{};
  for (const std::string_view w : words) starts[w[0] - 'A'] |= uint32_t(1) << (w[1] - 'A');
  return starts;
}
constexpr TWordStarts Together(const TWordStarts& a, const TWordStarts& b) {
  TWordStarts starts{};
  for (size_t i = 0; i < starts.size(); ++i) starts[i] = a[i] | b[i];
  return starts;
}
// The control words the recognisers react to after a backslash, and after a brace and a backslash.
// After a backslash, PassText itself deals with the words that are no more than boundaries (and
// \pard outside a table); the table words (nesting levels and nested cells and rows too) go to the
// recognisers.
constexpr TWordStarts kBoundaryWords = WordStarts({"CELL", "PAGE", "PARD", "PAR", "SECT", "LINE"});
constexpr TWordStarts kBackslashWords =
    Together(kBoundaryWords, WordStarts({"TROWD", "ROW", "INTBL", "UC", "ITAP", "NESTCELL", "NESTROW"}));
constexpr TWordStarts kGroupWords =
    WordStarts({"FONTTBL", "FIELD", "COLORTBL", "STYLESHEET", "SHPRSLT", "INFO", "PICT", "OBJECT"});

// Whether a control word whose first two bytes are the letter `first` and the byte `second` may be
// one of `words`.
bool MayBeOneOf(const TWordStarts& words, uint8_t first, uint8_t second) {
  second = AsciiUpper(second);
  if (second < 'A' || second > 'Z') return false;
  return (words[AsciiUpper(first) - 'A'] >> (second - 'A')) & 1;
}

// How far ahead of the scan PassText asks for the template's bytes.
constexpr ptrdiff_t kPrefetchDistance = 2048;
// The bytes at the end of a window that PassText leaves for the next one: more than the look-ahead
// after a brace or backslash reads, unless control bytes stand in it.
constexpr ptrdiff_t kWindowMargin = 64;
static_assert(kWindowMargin < TQzTemplateSource::kWindowMin);

// Bit i set where from[i] is `{`, `\` or `}`, for the 64 bytes from `from`.
uint64_t BraceAndBackslashBits(const uint8_t* from) {
  uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), backslash = _mm_set1_epi8('\\');
  for (int k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)), _mm_cmpeq_epi8(v, backslash));
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << k;
  }
#else
  for (int k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(from[k] == '{' || from[k] == '\\' || from[k] == '}') << k;
#endif
  return bits;
}

}  // namespace

inline bool TQzFieldScanner::BeginsNothing(uint8_t ch, const uint8_t* next, const uint8_t* limit) const {
  const auto byte = [&](ptrdiff_t k) { return k < limit - next ? next[k] : kEndOfTemplate; };
  // A control byte (a line end) or the end of the bytes: the look-ahead passes over it.
  const uint8_t first = byte(0);
  if (first < 32) return false;
  if (ch == '{') {
    if (first != '\\') return true;
    const uint8_t letter = byte(1), second = byte(2);
    return AsciiLetter(letter) && second >= 32 && !MayBeOneOf(kGroupWords, letter, second);
  }
  if (AsciiLetter(first)) {
    const uint8_t second = byte(1);
    return second >= 32 && !MayBeOneOf(kBackslashWords, first, second);
  }
  if (first == '\'') {
    // A hex escape is a field delimiter as \'5c, and may begin a double-byte character.
    const uint8_t high = byte(1);
    return !FDoubleByte && high >= 32 && high != '5';
  }
  // A field delimiter, an escaped brace; any other control symbol (\~, \-, \*, ...) is text here.
  return first != '\\' && first != '{' && first != '}';
}

inline TQzFieldScanner::TWordLook TQzFieldScanner::LookWord(const uint8_t* from, const uint8_t* limit, bool& cut) {
  static_assert(kWordLook == 8);
  constexpr uint64_t kOnes = 0x0101010101010101u;
  uint64_t word = kOnes * kEndOfTemplate;
  cut = false;
  if (std::endian::native == std::endian::little && limit - from >= kWordLook) {
    // The eight bytes at once, where they show where the word ends: its letters, then the first
    // character that is no letter, after the control bytes that the look-ahead passes over.
    uint64_t x;
    std::memcpy(&x, from, sizeof x);
    constexpr uint64_t kHigh = kOnes << 7;
    const uint64_t letters = LetterBytes(x);
    const uint64_t upper = x & ~(letters >> 2);  // a letter's 0x20 bit cleared
    const uint64_t others = ~letters & kHigh;
    const int end = others == 0 ? kWordLook : std::countr_zero(others) / 8;  // the first non-letter
    if (end == kWordLook) {
      TWordLook w;
      std::memcpy(w.c, &upper, sizeof upper);
      return w;
    }
    // The first byte from `end` on that the look-ahead keeps: past control bytes other than TAB,
    // but a line end right after the letters ends the word.
    int next = end;
    if (const uint8_t c = static_cast<uint8_t>(x >> (8 * end)); c < 32 && c != 9 && !(end > 0 && LineEnd(c))) {
      const uint64_t below32 = ~((x & ~kHigh) + kOnes * 0x60) & ~x & kHigh;
      const uint64_t tabs = ~((((x ^ kOnes * 9) & ~kHigh) + ~kHigh) | (x ^ kOnes * 9)) & kHigh;
      const uint64_t kept = ~(below32 & ~tabs) & kHigh & (~uint64_t(0) << (8 * end));
      next = kept == 0 ? kWordLook : std::countr_zero(kept) / 8;
    }
    if (next < kWordLook && !(letters >> (8 * next) & 0x80)) {
      const uint64_t lettersOnly = (uint64_t(1) << (8 * end)) - 1;
      word = (upper & lettersOnly) | (((x >> (8 * next)) & 0xFF) << (8 * end)) |
             (end + 1 < kWordLook ? word & (~uint64_t(0) << (8 * (end + 1))) : 0);
      TWordLook w;
      std::memcpy(w.c, &word, sizeof word);
      return w;
    }
  }
  // Byte by byte, passing over control bytes but for a line end after the letters. Gathered in a
  // register and stored at once: byte by byte stores read back as one word stall.
  int i = 0;
  bool ended = false;
  while (i < kWordLook && from < limit) {
    const uint8_t c = *from++;
    if (c < 32 && c != 9 && !(i > 0 && LineEnd(c))) continue;
    const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (kWordLook - 1 - i);
    word = (word & ~(uint64_t(0xFF) << shift)) | (uint64_t(AsciiUpper(c)) << shift);
    ++i;
    if (!AsciiLetter(c)) {
      ended = true;
      break;
    }
  }
  cut = i < kWordLook && !ended;
  TWordLook w;
  std::memcpy(w.c, &word, sizeof word);
  return w;
}

bool TQzFieldScanner::PassesBoundaryWord(const uint8_t* next, const uint8_t* limit, bool last, int32_t p) {
  if (limit - next < 2) return false;
  const uint8_t first = next[0], second = next[1];
  if (!AsciiLetter(first) || second < 32 || !MayBeOneOf(kBoundaryWords, first, second)) return false;
  bool cut = false;
  const TWordLook w = LookWord(next, limit, cut);
  // A word that runs on past the bytes at hand, where more of the template follows: the recognisers
  // read it whole.
  if (cut && !last) return false;
  // \pard after a table's last row ends the table: that is the recognisers' work.
  if (FInTable && !FTableRowOpen && Pard('\\', w.c)) return false;
  if (HoldsWord(Eight(w.c), "PARD"))
    rows_.Pard(Mark(p - 1));
  else if (BoundaryWord(w.c))
    NoteBoundary(p - 1, BoundaryKind(w.c));
  return true;
}

inline bool TQzFieldScanner::PassesOver(const uint8_t* at, const uint8_t* limit, bool last, int32_t p) {
  const uint8_t c = *at;
  if (c == '}') {
    FUnicodeSkipCount = FUcStack.Pop();
    return true;
  }
  if (BeginsNothing(c, at + 1, limit)) {
    if (c == '{') FUcStack.Push(FUnicodeSkipCount);
    return true;
  }
  return c == '\\' && PassesBoundaryWord(at + 1, limit, last, p);
}

void TQzFieldScanner::PassText() {
  const int32_t start = FSource.Fpnt;
  int32_t pos = start;
  while (pos <= FSource.Length()) {
    // The template's bytes from `pos` on, a window at a time. Near the end of a window that is not
    // the template's last, a look-ahead could run past it: those bytes wait for the next window.
    const uint8_t* data = nullptr;
    const int32_t size = FSource.Window(pos, data);
    const bool last = pos + size > FSource.Length();
    const uint8_t* const limit = data + size;
    const uint8_t* const end = last ? limit : limit - kWindowMargin;
    // The first `{`, `\` or `}` that the recognisers must see, or the end: 64 bytes at a time, then
    // the last ones one by one.
    const auto passes = [&](const uint8_t* b) __attribute__((always_inline)) {
      return PassesOver(b, limit, last, pos + static_cast<int32_t>(b - data) + 1);
    };
    const uint8_t* const stop = [&] {
      const uint8_t* at = data;
      for (; end - at >= 64; at += 64) {
        // Fetched ahead: the processor's own prefetch stops at each page.
        __builtin_prefetch(at + kPrefetchDistance);
        for (uint64_t bits = BraceAndBackslashBits(at); bits != 0; bits &= bits - 1)
          if (const uint8_t* b = at + std::countr_zero(bits); !passes(b)) return b;
      }
      for (; at < end; ++at)
        if ((*at == '{' || *at == '\\' || *at == '}') && !passes(at)) return at;
      return end;
    }();
    pos += static_cast<int32_t>(stop - data);
    if (stop != end || last) break;
  }
  if (pos == start) return;
  FSource.Fpnt = pos;
  NoteStretch();
}

String TQzFieldScanner::GetNextReportField() {
  if (takenRowEnd_ != 0) {
    // A command took the end of a row: after its records the table ends for the run pass (the row
    // of a nested table lies in a cell of its outer one), and the row after it may begin.
    if (takenRowEnd_ == 1) FItems.CmSaveTableEnd();
    rows_.RowEnds(takenRowEnd_, FLastBoundaryPnt, Mark(FSource.Fpnt));
    takenRowEnd_ = 0;
  }
  while (!FSource.FileEof()) {
    // In a double-byte page a lead byte's trail may be a brace or a backslash, so there the bytes go
    // one at a time.
    if (!FDoubleByte) {
      PassText();
      if (FSource.FileEof()) break;
    }
    const int32_t from = FSource.Fpnt;
    const uint8_t ch = ReadFb();
    // Control bytes that ReadFb passed over stay in the document: they join the stretch in front of
    // this byte, whatever the byte turns out to begin.
    if (FSource.Fpnt - 1 > from && ch != kEndOfTemplate) NoteStretch(FSource.Fpnt - 1);
    if (ch != '{' && ch != '\\') {
      if (ch == '}') FUnicodeSkipCount = FUcStack.Pop();
      else if (LeadByte(ch)) FSource.IncPnt(TrailLength());
      NoteStretch();
      continue;
    }
    if (BeginsNothing(ch, FSource.Bytes() + FSource.Fpnt - 1, FSource.Bytes() + FSource.Length())) {
      if (ch == '{') FUcStack.Push(FUnicodeSkipCount);
      NoteStretch();
      continue;
    }
    const TLookAhead a = Look();
    IsBoundary(ch, a.c);

    if (ch == '{') {
      if (!FTables.FIsFontTable && FontTable(ch, a)) {
        ProcessFontTable();
      } else if (!FTables.FIsColorTable && ColorTable(ch, a)) {
        ProcessColorTable();
      } else if (!FTables.FIsStyle && StyleSheet(ch, a)) {
        ProcessStyleSheet();
      } else if (!FTables.FIsDocInfo && DocInfo(ch, a)) {
        ProcessDocInfo();
      } else if (NeedToSkipBlock(ch, a) && !HoldsShapeText(a)) {
        FlushStretch();
        SkipBlock();
        FItems.CmSaveBalancedBlocItem();
      } else {
        if (HoldsWord(a.c, 0, "\\SHP")) shapeFields_ = 0;
        FUcStack.Push(FUnicodeSkipCount);
        NoteStretch();
      }
      continue;
    }

    // A backslash: a control word or symbol, an escape, or a field delimiter.
    if (Uc(ch, a.c)) {
      int64_t value = 0;
      int i = 2;
      for (; i < kLookAhead && AsciiDigit(a.c[i]); ++i) value = value * 10 + (a.c[i] - '0');
      if (value > std::numeric_limits<int32_t>::max()) StrToInt(String(a.c + 2, a.c + i));  // raises
      FUnicodeSkipCount = static_cast<int32_t>(value);
    }
    NoteParagraphWord(a.c);
    if (TableRow(ch, a.c)) {
      FlushStretch();
      // A nested table's row definition ({\*\nesttableprops \trowd ...}) stands in its level's
      // paragraph; the document's table has its rows at level 1.
      if (rows_.Level() < 2) rows_.RowDefinition(Mark(FSource.Fpnt - 1));
      FSource.IncPnt(-1);
      FItems.CmSaveTableBegin();
      FInTable = true;
      FTableRowOpen = true;
      FSource.IncPnt(1);
      NoteStretch();
    } else if (TableEndRow(ch, a.c)) {
      FSource.IncPnt(3);
      NoteStretch();
      FlushStretch();
      FItems.CmSaveTableEnd();
      FInTable = false;
      FTableRowOpen = false;
      rows_.RowEnds(1, FLastBoundaryPnt,
                    Mark(RowUnitEnd(FSource.Bytes(), FSource.Fpnt - 1, FSource.Length(), kAllBraces, false) + 1));
    } else if (ch == '\\' && HoldsWord(a.c, 0, "NESTROW")) {
      FSource.IncPnt(7);
      NoteStretch();
      rows_.RowEnds(rows_.NestedLevel(), FLastBoundaryPnt,
                    Mark(RowUnitEnd(FSource.Bytes(), FSource.Fpnt - 1, FSource.Length(), kAllBraces, true) + 1));
    } else if (InTbl(ch, a.c)) {
      FlushStretch();
      FSource.IncPnt(-1);
      FItems.CmSaveTableBegin();
      FInTable = true;
      FSource.IncPnt(1);
      NoteStretch();
    } else if (FInTable && !FTableRowOpen && Pard(ch, a.c)) {
      FSource.IncPnt(4);
      NoteStretch();
      FlushStretch();
      FItems.CmSaveTableEnd();
      FInTable = false;
    } else if (LeadByte(HexEscape(a))) {
      // A double-byte character written as two hex escapes (or an escape and a byte): its second
      // byte may be \'5c, which is no delimiter there.
      for (int i = 0; i < 3; ++i) ReadFb();
      FSource.IncPnt(TrailLength());
      NoteStretch();
    } else if (isBackSlash(ch, a) && !TrailOfFontLead()) {
      FKwdPnt = FSource.Fpnt - 1;
      FlushStretch();
      return ReadFieldBody();
    } else {
      // An escaped brace is text: it neither opens nor closes a group.
      const uint8_t next = PeekFb();
      if (next == '{' || next == '}') ReadFb();
      NoteStretch();
    }
  }
  FlushStretch();
  return String();
}

void TQzFieldScanner::PassDelimiterRest() {
  // The hex digits as the look-ahead that recognised the delimiter saw them: line breaks between
  // them are passed over too.
  if (ReadFb() == '\'') SkipLookAhead(2);
}

String TQzFieldScanner::ReadFieldBody() {
  const TCodePage& cp = TCodePage::Current();
  // The rest of the opening delimiter: `\` or `'5c`.
  PassDelimiterRest();
  const int32_t restart = FSource.Fpnt;
  ClearQuote();
  String result;
  bool closed = false;
  TLookAhead a{};
  while (!FSource.FileEof() && result.size() <= kMaxFieldLength) {
    const uint8_t ch = ReadFb();
    const bool escape = ch == '\\';
    if (escape || ch == '{') a = Look();
    else a.c[0] = kEndOfTemplate;  // only tokens that begin with `\` or `{` look further

    if (LeadByte(escape ? HexEscape(a) : ch)) {
      // A double-byte character is text as it stands, whatever its second byte.
      result += cp.ToChar(ch);
      if (escape)
        for (int i = 0; i < 3; ++i) result += cp.ToChar(ReadFb());
      for (int32_t n = TrailLength(); n > 0; --n) {
        result += cp.ToChar(RawAt(FSource.Fpnt));
        FSource.IncPnt(1);
      }
      continue;
    }

    if (FQuoteIndex == 0) {
      if (OpeningQuote(ch, a)) {
        result += FQuoteStr;
        FSource.IncPnt(FQuoteSkip - 1);
      } else if (isBackSlash(ch, a) && !TrailOfFontLead()) {
        closed = true;
        break;
      } else if (escape && a.c[0] == '\'') {
        result += u'\\';
        for (int i = 0; i < 3; ++i) result += cp.ToChar(ReadFb());
      } else if (escape && a.c[0] == '~') {
        ReadFb();
        result += u"\\~";
      } else if (ch == '{' && a.c[0] == '\\' && a.c[1] == '*' && !NeedToSkipBlock(ch, a)) {
        // An ignorable destination (Word's bookmark at the last edit, an annotation, ...) shows
        // nothing in the text: whatever it holds, paragraph marks and backslashes included, does
        // not end the field.
        result += u'{';
        ReadGroupRest(result);
      } else {
        result += cp.ToChar(ch);
        // A field may not cross a paragraph, cell, row, page, section or line, nor hold a group
        // that is never searched.
        if (IsBoundary(ch, a.c) || NeedToSkipBlock(ch, a)) break;
      }
      continue;
    }

    // Inside quotes nothing ends the field; a literal backslash keeps its escaped form.
    if (ClosingQuote(ch, a)) {
      result += FQuoteStr;
      FSource.IncPnt(FQuoteSkip - 1);
      // The space that ends a closing control word goes with it.
      const bool word = FQuoteIndex == 2 || FQuoteIndex == 8 ||
                        (FQuoteIndex >= 9 && (FQuoteStr == u"\\rquote" || FQuoteStr == u"\\lquote" ||
                                              FQuoteStr == u"\\ldblquote" || FQuoteStr == u"\\rdblquote"));
      if (word && PeekFb() == ' ') {
        ReadFb();
        result += u' ';
      }
      ClearQuote();
    } else if (isBackSlash(ch, a)) {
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

  if (closed && result.size() <= kMaxFieldLength) {
    PassDelimiterRest();
    ClearQuote();
    return result;
  }
  // Abandoned: the opening delimiter stays in the document as text.
  FSource.Fpnt = restart;
  ClearQuote();
  NoteStretch();
  FlushStretch();
  return String();
}

bool TQzFieldScanner::ReadGroupRest(String& text) {
  const TCodePage& cp = TCodePage::Current();
  int64_t depth = 1;
  while (depth > 0) {
    const uint8_t c = ReadFb();
    if (c == kEndOfTemplate) return false;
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
  return true;
}

// --- forward reads for block commands ------------------------------------------------------------

TQzFieldScanner::TForwardStop TQzFieldScanner::ReadToParagraphEnd(int32_t from) const {
  const uint8_t* bytes = FSource.Bytes();
  const int64_t end = FSource.Length();  // 0-based end
  TForwardStop stop;
  for (int64_t i = from - 1; i < end; ++i) {
    if (bytes[i] != '\\' || i + 1 >= end) continue;
    const uint8_t n = bytes[i + 1];
    if (n == '\\' || (n == '\'' && i + 3 < end && bytes[i + 2] == '5' && (bytes[i + 3] | 0x20) == 'c')) {
      stop.kind = TForwardStop::kField;  // a field delimiter, or a backslash the reader sees
      return stop;
    }
    if (LineEnd(n)) {
      stop.kind = TForwardStop::kMark;
      stop.at = static_cast<int32_t>(i + 1);
      int64_t after = i + 2;
      if (n == '\r' && after < end && bytes[after] == '\n') ++after;
      stop.after = static_cast<int32_t>(after + 1);
      return stop;
    }
    if (WordAt(bytes, i + 1, end, "CELL", true) || WordAt(bytes, i + 1, end, "NESTCELL", true) ||
        WordAt(bytes, i + 1, end, "ROW", true) || WordAt(bytes, i + 1, end, "NESTROW", true)) {
      stop.kind = TForwardStop::kCell;  // a cell's paragraph has no mark to take
      return stop;
    }
    if (WordAt(bytes, i + 1, end, "PAR", true)) {
      stop.kind = TForwardStop::kMark;
      stop.at = static_cast<int32_t>(i + 1);
      int64_t after = i + 4;
      if (after < end && bytes[after] == ' ') ++after;
      stop.after = static_cast<int32_t>(after + 1);
      return stop;
    }
    if (n == '{' || n == '}') ++i;  // an escaped brace
  }
  return stop;
}

bool TQzFieldScanner::VisibleTextBetween(int32_t from, int32_t to) {
  if (from != visibleFrom_) {
    visibleFrom_ = from;
    visibleBy_ = -1;
  }
  if (visibleBy_ >= 0 && to >= visibleBy_) return true;
  const bool visible = HasVisibleText(TemplateText(from, to), FUnicodeSkipCount);
  if (visible && (visibleBy_ < 0 || to < visibleBy_)) visibleBy_ = to;
  return visible;
}

TQzFieldScanner::TRowEnd TQzFieldScanner::FindRowEnd(int32_t from, int level) const {
  const uint8_t* bytes = FSource.Bytes();
  const int64_t end = FSource.Length();
  const bool nested = level >= 2;
  const std::string_view word = nested ? "NESTROW" : "ROW";
  int64_t depth = 0, lowest = 0;
  TRowEnd row;
  for (int64_t i = from - 1; i < end; ++i) {
    const uint8_t c = bytes[i];
    if (c == '{') {
      ++depth;
      continue;
    }
    if (c == '}') {
      lowest = std::min(lowest, --depth);
      continue;
    }
    if (c != '\\' || i + 1 >= end) continue;
    const uint8_t n = bytes[i + 1];
    if (n == '\\' || (n == '\'' && i + 3 < end && bytes[i + 2] == '5' && (bytes[i + 3] | 0x20) == 'c')) return row;
    if (n == '{' || n == '}') {
      ++i;
      continue;
    }
    // A nested row ends before the cell that holds its table does.
    if (nested && (WordAt(bytes, i + 1, end, "CELL", false) || WordAt(bytes, i + 1, end, "ROW", false))) return row;
    if (!WordAt(bytes, i + 1, end, word, false)) continue;
    row.at = static_cast<int32_t>(i + 1);
    // The groups opened since the lowest point of the way hold the word: their ends belong with it.
    const int64_t after = RowUnitEnd(bytes, i + 1 + static_cast<int64_t>(word.size()), end, depth - lowest, nested);
    row.after = static_cast<int32_t>(after + 1);
    return row;
  }
  return row;
}

bool TQzFieldScanner::TakeRowStart(String& prefix) {
  TQzRow* row = rows_.RowOfParagraph();
  if (!row || !row->start.Valid() || row->start.pnt >= FKwdPnt) return false;
  const TQzRowMark start = row->start;
  if (VisibleTextBetween(start.pnt, FKwdPnt)) return false;
  // Only template stretches, table markers and stepped-over groups were recorded since the row
  // began (anything else is a field, which the reader sees): the command takes their bytes instead.
  FItems.Withdraw(start.cmPos, start.lastId);
  if (start.stretch) {
    const int32_t cursor = FSource.Fpnt;
    FSource.Fpnt = start.pnt;
    FItems.CmSaveBlocItem();
    FSource.Fpnt = cursor;
  }
  prefix = TCodePage::Current().Decode(FSource.Bytes() + start.pnt - 1, static_cast<size_t>(FKwdPnt - start.pnt));
  rows_.StartTaken(*row, FSource.Fpnt);
  return true;
}

bool TQzFieldScanner::TakeRowEnd(int32_t sectionStart, String& suffix) {
  const int level = rows_.Level();
  const TQzRow* open = rows_.RowOfParagraph();
  if (!open || (sectionStart > open->begin && sectionStart != open->taker)) return false;
  const int32_t from = FSource.Fpnt;
  const TRowEnd row = FindRowEnd(from, level);
  if (row.at == 0 || HasVisibleText(TemplateText(from, row.at), FUnicodeSkipCount)) return false;
  suffix = TCodePage::Current().Decode(FSource.Bytes() + from - 1, static_cast<size_t>(row.after - from));
  // The cursor passes over these bytes: their groups count for the \uc state here.
  String fld, codes;
  CutRtString(TemplateText(from, row.after), fld, codes);
  FLastBoundaryPnt = row.at;
  FSource.Fpnt = row.after;
  if (level == 1) {
    FInTable = false;
    FTableRowOpen = false;
  }
  rows_.RowEnds(level, row.at, TQzRowMark());
  takenRowEnd_ = level;
  return true;
}

// --- document tables -----------------------------------------------------------------------------

void TQzFieldScanner::ReadEntryGroups(TStringList& list, bool bareEntries) {
  const TCodePage& cp = TCodePage::Current();
  String line;
  String bare;  // an entry written without braces, from its \fN on
  const auto endBare = [&] {
    if (!bare.empty()) list.Add(u"{" + bare + u"}");
    bare.clear();
  };
  for (;;) {
    uint8_t c = ReadFb();
    if (c == kEndOfTemplate || c == '}') {
      endBare();
      return;
    }
    if (c == '\\') {
      const uint8_t n = PeekFb();
      if (bare.empty() && bareEntries && (n == 'f' || n == 'F')) {
        const TLookAhead a = Look();
        if (AsciiDigit(a.c[1])) bare = u"\\";
        continue;
      }
      if (!bare.empty()) bare += u'\\';
      if (n == '{' || n == '}' || n == '\\') {
        const uint8_t escaped = ReadFb();
        if (!bare.empty()) bare += cp.ToChar(escaped);
      }
      continue;
    }
    if (c != '{') {
      // Text outside an entry group is not kept, unless it is an entry without braces.
      if (!bare.empty()) {
        bare += cp.ToChar(c);
        if (c == ';') endBare();
      }
      continue;
    }
    line.assign(1, u'{');
    ReadGroupRest(line);
    if (bare.empty())
      list.Add(line);
    else
      bare += line;  // a group inside an entry without braces, such as {\*\panose ...}
  }
}

void TQzFieldScanner::ProcessFontTable() {
  FlushStretch();
  SkipLookAhead(8);  // \fonttbl
  ReadEntryGroups(*FTables.FRTFFont, true);
  // The template's text was written for the fonts as the template declares them.
  NoteDoubleByteFonts();
  FTables.SettleFontCharsets(FCharset);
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
  SkipLookAhead(9);  // \colortbl
  String text;
  if (!ReadGroupRest(text)) throw EBadRtfFormat(std::string_view("Can't read color table from input file"));

  TQzColorStringList& colors = *FTables.FRTFColor;
  const size_t backslash = text.find(u'\\');
  if (backslash != String::npos && backslash >= 1) colors.Add(text.substr(0, backslash));
  const std::vector<int32_t> reds = ComponentValues(text, u"red", String::npos);
  const std::vector<int32_t> greens = ComponentValues(text, u"green", reds.size());
  const std::vector<int32_t> blues = ComponentValues(text, u"blue", reds.size());
  for (size_t k = 0; k < reds.size(); ++k) {
    TQzColor color;
    color.SetFr(static_cast<uint8_t>(reds[k]));
    color.SetFg(static_cast<uint8_t>(k < greens.size() ? greens[k] : 0));
    color.SetFb(static_cast<uint8_t>(k < blues.size() ? blues[k] : 0));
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
  SkipLookAhead(11);  // \stylesheet
  ReadEntryGroups(*FTables.FRTFStyle, false);
  FItems.CmSaveStyleSheet();
  FTables.FIsStyle = true;
}

void TQzFieldScanner::ProcessDocInfo() {
  FlushStretch();
  SkipLookAhead(5);  // \info
  ReadEntryGroups(*FTables.FRTFDocInfo, false);
  FItems.CmSaveDocInfo();
  FTables.FIsDocInfo = true;
}

// --- field text ----------------------------------------------------------------------------------

void TQzFieldScanner::CutRtString(StringView rtstring, String& fldstring, String& outstring) {
  qz::CutRtString(rtstring, fldstring, outstring, FUnicodeSkipCount, FUcStack);
}

String TQzFieldScanner::KillPar() { return qz::KillPar(*this); }

void TQzFieldScanner::NextField(TQzFieldText& field) {
  field.testf = GetNextReportField();
  if (!field.testf.empty()) ++shapeFields_;
  field.Start = field.testf.empty() ? 0 : FKwdPnt;
  CutRtString(field.testf, field.fldname, field.fldoutstr);
}

}  // namespace qz
