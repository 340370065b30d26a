#include "platform/metafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "output/pictures.h"
#include "pictures/sample_images.h"
#include "platform/picture.h"

namespace qz {
namespace {

using test::Bytes;

// ---- reading what the converters write ----

struct Record {
  uint32_t type;  // EMF record type or WMF function
  Bytes data;     // EMF: the whole record; WMF: the parameters
  int32_t I32(size_t at) const { return mf::RecordReader(data.data(), data.size()).I32(at); }
  int16_t I16(size_t at) const { return mf::RecordReader(data.data(), data.size()).I16(at); }
  uint32_t U32(size_t at) const { return mf::RecordReader(data.data(), data.size()).U32(at); }
};

// The records of an EMF, checking that they tile the file and that the header counts them.
std::vector<Record> EmfRecords(const Bytes& emf) {
  std::vector<Record> records;
  EXPECT_GE(emf.size(), 108u);
  EXPECT_EQ(mf::Le32(emf.data() + 48), emf.size());
  for (size_t pos = 0; pos + 8 <= emf.size();) {
    const uint32_t size = mf::Le32(emf.data() + pos + 4);
    EXPECT_GE(size, 8u);
    EXPECT_EQ(size % 4, 0u);
    if (size < 8 || size > emf.size() - pos) {
      ADD_FAILURE() << "record at " << pos << " leaves the file";
      break;
    }
    records.push_back({mf::Le32(emf.data() + pos), Bytes(emf.begin() + long(pos), emf.begin() + long(pos + size))});
    pos += size;
  }
  EXPECT_EQ(mf::Le32(emf.data() + 52), records.size());
  EXPECT_EQ(records.back().type, mf::EMR_EOF);
  return records;
}

// The records of a WMF (no placeable header), checking the header's size and largest record.
std::vector<Record> WmfRecords(const Bytes& wmf) {
  std::vector<Record> records;
  EXPECT_GE(wmf.size(), 18u);
  EXPECT_EQ(size_t(mf::Le32(wmf.data() + 6)) * 2, wmf.size());
  uint32_t largest = 0;
  for (size_t pos = 18; pos + 6 <= wmf.size();) {
    const uint32_t words = mf::Le32(wmf.data() + pos);
    if (words < 3 || size_t(words) * 2 > wmf.size() - pos) {
      ADD_FAILURE() << "record at " << pos << " leaves the file";
      break;
    }
    largest = std::max(largest, words);
    records.push_back({mf::Le16(wmf.data() + pos + 4),
                       Bytes(wmf.begin() + long(pos + 6), wmf.begin() + long(pos + size_t(words) * 2))});
    pos += size_t(words) * 2;
  }
  EXPECT_EQ(mf::Le32(wmf.data() + 12), largest);
  EXPECT_EQ(records.back().type, mf::META_EOF);
  return records;
}

std::vector<uint32_t> Types(const std::vector<Record>& records) {
  std::vector<uint32_t> types;
  for (const Record& r : records) types.push_back(r.type);
  return types;
}

// Plays the object table as a Windows metafile player does: a new object takes the lowest free
// slot; selecting or deleting a slot that holds nothing is an error of the writer, and so is a
// header that announces fewer slots than are used.
void ExpectConsistentWmfObjects(const Bytes& wmf) {
  std::vector<bool> used;
  size_t highest = 0;
  for (const Record& r : WmfRecords(wmf)) {
    const bool creates = r.type == mf::META_CREATEPENINDIRECT || r.type == mf::META_CREATEBRUSHINDIRECT ||
                         r.type == mf::META_CREATEFONTINDIRECT || r.type == mf::META_DIBCREATEPATTERNBRUSH ||
                         r.type == mf::META_CREATEPALETTE || r.type == mf::META_CREATEREGION;
    if (creates) {
      size_t i = 0;
      while (i < used.size() && used[i]) ++i;
      if (i == used.size()) used.push_back(false);
      used[i] = true;
      highest = std::max(highest, i + 1);
    } else if (r.type == mf::META_SELECTOBJECT || r.type == mf::META_DELETEOBJECT) {
      const size_t slot = uint16_t(r.I16(0));
      ASSERT_TRUE(slot < used.size() && used[slot]) << "slot " << slot << " holds no object";
      if (r.type == mf::META_DELETEOBJECT) used[slot] = false;
    }
  }
  EXPECT_GE(mf::Le16(wmf.data() + 10), highest);
}

// The same for an EMF: a handle is created while free and below the header's count, selected or
// deleted while it holds an object (or is a stock object).
void ExpectConsistentEmfHandles(const Bytes& emf) {
  const uint32_t handles = mf::Le16(emf.data() + 56);
  std::set<uint32_t> live;
  for (const Record& r : EmfRecords(emf)) {
    switch (r.type) {
      case mf::EMR_CREATEPEN:
      case mf::EMR_CREATEBRUSHINDIRECT:
      case mf::EMR_EXTCREATEFONTINDIRECTW:
      case mf::EMR_CREATEDIBPATTERNBRUSHPT:
        EXPECT_LT(r.U32(8), handles);
        EXPECT_TRUE(live.insert(r.U32(8)).second) << "handle " << r.U32(8) << " created twice";
        break;
      case mf::EMR_SELECTOBJECT:
        EXPECT_TRUE((r.U32(8) & 0x80000000u) || live.count(r.U32(8))) << "handle " << r.U32(8);
        break;
      case mf::EMR_DELETEOBJECT:
        EXPECT_EQ(live.erase(r.U32(8)), 1u) << "handle " << r.U32(8);
        break;
      default:
        break;
    }
  }
}

// ---- Windows metafile to enhanced metafile ----

// The text record's characters and advances.
std::u16string EmfText(const Record& r) {
  std::u16string text;
  for (uint32_t i = 0; i < r.U32(44); ++i) text.push_back(char16_t(mf::Le16(r.data.data() + r.U32(48) + i * 2)));
  return text;
}

// A 2 × 1 24-bit DIB.
Bytes TinyDib() {
  mf::ByteWriter d;
  d.u32(40), d.i32(2), d.i32(1), d.u16(1), d.u16(24), d.u32(0), d.u32(8), d.u32(0), d.u32(0), d.u32(0), d.u32(0);
  d.bytes(Bytes{1, 2, 3, 4, 5, 6, 0, 0}.data(), 8);
  return d.b;
}

void Font16(TWmfWriter& w, int16_t height, uint8_t charset, const char* face) {
  mf::ByteWriter& f = w.Begin(mf::META_CREATEFONTINDIRECT);
  f.i16(height), f.i16(0), f.i16(0), f.i16(0), f.i16(700);
  f.u8(1), f.u8(0), f.u8(0), f.u8(charset), f.u8(0), f.u8(0), f.u8(0), f.u8(0);
  f.bytes(reinterpret_cast<const uint8_t*>(face), std::strlen(face) + 1);
  w.End();
}

void TextOut16(TWmfWriter& w, int16_t x, int16_t y, const Bytes& bytes, const std::vector<int16_t>& dx) {
  mf::ByteWriter& t = w.Begin(mf::META_EXTTEXTOUT);
  t.i16(y), t.i16(x), t.u16(uint32_t(bytes.size())), t.u16(0);
  t.bytes(bytes.data(), bytes.size());
  t.pad(2);
  for (int16_t d : dx) t.i16(d);
  w.End();
}

TEST(WmfToEmf, RecordsBecomeTheirEnhancedCounterparts) {
  TWmfWriter w;
  w.Record(mf::META_SETWINDOWORG, {5, 7});                   // y, x
  w.Record(mf::META_SAVEDC, {});
  w.Record(mf::META_OFFSETWINDOWORG, {3, 2});                // to (9, 8)
  w.Record(mf::META_RESTOREDC, {-1});                        // back to (7, 5)
  w.Record(mf::META_OFFSETWINDOWORG, {1, 1});                // to (8, 6)
  w.Record(mf::META_CREATEPENINDIRECT, {0, 3, 0, 0x00FF, 0});  // slot 0: solid, 3 wide, red
  w.Record(mf::META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0});   // slot 1: solid green
  w.Record(mf::META_SELECTOBJECT, {1});
  w.Record(mf::META_DELETEOBJECT, {0});
  Font16(w, -20, 128, "MS Gothic");                          // takes the free slot 0
  w.Record(mf::META_SELECTOBJECT, {0});
  TextOut16(w, 10, 20, {0x82, 0xA0, 'A'}, {12, 0, 7});       // Shift-JIS "あA"
  w.Record(mf::META_RECTANGLE, {40, 30, 20, 10});            // bottom, right, top, left
  w.Record(mf::META_ARC, {1, 2, 3, 4, 40, 30, 20, 10});
  {
    mf::ByteWriter& p = w.Begin(mf::META_POLYPOLYGON);
    p.u16(2), p.u16(3), p.u16(3);
    for (int16_t v : {0, 0, 10, 0, 0, 10, 20, 20, 30, 20, 20, 30}) p.i16(v);
    w.End();
  }
  {
    mf::ByteWriter& p = w.Begin(mf::META_POLYGON);  // claims 1000 points: dropped
    p.i16(1000), p.i16(1), p.i16(2);
    w.End();
  }
  w.Record(0x0999, {1, 2, 3});        // unknown: dropped
  w.Record(mf::META_ESCAPE, {15, 0});  // an escape has no counterpart: dropped
  {
    const Bytes dib = TinyDib();
    mf::ByteWriter& s = w.Begin(mf::META_STRETCHDIB);
    s.u32(mf::SRCCOPY), s.u16(0), s.i16(1), s.i16(2), s.i16(0), s.i16(0), s.i16(50), s.i16(60), s.i16(5), s.i16(6);
    s.bytes(dib.data(), dib.size());
    w.End();
  }
  w.Record(mf::META_PATBLT, {0x0021, 0x00F0, 4, 3, 2, 1});  // PATCOPY: painted with the brush
  w.Record(mf::META_PATBLT, {0x0029, 0x00AA, 4, 3, 2, 1});  // no operation: dropped
  const Bytes wmf = w.Finish();

