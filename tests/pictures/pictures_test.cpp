#include "output/pictures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/conscom.h"
#include "pictures/sample_images.h"
#include "platform/memdataset.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::Bytes;

uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | (uint32_t(b.at(at + 1)) << 8) | (uint32_t(b.at(at + 2)) << 16) |
         (uint32_t(b.at(at + 3)) << 24);
}
uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
int32_t GetI32(const Bytes& b, size_t at) { return static_cast<int32_t>(Get32(b, at)); }

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A w × h picture of one colour.
TPicture Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Bytes rgb;
  for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
  TPicture p;
  p.SetBitmap(w, h, rgb);
  return p;
}

// Sizes of the picture itself: hundredths of a millimetre, then twips.
constexpr const char* kHeader200x100 =
    "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
    "\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500\\emfblip";

class PictureWriterTest : public ::testing::Test {
protected:
  PictureWriterTest() {
    sink.WriteInto(&out);
    tables.CreateLists();
    context.Out = &sink;
    context.OutColors = tables.FRTFColor.get();
    context.Palette = &tables.FColorTable;
    context.ColorCount = tables.FColorCount;
    context.Options = {};
  }

  std::string Output() const {
    return std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Length()));
  }
  // The written group split into its header (up to the data) and its data bytes; checks the frame
  // around the data: " " + hex or "\bin<n> " + bytes, then CR and "}".
  void SplitGroup(const std::string& text, std::string& header, Bytes& data) const {
    const bool binary = context.Options.Contains(eoGraphicsBinary);
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r}");
    if (binary) {
      const size_t bin = text.find("\\bin");
      ASSERT_NE(bin, std::string::npos);
      const size_t space = text.find(' ', bin);
      header = text.substr(0, bin);
      const size_t len = std::stoul(text.substr(bin + 4, space - bin - 4));
      ASSERT_EQ(len, text.size() - 2 - space - 1);
      data.assign(text.begin() + long(space + 1), text.end() - 2);
    } else {
      const size_t space = text.find(' ');
      ASSERT_NE(space, std::string::npos);
      header = text.substr(0, space);
      const std::string hex = text.substr(space + 1, text.size() - 2 - space - 1);
      ASSERT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hex, no breaks";
      data = FromHex(hex);
    }
  }

  TMemoryStream out;
  TQzReportSink sink;
  TQzDocTables tables;
  TQzPictureContext context;
  TQzFieldFormat fmt{qzfmtFIMG, {7}, 2};
};

// Record types of an EMF in order, checking that the records tile the file exactly.
std::vector<uint32_t> EmfRecordTypes(const Bytes& emf) {
  std::vector<uint32_t> types;
  for (size_t pos = 0; pos < emf.size();) {
    const uint32_t size = Get32(emf, pos + 4);
    EXPECT_GE(size, 8u);
    EXPECT_EQ(size % 4, 0u);
    types.push_back(Get32(emf, pos));
    pos += size;
    EXPECT_LE(pos, emf.size());
  }
  return types;
}

