#pragma once
// Reads an RTF fragment token by token and writes its body to an output stream: the fragment's own
// document parts (header words, page setup, information, headers and footers, list and revision
// tables) and the destinations the reader does not know ({\*\word ...}) are dropped, its font, colour and style tables are merged into renumbering tables, and
// every font, colour and style reference is rewritten to the merged number. Inside a table row of
// the template, the fragment's row and cell words are dropped or replaced so that it cannot break
// the template's table. The reader works on bytes; nesting is tracked on an explicit stack.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "merge/renumbering.h"
#include "platform/streams.h"
#include "platform/tobject.h"

namespace qz {

enum TQZkwType : uint8_t {
  kwNone = 0,
  kwOpen = 1,
  kwClose = 2,
  kwKeyDest = 3,
  kwKeyWord = 4,
  kwKeyChar = 5,
  kwHexChar = 6,
  kwChar = 7,
};

enum TQZkwActionMethod : uint8_t {
  amSkip = 0,
  amSave = 1,
  amSaveChange = 2,
  amSaveRun = 3,
  amSkipRun = 4,
  amSkipBlock = 5,
  amSaveBlock = 6,
  amReadBlockRun = 7,
  amSkipInTable = 8,
};

struct TQZkwAction {
  std::string_view n;  // lower case, with the leading backslash
  TQZkwActionMethod a;
  uint16_t proc;  // handler variant, 0 when the action needs none
};

inline constexpr int kwTableSize = 799;
// Sorted by name in byte order.
extern const TQZkwAction kwtable[kwTableSize];

// What the number of a control word refers to, for the words that refer to a table entry.
enum class TQZReference : uint8_t { rfNone, rfFont, rfColor, rfStyle };
// `word` with its backslash, in any letter case: the keyword table's renumbering words, and the
// style sheet's own \sbasedon, \snext and \slink.
TQZReference ReferenceOf(std::string_view word);

// An owned byte buffer.
class TQzGetMem : public TObject {
public:
  explicit TQzGetMem(size_t size) : FMem(size, 0) {}
  uint8_t GetItem(size_t index) const { return FMem.at(index); }
  void SetItem(size_t index, uint8_t value) { FMem.at(index) = value; }
  const uint8_t* Data() const { return FMem.data(); }
  size_t Size() const { return FMem.size(); }

private:
  ByteArray FMem;
};

// Index just past the group that opens at data[start] (a '{'), or npos when the data ends before
// the group closes. Escaped characters and the payload of `\binN` do not count as braces.
size_t RtfGroupEnd(const uint8_t* data, size_t size, size_t start);

// Writes `text` as bytes, each character through the code page.
void WrStream(TStream& stream, StringView text);
bool Letter(uint8_t c);
bool Digit(uint8_t c);

class TQzStream : public TObject {
public:
  // `inTable` is the report's flag "the run pass is inside a template table row"; it is read while
  // the fragment is converted. The fragment is read from the current position of `Source`, which
  // stays as it is while the reader lives. The renumbering tables start empty, or are those given
  // (seeded already).
  TQzStream(const bool& inTable, TStream& Source, TQzReplTables tables = {});
  ~TQzStream() override;
  TQzStream(const TQzStream&) = delete;
  TQzStream& operator=(const TQzStream&) = delete;

  void SetOutStream(TStream* out) { FOutStream = out; }
  TQZStyleStrings& StyleTable() { return *FTables.Styles; }
  TQZFontStrings& FontTable() { return *FTables.Fonts; }
  TQZColorStrings& ColorTable() { return *FTables.Colors; }
  // Hands the tables over (after Process), for the next fragment of the same report.
  TQzReplTables ReleaseTables() { return std::move(FTables); }

  // Converts the whole fragment; false only when no output stream is set. Groups the fragment
  // leaves open are closed and stray closing braces dropped, so the output is always balanced.
  bool Process();
  TQZkwType ReadNext();
  int FindKeyWord() const;

  // Output position of the last `\par` written (-1 when none) and the delimiter that followed it.
  int64_t FLastParPosition = -1;
  std::string FLastParDelimeter;

  // The last token read.
  std::string FLastRead;
  std::string FLastKey;
  std::string FLastParam;
  std::string FLastDelimeter;
  std::string FDefFont;
  std::string FNewDefFont;

private:
  void ProcessKeyWord();
  bool ProcessSaveChange(uint16_t proc);
  bool ProcessSaveRun(uint16_t proc);
  bool ProcessSkipRun(uint16_t proc);
  bool ProcessReadBlockRun(uint16_t proc);
  bool ProcessSaveBlock();
  bool ProcessSkipBlock();
  // Pops the group the current control word opened and moves the input back to its brace; false
  // when no group is open.
  bool RewindToGroupStart();
  bool ReadGroup(std::unique_ptr<TQzGetMem>& Buffer, int& Count);
  bool SaveGroup();
  bool SkipGroup();
  bool Push();
  int64_t Pop();
  bool ReadFontTable();
  bool ReadColorTable();
  bool ReadStyleSheet();
  // Passes each `{...}` entry after the first byte of a table group to `add`; result of the last.
  template <class Add>
  bool ForEachEntry(const TQzGetMem& group, int count, Add add);

  void Write(std::string_view text);
  void WriteDroppedDelimiter();
  void WriteNumber(std::string_view key, int32_t number);
  void FlushOutput();
  int64_t OutPosition() const { return FOutBase + static_cast<int64_t>(FOutBuffer.size()); }
  int32_t ParamNumber() const;

  const bool& FInTable;
  TStream& FStream;
  TStream* FOutStream = nullptr;
  // The fragment from the source's start position to its end: in a memory stream's own bytes, or
  // read into FReadInput from any other stream.
  const uint8_t* FInput = nullptr;
  ByteArray FReadInput;
  int64_t FSourceStart;   // source position of FInput[0]
  int64_t FSize;          // bytes in FInput
  int64_t FPos = 0;       // current input position in FInput
  std::string FPreWrite;  // an opening brace (and `\*`) held back until the next output
  bool FDestination = false;  // the token before was `\*`: the next word names a destination
  std::vector<int64_t> FPositionStack;
  std::string FOutBuffer;  // output not yet handed to FOutStream
  int64_t FOutBase = 0;    // FOutStream position of FOutBuffer[0]
  TQzReplTables FTables;
};

}  // namespace qz
