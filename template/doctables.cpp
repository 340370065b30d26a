/*
 * Keeps the template's font, colour, style and information tables and splices them into the
 * finished report. During the run SaveToOutTable divides the output into consecutive segments, and
 * Assemble later copies these to the target with the matching table after each. CreateLists has to
 * come before the lists are filled, and FreeLists drops them with all positions and flags.
 */
#include "template/doctables.h"

namespace qz {

int TQzColorStringList::UseColor(StringView s) {
  const int i = IndexOf(s);
  if (i >= 0) return i;
  // The bare semicolon takes index 0, RTF's automatic colour, so the first real colour gets index
  // 1.
  if (Count() == 0) Add(u";");
  return Add(String(s));
}

TQzDocTables::TQzDocTables() {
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

void TQzDocTables::FreeLists() {
  FRTFFont.reset();
  FRTFColor.reset();
  FRTFStyle.reset();
  FRTFDocInfo.reset();
  FIsFontTable = FIsColorTable = FIsStyle = FIsDocInfo = false;
  FDocColorTable.clear();
  FDocColorCount = 0;
  FOutTab.clear();
}

void TQzDocTables::SaveToOutTable(int32_t fid, TStream& tmp) {
  TQzOutTabRec rec;
  // Segments join without gaps: tables met at 120 and 300 give 0 to 120 and 120 to 300.
  rec.n1 = FOutTab.empty() ? 0 : FOutTab.back().n2;
  rec.n2 = static_cast<int32_t>(tmp.Position());
  rec.id = fid;
  FOutTab.push_back(rec);
}

namespace {
void WriteTable(TQzTemplateChannel& out, const char* head, const TStringList* lines) {
  out.wr(head);
  if (lines)
    for (int i = 0; i < lines->Count(); ++i) out.wr(lines->Strings(i));
  out.wr("}");
}
}  // namespace

void TQzDocTables::OutFontTable(TQzTemplateChannel& out) const {
  WriteTable(out, "{\\fonttbl", FRTFFont.get());
  // A template without its own colour table has no place noted for one, so colours in the list go
  // out right after the fonts.
  if (!FIsColorTable && FRTFColor && FRTFColor->Count() > 0) OutColorTable(out);
}

void TQzDocTables::OutColorTable(TQzTemplateChannel& out) const { WriteTable(out, "{\\colortbl", FRTFColor.get()); }

void TQzDocTables::OutStyle(TQzTemplateChannel& out) const { WriteTable(out, "{\\stylesheet", FRTFStyle.get()); }

void TQzDocTables::Assemble(TQzTemplateChannel& out) const {
  TStream& tmp = *out.TmpStream();
  TStream& target = *out.Outf();
  target.SetPosition(0);
  tmp.SetPosition(0);
  if (FOutTab.empty()) {
    target.CopyFrom(tmp, tmp.Size());
    return;
  }
  // The source is read straight on, and output behind the last record is not copied, so a final
  // record has to mark the end.
  for (const TQzOutTabRec& rec : FOutTab) {
    if (rec.n2 - rec.n1 > 0) target.CopyFrom(tmp, rec.n2 - rec.n1);
    switch (rec.id) {
      case -19: OutStyle(out); break;
      case -18: OutColorTable(out); break;
      case -17: OutFontTable(out); break;
      default: break;  // -20 (information group) and 0 insert nothing
    }
  }
}

}  // namespace qz

