// An enhanced metafile drawn into a Windows metafile. The Windows format has 16-bit coordinates,
// no world transform, no paths, no curves, no Unicode text and no way to undo a clip but to restore
// a saved state. So the converter plays the enhanced metafile's mapping itself: every point goes
// through the world transform and the window/viewport mapping to the reference device, and from
// there into one fixed window of hundredths of a millimetre (fewer when the picture is large).
// Curves and paths are flattened into polygons; pens and fonts are created when they are selected,
// at the size the transform of that moment gives them; clips are set inside a saved state of their
// own so that they can be undone.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include "platform/metafile.h"

namespace qz {

namespace {

using namespace mf;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t RGN_AND = 1, RGN_DIFF = 4, RGN_COPY = 5;
constexpr uint32_t MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4;
constexpr uint32_t AD_CLOCKWISE = 2;
constexpr uint32_t PS_NULL = 5, PS_USERSTYLE = 7, PS_ALTERNATE = 8, PS_DOT = 2, PS_GEOMETRIC = 0x10000;
constexpr uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_DIBPATTERN = 5;
constexpr uint32_t ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4, ETO_GLYPH_INDEX = 0x10, ETO_PDY = 0x2000;
constexpr uint8_t PT_CLOSEFIGURE = 1, PT_LINETO = 2, PT_BEZIERTO = 4, PT_MOVETO = 6;
// A Bézier segment adds 16 points, its start not among them; whoever flattens the curve must
// supply the start.
constexpr int kCurveSegments = 16;     // per Bézier segment
constexpr int kEllipseSegments = 64;   // per full ellipse
// The largest count a signed 16-bit field holds. Polyline splits longer runs into several records,
// while Polygons cuts a figure off at this count.
constexpr size_t kMaxPolyPoints = 32767;

// x' = x·m11 + y·m21 + dx, y' = x·m12 + y·m22 + dy, as in the enhanced format's XFORM.
struct Xform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  // This transform applied first, then `next`.
  Xform Then(const Xform& n) const {
    // Points are row vectors, so the product is this matrix times `n`, and the order matters. A
    // scale by 2 followed by a shift of 10 takes x = 3 to 16; the shift followed by the scale
    // takes it to 26.
    return {m11 * n.m11 + m12 * n.m21, m11 * n.m12 + m12 * n.m22, m21 * n.m11 + m22 * n.m21,
            m21 * n.m12 + m22 * n.m22, dx * n.m11 + dy * n.m21 + n.dx, dx * n.m12 + dy * n.m22 + n.dy};
  }
  // The absolute value is the factor by which areas grow, from which Realize gets a pen width. A
  // negative sign means the transform mirrors, which Shape needs to turn arcs the right way.
  double Det() const { return m11 * m22 - m12 * m21; }
  // Scaling, shifting and mirroring still count as aligned. A quarter turn does not, although it
  // keeps rectangles upright, so shapes under it are written as polygons.
  bool AxisAligned() const { return std::fabs(m12) < 1e-9 && std::fabs(m21) < 1e-9; }
};

struct Pt {
  double x, y;
};

// The value is clamped while still a double, so that lround and the cast get a number in range:
// 40000 becomes 32767. Halves round away from zero, 2.5 to 3 and -2.5 to -3.
int16_t Clamp16(double v) {
  if (!(v == v)) return 0;  // NaN
  return int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

// The window and viewport of the enhanced metafile's mapping mode.
struct Mapping {
  uint32_t mode = MM_TEXT;
  // Window values are in logical units and viewport values in device pixels. Extents of 1 give a
  // scale of 1 until the metafile sets others.
  double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
};

// A drawing object of the enhanced metafile, kept until it is selected.
struct Object {
  // A Pattern is a brush made from a bitmap: it has a create record of its own but is selected in
  // the same place as a Brush.
  enum class Kind : uint8_t { Pen, Brush, Font, Pattern } kind = Kind::Brush;
  uint32_t style = 0, color = 0, hatch = 0, usage = 0;
  // In logical units as the metafile gave it. Realize scales it at selection, so one pen selected
  // under two transforms can become two objects in the output.
  double width = 0;
  bool cosmetic = false;     // pens: one device pixel wide
  bool deviceUnits = false;  // stock fonts: sizes in device pixels, not logical units
  std::vector<uint8_t> logfont;  // fonts: LOGFONTW
  std::vector<uint8_t> dib;      // patterns: the bitmap
};

// Indexes into selected_ and Level::selected. The values stored there are object slots of the
// window metafile, or -1 while the metafile has selected nothing of that kind.
enum Slot : int { kPen = 0, kBrush = 1, kFont = 2 };

// Attributes that a restored state may lose and the converter then sets again.
struct Attributes {
  // An empty field means the metafile has not set that attribute, so there is nothing to write
  // again after a restore.
  std::optional<uint32_t> textColor, bkColor, bkMode, textAlign, rop2, polyFill, stretch;
  bool operator==(const Attributes&) const = default;
};

// One entry stands for one META_SAVEDC written and not yet restored, whether the metafile or the
// converter asked for it. The size of levels_ is therefore the depth of the player's own stack,
// and restore counts are taken from it.
struct Level {
  bool clip = false;          // saved by the converter around a clip, not by the metafile
  // Save takes a reference to these slots, so that an object a later restore selects again is not
  // deleted in the meantime.
  int selected[3] = {-1, -1, -1};
  uint8_t charset = 0;
  Attributes attributes;
  Xform world;
  Mapping mapping;
  uint32_t arcDirection = 1;
  Pt position{0, 0};
};

// Run reads the header, fixes the output window and passes the records one by one to Convert,
// which updates the mapping, state or path, or draws. Points are held in window units as doubles
// from Map on and become 16-bit numbers when a record is written. The selection, attributes and
// saved levels kept here mirror the player's, so a record that changes those in the output must go
// through the methods that keep both in step.
class EmfToWmfConverter {
public:
  // The bytes are held by reference and not copied, so the vector must outlive the converter.
  explicit EmfToWmfConverter(const std::vector<uint8_t>& emf) : emf_(emf) {}
  std::vector<uint8_t> Run();

private:
  void Convert(uint32_t type, const RecordReader& r);

  // ---- coordinates ----
  void UpdateTransform();
  // The result is not rounded or clamped. Curves, boxes and differences are worked out from it
  // first, and Clamp16 comes at the write.
  Pt Map(double x, double y) const {
    return {x * t_.m11 + y * t_.m21 + t_.dx, x * t_.m12 + y * t_.m22 + t_.dy};
  }
  // Leaves the translation out, for offsets and sizes such as a clip's shift or a corner's width
  // and height.
  Pt MapVector(double x, double y) const { return {x * t_.m11 + y * t_.m21, x * t_.m12 + y * t_.m22}; }
  // The length a horizontal logical unit has in the window, rotated or not. It is not negative, so
  // a mirroring does not show in it.
  double ScaleX() const { return std::hypot(t_.m11, t_.m12); }
  double ScaleY() const { return std::hypot(t_.m21, t_.m22); }
  // For coordinates already in device pixels, such as region rectangles. It is the last step of t_
  // alone, without the world and page transforms.
  Pt DeviceToWindow(double x, double y) const { return {(x - frameX_) * unit_, (y - frameY_) * unit_}; }
  // Bounding box of a transformed logical rectangle, as left, top, right, bottom.
  void MapRect(double l, double t, double r, double b, int16_t out[4]) const;

  // ---- objects ----
  int NewSlot();
  // Hold and Release ignore a negative slot, so callers can pass "nothing selected" without a
  // test.
  void Hold(int slot);
  void Release(int slot);
  void SelectObject(uint32_t handle);
  void SelectSlot(int kind, int slot);
  // Decides whether a new output object is needed. A slot it creates has no reference yet, so the
  // caller must pass the result to SelectSlot before another object is created, or the same slot
  // is given out again.
  int Realize(const Object& o, std::vector<uint8_t>& key);
  std::optional<Object> StockObject(uint32_t index) const;
  void WithNullPen(const std::function<void()>& draw);

  // ---- saved states and clips ----
  void Save(bool clip);
  void RestoreLevels(size_t keep, bool keepCurrentState);
  void EnsureClipLevel();
  void ResetClip();
  void ClipRect(uint16_t function, const int16_t r[4]);
  void SetAttribute(std::optional<uint32_t> Attributes::*field, uint16_t function, uint32_t value, bool wide);
  void ReapplyAttributes(const Attributes& from);

  // ---- drawing ----
  void Polyline(const std::vector<Pt>& points);
  void Polygons(const std::vector<std::vector<Pt>>& polygons);
  void PolyPoints(const RecordReader& r, uint32_t type);
  void PolyPolyPoints(const RecordReader& r, bool wide, bool closed);
  void PolyDraw(const RecordReader& r, bool wide);
  void Shape(uint32_t type, const RecordReader& r);
  std::vector<Pt> EllipsePoints(double l, double t, double r, double b, double from, double sweep) const;
  void LineTo(Pt to);
  void MoveTo(Pt to);
  void AppendToFigure(const std::vector<Pt>& points, bool startNew);
  void EndPathUse();
  void Text(const RecordReader& r, bool wide);
  void Bitmap(const RecordReader& r, uint32_t type);
  void ClipRegion(const RecordReader& r);

  // Record offsets count from the start of a record and not of this buffer; Run wraps each record
  // in a reader of its own.
  const std::vector<uint8_t>& emf_;
  TWmfWriter out_;

  // Reference device and frame.
  double devPerMmX_ = 96 / 25.4, devPerMmY_ = 96 / 25.4;
  // The frame's top left corner in device pixels, the point that becomes 0, 0 of the window.
  double frameX_ = 0, frameY_ = 0;
  // At 96 dots per inch there are 3.78 pixels to the millimetre, and 100 / 3.78 gives 26.46 units
  // a pixel. With equal densities on both axes, a picture over 320 mm long gets fewer, so that its
  // longer side spans 32000 units.
  double unit_ = 1;  // window units per device pixel

  // t_ is derived from world_ and mapping_. Code that changes either must call UpdateTransform
  // before the next point is mapped.
  Xform world_;
  Mapping mapping_;
  Xform t_;  // logical coordinates to window units
  uint32_t arcDirection_ = 1;
  // Stored after mapping, so a transform set later does not move it.
  Pt position_{0, 0};  // current position, window units

  // Definitions by the enhanced metafile's handle. They carry no output slot, as one definition
  // can be realized more than once at different sizes.
  std::map<uint32_t, Object> objects_;
  // A slot is referred to by the current selection, by saved levels and, for a moment, by
  // WithNullPen. Zero means the slot is free.
  std::vector<int> refs_;                           // per window-metafile slot
  std::vector<std::vector<uint8_t>> slotKeys_;      // the create record of each slot
  int selected_[3] = {-1, -1, -1};
  uint8_t charset_ = 0;
  Attributes attributes_;
  // From the outermost saved state to the innermost, clip levels mixed with the metafile's own.
  std::vector<Level> levels_;

  // The path being built: closed or open figures of window points.
  bool inPath_ = false;
  // figures_ and closed_ run in parallel: closed_[i] tells whether figures_[i] is closed.
  // AppendToFigure grows both and EndPathUse clears both.
  std::vector<std::vector<Pt>> figures_;
  std::vector<bool> closed_;
};

// ---------------------------------------------------------------------------------------------
// coordinates

void EmfToWmfConverter::UpdateTransform() {
  // A logical x goes to device pixels as (x - wox) * sx + vox. With a window origin of 100, a
  // window extent of 200, a viewport origin of 0 and a viewport extent of 400, sx is 2 and x = 150
  // lands on pixel 100.
  const Mapping& m = mapping_;
  double sx = 1, sy = 1;
  switch (m.mode) {
    // In the fixed modes y runs upwards, hence the negative sy. At the default density 254 units
    // of a tenth of a millimetre come to 96 pixels, one inch.
    case 2: sx = devPerMmX_ * 0.1, sy = -devPerMmY_ * 0.1; break;          // MM_LOMETRIC
    case 3: sx = devPerMmX_ * 0.01, sy = -devPerMmY_ * 0.01; break;        // MM_HIMETRIC
    case 4: sx = devPerMmX_ * 0.254, sy = -devPerMmY_ * 0.254; break;      // MM_LOENGLISH
    case 5: sx = devPerMmX_ * 0.0254, sy = -devPerMmY_ * 0.0254; break;    // MM_HIENGLISH
    case 6: sx = devPerMmX_ * 25.4 / 1440, sy = -devPerMmY_ * 25.4 / 1440; break;  // MM_TWIPS
    case 7:
    case MM_ANISOTROPIC:
      // A zero window extent gives a scale of 1 in place of a division by zero.
      sx = m.wex != 0 ? m.vex / m.wex : 1;
      sy = m.wey != 0 ? m.vey / m.wey : 1;
      if (m.mode == 7) {  // isotropic: the smaller scale on both axes
        // Scales of 2 and -3 become 2 and -2: the size is shared, but each axis keeps its own
        // direction.
        const double s = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(s, sx), sy = std::copysign(s, sy);
      }
      break;
    default: break;
  }
  // Page to device, then device to window units.
  const Xform page{sx, 0, 0, sy, m.vox - m.wox * sx, m.voy - m.woy * sy};
  // Shifts the frame's corner to the origin and scales pixels to window units in one step.
  const Xform device{unit_, 0, 0, unit_, -frameX_ * unit_, -frameY_ * unit_};
  // The order is fixed: world first, as it works on logical units, then page, then device.
  t_ = world_.Then(page).Then(device);
}

void EmfToWmfConverter::MapRect(double l, double t, double r, double b, int16_t out[4]) const {
  // All four corners are mapped because a mirroring or rotation can make a different one the
  // leftmost or the topmost. The result is ordered even when the input is not.
  const Pt a = Map(l, t), c = Map(r, b), p = Map(r, t), q = Map(l, b);
  out[0] = Clamp16(std::min({a.x, c.x, p.x, q.x}));
  out[1] = Clamp16(std::min({a.y, c.y, p.y, q.y}));
  out[2] = Clamp16(std::max({a.x, c.x, p.x, q.x}));
  out[3] = Clamp16(std::max({a.y, c.y, p.y, q.y}));
}

// ---------------------------------------------------------------------------------------------
// objects: created in the window metafile when selected, deleted when nothing refers to them

int EmfToWmfConverter::NewSlot() {
  // Takes the lowest free index, because a player puts a new object into the first free entry of
  // its table. The record carries no index, so a different choice here would make later selections
  // name the wrong object.
  size_t i = 0;
  while (i < refs_.size() && refs_[i] > 0) ++i;
  if (i == refs_.size()) {
    refs_.push_back(0);
    slotKeys_.emplace_back();
  }
  out_.UseObject(uint32_t(i));
  return int(i);
}

void EmfToWmfConverter::Hold(int slot) {
  if (slot >= 0) ++refs_[size_t(slot)];
}

void EmfToWmfConverter::Release(int slot) {
  // The delete is written when the last reference goes. Before that a saved level could still
  // bring the object back, and the player would restore a selection that no longer exists.
  if (slot < 0 || --refs_[size_t(slot)] > 0) return;
  out_.Record(META_DELETEOBJECT, {slot});
  // An empty key marks the slot as holding no object until Realize fills it again.
  slotKeys_[size_t(slot)].clear();
}

std::optional<Object> EmfToWmfConverter::StockObject(uint32_t index) const {
  Object o;
  static constexpr uint32_t brushColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
  // Index 18 gives the same white brush as index 0. Indexes with no branch here, 9 and 15 among
  // them, return nothing, and SelectObject then leaves the selection alone.
  if (index <= 4 || index == 18) {
    o.kind = Object::Kind::Brush;
    o.color = index == 18 ? 0xFFFFFF : brushColours[index];
  } else if (index == 5) {
    o.kind = Object::Kind::Brush, o.style = BS_NULL;
  } else if (index >= 6 && index <= 8) {
    o.kind = Object::Kind::Pen, o.cosmetic = true;
    o.color = index == 6 ? 0xFFFFFF : 0;
    o.style = index == 8 ? PS_NULL : 0;
  } else if (index == 19) {
    o.kind = Object::Kind::Pen, o.cosmetic = true;
  } else if (index >= 10 && index <= 17 && index != 15) {
    // The system fonts: 16 pixels high, fixed pitch or not.
    const bool fixed = index == 10 || index == 11 || index == 16;
    o.kind = Object::Kind::Font, o.deviceUnits = true;
    o.logfont.assign(92, 0);
    const int32_t height = 16;
    // The height is the first field of LOGFONTW, stored with the low byte first.
    for (int i = 0; i < 4; ++i) o.logfont[size_t(i)] = uint8_t(height >> (8 * i));
    // 144 + 1 * 256 = 400.
    o.logfont[16] = 144, o.logfont[17] = 1;  // weight 400
    const char* face = fixed ? "Courier New" : "Arial";
    // The face name starts at byte 28 with two bytes a character. The high bytes and the
    // terminator are zeros from the fill above.
    for (size_t i = 0; face[i]; ++i) o.logfont[28 + i * 2] = uint8_t(face[i]);
  } else {
    return std::nullopt;
  }
  return o;
}

// The window-metafile create record of `o` under the current transform; returns the slot it was
// created in, or the slot selected now when that one is equal.
int EmfToWmfConverter::Realize(const Object& o, std::vector<uint8_t>& key) {
  // The parameters are built aside from the output, so that they can be compared with the selected
  // object before anything is written.
  ByteWriter w;
  uint16_t function;
  switch (o.kind) {
    case Object::Kind::Pen: {
      function = META_CREATEPENINDIRECT;
      // A pen has a single width, so it gets the geometric mean of the two scales: scaled by 4
      // across and 9 down, a width of 1 becomes 6. A cosmetic pen is written with width 0, which
      // draws one pixel wide at whatever size the picture is played.
      const double width = o.cosmetic ? 0 : o.width * std::sqrt(std::fabs(t_.Det()));
      // A pen with a real width keeps at least 1, since rounding to 0 would turn it into a
      // one-pixel pen.
      w.u16(o.style & 0xFFFF), w.i16(o.width > 0 && !o.cosmetic ? std::max<int16_t>(1, Clamp16(width)) : 0);
      // The zero is the second half of the width field, which is not used for pens.
      w.i16(0), w.u32(o.color);
      break;
    }
    case Object::Kind::Brush:
      function = META_CREATEBRUSHINDIRECT;
      // A style above hatched cannot be described by this record, so the brush becomes solid in
      // its colour.
      w.u16(o.style <= BS_HATCHED ? o.style : BS_SOLID), w.u32(o.color), w.u16(o.hatch);
      break;
    case Object::Kind::Pattern:
      function = META_DIBCREATEPATTERNBRUSH;
      w.u16(BS_DIBPATTERN), w.u16(o.usage);
      w.bytes(o.dib.data(), o.dib.size());
      break;
    case Object::Kind::Font:
    default: {
      function = META_CREATEFONTINDIRECT;
      const RecordReader f(o.logfont.data(), o.logfont.size());
      // Stock font sizes are in pixels and skip the logical scale. At 26.46 units a pixel, a
      // height of 16 is written as 423.
      const double sx = o.deviceUnits ? unit_ : ScaleX(), sy = o.deviceUnits ? unit_ : ScaleY();
      auto scaled = [](int32_t v, double s) -> int16_t {
        // Zero must stay zero, as it asks for the default size, and other values must not become
        // zero. The sign is kept too, because in a font height it chooses between cell height and
        // character height.
        if (v == 0) return 0;
        const int16_t r = Clamp16(v * s);
        return r != 0 ? r : int16_t(v < 0 ? -1 : 1);
      };
      // 64 bits: a turn added to a value of the record cannot overflow.
      int64_t escapement = f.I32(8), orientation = f.I32(12);
      // The angle is that of the transformed x axis. If that axis points straight up the page, m11
      // is 0 and m12 negative, atan2 gives -90 degrees, and the turn is +900 tenths. A pure
      // mirroring is axis aligned and adds no turn.
      if (!o.deviceUnits && !t_.AxisAligned()) {
        // A rotating transform turns the text; tenths of a degree, counter-clockwise.
        const int64_t turn = std::lround(-std::atan2(t_.m12, t_.m11) * 1800 / kPi);
        escapement += turn, orientation += turn;
      }
      // The remainder keeps the angle within 16 bits and retains its sign, so -3700 becomes -100.
      w.i16(scaled(f.I32(0), sy)), w.i16(scaled(f.I32(4), sx)), w.i16(int32_t(escapement % 3600));
      w.i16(int32_t(orientation % 3600)), w.i16(f.I32(16));
      // Eight single-byte fields, from italic to pitch and family, which have the same order in
      // both font structures.
      w.bytes(o.logfont.data() + 20, 8);
      std::u16string face;
      for (size_t i = 0; i < 32 && f.U16(28 + i * 2) != 0; ++i) face.push_back(f.U16(28 + i * 2));
      const uint8_t charset = f.U8(23);
      std::vector<uint32_t> unused;
      // Charset 2 is the symbol charset, whose codes stand for pictures, so the face name is
      // encoded with charset 0.
      std::vector<uint8_t> name = EncodeCharsetText(face, charset == 2 ? 0 : charset, unused);
      // At most 31 bytes, so that the 32-byte field ends with at least one zero.
      name.resize(std::min<size_t>(name.size(), 31));
      w.bytes(name.data(), name.size());
      w.zeros(32 - name.size());
      break;
    }
  }
  key.assign(w.b.begin(), w.b.end());
  // The function number goes in front, so that a brush and a pattern brush, which share a
  // selection, cannot match on their parameters alone.
  key.insert(key.begin(), {uint8_t(function), uint8_t(function >> 8)});
  const int kind = o.kind == Object::Kind::Pen ? kPen : o.kind == Object::Kind::Font ? kFont : kBrush;
  // Compared with the current selection alone. An equal object that just a saved level holds is
  // created once more.
  if (selected_[kind] >= 0 && slotKeys_[size_t(selected_[kind])] == key) return selected_[kind];
  const int slot = NewSlot();
  ByteWriter& rec = out_.Begin(function);
  rec.bytes(w.b.data(), w.b.size());
  out_.End();
  slotKeys_[size_t(slot)] = key;
  return slot;
}

void EmfToWmfConverter::SelectSlot(int kind, int slot) {
  // Nothing is written when the slot is selected already, which is the case when Realize returned
  // the current one.
  if (slot == selected_[kind]) return;
  out_.Record(META_SELECTOBJECT, {slot});
  // The new object is selected and held before the old one is released. Release may write a delete
  // record, and by then the player must no longer have that object selected.
  Hold(slot);
  const int old = selected_[kind];
  selected_[kind] = slot;
  Release(old);
}

void EmfToWmfConverter::SelectObject(uint32_t handle) {
  std::optional<Object> o;
  // The top bit marks a stock object, and the remaining bits are its index.
  if (handle & 0x80000000u) {
    o = StockObject(handle & 0x7FFFFFFFu);
  } else if (auto it = objects_.find(handle); it != objects_.end()) {
    o = it->second;
  }
  // An unknown handle leaves the selection and the output unchanged.
  if (!o) return;
  std::vector<uint8_t> key;
  const int slot = Realize(*o, key);
  const int kind = o->kind == Object::Kind::Pen ? kPen : o->kind == Object::Kind::Font ? kFont : kBrush;
  // Kept for Text, which encodes Unicode strings in the charset of the selected font.
  if (kind == kFont) charset_ = RecordReader(o->logfont.data(), o->logfont.size()).U8(23);
  SelectSlot(kind, slot);
}

void EmfToWmfConverter::WithNullPen(const std::function<void()>& draw) {
  const int pen = selected_[kPen];
  // This extra reference keeps the metafile's pen alive while the null pen replaces it. Without it
  // SelectSlot would delete the pen, and its slot could go to another object before the pen is
  // selected again.
  Hold(pen);
  std::vector<uint8_t> key;
  SelectSlot(kPen, Realize(*StockObject(8), key));
  draw();
  // Without a pen selected by the metafile the player's default one comes back: black.
  SelectSlot(kPen, pen >= 0 ? pen : Realize(*StockObject(7), key));
  // Gives back the extra reference; the selection holds one of its own again by now.
  Release(pen);
}

// ---------------------------------------------------------------------------------------------
// saved states and clips

void EmfToWmfConverter::Save(bool clip) {
  // The whole converter state is copied, even for a clip level. What becomes of it is decided by
  // RestoreLevels, which either returns to it or just compares with it.
  Level level;
  level.clip = clip;
  std::copy(std::begin(selected_), std::end(selected_), level.selected);
  for (int slot : selected_) Hold(slot);
  level.charset = charset_;
  level.attributes = attributes_;
  level.world = world_;
  level.mapping = mapping_;
  level.arcDirection = arcDirection_;
  level.position = position_;
  levels_.push_back(level);
  out_.Record(META_SAVEDC, {});
}

// Restores the window metafile to the level `keep` (levels from there on are dropped). The
// converter's state becomes that level's, or stays as it is (a clip undone), in which case the
// selection and attributes the restore changed are set again.
void EmfToWmfConverter::RestoreLevels(size_t keep, bool keepCurrentState) {
  // Also covers the call with nothing saved, so callers need not check first.
  if (keep >= levels_.size()) return;
  // A negative count is relative to the top of the player's stack. With five levels and `keep` at
  // 3, levels 3 and 4 go and -2 is written.
  out_.Record(META_RESTOREDC, {-int32_t(levels_.size() - keep)});
  // Copied, because the resize below destroys the entry.
  const Level restored = levels_[keep];
  // Drops the references of the levels above `keep`. Those of `keep` itself are not released here,
  // as they pass to selected_ below.
  for (size_t i = levels_.size(); i-- > keep + 1;)
    for (int slot : levels_[i].selected) Release(slot);
  levels_.resize(keep);
  if (keepCurrentState) {
    // The player now has the restored level's objects selected.
    for (int kind = 0; kind < 3; ++kind) {
      // Say slot 3 is selected and slot 1 is the level's. selected_ becomes 1, as in the player;
      // SelectSlot writes the selection of 3, raises its count to 2 and releases 1; the last
      // Release brings 3 back to 1. If both are the same slot, just the surplus reference goes.
      const int wanted = selected_[kind];
      selected_[kind] = restored.selected[kind];  // the level's reference now counts as selected
      if (wanted >= 0 && wanted != restored.selected[kind]) SelectSlot(kind, wanted);
      Release(wanted);  // the reference the selection held before
    }
    ReapplyAttributes(restored.attributes);
    return;
  }
  for (int kind = 0; kind < 3; ++kind) {
    // The player has already returned to the level's objects, so no selection is written. A delete
    // may be, if this was the last reference.
    Release(selected_[kind]);
    selected_[kind] = restored.selected[kind];
  }
  charset_ = restored.charset;
  attributes_ = restored.attributes;
  world_ = restored.world;
  mapping_ = restored.mapping;
  arcDirection_ = restored.arcDirection;
  position_ = restored.position;
  // A level does not store t_, so it is rebuilt from the restored world transform and mapping.
  UpdateTransform();
}

void EmfToWmfConverter::EnsureClipLevel() {
  // Clips that follow one another share a level. When the top level is the metafile's own, a new
  // one is opened, so that undoing the clip does not also undo the metafile's save.
  if (levels_.empty() || !levels_.back().clip) Save(true);
}

// Undoes the clips set since the metafile's last saved state. A clip set before that state is
// kept: only restoring that state could undo it.
void EmfToWmfConverter::ResetClip() {
  // With no clip level on top `first` stays at the size, and RestoreLevels does nothing.
  size_t first = levels_.size();
  while (first > 0 && levels_[first - 1].clip) --first;
  RestoreLevels(first, true);
}

void EmfToWmfConverter::ClipRect(uint16_t function, const int16_t r[4]) {
  EnsureClipLevel();
  // Window metafiles store parameters last one first: bottom, right, top, left. The other calls of
  // Record in this converter follow the same order, y before x.
  out_.Record(function, {r[3], r[2], r[1], r[0]});
}

void EmfToWmfConverter::SetAttribute(std::optional<uint32_t> Attributes::*field, uint16_t function,
                                     uint32_t value, bool wide) {
  // Remembered as well as written, since undoing a clip takes the player back to older values.
  attributes_.*field = value;
  ByteWriter& w = out_.Begin(function);
  // Colours take 32 bits in the record, modes 16.
  wide ? w.u32(value) : w.u16(value);
  out_.End();
}

void EmfToWmfConverter::ReapplyAttributes(const Attributes& from) {
  struct Entry {
    std::optional<uint32_t> Attributes::*field;
    uint16_t function;
    bool wide;
  } static constexpr entries[] = {
      {&Attributes::textColor, META_SETTEXTCOLOR, true}, {&Attributes::bkColor, META_SETBKCOLOR, true},
      {&Attributes::bkMode, META_SETBKMODE, false},      {&Attributes::textAlign, META_SETTEXTALIGN, false},
      {&Attributes::rop2, META_SETROP2, false},          {&Attributes::polyFill, META_SETPOLYFILLMODE, false},
      {&Attributes::stretch, META_SETSTRETCHBLTMODE, false},
  };
  // Writes what differs from the values the restore brought back. A text colour first set after
  // the clip level was saved is unset in `from`, so it counts as different and is written.
  for (const Entry& e : entries)
    if (attributes_.*e.field && attributes_.*e.field != from.*e.field)
      SetAttribute(e.field, e.function, *(attributes_.*e.field), e.wide);
}

void EmfToWmfConverter::ClipRegion(const RecordReader& r) {
  const uint32_t size = r.U32(8), mode = r.U32(12);
  // The region follows the record's two fields. Its header takes 32 bytes, with the rectangle
  // count at 8 and the bounding box at 16, and the rectangles come after it.
  const size_t data = 16;
  const bool hasRegion = size >= 32 && r.Has(data, 32);
  // Has to come before the test for a region: a copy without one asks for the clip to be removed
  // and nothing more.
  if (mode == RGN_COPY) ResetClip();
  if (!hasRegion || (mode != RGN_COPY && mode != RGN_AND && mode != RGN_DIFF)) return;
  // Region rectangles are in device pixels.
  auto toWindow = [&](size_t at, int16_t out[4]) {
    const Pt a = DeviceToWindow(r.I32(at), r.I32(at + 4)), b = DeviceToWindow(r.I32(at + 8), r.I32(at + 12));
    out[0] = Clamp16(a.x), out[1] = Clamp16(a.y), out[2] = Clamp16(b.x), out[3] = Clamp16(b.y);
  };
  int16_t rect[4];
  if (mode == RGN_DIFF) {
    const uint32_t count = r.U32(data + 8);
    // The count comes from the record, so the loop also ends where the data does. Excluding the
    // rectangles one after another removes the whole region exactly.
    for (uint32_t i = 0; i < count && r.Has(data + 32 + size_t(i) * 16, 16); ++i) {
      toWindow(data + 32 + size_t(i) * 16, rect);
      ClipRect(META_EXCLUDECLIPRECT, rect);
    }
    return;
  }
  // Intersected with the region's bounding box: exact for the single rectangle almost every
  // writer gives, the closest rectangle otherwise.
  toWindow(data + 16, rect);
  ClipRect(META_INTERSECTCLIPRECT, rect);
}

// ---------------------------------------------------------------------------------------------
// drawing

// Open figures: inside a path they become figures, otherwise polylines of at most the record's
// point count (longer ones continue in the next record from the last point).
void EmfToWmfConverter::Polyline(const std::vector<Pt>& points) {
  // Writes records whether or not a path is open, so callers test inPath_ first. A line needs two
  // points, and shorter lists draw nothing.
  if (points.size() < 2) return;
  // The step is one less than the limit, so neighbouring records share a point and the line has no
  // gap. 40000 points give records from 0 to 32766 and from 32766 to 39999. The condition prevents
  // a last record of a single point.
  for (size_t start = 0; start + 1 < points.size(); start += kMaxPolyPoints - 1) {
    const size_t n = std::min(kMaxPolyPoints, points.size() - start);
    ByteWriter& w = out_.Begin(META_POLYLINE);
    w.u16(uint32_t(n));
    for (size_t i = start; i < start + n; ++i) w.i16(Clamp16(points[i].x)), w.i16(Clamp16(points[i].y));
    out_.End();
  }
}

void EmfToWmfConverter::Polygons(const std::vector<std::vector<Pt>>& polygons) {
  if (inPath_) {
    // Inside a path nothing is drawn; the polygons are kept as closed figures until the path is
    // filled, stroked or used as a clip.
    for (const auto& p : polygons) AppendToFigure(p, true), closed_.back() = true;
    return;
  }
  std::vector<const std::vector<Pt>*> kept;
  size_t total = 0;
  for (const auto& p : polygons)
    if (p.size() >= 2 && kept.size() < 0xFFFF) {
      // Pointers into the argument, valid for this call, which spare a copy of the points. The
      // limit on their number comes from the 16-bit polygon count.
      kept.push_back(&p);
      total += std::min(p.size(), kMaxPolyPoints);
    }
  if (kept.empty()) return;
  ByteWriter& w = out_.Begin(kept.size() == 1 ? META_POLYGON : META_POLYPOLYGON);
  if (kept.size() > 1) {
    w.u16(uint32_t(kept.size()));
    // The counts of all polygons come first and the points follow in one run, so both loops must
    // cut long polygons to the same length.
    for (const auto* p : kept) w.u16(uint32_t(std::min(p->size(), kMaxPolyPoints)));
  } else {
    w.u16(uint32_t(total));
  }
  for (const auto* p : kept)
    for (size_t i = 0; i < std::min(p->size(), kMaxPolyPoints); ++i)
      w.i16(Clamp16((*p)[i].x)), w.i16(Clamp16((*p)[i].y));
  out_.End();
}

void EmfToWmfConverter::AppendToFigure(const std::vector<Pt>& points, bool startNew) {
  if (points.empty()) return;
  // Without `startNew` the points continue the last figure. After a closed figure, or with none
  // yet, a new one is begun, so a closed outline is not extended.
  if (startNew || figures_.empty() || closed_.back()) {
    figures_.emplace_back();
    closed_.push_back(false);
  }
  auto& f = figures_.back();
  // The limit applies to one figure, and a list that would pass it is left out whole: 999,990
  // points refuse another 16.
  if (f.size() + points.size() > 1'000'000) return;  // a path that large is not drawn further
  f.insert(f.end(), points.begin(), points.end());
}

void EmfToWmfConverter::MoveTo(Pt to) {
  position_ = to;
  if (inPath_) {
    AppendToFigure({to}, true);
    return;
  }
  out_.Record(META_MOVETO, {Clamp16(to.y), Clamp16(to.x)});
}

void EmfToWmfConverter::LineTo(Pt to) {
  if (inPath_) {
    // A line that starts a figure brings its starting point along. position_ must therefore still
    // be the old position here and is updated last.
    if (figures_.empty() || closed_.back()) AppendToFigure({position_}, true);
    AppendToFigure({to}, false);
  } else {
    out_.Record(META_LINETO, {Clamp16(to.y), Clamp16(to.x)});
  }
  position_ = to;
}

// Cubic Bézier segments from `from` through the control points, flattened.
void FlattenBeziers(Pt from, const std::vector<Pt>& controls, std::vector<Pt>& out) {
  // Takes three control points at a time and ignores an incomplete rest: 7 points give two
  // segments, 32 output points. The points are already mapped, which is harmless because an affine
  // transform of a Bézier curve equals the curve of its transformed points.
  for (size_t i = 0; i + 2 < controls.size(); i += 3) {
    const Pt p0 = from, p1 = controls[i], p2 = controls[i + 1], p3 = controls[i + 2];
    // Starts at 1 because the start point is already with the caller. At the last step u is 0 and
    // the result is p3.
    for (int s = 1; s <= kCurveSegments; ++s) {
      const double t = double(s) / kCurveSegments, u = 1 - t;
      out.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                     u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
    from = p3;
  }
}

void EmfToWmfConverter::PolyPoints(const RecordReader& r, uint32_t type) {
  const bool wide = type <= EMR_POLYLINETO;  // the 32-bit forms come first
  const uint32_t count = r.U32(24);
  const size_t size = wide ? 8 : 4;
  // The count is checked against the record's length before it is used to reserve memory.
  if (count == 0 || !r.Has(28, size_t(count) * size)) return;
  std::vector<Pt> points;
  points.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 28 + i * size;
    points.push_back(wide ? Map(r.I32(at), r.I32(at + 4)) : Map(r.I16(at), r.I16(at + 2)));
  }
  switch (type) {
    case EMR_POLYGON:
    case EMR_POLYGON16:
      Polygons({points});
      break;
    case EMR_POLYLINE:
    case EMR_POLYLINE16:
      if (inPath_) AppendToFigure(points, true);
      else Polyline(points);
      break;
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16: {
      // The first point is the start of the curve and the rest are its controls.
      std::vector<Pt> flat{points[0]};
      FlattenBeziers(points[0], std::vector<Pt>(points.begin() + 1, points.end()), flat);
      if (inPath_) AppendToFigure(flat, true);
      else Polyline(flat);
      break;
    }
    case EMR_POLYLINETO:
    case EMR_POLYLINETO16:
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIERTO16: {
      // The current position leads the list, since these records continue from it.
      std::vector<Pt> flat{position_};
      if (type == EMR_POLYLINETO || type == EMR_POLYLINETO16) flat.insert(flat.end(), points.begin(), points.end());
      else FlattenBeziers(position_, points, flat);
      if (inPath_) {
        // The figure needs the starting point if it is new. An open one already ends there, which
        // is why the first element of `flat` is skipped below.
        if (figures_.empty() || closed_.back()) AppendToFigure({position_}, true);
        AppendToFigure(std::vector<Pt>(flat.begin() + 1, flat.end()), false);
      } else {
        Polyline(flat);
        // A polyline record does not move the player's current position, as the enhanced record
        // does, so the move is written separately.
        out_.Record(META_MOVETO, {Clamp16(flat.back().y), Clamp16(flat.back().x)});
      }
      position_ = flat.back();
      break;
    }
    default: break;
  }
}

void EmfToWmfConverter::PolyPolyPoints(const RecordReader& r, bool wide, bool closed) {
  const uint32_t polys = r.U32(24), total = r.U32(28);
  const size_t size = wide ? 8 : 4;
  if (polys == 0 || !r.Has(32, size_t(polys) * 4)) return;
  // The point counts of the figures come first, and the points of all figures follow them without
  // gaps.
  const size_t pointsAt = 32 + size_t(polys) * 4;
  if (!r.Has(pointsAt, size_t(total) * size)) return;
  std::vector<std::vector<Pt>> figures;
  size_t next = 0;
  for (size_t p = 0; p < polys; ++p) {
    const uint32_t n = r.U32(32 + p * 4);
    // `next` does not pass `total`, so the subtraction cannot wrap. Counts that ask for more than
    // the total drop the whole record before anything is drawn.
    if (n > total - next) return;
    std::vector<Pt> points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i, ++next) {
      const size_t at = pointsAt + next * size;
      points.push_back(wide ? Map(r.I32(at), r.I32(at + 4)) : Map(r.I16(at), r.I16(at + 2)));
    }
    figures.push_back(std::move(points));
  }
  if (closed) {
    Polygons(figures);
  } else {
    for (const auto& f : figures) inPath_ ? AppendToFigure(f, true) : Polyline(f);
  }
}

void EmfToWmfConverter::PolyDraw(const RecordReader& r, bool wide) {
  const uint32_t count = r.U32(24);
  const size_t size = wide ? 8 : 4;
  // The type bytes follow the last point, one for each point.
  const size_t typesAt = 28 + size_t(count) * size;
  if (count == 0 || !r.Has(28, size_t(count) * size) || !r.Has(typesAt, count)) return;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 28 + i * size;
    const Pt p = wide ? Map(r.I32(at), r.I32(at + 4)) : Map(r.I16(at), r.I16(at + 2));
    const uint8_t kind = r.U8(typesAt + i);
    if ((kind & ~PT_CLOSEFIGURE) == PT_MOVETO) {
      // A move also starts a new figure inside a path.
      MoveTo(p);
    } else if ((kind & ~PT_CLOSEFIGURE) == PT_BEZIERTO && i + 2 < count) {
      std::vector<Pt> controls{p};
      for (size_t k = 1; k <= 2; ++k) {
        const size_t a = 28 + (i + k) * size;
        controls.push_back(wide ? Map(r.I32(a), r.I32(a + 4)) : Map(r.I16(a), r.I16(a + 2)));
      }
      std::vector<Pt> flat;
      FlattenBeziers(position_, controls, flat);
      // LineTo advances position_ point by point, so the next segment starts from the end of this
      // curve.
      for (const Pt& q : flat) LineTo(q);
      i += 2;
    } else {
      LineTo(p);
    }
    if ((kind & PT_CLOSEFIGURE) && inPath_ && !closed_.empty()) closed_.back() = true;
  }
}

