#pragma once
// Tiny pictures made in memory for the picture tests: PNG through libpng, JPEG through libjpeg, GIF
// through giflib and BMP written by hand. Pixels are red, green, blue triples, rows top to bottom.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace qz::test {

using Bytes = std::vector<uint8_t>;

// A w × h picture whose pixel (x, y) is (40x + 10, 60y + 20, 200).
inline Bytes Gradient(int w, int h) {
  Bytes rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rgb.push_back(uint8_t(40 * x + 10));
      rgb.push_back(uint8_t(60 * y + 20));
      rgb.push_back(200);
    }
  return rgb;
}

inline Bytes EncodePng(int w, int h, const Bytes& rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(w);
  image.height = uint32_t(h);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
    throw std::runtime_error("png size");
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr))
    throw std::runtime_error("png write");
  out.resize(size);
  return out;
}

// Quality 100 without chroma subsampling keeps pixels within a few levels.
inline Bytes EncodeJpeg(int w, int h, const Bytes& rgb) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(w);
  cinfo.image_height = JDIMENSION(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.data() + size_t(cinfo.next_scanline) * w * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A 24-bit BMP, bottom-up (or top-down with a negative height when `topDown`).
inline Bytes EncodeBmp24(int w, int h, const Bytes& rgb, bool topDown = false) {
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  Bytes b{'B', 'M'};
  Put32(b, 54 + stride * uint32_t(h));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40), Put32(b, uint32_t(w)), Put32(b, uint32_t(topDown ? -h : h));
  Put16(b, 1), Put16(b, 24), Put32(b, 0), Put32(b, stride * uint32_t(h));
  Put32(b, 2835), Put32(b, 2835), Put32(b, 0), Put32(b, 0);
  for (int i = 0; i < h; ++i) {
    const int y = topDown ? i : h - 1 - i;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
      b.push_back(p[2]), b.push_back(p[1]), b.push_back(p[0]);
    }
    b.resize(b.size() + (stride - uint32_t(w) * 3), 0);
  }
  return b;
}

// An 8 × 1 BMP of 1 bit per pixel with a two-colour palette (black, then orange); bits 10110000.
inline Bytes EncodeBmp1() {
  Bytes b{'B', 'M'};
  Put32(b, 62 + 4), Put32(b, 0), Put32(b, 62);
  Put32(b, 40), Put32(b, 8), Put32(b, 1), Put16(b, 1), Put16(b, 1), Put32(b, 0), Put32(b, 4);
  Put32(b, 0), Put32(b, 0), Put32(b, 2), Put32(b, 0);
  b.insert(b.end(), {0, 0, 0, 0, 0x00, 0x80, 0xFF, 0});  // palette entries are blue, green, red, 0
  b.insert(b.end(), {0xB0, 0, 0, 0});
  return b;
}

// One frame of a GIF: its place on the logical screen, colour indexes row by row, and optionally
// its own colour table and transparent index.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  Bytes indexes;
  std::vector<GifColorType> colours;  // empty: the global table
  int transparent = -1;
  bool interlaced = false;
};

inline int WriteGifBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A GIF of a `screenW` × `screenH` logical screen with a global table of up to 256 colours.
inline Bytes EncodeGif(int screenW, int screenH, const std::vector<GifColorType>& global,
                       const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteGifBytes, &error);
  if (!gif) throw std::runtime_error("EGifOpen failed");
  EGifSetGifVersion(gif, true);
  auto table = [](const std::vector<GifColorType>& colours) {
    int size = 2;
    while (size < int(colours.size())) size *= 2;
    std::vector<GifColorType> padded = colours;
    padded.resize(size_t(size), GifColorType{0, 0, 0});
    return GifMakeMapObject(size, padded.data());
  };
  ColorMapObject* globalMap = table(global);
  EGifPutScreenDesc(gif, screenW, screenH, 8, 0, globalMap);
  for (const GifFrame& f : frames) {
    if (f.transparent >= 0) {
      const GifByteType control[4] = {1, 0, 0, GifByteType(f.transparent)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    ColorMapObject* local = f.colours.empty() ? nullptr : table(f.colours);
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local);
    // Interlaced rows are written in the order of the four passes.
    std::vector<int> rows;
    if (f.interlaced) {
      for (int start : {0, 4, 2, 1})
        for (int y = start; y < f.height; y += (start == 0 || start == 4) ? 8 : start == 2 ? 4 : 2) rows.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      Bytes line(f.indexes.begin() + long(y) * f.width, f.indexes.begin() + long(y + 1) * f.width);
      EGifPutLine(gif, line.data(), f.width);
    }
    if (local) GifFreeMapObject(local);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(globalMap);
  return out;
}

// A placeable Windows metafile: the 22-byte header with the box (0, 0, right, bottom) in units of
// `inch` per inch, then the metafile `inner`.
inline Bytes PlaceableWmf(const Bytes& inner, uint16_t right, uint16_t bottom, uint16_t inch) {
  Bytes b;
  Put32(b, 0x9AC6CDD7), Put16(b, 0);
  for (uint32_t v : {0u, 0u, uint32_t(right), uint32_t(bottom), uint32_t(inch)}) Put16(b, v);
  Put32(b, 0), Put16(b, 0);
  b.insert(b.end(), inner.begin(), inner.end());
  return b;
}

}  // namespace qz::test
