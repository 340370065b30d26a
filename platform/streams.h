#pragma once
// Byte streams with a position: memory, file and string streams.
#include <cstdint>
#include <cstdio>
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
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  ByteArray ToBytes() const { return ByteArray(data_.begin(), data_.begin() + size_); }
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

private:
  void Reserve(int64_t capacity);
  ByteArray data_;  // capacity; bytes beyond size_ are not part of the stream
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

class TFileStream : public TStream {
public:
  // Raises EFOpenError ("Cannot open file "<name>". <reason>") or EFCreateError ("Cannot create file ...").
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return fileName_; }
  // Flushes to the file; raises EWriteError when the data could not be written.
  void Flush();

private:
  std::string fileName_;
  int fd_ = -1;
};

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
