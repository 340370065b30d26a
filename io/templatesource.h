#pragma once
// The template held in memory as one byte buffer with a single cursor: a caller's buffer, or a file
// read (or, when large, mapped) for one execution. The compile pass reads it forward through
// windows; the run pass copies stretches of it to the report.
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/ustring.h"

namespace qz {

class TQzTemplateSource {
public:
  TQzTemplateSource();
  ~TQzTemplateSource();
  TQzTemplateSource(const TQzTemplateSource&) = delete;
  TQzTemplateSource& operator=(const TQzTemplateSource&) = delete;

  // A template file, read by each execution afresh.
  void SetInFile(const String& value);
  const String& InFile() const { return FInFile; }
  // Shares the caller's bytes (not copied); `size` bytes of it are the template.
  void SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size);
  // Whether the template is a caller's buffer (kept across executions) rather than a file.
  bool TmLoaded() const { return FTmLoaded; }

  // Reads InFile: a regular file, or a FIFO or terminal to its end. Directories and other devices
  // are refused, and so is a template of more than kMaxTemplateSize bytes (positions are 32-bit).
  // A regular file of kMapSize bytes or more is mapped into memory instead of read: its bytes are
  // the file's own for as long as the template is held, so it must not be truncated meanwhile (a
  // mapped byte that is gone ends the process with SIGBUS, as in any program that maps its input).
  // Editors and the command write a new file and rename it, which leaves the mapped file intact.
  // The cursor is set to the first byte.
  void ReadFileBody();
  static constexpr int64_t kMaxTemplateSize = INT32_MAX - 1;
  static constexpr int64_t kMapSize = int64_t(1) << 20;
  // The message for a template of `size` bytes from `source`, over kMaxTemplateSize.
  static String TooLargeText(const String& source, int64_t size);
  // Releases a template read from a file.
  void FreePFile();
  // Forgets a caller's buffer.
  void FreeTemplate();

  // The template bytes (element 0 is position 1) and their number.
  const uint8_t* Bytes() const { return FPFile.get(); }
  int32_t Length() const { return Flent; }
  std::span<const uint8_t> Span() const { return {Bytes(), Flent > 0 ? static_cast<size_t>(Flent) : 0}; }
  // The descriptor of the mapped template file, -1 when the template is not a mapped file.
  int MappedFd() const;
  bool Mapped() const { return mapped_ != nullptr; }

  // The cursor: the 1-based position of the next byte the compile pass reads.
  int32_t Fpnt = 0;
  bool FileEof() const { return Flent < Fpnt; }
  void IncPnt(int32_t delta) { Fpnt += delta; }

  // The template bytes from position `from` (1 to Length) for a forward read: points `data` at the
  // byte at `from` and gives how many follow there, kWindowMin or more unless the template ends
  // first. A mapped template is read for this into a reused buffer, a window at a time: the first
  // touch of each mapped page costs more than reading the page (several times more on some virtual
  // machines), and a forward scan touches every page once.
  int32_t Window(int32_t from, const uint8_t*& data);
  static constexpr int32_t kWindowSize = 256 << 10;
  static constexpr int32_t kWindowMin = 256;
  // The window's size from the next window on (tests make it small, so that its edges fall
  // everywhere); 4 * kWindowMin or more.
  void SetWindowSize(int32_t size);

private:
  struct TMappedFile;
  // Reads the window that begins at `from`; false where the file gives fewer bytes than it did.
  bool RefillWindow(int32_t from);

  std::shared_ptr<const uint8_t> FPFile;
  int32_t Flent = -1;
  bool FTmLoaded = false;
  String FInFile;
  std::shared_ptr<const TMappedFile> mapped_;  // the template file that FPFile maps, if it does
  // Window: the buffer holds the mapped template's bytes from position windowFirst_ on, windowSize_
  // of them (none before the first window).
  std::unique_ptr<uint8_t[]> window_;
  int32_t windowCapacity_ = kWindowSize;
  int32_t windowFirst_ = 0;
  int32_t windowSize_ = 0;
};

}  // namespace qz