TEST_F(PictureWriterTest, BitmapBecomesAnEnhancedMetafileWithTheBitmapStretchedIntoTheFrame) {
  TPicture p = Solid(200, 100, 255, 128, 0);
  TQzPictureWriter(context).WritePicture(p, fmt);
  std::string header;
  Bytes emf;
  SplitGroup(Output(), header, emf);
  EXPECT_EQ(header, kHeader200x100);

  // Header record: bounds in pixels, frame in hundredths of a millimetre (200 px = 5292), sizes.
  ASSERT_GE(emf.size(), 108u);
  EXPECT_EQ(Get32(emf, 0), 1u);
  EXPECT_EQ(Get32(emf, 4), 108u);
  EXPECT_EQ(GetI32(emf, 16), 199);
  EXPECT_EQ(GetI32(emf, 20), 99);
  EXPECT_EQ(GetI32(emf, 32), 5291);
  EXPECT_EQ(GetI32(emf, 36), 2645);
  EXPECT_EQ(Get32(emf, 40), 0x464D4520u);
  EXPECT_EQ(Get32(emf, 48), emf.size());
  EXPECT_EQ(Get32(emf, 52), 4u);
  EXPECT_EQ(EmfRecordTypes(emf), (std::vector<uint32_t>{1, 21, 81, 14}));

  // StretchDIBits: the whole 200 × 100 source into a 200 × 100 destination, 24-bit DIB.
  const size_t s = 108 + 12;
  EXPECT_EQ(GetI32(emf, s + 40), 200);  // cxSrc
  EXPECT_EQ(GetI32(emf, s + 44), 100);  // cySrc
  EXPECT_EQ(Get32(emf, s + 64), 0u);    // DIB_RGB_COLORS
  EXPECT_EQ(Get32(emf, s + 68), 0x00CC0020u);
  EXPECT_EQ(GetI32(emf, s + 72), 200);  // cxDest
  EXPECT_EQ(GetI32(emf, s + 76), 100);  // cyDest
  const size_t bmi = s + Get32(emf, s + 48), bits = s + Get32(emf, s + 56);
  EXPECT_EQ(GetI32(emf, bmi + 4), 200);
  EXPECT_EQ(GetI32(emf, bmi + 8), 100);
  EXPECT_EQ(Get16(emf, bmi + 14), 24);
  EXPECT_EQ(Get32(emf, s + 60), 600u * 100);
  EXPECT_EQ(emf.at(bits), 0);  // blue, green, red
  EXPECT_EQ(emf.at(bits + 1), 128);
  EXPECT_EQ(emf.at(bits + 2), 255);
  // EOF record closes the file.
  EXPECT_EQ(Get32(emf, emf.size() - 20), 14u);
  EXPECT_EQ(Get32(emf, emf.size() - 4), 20u);

  // Our own reader accepts what we write, at the same size.
  TPicture back;
  back.LoadFromBytes(emf.data(), emf.size());
  EXPECT_EQ(back.Kind(), TGraphicKind::gkEnhMetafile);
  EXPECT_EQ(back.Width(), 200);
  EXPECT_EQ(back.Height(), 100);
  // The border colour is entered even without a border: black after the auto entry.
  ASSERT_EQ(tables.FRTFColor->Count(), 2);
  EXPECT_EQ(tables.FRTFColor->Strings(1), u"\\red0\\green0\\blue0;");
}

TEST_F(PictureWriterTest, WindowsMetafileFormGivesSizesInHundredthsOfAMillimetre) {
  context.Options.Include(eoGraphicsWmfCompatible);
  TPicture p = Solid(200, 100, 1, 2, 3);
  TQzPictureWriter(context).WritePictureWMF(p, fmt);
  std::string header;
  Bytes wmf;
  SplitGroup(Output(), header, wmf);
  EXPECT_EQ(header,
            "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
            "\\picw5292\\pich2646\\wmetafile8");

  // Header: memory metafile, 9 words, version 3.0, size in words.
  ASSERT_GE(wmf.size(), 18u);
  EXPECT_EQ(Get16(wmf, 0), 1);
  EXPECT_EQ(Get16(wmf, 2), 9);
  EXPECT_EQ(Get16(wmf, 4), 0x0300);
  EXPECT_EQ(Get32(wmf, 6) * 2, wmf.size());
  // Records: map mode, window origin and extent, stretch mode, the DIB, EOF.
  std::vector<uint16_t> functions;
  uint32_t largest = 0;
  size_t stretch = 0;
  for (size_t pos = 18; pos < wmf.size();) {
    const uint32_t words = Get32(wmf, pos);
    ASSERT_GE(words, 3u);
    functions.push_back(Get16(wmf, pos + 4));
    if (functions.back() == 0x0F43) stretch = pos;
    largest = std::max(largest, words);
    pos += size_t(words) * 2;
    ASSERT_LE(pos, wmf.size());
  }
  EXPECT_EQ(functions, (std::vector<uint16_t>{0x0103, 0x020B, 0x020C, 0x0107, 0x0F43, 0x0000}));
  EXPECT_EQ(Get32(wmf, 12), largest);
  EXPECT_EQ(Get16(wmf, 18 + 6), 8);         // MM_ANISOTROPIC
  EXPECT_EQ(Get16(wmf, 18 + 8 + 10 + 6), 100);  // window extent: y, x
  EXPECT_EQ(Get16(wmf, 18 + 8 + 10 + 8), 200);
  EXPECT_EQ(Get32(wmf, stretch + 6), 0x00CC0020u);
  EXPECT_EQ(Get16(wmf, stretch + 12), 100);  // source height, width
  EXPECT_EQ(Get16(wmf, stretch + 14), 200);
  EXPECT_EQ(Get16(wmf, stretch + 20), 100);  // destination height, width
  EXPECT_EQ(Get16(wmf, stretch + 22), 200);
  EXPECT_EQ(Get32(wmf, stretch + 28), 40u);  // BITMAPINFOHEADER
  EXPECT_EQ(wmf.at(stretch + 28 + 40), 3);  // first pixel: blue, green, red
  EXPECT_EQ(wmf.at(stretch + 28 + 42), 1);
}

