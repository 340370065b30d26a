#pragma once
// The report field scanner. Each call walks the template from the cursor to the next report field
// (text between two backslashes that the document shows as text) and returns the field's raw text.
// On its way it records the template stretches it passes, the table markers, the groups it steps
// over and the places of the document tables in the item stream, reads the document tables into
// their lists, and keeps track of the RTF \uc setting that the field text extraction continues.
#include <array>
#include <cstdint>

#include "common/options.h"
#include "platform/codepage.h"
#include "platform/ustring.h"
#include "rtf/doctables.h"
#include "rtf/intstack.h"
#include "rtf/tablerows.h"
#include "io/templatereader.h"
#include "io/templatesource.h"
#include "program/itemstream.h"

namespace qz {

class TQzFieldScanner : public TQzTemplateReader {
public:
  // Fields longer than this (in characters of raw text) are not fields: the start is abandoned.
  static constexpr size_t kMaxFieldLength = 10000;
  // The recognisers never look further ahead than this.
  static constexpr int kLookAhead = 20;

  // `options` and `charset` are the report's settings, read when they are needed.
  TQzFieldScanner(TQzTemplateSource& source, TQzItemWriter& items, TQzDocTables& tables,
                  const TQzRTFOptions& options, const TQzFontCharset& charset);

  // Start of a compile pass: no field and no boundary seen, \uc 1 with no saved values, no table
  // open. (The four document-table flags belong to the tables and are cleared with them.) The
  // template's double-byte code page, if any, is taken from its \ansicpgN or else from the
  // process-wide page.
  void ResetScanState() override;

  // The raw text of the next field, the cursor left after its closing delimiter. Empty when the
  // template ended first or when a field start was abandoned (then the cursor stands after the
  // opening delimiter, which has become part of a template stretch).
  String GetNextReportField();
  // The next field, its text separated from its RTF codes (GetNextReportField, then CutRtString).
  void NextField(TQzFieldText& field) override;

  // Field text extraction with this scanner's \uc state (see template/fieldtext.h).
  void CutRtString(StringView rtstring, String& fldstring, String& outstring);
  String KillPar() override;

  // Where a forward read for the paragraph mark after a block command stopped.
  struct TForwardStop {
    enum TKind { kMark, kField, kCell, kEnd };  // kCell: the end of a cell or row comes first
    TKind kind = kEnd;
    int32_t at = 0;     // kMark: the backslash of the mark
    int32_t after = 0;  // kMark: the position after the mark (and the space that ends \par)
  };
  // Reads from template position `from` to the paragraph mark that ends the paragraph (\par, or a
  // backslash followed by a line end) and stops early at a field delimiter, which is visible text,
  // and at the end of a cell or row, which has no mark to take.
  TForwardStop ReadToParagraphEnd(int32_t from) const;
  // Whether the template bytes [from, to) hold text the reader sees. Calls with the same `from` and
  // a growing `to` (as a paragraph is compiled field by field) read each byte about once.
  bool VisibleTextBetween(int32_t from, int32_t to);

  // Table rows repeated by a scan or kept by an IF. A command that is the first thing a table row
  // shows takes the row's start with it: TakeRowStart gives the RTF from the row's start (its
  // \trowd, the end of the row before it, or for a row of a nested table the first paragraph of its
  // level) up to the command's opening delimiter and withdraws the items recorded for it, so that
  // the command can write it on every pass. An end command that is the last thing its row shows
  // takes the row's end: TakeRowEnd moves the cursor past the \row or \nestrow that ends the row (and
  // past the closing braces of the groups opened on the way that hold it, and a nested row's
  // {\nonesttables ...}) and gives that RTF; only when the part of the block that the end command
  // closes, which begins at template position `sectionStart`, holds the whole row (it began before
  // the row, or its command took the row's start). Both give false, changing nothing, when the
  // command does not stand so.
  bool TakeRowStart(String& prefix) override;
  bool TakeRowEnd(int32_t sectionStart, String& suffix) override;
  // After a block's opening command: a paragraph that began before it counts from the command on.
  void NoteBlockStart() override {
    if (FLastBoundaryPnt == -1) FLastBoundaryPnt = FKwdPnt;
  }

  // The next byte at the cursor, skipping bytes below 32 other than LF and TAB; 26 at the end of
  // the template (the cursor then stays at the end).
  uint8_t ReadFb() {
    const uint8_t* bytes = FSource.Bytes();
    int32_t& p = FSource.Fpnt;
    while (p <= FSource.Length()) {
      const uint8_t c = bytes[p - 1];
      ++p;
      if (c >= 32 || c == 10 || c == 9) return c;
    }
    return 26;
  }
  // The byte ReadFb would deliver, without moving.
  uint8_t PeekFb() const;
  // The next `n` characters from the cursor without moving it, skipping every byte below 32 but TAB;
  // character 26 for each position past the end.
  String getns(int n) const;
  // Steps over a group whose `{` was just read: nested groups, escaped braces and \bin data
  // included. The cursor ends after the group's closing brace, or at the end of the template.
  void SkipBlock();
  // Moves the cursor past the next `n` characters that the look-ahead shows (control bytes such as
  // line breaks between them are passed over too).
  void SkipLookAhead(int n);

