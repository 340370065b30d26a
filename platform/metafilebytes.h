/*
 * Reads and writes the little-endian fields of metafile and bitmap records byte by byte, so
 * neither the machine's byte order nor the alignment of the data matters. The Le functions leave
 * it to the caller that the bytes exist, while RecordReader checks each read against the record's
 * size and remembers a miss. ByteWriter grows a buffer and can overwrite fields written earlier,
 * which lets a size be stored after the content it counts. DibInfoSize measures a bitmap's header
 * and colour table, and the enumerations name numbers that the file formats fix.
 */
#pragma once
// Little-endian reading and writing of metafile and bitmap records, and the record numbers of the
// Windows (WMF) and enhanced (EMF) metafile formats that this system reads and writes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qz::mf {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The same 16 bits read as two's complement: the bytes FF FF give -1, where Le16 gives 65535.
inline int16_t Le16s(const uint8_t* p) { return static_cast<int16_t>(Le16(p)); }
inline uint32_t Le32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t Le32s(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }
inline float LeFloat(const uint8_t* p) {
  const uint32_t bits = Le32(p);
  float f;
  // Copying the bits is the defined way to reinterpret them; reading the integer through a float
  // pointer would break the aliasing rules.
  std::memcpy(&f, &bits, 4);
  return f;
}

// A record's bytes with bounds-checked reads: a read past the end gives 0 and marks the record as
// short, so that a converter can drop a malformed record instead of reading beyond it.
class RecordReader {
public:
  // The bytes are not copied, so they must outlive the reader. Offsets in the reads below count
  // from `data`.
  RecordReader(const uint8_t* data, size_t size) : d_(data), n_(size) {}
  size_t Size() const { return n_; }
  const uint8_t* Data() const { return d_; }
  // Written with a subtraction so that a huge offset or count cannot wrap around. With 10 bytes,
  // Has(8, 4) compares 4 with the 2 bytes left and fails; the first test keeps n_ - at from going
  // below zero.
  bool Has(size_t at, size_t count) const { return at <= n_ && count <= n_ - at; }
  uint16_t U16(size_t at) const { return Has(at, 2) ? Le16(d_ + at) : Miss(); }
  // Goes through U16, so a signed read past the end is recorded in the same way; I32 does likewise
  // through U32.
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(size_t at) const { return Has(at, 4) ? Le32(d_ + at) : Miss(); }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  float F32(size_t at) const { return Has(at, 4) ? LeFloat(d_ + at) : float(Miss()); }
  uint8_t U8(size_t at) const { return Has(at, 1) ? d_[at] : uint8_t(Miss()); }
  // Stays true after the first miss, so a caller may read all the fields of a record and ask once,
  // before it uses them. A value of 0 alone does not tell a miss from a stored zero.
  bool Short() const { return short_; }

private:
  uint16_t Miss() const {
    short_ = true;
    return 0;
  }
  const uint8_t* d_;
  size_t n_;
  // Mutable because the reads are const and still have to record a miss.
  mutable bool short_ = false;
};

class ByteWriter {
public:
  std::vector<uint8_t> b;
  void u8(uint32_t v) { b.push_back(uint8_t(v)); }
  // Only the low 16 bits are stored, low byte first; higher bits are dropped without notice.
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  // A value outside the signed 16-bit range wraps: 40000 is stored as 0x9C40 and reads back as
  // -25536.
  void i16(int32_t v) { u16(static_cast<uint16_t>(v)); }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
  }
  void rect(int32_t l, int32_t t, int32_t r, int32_t bo) { i32(l), i32(t), i32(r), i32(bo); }
  // `p` must not point into `b` itself, because the insertion may move the buffer while it is
  // being read.
  void bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
  void zeros(size_t n) { b.resize(b.size() + n, 0); }
  // Aligns the length of the whole buffer, not of the current record, so a record comes out
  // aligned only if it also began on such a boundary. `multiple` must not be 0. A buffer of 10
  // bytes padded to 4 becomes 12.
  void pad(size_t multiple) {
    while (b.size() % multiple) b.push_back(0);
  }
  // Overwrites bytes that were already appended and never extends the buffer, so at + 2 must not
  // exceed size(). put32At needs four such bytes.
  void put16At(size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  }
  void put32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  size_t size() const { return b.size(); }
};

