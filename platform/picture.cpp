/*
 * Reads pictures into a TPicture: bitmaps become packed RGB rows from the top in FPixels,
 * metafiles stay as checked records in FMetafile. LoadFromFile chooses the loader by extension,
 * LoadFromStream and LoadFromBytes by the leading bytes. The loaders clear the old picture first,
 * check sizes before making the pixel buffer and set FKind after the pixels or records are in
 * place, so data that is refused leaves the kind at gkNone. Failures reported by libjpeg, libpng
 * and giflib are turned into exceptions with the library's message.
 */
#include "platform/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "platform/metafilebytes.h"

namespace qz {

namespace {

using mf::Le16;
using mf::Le16s;
using mf::Le32;
using mf::Le32s;

[[noreturn]] void Invalid(const std::string& what) { throw EInvalidGraphic(what); }

std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  // tolower is undefined for negative values, so the bytes of a UTF-8 name go through unsigned
  // char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// libjpeg reports fatal errors through error_exit, which must not return; it jumps back to the
// decoder with the library's message (C++ exceptions must not cross the C library).
struct JpegError {
  // Must stay the first member: JpegErrorExit casts the library's pointer to `mgr` back to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // The message is copied into `err` before the jump, because DecodeJpeg destroys `cinfo` and then
  // still reads the text.
  std::longjmp(err->jump, 1);
}

// Warnings are dropped, except data that ends early: libjpeg would fill the rest with grey.
void JpegMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for warnings and 0 or more for trace messages. Calling error_exit makes a
  // truncated file fail with a message instead of loading half a picture.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) cinfo->err->error_exit(cinfo);
}

// Decodes into `rgb`; returns an empty string or the decoder's error message. A picture of more than
// `maxPixels` raises EPictureTooLarge once the header is read. No object with a destructor is created
// between setjmp and the jump.
std::string DecodeJpeg(const uint8_t* data, size_t size, uint64_t maxPixels, std::vector<uint8_t>& rgb,
                       uint32_t& w, uint32_t& h) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegMessage;
  err.message[0] = 0;
  // Declared ahead of setjmp so that a jump does not skip its destructor.
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.message[0] ? err.message : "JPEG decoding error";
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so the last step for these is done
  // by hand below.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // `cinfo` has no destructor, so it is destroyed here before the exception goes on.
  // jpeg_start_decompress and the pixel buffer come after the check.
  try {
    TPicture::CheckBitmapSize(cinfo.image_width, cinfo.image_height, maxPixels);
  } catch (const EInvalidGraphic&) {
    jpeg_destroy_decompress(&cinfo);
    throw;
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
        // Here 255 means no ink, so the product darkens: c = 128 with k = 128 gives 64, and 255
        // with 255 stays 255.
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

// The whole of a regular file. Anything else (a FIFO, a device, a directory) is refused before a
// byte is read: the file is opened without blocking and its type and size checked first.
std::vector<uint8_t> ReadPictureFile(const std::string& fileName) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the process's controlling one.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // The open descriptor is examined instead of the name, so the file checked is the one read even
  // if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0)
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw EFOpenError("Cannot open file \"" + fileName + "\". Not a regular file");
  if (st.st_size < 0 || uint64_t(st.st_size) > TPicture::MaxFileSize)
    throw EFOpenError("Cannot open file \"" + fileName + "\". The file is too large for a picture");
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // read may deliver less than asked, so it is repeated until the size found by fstat is reached.
  // Bytes added to the file since then are not read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EFOpenError("Cannot read file \"" + fileName + "\". " + std::strerror(errno));
    if (n == 0) break;  // the file became shorter while it was read
    done += size_t(n);
  }
  bytes.resize(done);
  return bytes;
}

// giflib reads through a callback; this one serves a byte range.
struct GifSource {
  const uint8_t* data;
  size_t size;
  // Stays at or below `size`, so the subtraction in ReadGifBytes cannot wrap.
  size_t pos;
};

// Returns fewer bytes than asked at the end of the data, which giflib takes as a read error.
int ReadGifBytes(GifFileType* gif, GifByteType* buffer, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(size_t(length > 0 ? length : 0), src->size - src->pos);
  if (n > 0) std::memcpy(buffer, src->data + src->pos, n);  // an empty file's data may be null
  src->pos += n;
  return static_cast<int>(n);
}

// Closes the decoder also when GifFailed or Invalid throws; `gif` is null when DGifOpen failed.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
};

[[noreturn]] void GifFailed(int error) {
  const char* text = GifErrorString(error);
  Invalid(std::string("GIF error: ") + (text ? text : "cannot decode the data"));
}

}  // namespace