TEST_F(PictureWriterTest, BinaryDataFollowsTheLengthAndAClosingCarriageReturn) {
  context.Options.Include(eoGraphicsBinary);
  TPicture p = Solid(3, 2, 0x7B, 0x7D, 0x5C);  // bytes that are RTF specials stay raw
  TQzPictureWriter(context).WritePicture(p, fmt);
  std::string header;
  Bytes emf;
  SplitGroup(Output(), header, emf);
  EXPECT_EQ(header.rfind("{\\pict\\picscalex100", 0), 0u);
  EXPECT_EQ(header.substr(header.size() - 8), "\\emfblip");
  EXPECT_EQ(Get32(emf, 48), emf.size());
  EXPECT_EQ(EmfRecordTypes(emf), (std::vector<uint32_t>{1, 21, 81, 14}));
}

// The bitmap's rows are made while the data is written: in both forms and both encodings the data
// is one metafile whose sizes count them and whose DIB holds them bottom-up in blue, green, red,
// each row padded to four bytes. A row's hex text is longer than the pieces it is written in.
TEST_F(PictureWriterTest, BitmapRowsAreWrittenIntoTheMetafile) {
  const int w = 11001, h = 3;  // rows of 33003 bytes padded to 33004
  const Bytes rgb = test::Gradient(w, h);
  TPicture p;
  p.SetBitmap(w, h, rgb);
  Bytes rows;
  for (int y = h; y-- > 0;) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = rgb.data() + (size_t(y) * w + x) * 3;
      rows.insert(rows.end(), {px[2], px[1], px[0]});
    }
    rows.push_back(0);
  }
  for (const bool wmf : {false, true})
    for (const bool binary : {false, true}) {
      SCOPED_TRACE(std::string(wmf ? "wmf" : "emf") + (binary ? " binary" : " hex"));
      out.Clear();
      context.Options = {};
      if (binary) context.Options.Include(eoGraphicsBinary);
      TQzPictureWriter writer(context);
      wmf ? writer.WritePictureWMF(p, fmt) : writer.WritePicture(p, fmt);
      std::string header;
      Bytes data;
      SplitGroup(Output(), header, data);
      ASSERT_GT(data.size(), rows.size());
      if (wmf) {
        EXPECT_EQ(size_t(Get32(data, 6)) * 2, data.size());
      } else {
        EXPECT_EQ(Get32(data, 48), data.size());
        EXPECT_EQ(EmfRecordTypes(data), (std::vector<uint32_t>{1, 21, 81, 14}));
      }
      // The DIB ends the stretch record: the EOF record (20 or 6 bytes) follows its rows.
      const size_t eof = wmf ? 6 : 20;
      EXPECT_EQ(Bytes(data.end() - long(eof + rows.size()), data.end() - long(eof)), rows);
      EXPECT_EQ(data, wmf ? MakeWinMetafile(p, w, h) : MakeEnhMetafile(p, w, h));
    }
}

