// A Windows metafile drawn into an enhanced metafile. The enhanced format was made as a superset of
// the Windows one, so most records have a direct counterpart with wider fields; what differs:
// objects are numbered by explicit handles instead of the lowest free table slot, the origin
// offsets become absolute origins, regions are no objects, and text becomes UTF-16.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/metafile.h"

namespace qz {

namespace {

using namespace mf;

constexpr uint32_t RGN_COPY = 5;
constexpr uint32_t STOCK_NULL_PEN = 0x80000008;
constexpr uint32_t FLOODFILLBORDER = 0;
constexpr uint16_t ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004;
constexpr uint32_t BS_SOLID = 0;

struct Rect {
  int32_t l, t, r, b;
};

class WmfToEmfConverter {
public:
  WmfToEmfConverter(const std::vector<uint8_t>& wmf, const TMetafileBox& box, int width, int height)
      : wmf_(wmf), box_(box), out_(width, height), width_(width), height_(height) {}

  std::vector<uint8_t> Run();

private:
  enum class SlotKind : uint8_t { Free, Object, Font, Region, Other };
  struct Slot {
    SlotKind kind = SlotKind::Free;
    uint8_t charset = 0;
    std::vector<Rect> rects;  // regions: their rectangles
    Rect bounds{0, 0, 0, 0};
  };
  // What the Windows format changes relatively and this writer must know absolutely.
  struct State {
    int32_t windowX = 0, windowY = 0, viewportX = 0, viewportY = 0;
    uint8_t charset = 0;
  };

  void Convert(uint16_t function, const RecordReader& r);
  // A new object takes the lowest free slot, as Windows metafile players number them.
  uint32_t NewSlot(SlotKind kind);
  Slot* SlotAt(uint32_t index) { return index < slots_.size() ? &slots_[index] : nullptr; }
  static uint32_t Handle(uint32_t slot) { return slot + 1; }  // handle 0 is the metafile itself

  void Points16(uint32_t type, const RecordReader& r);
  void PolyPolygon(const RecordReader& r);
  void Text(int32_t x, int32_t y, uint16_t options, const Rect& rect, const uint8_t* bytes, size_t count,
            const RecordReader& r, size_t dxAt);
  void Font(const RecordReader& r);
  void Region(const RecordReader& r);
  void FillRegion(uint32_t region, int64_t brush);
  void SelectClipRegion(uint32_t region);
  // A device-independent bitmap at `dibAt` stretched from the source to the destination rectangle.
  void StretchDib(const RecordReader& r, size_t dibAt, uint32_t rop, uint32_t usage, const Rect& dest,
                  const Rect& src);
  void PatternBlt(uint32_t rop, const Rect& dest);
  void PatternBrush(const RecordReader& r, size_t dibAt, uint32_t usage);

