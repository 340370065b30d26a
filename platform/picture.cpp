#include "platform/picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace qz {

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t Le32s(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }
int16_t Le16s(const uint8_t* p) { return static_cast<int16_t>(Le16(p)); }

[[noreturn]] void Invalid(const std::string& what) { throw EInvalidGraphic(what); }

std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// libjpeg reports fatal errors through error_exit, which must not return; it jumps back to the
// decoder with the library's message (C++ exceptions must not cross the C library).
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are dropped, except data that ends early: libjpeg would fill the rest with grey.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) cinfo->err->error_exit(cinfo);
}

// Decodes into `rgb`; returns an empty string or the decoder's error message. No object with a
// destructor is created between setjmp and the jump.
std::string DecodeJpeg(const uint8_t* data, size_t size, std::vector<uint8_t>& rgb, uint32_t& w,
                       uint32_t& h) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegMessage;
  err.message[0] = 0;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.message[0] ? err.message : "JPEG decoding error";
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (uint64_t(cinfo.image_width) * cinfo.image_height > TPicture::MaxPixels ||
      cinfo.image_width > 65535 || cinfo.image_height > 65535) {
    jpeg_destroy_decompress(&cinfo);
    return "picture is too large";
  }
  jpeg_start_decompress(&cinfo);
  w = cinfo.output_width;
  h = cinfo.output_height;
  const unsigned comps = static_cast<unsigned>(cinfo.output_components);
  rgb.assign(size_t(w) * h * 3, 0);
  row.resize(size_t(w) * comps);
  // Adobe writes CMYK JPEG inverted; libjpeg tells by the Adobe marker.
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* target = rgb.data() + size_t(cinfo.output_scanline) * w * 3;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = row.data() + size_t(x) * comps;
      if (cmyk) {
        unsigned c = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        target[x * 3] = uint8_t(c * k / 255);
        target[x * 3 + 1] = uint8_t(m * k / 255);
        target[x * 3 + 2] = uint8_t(y * k / 255);
      } else if (comps == 1) {
        target[x * 3] = target[x * 3 + 1] = target[x * 3 + 2] = s[0];
      } else {
        std::memcpy(target + x * 3, s, 3);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

}  // namespace

void TPicture::Clear() {
  FKind = TGraphicKind::gkNone;
  FWidth = FHeight = 0;
  FPixels.clear();
  FMetafile.clear();
  FBoundsLeft = FBoundsTop = FBoundsWidth = FBoundsHeight = 0;
}

void TPicture::SetSize(uint64_t width, uint64_t height) {
  if (width > 65535 || height > 65535 || width * height > MaxPixels) Invalid("Picture is too large");
  FWidth = static_cast<int>(width);
  FHeight = static_cast<int>(height);
}

void TPicture::SetBitmap(int width, int height, std::vector<uint8_t> rgb) {
  Clear();
  if (width < 0 || height < 0 || rgb.size() != size_t(width) * size_t(height) * 3)
    Invalid("Bitmap size does not match its pixel data");
  SetSize(uint64_t(width), uint64_t(height));
  FPixels = std::move(rgb);
  FKind = TGraphicKind::gkBitmap;
}

void TPicture::LoadFromFile(const std::string& utf8FileName) {
  Clear();
  const std::string ext = LowerExtension(utf8FileName);
  TMemoryStream file;
  file.LoadFromFile(utf8FileName);
  const uint8_t* d = file.Memory();
  const size_t n = static_cast<size_t>(file.Length());
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") LoadJPEG(d, n);
  else if (ext == ".png") LoadPNG(d, n);
  else if (ext == ".bmp" || ext == ".dib") LoadBMP(d, n);
  else if (ext == ".emf") LoadEMF(d, n);
  else if (ext == ".wmf") LoadWMF(d, n);
  else Invalid("Unknown picture file extension (" + ext + ")");
}

void TPicture::LoadFromStream(TStream& stream) {
  const int64_t rest = stream.Size() - stream.Position();
  std::vector<uint8_t> bytes(static_cast<size_t>(rest > 0 ? rest : 0));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  LoadFromBytes(bytes.data(), bytes.size());
}

void TPicture::LoadFromBytes(const uint8_t* data, size_t size) {
  static constexpr uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return LoadJPEG(data, size);
  if (size >= 8 && std::memcmp(data, pngSig, 8) == 0) return LoadPNG(data, size);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return LoadBMP(data, size);
  if (size >= 44 && Le32(data) == 1 && Le32(data + 40) == 0x464D4520) return LoadEMF(data, size);
  if (size >= 4 && Le32(data) == 0x9AC6CDD7) return LoadWMF(data, size);
  Clear();
  Invalid("Unknown picture format");
}