// Bytes of the colour table and of the whole header of a device-independent bitmap that begins
// at `dib` (BITMAPINFOHEADER or the old BITMAPCOREHEADER); 0 when the header is not valid.
inline size_t DibInfoSize(const uint8_t* dib, size_t size) {
  // The old header is 12 bytes long, the shortest accepted, so its fields can be read after this
  // test.
  if (size < 12) return 0;
  const uint32_t headerSize = Le32(dib);
  if (headerSize == 12) {
    const uint16_t bits = Le16(dib + 10);
    // Colour entries of the old header are three bytes each. At 8 bits there are 256 of them,
    // giving 12 + 768 = 780 bytes; above 8 bits there is no table.
    const size_t colours = bits <= 8 ? (size_t(1) << bits) : 0;
    const size_t total = 12 + colours * 3;
    return total <= size ? total : 0;
  }
  // Besides refusing unknown short headers, this ensures that the fields up to offset 35 lie
  // inside the data.
  if (headerSize < 40 || headerSize > size) return 0;
  const uint16_t bits = Le16(dib + 14);
  const uint32_t compression = Le32(dib + 16);
  uint64_t colours = Le32(dib + 32);
  // A stored count of 0 means the full table for this depth: 8 bits give 256 entries of four
  // bytes, so a 40-byte header yields 1064.
  if (colours == 0 && bits <= 8) colours = uint64_t(1) << bits;
  if (colours > 256 && bits <= 8) colours = 256;
  if (bits > 8 && colours > 65536) return 0;
  uint64_t total = headerSize + colours * 4;
  // With a 40-byte header the channel masks follow it as extra data, three of them or four; longer
  // headers are taken to hold the masks themselves. A 16-bit bitmap with three masks and no
  // colours gives 40 + 12 = 52.
  if (headerSize == 40 && (compression == 3 || compression == 6)) total += compression == 3 ? 12 : 16;
  return total <= size ? size_t(total) : 0;
}

// Windows metafile functions (the record's function word).
enum WmfFunction : uint16_t {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETRELABS = 0x0105,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_SETTEXTCHAREXTRA = 0x0108,
  META_RESTOREDC = 0x0127,
  META_INVERTREGION = 0x012A,
  META_PAINTREGION = 0x012B,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_RESIZEPALETTE = 0x0139,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_SETLAYOUT = 0x0149,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETTEXTJUSTIFICATION = 0x020A,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_FILLREGION = 0x0228,
  META_SETMAPPERFLAGS = 0x0231,
  META_SELECTPALETTE = 0x0234,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_FLOODFILL = 0x0419,
  META_FRAMEREGION = 0x0429,
  META_ANIMATEPALETTE = 0x0436,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_EXTFLOODFILL = 0x0548,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_BITBLT = 0x0922,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
  META_CREATEPALETTE = 0x00F7,
};

// Enhanced metafile record types.
enum EmfRecord : uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPPERFLAGS = 16,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETSTRETCHBLTMODE = 21,
  EMR_SETTEXTALIGN = 22,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_OFFSETCLIPRGN = 26,
  EMR_MOVETOEX = 27,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ANGLEARC = 41,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_ARC = 45,
  EMR_CHORD = 46,
  EMR_PIE = 47,
  EMR_EXTFLOODFILL = 53,
  EMR_LINETO = 54,
  EMR_ARCTO = 55,
  EMR_POLYDRAW = 56,
  EMR_SETARCDIRECTION = 57,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_FLATTENPATH = 65,
  EMR_WIDENPATH = 66,
  EMR_SELECTCLIPPATH = 67,
  EMR_ABORTPATH = 68,
  EMR_GDICOMMENT = 70,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_STRETCHBLT = 77,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTA = 83,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_POLYDRAW16 = 92,
  EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95,
  EMR_SMALLTEXTOUT = 108,
  EMR_ALPHABLEND = 114,
  EMR_TRANSPARENTBLT = 116,
};

// Compared after a little-endian read, so the file holds the bytes 20 45 4D 46 in this order.
constexpr uint32_t EmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t PlaceableWmfKey = 0x9AC6CDD7;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t COLORONCOLOR = 3;
constexpr uint16_t MM_TEXT = 1, MM_ANISOTROPIC = 8;

// A blit without a source bitmap draws only with the raster operations that use the brush or the
// destination alone; any other (as the no-operation 0x00AA0029 that word processors write at the
// end of a picture) leaves the picture as it is and is dropped.
inline bool PaintsWithoutSource(uint32_t rop) {
  // The full 32-bit code has to match. SRCCOPY falls to the default because it needs a source,
  // while BLACKNESS and WHITENESS use neither brush nor destination and still paint.
  switch (rop) {
    case 0x00F00021:  // PATCOPY
    case 0x005A0049:  // PATINVERT
    case 0x00550009:  // DSTINVERT
    case 0x00000042:  // BLACKNESS
    case 0x00FF0062:  // WHITENESS
      return true;
    default:
      return false;
  }
}

}  // namespace qz::mf
