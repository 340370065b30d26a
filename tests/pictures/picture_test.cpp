#include "platform/picture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "output/pictures.h"
#include "pictures/sample_images.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::Bytes;

// Every pixel within `tolerance` of the expected one (JPEG is lossy).
void ExpectPixels(const TPicture& p, int w, int h, const Bytes& rgb, int tolerance) {
  // A failed ASSERT leaves only this helper, so the calling test carries on. The size check must
  // precede the loop, which indexes both buffers with one counter.
  ASSERT_EQ(p.Kind(), TGraphicKind::gkBitmap);
  ASSERT_EQ(p.Width(), w);
  ASSERT_EQ(p.Height(), h);
  ASSERT_EQ(p.Pixels().size(), rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i)
    EXPECT_LE(std::abs(int(p.Pixels()[i]) - int(rgb[i])), tolerance) << "byte " << i;
}

TEST(Picture, DecodesEachBitmapFormatByItsSignature) {
  // One gradient is the reference for all formats, so both BMP row orders must yield the same
  // top-first pixels.
  const Bytes rgb = test::Gradient(3, 2);
  struct Case {
    const char* name;
    Bytes data;
    int tolerance;
  } cases[] = {
      {"png", test::EncodePng(3, 2, rgb), 0},
      {"jpeg", test::EncodeJpeg(3, 2, rgb), 4},  // lossy
      {"bmp bottom-up", test::EncodeBmp24(3, 2, rgb), 0},
      {"bmp top-down", test::EncodeBmp24(3, 2, rgb, true), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPicture p;
    p.LoadFromBytes(c.data.data(), c.data.size());
    ExpectPixels(p, 3, 2, rgb, c.tolerance);
    EXPECT_FALSE(p.Empty());
  }
}

TEST(Picture, ReadsPaletteBitmaps) {
  const Bytes bmp = test::EncodeBmp1();
  TPicture p;
  p.LoadFromBytes(bmp.data(), bmp.size());
  Bytes expected;
  // The eight bits of the single row, leftmost pixel first: a 1 takes the palette colour FF 80 00
  // and a 0 takes black, giving 8 × 3 = 24 bytes.
  for (int bit : {1, 0, 1, 1, 0, 0, 0, 0}) {
    if (bit) expected.insert(expected.end(), {0xFF, 0x80, 0x00});
    else expected.insert(expected.end(), {0, 0, 0});
  }
  ExpectPixels(p, 8, 1, expected, 0);
}

TEST(Picture, LoadsFilesByExtension) {
  test::TempDir dir;
  const Bytes rgb = test::Gradient(2, 2);
  const Bytes png = test::EncodePng(2, 2, rgb);
  const Bytes bmp = test::EncodeBmp24(2, 2, rgb);
  // The upper-case extension checks that matching ignores case.
  test::WriteFile(dir.File("a.PNG"), std::string(png.begin(), png.end()));
  test::WriteFile(dir.File("b.bmp"), std::string(bmp.begin(), bmp.end()));
  test::WriteFile(dir.File("c.gif"), std::string(png.begin(), png.end()));  // PNG bytes, GIF name
  test::WriteFile(dir.File("d.jpg"), std::string(png.begin(), png.end()));  // PNG bytes, JPEG name

  TPicture p;
  p.LoadFromFile(dir.File("a.PNG"));
  ExpectPixels(p, 2, 2, rgb, 0);
  p.LoadFromFile(dir.File("b.bmp"));
  ExpectPixels(p, 2, 2, rgb, 0);
  // The bytes are a valid PNG, so the refusal shows that the extension picks the decoder here,
  // unlike LoadFromBytes, which goes by signature. The picture still holds b.bmp at this point, so
  // the next check proves that a failed load drops the old content.
  EXPECT_THROW(p.LoadFromFile(dir.File("c.gif")), EInvalidGraphic);
  EXPECT_FALSE(p.HasGraphic());
  EXPECT_THROW(p.LoadFromFile(dir.File("d.jpg")), EInvalidGraphic);
  // A file that can't be opened raises a different exception type from one whose content can't be
  // decoded.
  EXPECT_THROW(p.LoadFromFile(dir.File("missing.png")), EFOpenError);
}

// Only regular files are read: a FIFO, a directory or a device is refused before any byte is read
// (a FIFO without a writer would block the reader forever).
TEST(Picture, LoadsOnlyRegularFiles) {
  test::TempDir dir;
  const Bytes png = test::EncodePng(2, 2, test::Gradient(2, 2));
  test::WriteFile(dir.File("real.png"), std::string(png.begin(), png.end()));
  ASSERT_EQ(::symlink(dir.File("real.png").c_str(), dir.File("link.png").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("folder.png").c_str(), 0700), 0);

  TPicture p;
  p.LoadFromFile(dir.File("link.png"));  // a link to a regular file is that file
  EXPECT_EQ(p.Width(), 2);
  for (const std::string& name : {dir.File("folder.png"), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(p.LoadFromFile(name), EFOpenError);
    EXPECT_FALSE(p.HasGraphic());
  }
  // In a child process with an alarm, so that a reader that blocks fails instead of hanging.
  EXPECT_EXIT(
      {
        ::alarm(20);
        TPicture fifo;
        try {
          fifo.LoadFromFile(dir.File("fifo.png"));
        } catch (const EFOpenError& e) {
          std::exit(std::string(e.what()).find("Not a regular file") != std::string::npos ? 0 : 2);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Picture, DecodesTheFirstFrameOfAGif) {
  const std::vector<GifColorType> global = {{255, 0, 0}, {0, 0, 255}, {10, 20, 30}};
  const Bytes white = {255, 255, 255}, red = {255, 0, 0}, blue = {0, 0, 255}, dark = {10, 20, 30};
  // Joins RGB triples into one flat buffer, the layout ExpectPixels compares.
  auto rows = [](std::initializer_list<Bytes> pixels) {
    Bytes out;
    for (const Bytes& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // 2 × 5 indexes 0, 1, 2, 0, 1, ... row by row, to see rows land in their place.
  Bytes counting;
  for (int i = 0; i < 10; ++i) counting.push_back(uint8_t(i % 3));
  const Bytes counted = rows({red, blue, dark, red, blue, dark, red, blue, dark, red});
  // The picture takes the screen's size, not the frame's. In the transparency case the frame
  // starts at column 1 of a 3 × 2 screen: column 0 is uncovered, index 0 gives red, index 1 is
  // transparent, and row 1 is uncovered. In the cut case only index 1 lands on the 2 × 1 screen,
  // at column 1. GIF interlacing stores five rows in the order 0, 4, 2, 1, 3, so reading them in
  // sequence would swap rows 3 and 4.
  struct Case {
    const char* name;
    int screenW, screenH;
    std::vector<test::GifFrame> frames;
    Bytes expected;
  } cases[] = {
      {"one frame", 2, 5, {{0, 0, 2, 5, counting}}, counted},
      {"interlaced rows in their places", 2, 5, {{0, 0, 2, 5, counting, {}, -1, true}}, counted},
      {"the second frame is not drawn", 2, 5, {{0, 0, 2, 5, counting}, {0, 0, 2, 5, Bytes(10, 1)}}, counted},
      {"transparent and uncovered pixels are white", 3, 2, {{1, 0, 2, 1, {0, 1}, {}, 1}},
       rows({white, red, white, white, white, white})},
      {"own colour table", 2, 1, {{0, 0, 2, 1, {0, 1}, {{1, 2, 3}, {4, 5, 6}}}}, rows({{1, 2, 3}, {4, 5, 6}})},
      {"frame beyond the screen is cut", 2, 1, {{1, 0, 2, 2, {1, 2, 0, 0}}}, rows({white, blue})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes gif = test::EncodeGif(c.screenW, c.screenH, global, c.frames);
    TPicture p;
    p.LoadFromBytes(gif.data(), gif.size());
    ExpectPixels(p, c.screenW, c.screenH, c.expected, 0);
    EXPECT_EQ(p.SourceFormat(), TPictureSource::psOther);
  }
}

// PNG and JPEG pictures keep the bytes they were decoded from, so that they can be embedded as they
// are; the others have nothing to keep.
TEST(Picture, KeepsTheSourceOfPngAndJpeg) {
  const Bytes rgb = test::Gradient(3, 2);
  struct Case {
    const char* name;
    Bytes data;
    TPictureSource source;
  } cases[] = {
      {"png", test::EncodePng(3, 2, rgb), TPictureSource::psPNG},
      {"jpeg", test::EncodeJpeg(3, 2, rgb), TPictureSource::psJPEG},
      {"bmp", test::EncodeBmp24(3, 2, rgb), TPictureSource::psOther},
      {"gif", test::EncodeGif(1, 1, {{1, 2, 3}}, {{0, 0, 1, 1, {0}}}), TPictureSource::psOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPicture p;
    p.LoadFromBytes(c.data.data(), c.data.size());
    EXPECT_EQ(p.SourceFormat(), c.source);
    // Kept bytes must equal the input exactly, not a re-encoded copy.
    EXPECT_EQ(p.SourceBytes(), c.source == TPictureSource::psOther ? Bytes{} : c.data);
    p.SetBitmap(1, 1, Bytes(3, 0));  // a new content forgets the old source
    EXPECT_EQ(p.SourceFormat(), TPictureSource::psOther);
    EXPECT_TRUE(p.SourceBytes().empty());
  }
}

// Corrupt data of every kind ends in EInvalidGraphic with a message and an empty picture.
TEST(Picture, BadDataRaisesAClearError) {
  const Bytes rgb = test::Gradient(4, 4);
  Bytes png = test::EncodePng(4, 4, rgb);
  Bytes jpeg = test::EncodeJpeg(4, 4, rgb);
  Bytes bmp = test::EncodeBmp24(4, 4, rgb);
  Bytes hugeBmp = bmp;
  // The width is little-endian at offset 18 and its top byte stays 0, so it remains a positive
  // number, 8355711. The size limit must trip before the missing pixel data is noticed, or the
  // message would differ.
  hugeBmp[18] = hugeBmp[19] = hugeBmp[20] = 0x7F;  // width 0x7F7F7F
  Bytes rleBmp = bmp;
  rleBmp[30] = 1;  // BI_RLE8
  Bytes pngBadCrc = png;
  // The signature takes 8 bytes, then length and type 8 and the IHDR data 13, so offset 30 falls
  // in the checksum at 29 to 32. The header fields stay valid.
  pngBadCrc[30] ^= 0xFF;  // inside the IHDR chunk
  const Bytes gif = test::EncodeGif(4, 4, {{1, 2, 3}}, {{0, 0, 4, 4, Bytes(16, 0)}});
  // A 1 × 1 screen without a colour table, followed at once by the trailer byte.
  Bytes gifNoImage = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  Bytes hugeGif = gif;
  hugeGif[6] = hugeGif[7] = hugeGif[8] = hugeGif[9] = 0xFF;  // a 65535 × 65535 screen
  struct Case {
    const char* name;
    Bytes data;
    const char* messageStart;
  } cases[] = {
      {"unknown", Bytes{'h', 'e', 'l', 'l', 'o'}, "Unknown picture format"},
      {"empty", Bytes{}, "Unknown picture format"},
      {"png cut short", Bytes(png.begin(), png.begin() + 40), "PNG error: "},
      {"png bad crc", pngBadCrc, "PNG error: "},
      {"jpeg cut after header", Bytes(jpeg.begin(), jpeg.begin() + 20), "JPEG error: "},
      {"jpeg only the marker", Bytes{0xFF, 0xD8, 0xFF}, "JPEG error: "},
      {"bmp cut short", Bytes(bmp.begin(), bmp.end() - 10), "Bitmap image is not valid"},
      {"bmp header only", Bytes(bmp.begin(), bmp.begin() + 20), "Bitmap image is not valid"},
      {"bmp huge", hugeBmp, "Picture is too large"},
      {"bmp compressed", rleBmp, "Compressed bitmaps are not supported yet"},
      {"gif cut in the image", Bytes(gif.begin(), gif.end() - 6), "GIF error: "},
      {"gif header only", Bytes(gif.begin(), gif.begin() + 13), "GIF error: "},
      {"gif without image", gifNoImage, "GIF error: the file holds no image"},
      {"gif huge screen", hugeGif, "Picture is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPicture p;
    try {
      p.LoadFromBytes(c.data.data(), c.data.size());
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
      // message may vary.
      EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
    }
    EXPECT_FALSE(p.HasGraphic());
  }
}

// A 1 × 1 BMP whose information header is `infoSize` bytes: BITMAPINFOHEADER, then `extra` (inside
// a larger header, after a 40-byte one), then the pixel row at `bitsOffset` (0: right after
// everything else; the row is then appended).
Bytes SmallBmp(uint32_t infoSize, uint16_t bitCount, uint32_t compression, uint32_t colorsUsed, const Bytes& extra,
               const Bytes& row, uint32_t bitsOffset = 0) {
  Bytes b{'B', 'M'};
  const uint32_t headerEnd = 14 + std::max<uint32_t>(infoSize, 40 + uint32_t(extra.size()));
  const bool appendRow = bitsOffset == 0;
  if (appendRow) bitsOffset = headerEnd;
  test::Put32(b, 0), test::Put32(b, 0), test::Put32(b, bitsOffset);
  test::Put32(b, infoSize), test::Put32(b, 1), test::Put32(b, 1), test::Put16(b, 1), test::Put16(b, bitCount);
  test::Put32(b, compression), test::Put32(b, 0), test::Put32(b, 0), test::Put32(b, 0);
  test::Put32(b, colorsUsed), test::Put32(b, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  b.resize(headerEnd, 0);
  if (appendRow) b.insert(b.end(), row.begin(), row.end());
  return b;
}

Bytes Patched(Bytes b, size_t at, uint8_t value) {
  b.at(at) = value;
  return b;
}

// Every size a bitmap states (its headers, its colour masks and palette, where its pixels begin) is
// checked against the file's real length before it is read; the sanitizer build shows it.
TEST(Picture, BitmapSizesAreCheckedAgainstTheFile) {
  const Bytes masks565{0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};  // red, green, blue
  const Bytes pixel16{0x00, 0xF8, 0, 0};  // full red by these masks
  enum : uint32_t { BI_RGB = 0, BI_BITFIELDS = 3 };
  struct Case {
    const char* name;
    Bytes bmp;
    Bytes rgb;  // empty: the bitmap is not valid
  } cases[] = {
      {"masks inside a 56-byte header", SmallBmp(56, 16, BI_BITFIELDS, 0, masks565, pixel16), {255, 0, 0}},
      {"masks after a 40-byte header", SmallBmp(40, 16, BI_BITFIELDS, 0, masks565, pixel16), {255, 0, 0}},
      // 55 bytes: the masks would be read from bytes 54 to 66.
      {"41-byte header cuts the masks", SmallBmp(41, 32, BI_BITFIELDS, 0, {}, {}, 51), {}},
      {"51-byte header cuts the masks", SmallBmp(51, 32, BI_BITFIELDS, 0, {}, {}, 61), {}},
      {"masks after a 40-byte header leave the file", SmallBmp(40, 32, BI_BITFIELDS, 0, {}, {}, 50), {}},
      {"header larger than the file", Patched(SmallBmp(40, 24, BI_RGB, 0, {}, {1, 2, 3, 0}), 14, 200), {}},
      {"palette beyond the file", SmallBmp(40, 8, BI_RGB, 200, {}, {0, 0, 0, 0}), {}},
      {"pixels beyond the file", SmallBmp(40, 24, BI_RGB, 0, {}, {1, 2, 3, 0}, 52), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPicture p;
    if (!c.rgb.empty()) {
      p.LoadBMP(c.bmp.data(), c.bmp.size());
      ExpectPixels(p, 1, 1, c.rgb, 0);
      continue;
    }
    try {
      p.LoadBMP(c.bmp.data(), c.bmp.size());
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    }
    EXPECT_FALSE(p.HasGraphic());
  }
}

// An empty GIF (a file of no bytes, whose data is no buffer at all) is refused like a cut one.
TEST(Picture, EmptyGifIsRefused) {
  test::TempDir dir;
  test::WriteFile(dir.File("empty.gif"), "");
  TPicture p;
  EXPECT_THROW(p.LoadGIF(nullptr, 0), EInvalidGraphic);
  try {
    p.LoadFromFile(dir.File("empty.gif"));
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(std::string(e.what()).rfind("GIF error: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(p.HasGraphic());
}

// A bitmap of more pixels than the picture's limit is refused by the sizes in its header: data cut
// off in the pixels says it is too large, not that it is cut. Metafiles hold no pixels.
TEST(Picture, BitmapsBeyondTheLimitAreRefusedByTheirHeader) {
  const Bytes rgb = test::Gradient(3, 2);
  const Bytes png = test::EncodePng(3, 2, rgb), jpeg = test::EncodeJpeg(3, 2, rgb);
  const Bytes bmp = test::EncodeBmp24(3, 2, rgb);
  const Bytes gif = test::EncodeGif(3, 2, {{1, 2, 3}}, {{0, 0, 3, 2, Bytes(6, 0)}});
  struct Case {
    const char* name;
    Bytes whole;
    size_t cutAt;  // inside the pixel data
  } cases[] = {
      {"png", png, png.size() - 20},
      {"jpeg", jpeg, jpeg.size() - 20},
      {"bmp", bmp, bmp.size() - 4},
      {"gif", gif, gif.size() - 4},
  };
  const std::string tooLarge =
      "Picture is too large: 3 x 2 pixels, more than the 5 allowed (raise the report's MaxPicturePixels, or "
      "the command's --max-picture-pixels)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cut(c.whole.begin(), c.whole.begin() + long(c.cutAt));
    TPicture p;
    p.SetMaxPixels(5);
    for (const Bytes* data : {&c.whole, &cut}) {
      try {
        p.LoadFromBytes(data->data(), data->size());
        ADD_FAILURE() << "no exception";
      } catch (const EPictureTooLarge& e) {
        EXPECT_EQ(e.what(), tooLarge);
      }
      EXPECT_FALSE(p.HasGraphic());
    }
    p.SetMaxPixels(6);
    EXPECT_THROW(p.LoadFromBytes(cut.data(), cut.size()), EInvalidGraphic);
    p.LoadFromBytes(c.whole.data(), c.whole.size());
    EXPECT_EQ(p.Width(), 3);
  }
  TPicture p;
  EXPECT_EQ(p.MaxPixels(), 100'000'000u);
  p.SetMaxPixels(5);
  EXPECT_THROW(p.SetBitmap(3, 2, rgb), EPictureTooLarge);
  TPicture bitmap;
  bitmap.SetBitmap(3, 2, rgb);
  const Bytes emf = MakeEnhMetafile(bitmap, 3, 2);
  p.LoadFromBytes(emf.data(), emf.size());
  EXPECT_EQ(p.Kind(), TGraphicKind::gkEnhMetafile);
}

TEST(Picture, HostBitmapMustMatchItsSize) {
  TPicture p;
  p.SetBitmap(2, 1, Bytes(6, 9));
  EXPECT_EQ(p.Width(), 2);
  // A 2 × 2 bitmap needs 12 bytes and gets 6. The refusal also discards the valid 2 × 1 bitmap set
  // before.
  EXPECT_THROW(p.SetBitmap(2, 2, Bytes(6, 9)), EInvalidGraphic);
  EXPECT_TRUE(p.Empty());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Every truncation and many single-byte changes of valid pictures either load or raise
// EInvalidGraphic; the sanitizer build shows that no read leaves the data.
TEST(Picture, DamagedDataNeverCrashes) {
  const Bytes rgb = test::Gradient(5, 3);
  std::vector<Bytes> samples = {test::EncodePng(5, 3, rgb), test::EncodeJpeg(5, 3, rgb),
                                test::EncodeBmp24(5, 3, rgb), test::EncodeBmp1(),
                                test::EncodeGif(5, 3, {{1, 2, 3}, {4, 5, 6}}, {{0, 0, 5, 3, Bytes(15, 1), {}, -1, true}})};
  // The metafile samples are generated from a loaded picture, so they are added after the encoded
  // ones.
  TPicture bitmap;
  bitmap.SetBitmap(5, 3, rgb);
  samples.push_back(MakeEnhMetafile(bitmap, 5, 3));
  samples.push_back(test::PlaceableWmf(MakeWinMetafile(bitmap, 5, 3), 5, 3, 96));
  for (const Bytes& sample : samples) {
    std::vector<Bytes> damaged;
    // The step grows with the length, which limits the number of cases: lengths 0 to 16 are all
    // tried, then 18, 20 and so on with widening gaps. The full length is left out.
    for (size_t n = 0; n < sample.size(); n += 1 + n / 16) damaged.emplace_back(sample.begin(), sample.begin() + long(n));
    // Offsets 0 to 32 are all changed, where headers sit, and later ones are sampled ever more
    // thinly. A value may equal the original byte, in which case the sample stays valid and has to
    // load.
    for (size_t i = 0; i < sample.size(); i += 1 + i / 32)
      for (uint8_t value : {0x00, 0x7F, 0xFF}) {
        Bytes b = sample;
        b[i] = value;
        damaged.push_back(b);
      }
    for (const Bytes& b : damaged) {
      TPicture p;
      try {
        p.LoadFromBytes(b.data(), b.size());
        // Pixels aren't compared, since a changed byte can still decode to a different picture.
        // What must hold is that a normal return means a graphic and an exception means none. Any
        // other exception type escapes and fails the test.
        EXPECT_TRUE(p.HasGraphic());
      } catch (const EInvalidGraphic&) {
        EXPECT_FALSE(p.HasGraphic());
      }
    }
  }
}

}  // namespace
}  // namespace qz
