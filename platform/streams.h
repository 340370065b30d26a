#pragma once
// Byte streams with a position: memory, file and string streams.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
  // Reads up to `count` bytes, returns how many were read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes, returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Read/Write all or raise EReadError/EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from the current position of `source`; count 0 copies the whole source
  // from its start. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  int64_t Length() const { return size_; }
  void SetSize(int64_t newSize) override;
  void Clear();

  // The bytes held, valid until the next write or resize.
  const uint8_t* Memory() const { return data_.get(); }
  uint8_t* Memory() { return data_.get(); }
  ByteArray ToBytes() const { return ByteArray(data_.get(), data_.get() + size_); }
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

private:
  void Reserve(int64_t capacity);
  struct TFree {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Grown by realloc, which moves big blocks by remapping them: no copy, and no page is touched before
  // it is written. Bytes beyond size_ are not part of the stream.
  std::unique_ptr<uint8_t, TFree> data_;
  int64_t capacity_ = 0;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

enum TFileMode : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A file with a write buffer: small writes are gathered into blocks of 64 KB, so that writing a
// report takes one system call per block, not one per value. Failures raise EWriteError naming the
// file and the reason ("Cannot write "x.rtf". No space left on device").
class TFileStream : public TStream {
public:
  // Raises EFOpenError ("Cannot open file "<name>". <reason>") or EFCreateError ("Cannot create file ...").
  TFileStream(const std::string& fileName, uint16_t mode);
  // A new file without a name in the folder `dir` (or, where the file system has no such files, one
  // that is unlinked at once): gone with the stream, whatever ends the process.
  static std::unique_ptr<TFileStream> CreateUnnamed(const std::string& dir);
  // The folder for temporary files: $TMPDIR, else /tmp.
  static std::string TemporaryFolder();
  // Writes out the buffer; errors are lost here, so callers that care call FlushBuffer first.
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return fileName_; }
  // Writes the buffered bytes to the file; raises EWriteError when they could not be written.
  void FlushBuffer();
  // FlushBuffer, then makes the data durable (fsync); raises EWriteError.
  void Flush();
  int Handle() const { return fd_; }
  // Whether the bytes start on their way to the disk as they are written (see StartWriteBehind).
  bool WritesBehind() const { return writeBehindFrom_ >= 0; }

  // Copies `count` bytes from `source` at its position to this stream at its position, inside the
  // kernel where it can.
  int64_t CopyFromFile(TFileStream& source, int64_t count);
  // Copies up to `count` bytes of the file open as `source`, from its byte `offset` on, to this stream
  // at its position inside the kernel; the source's own offset does not move. Stops early where the
  // kernel cannot copy between the two or the source ends first, and returns the bytes copied: the
  // caller writes the rest. Raises EWriteError as Write does.
  int64_t KernelCopy(int source, int64_t offset, int64_t count);
  // The end of the bytes that this stream has written (buffered ones too); bytes past it were put in
  // the file through its descriptor by someone else, if at all.
  int64_t WrittenEnd() const { return std::max(writtenEnd_, bufLen_ > 0 ? filePos_ + static_cast<int64_t>(bufLen_) : 0); }

protected:
  // Takes over `fd`; `described` names the file in messages.
  TFileStream(int fd, std::string fileName, std::string described);
  // Drops the buffered bytes (the file is being thrown away).
  void DiscardBuffer() { bufLen_ = 0; }
  // For a file that will be made durable (Flush): its bytes start on their way to the disk every few
  // MiB as they are written, so that the disk works while the rest is made and Flush waits for little.
  void StartWriteBehind() { writeBehindFrom_ = filePos_; }
  [[noreturn]] void RaiseWriteError(int err) const;

private:
  void WriteThrough(const uint8_t* p, int64_t count);
  // Starts the write-out of the bytes written since the last start, once there are enough of them.
  void WriteBehind();

  std::string fileName_;
  std::string described_;  // how messages name the file
  int fd_ = -1;
  bool writable_ = true;
  int64_t filePos_ = 0;  // the descriptor's offset: where buf_ goes
  std::unique_ptr<uint8_t[]> buf_;
  size_t bufLen_ = 0;
  int64_t writeBehindFrom_ = -1;  // where the bytes not yet started begin; -1: no write-behind
  int64_t writtenEnd_ = 0;        // see WrittenEnd (the descriptor's bytes only)
};