  const Bytes emf = WmfToEmf(wmf, TMetafileBox{10, 20, 400, 200}, 200, 100);
  ExpectConsistentEmfHandles(emf);
  const std::vector<Record> r = EmfRecords(emf);
  using namespace mf;
  EXPECT_EQ(Types(r), (std::vector<uint32_t>{
                          EMR_HEADER, EMR_SETMAPMODE, EMR_SETWINDOWORGEX, EMR_SETWINDOWEXTEX,
                          EMR_SETVIEWPORTORGEX, EMR_SETVIEWPORTEXTEX,  // the box onto the frame
                          EMR_SETWINDOWORGEX, EMR_SAVEDC, EMR_SETWINDOWORGEX, EMR_RESTOREDC, EMR_SETWINDOWORGEX,
                          EMR_CREATEPEN, EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT, EMR_DELETEOBJECT,
                          EMR_EXTCREATEFONTINDIRECTW, EMR_SELECTOBJECT, EMR_EXTTEXTOUTW, EMR_RECTANGLE, EMR_ARC,
                          EMR_POLYPOLYGON16, EMR_STRETCHDIBITS, EMR_BITBLT, EMR_EOF}));
  EXPECT_EQ(r[2].I32(8), 10);  // the box
  EXPECT_EQ(r[2].I32(12), 20);
  EXPECT_EQ(r[3].I32(8), 400);
  EXPECT_EQ(r[3].I32(12), 200);
  EXPECT_EQ(r[5].I32(8), 200);
  EXPECT_EQ(r[5].I32(12), 100);
  // Window origins are absolute: x, y.
  EXPECT_EQ(std::make_pair(r[6].I32(8), r[6].I32(12)), std::make_pair(7, 5));
  EXPECT_EQ(std::make_pair(r[8].I32(8), r[8].I32(12)), std::make_pair(9, 8));
  EXPECT_EQ(r[9].I32(8), -1);
  EXPECT_EQ(std::make_pair(r[10].I32(8), r[10].I32(12)), std::make_pair(8, 6));
  // Handles are slots + 1; the font reuses the deleted pen's slot.
  EXPECT_EQ(r[11].U32(8), 1u);
  EXPECT_EQ(r[11].I32(16), 3);            // pen width
  EXPECT_EQ(r[11].U32(24), 0xFFu);        // red
  EXPECT_EQ(r[12].U32(8), 2u);
  EXPECT_EQ(r[13].U32(8), 2u);
  EXPECT_EQ(r[14].U32(8), 1u);
  EXPECT_EQ(r[15].U32(8), 1u);
  EXPECT_EQ(r[15].I32(12), -20);          // height
  EXPECT_EQ(r[15].data[12 + 23], 128);    // character set
  EXPECT_EQ(mf::Le16(r[15].data.data() + 12 + 28), u'M');  // face name in UTF-16
  EXPECT_EQ(r[16].U32(8), 1u);
  // Text: UTF-16 through the font's character set; one advance per character.
  EXPECT_EQ(EmfText(r[17]), u"\u3042A");
  EXPECT_EQ(std::make_pair(r[17].I32(36), r[17].I32(40)), std::make_pair(10, 20));
  ASSERT_NE(r[17].U32(72), 0u);
  EXPECT_EQ(r[17].I32(r[17].U32(72)), 12);
  EXPECT_EQ(r[17].I32(r[17].U32(72) + 4), 7);
  // Shapes: left, top, right, bottom; the arc's start and end points.
  EXPECT_EQ((std::vector<int32_t>{r[18].I32(8), r[18].I32(12), r[18].I32(16), r[18].I32(20)}),
            (std::vector<int32_t>{10, 20, 30, 40}));
  EXPECT_EQ((std::vector<int32_t>{r[19].I32(24), r[19].I32(28), r[19].I32(32), r[19].I32(36)}),
            (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(r[20].U32(24), 2u);  // polygons
  EXPECT_EQ(r[20].U32(28), 6u);  // points
  EXPECT_EQ(r[20].U32(32), 3u);
  // The DIB: destination, source size and the bitmap itself.
  EXPECT_EQ(std::make_pair(r[21].I32(24), r[21].I32(28)), std::make_pair(6, 5));
  EXPECT_EQ(std::make_pair(r[21].I32(72), r[21].I32(76)), std::make_pair(60, 50));
  EXPECT_EQ(std::make_pair(r[21].I32(40), r[21].I32(44)), std::make_pair(2, 1));
  const Bytes dib = TinyDib();
  EXPECT_TRUE(std::equal(dib.begin(), dib.end(), r[21].data.begin() + r[21].U32(48)));
  EXPECT_EQ(r[22].U32(40), 0x00F00021u);
  EXPECT_EQ(r[22].U32(88), 0u);  // no source bitmap
}

// Regions are no objects of enhanced metafiles: selecting one clips to its box, filling one draws
// its rectangles with the brush and no outline.
TEST(WmfToEmf, RegionsBecomeClipsAndRectangles) {
  TWmfWriter w;
  w.Record(mf::META_CREATEBRUSHINDIRECT, {0, 0x00FF, 0, 0});  // slot 0
  {
    mf::ByteWriter& g = w.Begin(mf::META_CREATEREGION);      // slot 1: two scans
    g.u16(0), g.i16(6), g.u32(0), g.i16(0), g.i16(2), g.i16(4);
    g.i16(10), g.i16(20), g.i16(50), g.i16(60);              // bounding box
    g.u16(2), g.i16(20), g.i16(30), g.i16(10), g.i16(50), g.u16(2);
    g.u16(2), g.i16(30), g.i16(60), g.i16(10), g.i16(20), g.u16(2);
    w.End();
  }
  w.Record(mf::META_SELECTCLIPREGION, {1});
  w.Record(mf::META_FILLREGION, {1, 0});  // region, brush
  w.Record(mf::META_DELETEOBJECT, {1});
  w.Record(mf::META_SELECTOBJECT, {1});   // a free slot: nothing to select
  const Bytes emf = WmfToEmf(w.Finish(), TMetafileBox{0, 0, 100, 100}, 100, 100);
  ExpectConsistentEmfHandles(emf);
  const std::vector<Record> r = EmfRecords(emf);
  using namespace mf;
  ASSERT_EQ(Types(r), (std::vector<uint32_t>{EMR_HEADER, EMR_SETMAPMODE, EMR_SETWINDOWORGEX, EMR_SETWINDOWEXTEX,
                                             EMR_SETVIEWPORTORGEX, EMR_SETVIEWPORTEXTEX, EMR_CREATEBRUSHINDIRECT,
                                             EMR_EXTSELECTCLIPRGN, EMR_INTERSECTCLIPRECT, EMR_SAVEDC,
                                             EMR_SELECTOBJECT, EMR_SELECTOBJECT, EMR_RECTANGLE, EMR_RECTANGLE,
                                             EMR_RESTOREDC, EMR_EOF}));
  EXPECT_EQ(r[7].U32(12), 5u);  // RGN_COPY without data: the clip is reset first
  EXPECT_EQ((std::vector<int32_t>{r[8].I32(8), r[8].I32(12), r[8].I32(16), r[8].I32(20)}),
            (std::vector<int32_t>{10, 20, 50, 60}));
  EXPECT_EQ(r[10].U32(8), 1u);           // the brush
  EXPECT_EQ(r[11].U32(8), 0x80000008u);  // NULL_PEN
  EXPECT_EQ((std::vector<int32_t>{r[12].I32(8), r[12].I32(12), r[12].I32(16), r[12].I32(20)}),
            (std::vector<int32_t>{10, 20, 51, 31}));
  EXPECT_EQ((std::vector<int32_t>{r[13].I32(8), r[13].I32(12), r[13].I32(16), r[13].I32(20)}),
            (std::vector<int32_t>{10, 30, 21, 61}));
}

// ---- enhanced metafile to Windows metafile ----

// An EMF of a 200 × 100 pixel frame (the writer's reference device: 96 pixels per inch), which
// becomes a window of 5292 × 2646 hundredths of a millimetre.
struct EmfBuilder {
  TEmfWriter e{200, 100};
  void Font(uint32_t handle, int32_t height, uint8_t charset) {
    mf::ByteWriter& f = e.Begin(mf::EMR_EXTCREATEFONTINDIRECTW);
    f.u32(handle), f.i32(height), f.i32(0), f.i32(0), f.i32(0), f.i32(400);
    f.u8(0), f.u8(0), f.u8(0), f.u8(charset), f.u8(0), f.u8(0), f.u8(0), f.u8(0);
    const std::u16string face = u"Arial";
    for (size_t i = 0; i < 32; ++i) f.u16(i < face.size() ? face[i] : 0);
    e.End();
    e.UseHandle(handle);
  }
  void Text(int32_t x, int32_t y, std::u16string_view text, const std::vector<int32_t>& dx) {
    mf::ByteWriter& t = e.Begin(mf::EMR_EXTTEXTOUTW);
    const uint32_t stringAt = 76, dxAt = stringAt + uint32_t((text.size() * 2 + 3) & ~size_t(3));
    t.rect(0, 0, -1, -1), t.u32(1), t.f32(0), t.f32(0);
    t.i32(x), t.i32(y), t.u32(uint32_t(text.size())), t.u32(stringAt), t.u32(0), t.rect(0, 0, -1, -1);
    t.u32(dx.empty() ? 0 : dxAt);
    for (char16_t c : text) t.u16(c);
    t.pad(4);
    for (int32_t d : dx) t.i32(d);
    e.End();
  }
  void Transform(float m11, float m12, float m21, float m22, float dx, float dy) {
    mf::ByteWriter& t = e.Begin(mf::EMR_SETWORLDTRANSFORM);
    for (float v : {m11, m12, m21, m22, dx, dy}) t.f32(v);
    e.End();
  }
};

// Rectangle corners (left, top, right, bottom) of a WMF rectangle record.
std::vector<int> WmfBox(const Record& r) { return {r.I16(6), r.I16(4), r.I16(2), r.I16(0)}; }

// Every mapping mode, with and without a world transform, puts the same rectangle where the
// reference device shows it: 1 mm = 100 window units, 1 pixel = 26.46.
TEST(EmfToWmf, MappingModesAndWorldTransformsGiveWindowCoordinates) {
  struct Case {
    const char* name;
    std::function<void(EmfBuilder&)> setup;
    std::vector<int32_t> rect;
    std::vector<int> expected;
  } cases[] = {
      {"pixels", [](EmfBuilder&) {}, {10, 20, 30, 40}, {265, 529, 794, 1058}},
      {"0.1 mm, y up", [](EmfBuilder& b) { b.e.Record(mf::EMR_SETMAPMODE, {2}); }, {100, -100, 200, -300},
       {1000, 1000, 2000, 3000}},
      {"0.01 mm from the bottom", [](EmfBuilder& b) {
         b.e.Record(mf::EMR_SETMAPMODE, {3});
         b.e.Record(mf::EMR_SETVIEWPORTORGEX, {0, 100});  // device pixels
       }, {1000, 2000, 3000, 500}, {1000, 646, 3000, 2146}},
      {"0.01 inch", [](EmfBuilder& b) { b.e.Record(mf::EMR_SETMAPMODE, {4}); }, {10, -10, 20, -30}, {254, 254, 508, 762}},
      {"0.001 inch", [](EmfBuilder& b) { b.e.Record(mf::EMR_SETMAPMODE, {5}); }, {100, -100, 200, -300},
       {254, 254, 508, 762}},
      {"twips", [](EmfBuilder& b) { b.e.Record(mf::EMR_SETMAPMODE, {6}); }, {144, -144, 288, -432}, {254, 254, 508, 762}},
      {"anisotropic", [](EmfBuilder& b) {
         b.e.Record(mf::EMR_SETMAPMODE, {8});
         b.e.Record(mf::EMR_SETWINDOWEXTEX, {100, 100});
         b.e.Record(mf::EMR_SETVIEWPORTEXTEX, {200, 100});
       }, {10, 10, 50, 50}, {529, 265, 2646, 1323}},
      {"isotropic takes the smaller scale", [](EmfBuilder& b) {
         b.e.Record(mf::EMR_SETMAPMODE, {7});
         b.e.Record(mf::EMR_SETWINDOWEXTEX, {100, 100});
         b.e.Record(mf::EMR_SETVIEWPORTEXTEX, {200, 100});
       }, {10, 10, 50, 50}, {265, 265, 1323, 1323}},
      {"extents are ignored in fixed modes", [](EmfBuilder& b) {
         b.e.Record(mf::EMR_SETWINDOWEXTEX, {100, 100});
         b.e.Record(mf::EMR_SETVIEWPORTEXTEX, {200, 100});
       }, {10, 20, 30, 40}, {265, 529, 794, 1058}},
      {"scaled viewport", [](EmfBuilder& b) {
         b.e.Record(mf::EMR_SETMAPMODE, {8});
         b.e.Record(mf::EMR_SCALEVIEWPORTEXTEX, {3, 1, 1, 2});
       }, {10, 20, 30, 40}, {794, 265, 2381, 529}},
      {"world: scale 2, moved 10 pixels", [](EmfBuilder& b) { b.Transform(2, 0, 0, 2, 10, 0); }, {0, 0, 10, 10},
       {265, 0, 794, 529}},
      {"world, then restored", [](EmfBuilder& b) {
         b.e.Record(mf::EMR_SAVEDC, {});
         b.Transform(2, 0, 0, 2, 10, 0);
         b.e.Record(mf::EMR_RESTOREDC, {-1});
       }, {10, 20, 30, 40}, {265, 529, 794, 1058}},
      {"world, modified on the left", [](EmfBuilder& b) {
         b.Transform(1, 0, 0, 1, 10, 0);
         mf::ByteWriter& m = b.e.Begin(mf::EMR_MODIFYWORLDTRANSFORM);  // scale 2 first, then the move
         for (float v : {2.f, 0.f, 0.f, 2.f, 0.f, 0.f}) m.f32(v);
         m.u32(2);
         b.e.End();
       }, {0, 0, 10, 10}, {265, 0, 794, 529}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfBuilder b;
    c.setup(b);
    b.e.Record(mf::EMR_RECTANGLE, {c.rect[0], c.rect[1], c.rect[2], c.rect[3]});
    const Bytes wmf = EmfToWmf(b.e.Finish());
    const std::vector<Record> r = WmfRecords(wmf);
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0].type, mf::META_SETMAPMODE);
    EXPECT_EQ(r[0].I16(0), 8);
    EXPECT_EQ(r[2].type, mf::META_SETWINDOWEXT);
    EXPECT_EQ(r[2].I16(0), 2646);  // y, x
    EXPECT_EQ(r[2].I16(2), 5292);
    const Record* rect = nullptr;
    for (const Record& rec : r)
      if (rec.type == mf::META_RECTANGLE) rect = &rec;
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(WmfBox(*rect), c.expected);
  }
  // A rotation has no rectangle record: the corners become a polygon.
  EmfBuilder b;
  b.Transform(0, 1, -1, 0, 100, 0);  // a quarter turn, moved 100 pixels right
  b.e.Record(mf::EMR_RECTANGLE, {0, 0, 10, 20});
  const std::vector<Record> r = WmfRecords(EmfToWmf(b.e.Finish()));
  ASSERT_EQ(r[3].type, mf::META_POLYGON);
  EXPECT_EQ(r[3].I16(0), 4);
  EXPECT_EQ(std::make_pair(r[3].I16(2), r[3].I16(4)), std::make_pair(int16_t(2646), int16_t(0)));
  EXPECT_EQ(std::make_pair(r[3].I16(6), r[3].I16(8)), std::make_pair(int16_t(2646), int16_t(265)));
  EXPECT_EQ(std::make_pair(r[3].I16(10), r[3].I16(12)), std::make_pair(int16_t(2117), int16_t(265)));
}

// Objects are created when selected, at the size of that moment's transform, and deleted once
// nothing refers to them any more, also across saved states.
TEST(EmfToWmf, ObjectsAreRealizedWhenSelected) {
  EmfBuilder b;
  b.e.Record(mf::EMR_CREATEPEN, {1, 0, 10, 0, 0x0000FF});  // 10 pixels wide, red
  b.e.Record(mf::EMR_CREATEBRUSHINDIRECT, {2, 0, 0x00FF00, 0});
  b.e.UseHandle(2);
  b.e.Record(mf::EMR_SELECTOBJECT, {1});
  b.e.Record(mf::EMR_SELECTOBJECT, {1});  // the same again: nothing new
  b.e.Record(mf::EMR_SELECTOBJECT, {2});
  b.e.Record(mf::EMR_SAVEDC, {});
  b.Transform(2, 0, 0, 2, 0, 0);
  b.e.Record(mf::EMR_SELECTOBJECT, {1});  // twice as wide now
  b.e.Record(mf::EMR_SELECTOBJECT, {int32_t(0x80000008)});  // NULL_PEN: the wide pen is still saved
  b.e.Record(mf::EMR_RESTOREDC, {-1});    // the first pen comes back; the wide one is dropped
  b.e.Record(mf::EMR_DELETEOBJECT, {1});
  b.e.Record(mf::EMR_SELECTOBJECT, {1});  // deleted: nothing to select
  const Bytes wmf = EmfToWmf(b.e.Finish());
  ExpectConsistentWmfObjects(wmf);
  const std::vector<Record> r = WmfRecords(wmf);
  using namespace mf;
  ASSERT_EQ(Types(r), (std::vector<uint32_t>{META_SETMAPMODE, META_SETWINDOWORG, META_SETWINDOWEXT,
                                             META_CREATEPENINDIRECT, META_SELECTOBJECT,     // pen: slot 0
                                             META_CREATEBRUSHINDIRECT, META_SELECTOBJECT,   // brush: slot 1
                                             META_SAVEDC, META_CREATEPENINDIRECT, META_SELECTOBJECT,  // slot 2
                                             META_CREATEPENINDIRECT, META_SELECTOBJECT,     // null pen: slot 3
                                             META_DELETEOBJECT,                             // slot 2 unused
                                             META_RESTOREDC, META_DELETEOBJECT,             // slot 3
                                             META_EOF}));
  EXPECT_EQ(r[3].I16(2), 265);  // 10 pixels
  EXPECT_EQ(mf::Le32(r[3].data.data() + 6), 0xFFu);
  EXPECT_EQ(r[8].I16(2), 529);  // 20 pixels
  EXPECT_EQ(r[10].I16(0), 5);   // PS_NULL
  EXPECT_EQ(r[12].I16(0), 2);
  EXPECT_EQ(r[13].I16(0), -1);
  EXPECT_EQ(r[14].I16(0), 3);
}

// Paths are flattened: a filled figure of a line and a Bézier becomes one polygon drawn without
// outline, the pen selected again afterwards.
TEST(EmfToWmf, PathsBecomePolygons) {
  EmfBuilder b;
  b.e.Record(mf::EMR_CREATEPEN, {1, 0, 2, 0, 0});
  b.e.UseHandle(1);
  b.e.Record(mf::EMR_SELECTOBJECT, {1});
  b.e.Record(mf::EMR_BEGINPATH, {});
  b.e.Record(mf::EMR_MOVETOEX, {0, 0});
  b.e.Record(mf::EMR_LINETO, {100, 0});
  {
    mf::ByteWriter& p = b.e.Begin(mf::EMR_POLYBEZIERTO16);
    p.rect(0, 0, 0, 0), p.u32(3);
    for (int16_t v : {100, 50, 0, 50, 0, 0}) p.i16(v);
    b.e.End();
  }
  b.e.Record(mf::EMR_CLOSEFIGURE, {});
  b.e.Record(mf::EMR_ENDPATH, {});
  b.e.Record(mf::EMR_FILLPATH, {0, 0, 0, 0});
  b.e.Record(mf::EMR_LINETO, {10, 10});  // drawing goes on outside the path
  const Bytes wmf = EmfToWmf(b.e.Finish());
  ExpectConsistentWmfObjects(wmf);
  const std::vector<Record> r = WmfRecords(wmf);
  using namespace mf;
  ASSERT_EQ(Types(r), (std::vector<uint32_t>{META_SETMAPMODE, META_SETWINDOWORG, META_SETWINDOWEXT,
                                             META_CREATEPENINDIRECT, META_SELECTOBJECT, META_CREATEPENINDIRECT,
                                             META_SELECTOBJECT, META_POLYGON, META_SELECTOBJECT, META_DELETEOBJECT,
                                             META_LINETO, META_EOF}));
  EXPECT_EQ(r[5].I16(0), 5);  // the null pen
  EXPECT_EQ(r[7].I16(0), 2 + 16);  // two points of the line, 16 of the curve
  EXPECT_EQ(std::make_pair(r[7].I16(6), r[7].I16(8)), std::make_pair(int16_t(2646), int16_t(0)));
  // The curve ends where it began: at the origin; half way it is at (50, 37.5) pixels.
  EXPECT_EQ(std::make_pair(r[7].I16(2 + 17 * 4), r[7].I16(4 + 17 * 4)), std::make_pair(int16_t(0), int16_t(0)));
  EXPECT_EQ(std::make_pair(r[7].I16(2 + 9 * 4), r[7].I16(4 + 9 * 4)), std::make_pair(int16_t(1323), int16_t(992)));
  EXPECT_EQ(r[8].I16(0), 0);  // the first pen again
}

// A clip is set inside a saved state of its own, so that resetting it restores that state and
// sets again what changed since.
TEST(EmfToWmf, ClipsAreUndoneByRestoringTheirSavedState) {
  EmfBuilder b;
  b.e.Record(mf::EMR_INTERSECTCLIPRECT, {0, 0, 10, 10});
  b.e.Record(mf::EMR_SETTEXTCOLOR, {0x0000FF});
  b.e.Record(mf::EMR_CREATEBRUSHINDIRECT, {1, 0, 0x00FF00, 0});
  b.e.UseHandle(1);
  b.e.Record(mf::EMR_SELECTOBJECT, {1});
  b.e.Record(mf::EMR_EXCLUDECLIPRECT, {2, 2, 4, 4});  // same clip state: no second save
  {
    mf::ByteWriter& g = b.e.Begin(mf::EMR_EXTSELECTCLIPRGN);  // reset
    g.u32(0), g.u32(5);
    b.e.End();
  }
  {
    mf::ByteWriter& g = b.e.Begin(mf::EMR_EXTSELECTCLIPRGN);  // a copied region of one rectangle
    g.u32(48), g.u32(5);
    g.u32(32), g.u32(1), g.u32(1), g.u32(16), g.rect(20, 10, 40, 30), g.rect(20, 10, 40, 30);
    b.e.End();
  }
  const Bytes wmf = EmfToWmf(b.e.Finish());
  ExpectConsistentWmfObjects(wmf);
  const std::vector<Record> r = WmfRecords(wmf);
  using namespace mf;
  ASSERT_EQ(Types(r), (std::vector<uint32_t>{META_SETMAPMODE, META_SETWINDOWORG, META_SETWINDOWEXT, META_SAVEDC,
                                             META_INTERSECTCLIPRECT, META_SETTEXTCOLOR, META_CREATEBRUSHINDIRECT,
                                             META_SELECTOBJECT, META_EXCLUDECLIPRECT, META_RESTOREDC,
                                             META_SELECTOBJECT, META_SETTEXTCOLOR,  // what the restore undid
                                             META_SAVEDC, META_INTERSECTCLIPRECT, META_RESTOREDC, META_EOF}));
  EXPECT_EQ(WmfBox(r[4]), (std::vector<int>{0, 0, 265, 265}));
  EXPECT_EQ(r[9].I16(0), -1);
  EXPECT_EQ(mf::Le32(r[11].data.data()), 0xFFu);
  EXPECT_EQ(WmfBox(r[13]), (std::vector<int>{529, 265, 1058, 794}));  // device pixels of the region
}

// Text becomes bytes of the font's character set, with one advance per byte, scaled.
TEST(EmfToWmf, TextInTheFontsCharacterSet) {
  struct Case {
    const char* name;
    uint8_t charset;
    std::u16string text;
    Bytes bytes;
    std::vector<int16_t> dx;  // window units
  } cases[] = {
      {"western", 0, u"\u00C4\u20AC", {0xC4, 0x80}, {265, 529}},
      {"cyrillic", 204, u"\u0416?", {0xC6, '?'}, {265, 529}},
      {"no byte for it", 0, u"\u0416", {'?'}, {265}},
      {"symbol font", 2, u"\uF041\uF0B7", {0x41, 0xB7}, {265, 529}},
      {"japanese: two bytes, the advance on the first", 128, u"\u3042A", {0x82, 0xA0, 'A'}, {265, 0, 529}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfBuilder b;
    b.Font(1, -12, c.charset);
    b.e.Record(mf::EMR_SELECTOBJECT, {1});
    std::vector<int32_t> dx;
    for (size_t i = 0; i < c.text.size(); ++i) dx.push_back(int32_t(10 * (i + 1)));  // pixels
    b.Text(20, 30, c.text, dx);
    const Bytes wmf = EmfToWmf(b.e.Finish());
    ExpectConsistentWmfObjects(wmf);
    const std::vector<Record> r = WmfRecords(wmf);
    ASSERT_EQ(r[3].type, mf::META_CREATEFONTINDIRECT);
    EXPECT_EQ(r[3].I16(0), -318);  // 12 pixels
    EXPECT_EQ(r[3].data[13], c.charset);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[3].data.data() + 18)), "Arial");
    ASSERT_EQ(r[5].type, mf::META_EXTTEXTOUT);
    const Record& t = r[5];
    EXPECT_EQ(std::make_pair(t.I16(2), t.I16(0)), std::make_pair(int16_t(529), int16_t(794)));
    ASSERT_EQ(size_t(t.I16(4)), c.bytes.size());
    EXPECT_EQ(Bytes(t.data.begin() + 8, t.data.begin() + 8 + long(c.bytes.size())), c.bytes);
    const size_t dxAt = 8 + ((c.bytes.size() + 1) & ~size_t(1));
    std::vector<int16_t> advances;
    for (size_t i = 0; i < c.bytes.size(); ++i) advances.push_back(t.I16(dxAt + i * 2));
    EXPECT_EQ(advances, c.dx);
  }
}