// A bitmap of more pixels than MaxPicturePixels ends the run with the limit's message, whether it
// comes from a file (which is then no "#Can't load file"), a blob field or the host.
TEST_F(PictureWriterTest, BitmapsBeyondTheLimitEndTheRun) {
  test::TempDir dir;
  const Bytes png = test::EncodePng(3, 2, test::Gradient(3, 2));
  test::WriteFile(dir.File("p.png"), std::string(png.begin(), png.end()));
  TMemDataSet ds(u"Pics");
  ds.AddField(u"Pic", ftBlob);
  ds.AppendRecord({png});
  ds.Open();
  TPicture host;
  host.SetBitmap(3, 2, test::Gradient(3, 2));
  const std::vector<std::function<void(TQzPictureWriter&)>> writes = {
      [&](TQzPictureWriter& wr) { wr.WriteGraphicVarRTF(Utf8ToString(dir.File("p.png")), fmt, u"|"); },
      [&](TQzPictureWriter& wr) { wr.WriteGraphicRTF(*ds.Fields().FindField(u"Pic"), fmt, u"|"); },
      [&](TQzPictureWriter& wr) { wr.WritePicture(host, fmt); },
      [&](TQzPictureWriter& wr) { wr.WritePictureWMF(host, fmt); },
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    context.MaxPicturePixels = 5;
    out.Clear();
    try {
      TQzPictureWriter writer(context);
      writes[i](writer);
      ADD_FAILURE() << "no exception";
    } catch (const EPictureTooLarge& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Picture is too large: 3 x 2 pixels, more than the 5 allowed", 0), 0u);
    }
    EXPECT_EQ(Output(), "");
    context.MaxPicturePixels = 6;
    TQzPictureWriter writer(context);
    writes[i](writer);
    EXPECT_EQ(Output().rfind("{\\pict", 0), 0u);
  }
}

