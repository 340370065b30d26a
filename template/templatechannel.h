#pragma once
// The template held in memory as one byte buffer with a single cursor, and the output channel that
// the driver switches between nowhere (compile pass), a temporary stream (run pass) and the final
// target (final assembly).
#include <climits>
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
  // Reads InFile: a regular file, or a FIFO or terminal to its end. Directories and other devices
  // are refused, and so is a template of more than kMaxTemplateSize bytes (positions are 32-bit).
  void ReadFileBody();
  static constexpr int64_t kMaxTemplateSize = INT32_MAX - 1;
  // The message for a template of `size` bytes from `source`, over kMaxTemplateSize.
  static String TooLargeText(const String& source, int64_t size);
  void FreePFile();
  void FreeTemplate();
  bool FileEof() const { return Flent < Fpnt; }
  void IncPnt(int32_t delta) { Fpnt += delta; }
  // The template bytes (element 0 is position 1).
  const uint8_t* Bytes() const { return FPFile.get(); }

  // --- output ---
  void SetOutfToNil() { FOutf = nullptr; }
  void SetOutfToTmp() { FOutf = FTmpStream; }
  // Makes the final target current: the caller's stream rewound to 0, or the report file, which
  // replaces OutFile only when CommitOutf is called.
  void SetOutf();
  // Puts the report file in place.
  void CommitOutf();
  // Releases the final target; a report file not committed leaves nothing behind.
  void FreeOutf();
  // The run pass's target. The report file, or a caller's staged file, is written straight away
  // (nobody sees it before it is committed); a caller's memory stream gets a memory stream, any
  // other caller's stream a temporary file without a name.
  void CreateTmpStream();
  void FreeTmpStream();
  TStream* Outf() const { return FOutf; }
  TStream* TmpStream() const { return FTmpStream; }

  // Writes `s`, one byte per character through the code page.
  void wr(StringView s);
  void wr(const char* ascii);
  // Writes `ln` bytes of `arb` from 0-based `index`.
  void wrBlock(const uint8_t* arb, int64_t index, int64_t ln);
  // Copies the template bytes from 1-based position `from` up to, not including, position `to`.
  void wrTemplate(int32_t from, int32_t to) { wrBlock(Bytes(), from - 1, to - from); }

  // A new empty file in the temporary directory whose name begins with `prefix`.
  static std::string CreateTmpFileName(const std::string& prefix);

  std::shared_ptr<const uint8_t> FPFile;
  int32_t Flent = -1;
  int32_t Fpnt = 0;
  bool FTmLoaded = false;
  String FInFile;
  String FOutFile;
  TStream* FOutf = nullptr;
  bool FOutfCreated = false;
  TStream* FTmpStream = nullptr;
  TStream* FOutStream = nullptr;
  bool FUseStream = false;
  bool FExecute = false;

private:
  std::unique_ptr<TStream> ownedTmp_;
  std::unique_ptr<TStagedFileStream> outFile_;  // file mode: the report file in the making
};

}  // namespace qz
