#include "merge/insert.h"

#include "merge/groupreader.h"
#include "merge/renumbering.h"
#include "platform/codepage.h"
#include "rtf/doctables.h"

namespace qz {

// The renumbering tables the last fragment merged into a report left, each as a new merge would
// seed it from the report's list that the merge wrote: while a list stays as written, the next
// merge starts from its table instead of seeding one, and writes back only the entries it adds.
// So a fragment costs what it brings, not what the report's tables hold.
class TQzMergeTables {
public:
  TQzReplTables Tables;
  uint64_t FontVersion = 0, ColorVersion = 0, StyleVersion = 0;  // of the lists as written
};

namespace {

// Seeds `table` from `list` unless the list is as the last merge wrote it; the entries the list
// holds already (0 when seeded).
template <class Table, class Seed>
int Start(Table& table, bool kept, const TStringList& list, Seed seed) {
  if (kept) {
    table.ClearRepl();
    return table.Count();
  }
  table.Clear();
  for (int i = 0; i < list.Count(); ++i) seed(table, list.Strings(i));
  return 0;
}

// The list after a merge: its first `from` lines are the table's entries already.
template <class Table>
void WriteBack(TStringList& list, int from, const Table& table) {
  if (from == 0) list.Clear();
  while (list.Count() > from) list.Delete(list.Count() - 1);
  for (int i = from; i < table.Count(); ++i) list.Add(table.GetString(i));
}

void Insert(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, TStream& source, bool removeLastPar) {
  source.SetPosition(0);
  TStringList& fontList = *Tables.FRTFFont;
  TStringList& colorList = *Tables.FRTFColor;
  TStringList& styleList = *Tables.FRTFStyle;
  // A merge that fails leaves no tables behind: the lists stay as they were.
  const std::shared_ptr<TQzMergeTables> kept = std::move(Tables.FMergeTables);
  TQzReplTables tables = kept ? std::move(kept->Tables) : TQzReplTables();
  const int fontsFrom = Start(*tables.Fonts, kept && kept->FontVersion == fontList.Version(), fontList,
                              [](TQZFontStrings& t, const String& line) { t.Add(line); });
  const int colorsFrom = Start(*tables.Colors, kept && kept->ColorVersion == colorList.Version(), colorList,
                               [](TQZColorStrings& t, const String& line) { t.Add(line); });
  const int stylesFrom = Start(*tables.Styles, kept && kept->StyleVersion == styleList.Version(), styleList,
                               [](TQZStyleStrings& t, const String& line) { t.Add(line); });

  TQzStream reader(InTable, source, std::move(tables));
  reader.SetOutStream(&OutputStream);
  reader.Process();

  WriteBack(fontList, fontsFrom, reader.FontTable());
  WriteBack(colorList, colorsFrom, reader.ColorTable());
  WriteBack(styleList, stylesFrom, reader.StyleTable());
  auto next = std::make_shared<TQzMergeTables>();
  next->Tables = reader.ReleaseTables();
  next->Tables.Fonts->ReadBack(fontsFrom);
  next->Tables.Styles->ReadBack(stylesFrom);  // (a colour reads back as it is)
  next->FontVersion = fontList.Version();
  next->ColorVersion = colorList.Version();
  next->StyleVersion = styleList.Version();
  Tables.FMergeTables = std::move(next);

  if (removeLastPar && reader.FLastParPosition >= 0) {
    // Carriage returns over "\par" (and its space): the length stays, readers ignore them.
    const int64_t end = OutputStream.Position();
    OutputStream.SetPosition(reader.FLastParPosition);
    const uint8_t crs[5] = {13, 13, 13, 13, 13};
    OutputStream.WriteBuffer(crs, reader.FLastParDelimeter == " " ? 5 : 4);
    OutputStream.SetPosition(end);
  }
}

void InsertText(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, StringView RtfContent,
                bool removeLastPar) {
  TMemoryStream source;
  const ByteArray bytes = TCodePage::Current().Encode(RtfContent);
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  Insert(Tables, InTable, OutputStream, source, removeLastPar);
}

}  // namespace

void InsertRtfMemo(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, StringView RtfContent) {
  InsertText(Tables, InTable, OutputStream, RtfContent, false);
}

void InsertRtfMemoPar(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, StringView RtfContent) {
  InsertText(Tables, InTable, OutputStream, RtfContent, true);
}

void InsertRtfMemoStream(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, TStream& RtfStream) {
  Insert(Tables, InTable, OutputStream, RtfStream, false);
}

void InsertRtfMemoStreamPar(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, TStream& RtfStream) {
  Insert(Tables, InTable, OutputStream, RtfStream, true);
}

}  // namespace qz