TEST_F(PictureWriterTest, HandlerSetsScaleSizeAndBorder) {
  tables.FRTFColor->Add(u";");
  tables.FRTFColor->Add(u"\\red0\\green0\\blue255;");
  struct Case {
    const char* name;
    bool wmf;
    void (*handler)(TQzImageFormat&);
    const char* header;
  } cases[] = {
      {"double border in red", false, [](TQzImageFormat& f) { f.SetBorderType(brDouble, 1.5f, 5); },
       "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
       "\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500\\emfblip\\brdrdb\\brdrw30\\brdrcf2"},
      // The scale is applied once: the picture's own size with scale 50, not a halved size too.
      {"fit to 100 wide", false, [](TQzImageFormat& f) { f.FitScaleToX(100); },
       "{\\pict\\picscalex50\\picscaley50\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
       "\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500\\emfblip"},
      // 30 mm wide: scale 57; 30 / 0.57 mm at 57 % is printed 30 mm wide.
      {"30 mm wide", false, [](TQzImageFormat& f) { f.SetSizeXmm(30); },
       "{\\pict\\picscalex57\\picscaley57\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
       "\\picw5263\\pich2632\\picwgoal2984\\pichgoal1492\\emfblip"},
      {"colour beyond the palette is black", false,
       [](TQzImageFormat& f) { f.SetBorderType(brSingle, 1.0f, 20); },
       "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
       "\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500\\emfblip\\brdrs\\brdrw20\\brdrcf3"},
      {"blue hairline border", false, [](TQzImageFormat& f) { f.SetBorderType(brHair, 0.25f, 1); },
       "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
       "\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500\\emfblip\\brdrhair\\brdrw5\\brdrcf1"},
      {"windows form keeps scales at 100", true, [](TQzImageFormat& f) { f.FitScaleToX(100); },
       "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
       "\\picw2646\\pich1323\\wmetafile8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.Clear();
    int seenIndex = -1;
    context.OnImageFormat = [&](int32_t index, TQzImageFormat*& f) {
      seenIndex = index;
      c.handler(*f);
    };
    TPicture p = Solid(200, 100, 9, 9, 9);
    TQzPictureWriter writer(context);
    c.wmf ? writer.WritePictureWMF(p, fmt) : writer.WritePicture(p, fmt);
    std::string header;
    Bytes data;
    SplitGroup(Output(), header, data);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(seenIndex, 7);
    // The metafile is the whole picture whatever the printed size: its frame stays 200 pixels.
    if (!c.wmf) {
      EXPECT_EQ(GetI32(data, 32), 5291);
    }
  }
  // Red and black were added after the template's blue; nothing twice.
  ASSERT_EQ(tables.FRTFColor->Count(), 4);
  EXPECT_EQ(tables.FRTFColor->Strings(2), u"\\red255\\green0\\blue0;");
  EXPECT_EQ(tables.FRTFColor->Strings(3), u"\\red0\\green0\\blue0;");
}

TEST_F(PictureWriterTest, HandlerMayPutItsOwnFormatInPlace) {
  TQzImageFormat own(40, 20);  // the handler's object: used, never freed by the writer
  own.SetBorderType(brDot, 2, 0);
  context.OnImageFormat = [&](int32_t, TQzImageFormat*& f) { f = &own; };
  TPicture p = Solid(200, 100, 9, 9, 9);
  TQzPictureWriter(context).WritePicture(p, fmt);
  EXPECT_EQ(Output().substr(0, Output().find(' ')),
            "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
            "\\picw1058\\pich529\\picwgoal600\\pichgoal300\\emfblip\\brdrdot\\brdrw40\\brdrcf1");
  EXPECT_EQ(own.SizeX(), 40);
}

TEST_F(PictureWriterTest, EmptyPictureWritesNothing) {
  TPicture none;
  TQzPictureWriter writer(context);
  writer.WritePicture(none, fmt);
  writer.WritePictureWMF(none, fmt);
  EXPECT_EQ(Output(), "");
}

// A metafile of the form written is embedded as it is; one of the other form is converted.
TEST_F(PictureWriterTest, MetafilePicturesInBothForms) {
  TPicture bitmap = Solid(200, 100, 5, 6, 7);
  const Bytes emf = MakeEnhMetafile(bitmap, 200, 100);
  TPicture p;
  p.LoadFromBytes(emf.data(), emf.size());
  context.OnImageFormat = [](int32_t, TQzImageFormat*& f) { f->SetScaleX(200); };
  TQzPictureWriter(context).WritePicture(p, fmt);
  std::string header;
  Bytes written;
  SplitGroup(Output(), header, written);
  EXPECT_EQ(header,
            "{\\pict\\picscalex200\\picscaley200\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
            "\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500\\emfblip");
  EXPECT_EQ(written, emf);

  // A placeable Windows metafile: its records follow our mapping mode and window.
  const Bytes inner = MakeWinMetafile(bitmap, 200, 100);
  const Bytes placeable = test::PlaceableWmf(inner, 400, 200, 192);  // 192 units per inch
  TPicture w;
  w.LoadFromBytes(placeable.data(), placeable.size());
  EXPECT_EQ(w.Kind(), TGraphicKind::gkWindowsMetafile);
  EXPECT_EQ(w.Width(), 200);
  EXPECT_EQ(w.Height(), 100);
  out.Clear();
  context.OnImageFormat = nullptr;
  TQzPictureWriter(context).WritePictureWMF(w, fmt);
  SplitGroup(Output(), header, written);
  EXPECT_NE(header.find("\\picw5292\\pich2646\\wmetafile8"), std::string::npos);
  EXPECT_EQ(Get32(written, 6) * 2, written.size());
  EXPECT_EQ(Get16(written, 18 + 8 + 10 + 6), 200);  // window extent from the box: y, x
  EXPECT_EQ(Get16(written, 18 + 8 + 10 + 8), 400);
  EXPECT_TRUE(std::equal(inner.begin() + 18, inner.end(), written.end() - long(inner.size() - 18)));

  // The Windows metafile in the enhanced form: the box mapped onto the frame, then its records.
  out.Clear();
  TQzPictureWriter(context).WritePicture(w, fmt);
  SplitGroup(Output(), header, written);
  EXPECT_EQ(header, kHeader200x100);
  EXPECT_EQ(EmfRecordTypes(written),
            (std::vector<uint32_t>{1, 17, 10, 9, 12, 11, 17, 10, 9, 21, 81, 14}));
  EXPECT_EQ(GetI32(written, 108 + 12 + 16 + 8), 400);  // window extent of the box
  EXPECT_EQ(GetI32(written, 108 + 12 + 16 + 12), 200);
  EXPECT_EQ(GetI32(written, 32), 5291);  // frame: 200 pixels

  // The enhanced metafile in the Windows form: its bitmap drawn across the whole window.
  out.Clear();
  TQzPictureWriter(context).WritePictureWMF(p, fmt);
  SplitGroup(Output(), header, written);
  EXPECT_NE(header.find("\\picw5292\\pich2646\\wmetafile8"), std::string::npos);
  size_t stretch = 0;
  for (size_t pos = 18; pos + 6 <= written.size(); pos += size_t(Get32(written, pos)) * 2) {
    ASSERT_GE(Get32(written, pos), 3u);
    if (Get16(written, pos + 4) == 0x0F43) stretch = pos;
  }
  ASSERT_NE(stretch, 0u);
  const int windowX = int16_t(Get16(written, 18 + 8 + 10 + 8)), windowY = int16_t(Get16(written, 18 + 8 + 10 + 6));
  EXPECT_NEAR(windowX, 5292, 1);  // hundredths of a millimetre
  EXPECT_NEAR(windowY, 2646, 1);
  EXPECT_NEAR(int16_t(Get16(written, stretch + 22)), windowX, 2);  // destination width, height
  EXPECT_NEAR(int16_t(Get16(written, stretch + 20)), windowY, 2);
  EXPECT_EQ(Get16(written, stretch + 14), 200);  // source width
}

TEST_F(PictureWriterTest, PictureFileOrTheMessageThatItCannotBeLoaded) {
  test::TempDir dir;
  const Bytes png = test::EncodePng(200, 100, Bytes(200 * 100 * 3, 50));
  test::WriteFile(dir.File("p.png"), std::string(png.begin(), png.end()));
  TQzPictureWriter writer(context);

  writer.WriteGraphicVarRTF(Utf8ToString(dir.File("p.png")), fmt, u"\\par ");
  const std::string good = Output();
  EXPECT_EQ(good.rfind(kHeader200x100, 0), 0u);
  EXPECT_EQ(good.substr(good.size() - 7), "\r}\\par ");

  out.Clear();
  writer.WriteGraphicVarRTF(u"no{such}.png", fmt, u"\\b0 ");
  EXPECT_EQ(Output(), "#Can't load file no\\{such\\}.png\\b0 ");

  // A directory is no picture (and its size is no byte count).
  out.Clear();
  writer.WriteGraphicVarRTF(Utf8ToString(dir.Path().string()), fmt, u"");
  EXPECT_EQ(Output(), "#Can't load file " + dir.Path().string());

  out.Clear();
  test::WriteFile(dir.File("bad.png"), "not a png at all");
  writer.WriteGraphicVarRTF(Utf8ToString(dir.File("bad.png")), fmt, u"");
  EXPECT_EQ(Output(), "#Can't load file " + dir.File("bad.png"));

  out.Clear();
  context.Options.Include(eoGraphicsWmfCompatible);
  writer.WriteGraphicVarRTF(Utf8ToString(dir.File("p.png")), fmt, u"x");
  EXPECT_NE(Output().find("\\wmetafile8 "), std::string::npos);
}

TEST_F(PictureWriterTest, BlobFieldPictures) {
  const Bytes rgb = test::Gradient(4, 2);
  const Bytes jpeg = test::EncodeJpeg(4, 2, rgb);
  Bytes exifLike = jpeg;  // the APP0 segment no longer says JFIF: the generic loader reads it
  ASSERT_EQ(std::string(exifLike.begin() + 6, exifLike.begin() + 10), "JFIF");
  exifLike[6] = 'X';
  const Bytes twenty(20, 0x42);
  TMemDataSet ds(u"Pics");
  ds.AddField(u"Pic", ftGraphic);
  ds.AddField(u"Name", ftString, 10);
  ds.AppendRecord({nullptr, u"null"});
  ds.AppendRecord({twenty, u"20 bytes"});
  ds.AppendRecord({test::EncodePng(4, 2, rgb), u"png"});
  ds.AppendRecord({jpeg, u"jfif"});
  ds.AppendRecord({exifLike, u"exif"});
  ds.AppendRecord({test::EncodeBmp24(4, 2, rgb), u"bmp"});
  ds.AppendRecord({test::EncodeGif(4, 2, {{1, 2, 3}}, {{0, 0, 4, 2, Bytes(8, 0)}}), u"gif"});
  ds.Open();
  const char* header4x2 =
      "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0"
      "\\picw106\\pich53\\picwgoal60\\pichgoal30\\emfblip ";
  const std::vector<std::string> expectedStart = {"", "", header4x2, header4x2, header4x2, header4x2, header4x2};
  TField& pic = *ds.Fields().FindField(u"Pic");
  for (const std::string& start : expectedStart) {
    SCOPED_TRACE(StringToUtf8(ds.Fields().FindField(u"Name")->AsString()));
    out.Clear();
    TQzPictureWriter(context).WriteGraphicRTF(pic, fmt, u"|rest");
    const std::string text = Output();
    EXPECT_EQ(text.rfind(start, 0), 0u) << text.substr(0, 120);
    EXPECT_EQ(text.substr(text.size() - 5), "|rest");
    ds.Next();
  }
}

// With eoGraphicsKeepPngJpeg, PNG and JPEG pictures are embedded with their own bytes, in either
// metafile form, and sized like every other picture; other pictures stay metafiles.
TEST_F(PictureWriterTest, PngAndJpegKeptAsTheyAre) {
  const Bytes rgb = test::Gradient(200, 100);
  const Bytes png = test::EncodePng(200, 100, rgb), jpeg = test::EncodeJpeg(200, 100, rgb);
  const Bytes bmp = test::EncodeBmp24(200, 100, rgb);
  const std::string sizes = "\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500";
  struct Case {
    const char* name;
    const Bytes& data;
    bool wmf;
    bool keep;
    std::string kind;  // the header's end
    bool sameBytes;
  } cases[] = {
      {"png", png, false, true, sizes + "\\pngblip", true},
      {"jpeg", jpeg, false, true, sizes + "\\jpegblip", true},
      {"png in the windows form", png, true, true, sizes + "\\pngblip", true},
      {"bmp stays a metafile", bmp, false, true, sizes + "\\emfblip", false},
      {"png without the option", png, false, false, sizes + "\\emfblip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool binary : {false, true}) {
      out.Clear();
      context.Options = {};
      if (c.keep) context.Options.Include(eoGraphicsKeepPngJpeg);
      if (c.wmf) context.Options.Include(eoGraphicsWmfCompatible);
      if (binary) context.Options.Include(eoGraphicsBinary);
      TPicture p;
      p.LoadFromBytes(c.data.data(), c.data.size());
      TQzPictureWriter writer(context);
      c.wmf ? writer.WritePictureWMF(p, fmt) : writer.WritePicture(p, fmt);
      std::string header;
      Bytes data;
      SplitGroup(Output(), header, data);
      EXPECT_EQ(header, "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0" + c.kind);
      EXPECT_EQ(data == c.data, c.sameBytes);
    }
  }
  // The host's size applies to embedded pictures as to metafiles.
  out.Clear();
  context.Options = {eoGraphicsKeepPngJpeg};
  context.OnImageFormat = [](int32_t, TQzImageFormat*& f) { f->FitScaleToX(50); };
  TPicture p;
  p.LoadFromBytes(png.data(), png.size());
  TQzPictureWriter(context).WritePicture(p, fmt);
  EXPECT_EQ(Output().substr(0, Output().find(' ')),
            "{\\pict\\picscalex25\\picscaley25\\piccropl0\\piccropr0\\piccropt0\\piccropb0" + sizes + "\\pngblip");
}

TEST_F(PictureWriterTest, BlobFieldErrors) {
  Bytes jpeg = test::EncodeJpeg(8, 8, test::Gradient(8, 8));
  jpeg.resize(jpeg.size() / 2);  // cut: a corrupt JPEG that says JFIF
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  gif.resize(40, 0);
  TMemDataSet ds(u"Pics");
  ds.AddField(u"Pic", ftBlob);
  ds.AddField(u"Number", ftInteger);
  ds.AppendRecord({jpeg, 1});
  ds.AppendRecord({gif, 2});
  ds.AppendRecord({Bytes(30, 1), 3});
  ds.Open();
  TField& pic = *ds.Fields().FindField(u"Pic");
  TQzPictureWriter writer(context);
  const char* messages[] = {"JPEG error: ", "GIF error: ", "Unknown picture format"};
  for (const char* message : messages) {
    SCOPED_TRACE(message);
    try {
      writer.WriteGraphicRTF(pic, fmt, u"");
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
    ds.Next();
  }
  try {
    writer.WriteGraphicRTF(*ds.Fields().FindField(u"Number"), fmt, u"");
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
  EXPECT_EQ(Output(), "");
}

}  // namespace
}  // namespace qz
