#pragma once
// The document's font table, colour table, style sheet and information group, taken apart by the
// scanner and written back whole at their places in the final assembly.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/stringlist.h"
#include "platform/tobject.h"
#include "platform/streams.h"

namespace qz {

class TQzColor : public TObject {
public:
  uint8_t fr = 0, fg = 0, fb = 0;
  // Blue in the high byte, red in the low byte.
  uint32_t GetColor() const { return (uint32_t(fb) << 16) | (uint32_t(fg) << 8) | fr; }
  void SetColor(uint32_t value) {
    fr = value & 0xFF;
    fg = (value >> 8) & 0xFF;
    fb = (value >> 16) & 0xFF;
  }
  void SetFr(uint8_t v) { fr = v; }
  void SetFg(uint8_t v) { fg = v; }
  void SetFb(uint8_t v) { fb = v; }
};

using TQzColorArray = std::vector<TQzColor>;

class TQzFontStringList : public TStringList {};
class TQzMergeTables;

// The character set that a report declares for the fonts of its output (the published property
// Charset, 1 by default). Until a value is set, every font keeps the character set its template
// gave it: the fonts of one document may serve different scripts.
class TQzFontCharset {
public:
  TQzFontCharset& operator=(uint8_t value) {
    value_ = value;
    set_ = true;
    return *this;
  }
  operator uint8_t() const { return value_; }
  // Whether a value was set, so that the fonts are declared with it.
  bool IsSet() const { return set_; }
  // The default again: fonts keep their own character sets.
  void Reset() { *this = TQzFontCharset(); }

private:
  uint8_t value_ = 1;
  bool set_ = false;
};

class TQzColorStringList : public TStringList {
public:
  // Index of the line equal to `s` (any letter case); otherwise `s` is appended (after the auto
  // colour line ";" when the list is empty) and its new index returned.
  int UseColor(StringView s);
};

// A piece of the run pass's output: the bytes from n1 up to n2, then table `id` as it stood when
// the run pass reached its place (`written`, which follows n2 in the output; none for the
// information group and the closing record).
struct TQzOutTabRec {
  int64_t n1 = 0;
  int64_t n2 = 0;
  int32_t id = 0;
  std::shared_ptr<const ByteArray> written;
  int64_t WrittenSize() const { return written ? static_cast<int64_t>(written->size()) : 0; }
};

class TQzDocTables {
public:
  TQzDocTables();

  // Creates the four empty lists (start of an execution).
  void CreateLists();
  // Frees the lists and clears flags, colours and the output table (end of an execution).
  void FreeLists();

  // Appends the segment of the temporary stream up to its current position, followed by table
  // `fid`, which is written there at once as it stands now: most reports add no font, colour or
  // style while they run, and their output is then complete when the run pass ends.
  void SaveToOutTable(int32_t fid, TStream& tmp);
  void OutFontTable(TStream& out) const;
  void OutColorTable(TStream& out) const;
  void OutStyle(TStream& out) const;
  // After the font table is read: every entry's \fcharsetN must have its digits (else
  // EBadRtfFormat "Can't read font table from input file"); with `charset` set, each entry but a
  // symbol font's (character set 2, whose characters are pictures, not letters) declares it.
  void SettleFontCharsets(const TQzFontCharset& charset);
  // The character set that SettleFontCharsets declared for the fonts, if it declared one.
  std::optional<uint8_t> DeclaredCharset() const { return declaredCharset_; }
  // The character set of each font entry that declares one (as far as it is a number), in the
  // order of the table.
  std::vector<int> FontCharsets() const;
  // The bytes of table `id` as the writers above give them now (none for other ids).
  ByteArray TableBytes(int32_t id) const;
  // Makes `target` the report: the run pass's output `run` with every table in its final form. When
  // the run pass wrote straight into the target (the same stream), only what follows a table that
  // grew is moved. The target stands at the report's end afterwards.
  void Assemble(TStream& run, TStream& target) const;

  std::unique_ptr<TQzFontStringList> FRTFFont;
  std::unique_ptr<TQzColorStringList> FRTFColor;
  std::unique_ptr<TStringList> FRTFStyle;
  std::unique_ptr<TStringList> FRTFDocInfo;
  bool FIsFontTable = false;
  bool FIsColorTable = false;
  bool FIsStyle = false;
  bool FIsDocInfo = false;
  TQzColorArray FDocColorTable;
  uint16_t FDocColorCount = 0;
  TQzColorArray FColorTable;  // the fixed 16-colour palette
  uint16_t FColorCount = 16;
  std::vector<TQzOutTabRec> FOutTab;
  // What the fragment merge keeps between the fragments of one execution (merge/insert.cpp).
  std::shared_ptr<TQzMergeTables> FMergeTables;

private:
  // Writes the run output from `from` to `end` into `target` with every table that changed since it
  // was written replaced; `src` holds the run output from position `base` on.
  void CopyWithFinalTables(TStream& src, int64_t base, TStream& target, int64_t from, int64_t end) const;
  bool Unchanged(const TQzOutTabRec& rec) const;

  std::optional<uint8_t> declaredCharset_;
  // The last table written for each id, shared by the records of a table repeated in a scan.
  std::shared_ptr<const ByteArray> lastWritten_[3];
  // The tables in their final form, while Assemble runs.
  mutable ByteArray final_[3];
};

}  // namespace qz
