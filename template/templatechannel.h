#pragma once
// The template held in memory as one byte buffer with a single cursor, and the output channel that
// the driver switches between nowhere (compile pass), a temporary stream (run pass) and the final
// target (final assembly).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/streams.h"
#include "platform/ustring.h"

namespace qz {

class TQzTemplateChannel {
public:
  TQzTemplateChannel() = default;
  ~TQzTemplateChannel();
  TQzTemplateChannel(const TQzTemplateChannel&) = delete;
  TQzTemplateChannel& operator=(const TQzTemplateChannel&) = delete;

  // --- template ---
  void SetInFile(const String& value);
  const String& InFile() const { return FInFile; }
  // Shares the caller's bytes (not copied); `size` bytes of it are the template.
  void SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size);
  void ReadFileBody();
  void FreePFile();
  void FreeTemplate();
  bool FileEof() const { return Flent < Fpnt; }
  void IncPnt(int32_t delta) { Fpnt += delta; }
  // The template bytes (element 0 is position 1).
  const uint8_t* Bytes() const { return FPFile ? FPFile->data() : nullptr; }

  // --- output ---
  void SetOutfToNil() { FOutf = nullptr; }
  void SetOutfToTmp() { FOutf = FTmpStream.get(); }
  // Makes the final target current: the caller's stream rewound to 0, or a new file that replaces
  // OutFile only when CommitOutf is called (written under a temporary name in the same directory).
  void SetOutf();
  // Finishes the final file: flushes it and renames it to OutFile.
  void CommitOutf();
  // Releases the final target; an uncommitted file is removed.
  void FreeOutf();
  void CreateTmpStream();
  void FreeTmpStream();
  TStream* Outf() const { return FOutf; }
  TStream* TmpStream() const { return FTmpStream.get(); }

  // Writes `s`, one byte per character through the code page.
  void wr(StringView s);
  void wr(const char* ascii);
  // Writes `ln` bytes of `arb` from 0-based `index`.
  void wrBlock(const uint8_t* arb, int64_t index, int64_t ln);
  // Copies the template bytes from 1-based position `from` up to, not including, position `to`.
  void wrTemplate(int32_t from, int32_t to) { wrBlock(Bytes(), from - 1, to - from); }

  // A new empty file in the temporary directory whose name begins with `prefix`.
  static std::string CreateTmpFileName(const std::string& prefix);

  std::shared_ptr<const ByteArray> FPFile;
  int32_t Flent = -1;
  int32_t Fpnt = 0;
  bool FTmLoaded = false;
  String FInFile;
  String FOutFile;
  TStream* FOutf = nullptr;
  bool FOutfCreated = false;
  std::unique_ptr<TStream> FTmpStream;
  std::string FTmpFileName;
  TStream* FOutStream = nullptr;
  bool FUseStream = false;
  bool FExecute = false;

private:
  std::unique_ptr<TFileStream> outFile_;
  std::string outPartName_;  // the final file while it is written
};

}  // namespace qz