TEST(EmfToWmf, BitmapsAndBlits) {
  EmfBuilder b;
  const Bytes dib = TinyDib();
  {
    mf::ByteWriter& s = b.e.Begin(mf::EMR_STRETCHDIBITS);
    s.rect(0, 0, 0, 0), s.i32(10), s.i32(20), s.i32(0), s.i32(0), s.i32(2), s.i32(1);
    s.u32(80), s.u32(40), s.u32(120), s.u32(8), s.u32(0), s.u32(mf::SRCCOPY), s.i32(100), s.i32(50);
    s.bytes(dib.data(), dib.size());
    b.e.End();
  }
  auto blit = [&](uint32_t rop) {
    mf::ByteWriter& s = b.e.Begin(mf::EMR_BITBLT);
    s.rect(0, 0, 0, 0), s.i32(0), s.i32(0), s.i32(200), s.i32(100), s.u32(rop), s.i32(0), s.i32(0);
    s.zeros(24), s.u32(0), s.u32(0), s.u32(0), s.u32(0), s.u32(0), s.u32(0);
    b.e.End();
  };
  blit(0x00AA0029);  // no operation, written by word processors at a picture's end: dropped
  blit(0x00F00021);  // PATCOPY
  b.e.Record(200, {1, 2, 3});                 // unknown record
  b.e.Record(mf::EMR_GDICOMMENT, {4, 0x2B464D45});  // an EMF+ comment
  const std::vector<Record> r = WmfRecords(EmfToWmf(b.e.Finish()));
  using namespace mf;
  ASSERT_EQ(Types(r), (std::vector<uint32_t>{META_SETMAPMODE, META_SETWINDOWORG, META_SETWINDOWEXT, META_STRETCHDIB,
                                             META_PATBLT, META_EOF}));
  const Record& s = r[3];
  EXPECT_EQ(s.U32(0), mf::SRCCOPY);
  EXPECT_EQ((std::vector<int>{s.I16(20), s.I16(18), s.I16(16), s.I16(14)}),  // x, y, width, height
            (std::vector<int>{265, 529, 2646, 1323}));
  EXPECT_EQ(std::make_pair(s.I16(8), s.I16(6)), std::make_pair(int16_t(2), int16_t(1)));
  EXPECT_EQ(Bytes(s.data.begin() + 22, s.data.end()), dib);
  EXPECT_EQ(r[4].U32(0), 0x00F00021u);
  EXPECT_EQ((std::vector<int>{r[4].I16(10), r[4].I16(8), r[4].I16(6), r[4].I16(4)}),
            (std::vector<int>{0, 0, 5292, 2646}));
}