// Empties the picture but keeps FMaxPixels, the limit that the next load still has to obey.
void TPicture::Clear() {
  FKind = TGraphicKind::gkNone;
  FWidth = FHeight = 0;
  FPixels.clear();
  FMetafile.clear();
  FSource = TPictureSource::psOther;
  FSourceBytes.clear();
  FBoundsLeft = FBoundsTop = FBoundsWidth = FBoundsHeight = 0;
}

namespace {

std::string SizeText(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Sizes are kept in 16 bits, the most a picture's format record holds.
void CheckSides(uint64_t width, uint64_t height) {
  if (width > 65535 || height > 65535)
    Invalid("Picture is too large: " + SizeText(width, height) + ", more than 65535 on a side");
}

}  // namespace

// The side check comes first and bounds the product: 65535 × 65535 is 4294836225, far from
// overflowing 64 bits.
void TPicture::CheckBitmapSize(uint64_t width, uint64_t height, uint64_t maxPixels) {
  CheckSides(width, height);
  if (width * height > maxPixels)
    throw EPictureTooLarge("Picture is too large: " + SizeText(width, height) + ", more than the " +
                           std::to_string(maxPixels) +
                           " allowed (raise the report's MaxPicturePixels, or the command's --max-picture-pixels)");
}

// Applies the side limit alone; metafiles, which hold no pixel buffer, come here without a
// pixel-count check.
void TPicture::SetSize(uint64_t width, uint64_t height) {
  CheckSides(width, height);
  FWidth = static_cast<int>(width);
  FHeight = static_cast<int>(height);
}

void TPicture::SetBitmap(int width, int height, std::vector<uint8_t> rgb) {
  Clear();
  // Three bytes per pixel without row padding: 2 × 3 pixels need exactly 18 bytes. A side of 0
  // with no data passes.
  if (width < 0 || height < 0 || rgb.size() != size_t(width) * size_t(height) * 3)
    Invalid("Bitmap size does not match its pixel data");
  CheckBitmapSize(uint64_t(width), uint64_t(height), FMaxPixels);
  SetSize(uint64_t(width), uint64_t(height));
  FPixels = std::move(rgb);
  FKind = TGraphicKind::gkBitmap;
}

// The content does not influence the choice, so a PNG named .jpg goes to LoadJPEG and fails there.
// The file is read before the extension is judged, so a missing file is reported first.
void TPicture::LoadFromFile(const std::string& utf8FileName) {
  Clear();
  const std::string ext = LowerExtension(utf8FileName);
  const std::vector<uint8_t> file = ReadPictureFile(utf8FileName);
  const uint8_t* d = file.data();
  const size_t n = file.size();
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") LoadJPEG(d, n);
  else if (ext == ".png") LoadPNG(d, n);
  else if (ext == ".gif") LoadGIF(d, n);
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
  // The length test stands before each comparison, so short or empty data is never read past its
  // end.
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return LoadJPEG(data, size);
  if (size >= 8 && std::memcmp(data, pngSig, 8) == 0) return LoadPNG(data, size);
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return LoadGIF(data, size);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return LoadBMP(data, size);
  if (size >= 44 && Le32(data) == 1 && Le32(data + 40) == mf::EmfSignature) return LoadEMF(data, size);
  if (size >= 4 && Le32(data) == mf::PlaceableWmfKey) return LoadWMF(data, size);
  Clear();
  Invalid("Unknown picture format");
}

void TPicture::LoadJPEG(const uint8_t* data, size_t size) {
  Clear();
  std::vector<uint8_t> rgb;
  uint32_t w = 0, h = 0;
  const std::string error = DecodeJpeg(data, size, FMaxPixels, rgb, w, h);
  if (!error.empty()) Invalid("JPEG error: " + error);
  SetBitmap(static_cast<int>(w), static_cast<int>(h), std::move(rgb));
  // Set after SetBitmap, whose Clear would wipe both the source kind and the bytes.
  FSource = TPictureSource::psJPEG;
  FSourceBytes.assign(data, data + size);
}

void TPicture::LoadPNG(const uint8_t* data, size_t size) {
  Clear();
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size))
    Invalid(std::string("PNG error: ") + image.message);
  try {
    CheckBitmapSize(image.width, image.height, FMaxPixels);
  } catch (const EInvalidGraphic&) {
    // Reading has begun but not finished, so `image` still owns memory that must be freed when the
    // size is refused.
    png_image_free(&image);
    throw;
  }
  // Transparent parts are drawn on white, as on a page.
  image.format = PNG_FORMAT_RGB;
  png_color white{255, 255, 255};
  // PNG_IMAGE_SIZE is width × height × 3 for this format, matching both the row stride of 0
  // (packed rows) passed below and the size SetBitmap demands.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, &white, rgb.data(), 0, nullptr))
    Invalid(std::string("PNG error: ") + image.message);
  SetBitmap(static_cast<int>(image.width), static_cast<int>(image.height), std::move(rgb));
  FSource = TPictureSource::psPNG;
  FSourceBytes.assign(data, data + size);
}