// Points of an ellipse's outline inside the logical box, from angle `from` over `sweep`
// (radians, counter-clockwise on the page), in window units.
std::vector<Pt> EmfToWmfConverter::EllipsePoints(double l, double t, double r, double b, double from,
                                                 double sweep) const {
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  // Segments are in proportion to the sweep: a quarter gets 16 and so 17 points. A very short arc
  // still gets two.
  const int n = std::max(2, int(std::ceil(kEllipseSegments * std::fabs(sweep) / (2 * kPi))));
  std::vector<Pt> points;
  points.reserve(size_t(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const double a = from + sweep * i / n;
    // The sine is subtracted because y grows downwards in the box while the angle runs
    // counter-clockwise. Mapping point by point lets a rotated ellipse come out right.
    points.push_back(Map(cx + rx * std::cos(a), cy - ry * std::sin(a)));
  }
  return points;
}

void EmfToWmfConverter::Shape(uint32_t type, const RecordReader& r) {
  const double l = r.I32(8), t = r.I32(12), rr = r.I32(16), b = r.I32(20);
  int16_t box[4];
  MapRect(l, t, rr, b, box);
  // The output's own shape records take an upright box and draw at once, so they serve neither a
  // rotated shape nor an open path.
  const bool native = !inPath_ && t_.AxisAligned();
  switch (type) {
    case EMR_RECTANGLE:
      if (native) out_.Record(META_RECTANGLE, {box[3], box[2], box[1], box[0]});
      else Polygons({{Map(l, t), Map(rr, t), Map(rr, b), Map(l, b)}});
      return;
    case EMR_ELLIPSE:
      if (native) out_.Record(META_ELLIPSE, {box[3], box[2], box[1], box[0]});
      else Polygons({EllipsePoints(l, t, rr, b, 0, 2 * kPi)});
      return;
    case EMR_ROUNDRECT: {
      if (native) {
        // A mirrored axis makes the mapped corner size negative, so its absolute values are
        // written.
        const Pt corner = MapVector(r.I32(24), r.I32(28));
        out_.Record(META_ROUNDRECT, {Clamp16(std::fabs(corner.y)), Clamp16(std::fabs(corner.x)), box[3], box[2],
                                     box[1], box[0]});
      } else {
        Polygons({{Map(l, t), Map(rr, t), Map(rr, b), Map(l, b)}});
      }
      return;
    }
    default: break;
  }
  // Arcs: from the start radial to the end radial, counter-clockwise unless the direction is set
  // to clockwise; a transform that mirrors turns the direction on the window.
  const double cx = (l + rr) / 2, cy = (t + b) / 2;
  const double sx = r.I32(24), sy = r.I32(28), ex = r.I32(32), ey = r.I32(36);
  const bool clockwise = arcDirection_ == AD_CLOCKWISE;
  // ARCTO has no counterpart in the output, as it also draws a line from the current position, and
  // is flattened further down.
  if (native && type != EMR_ARCTO) {
    Pt start = Map(sx, sy), end = Map(ex, ey);
    // The output draws arcs counter-clockwise, so swapping the ends gives the other direction. A
    // clockwise arc under a mirroring needs no swap, since the two reversals cancel out.
    if (clockwise != (t_.Det() < 0)) std::swap(start, end);
    const uint16_t function = type == EMR_ARC ? META_ARC : type == EMR_PIE ? META_PIE : META_CHORD;
    out_.Record(function, {Clamp16(end.y), Clamp16(end.x), Clamp16(start.y), Clamp16(start.x), box[3], box[2],
                           box[1], box[0]});
    return;
  }
  // Angles of the ellipse's parameter, so that a radial of a flat ellipse meets its own point.
  const double rx = std::max(std::fabs(rr - l) / 2, 1.0), ry = std::max(std::fabs(b - t) / 2, 1.0);
  // In a box 200 wide and 100 high, a radial towards 100 right and 50 up gives atan2(1, 1), 45
  // degrees. The ellipse's point there is 70.7 right and 35.4 up, which lies on that radial.
  const double from = std::atan2(-(sy - cy) / ry, (sx - cx) / rx), to = std::atan2(-(ey - cy) / ry, (ex - cx) / rx);
  // The difference is brought to the sign of the direction. From 90 to 0 degrees is -90, which
  // stays for a clockwise arc and becomes 270 for a counter-clockwise one. Equal angles give a
  // full turn.
  double sweep = to - from;
  if (clockwise) {
    while (sweep >= 0) sweep -= 2 * kPi;
  } else {
    while (sweep <= 0) sweep += 2 * kPi;
  }
  std::vector<Pt> arc = EllipsePoints(l, t, rr, b, from, sweep);
  switch (type) {
    case EMR_ARC:
      if (inPath_) AppendToFigure(arc, true);
      else Polyline(arc);
      break;
    case EMR_ARCTO: {
      std::vector<Pt> line{position_};
      line.insert(line.end(), arc.begin(), arc.end());
      if (inPath_) {
        if (figures_.empty() || closed_.back()) AppendToFigure({position_}, true);
        AppendToFigure(arc, false);
      } else {
        Polyline(line);
        out_.Record(META_MOVETO, {Clamp16(arc.back().y), Clamp16(arc.back().x)});
      }
      position_ = arc.back();
      break;
    }
    case EMR_PIE:
      // The centre becomes the last corner, so closing the polygon draws both radii.
      arc.push_back(Map(cx, cy));
      Polygons({arc});
      break;
    default:  // chord
      // The polygon's closing edge is the chord itself.
      Polygons({arc});
      break;
  }
}

void EmfToWmfConverter::EndPathUse() {
  // Drops the figures and leaves inPath_ to the caller, as beginning a path sets it and the other
  // uses clear it.
  figures_.clear();
  closed_.clear();
}

// ---------------------------------------------------------------------------------------------
// text and bitmaps

void EmfToWmfConverter::Text(const RecordReader& r, bool wide) {
  const uint32_t count = r.U32(44), offString = r.U32(48), options = r.U32(52), offDx = r.U32(72);
  if (options & ETO_GLYPH_INDEX) return;  // glyph numbers of a font: no characters to write
  // Offsets count from the start of the record. The limit keeps the count within a signed 16-bit
  // field.
  if (count == 0 || count > 0x7FFF || !r.Has(offString, size_t(count) * (wide ? 2 : 1))) return;
  std::u16string text;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> bytesOf;
  if (wide) {
    for (size_t i = 0; i < count; ++i) text.push_back(r.U16(offString + i * 2));
    bytes = EncodeCharsetText(text, charset_, bytesOf);
  } else {
    bytes.assign(r.Data() + offString, r.Data() + offString + count);
    // bytesOf tells how many output bytes belong to each advance of the record; here a character
    // is one byte.
    bytesOf.assign(count, 1);
  }
  // Tested again because the encoding can turn one character into several bytes.
  if (bytes.size() > 0x7FFF) return;
  const Pt at = Map(r.I32(36), r.I32(40));
  const bool rect = options & (ETO_OPAQUE | ETO_CLIPPED);
  // With ETO_PDY the advances are pairs of x and y. The x of each pair is used, and the flag is
  // removed from the written options to match.
  const size_t step = (options & ETO_PDY) ? 8 : 4;
  // Without usable advances none are written, and the player spaces the text by the font's own
  // widths.
  const bool hasDx = offDx != 0 && r.Has(offDx, size_t(count) * step);
  ByteWriter& w = out_.Begin(META_EXTTEXTOUT);
  w.i16(Clamp16(at.y)), w.i16(Clamp16(at.x)), w.u16(uint32_t(bytes.size())), w.u16(options & 0xFFFF & ~ETO_PDY);
  // The record has a rectangle just when one of these two options is set, and a reader finds the
  // text by that.
  if (rect) {
    int16_t box[4];
    MapRect(r.I32(56), r.I32(60), r.I32(64), r.I32(68), box);
    for (int16_t v : box) w.i16(v);
  }
  w.bytes(bytes.data(), bytes.size());
  // Fills the text to a whole word, so that the advances start on an even offset.
  w.pad(2);
  if (hasDx) {
    // Advances along the baseline, rounded so that their sum keeps to the exact positions. In
    // doubles: a hostile advance or scale goes beyond every integer type.
    const double scale = ScaleX();
    // Three advances of 10 at a scale of 0.25 end at 2.5, 5 and 7.5. Rounding the positions gives
    // 3, 5 and 8, so 3, 2 and 3 are written. Rounding each advance on its own would give 9 in
    // total.
    double exact = 0, written = 0;
    for (size_t i = 0; i < bytesOf.size(); ++i) {
      exact += r.I32(offDx + i * step) * scale;
      const double advance = std::round(exact) - written;
      written += advance;
      w.i16(Clamp16(advance));
      // The first byte of a character carries its whole advance, and the other bytes get zero.
      for (uint32_t k = 1; k < bytesOf[i]; ++k) w.i16(0);
    }
  }
  out_.End();
}

// Bitmaps become StretchDIB records; blits without a bitmap paint with the brush.
void EmfToWmfConverter::Bitmap(const RecordReader& r, uint32_t type) {
  // 64 bits: the first scan is subtracted from a source position that may be the smallest integer.
  int64_t xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc;
  uint32_t rop = SRCCOPY, usage, offBmi, cbBmi, offBits, cbBits;
  if (type == EMR_STRETCHDIBITS || type == EMR_SETDIBITSTODEVICE) {
    xDest = r.I32(24), yDest = r.I32(28), xSrc = r.I32(32), ySrc = r.I32(36), cxSrc = r.I32(40), cySrc = r.I32(44);
    offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60), usage = r.U32(64);
    if (type == EMR_STRETCHDIBITS) {
      rop = r.U32(68), cxDest = r.I32(72), cyDest = r.I32(76);
    } else {
      // This record has no size for the destination, as it copies without stretching.
      cxDest = cxSrc, cyDest = cySrc;
      ySrc -= r.U32(68);  // the first scan given
    }
  } else {
    xDest = r.I32(24), yDest = r.I32(28), cxDest = r.I32(32), cyDest = r.I32(36), rop = r.U32(40);
    xSrc = r.I32(44), ySrc = r.I32(48), usage = r.U32(80);
    offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
    // A plain BITBLT has one size for both sides; the other types carry a source size after the
    // common fields.
    cxSrc = cxDest, cySrc = cyDest;
    if (type != EMR_BITBLT) cxSrc = r.I32(100), cySrc = r.I32(104);
    // For these two types the field holds blending parameters or the transparent colour and not a
    // raster operation.
    if (type == EMR_ALPHABLEND || type == EMR_TRANSPARENTBLT) rop = SRCCOPY;
  }
  if (r.Short()) return;
  const Pt a = Map(xDest, yDest), b = Map(double(xDest) + cxDest, double(yDest) + cyDest);
  // Width and height are taken from the unclamped corners and keep their sign, so a mirroring
  // transform mirrors the bitmap.
  const int16_t x = Clamp16(a.x), y = Clamp16(a.y), w = Clamp16(b.x - a.x), h = Clamp16(b.y - a.y);
  if (cbBmi == 0) {
    // Without a bitmap there is something to paint just when the raster operation needs no source.
    if ((type != EMR_BITBLT && type != EMR_STRETCHBLT) || !PaintsWithoutSource(rop)) return;
    ByteWriter& pat = out_.Begin(META_PATBLT);
    pat.u32(rop), pat.i16(h), pat.i16(w), pat.i16(y), pat.i16(x);
    out_.End();
    return;
  }
  // Both blocks must lie within the record, and 12 bytes is the smallest bitmap header there is.
  if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits) || cbBmi < 12) return;
  std::vector<uint8_t> dib(r.Data() + offBmi, r.Data() + offBmi + cbBmi);
  // The output wants header, colour table and pixels in one piece, while the enhanced record may
  // keep them apart.
  dib.insert(dib.end(), r.Data() + offBits, r.Data() + offBits + cbBits);
  // Applies when the blend parameters announce alpha in the pixels and the bitmap has 32 bits a
  // pixel. White is added for the uncovered part: a component of 100 at alpha 128 becomes 100 +
  // 255 - 128 = 227, and alpha 0 gives white.
  if (type == EMR_ALPHABLEND && (r.U32(40) >> 24 & 1) && Le32(dib.data()) >= 40 && Le16(dib.data() + 14) == 32) {
    // Colours premultiplied by their alpha: put on the white page, as the player cannot blend.
    for (size_t i = cbBmi; i + 3 < dib.size(); i += 4)
      for (int c = 0; c < 3; ++c) dib[i + size_t(c)] = uint8_t(std::min(255, dib[i + size_t(c)] + 255 - dib[i + 3]));
  }
  ByteWriter& s = out_.Begin(META_STRETCHDIB);
  s.u32(rop), s.u16(usage);
  s.i16(Clamp16(cySrc)), s.i16(Clamp16(cxSrc)), s.i16(Clamp16(ySrc)), s.i16(Clamp16(xSrc));
  s.i16(h), s.i16(w), s.i16(y), s.i16(x);
  s.bytes(dib.data(), dib.size());
  out_.End();
}

// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> EmfToWmfConverter::Run() {
  const RecordReader header(emf_.data(), emf_.size());
  // The reference device's pixels per millimetre, the finer micrometre sizes where given.
  const int32_t devX = header.I32(72), devY = header.I32(76);
  double mmX = header.I32(80), mmY = header.I32(84);
  // The micrometre sizes exist just in headers of 108 bytes or more. Whole millimetres are coarser
  // and would shift the scale a little.
  if (header.U32(4) >= 108 && header.I32(100) > 0 && header.I32(104) > 0)
    mmX = header.I32(100) / 1000.0, mmY = header.I32(104) / 1000.0;
  // 1920 pixels over 508 mm give 3.78 a millimetre. If one of the sizes is missing or negative,
  // the default of 96 dots per inch stays for both axes.
  if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) devPerMmX_ = devX / mmX, devPerMmY_ = devY / mmY;
  const double frameL = header.I32(24), frameT = header.I32(28), frameR = header.I32(32), frameB = header.I32(36);
  // The frame is given in hundredths of a millimetre, hence the division by 100.
  frameX_ = frameL * devPerMmX_ / 100, frameY_ = frameT * devPerMmY_ / 100;
  // The frame includes its right and bottom edges.
  const double widthDev = std::max(1.0, (frameR - frameL + 1) * devPerMmX_ / 100);
  // At least one pixel, so that an empty or reversed frame gives neither a division by zero nor an
  // empty window.
  const double heightDev = std::max(1.0, (frameB - frameT + 1) * devPerMmY_ / 100);
  // Hundredths of a millimetre, as long as the picture fits the 16-bit coordinates.
  unit_ = std::min(100 / devPerMmX_, 32000 / std::max(widthDev, heightDev));
  // Needed before the first record, since a metafile may draw without setting a mapping of its
  // own.
  UpdateTransform();

  // In this mode the player can stretch the window to the size it wants. The window set here stays
  // for the whole metafile, as the mapping records of the source are worked into the points.
  out_.Record(META_SETMAPMODE, {MM_ANISOTROPIC});
  out_.Record(META_SETWINDOWORG, {0, 0});
  out_.Record(META_SETWINDOWEXT, {Clamp16(heightDev * unit_), Clamp16(widthDev * unit_)});
  for (size_t pos = header.U32(4); pos + 8 <= emf_.size();) {
    const uint32_t type = Le32(emf_.data() + pos), size = Le32(emf_.data() + pos + 4);
    // A size below 8 would not get past the record's own header, and 0 would repeat it without
    // end. On a bad size the loop stops, and what was converted so far still becomes a complete
    // metafile.
    if (size < 8 || size > emf_.size() - pos || type == EMR_EOF) break;
    Convert(type, RecordReader(emf_.data() + pos, size));
    pos += size;
  }
  // Closes the states still open, so that the saves in the output are matched by a restore.
  RestoreLevels(0, false);
  for (int& slot : selected_) slot = -1;  // the player drops what is left with the metafile
  return out_.Finish();
}