// Numbers of a hostile metafile are taken in 64 bits or as doubles, so that none overflows: each
// ends at the edge of the range of what it becomes.
TEST(EmfToWmf, HostileNumbersStayInRange) {
  using namespace mf;
  struct Case {
    const char* name;
    std::function<void(EmfBuilder&)> build;
    uint16_t function;  // the first record of this function shows the value
    std::function<std::vector<int>(const Record&)> value;
    std::vector<int> expected;
  } cases[] = {
      {"restoring the smallest integer of levels restores them all",
       [](EmfBuilder& b) {
         b.e.Record(EMR_SAVEDC, {});
         b.e.Record(EMR_SAVEDC, {});
         b.e.Record(EMR_RESTOREDC, {INT32_MIN});
       },
       META_RESTOREDC, [](const Record& r) { return std::vector<int>{r.I16(0)}; }, {-2}},
      {"a first scan before the smallest source row",
       [](EmfBuilder& b) {
         const Bytes dib = TinyDib();
         ByteWriter& s = b.e.Begin(EMR_SETDIBITSTODEVICE);
         s.rect(0, 0, 0, 0), s.i32(10), s.i32(20), s.i32(0), s.i32(INT32_MIN), s.i32(2), s.i32(1);
         s.u32(76), s.u32(40), s.u32(116), s.u32(8), s.u32(0), s.u32(1), s.u32(1);  // first scan 1, 1 scan
         s.bytes(dib.data(), dib.size());
         b.e.End();
       },
       META_STRETCHDIB, [](const Record& r) { return std::vector<int>{r.I16(10), r.I16(8)}; }, {-32768, 2}},
      {"the largest escapement turned by a quarter",
       [](EmfBuilder& b) {
         ByteWriter& f = b.e.Begin(EMR_EXTCREATEFONTINDIRECTW);
         f.u32(1), f.i32(-12), f.i32(0), f.i32(INT32_MAX), f.i32(0), f.i32(400);
         f.zeros(8 + 64);
         b.e.End();
         b.e.UseHandle(1);
         b.Transform(0, -1, 1, 0, 0, 0);
         b.e.Record(EMR_SELECTOBJECT, {1});
       },
       META_CREATEFONTINDIRECT, [](const Record& r) { return std::vector<int>{r.I16(4), r.I16(6)}; },
       {int((int64_t(INT32_MAX) + 900) % 3600), 900}},
      {"advances beyond every integer type",
       [](EmfBuilder& b) {
         b.Transform(4e9f, 0, 0, 1, 0, 0);
         b.Text(0, 0, u"AB", {85'000'000, -300'000'000});
       },
       META_EXTTEXTOUT, [](const Record& r) { return std::vector<int>{r.I16(10), r.I16(12)}; }, {32767, -32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmfBuilder b;
    c.build(b);
    const std::vector<Record> records = WmfRecords(EmfToWmf(b.e.Finish()));
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const Record& r) { return r.type == c.function; });
    ASSERT_NE(found, records.end());
    EXPECT_EQ(c.value(*found), c.expected);
  }
}

