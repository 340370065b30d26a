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
  TQzTemplateChannel();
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
  // A regular file of kMapSize bytes or more is mapped into memory instead of read: its bytes are
  // the file's own for as long as the template is held, so it must not be truncated meanwhile (a
  // mapped byte that is gone ends the process with SIGBUS, as in any program that maps its input).
  // Editors and the command write a new file and rename it, which leaves the mapped file intact.
  void ReadFileBody();
  static constexpr int64_t kMaxTemplateSize = INT32_MAX - 1;
  static constexpr int64_t kMapSize = int64_t(1) << 20;
  // Template stretches of this many bytes or more go from a mapped template file to a report file
  // inside the kernel (copy_file_range), never through the process's memory.
  static constexpr int64_t kKernelCopySize = int64_t(64) << 10;
  // Whether the template is a file mapped into memory.
  bool Mapped() const { return mapped_ != nullptr; }
  // The message for a template of `size` bytes from `source`, over kMaxTemplateSize.
  static String TooLargeText(const String& source, int64_t size);
  void FreePFile();
  void FreeTemplate();
  bool FileEof() const { return Flent < Fpnt; }
  void IncPnt(int32_t delta) { Fpnt += delta; }
  // The template bytes (element 0 is position 1).
  const uint8_t* Bytes() const { return FPFile.get(); }
  // The template bytes from position `from` (1 to Flent) for a forward read: points `data` at the
  // byte at `from` and gives how many follow there, kWindowMin or more unless the template ends
  // first. A mapped template is read for this into a reused buffer, a window at a time: the first
  // touch of each mapped page costs more than reading the page (several times more on some virtual
  // machines), and a forward scan touches every page once. While the scan works on one window, a
  // thread of the channel reads the next (where it cannot be started, each is read when asked for).
  int32_t Window(int32_t from, const uint8_t*& data);
  static constexpr int32_t kWindowSize = 256 << 10;
  static constexpr int32_t kWindowMin = 256;
  // The window's size from the next window on (tests make it small, so that its edges fall
  // everywhere); 4 * kWindowMin or more.
  void SetWindowSize(int32_t size);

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
  void wrTemplate(int32_t from, int32_t to);

  // --- copying ahead ---
  // While the compile pass scans a mapped template, the read-ahead thread copies the bytes the scan
  // has passed into the file the run pass will write, each to its own offset, until the compile pass
  // finds a field. Where the run pass's output is still the template's own bytes at their own
  // offsets (a large template whose first field comes late, or that has none), it finds them in
  // place, and the disk has written them while the scan worked. Bytes it does not keep are
  // overwritten, or cut off at the end of the report.
  // Starts copying ahead, where the run pass will write a file: the report file (made now where
  // OutFile is a regular file or does not exist yet; where it cannot be made, the run pass makes it
  // and says why) or a caller's staged file.
  void BeginCopyAhead();
  // The compile pass found a field: nothing more is copied.
  void StopCopyAhead() {
    if (copyingAhead_) StopCopyingNow();
  }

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
  struct TMappedFile;
  std::shared_ptr<const TMappedFile> mapped_;  // the template file that FPFile maps, if it does
  // Copying ahead (see BeginCopyAhead); declared before readAhead_, whose thread uses it, so that it
  // outlives that thread. EndCopyAhead waits for the copy in flight and records how far it got (the
  // compile pass is over).
  class TCopyAhead;
  void EndCopyAhead();
  void StopCopyingNow();
  std::unique_ptr<TCopyAhead> copyAhead_;  // shared with readAhead_'s thread while it runs
  bool copyingAhead_ = false;               // not yet stopped (the compile pass's view)
  TFileStream* copyTarget_ = nullptr;       // the file copied ahead to
  int64_t copiedAhead_ = 0;                 // its bytes [0, copiedAhead_) are the template's
  // Window: the buffer holds the mapped template's bytes from position windowFirst_ on, windowSize_
  // of them (none before the first window).
  bool RefillWindow(int32_t from);
  // Reads the window after the current one on a thread of its own while the scan works on this one.
  class TReadAhead;
  std::unique_ptr<TReadAhead> readAhead_;
  bool readAheadRefused_ = false;  // the thread could not be made
  std::unique_ptr<uint8_t[]> window_;
  int32_t windowCapacity_ = kWindowSize;
  int32_t windowFirst_ = 0;
  int32_t windowSize_ = 0;
  std::unique_ptr<TStream> ownedTmp_;
  std::unique_ptr<TStagedFileStream> outFile_;  // file mode: the report file in the making
};

}  // namespace qz
