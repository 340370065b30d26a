/*
 * Converts an RTF fragment into body text that fits a report whose font, colour and style numbers
 * differ. Process loops over ReadNext, and the token kind or the keyword table's row decides
 * whether a token is copied, rewritten or dropped. Each opening brace is remembered on a stack and
 * held back from the output, so a word that marks its group for special treatment can move the
 * input back to the brace and have the group skipped, copied or parsed whole. Parsed groups fill
 * the renumbering tables that later references are translated through, so a table must precede the
 * text that uses it.
 */
#include "merge/groupreader.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "rtf/bindata.h"
#include "platform/convert.h"

namespace qz {

namespace {

// A control word is cut at this many bytes, backslash included; whatever is left of a longer one
// is read as the next tokens.
constexpr size_t kTokenWindow = 100;  // a token never reaches further than this
constexpr size_t kOutputChunk = 64 * 1024;

bool IsKeyChar(uint8_t c) {
  return c == '-' || c == '\\' || c == '_' || c == '{' || c == '}' || c == '~';
}

// Turns each byte into one character without the code page, so it suits ASCII only; here it
// carries control word parameters, which are digits with an optional minus.
String Widen(std::string_view ascii) { return String(ascii.begin(), ascii.end()); }

String DecodeBytes(const uint8_t* data, size_t len) {
  return TCodePage::Current().Decode(data, len);
}

}  // namespace

// ASCII letters only, whatever the locale: a byte of 128 or more ends a control word and counts as
// text.
bool Letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(uint8_t c) { return c >= '0' && c <= '9'; }

void WrStream(TStream& stream, StringView text) {
  const ByteArray bytes = TCodePage::Current().Encode(text);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Depth starts at 0 and the opening brace itself raises it to 1. For `{a{b}c}` from 0, the brace
// at 4 lowers the depth from 2 to 1 and the one at 6 ends the group, so the result is 7.
size_t RtfGroupEnd(const uint8_t* data, size_t size, size_t start) {
  size_t depth = 0;
  size_t i = start;
  while (i < size) {
    const uint8_t c = data[i];
    if (c == '\\') {
      if (i + 1 >= size) return std::string::npos;
      TQzBinData bin;
      // Binary data may contain any byte, braces and backslashes included, so the scan jumps over
      // the whole payload. The length test comes first so that the three letters can be compared
      // within the data.
      if (i + 4 <= size && std::memcmp(data + i + 1, "bin", 3) == 0 && ReadBinWord(data, size, i + 4, bin)) {
        // Compared by subtraction: adding a huge count to the start could wrap round and pass the
        // test.
        if (bin.count > size - bin.start) return std::string::npos;  // the data ends inside the payload
        i = bin.start + bin.count;
        continue;
      }
      i += 2;  // an escaped character never opens or closes a group
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth <= 1) return i + 1;
      --depth;
    }
    ++i;
  }
  return std::string::npos;
}

// Only references to the flag and the source are kept, so both must outlive the reader.
TQzStream::TQzStream(const bool& inTable, TStream& Source, TQzReplTables tables)
    : FInTable(inTable), FStream(Source), FSourceStart(Source.Position()), FTables(std::move(tables)) {
  // A source already at or past its end gives an empty fragment. In a memory stream FInput then
  // stays null, which is harmless because ReadNext compares FPos with FSize before it touches the
  // input.
  FSize = std::max<int64_t>(0, Source.Size() - FSourceStart);
  if (const auto* memory = dynamic_cast<const TMemoryStream*>(&Source)) {
    // Not copied: the fragment may be as large as a memo.
    if (FSize > 0) FInput = memory->Memory() + FSourceStart;
  } else {
    FReadInput.resize(static_cast<size_t>(FSize));
    if (FSize > 0) Source.ReadBuffer(FReadInput.data(), FSize);
    FInput = FReadInput.data();
  }
  // Undoes the reading above, so that building a reader does not move the source; Process moves it
  // by what was consumed.
  Source.SetPosition(FSourceStart);
}

TQzStream::~TQzStream() = default;

// ---- tokens ----

TQZkwType TQzStream::ReadNext() {
  FLastRead.clear();
  FLastKey.clear();
  FLastParam.clear();
  FLastDelimeter.clear();
  if (FPos >= FSize) return kwNone;

  const char* p = reinterpret_cast<const char*>(FInput + FPos);
  const size_t remaining = static_cast<size_t>(FSize - FPos);
  const size_t avail = std::min(kTokenWindow, remaining);
  TQZkwType kind;
  const uint8_t c = static_cast<uint8_t>(p[0]);
  // A NUL ends the fragment as its real end does, and is not consumed.
  if (c == 0) {
    return kwNone;
  } else if (c == '{') {
    kind = kwOpen;
    FLastRead.assign(p, 1);
  } else if (c == '}') {
    kind = kwClose;
    FLastRead.assign(p, 1);
  } else if (c != '\\') {
    kind = kwChar;
    FLastRead.assign(p, 1);
  } else if (remaining == 1) {
    kind = kwNone;
    FLastRead.assign(p, 1);
  } else {
    const uint8_t c1 = static_cast<uint8_t>(p[1]);
    if (Letter(c1)) {
      size_t i = 1;
      while (i < avail && Letter(static_cast<uint8_t>(p[i]))) ++i;
      size_t j = i;
      if (j < avail && p[j] == '-') ++j;
      while (j < avail && Digit(static_cast<uint8_t>(p[j]))) ++j;
      // For `\fs24 ` the key is `\fs`, the parameter `24` and the delimiter one space. FLastRead
      // holds all six bytes, and FPos moves on by that length.
      FLastKey.assign(p, i);
      FLastParam.assign(p + i, j - i);
      FLastRead.assign(p, j);
      if (j < avail && p[j] == ' ') {
        // One space after a control word belongs to the word and is not text; a second space would
        // be read as text.
        FLastRead.push_back(' ');
        FLastDelimeter = " ";
      }
      kind = kwKeyWord;
    } else if (c1 == '\'') {
      // A hex character is four bytes, such as `\'e9`; one that the input cuts short gives kwNone.
      FLastRead.assign(p, std::min<size_t>(remaining, 4));
      kind = remaining < 4 ? kwNone : kwHexChar;
    } else if (c1 == '*') {
      FLastRead.assign(p, 2);
      kind = kwKeyDest;
    } else {
      FLastRead.assign(p, 2);
      kind = IsKeyChar(c1) ? kwKeyChar : kwNone;
    }
  }
  FPos += static_cast<int64_t>(FLastRead.size());
  return kind;
}

namespace {

std::string Lower(std::string_view word) {
  std::string key(word);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
}

// The keyword table's row of a lower-case word, -1 when it has none.
int KeywordRow(std::string_view key) {
  return BinarySearchRows(kwTableSize, [&](int i) {
    const int c = key.compare(kwtable[i].n);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  });
}

}  // namespace

// The table is in lower case, so the word is lowered for the search only; FLastKey keeps the
// spelling that was read.
int TQzStream::FindKeyWord() const { return KeywordRow(Lower(FLastKey)); }

TQZReference ReferenceOf(std::string_view word) {
  const std::string key = Lower(word);
  if (key == "\\sbasedon" || key == "\\snext" || key == "\\slink") return TQZReference::rfStyle;
  const int row = KeywordRow(key);
  // The handler numbers have their meaning only together with the action, so the action is tested
  // before the number is looked at.
  if (row < 0 || kwtable[row].a != amSaveChange) return TQZReference::rfNone;
  // These groups mirror the tables used in ProcessSaveChange: a renumbering case added there needs
  // its number here too. Cases 12, 14 and 16 are absent because they translate no parameter.
  switch (kwtable[row].proc) {
    case 6: case 15: case 20: return TQZReference::rfFont;
    case 7: case 8: case 13: case 17: return TQZReference::rfColor;
    case 9: case 10: case 11: case 19: case 21: return TQZReference::rfStyle;
    default: return TQZReference::rfNone;
  }
}

// ---- conversion ----

bool TQzStream::Process() {
  if (!FOutStream) return false;
  // Positions are counted from where the output stream stands now, so that OutPosition gives true
  // stream positions even for bytes still in the buffer.
  FOutBase = FOutStream->Position();
  FOutBuffer.clear();
  try {
    for (TQZkwType kind = ReadNext(); kind != kwNone; kind = ReadNext()) {
      const bool destination = FDestination;
      // Updated on each token, so the mark holds for just the one that follows `\*`.
      FDestination = kind == kwKeyDest;
      switch (kind) {
        case kwOpen:
          Push();
          // Writes a brace still held from the enclosing group; otherwise the assignment below
          // would lose it.
          Write({});
          FPreWrite = "{";
          break;
        case kwClose:
          if (Pop() >= 0) Write("}");  // a brace that closes nothing of the fragment is dropped
          break;
        case kwKeyDest:
          // Held back along with the brace. For `{\*\word x}` with an unknown word, the held text
          // is `{\*` when the group is skipped, so nothing of it reaches the output.
          FPreWrite += "\\*";
          break;
        case kwKeyWord:
          // A destination this reader does not know is skipped whole, as RTF readers must: its
          // text is no text of the document.
          if (destination && FindKeyWord() < 0)
            ProcessSkipBlock();
          else
            ProcessKeyWord();
          break;
        default:
          Write(FLastRead);
          break;
      }
    }
    // Close what the fragment left open; a brace still held back was never written.
    size_t open = FPositionStack.size();
    // For the input `{\b x{` the stack holds two braces but the second was never written, so one
    // closing brace is added.
    if (!FPreWrite.empty() && FPreWrite[0] == '{' && open > 0) --open;
    FPreWrite.clear();
    FOutBuffer.append(open, '}');
    FPositionStack.clear();
  } catch (...) {
    // What was converted before the failure still reaches the output, and the source is left just
    // after the last input consumed.
    FlushOutput();
    FStream.SetPosition(FSourceStart + FPos);
    throw;
  }
  FlushOutput();
  FStream.SetPosition(FSourceStart + FPos);
  return true;
}

void TQzStream::ProcessKeyWord() {
  const int row = FindKeyWord();
  // A word missing from the table is dropped alone, and the text after it stays. The whole group
  // goes only when `\*` came before the word, which Process handles.
  const TQZkwActionMethod action = row < 0 ? amSkip : kwtable[row].a;
  const uint16_t proc = row < 0 ? 0 : kwtable[row].proc;
  switch (action) {
    case amSkip:
      WriteDroppedDelimiter();
      break;
    case amSave:
      Write(FLastRead);
      break;
    case amSaveChange:
      ProcessSaveChange(proc);
      break;
    case amSaveRun:
      ProcessSaveRun(proc);
      break;
    case amSkipRun:
      ProcessSkipRun(proc);
      break;
    case amSkipBlock:
      ProcessSkipBlock();
      break;
    case amSaveBlock:
      ProcessSaveBlock();
      break;
    case amReadBlockRun:
      ProcessReadBlockRun(proc);
      break;
    case amSkipInTable:
      if (!FInTable)
        Write(FLastRead);
      else
        WriteDroppedDelimiter();
      break;
  }
}

void TQzStream::WriteDroppedDelimiter() {
  // The space that ended a dropped word may end the word written before it (`\\pard\\intbl A`);
  // a carriage return keeps them apart without adding text.
  if (!FLastDelimeter.empty()) Write("\r");
}

int32_t TQzStream::ParamNumber() const { return StrToInt(Widen(FLastParam)); }

// Repeats the delimiter that was read: if font 2 became 5, `\f2 7` must turn into `\f5 7`, as
// without the space it would read as font 57.
void TQzStream::WriteNumber(std::string_view key, int32_t number) {
  std::string text(key);
  text += std::to_string(number);
  text += FLastDelimeter;
  Write(text);
}

bool TQzStream::ProcessSaveChange(uint16_t proc) {
  const std::string& d = FLastDelimeter;
  switch (proc) {
    case 6:
      WriteNumber("\\f", FTables.Fonts->Old2New(ParamNumber()));
      break;
    case 7:
      WriteNumber("\\cb", FTables.Colors->Old2New(ParamNumber()));
      break;
    case 8:
      WriteNumber(FLastKey, FTables.Colors->Old2New(ParamNumber()));
      break;
    case 9:
      WriteNumber("\\s", FTables.Styles->Old2New(ParamNumber()));
      break;
    case 10:
      WriteNumber("\\cs", FTables.Styles->Old2New(ParamNumber()));
      break;
    case 11:
      WriteNumber("\\ds", FTables.Styles->Old2New(ParamNumber()));
      break;
    case 12:
      // The fragment's default font stays in force after \plain; without a font table there is
      // no merged number to name.
      Write(FNewDefFont.empty() ? "\\plain" + d : "\\plain\\f" + FNewDefFont + d);
      break;
    case 13:
      WriteNumber("\\highlight", FTables.Colors->Old2New(ParamNumber()));
      break;
    case 14:
      // A `\row` would end the template's own row, so inside a table it becomes a line break.
      Write((FInTable ? "\\line" : "\\row") + d);
      break;
    case 15:
      WriteNumber("\\pnf", FTables.Fonts->Old2New(ParamNumber()));
      break;
    case 16:
      // `\pard` resets the paragraph's properties, its table membership among them, so inside a
      // table `\intbl` has to be set again.
      Write((FInTable ? "\\pard\\intbl" : "\\pard") + d);
      break;
    case 17:    // cell and row colours
    case 21: {  // a row's table style
      // Row and cell definitions are dropped inside a template table.
      const int32_t number = ParamNumber();
      TQZReplTable& table = proc == 17 ? static_cast<TQZReplTable&>(*FTables.Colors) : *FTables.Styles;
      if (!FInTable)
        WriteNumber(FLastKey, table.Old2New(number));
      else
        WriteDroppedDelimiter();
      break;
    }
    case 19:
      WriteNumber("\\ts", FTables.Styles->Old2New(ParamNumber()));
      break;
    case 20:
      WriteNumber(FLastKey, FTables.Fonts->Old2New(ParamNumber()));
      break;
    default:
      return false;
  }
  return true;
}

bool TQzStream::ProcessSaveRun(uint16_t proc) {
  if (proc == 18) {
    // Writes a held brace first, so that the position taken next is that of the backslash of
    // `\par`. InsertRtfMemoPar relies on this when it overwrites the word in place.
    Write({});
    FLastParPosition = OutPosition();
    FLastParDelimeter = FLastDelimeter;
    Write("\\par" + FLastDelimeter);
    return true;
  }
  // \bin: its binary payload would be misread as RTF, so it is dropped with the word.
  const uint64_t count = BinCount(FLastParam);
  // FPos already stands after the word and its space, where the payload begins. A count larger
  // than the rest of the input is cut to it, which ends the conversion.
  FPos += static_cast<int64_t>(std::min<uint64_t>(count, static_cast<uint64_t>(FSize - FPos)));
  return true;
}

bool TQzStream::ProcessSkipRun(uint16_t proc) {
  if (proc != 1) return false;
  // Kept as the fragment's own number: it can be translated only once the font table has been
  // merged, which ReadFontTable does.
  FDefFont = FLastParam;
  return true;
}

bool TQzStream::RewindToGroupStart() {
  const int64_t brace = Pop();
  if (brace < 0) return false;
  // The brace is out if something has been written since it was read. The held text may then still
  // be a lone `\*`, hence the test of its first character.
  const bool braceWritten = FPreWrite.empty() || FPreWrite[0] != '{';
  FPreWrite.clear();
  // Words of the group already written before this one (as in `{\b\pict ...}`) stay in a group of
  // their own, so the output remains balanced.
  if (braceWritten) Write("}");
  FPos = brace;
  return true;
}

bool TQzStream::ProcessReadBlockRun(uint16_t proc) {
  if (!RewindToGroupStart()) return false;
  switch (proc) {
    case 2:
      return ReadFontTable();
    case 4:
      return ReadColorTable();
    case 5:
      return ReadStyleSheet();
    // Other variants have no table to merge, and their group is dropped whole.
    default:
      return SkipGroup();
  }
}

// The group is copied byte for byte from its brace, so references inside it keep their numbers.
// Words written before the rewind appear twice: `{\b\pict ...}` gives `{\b}{\b\pict ...}`.
bool TQzStream::ProcessSaveBlock() { return RewindToGroupStart() && SaveGroup(); }

bool TQzStream::ProcessSkipBlock() { return RewindToGroupStart() && SkipGroup(); }

// ---- groups ----
// A group that the input ends inside runs to the end: the input is left at its end, so the
// conversion stops there instead of reading the same brace again.

bool TQzStream::ReadGroup(std::unique_ptr<TQzGetMem>& Buffer, int& Count) {
  Buffer.reset();
  Count = 0;
  const size_t end = RtfGroupEnd(FInput, static_cast<size_t>(FSize), static_cast<size_t>(FPos));
  if (end == std::string::npos) {
    FPos = FSize;
    return false;
  }
  const size_t length = end - static_cast<size_t>(FPos);
  Buffer = std::make_unique<TQzGetMem>(length + 1);  // the group and a final NUL
  for (size_t i = 0; i < length; ++i) Buffer->SetItem(i, FInput[FPos + i]);
  Count = static_cast<int>(length);
  FPos = static_cast<int64_t>(end);
  return true;
}

bool TQzStream::SaveGroup() {
  const size_t end = RtfGroupEnd(FInput, static_cast<size_t>(FSize), static_cast<size_t>(FPos));
  if (end == std::string::npos) {
    FPos = FSize;
    return false;
  }
  Write(std::string_view(reinterpret_cast<const char*>(FInput + FPos),
                         end - static_cast<size_t>(FPos)));
  FPos = static_cast<int64_t>(end);
  return true;
}

bool TQzStream::SkipGroup() {
  const size_t end = RtfGroupEnd(FInput, static_cast<size_t>(FSize), static_cast<size_t>(FPos));
  FPos = end == std::string::npos ? FSize : static_cast<int64_t>(end);
  return end != std::string::npos;
}

bool TQzStream::Push() {
  // ReadNext has already moved past the brace, so its own index is one less.
  FPositionStack.push_back(FPos - 1);
  return true;
}

int64_t TQzStream::Pop() {
  // Zero is a valid result, for a brace at the fragment's first byte, so callers test for a
  // negative value.
  if (FPositionStack.empty()) return -1;
  const int64_t top = FPositionStack.back();
  FPositionStack.pop_back();
  return top;
}

// ---- tables ----

template <class Add>
bool TQzStream::ForEachEntry(const TQzGetMem& group, int count, Add add) {
  const uint8_t* data = group.Data();
  const size_t size = static_cast<size_t>(count);
  bool result = false;
  // Starts after the table's own brace, as RtfGroupEnd would otherwise return the whole table as
  // one entry. Content outside inner braces is passed over.
  size_t i = 1;
  while (i < size) {
    if (data[i] == '\\') {
      i += 2;
    } else if (data[i] == '{') {
      const size_t end = RtfGroupEnd(data, size, i);
      if (end == std::string::npos) break;
      result = add(DecodeBytes(data + i, end - i));
      i = end;
    } else {
      ++i;
    }
  }
  return result;
}

bool TQzStream::ReadFontTable() {
  std::unique_ptr<TQzGetMem> group;
  int count = 0;
  // The group is consumed even when it is too short to be used, so a rejected table leaves no
  // trace in the output.
  if (!ReadGroup(group, count) || count <= 16) return false;
  const bool result =
      ForEachEntry(*group, count, [&](const String& entry) { return FTables.Fonts->AddNew(entry); });
  const int32_t defFont = FDefFont.empty() ? 0 : StrToInt(Widen(FDefFont));
  // Has to follow the merge, which brings in the fragment's fonts. From here on `\plain` is
  // written with this number; without a default font word, font 0 is taken.
  FNewDefFont = std::to_string(FTables.Fonts->Old2New(defFont));
  return result;
}

bool TQzStream::ReadColorTable() {
  std::unique_ptr<TQzGetMem> group;
  int count = 0;
  if (!ReadGroup(group, count) || count <= 11) return false;
  const uint8_t* data = group->Data();
  bool result = false;
  int32_t number = 0;
  size_t start = 10;  // after "{\colortbl"
  for (size_t i = start; i < static_cast<size_t>(count); ++i) {
    if (data[i] != ';') continue;
    // Entries are numbered by position, and an empty one counts too. In
    // `{\colortbl;\red255\green0\blue0;}` the semicolon at index 10 makes entry 0 and red becomes
    // entry 1. Bytes after the last semicolon are ignored.
    result = FTables.Colors->AddNew(number++, DecodeBytes(data + start, i + 1 - start));
    start = i + 1;
  }
  return result;
}

bool TQzStream::ReadStyleSheet() {
  std::unique_ptr<TQzGetMem> group;
  int count = 0;
  if (!ReadGroup(group, count) || count <= 17) return false;
  const bool result =
      ForEachEntry(*group, count, [&](const String& entry) { return FTables.Styles->AddNew(entry); });
  // Runs once the whole sheet has been added, since an RTF style may refer to one listed after it,
  // as with `\snext`.
  FTables.Styles->CorrectNewStyles();
  return result;
}

// ---- output ----

void TQzStream::Write(std::string_view text) {
  // Any write releases the held brace first. An empty text does just that, which Process and
  // ProcessSaveRun make use of.
  if (!FPreWrite.empty()) {
    FOutBuffer += FPreWrite;
    FPreWrite.clear();
  }
  FOutBuffer += text;
  if (FOutBuffer.size() >= kOutputChunk) FlushOutput();
}

void TQzStream::FlushOutput() {
  if (FOutBuffer.empty()) return;
  FOutStream->WriteBuffer(FOutBuffer.data(), static_cast<int64_t>(FOutBuffer.size()));
  // The base grows by exactly what leaves the buffer, so OutPosition is the same before and after:
  // base 100 with 65540 bytes buffered becomes base 65640 with none.
  FOutBase += static_cast<int64_t>(FOutBuffer.size());
  FOutBuffer.clear();
}

}  // namespace qz