void EmfToWmfConverter::Convert(uint32_t type, const RecordReader& r) {
  switch (type) {
    // ---- mapping ----
    case EMR_SETMAPMODE: {
      const uint32_t mode = r.U32(8);
      // A mode out of range is ignored and the previous mapping stays.
      if (mode < MM_TEXT || mode > MM_ANISOTROPIC) break;
      mapping_.mode = mode;
      // Leaving the scalable modes forgets their extents, so returning to one starts again at a
      // scale of 1.
      if (mode < 7) mapping_.wex = mapping_.wey = mapping_.vex = mapping_.vey = 1;
      UpdateTransform();
      break;
    }
    case EMR_SETWINDOWORGEX: mapping_.wox = r.I32(8), mapping_.woy = r.I32(12); UpdateTransform(); break;
    case EMR_SETVIEWPORTORGEX: mapping_.vox = r.I32(8), mapping_.voy = r.I32(12); UpdateTransform(); break;
    case EMR_SETWINDOWEXTEX:
    case EMR_SETVIEWPORTEXTEX: {
      const int32_t cx = r.I32(8), cy = r.I32(12);
      if (mapping_.mode < 7 || cx == 0 || cy == 0) break;  // only the scalable modes have extents
      (type == EMR_SETWINDOWEXTEX ? mapping_.wex : mapping_.vex) = cx;
      (type == EMR_SETWINDOWEXTEX ? mapping_.wey : mapping_.vey) = cy;
      UpdateTransform();
      break;
    }
    case EMR_SCALEWINDOWEXTEX:
    case EMR_SCALEVIEWPORTEXTEX: {
      const int32_t xNum = r.I32(8), xDen = r.I32(12), yNum = r.I32(16), yDen = r.I32(20);
      // A zero denominator cannot be divided by, and a zero numerator would leave an extent of
      // zero.
      if (mapping_.mode < 7 || xDen == 0 || yDen == 0 || xNum == 0 || yNum == 0) break;
      double& ex = type == EMR_SCALEWINDOWEXTEX ? mapping_.wex : mapping_.vex;
      double& ey = type == EMR_SCALEWINDOWEXTEX ? mapping_.wey : mapping_.vey;
      ex = ex * xNum / xDen, ey = ey * yNum / yDen;
      UpdateTransform();
      break;
    }
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: {
      const Xform x{r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
      // One infinite or undefined element makes the sum so too, so a single test covers all six.
      if (r.Short() || !std::isfinite(x.m11 + x.m12 + x.m21 + x.m22 + x.dx + x.dy)) break;
      const uint32_t mode = type == EMR_SETWORLDTRANSFORM ? MWT_SET : r.U32(32);
      // Multiplying on the left applies the new transform before the current one, on the right
      // after it.
      if (mode == MWT_IDENTITY) world_ = Xform{};
      else if (mode == MWT_LEFTMULTIPLY) world_ = x.Then(world_);
      else if (mode == MWT_RIGHTMULTIPLY) world_ = world_.Then(x);
      else if (mode == MWT_SET) world_ = x;
      UpdateTransform();
      break;
    }
    // ---- state ----
    case EMR_SAVEDC: Save(false); break;
    case EMR_RESTOREDC: {
      const int64_t n = r.I32(8);  // 64 bits: -n of the smallest integer
      // Only relative restores are followed; zero and positive numbers are ignored.
      if (n >= 0) break;
      // Back over `-n` of the metafile's own levels and the clip levels above them.
      size_t keep = levels_.size();
      // With the levels own, clip, own, clip and n = -1, the walk passes the clip at 3, counts the
      // own level at 2 and stops with `keep` at 2. A number beyond the saved levels ends at 0.
      for (int64_t own = 0; own < -n && keep > 0;) {
        --keep;
        if (!levels_[keep].clip) ++own;
      }
      RestoreLevels(keep, false);
      break;
    }
    case EMR_SETTEXTCOLOR: SetAttribute(&Attributes::textColor, META_SETTEXTCOLOR, r.U32(8), true); break;
    case EMR_SETBKCOLOR: SetAttribute(&Attributes::bkColor, META_SETBKCOLOR, r.U32(8), true); break;
    case EMR_SETBKMODE: SetAttribute(&Attributes::bkMode, META_SETBKMODE, r.U32(8), false); break;
    case EMR_SETTEXTALIGN: SetAttribute(&Attributes::textAlign, META_SETTEXTALIGN, r.U32(8), false); break;
    case EMR_SETROP2: SetAttribute(&Attributes::rop2, META_SETROP2, r.U32(8), false); break;
    case EMR_SETPOLYFILLMODE: SetAttribute(&Attributes::polyFill, META_SETPOLYFILLMODE, r.U32(8), false); break;
    case EMR_SETSTRETCHBLTMODE: SetAttribute(&Attributes::stretch, META_SETSTRETCHBLTMODE, r.U32(8), false); break;
    case EMR_SETMAPPERFLAGS: {
      ByteWriter& w = out_.Begin(META_SETMAPPERFLAGS);
      w.u32(r.U32(8));
      out_.End();
      break;
    }
    case EMR_SETARCDIRECTION: arcDirection_ = r.U32(8); break;
    // ---- objects ----
    case EMR_CREATEPEN: {
      Object o;
      o.kind = Object::Kind::Pen, o.style = r.U32(12), o.width = r.I32(16), o.color = r.U32(24);
      o.cosmetic = o.width <= 0;
      // A handle in use is redefined. An object already selected from the old definition stays as
      // it is in the output.
      if (!r.Short()) objects_[r.U32(8)] = o;
      break;
    }
    case EMR_EXTCREATEPEN: {
      Object o;
      o.kind = Object::Kind::Pen;
      const uint32_t style = r.U32(28);
      o.style = style & 0xFFFF;
      // The low four bits are the line style. The bits above them, for line ends and joins, are
      // kept.
      if ((o.style & 0xF) == PS_USERSTYLE) o.style &= ~0xFu;  // solid
      if ((o.style & 0xF) == PS_ALTERNATE) o.style = (o.style & ~0xFu) | PS_DOT;
      // A pen whose brush is null draws nothing, so it becomes a null pen.
      if (r.U32(36) == BS_NULL) o.style = PS_NULL;
      // Without the geometric bit the width is not scaled, and Realize writes 0 for it.
      o.cosmetic = !(style & PS_GEOMETRIC);
      o.width = r.U32(32), o.color = r.U32(40);
      if (!r.Short()) objects_[r.U32(8)] = o;
      break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
      Object o;
      o.kind = Object::Kind::Brush, o.style = r.U32(12), o.color = r.U32(16), o.hatch = r.U32(20);
      if (!r.Short()) objects_[r.U32(8)] = o;
      break;
    }
    case EMR_CREATEDIBPATTERNBRUSHPT:
    case EMR_CREATEMONOBRUSH: {
      const uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
      if (r.Short() || cbBmi < 12 || !r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) break;
      Object o;
      o.kind = Object::Kind::Pattern, o.usage = r.U32(12);
      o.dib.assign(r.Data() + offBmi, r.Data() + offBmi + cbBmi);
      o.dib.insert(o.dib.end(), r.Data() + offBits, r.Data() + offBits + cbBits);
      objects_[r.U32(8)] = std::move(o);
      break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
      // The 92 bytes are a full LOGFONTW, and the fixed offsets that Realize and SelectObject read
      // rely on that length.
      if (!r.Has(12, 92)) break;
      Object o;
      o.kind = Object::Kind::Font;
      o.logfont.assign(r.Data() + 12, r.Data() + 12 + 92);
      objects_[r.U32(8)] = std::move(o);
      break;
    }
    case EMR_SELECTOBJECT: SelectObject(r.U32(8)); break;
    // Removes the definition alone. The object created from it lives on in the output while it is
    // selected or a saved level refers to it.
    case EMR_DELETEOBJECT: objects_.erase(r.U32(8)); break;
    // ---- clips ----
    case EMR_INTERSECTCLIPRECT:
    case EMR_EXCLUDECLIPRECT: {
      int16_t box[4];
      MapRect(r.I32(8), r.I32(12), r.I32(16), r.I32(20), box);
      ClipRect(type == EMR_INTERSECTCLIPRECT ? META_INTERSECTCLIPRECT : META_EXCLUDECLIPRECT, box);
      break;
    }
    case EMR_EXTSELECTCLIPRGN: ClipRegion(r); break;
    case EMR_OFFSETCLIPRGN: {
      // A shift has no position, so it is mapped without the translation.
      const Pt d = MapVector(r.I32(8), r.I32(12));
      out_.Record(META_OFFSETCLIPRGN, {Clamp16(d.y), Clamp16(d.x)});
      break;
    }
    // ---- paths ----
    case EMR_BEGINPATH: inPath_ = true, EndPathUse(); break;
    // The figures stay until a fill, a stroke or a clip uses them.
    case EMR_ENDPATH: inPath_ = false; break;
    case EMR_ABORTPATH: inPath_ = false, EndPathUse(); break;
    case EMR_CLOSEFIGURE:
      if (!closed_.empty()) closed_.back() = true;
      break;
    case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_STROKEPATH: {
      // The path must count as ended before drawing, because Polygons would otherwise add to the
      // figures in place of writing a record.
      inPath_ = false;
      if (type == EMR_STROKEPATH) {
        for (size_t i = 0; i < figures_.size(); ++i) {
          std::vector<Pt> f = figures_[i];
          // A polyline is open, so the first point is repeated to draw the closing edge.
          if (closed_[i] && !f.empty()) f.push_back(f.front());
          Polyline(f);
        }
      } else if (type == EMR_FILLPATH) {
        // A fill has no outline, but a polygon record draws one with the selected pen, so the null
        // pen is selected around it.
        WithNullPen([&] { Polygons(figures_); });
      } else {
        Polygons(figures_);
      }
      EndPathUse();
      break;
    }
    case EMR_SELECTCLIPPATH: {
      inPath_ = false;
      const uint32_t mode = r.U32(8);
      if ((mode == RGN_COPY || mode == RGN_AND) && !figures_.empty()) {
        // Clipped to the path's bounding box, the closest a rectangle clip comes.
        if (mode == RGN_COPY) ResetClip();
        // Starts inside out, so that the first point sets all four sides.
        double box[4] = {1e300, 1e300, -1e300, -1e300};
        for (const auto& f : figures_)
          for (const Pt& p : f)
            box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y), box[2] = std::max(box[2], p.x),
            box[3] = std::max(box[3], p.y);
        const int16_t rect[4] = {Clamp16(box[0]), Clamp16(box[1]), Clamp16(box[2]), Clamp16(box[3])};
        ClipRect(META_INTERSECTCLIPRECT, rect);
      }
      EndPathUse();
      break;
    }
    case EMR_FLATTENPATH:
    case EMR_WIDENPATH:
      break;  // figures are flat already
    // ---- drawing ----
    case EMR_MOVETOEX: MoveTo(Map(r.I32(8), r.I32(12))); break;
    case EMR_LINETO: LineTo(Map(r.I32(8), r.I32(12))); break;
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIER16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
      PolyPoints(r, type);
      break;
    case EMR_POLYPOLYGON: PolyPolyPoints(r, true, true); break;
    case EMR_POLYPOLYGON16: PolyPolyPoints(r, false, true); break;
    case EMR_POLYPOLYLINE: PolyPolyPoints(r, true, false); break;
    case EMR_POLYPOLYLINE16: PolyPolyPoints(r, false, false); break;
    case EMR_POLYDRAW: PolyDraw(r, true); break;
    case EMR_POLYDRAW16: PolyDraw(r, false); break;
    case EMR_RECTANGLE:
    case EMR_ELLIPSE:
    case EMR_ROUNDRECT:
    case EMR_ARC:
    case EMR_ARCTO:
    case EMR_PIE:
    case EMR_CHORD:
      // A record too short for its fields is left out, so Shape does not test again.
      if (!r.Short()) Shape(type, r);
      break;
    case EMR_ANGLEARC: {
      // A line from the current position to the arc's start, then the arc.
      const double cx = r.I32(8), cy = r.I32(12), radius = r.U32(16);
      const double start = r.F32(20) * kPi / 180, sweep = r.F32(24) * kPi / 180;
      // Two full turns are the limit, which holds the arc to 128 segments.
      if (r.Short() || !std::isfinite(start + sweep) || std::fabs(sweep) > 4 * kPi) break;
      std::vector<Pt> line{position_};
      const std::vector<Pt> arc = EllipsePoints(cx - radius, cy - radius, cx + radius, cy + radius, start, sweep);
      if (inPath_) {
        // The first LineTo draws the line to the arc's start, and the others follow the arc.
        for (const Pt& p : arc) LineTo(p);
        break;
      }
      line.insert(line.end(), arc.begin(), arc.end());
      Polyline(line);
      // Updates the player's position and position_ together, since the polyline moved neither.
      MoveTo(arc.back());
      break;
    }
    case EMR_SETPIXELV: {
      const Pt p = Map(r.I32(8), r.I32(12));
      ByteWriter& w = out_.Begin(META_SETPIXEL);
      w.u32(r.U32(16)), w.i16(Clamp16(p.y)), w.i16(Clamp16(p.x));
      out_.End();
      break;
    }
    case EMR_EXTFLOODFILL: {
      const Pt p = Map(r.I32(8), r.I32(12));
      ByteWriter& w = out_.Begin(META_EXTFLOODFILL);
      w.u16(r.U32(20)), w.u32(r.U32(16)), w.i16(Clamp16(p.y)), w.i16(Clamp16(p.x));
      out_.End();
      break;
    }
    case EMR_EXTTEXTOUTW: Text(r, true); break;
    case EMR_EXTTEXTOUTA: Text(r, false); break;
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_STRETCHDIBITS:
    case EMR_SETDIBITSTODEVICE:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT:
      Bitmap(r, type);
      break;
    default:
      break;  // comments (EMF+), palettes, colour spaces and the rest: dropped
  }
}

}  // namespace

// The converter lives for this one call, so conversions share no state.
std::vector<uint8_t> EmfToWmf(const std::vector<uint8_t>& emf) { return EmfToWmfConverter(emf).Run(); }

}  // namespace qz