// Offsets of the window origin add up over the records and stop at the ends of the 32-bit range.
TEST(WmfToEmf, OriginOffsetsStopAtTheEndsOfTheRange) {
  TWmfWriter w;
  for (int i = 0; i < 65540; ++i) w.Record(mf::META_OFFSETWINDOWORG, {-32768, 32767});  // y, x
  const std::vector<Record> r = EmfRecords(WmfToEmf(w.Finish(), TMetafileBox{0, 0, 100, 100}, 100, 100));
  ASSERT_GE(r.size(), 2u);
  const Record& last = r[r.size() - 2];
  ASSERT_EQ(last.type, mf::EMR_SETWINDOWORGEX);
  EXPECT_EQ(std::make_pair(last.I32(8), last.I32(12)), std::make_pair(INT32_MAX, INT32_MIN));
}

// ---- both ways ----

// A picture converted there and back lands on the same place of its frame.
TEST(Metafiles, ConvertedThereAndBackKeepsThePlaces) {
  TWmfWriter w;
  w.Record(mf::META_SETMAPMODE, {mf::MM_ANISOTROPIC});
  w.Record(mf::META_SETWINDOWORG, {0, 0});
  w.Record(mf::META_SETWINDOWEXT, {1000, 2000});
  w.Record(mf::META_RECTANGLE, {750, 1500, 250, 500});
  const Bytes emf = WmfToEmf(w.Finish(), TMetafileBox{0, 0, 2000, 1000}, 200, 100);
  const std::vector<Record> r = WmfRecords(EmfToWmf(emf));
  const Record* rect = nullptr;
  for (const Record& rec : r)
    if (rec.type == mf::META_RECTANGLE) rect = &rec;
  ASSERT_NE(rect, nullptr);
  // A quarter to three quarters of 5292 × 2646.
  EXPECT_EQ(WmfBox(*rect), (std::vector<int>{1323, 661, 3969, 1984}));
}

