#include "platform/picture.h"

#include <gtest/gtest.h>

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
  ASSERT_EQ(p.Kind(), TGraphicKind::gkBitmap);
  ASSERT_EQ(p.Width(), w);
  ASSERT_EQ(p.Height(), h);
  ASSERT_EQ(p.Pixels().size(), rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i)
    EXPECT_LE(std::abs(int(p.Pixels()[i]) - int(rgb[i])), tolerance) << "byte " << i;
}

TEST(Picture, DecodesEachBitmapFormatByItsSignature) {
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
  test::WriteFile(dir.File("a.PNG"), std::string(png.begin(), png.end()));
  test::WriteFile(dir.File("b.bmp"), std::string(bmp.begin(), bmp.end()));
  test::WriteFile(dir.File("c.gif"), std::string(png.begin(), png.end()));
  test::WriteFile(dir.File("d.jpg"), std::string(png.begin(), png.end()));  // PNG bytes, JPEG name

  TPicture p;
  p.LoadFromFile(dir.File("a.PNG"));
  ExpectPixels(p, 2, 2, rgb, 0);
  p.LoadFromFile(dir.File("b.bmp"));
  ExpectPixels(p, 2, 2, rgb, 0);
  EXPECT_THROW(p.LoadFromFile(dir.File("c.gif")), EInvalidGraphic);
  EXPECT_FALSE(p.HasGraphic());
  EXPECT_THROW(p.LoadFromFile(dir.File("d.jpg")), EInvalidGraphic);
  EXPECT_THROW(p.LoadFromFile(dir.File("missing.png")), EFOpenError);
}

// Corrupt data of every kind ends in EInvalidGraphic with a message and an empty picture.
TEST(Picture, BadDataRaisesAClearError) {
  const Bytes rgb = test::Gradient(4, 4);
  Bytes png = test::EncodePng(4, 4, rgb);
  Bytes jpeg = test::EncodeJpeg(4, 4, rgb);
  Bytes bmp = test::EncodeBmp24(4, 4, rgb);
  Bytes hugeBmp = bmp;
  hugeBmp[18] = hugeBmp[19] = hugeBmp[20] = 0x7F;  // width 0x7F7F7F
  Bytes rleBmp = bmp;
  rleBmp[30] = 1;  // BI_RLE8
  Bytes pngBadCrc = png;
  pngBadCrc[30] ^= 0xFF;  // inside the IHDR chunk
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPicture p;
    try {
      p.LoadFromBytes(c.data.data(), c.data.size());
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
    }
    EXPECT_FALSE(p.HasGraphic());
  }
}

TEST(Picture, HostBitmapMustMatchItsSize) {
  TPicture p;
  p.SetBitmap(2, 1, Bytes(6, 9));
  EXPECT_EQ(p.Width(), 2);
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
                                test::EncodeBmp24(5, 3, rgb), test::EncodeBmp1()};
  TPicture bitmap;
  bitmap.SetBitmap(5, 3, rgb);
  samples.push_back(MakeEnhMetafile(bitmap, 5, 3, {132, 79}));
  samples.push_back(test::PlaceableWmf(MakeWinMetafile(bitmap, 5, 3), 5, 3, 96));
  for (const Bytes& sample : samples) {
    std::vector<Bytes> damaged;
    for (size_t n = 0; n < sample.size(); n += 1 + n / 16) damaged.emplace_back(sample.begin(), sample.begin() + long(n));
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
        EXPECT_TRUE(p.HasGraphic());
      } catch (const EInvalidGraphic&) {
        EXPECT_FALSE(p.HasGraphic());
      }
    }
  }
}

}  // namespace
}  // namespace qz