  // Take over the first font table, colour table, style sheet and information group. Each is called
  // with the cursor after the group's `{`, consumes the group, records the table's item after it
  // and sets the table's flag.
  void ProcessFontTable();
  void ProcessColorTable();
  void ProcessStyleSheet();
  void ProcessDocInfo();

  TQzTemplateSource& Source() { return FSource; }
  // The template bytes in [from, to) as characters, skipping what ReadFb skips.
  String TemplateText(int32_t from, int32_t to) const;

  // Scan state.
  int32_t FKwdPnt = -1;           // opening delimiter of the last field found
  int32_t FLastBoundaryPnt = -1;  // backslash of the last boundary control word seen
  int32_t FQuoteIndex = 0;        // kind of the quote open in the current field
  int32_t FQuoteSkip = 0;         // template bytes of the quote token just recognised
  String FQuoteStr;               // text appended to the field for that token
  bool FInTable = false;
  bool FTableRowOpen = false;
  int32_t FUnicodeSkipCount = 1;
  TQzIntStack FUcStack;
  // The template's double-byte code page (932, 936, 949, 950), nullptr for a single-byte one. In such
  // a page a lead byte and the byte after it are one character, even when that byte is a backslash.
  const TCodePage* FDoubleByte = nullptr;
  // In a template of a single-byte page whose fonts include double-byte character sets (a Western
  // document with Japanese or Chinese text): the bytes that begin a character in one of those fonts.
  std::array<bool, 256> FFontLeadBytes{};
  bool FFontDoubleByte = false;

private:
  // Upper-cased look-ahead from the cursor, as getns delivers it.
  struct TLookAhead {
    uint8_t c[kLookAhead];
  };
  TLookAhead Look() const;
  // Whether the `\` or `{` before `next` begins nothing that the recognisers react to, as the
  // bytes from `next` up to `limit` show: a control word whose first letter begins none of their
  // words, a group that does not open with such a word. False where the look-ahead would pass over a
  // control byte or reach `limit`: the recognisers decide then.
  [[gnu::always_inline]] bool BeginsNothing(uint8_t ch, const uint8_t* next, const uint8_t* limit) const;
  // Passes the cursor over what only joins the template stretch (in a single-byte page): plain
  // text, control bytes, closing braces, and backslashes and braces that begin nothing.
  void PassText();

  // The upper-cased look-ahead from `from` through the first character that is no letter (or
  // kWordLook characters), the rest filled with character 26: all that the recognisers of control
  // words after a backslash read. `cut` tells that the bytes ended at `limit` before the word did.
  static constexpr int kWordLook = 8;
  struct TWordLook {
    uint8_t c[kWordLook];
  };
  [[gnu::always_inline]] static TWordLook LookWord(const uint8_t* from, const uint8_t* limit, bool& cut);
  // Passes over the `{`, `\` or `}` at `at`, followed by template bytes up to `limit` (the template's
  // last ones when `last`), when it only joins the template stretch; false when the recognisers must
  // see it. `p` is the template position after `at`.
  [[gnu::always_inline]] bool PassesOver(const uint8_t* at, const uint8_t* limit, bool last, int32_t p);
  // A backslash before `next` (template position `p`) that begins \par, \cell, \line, \page or \sect
  // (a boundary, which is noted) or another word that begins as one of them: true when nothing more
  // happens there.
  bool PassesBoundaryWord(const uint8_t* next, const uint8_t* limit, bool last, int32_t p);

  // Recognisers: `ch` is the byte just read, `a` the look-ahead after it (for the words after a
  // backslash, a TWordLook or a TLookAhead).
  bool FontTable(uint8_t ch, const TLookAhead& a) const;
  bool ColorTable(uint8_t ch, const TLookAhead& a) const;
  bool StyleSheet(uint8_t ch, const TLookAhead& a) const;
  bool DocInfo(uint8_t ch, const TLookAhead& a) const;
  bool NeedToSkipBlock(uint8_t ch, const TLookAhead& a) const;
  bool TableRow(uint8_t ch, const uint8_t* a) const;
  bool TableEndRow(uint8_t ch, const uint8_t* a) const;
  bool InTbl(uint8_t ch, const uint8_t* a) const;
  bool Pard(uint8_t ch, const uint8_t* a) const;
  bool Uc(uint8_t ch, const uint8_t* a) const;
  bool IsBoundary(uint8_t ch, const uint8_t* a);  // moves FLastBoundaryPnt
  bool isBackSlash(uint8_t ch, const TLookAhead& a) const;
  // Quote tokens: on a match they set FQuoteSkip and FQuoteStr (and, opening, FQuoteIndex).
  bool OpeningQuote(uint8_t ch, const TLookAhead& a);
  bool ClosingQuote(uint8_t ch, const TLookAhead& a);
  void ClearQuote();