  const std::vector<uint8_t>& wmf_;
  TMetafileBox box_;
  TEmfWriter out_;
  int width_, height_;
  std::vector<Slot> slots_;
  State state_;
  std::vector<State> saved_;
};

std::vector<uint8_t> WmfToEmfConverter::Run() {
  // A player maps the placeable box onto the picture's frame.
  out_.Record(EMR_SETMAPMODE, {MM_ANISOTROPIC});
  out_.Record(EMR_SETWINDOWORGEX, {box_.Left, box_.Top});
  out_.Record(EMR_SETWINDOWEXTEX, {std::max(box_.Width, 1), std::max(box_.Height, 1)});
  out_.Record(EMR_SETVIEWPORTORGEX, {0, 0});
  out_.Record(EMR_SETVIEWPORTEXTEX, {width_, height_});
  state_.windowX = box_.Left, state_.windowY = box_.Top;
  // The records tile the data (the loader checked it); each is at least 3 words.
  for (size_t pos = 18; pos + 6 <= wmf_.size();) {
    const uint64_t words = Le32(wmf_.data() + pos);
    if (words < 3 || words * 2 > wmf_.size() - pos) break;
    const uint16_t function = Le16(wmf_.data() + pos + 4);
    if (function == META_EOF) break;
    Convert(function, RecordReader(wmf_.data() + pos + 6, size_t(words * 2 - 6)));
    pos += size_t(words * 2);
  }
  return out_.Finish();
}

uint32_t WmfToEmfConverter::NewSlot(SlotKind kind) {
  size_t i = 0;
  while (i < slots_.size() && slots_[i].kind != SlotKind::Free) ++i;
  if (i == slots_.size()) slots_.emplace_back();
  slots_[i] = Slot{};
  slots_[i].kind = kind;
  out_.UseHandle(Handle(uint32_t(i)));
  return uint32_t(i);
}

// Bounds of 16-bit points, given for readers that want them.
Rect PointBounds(const RecordReader& r, size_t at, size_t count) {
  Rect b{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
         std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
  for (size_t i = 0; i < count; ++i) {
    const int32_t x = r.I16(at + i * 4), y = r.I16(at + i * 4 + 2);
    b.l = std::min(b.l, x), b.t = std::min(b.t, y), b.r = std::max(b.r, x), b.b = std::max(b.b, y);
  }
  if (count == 0) b = {0, 0, 0, 0};
  return b;
}

void WmfToEmfConverter::Points16(uint32_t type, const RecordReader& r) {
  const int count = r.I16(0);
  if (count <= 0 || !r.Has(2, size_t(count) * 4)) return;
  const Rect b = PointBounds(r, 2, size_t(count));
  ByteWriter& w = out_.Begin(type);
  w.rect(b.l, b.t, b.r, b.b);
  w.u32(uint32_t(count));
  w.bytes(r.Data() + 2, size_t(count) * 4);
  out_.End();
}

void WmfToEmfConverter::PolyPolygon(const RecordReader& r) {
  const uint16_t polygons = r.U16(0);
  if (polygons == 0 || !r.Has(2, size_t(polygons) * 2)) return;
  size_t total = 0;
  for (size_t i = 0; i < polygons; ++i) total += r.U16(2 + i * 2);
  const size_t pointsAt = 2 + size_t(polygons) * 2;
  if (total == 0 || !r.Has(pointsAt, total * 4)) return;
  const Rect b = PointBounds(r, pointsAt, total);
  ByteWriter& w = out_.Begin(EMR_POLYPOLYGON16);
  w.rect(b.l, b.t, b.r, b.b);
  w.u32(polygons), w.u32(uint32_t(total));
  for (size_t i = 0; i < polygons; ++i) w.u32(r.U16(2 + i * 2));
  w.bytes(r.Data() + pointsAt, total * 4);
  out_.End();
}

// EMR_EXTTEXTOUTW: bounds, graphics mode, scales, then the text object and its string and spacing.
void WmfToEmfConverter::Text(int32_t x, int32_t y, uint16_t options, const Rect& rect, const uint8_t* bytes,
                             size_t count, const RecordReader& r, size_t dxAt) {
  const TCharsetText text = DecodeCharsetText(bytes, count, state_.charset);
  const bool hasDx = dxAt != 0 && r.Has(dxAt, count * 2);
  constexpr uint32_t fixed = 76;
  const uint32_t stringBytes = uint32_t((text.text.size() * 2 + 3) & ~size_t(3));
  ByteWriter& w = out_.Begin(EMR_EXTTEXTOUTW);
  w.rect(0, 0, -1, -1);
  w.u32(1), w.f32(0), w.f32(0);  // GM_COMPATIBLE
  w.i32(x), w.i32(y), w.u32(uint32_t(text.text.size())), w.u32(fixed), w.u32(options & 0xFFFF);
  w.rect(rect.l, rect.t, rect.r, rect.b);
  w.u32(hasDx ? fixed + stringBytes : 0);
  for (char16_t c : text.text) w.u16(c);
  w.pad(4);
  if (hasDx) {
    // One advance per character: the advances of the bytes it was made of.
    size_t byte = 0;
    for (uint32_t units : text.units) {
      int32_t advance = 0;
      for (uint32_t k = 0; k < units; ++k, ++byte) advance += r.I16(dxAt + byte * 2);
      w.i32(advance);
    }
  }
  out_.End();
}

// LOGFONT16 becomes LOGFONTW: the numbers widen, the face name becomes UTF-16.
void WmfToEmfConverter::Font(const RecordReader& r) {
  if (!r.Has(0, 18)) return;
  const uint32_t slot = NewSlot(SlotKind::Font);
  const uint8_t charset = r.U8(13);
  slots_[slot].charset = charset;
  size_t faceLength = 0;
  while (faceLength < 32 && r.Has(18 + faceLength, 1) && r.U8(18 + faceLength) != 0) ++faceLength;
  // Symbol fonts have plain names.
  std::u16string face = DecodeCharsetText(r.Data() + 18, faceLength, charset == 2 ? 0 : charset).text;
  face.resize(std::min<size_t>(face.size(), 31));
  ByteWriter& w = out_.Begin(EMR_EXTCREATEFONTINDIRECTW);
  w.u32(Handle(slot));
  for (size_t i = 0; i < 5; ++i) w.i32(r.I16(i * 2));  // height, width, escapement, orientation, weight
  w.bytes(r.Data() + 10, 8);  // italic, underline, strike-out, charset, precisions, quality, family
  for (size_t i = 0; i < 32; ++i) w.u16(i < face.size() ? face[i] : 0);
  out_.End();
}

// A region object: its bounding box and the rectangles of its scans (top, bottom and pairs of
// left and right).
void WmfToEmfConverter::Region(const RecordReader& r) {
  const uint32_t slot = NewSlot(SlotKind::Region);
  Slot& region = slots_[slot];
  region.bounds = {r.I16(14), r.I16(16), r.I16(18), r.I16(20)};
  const int scans = r.I16(10);
  size_t at = 22;
  for (int s = 0; s < scans && r.Has(at, 6); ++s) {
    const uint16_t count = r.U16(at);
    const int32_t top = r.I16(at + 2), bottom = r.I16(at + 4);
    for (size_t k = 0; k + 1 < count && r.Has(at + 6 + k * 2, 4); k += 2)
      region.rects.push_back({r.I16(at + 6 + k * 2), top, r.I16(at + 8 + k * 2), bottom});
    at += 6 + size_t(count) * 2 + 2;
  }
  if (region.rects.empty() && region.bounds.r > region.bounds.l && region.bounds.b > region.bounds.t)
    region.rects.push_back(region.bounds);
}

// Filled as rectangles with the brush and no outline; the drawing state is put back afterwards.
void WmfToEmfConverter::FillRegion(uint32_t region, int64_t brush) {
  const Slot* s = SlotAt(region);
  if (!s || s->kind != SlotKind::Region || s->rects.empty()) return;
  out_.Record(EMR_SAVEDC, {});
  if (brush >= 0) out_.Record(EMR_SELECTOBJECT, {int32_t(Handle(uint32_t(brush)))});
  out_.Record(EMR_SELECTOBJECT, {int32_t(STOCK_NULL_PEN)});
  for (const Rect& rect : s->rects) out_.Record(EMR_RECTANGLE, {rect.l, rect.t, rect.r + 1, rect.b + 1});
  out_.Record(EMR_RESTOREDC, {-1});
}

// Enhanced metafiles give clip regions in device units, so the region becomes the clip rectangle
// of its bounding box in logical units: the clip is reset, then intersected.
void WmfToEmfConverter::SelectClipRegion(uint32_t region) {
  ByteWriter& w = out_.Begin(EMR_EXTSELECTCLIPRGN);
  w.u32(0), w.u32(RGN_COPY);
  out_.End();
  const Slot* s = SlotAt(region);
  if (!s || s->kind != SlotKind::Region) return;
  const Rect& b = s->bounds;
  out_.Record(EMR_INTERSECTCLIPRECT, {b.l, b.t, b.r, b.b});
}

void WmfToEmfConverter::StretchDib(const RecordReader& r, size_t dibAt, uint32_t rop, uint32_t usage,
                                   const Rect& dest, const Rect& src) {
  if (!r.Has(dibAt, 12)) return;
  const size_t dibSize = r.Size() - dibAt;
  const size_t info = DibInfoSize(r.Data() + dibAt, dibSize);
  if (info == 0) return;
  constexpr uint32_t fixed = 80;
  ByteWriter& w = out_.Begin(EMR_STRETCHDIBITS);
  w.rect(dest.l, dest.t, dest.l + dest.r, dest.t + dest.b);
  w.i32(dest.l), w.i32(dest.t), w.i32(src.l), w.i32(src.t), w.i32(src.r), w.i32(src.b);
  w.u32(fixed), w.u32(uint32_t(info)), w.u32(fixed + uint32_t(info)), w.u32(uint32_t(dibSize - info));
  w.u32(usage), w.u32(rop), w.i32(dest.r), w.i32(dest.b);
  w.bytes(r.Data() + dibAt, dibSize);
  out_.End();
}

// A blit without a source bitmap paints with the brush.
void WmfToEmfConverter::PatternBlt(uint32_t rop, const Rect& dest) {
  if (!PaintsWithoutSource(rop)) return;
  ByteWriter& w = out_.Begin(EMR_BITBLT);
  w.rect(dest.l, dest.t, dest.l + dest.r, dest.t + dest.b);
  w.i32(dest.l), w.i32(dest.t), w.i32(dest.r), w.i32(dest.b), w.u32(rop);
  w.i32(0), w.i32(0);
  w.f32(1), w.f32(0), w.f32(0), w.f32(1), w.f32(0), w.f32(0);  // identity source transform
  w.u32(0), w.u32(0), w.u32(0), w.u32(0), w.u32(0), w.u32(0);
  out_.End();
}

void WmfToEmfConverter::PatternBrush(const RecordReader& r, size_t dibAt, uint32_t usage) {
  const uint32_t slot = NewSlot(SlotKind::Object);
  const size_t dibSize = r.Has(dibAt, 12) ? r.Size() - dibAt : 0;
  const size_t info = dibSize ? DibInfoSize(r.Data() + dibAt, dibSize) : 0;
  if (info == 0) {
    // A device-dependent pattern this format cannot carry: a grey brush keeps the handle valid.
    out_.Record(EMR_CREATEBRUSHINDIRECT, {int32_t(Handle(slot)), int32_t(BS_SOLID), 0x808080, 0});
    return;
  }
  constexpr uint32_t fixed = 32;
  ByteWriter& w = out_.Begin(EMR_CREATEDIBPATTERNBRUSHPT);
  w.u32(Handle(slot)), w.u32(usage);
  w.u32(fixed), w.u32(uint32_t(info)), w.u32(fixed + uint32_t(info)), w.u32(uint32_t(dibSize - info));
  w.bytes(r.Data() + dibAt, dibSize);
  out_.End();
}

void WmfToEmfConverter::Convert(uint16_t function, const RecordReader& r) {
  // Most records keep their values in reverse order: the last parameter first.
  auto rect4 = [&](size_t at) { return Rect{r.I16(at + 6), r.I16(at + 4), r.I16(at + 2), r.I16(at)}; };
  switch (function) {
    case META_SETBKCOLOR: out_.Record(EMR_SETBKCOLOR, {int32_t(r.U32(0))}); break;
    case META_SETTEXTCOLOR: out_.Record(EMR_SETTEXTCOLOR, {int32_t(r.U32(0))}); break;
    case META_SETBKMODE: out_.Record(EMR_SETBKMODE, {r.U16(0)}); break;
    case META_SETMAPMODE: out_.Record(EMR_SETMAPMODE, {r.U16(0)}); break;
    case META_SETROP2: out_.Record(EMR_SETROP2, {r.U16(0)}); break;
    case META_SETPOLYFILLMODE: out_.Record(EMR_SETPOLYFILLMODE, {r.U16(0)}); break;
    case META_SETSTRETCHBLTMODE: out_.Record(EMR_SETSTRETCHBLTMODE, {r.U16(0)}); break;
    case META_SETTEXTALIGN: out_.Record(EMR_SETTEXTALIGN, {r.U16(0)}); break;
    case META_SETMAPPERFLAGS: out_.Record(EMR_SETMAPPERFLAGS, {int32_t(r.U32(0))}); break;
    case META_SETWINDOWORG:
    case META_OFFSETWINDOWORG:
    case META_SETVIEWPORTORG:
    case META_OFFSETVIEWPORTORG: {
      // The enhanced form knows only absolute origins: x, y.
      const bool window = function == META_SETWINDOWORG || function == META_OFFSETWINDOWORG;
      const bool offset = function == META_OFFSETWINDOWORG || function == META_OFFSETVIEWPORTORG;
      int32_t& x = window ? state_.windowX : state_.viewportX;
      int32_t& y = window ? state_.windowY : state_.viewportY;
      // Offsets add up over the records; they stop at the ends of the 32-bit range.
      auto moved = [offset](int32_t from, int16_t by) {
        return int32_t(std::clamp<int64_t>(int64_t(offset ? from : 0) + by, INT32_MIN, INT32_MAX));
      };
      x = moved(x, r.I16(2)), y = moved(y, r.I16(0));
      out_.Record(window ? EMR_SETWINDOWORGEX : EMR_SETVIEWPORTORGEX, {x, y});
      break;
    }
    case META_SETWINDOWEXT: out_.Record(EMR_SETWINDOWEXTEX, {r.I16(2), r.I16(0)}); break;
    case META_SETVIEWPORTEXT: out_.Record(EMR_SETVIEWPORTEXTEX, {r.I16(2), r.I16(0)}); break;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT:
      if (r.I16(0) == 0 || r.I16(4) == 0) break;
      out_.Record(function == META_SCALEWINDOWEXT ? EMR_SCALEWINDOWEXTEX : EMR_SCALEVIEWPORTEXTEX,
                  {r.I16(6), r.I16(4), r.I16(2), r.I16(0)});
      break;
    case META_MOVETO: out_.Record(EMR_MOVETOEX, {r.I16(2), r.I16(0)}); break;
    case META_LINETO: out_.Record(EMR_LINETO, {r.I16(2), r.I16(0)}); break;
    case META_OFFSETCLIPRGN: out_.Record(EMR_OFFSETCLIPRGN, {r.I16(2), r.I16(0)}); break;
    case META_EXCLUDECLIPRECT:
    case META_INTERSECTCLIPRECT:
    case META_ELLIPSE:
    case META_RECTANGLE: {
      const Rect b = rect4(0);
      const uint32_t type = function == META_EXCLUDECLIPRECT     ? EMR_EXCLUDECLIPRECT
                            : function == META_INTERSECTCLIPRECT ? EMR_INTERSECTCLIPRECT
                            : function == META_ELLIPSE           ? EMR_ELLIPSE
                                                                 : EMR_RECTANGLE;
      out_.Record(type, {b.l, b.t, b.r, b.b});
      break;
    }
    case META_ROUNDRECT: {
      const Rect b = rect4(4);
      out_.Record(EMR_ROUNDRECT, {b.l, b.t, b.r, b.b, r.I16(2), r.I16(0)});
      break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      const Rect b = rect4(8);
      const uint32_t type = function == META_ARC ? EMR_ARC : function == META_PIE ? EMR_PIE : EMR_CHORD;
      out_.Record(type, {b.l, b.t, b.r, b.b, r.I16(6), r.I16(4), r.I16(2), r.I16(0)});
      break;
    }
    case META_SETPIXEL: out_.Record(EMR_SETPIXELV, {r.I16(6), r.I16(4), int32_t(r.U32(0))}); break;
    case META_FLOODFILL:
      out_.Record(EMR_EXTFLOODFILL, {r.I16(6), r.I16(4), int32_t(r.U32(0)), int32_t(FLOODFILLBORDER)});
      break;
    case META_EXTFLOODFILL: out_.Record(EMR_EXTFLOODFILL, {r.I16(8), r.I16(6), int32_t(r.U32(2)), r.U16(0)}); break;
    case META_SAVEDC:
      saved_.push_back(state_);
      out_.Record(EMR_SAVEDC, {});
      break;
    case META_RESTOREDC: {
      const int n = r.I16(0);
      // Negative: that many levels back; positive: the level of that number.
      const size_t keep = n < 0 ? (size_t(-n) <= saved_.size() ? saved_.size() - size_t(-n) : saved_.size())
                                : (n >= 1 && size_t(n) <= saved_.size() ? size_t(n) - 1 : saved_.size());
      if (keep == saved_.size()) break;
      const int32_t back = -int32_t(saved_.size() - keep);  // the enhanced form counts back only
      state_ = saved_[keep];
      saved_.resize(keep);
      out_.Record(EMR_RESTOREDC, {back});
      break;
    }
    case META_POLYGON: Points16(EMR_POLYGON16, r); break;
    case META_POLYLINE: Points16(EMR_POLYLINE16, r); break;
    case META_POLYPOLYGON: PolyPolygon(r); break;
    case META_TEXTOUT: {
      const uint16_t count = r.U16(0);
      const size_t padded = (size_t(count) + 1) & ~size_t(1);
      if (!r.Has(2, padded + 4)) break;
      Text(r.I16(2 + padded + 2), r.I16(2 + padded), 0, Rect{0, 0, -1, -1}, r.Data() + 2, count, r, 0);
      break;
    }
    case META_EXTTEXTOUT: {
      const uint16_t count = r.U16(4), options = r.U16(6);
      size_t at = 8;
      Rect clip{0, 0, -1, -1};
      if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
        clip = {r.I16(8), r.I16(10), r.I16(12), r.I16(14)};
        at += 8;
      }
      if (!r.Has(at, count)) break;
      const size_t dxAt = at + ((size_t(count) + 1) & ~size_t(1));
      Text(r.I16(2), r.I16(0), options, clip, r.Data() + at, count, r, dxAt);
      break;
    }
    case META_SETTEXTJUSTIFICATION:
    case META_SETTEXTCHAREXTRA:
    case META_SETRELABS:
    case META_ESCAPE:
    case META_SETLAYOUT:
    case META_REALIZEPALETTE:
    case META_SELECTPALETTE:
    case META_SETPALENTRIES:
    case META_ANIMATEPALETTE:
    case META_RESIZEPALETTE:
    case META_INVERTREGION:
    case META_FRAMEREGION:
      break;  // no counterpart that readers use; drawing goes on without it
    case META_CREATEPALETTE: NewSlot(SlotKind::Other); break;
    case META_CREATEREGION: Region(r); break;
    case META_CREATEPENINDIRECT: {
      const uint32_t slot = NewSlot(SlotKind::Object);
      out_.Record(EMR_CREATEPEN, {int32_t(Handle(slot)), r.U16(0), r.I16(2), 0, int32_t(r.U32(6))});
      break;
    }
    case META_CREATEBRUSHINDIRECT: {
      const uint32_t slot = NewSlot(SlotKind::Object);
      uint16_t style = r.U16(0);
      if (style > 2) style = BS_SOLID;  // patterns need a bitmap this record cannot carry
      out_.Record(EMR_CREATEBRUSHINDIRECT, {int32_t(Handle(slot)), style, int32_t(r.U32(2)), r.U16(6)});
      break;
    }
    case META_CREATEFONTINDIRECT: Font(r); break;
    case META_DIBCREATEPATTERNBRUSH: PatternBrush(r, r.U16(0) == 3 ? r.Size() : 4, r.U16(2)); break;
    case META_CREATEPATTERNBRUSH: PatternBrush(r, r.Size(), 0); break;
    case META_SELECTOBJECT: {
      const uint32_t index = r.U16(0);
      Slot* s = SlotAt(index);
      if (!s) break;
      if (s->kind == SlotKind::Region) {
        SelectClipRegion(index);
      } else if (s->kind == SlotKind::Object || s->kind == SlotKind::Font) {
        if (s->kind == SlotKind::Font) state_.charset = s->charset;
        out_.Record(EMR_SELECTOBJECT, {int32_t(Handle(index))});
      }
      break;
    }
    case META_SELECTCLIPREGION: SelectClipRegion(r.U16(0)); break;
    case META_DELETEOBJECT: {
      const uint32_t index = r.U16(0);
      Slot* s = SlotAt(index);
      if (!s || s->kind == SlotKind::Free) break;
      if (s->kind == SlotKind::Object || s->kind == SlotKind::Font)
        out_.Record(EMR_DELETEOBJECT, {int32_t(Handle(index))});
      s->kind = SlotKind::Free;
      s->rects.clear();
      break;
    }
    case META_FILLREGION: FillRegion(r.U16(0), r.U16(2)); break;
    case META_PAINTREGION: FillRegion(r.U16(0), -1); break;
    case META_PATBLT: PatternBlt(r.U32(0), Rect{r.I16(10), r.I16(8), r.I16(6), r.I16(4)}); break;
    case META_BITBLT:
    case META_DIBBITBLT: {
      // Without a bitmap the record has one reserved word more and paints with the brush.
      if (r.Size() == size_t(function >> 8) * 2) {
        PatternBlt(r.U32(0), Rect{r.I16(16), r.I16(14), r.I16(12), r.I16(10)});
      } else if (function == META_DIBBITBLT) {
        const Rect dest{r.I16(14), r.I16(12), r.I16(10), r.I16(8)};
        StretchDib(r, 16, r.U32(0), 0, dest, Rect{r.I16(6), r.I16(4), dest.r, dest.b});
      }
      break;  // a device-dependent bitmap of the oldest form is dropped
    }
    case META_STRETCHBLT:
    case META_DIBSTRETCHBLT: {
      if (r.Size() == size_t(function >> 8) * 2) {
        PatternBlt(r.U32(0), Rect{r.I16(20), r.I16(18), r.I16(16), r.I16(14)});
      } else if (function == META_DIBSTRETCHBLT) {
        StretchDib(r, 20, r.U32(0), 0, Rect{r.I16(18), r.I16(16), r.I16(14), r.I16(12)},
                   Rect{r.I16(10), r.I16(8), r.I16(6), r.I16(4)});
      }
      break;
    }
    case META_STRETCHDIB:
      StretchDib(r, 22, r.U32(0), r.U16(4), Rect{r.I16(20), r.I16(18), r.I16(16), r.I16(14)},
                 Rect{r.I16(12), r.I16(10), r.I16(8), r.I16(6)});
      break;
    case META_SETDIBTODEV: {
      // The scans given are the whole bitmap in every file written by the common programs; the
      // bitmap is drawn at its own size.
      const Rect dest{r.I16(16), r.I16(14), r.I16(12), r.I16(10)};
      StretchDib(r, 18, SRCCOPY, r.U16(0), dest, Rect{r.I16(8), r.I16(6), dest.r, dest.b});
      break;
    }
    default:
      break;  // unknown: dropped
  }
}

}  // namespace

std::vector<uint8_t> WmfToEmf(const std::vector<uint8_t>& wmf, const TMetafileBox& box, int width, int height) {
  return WmfToEmfConverter(wmf, box, width, height).Run();
}

}  // namespace qz
