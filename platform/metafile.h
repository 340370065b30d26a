#pragma once
// Metafiles: writers of enhanced (EMF) and Windows (WMF) metafile bytes, and the conversion of one
// kind into the other record by record, so that vector pictures stay vector pictures. Records that
// have no counterpart in the other kind are dropped; malformed records are dropped too, never the
// picture. The reference device of every enhanced metafile written here is a display of
// 96 pixels per inch.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/metafilebytes.h"

namespace qz {

// Enhanced metafile bytes: the header, the records and the EOF record.
class TEmfWriter {
public:
  // The picture's frame: width × height device pixels.
  TEmfWriter(int width, int height);
  // Begins a record; type and size are written, the caller appends the rest.
  mf::ByteWriter& Begin(uint32_t type);
  // Ends the record begun last: pads it to four bytes and stores its size.
  void End();
  // Keeps the header's handle count above `index`.
  void UseHandle(uint32_t index);
  // Leaves room at this point of the record begun last for `n` bytes (a multiple of four) that the
  // caller writes itself: the sizes in the record and the header count them, Finish's bytes lack
  // them at GapAt(). One gap per metafile, which the caller keeps below 4 GiB.
  void Gap(uint64_t n);
  size_t GapAt() const { return gapAt_; }
  std::vector<uint8_t> Finish();

  // A record of a few 32-bit values.
  void Record(uint32_t type, std::initializer_list<int32_t> values);

private:
  mf::ByteWriter w_;
  size_t recordStart_ = 0;
  uint32_t records_ = 1;
  uint32_t handles_ = 1;
  size_t gapRecord_ = 0, gapAt_ = 0;
  uint64_t gap_ = 0;
};

// Windows metafile bytes (no placeable header): the header, the records and the EOF record.
class TWmfWriter {
public:
  TWmfWriter();
  mf::ByteWriter& Begin(uint16_t function);
  // Pads the record to whole 16-bit words and stores its size.
  void End();
  // Keeps the header's object count above `slot`.
  void UseObject(uint32_t slot);
  // As TEmfWriter::Gap, for an even number of bytes.
  void Gap(uint64_t n);
  size_t GapAt() const { return gapAt_; }
  std::vector<uint8_t> Finish();

  // A record of a few 16-bit values, written in the order given.
  void Record(uint16_t function, std::initializer_list<int32_t> values);

private:
  mf::ByteWriter w_;
  size_t recordStart_ = 0;
  uint32_t maxRecord_ = 3;
  uint32_t objects_ = 0;
  size_t gapRecord_ = 0, gapAt_ = 0;
  uint64_t gap_ = 0;
};

// A placeable Windows metafile's box: the picture's window in the metafile's logical units.
struct TMetafileBox {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

// The records of a Windows metafile `wmf` (without placeable header, as TPicture keeps it) drawn
// into an enhanced metafile of width × height pixels, `box` mapped onto that frame.
std::vector<uint8_t> WmfToEmf(const std::vector<uint8_t>& wmf, const TMetafileBox& box, int width, int height);

// The enhanced metafile `emf` as a Windows metafile in the MM_ANISOTROPIC mapping mode whose window
// is the enhanced metafile's frame; coordinates are transformed into that window.
std::vector<uint8_t> EmfToWmf(const std::vector<uint8_t>& emf);

// Text of a font's character set (LOGFONT charset byte), for the two text forms of metafiles:
// Windows metafiles hold bytes in the character set's code page, enhanced metafiles UTF-16.
// The symbol character set keeps its bytes as the private-use characters U+F0xx.
struct TCharsetText {
  std::u16string text;
  std::vector<uint32_t> units;  // per character: how many bytes (decoding) it came from
};
TCharsetText DecodeCharsetText(const uint8_t* bytes, size_t count, uint8_t charset);
// `bytesOf[i]` is the number of bytes written for character i (0 never: unmappable gives '?').
std::vector<uint8_t> EncodeCharsetText(std::u16string_view text, uint8_t charset,
                                       std::vector<uint32_t>& bytesOf);

}  // namespace qz