void TPicture::LoadJPEG(const uint8_t* data, size_t size) {
  Clear();
  std::vector<uint8_t> rgb;
  uint32_t w = 0, h = 0;
  const std::string error = DecodeJpeg(data, size, rgb, w, h);
  if (!error.empty()) Invalid("JPEG error: " + error);
  SetBitmap(static_cast<int>(w), static_cast<int>(h), std::move(rgb));
}

void TPicture::LoadPNG(const uint8_t* data, size_t size) {
  Clear();
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size))
    Invalid(std::string("PNG error: ") + image.message);
  if (uint64_t(image.width) * image.height > MaxPixels || image.width > 65535 || image.height > 65535) {
    png_image_free(&image);
    Invalid("Picture is too large");
  }
  // Transparent parts are drawn on white, as on a page.
  image.format = PNG_FORMAT_RGB;
  png_color white{255, 255, 255};
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, &white, rgb.data(), 0, nullptr))
    Invalid(std::string("PNG error: ") + image.message);
  SetBitmap(static_cast<int>(image.width), static_cast<int>(image.height), std::move(rgb));
}

void TPicture::LoadBMP(const uint8_t* d, size_t size) {
  Clear();
  if (size < 14 + 12 || d[0] != 'B' || d[1] != 'M') Invalid("Bitmap image is not valid");
  const uint32_t bitsOffset = Le32(d + 10);
  const uint32_t infoSize = Le32(d + 14);
  if (infoSize < 12 || 14 + uint64_t(infoSize) > size) Invalid("Bitmap image is not valid");
  const uint8_t* info = d + 14;
  int64_t width, height;
  uint16_t bitCount;
  uint32_t compression = 0, colorsUsed = 0;
  size_t paletteEntrySize = 4;
  if (infoSize == 12) {  // the old core header
    width = Le16(info + 4);
    height = Le16s(info + 6);
    bitCount = Le16(info + 10);
    paletteEntrySize = 3;
  } else {
    if (infoSize < 40) Invalid("Bitmap image is not valid");
    width = Le32s(info + 4);
    height = Le32s(info + 8);
    bitCount = Le16(info + 14);
    compression = Le32(info + 16);
    colorsUsed = Le32(info + 32);
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) Invalid("Bitmap image is not valid");
  enum : uint32_t { BI_RGB = 0, BI_BITFIELDS = 3 };
  if (compression != BI_RGB && compression != BI_BITFIELDS)
    Invalid("Compressed bitmaps are not supported yet");
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32)
    Invalid("Bitmap image is not valid");
  SetSize(uint64_t(width), uint64_t(height));

  // Masks for 16 and 32 bits: given after the header (or inside a larger header), else the defaults.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bitCount == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == BI_BITFIELDS) {
    if (bitCount != 16 && bitCount != 32) Invalid("Bitmap image is not valid");
    if (14 + uint64_t(infoSize) + (infoSize == 40 ? 12 : 0) > size) Invalid("Bitmap image is not valid");
    for (int i = 0; i < 3; ++i) masks[i] = Le32(info + 40 + i * 4);
  }
  std::vector<uint8_t> palette;  // rgb triples
  if (bitCount <= 8) {
    uint32_t count = colorsUsed ? colorsUsed : (1u << bitCount);
    if (count > 256) Invalid("Bitmap image is not valid");
    const uint64_t start = 14 + uint64_t(infoSize);
    if (start + uint64_t(count) * paletteEntrySize > size) Invalid("Bitmap image is not valid");
    palette.resize(256 * 3, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = d + start + i * paletteEntrySize;
      palette[i * 3] = e[2], palette[i * 3 + 1] = e[1], palette[i * 3 + 2] = e[0];
    }
  }
  const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
  if (bitsOffset > size || stride * uint64_t(height) > size - bitsOffset)
    Invalid("Bitmap image is not valid");

  auto channel = [](uint32_t value, uint32_t mask) -> uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1)) mask >>= 1, ++shift;
    const uint64_t v = (value >> shift) & mask;
    return static_cast<uint8_t>(v * 255 / mask);
  };
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = d + bitsOffset + stride * uint64_t(topDown ? y : height - 1 - y);
    uint8_t* out = rgb.data() + size_t(y) * size_t(width) * 3;
    for (int64_t x = 0; x < width; ++x, out += 3) {
      switch (bitCount) {
        case 1: case 4: case 8: {
          const uint64_t bit = uint64_t(x) * bitCount;
          const unsigned idx = (row[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
          std::memcpy(out, &palette[idx * 3], 3);
          break;
        }
        case 16: {
          const uint32_t v = Le16(row + x * 2);
          out[0] = channel(v, masks[0]), out[1] = channel(v, masks[1]), out[2] = channel(v, masks[2]);
          break;
        }
        case 24:
          out[0] = row[x * 3 + 2], out[1] = row[x * 3 + 1], out[2] = row[x * 3];
          break;
        default: {
          const uint32_t v = Le32(row + x * 4);
          out[0] = channel(v, masks[0]), out[1] = channel(v, masks[1]), out[2] = channel(v, masks[2]);
        }
      }
    }
  }
  FPixels = std::move(rgb);
  FKind = TGraphicKind::gkBitmap;
}