// Walks the records up to the first image, draws it on a white screen and returns; later frames
// are not read. FSource keeps the psOther set by Clear.
void TPicture::LoadGIF(const uint8_t* data, size_t size) {
  Clear();
  GifSource source{data, size, 0};
  int error = 0;
  GifCloser gif{DGifOpen(&source, ReadGifBytes, &error)};
  if (!gif.gif) GifFailed(error);
  GifFileType& g = *gif.gif;
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(&g, &type) != GIF_OK) GifFailed(g.Error);
    if (type == TERMINATE_RECORD_TYPE) Invalid("GIF error: the file holds no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(&g, &code, &block) != GIF_OK) GifFailed(g.Error);
      // Graphic control: flags, delay, transparent colour index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      // The remaining sub-blocks have to be consumed before the next record type can be read.
      while (block)
        if (DGifGetExtensionNext(&g, &block) != GIF_OK) GifFailed(g.Error);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(&g) != GIF_OK) GifFailed(g.Error);
    const GifImageDesc& frame = g.Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
      Invalid("GIF error: the image has no size");
    // A screen of size 0 (written by some programs) is the first frame's size.
    const uint64_t screenW = g.SWidth > 0 ? uint64_t(g.SWidth) : uint64_t(frame.Left) + frame.Width;
    const uint64_t screenH = g.SHeight > 0 ? uint64_t(g.SHeight) : uint64_t(frame.Top) + frame.Height;
    // Frame and screen are checked separately because the frame may be larger than a screen that
    // clips it.
    CheckBitmapSize(uint64_t(frame.Width), uint64_t(frame.Height), FMaxPixels);
    CheckBitmapSize(screenW, screenH, FMaxPixels);
    SetSize(screenW, screenH);
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : g.SColorMap;
    if (!colours) Invalid("GIF error: the image has no colour table");
    std::vector<uint8_t> rgb(size_t(screenW) * size_t(screenH) * 3, 255);
    std::vector<GifPixelType> line(size_t(frame.Width));
    // Interlaced images come in four passes: every 8th row from 0, from 4, every 4th from 2,
    // every 2nd from 1.
    static constexpr int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // With 10 interlaced rows the passes deliver rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5,
    // 7 and 9.
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? starts[pass] : 0, step = frame.Interlace ? steps[pass] : 1;
      for (int y = start; y < frame.Height; y += step) {
        if (DGifGetLine(&g, line.data(), frame.Width) != GIF_OK) GifFailed(g.Error);
        const uint64_t row = uint64_t(frame.Top) + uint64_t(y);
        // Skipped after DGifGetLine, not before: lines arrive in sequence, and a clipped one still
        // has to be read.
        if (row >= screenH) continue;
        for (int x = 0; x < frame.Width; ++x) {
          const uint64_t column = uint64_t(frame.Left) + uint64_t(x);
          const int index = line[size_t(x)];
          // Such pixels keep the white the buffer was filled with.
          if (column >= screenW || index == transparent || index >= colours->ColorCount) continue;
          uint8_t* px = rgb.data() + (row * screenW + column) * 3;
          px[0] = colours->Colors[index].Red, px[1] = colours->Colors[index].Green, px[2] = colours->Colors[index].Blue;
        }
      }
    }
    FPixels = std::move(rgb);
    FKind = TGraphicKind::gkBitmap;
    return;
  }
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
  // A negative height means that the top row is stored first. In 64 bits even -2147483648 can be
  // negated.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) Invalid("Bitmap image is not valid");
  enum : uint32_t { BI_RGB = 0, BI_BITFIELDS = 3 };
  if (compression != BI_RGB && compression != BI_BITFIELDS)
    Invalid("Compressed bitmaps are not supported yet");
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32)
    Invalid("Bitmap image is not valid");
  CheckBitmapSize(uint64_t(width), uint64_t(height), FMaxPixels);
  SetSize(uint64_t(width), uint64_t(height));

  // Masks for 16 and 32 bits: the 12 bytes after a 40-byte header, or inside a header of 52 bytes or
  // more; a header that ends among them is not valid. Else the defaults.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bitCount == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == BI_BITFIELDS) {
    if (bitCount != 16 && bitCount != 32) Invalid("Bitmap image is not valid");
    // In both layouts the masks start 40 bytes after `info`, so a single size test and a single
    // offset serve.
    if ((infoSize > 40 && infoSize < 52) || 14 + 40 + 12 > size) Invalid("Bitmap image is not valid");
    for (int i = 0; i < 3; ++i) masks[i] = Le32(info + 40 + i * 4);
  }
  std::vector<uint8_t> palette;  // rgb triples
  if (bitCount <= 8) {
    // A colour count of 0 stands for the full table, 16 entries at 4 bits.
    uint32_t count = colorsUsed ? colorsUsed : (1u << bitCount);
    if (count > 256) Invalid("Bitmap image is not valid");
    const uint64_t start = 14 + uint64_t(infoSize);
    if (start + uint64_t(count) * paletteEntrySize > size) Invalid("Bitmap image is not valid");
    // 256 entries whatever the count, so a pixel index beyond the stored colours reads black
    // instead of running past the vector.
    palette.resize(256 * 3, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = d + start + i * paletteEntrySize;
      palette[i * 3] = e[2], palette[i * 3 + 1] = e[1], palette[i * 3 + 2] = e[0];
    }
  }
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, giving 12 bytes.
  const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
  // The offset test comes first, so `size - bitsOffset` cannot wrap. Together the two tests keep
  // the row reads below inside the data.
  if (bitsOffset > size || stride * uint64_t(height) > size - bitsOffset)
    Invalid("Bitmap image is not valid");

  // Shifts the mask's field down to bit 0 and scales it to 0–255: with mask 0x7C00, value 0x4000
  // gives 16 of 31, so 131. A zero mask returns early because the shift loop would not end on it.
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
          // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
          // 0.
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
  if (size < 88 || Le32(d) != EMR_HEADER || Le32(d + 40) != mf::EmfSignature)
    Invalid("Enhanced metafile is not valid");
  const uint32_t total = Le32(d + 48);
  if (total > size || total < 88) Invalid("Enhanced metafile is not valid");
  // Walk the records: each at least 8 bytes, a multiple of 4, inside the file; the last is EOF.
  uint64_t pos = 0;
  uint32_t lastType = 0;
  while (pos < total) {
    // Type and size need 8 bytes; the size test below also makes `pos` grow in each round, so the
    // walk ends.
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
  // Adding 1270, half of 2540, rounds to the nearest pixel: a width of 2539 at 96 per inch gives
  // 96, the size TEmfWriter's frame was made from.
  SetSize(uint64_t((mmW * ppi + 1270) / 2540), uint64_t((mmH * ppi + 1270) / 2540));
  // Keeps the records up to and including EOF, whatever length the header claims.
  FMetafile.assign(d, d + pos);
  FBoundsLeft = static_cast<int32_t>(left), FBoundsTop = static_cast<int32_t>(top);
  FBoundsWidth = static_cast<int32_t>(mmW), FBoundsHeight = static_cast<int32_t>(mmH);
  FKind = TGraphicKind::gkEnhMetafile;
}