// How a staged file's target may be reached and what it may replace.
struct TStagedFileRules {
  // A folder that begins the target's name ("out/", "" for the working folder): the file must lie
  // in it or below it; no symbolic link after it is followed (dangling ones neither) and no ".."
  // leads out of it.
  std::optional<std::string> stayIn;
  // Folders missing on the way are made (0777 less the process mask).
  bool makeFolders = false;
  // A read-only file is replaced too. Without this it is an error ("Permission denied"), as for cp
  // and the shell: a file that its owner may not write, or the user may not (root may write any).
  bool replaceReadOnly = false;
};

// A report file in the making: nothing of it is seen at its place until Commit, so a failed or
// interrupted report leaves no half-written file and no temporary file behind.
//  - A regular file or a name that does not exist yet: written as a file without a name in the
//    folder of the target and put in place atomically by Commit; a replaced file keeps its
//    permission bits (and owner where allowed), a new one gets 0666 less the process mask. A file
//    that is read-only (see TStagedFileRules) is not replaced: EFCreateError "Permission denied".
//  - A character device or FIFO, opened at once, or an open descriptor such as standard output:
//    written to a spool file without a name in the temporary folder and copied to it by Commit.
//  - Anything else (a directory, a block device, a socket): EFCreateError, nothing touched.
// Symbolic links on the way are followed only as the kernel's rule for sticky folders allows, on any
// system: another user's link in a world-writable sticky folder such as /tmp is an error, unless the
// folder is that user's. The folder found is held open, so the file lands there even when names on
// the way change before Commit; a link put at the file's own name meanwhile is replaced, not followed.
class TStagedFileStream : public TFileStream {
public:
  explicit TStagedFileStream(const std::string& target, const TStagedFileRules& rules = {});
  // `descriptor` stays open and owned by the caller; a failed copy raises EWriteError with
  // `copyError` followed by the reason.
  TStagedFileStream(int descriptor, std::string copyError);
  ~TStagedFileStream() override;

  // Puts the file in place (after one fsync) or copies the spool to its device. Raises EWriteError
  // or EFCreateError; the target is then as it was (or, for a device, holds what was copied).
  void Commit();
  bool Committed() const { return committed_; }

  // Where the file system has no files without a name, the file is written under a name beside its
  // target; tests use this to take that way on any file system.
  static void SetNamedPartFilesForTesting(bool on);

  struct Plan;

private:
  // Decides what kind of target `target` is and makes the file the report is written to.
  static Plan PlanFor(const std::string& target, const TStagedFileRules& rules);
  explicit TStagedFileStream(Plan&& plan);
  void CommitReplace();
  void CommitCopy();

  std::string shownName_;    // the name the caller gave, for messages
  int folder_ = -1;          // the folder the file is put in (O_PATH), -1 for a copy
  std::string folderPath_;   // its path, links resolved ("" for the working folder)
  std::string name_;         // the file's name in it
  std::string partLeaf_;     // the name of the part file beside it, where it has one
  int copyTo_ = -1;          // Commit copies to this descriptor
  bool ownsCopyTo_ = false;
  std::string copyError_;
  bool committed_ = false;
};

// Removes the named part files of staged files that are not committed. Safe in a signal handler.
void RemoveTemporaryFiles() noexcept;

// A memory stream over the bytes of a string (each character one byte through the code page).
class TStringStream : public TMemoryStream {
public:
  TStringStream() = default;
  explicit TStringStream(StringView s);
  explicit TStringStream(const ByteArray& bytes);
  // The stream's bytes as a string, through the code page.
  String DataString() const;
  void WriteString(StringView s);
};

}  // namespace qz