void TPicture::LoadEMF(const uint8_t* d, size_t size) {
  Clear();
  constexpr uint32_t EMR_HEADER = 1, EMR_EOF = 14;
  if (size < 88 || Le32(d) != EMR_HEADER || Le32(d + 40) != 0x464D4520)
    Invalid("Enhanced metafile is not valid");
  const uint32_t total = Le32(d + 48);
  if (total > size || total < 88) Invalid("Enhanced metafile is not valid");
  // Walk the records: each at least 8 bytes, a multiple of 4, inside the file; the last is EOF.
  uint64_t pos = 0;
  uint32_t lastType = 0;
  while (pos < total) {
    if (total - pos < 8) Invalid("Enhanced metafile is not valid");
    const uint32_t type = Le32(d + pos), recSize = Le32(d + pos + 4);
    if (recSize < 8 || recSize % 4 != 0 || recSize > total - pos) Invalid("Enhanced metafile is not valid");
    lastType = type;
    pos += recSize;
    if (type == EMR_EOF) break;
  }
  if (lastType != EMR_EOF) Invalid("Enhanced metafile is not valid");
  // The frame, in hundredths of a millimetre, gives the size in pixels.
  const int64_t left = Le32s(d + 24), top = Le32s(d + 28), right = Le32s(d + 32), bottom = Le32s(d + 36);
  const int64_t mmW = right - left, mmH = bottom - top;
  if (mmW <= 0 || mmH <= 0) Invalid("Enhanced metafile is not valid");
  const int ppi = ScreenPixelsPerInch();
  SetSize(uint64_t((mmW * ppi + 1270) / 2540), uint64_t((mmH * ppi + 1270) / 2540));
  FMetafile.assign(d, d + pos);
  FBoundsLeft = static_cast<int32_t>(left), FBoundsTop = static_cast<int32_t>(top);
  FBoundsWidth = static_cast<int32_t>(mmW), FBoundsHeight = static_cast<int32_t>(mmH);
  FKind = TGraphicKind::gkEnhMetafile;
}

void TPicture::LoadWMF(const uint8_t* d, size_t size) {
  Clear();
  // Only placeable metafiles carry a size: the 22-byte header with the bounding box and units per inch.
  if (size < 22 + 18 || Le32(d) != 0x9AC6CDD7) Invalid("Windows metafile is not valid");
  const int left = Le16s(d + 6), top = Le16s(d + 8), right = Le16s(d + 10), bottom = Le16s(d + 12);
  const unsigned inch = Le16(d + 14);
  const uint8_t* m = d + 22;
  const size_t msize = size - 22;
  const uint16_t type = Le16(m), headerWords = Le16(m + 2);
  const uint64_t words = Le32(m + 6);
  if ((type != 1 && type != 2) || headerWords != 9 || inch == 0 || right <= left || bottom <= top ||
      words * 2 > msize || words < 9)
    Invalid("Windows metafile is not valid");
  // Walk the records to the EOF record (function 0).
  uint64_t pos = 18;
  bool eof = false;
  while (pos + 6 <= words * 2) {
    const uint64_t recWords = Le32(m + pos);
    const uint16_t function = Le16(m + pos + 4);
    if (recWords < 3 || recWords * 2 > words * 2 - pos) Invalid("Windows metafile is not valid");
    pos += recWords * 2;
    if (function == 0) {
      eof = true;
      break;
    }
  }
  if (!eof) Invalid("Windows metafile is not valid");
  const int ppi = ScreenPixelsPerInch();
  const uint64_t w = (uint64_t(right - left) * ppi + inch / 2) / inch;
  const uint64_t h = (uint64_t(bottom - top) * ppi + inch / 2) / inch;
  SetSize(w, h);
  FMetafile.assign(m, m + pos);
  FBoundsLeft = left, FBoundsTop = top, FBoundsWidth = right - left, FBoundsHeight = bottom - top;
  FKind = TGraphicKind::gkWindowsMetafile;
}

}  // namespace qz