// Whatever the damage, a metafile that loads converts without reading outside its records, and
// the converted file keeps a consistent object table.
TEST(Metafiles, DamagedMetafilesConvertSafely) {
  EmfBuilder b;
  b.Font(1, -12, 0);
  b.e.Record(mf::EMR_SELECTOBJECT, {1});
  b.Text(20, 30, u"Hi", {5, 5});
  b.e.Record(mf::EMR_CREATEPEN, {2, 0, 3, 0, 0});
  b.e.UseHandle(2);
  b.e.Record(mf::EMR_SELECTOBJECT, {2});
  b.e.Record(mf::EMR_SAVEDC, {});
  b.e.Record(mf::EMR_INTERSECTCLIPRECT, {0, 0, 10, 10});
  b.e.Record(mf::EMR_BEGINPATH, {});
  b.e.Record(mf::EMR_MOVETOEX, {0, 0});
  b.e.Record(mf::EMR_ARCTO, {0, 0, 10, 10, 10, 5, 0, 5});
  b.e.Record(mf::EMR_ENDPATH, {});
  b.e.Record(mf::EMR_STROKEANDFILLPATH, {0, 0, 0, 0});
  b.e.Record(mf::EMR_RESTOREDC, {-1});
  b.e.Record(mf::EMR_ELLIPSE, {0, 0, 10, 10});
  const Bytes emf = b.e.Finish();

  TWmfWriter w;
  Font16(w, -20, 0, "Arial");
  w.Record(mf::META_SELECTOBJECT, {0});
  TextOut16(w, 1, 2, {'a', 'b', 'c'}, {3, 3, 3});
  w.Record(mf::META_CREATEPENINDIRECT, {0, 3, 0, 0x00FF, 0});
  w.Record(mf::META_SELECTOBJECT, {1});
  w.Record(mf::META_POLYGON, {3, 0, 0, 10, 0, 0, 10});
  w.Record(mf::META_SAVEDC, {});
  w.Record(mf::META_RESTOREDC, {1});
  const Bytes wmf = test::PlaceableWmf(w.Finish(), 100, 100, 96);

  for (const Bytes& sample : {emf, wmf}) {
    for (size_t i = 0; i < sample.size(); ++i)
      for (uint8_t value : {0x00, 0x01, 0x80, 0xFF}) {
        Bytes damaged = sample;
        damaged[i] = value;
        TPicture p;
        try {
          p.LoadFromBytes(damaged.data(), damaged.size());
        } catch (const EInvalidGraphic&) {
          continue;
        }
        if (p.Empty()) continue;
        if (p.Kind() == TGraphicKind::gkEnhMetafile) {
          ExpectConsistentWmfObjects(MakeWinMetafile(p, p.Width(), p.Height()));
        } else {
          ExpectConsistentEmfHandles(MakeEnhMetafile(p, p.Width(), p.Height()));
        }
        if (::testing::Test::HasFailure()) {
          ADD_FAILURE() << "byte " << i << " set to " << int(value);
          return;
        }
      }
  }
}

TEST(CharsetText, DecodesBytesOfEachCharacterSet) {
  struct Case {
    const char* name;
    uint8_t charset;
    Bytes bytes;
    std::u16string text;
    std::vector<uint32_t> units;
  } cases[] = {
      {"western", 0, {'A', 0x80, 0xE4}, u"A\u20AC\u00E4", {1, 1, 1}},
      {"default set is western", 1, {0x80}, u"\u20AC", {1}},
      {"greek", 161, {0xC1}, u"\u0391", {1}},
      {"symbol", 2, {0x41, 0x0A}, u"\uF041\n", {1, 1}},
      {"japanese", 128, {0x82, 0xA0, 'A'}, u"\u3042A", {2, 1}},
      {"japanese lead byte at the end", 128, {'A', 0x82}, u"A?", {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TCharsetText t = DecodeCharsetText(c.bytes.data(), c.bytes.size(), c.charset);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.units, c.units);
  }
}

}  // namespace
}  // namespace qz