  // Reads a field whose opening delimiter begins with the backslash just read.
  String ReadFieldBody();
  // Passes over the rest of a field delimiter whose backslash was just read: a second backslash, or
  // the quote and digits of `\'5c`.
  void PassDelimiterRest();
  // Appends the rest of the group whose `{` was just read to `text`, through its closing brace
  // (escaped braces are text); false when the template ends first.
  bool ReadGroupRest(String& text);
  // Reads the entry groups of a font table, style sheet or information group into `list`. With
  // `bareEntries`, entries written without braces (\f1\fnil Name;) are read too, as braced lines.
  void ReadEntryGroups(TStringList& list, bool bareEntries);

  // Double-byte text: whether `b` is a lead byte of the template's page, and how many bytes at the
  // cursor are its trail (a hex escape, or a raw byte that is no backslash or brace; 0 for none).
  bool LeadByte(int b) const { return FDoubleByte && b >= 0 && FDoubleByte->IsLeadByte(static_cast<uint8_t>(b)); }
  int32_t TrailLength() const;
  // The byte a hex escape stands for when the look-ahead after a backslash holds one, else -1.
  static int HexEscape(const TLookAhead& a);
  // Whether the \'5c whose backslash was just read is the second byte of a character of a
  // double-byte font: it follows the hex escape of one of FFontLeadBytes.
  bool TrailOfFontLead() const;
  // After the font table: the lead bytes of its double-byte fonts, unless the page is double-byte.
  void NoteDoubleByteFonts();
  // The raw byte at the cursor, 26 at the end of the template.
  uint8_t RawAt(int32_t pnt) const { return pnt >= 1 && pnt <= FSource.Length() ? FSource.Bytes()[pnt - 1] : 26; }

  // Where the row of table level `level` that the cursor stands in ends: the backslash of its \row
  // (\nestrow in a nested table) and the position after it and after what belongs with it; `at` 0
  // when a field, the end of the template or (in a nested table) the end of an outer cell or row
  // comes first.
  struct TRowEnd {
    int32_t at = 0;
    int32_t after = 0;
  };
  TRowEnd FindRowEnd(int32_t from, int level) const;
  // The item writer as it stands, for template position `pnt` (at or after the last record).
  TQzRowMark Mark(int32_t pnt) const;
  // A boundary control word at `pnt`: the last boundary, and the paragraphs, cells and rows it ends.
  enum class TBoundary { kOther, kParagraph, kCell, kNestedCell };
  void NoteBoundary(int32_t pnt, TBoundary kind);
  // What a boundary word that BoundaryWord recognises ends (`a` its look-ahead, 8 bytes or more).
  static TBoundary BoundaryKind(const uint8_t* a);
  // Paragraph properties and row ends after a backslash (`a` the look-ahead after it) that the
  // table rows follow.
  void NoteParagraphWord(const uint8_t* a);
  // A {\field ...} group whose instruction is SHAPE: a text frame as LibreOffice writes it, whose
  // result holds the frame's text. The cursor stands after the `{`.
  bool ShapeField() const;
  // A group that NeedToSkipBlock names but that holds the text of a shape: a SHAPE field, or the
  // result of a shape whose text held fields.
  bool HoldsShapeText(const TLookAhead& a) const;

  // Template stretches are recorded lazily: consecutive stretches merge into one record anyway, so
  // only the end of the last one is noted and written before any other record.
  void NoteStretch() { NoteStretch(FSource.Fpnt); }
  void NoteStretch(int32_t end) {
    stretchPending_ = true;
    stretchEnd_ = end;
  }
  void FlushStretch();

  TQzTemplateSource& FSource;
  TQzItemWriter& FItems;
  TQzDocTables& FTables;
  const TQzRTFOptions& FOptions;
  const TQzFontCharset& FCharset;
  bool stretchPending_ = false;
  int32_t stretchEnd_ = 0;
  TQzTableRows rows_;
  // A command took the end of a row of this level: the next row of the level begins where the scan
  // goes on, after the command's records (0 for none).
  int takenRowEnd_ = 0;
  // Fields found since the last shape began ({\shp ...}): its text holds fields, so its result, the
  // text for readers without shapes, is searched too.
  int32_t shapeFields_ = 0;
  // VisibleTextBetween: visible text was found in [visibleFrom_, visibleBy_).
  int32_t visibleFrom_ = -2;
  int32_t visibleBy_ = -1;
};

}  // namespace qz
