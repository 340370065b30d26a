/*
 * Keeps the font, colour and style lists of an RTF document and writes them into the report twice
 * over: as they stand while the run pass goes, and in their last form at the end. SaveToOutTable
 * notes where each table lands in the output and which bytes were written there. Assemble then
 * builds the last form of each table and compares it with those bytes, so only tables that changed
 * are replaced. The lists must exist, through CreateLists, before fonts are settled, and FreeLists
 * returns the object to its state between executions.
 */
#include "rtf/doctables.h"

#include <algorithm>
#include <cstring>

#include "common/conscom.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "values/chars.h"

namespace qz {

int TQzColorStringList::UseColor(StringView s) {
  const int i = IndexOf(s);
  if (i >= 0) return i;
  // The auto colour takes index 0, so the first colour added to an empty list gets index 1.
  if (Count() == 0) Add(u";");
  return Add(String(s));
}

TQzDocTables::TQzDocTables() {
  // Each row is red, green, blue: entry 1, {0, 0, 255}, gives 0xFF0000 from GetColor.
  static constexpr uint8_t palette[16][3] = {
      {0, 0, 0},     {0, 0, 255},   {0, 255, 255}, {0, 255, 0},   {255, 0, 255}, {255, 0, 0},
      {255, 255, 0}, {255, 255, 255}, {0, 0, 128}, {0, 128, 128}, {0, 128, 0},   {128, 0, 128},
      {128, 0, 0},   {128, 128, 0}, {128, 128, 128}, {192, 192, 192}};
  FColorTable.resize(16);
  for (int i = 0; i < 16; ++i) {
    FColorTable[i].fr = palette[i][0];
    FColorTable[i].fg = palette[i][1];
    FColorTable[i].fb = palette[i][2];
  }
}

void TQzDocTables::CreateLists() {
  FRTFFont = std::make_unique<TQzFontStringList>();
  FRTFColor = std::make_unique<TQzColorStringList>();
  FRTFStyle = std::make_unique<TStringList>();
  FRTFDocInfo = std::make_unique<TStringList>();
}

// The palette in FColorTable stays, because CreateLists does not fill it again.
void TQzDocTables::FreeLists() {
  FRTFFont.reset();
  FRTFColor.reset();
  FRTFStyle.reset();
  FRTFDocInfo.reset();
  FIsFontTable = FIsColorTable = FIsStyle = FIsDocInfo = false;
  FDocColorTable.clear();
  FDocColorCount = 0;
  FOutTab.clear();
  FMergeTables.reset();
  for (auto& last : lastWritten_) last.reset();
  declaredCharset_.reset();
}

namespace {
// Slot of a table id in the per-table arrays, -1 for ids without a table.
int TableSlot(int32_t id) { return id >= -19 && id <= -17 ? -17 - id : -1; }

void AppendTable(ByteArray& out, const char* head, const TStringList* lines) {
  out.insert(out.end(), head, head + std::strlen(head));
  // A list that was not created still gives a closed, empty group such as {\fonttbl}.
  if (lines)
    for (int i = 0; i < lines->Count(); ++i) TCodePage::Current().EncodeInto(lines->Strings(i), out);
  out.push_back('}');
}

// Copies the bytes of `src` from `from` to `to` into `target` at its position.
void CopyRange(TStream& src, int64_t from, int64_t to, TStream& target) {
  if (to <= from) return;
  src.SetPosition(from);
  target.CopyFrom(src, to - from);
}
}  // namespace

ByteArray TQzDocTables::TableBytes(int32_t id) const {
  ByteArray b;
  switch (id) {
    case -17:
      AppendTable(b, "{\\fonttbl", FRTFFont.get());
      // A template without a colour table has no place of its own for one, so colours added
      // meanwhile go out right behind the font table.
      if (!FIsColorTable && FRTFColor && FRTFColor->Count() > 0) AppendTable(b, "{\\colortbl", FRTFColor.get());
      break;
    case -18: AppendTable(b, "{\\colortbl", FRTFColor.get()); break;
    case -19: AppendTable(b, "{\\stylesheet", FRTFStyle.get()); break;
    default: break;  // -20 (information group) and 0 insert nothing
  }
  return b;
}

namespace {

// Where the digits of the first \fcharset of a font entry stand: [from, to); false when the entry
// declares none. Raises EBadRtfFormat when the digits are missing.
bool FindCharset(StringView entry, size_t& from, size_t& to) {
  const size_t at = entry.find(u"fcharset");
  if (at == StringView::npos) return false;
  // 8 is the length of "fcharset". In {\f0\fcharset204 Arial;} the word is found at 5, so the
  // digits 204 stand in [13, 16).
  from = to = at + 8;
  while (to < entry.size() && Digit(entry[to])) ++to;
  if (to == from) throw EBadRtfFormat(std::string_view("Can't read font table from input file"));
  return true;
}

}  // namespace

void TQzDocTables::SettleFontCharsets(const TQzFontCharset& charset) {
  TQzFontStringList& fonts = *FRTFFont;
  if (charset.IsSet()) declaredCharset_ = charset;
  const String declared = IntToStr(charset);
  for (int i = 0; i < fonts.Count(); ++i) {
    const String& entry = fonts.Strings(i);
    size_t from = 0, to = 0;
    // FindCharset comes first so that an entry without digits raises even when no character set is
    // to be declared.
    if (!FindCharset(entry, from, to) || !charset.IsSet()) continue;
    if (StringView(entry).substr(from, to - from) == u"2") continue;
    String rewritten = entry;
    rewritten.replace(from, to - from, declared);
    fonts.SetStrings(i, std::move(rewritten));
  }
}

// Reads the entries as they stand now, so a caller that wants the template's own character sets
// must ask before SettleFontCharsets rewrites them.
std::vector<int> TQzDocTables::FontCharsets() const {
  std::vector<int> charsets;
  if (!FRTFFont) return charsets;
  for (int i = 0; i < FRTFFont->Count(); ++i) {
    const String& entry = FRTFFont->Strings(i);
    size_t from = 0, to = 0;
    if (int charset = 0; FindCharset(entry, from, to) && TryStrToInt(StringView(entry).substr(from, to - from), charset))
      charsets.push_back(charset);
  }
  return charsets;
}

void TQzDocTables::SaveToOutTable(int32_t fid, TStream& tmp) {
  TQzOutTabRec rec;
  // A segment starts behind the previous table: with that one at 100 and 40 bytes long, n1 is 140.
  rec.n1 = FOutTab.empty() ? 0 : FOutTab.back().n2 + FOutTab.back().WrittenSize();
  rec.n2 = tmp.Position();
  rec.id = fid;
  if (const int slot = TableSlot(fid); slot >= 0) {
    ByteArray now = TableBytes(fid);
    std::shared_ptr<const ByteArray>& last = lastWritten_[slot];
    // A changed table gets a new buffer instead of overwriting the old one, since earlier records
    // still point to the bytes they wrote. An unchanged one is shared.
    if (!last || *last != now) last = std::make_shared<const ByteArray>(std::move(now));
    rec.written = last;
    tmp.WriteBuffer(last->data(), static_cast<int64_t>(last->size()));
  }
  FOutTab.push_back(std::move(rec));
}

void TQzDocTables::OutFontTable(TStream& out) const {
  const ByteArray b = TableBytes(-17);
  out.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void TQzDocTables::OutColorTable(TStream& out) const {
  const ByteArray b = TableBytes(-18);
  out.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void TQzDocTables::OutStyle(TStream& out) const {
  const ByteArray b = TableBytes(-19);
  out.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

// Compares with final_, so it holds only once Assemble has filled that. Records without a table
// count as unchanged and have no written bytes to look at.
bool TQzDocTables::Unchanged(const TQzOutTabRec& rec) const {
  const int slot = TableSlot(rec.id);
  return slot < 0 || *rec.written == final_[slot];
}

void TQzDocTables::CopyWithFinalTables(TStream& src, int64_t base, TStream& target, int64_t from, int64_t end) const {
  int64_t pending = from;  // the run output from here on goes out as it is, up to the next change
  for (const TQzOutTabRec& rec : FOutTab) {
    // Skipping leaves `pending` where it is, so an unchanged table goes out with the text around
    // it in the next copy.
    if (rec.n2 < from || Unchanged(rec)) continue;
    CopyRange(src, pending - base, rec.n2 - base, target);
    const ByteArray& table = final_[TableSlot(rec.id)];
    target.WriteBuffer(table.data(), static_cast<int64_t>(table.size()));
    // Resumes after the old table, whatever the new one's size: 40 bytes written at 100 and grown
    // to 55 put 55 bytes out, and copying goes on from 140.
    pending = rec.n2 + rec.WrittenSize();
  }
  CopyRange(src, pending - base, end - base, target);
}

void TQzDocTables::Assemble(TStream& run, TStream& target) const {
  // The closing record of the run pass marks the end of its output.
  const int64_t end = FOutTab.empty() ? run.Size() : FOutTab.back().n2 + FOutTab.back().WrittenSize();
  // Must come before the first call of Unchanged, which reads these.
  for (int32_t id = -17; id >= -19; --id) final_[TableSlot(id)] = TableBytes(id);
  if (&run != &target) {
    target.SetPosition(0);
    CopyWithFinalTables(run, 0, target, 0, end);
    return;
  }
  // Written in place: the output is complete unless a table grew during the run; then everything
  // after the first such table moves, through a temporary file.
  const auto changed = std::find_if(FOutTab.begin(), FOutTab.end(), [&](const TQzOutTabRec& r) { return !Unchanged(r); });
  if (changed == FOutTab.end()) {
    target.SetPosition(end);
    return;
  }
  const int64_t from = changed->n2;
  // A longer table written in place would run over output not yet read, so the tail is copied out
  // before the target is cut at `from`.
  const std::unique_ptr<TFileStream> rest = TFileStream::CreateUnnamed(TFileStream::TemporaryFolder());
  CopyRange(run, from, end, *rest);
  target.SetSize(from);
  target.SetPosition(from);
  // `rest` begins with the byte that stood at `from`, hence that base; record positions still
  // count from the start of the run output.
  CopyWithFinalTables(*rest, from, target, from, end);
}

}  // namespace qz
