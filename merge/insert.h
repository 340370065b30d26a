#pragma once
// Inserts an RTF fragment (a memo field's text, a variable's value) into the report's output: its
// body is written at the output's current position, its fonts, colours and styles are merged into
// the report's document tables and its references renumbered.
#include "platform/streams.h"
#include "platform/ustring.h"

namespace qz {

class TQzDocTables;

// `Tables` are the report's document tables; `InTable` tells whether the output stands in a table.
// The Par variants remove the fragment's last paragraph mark, so that its last line runs on into
// the template text after the field.
void InsertRtfMemo(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, StringView RtfContent);
void InsertRtfMemoPar(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, StringView RtfContent);
void InsertRtfMemoStream(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, TStream& RtfStream);
void InsertRtfMemoStreamPar(TQzDocTables& Tables, const bool& InTable, TStream& OutputStream, TStream& RtfStream);

}  // namespace qz
