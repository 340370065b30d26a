/*
 * Builds enhanced and Windows metafiles in memory and converts text between a font's character set
 * and UTF-16. Each writer's constructor lays down a header with zeros where the totals belong;
 * records then go in between Begin and End, and Finish appends the closing record, patches the
 * totals and moves the buffer out, so one writer yields one metafile. Begin remembers where the
 * record starts, which End needs to store its size, so records cannot nest. The text functions
 * pick between the symbol set, single-byte tables and iconv.
 */
#include "platform/metafile.h"

#include <iconv.h>

#include <cmath>
#include <string>

#include "platform/codepage.h"

namespace qz {

using mf::ByteWriter;

// ---------------------------------------------------------------------------------------------
// Enhanced metafile writer

namespace {

// The reference device: 1920 × 1440 pixels of 96 per inch are exactly 508 × 381 millimetres.
constexpr int32_t kDevicePixelsX = 1920, kDevicePixelsY = 1440;
constexpr int32_t kDeviceMmX = 508, kDeviceMmY = 381;
constexpr size_t kEmfHeaderSize = 108;

// Hundredths of a millimetre at 96 pixels per inch, rounded to the nearest: 96 pixels give 2540
// and 1 pixel gives 26.
int32_t PixelsToHimetric(int pixels) { return int32_t(std::lround(pixels * 2540.0 / 96)); }

}  // namespace

// The header bypasses Begin and End, which is why `records_` starts at 1. Bounds and frame are
// inclusive, hence the - 1: a width of 96 gives bounds 0 to 95 and a frame 0 to 2539.
TEmfWriter::TEmfWriter(int width, int height) {
  w_.b.reserve(4096);
  w_.u32(mf::EMR_HEADER), w_.u32(kEmfHeaderSize);
  w_.rect(0, 0, width - 1, height - 1);  // bounds, device pixels, inclusive
  w_.rect(0, 0, PixelsToHimetric(width) - 1, PixelsToHimetric(height) - 1);  // frame, 0.01 mm
  w_.u32(mf::EmfSignature), w_.u32(0x10000), w_.u32(0), w_.u32(0);  // bytes and records: Finish
  w_.u16(0), w_.u16(0);                                              // handles: Finish
  w_.u32(0), w_.u32(0), w_.u32(0);                                   // description, palette
  w_.i32(kDevicePixelsX), w_.i32(kDevicePixelsY), w_.i32(kDeviceMmX), w_.i32(kDeviceMmY);
  w_.u32(0), w_.u32(0), w_.u32(0);                       // no pixel format, no OpenGL
  w_.i32(kDeviceMmX * 1000), w_.i32(kDeviceMmY * 1000);  // micrometres
}

ByteWriter& TEmfWriter::Begin(uint32_t type) {
  recordStart_ = w_.size();
  w_.u32(type), w_.u32(0);
  return w_;
}

void TEmfWriter::End() {
  w_.pad(4);
  // The gap counts for the record it was opened in and no other; 40 bytes written plus a gap of
  // 1000 store a size of 1040.
  const uint64_t gap = gap_ && gapRecord_ == recordStart_ ? gap_ : 0;
  w_.put32At(recordStart_ + 4, uint32_t(w_.size() - recordStart_ + gap));
  ++records_;
}

void TEmfWriter::Gap(uint64_t n) {
  gapRecord_ = recordStart_, gapAt_ = w_.size(), gap_ = n;
}

void TEmfWriter::Record(uint32_t type, std::initializer_list<int32_t> values) {
  ByteWriter& w = Begin(type);
  for (int32_t v : values) w.i32(v);
  End();
}

void TEmfWriter::UseHandle(uint32_t index) {
  // The count is stored in 16 bits, so the highest index taken is 0xFFFE, giving 0xFFFF; the first
  // test also keeps index + 1 from wrapping to 0.
  if (index < 0xFFFF && index + 1 > handles_) handles_ = index + 1;
}

std::vector<uint8_t> TEmfWriter::Finish() {
  ByteWriter& w = Begin(mf::EMR_EOF);
  w.u32(0), w.u32(16), w.u32(20);  // no palette; offset and size of the (absent) palette part
  End();
  w_.put32At(48, uint32_t(w_.size() + gap_));
  w_.put32At(52, records_);
  w_.put16At(56, handles_);
  return std::move(w_.b);
}

// ---------------------------------------------------------------------------------------------
// Windows metafile writer

TWmfWriter::TWmfWriter() {
  w_.b.reserve(4096);
  // Memory metafile, 9-word header, version 3.0; size, objects and largest record: Finish.
  w_.u16(1), w_.u16(9), w_.u16(0x0300), w_.u32(0), w_.u16(0), w_.u32(0), w_.u16(0);
}

ByteWriter& TWmfWriter::Begin(uint16_t function) {
  recordStart_ = w_.size();
  w_.u32(0), w_.u16(function);
  return w_;
}

void TWmfWriter::End() {
  w_.pad(2);
  const uint64_t gap = gap_ && gapRecord_ == recordStart_ ? gap_ : 0;
  // Sizes count 16-bit words, the record's own 6-byte head included: two 16-bit values make 10
  // bytes, stored as 5.
  const uint32_t words = uint32_t((w_.size() - recordStart_ + gap) / 2);
  w_.put32At(recordStart_, words);
  if (words > maxRecord_) maxRecord_ = words;
}

void TWmfWriter::Record(uint16_t function, std::initializer_list<int32_t> values) {
  ByteWriter& w = Begin(function);
  for (int32_t v : values) w.i16(v);
  End();
}

void TWmfWriter::Gap(uint64_t n) {
  gapRecord_ = recordStart_, gapAt_ = w_.size(), gap_ = n;
}

void TWmfWriter::UseObject(uint32_t slot) {
  if (slot < 0xFFFF && slot + 1 > objects_) objects_ = slot + 1;
}

std::vector<uint8_t> TWmfWriter::Finish() {
  Begin(mf::META_EOF);
  End();
  w_.put32At(6, uint32_t((w_.size() + gap_) / 2));
  w_.put16At(10, objects_);
  w_.put32At(12, maxRecord_);
  return std::move(w_.b);
}

// ---------------------------------------------------------------------------------------------
// Text of a character set

namespace {

constexpr uint8_t SYMBOL_CHARSET = 2;

// The code page of a LOGFONT character set; the default and unknown sets are Windows-1252.
int CharsetCodePage(uint8_t charset) {
  const int page = CodePageOfCharset(charset);
  return page != 0 ? page : 1252;
}

bool IsMultiByte(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}

// One iconv conversion, closed on destruction.
class Iconv {
public:
  Iconv(const char* to, const std::string& from) : cd_(iconv_open(to, from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts all of `in`; false when it is not one complete, valid sequence.
  bool Convert(const char* in, size_t inSize, std::string& out) {
    // Puts the descriptor back into its initial state, so a failed or partial attempt does not
    // affect the next one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* inp = const_cast<char*>(in);
    char* outp = buffer;
    size_t inLeft = inSize, outLeft = sizeof buffer;
    // An input that stops inside a character makes iconv fail, which is how DecodeCharsetText
    // learns that a lead byte needs its second byte.
    if (iconv(cd_, &inp, &inLeft, &outp, &outLeft) == size_t(-1) || inLeft != 0) return false;
    out.assign(buffer, sizeof buffer - outLeft);
    return true;
  }

private:
  iconv_t cd_;
};

}  // namespace

TCharsetText DecodeCharsetText(const uint8_t* bytes, size_t count, uint8_t charset) {
  TCharsetText result;
  result.text.reserve(count);
  result.units.reserve(count);
  if (charset == SYMBOL_CHARSET) {
    for (size_t i = 0; i < count; ++i) {
      result.text.push_back(bytes[i] >= 0x20 ? char16_t(0xF000 + bytes[i]) : char16_t(bytes[i]));
      result.units.push_back(1);
    }
    return result;
  }
  const int page = CharsetCodePage(charset);
  if (!IsMultiByte(page)) {
    const TCodePage& cp = TCodePage::Get(page);
    for (size_t i = 0; i < count; ++i) {
      result.text.push_back(cp.ToChar(bytes[i]));
      result.units.push_back(1);
    }
    return result;
  }
  Iconv conv("UTF-16LE", "CP" + std::to_string(page));
  std::string out;
  for (size_t i = 0; i < count;) {
    // A character is one byte or a lead byte and one more.
    size_t used = 0;
    // One byte is tried before two. In page 932 the byte 0x82 fails alone, then 0x82 0xA0 gives
    // U+3042 with a unit count of 2. A result other than one UTF-16 unit counts as failure.
    for (size_t n = 1; n <= 2 && i + n <= count && !used; ++n)
      if (conv.ok() && conv.Convert(reinterpret_cast<const char*>(bytes + i), n, out) && out.size() == 2)
        used = n;
    // An undecodable byte gives '?' and is stepped over alone, so the loop moves on and `units`
    // still adds up to `count`.
    if (!used) {
      result.text.push_back(u'?');
      used = 1;
    } else {
      result.text.push_back(char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8)));
    }
    result.units.push_back(uint32_t(used));
    i += used;
  }
  return result;
}

std::vector<uint8_t> EncodeCharsetText(std::u16string_view text, uint8_t charset, std::vector<uint32_t>& bytesOf) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  bytesOf.assign(text.size(), 1);
  if (charset == SYMBOL_CHARSET) {
    // U+0041 and U+F041 both become 0x41; characters outside the two ranges become '?'.
    for (char16_t c : text) bytes.push_back(uint8_t(c < 0x100 || (c >= 0xF000 && c <= 0xF0FF) ? c & 0xFF : '?'));
    return bytes;
  }
  const int page = CharsetCodePage(charset);
  if (!IsMultiByte(page)) {
    const TCodePage& cp = TCodePage::Get(page);
    for (char16_t c : text) bytes.push_back(cp.ToByte(c));
    return bytes;
  }
  Iconv conv(("CP" + std::to_string(page)).c_str(), "UTF-16LE");
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Characters are converted one unit at a time, so each half of a surrogate pair fails and the
    // pair comes out as two '?'.
    const char unit[2] = {char(text[i] & 0xFF), char(text[i] >> 8)};
    if (conv.ok() && conv.Convert(unit, 2, out) && !out.empty()) {
      bytes.insert(bytes.end(), out.begin(), out.end());
      bytesOf[i] = uint32_t(out.size());
    } else {
      bytes.push_back('?');
    }
  }
  return bytes;
}

}  // namespace qz