void TPicture::LoadWMF(const uint8_t* d, size_t size) {
  Clear();
  // Only placeable metafiles carry a size: the 22-byte header with the bounding box and units per inch.
  if (size < 22 + 18 || Le32(d) != mf::PlaceableWmfKey) Invalid("Windows metafile is not valid");
  const int left = Le16s(d + 6), top = Le16s(d + 8), right = Le16s(d + 10), bottom = Le16s(d + 12);
  const unsigned inch = Le16(d + 14);
  const uint8_t* m = d + 22;
  const size_t msize = size - 22;
  const uint16_t type = Le16(m), headerWords = Le16(m + 2);
  const uint64_t words = Le32(m + 6);
  // `words` counts 16-bit units and is held in 64 bits, so doubling it cannot overflow. At least 9
  // covers the header that the walk skips.
  if ((type != 1 && type != 2) || headerWords != 9 || inch == 0 || right <= left || bottom <= top ||
      words * 2 > msize || words < 9)
    Invalid("Windows metafile is not valid");
  // Walk the records to the EOF record (function 0).
  uint64_t pos = 18;
  bool eof = false;
  // A record's head is a 32-bit size in words and a 16-bit function, 6 bytes, so fewer than 3
  // words is refused; that also keeps the walk moving.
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
  // Logical units to pixels, with half of `inch` added to round: 1440 units at 1440 per inch and
  // 96 pixels per inch give 96.
  const uint64_t w = (uint64_t(right - left) * ppi + inch / 2) / inch;
  const uint64_t h = (uint64_t(bottom - top) * ppi + inch / 2) / inch;
  SetSize(w, h);
  // The placeable header is dropped, so the box below is what remains of it. It is in logical
  // units, unlike the hundredths of a millimetre LoadEMF stores.
  FMetafile.assign(m, m + pos);
  FBoundsLeft = left, FBoundsTop = top, FBoundsWidth = right - left, FBoundsHeight = bottom - top;
  FKind = TGraphicKind::gkWindowsMetafile;
}

}  // namespace qz
