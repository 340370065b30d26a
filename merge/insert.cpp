#include "merge/insert.h"

#include "merge/groupreader.h"
#include "merge/renumbering.h"
#include "platform/codepage.h"
#include "rtf/doctables.h"

namespace qz {

namespace {

void Insert(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, TStream& source, bool removeLastPar) {
  source.SetPosition(0);
  TQzStream reader(InTable, source);
  reader.SetOutStream(&OutputStream);
  reader.FontTable().AddFromList(*Tables.FRTFFont);
  for (int i = 0; i < Tables.FRTFColor->Count(); ++i) reader.ColorTable().Add(Tables.FRTFColor->Strings(i));
  for (int i = 0; i < Tables.FRTFStyle->Count(); ++i) reader.StyleTable().Add(Tables.FRTFStyle->Strings(i));
  reader.Process();

  Tables.FRTFFont->Clear();
  for (int i = 0; i < reader.FontTable().Count(); ++i) Tables.FRTFFont->Add(reader.FontTable().GetString(i));
  Tables.FRTFColor->Clear();
  for (int i = 0; i < reader.ColorTable().Count(); ++i) Tables.FRTFColor->Add(reader.ColorTable().GetString(i));
  Tables.FRTFStyle->Clear();
  for (int i = 0; i < reader.StyleTable().Count(); ++i) Tables.FRTFStyle->Add(reader.StyleTable().GetString(i));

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
