#include "output/pictures.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/conscom.h"
#include "platform/dataset.h"
#include "platform/metafile.h"
#include "rtf/txt2rtf.h"

namespace qz {

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

namespace {

// Clamping comes before the narrowing, so 70000 becomes 65535 instead of wrapping round to 4464.
uint16_t ToWord(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQzImageFormat

TQzImageFormat::TQzImageFormat(uint16_t x, uint16_t y) { SetSizeXY(x, y); }

// Starts afresh: the given pixels become the size at scale 100, and any earlier scaling is
// forgotten.
void TQzImageFormat::SetSizeXY(uint16_t x, uint16_t y) {
  FSizeX = x;
  FSizeY = y;
  FScaleX = FScaleY = 100;
  FSizeXmm = x * MmPerPixel;
  FSizeYmm = y * MmPerPixel;
}

// One axis scaled by k; with Proportional the other follows. A scale of 0 (left by a tiny
// SetSizeXmm) counts as 1 so that the factor stays finite.
void TQzImageFormat::SetScaleX(uint16_t Value) {
  if (Value == 0) Value = 1;
  // The factor is relative to the current scale, not to 100. With 200 pixels at scale 100, a Value
  // of 50 gives k = 0.5 and 100 pixels; a later Value of 100 gives k = 2 and 200 pixels again. It
  // must be taken before FScaleX is overwritten.
  const double k = double(Value) / std::max<uint16_t>(FScaleX, 1);
  FScaleX = Value;
  FSizeX = ToWord(RoundEven(FSizeX * k));
  FSizeXmm = FSizeXmm * k;
  if (FProportional) {
    FScaleY = ToWord(RoundEven(FScaleY * k));
    FSizeY = ToWord(RoundEven(FSizeY * k));
    FSizeYmm = FSizeYmm * k;
  }
}

void TQzImageFormat::SetScaleY(uint16_t Value) {
  if (Value == 0) Value = 1;
  const double k = double(Value) / std::max<uint16_t>(FScaleY, 1);
  FScaleY = Value;
  FSizeY = ToWord(RoundEven(FSizeY * k));
  FSizeYmm = FSizeYmm * k;
  if (FProportional) {
    FScaleX = ToWord(RoundEven(FScaleX * k));
    FSizeX = ToWord(RoundEven(FSizeX * k));
    FSizeXmm = FSizeXmm * k;
  }
}

// The other axis's millimetres are rounded to whole millimetres here, unlike SetScaleX.
void TQzImageFormat::SetSizeXmm(double Value) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // values.
  if (!(Value > 0) || Value == FSizeXmm) return;
  // With no width to compare against, the factor is 1: pixels and scale stay as they are and only
  // the millimetres take the new value.
  const double k = FSizeXmm > 0 ? Value / FSizeXmm : 1;
  FSizeXmm = Value;
  FSizeX = ToWord(RoundEven(FSizeX * k));
  FScaleX = ToWord(RoundEven(FScaleX * k));
  if (FProportional) {
    FSizeYmm = double(RoundEven(FSizeYmm * k));
    FSizeY = ToWord(RoundEven(FSizeY * k));
    FScaleY = ToWord(RoundEven(FScaleY * k));
  }
}

void TQzImageFormat::SetSizeYmm(double Value) {
  if (!(Value > 0) || Value == FSizeYmm) return;
  const double k = FSizeYmm > 0 ? Value / FSizeYmm : 1;
  FSizeYmm = Value;
  FSizeY = ToWord(RoundEven(FSizeY * k));
  FScaleY = ToWord(RoundEven(FScaleY * k));
  if (FProportional) {
    FSizeXmm = double(RoundEven(FSizeXmm * k));
    FSizeX = ToWord(RoundEven(FSizeX * k));
    FScaleX = ToWord(RoundEven(FScaleX * k));
  }
}

void TQzImageFormat::FitScaleToX(uint16_t x) {
  if (x == 0) x = 1;
  SetScaleX(ToWord(RoundEven(double(x) / std::max<uint16_t>(FSizeX, 1) * 100)));
}

void TQzImageFormat::FitScaleToY(uint16_t y) {
  if (y == 0) y = 1;
  SetScaleY(ToWord(RoundEven(double(y) / std::max<uint16_t>(FSizeY, 1) * 100)));
}

void TQzImageFormat::SetBorder(const TQzImageBorder& Value) {
  FBorder = Value;
  // The limited width goes only into FBorderTwips; FBorder keeps the width as given. At 20 twips
  // to the point, a width of 1.5 gives 30 twips and the upper limit of 3.5 gives 70.
  const double width = std::clamp<double>(Value.Width, 0.0, 3.5);
  FBorderTwips = static_cast<uint8_t>(std::min<int64_t>(RoundEven(width * 20), 75));
  // A width that rounds to no twips at all, such as 0.02, switches the border off whatever its
  // type.
  if (FBorderTwips == 0) FBorder.BrType = brNone;
}

void TQzImageFormat::SetBorderType(TQzImageBorderType BrType, float BrWidth, uint16_t ColorIndex) {
  SetBorder(TQzImageBorder{BrType, BrWidth, ColorIndex});
}

// ---------------------------------------------------------------------------------------------
// Metafile writers

namespace {

// A bitmap as a 24-bit bottom-up DIB: BITMAPINFOHEADER, then rows of blue, green, red padded to
// four bytes. The rows are made one at a time while they are written, so that a large bitmap is
// never held a second time.
uint32_t DibStride(const TPicture& p) { return (uint32_t(p.Width()) * 3 + 3) & ~3u; }
uint64_t DibRowsSize(const TPicture& p) { return uint64_t(DibStride(p)) * uint32_t(p.Height()); }

// The header; the rows must fit the 32-bit sizes of metafile records.
void PutDibHeader(mf::ByteWriter& dib, const TPicture& p) {
  if (DibRowsSize(p) > UINT32_MAX - 4096) throw EInvalidGraphic("Picture is too large for a metafile");
  const uint32_t rows = uint32_t(DibRowsSize(p));
  dib.u32(40), dib.i32(p.Width()), dib.i32(p.Height()), dib.u16(1), dib.u16(24), dib.u32(0);
  dib.u32(rows), dib.u32(3780), dib.u32(3780), dib.u32(0), dib.u32(0);  // 96 ppi
}

template <class Sink>
void WriteDibRows(const TPicture& p, Sink& sink) {
  const uint32_t w = uint32_t(p.Width());
  std::vector<uint8_t> row(DibStride(p), 0);
  for (uint32_t y = uint32_t(p.Height()); y-- > 0;) {
    const uint8_t* px = p.Pixels().data() + size_t(y) * w * 3;
    for (uint32_t x = 0; x < w; ++x)
      row[x * 3] = px[x * 3 + 2], row[x * 3 + 1] = px[x * 3 + 1], row[x * 3 + 2] = px[x * 3];
    sink(row.data(), row.size());
  }
}

}  // namespace

// Bytes written as they are, except that the rows of a bitmap's DIB, when the metafile holds one,
// are left out of them: they belong at `rowsAt` and are made while the data is written.
struct TPictData {
  std::vector<uint8_t> own;
  const std::vector<uint8_t>* shared = nullptr;  // the picture's own bytes, used in place of `own`
  const TPicture* bitmap = nullptr;
  size_t rowsAt = 0;

  const std::vector<uint8_t>& Bytes() const { return shared ? *shared : own; }
  uint64_t Size() const { return Bytes().size() + (bitmap ? DibRowsSize(*bitmap) : 0); }
  // Hands the data to `sink(bytes, count)` in order, in pieces.
  template <class Sink>
  void Write(Sink&& sink) const {
    const std::vector<uint8_t>& b = Bytes();
    const size_t split = bitmap ? rowsAt : b.size();
    sink(b.data(), split);
    if (bitmap) WriteDibRows(*bitmap, sink);
    sink(b.data() + split, b.size() - split);
  }
  std::vector<uint8_t> Join() const {
    std::vector<uint8_t> all;
    all.reserve(size_t(Size()));
    Write([&](const uint8_t* p, size_t n) { all.insert(all.end(), p, p + n); });
    return all;
  }
};

namespace {

TPictData EnhMetafileData(const TPicture& Picture, int width, int height) {
  TPictData data;
  switch (Picture.Kind()) {
    case TGraphicKind::gkEnhMetafile:
      data.shared = &Picture.MetafileBytes();  // drawn at its own size: the file as it is
      return data;
    case TGraphicKind::gkWindowsMetafile:
      data.own = WmfToEmf(Picture.MetafileBytes(),
                          TMetafileBox{Picture.BoundsLeft(), Picture.BoundsTop(), Picture.BoundsWidth(),
                                       Picture.BoundsHeight()},
                          width, height);
      return data;
    default:
      break;
  }
  TEmfWriter e(width, height);
  e.Record(mf::EMR_SETSTRETCHBLTMODE, {int32_t(mf::COLORONCOLOR)});
  constexpr uint32_t stretchFixed = 80;
  mf::ByteWriter& w = e.Begin(mf::EMR_STRETCHDIBITS);
  w.rect(0, 0, width - 1, height - 1);
  w.i32(0), w.i32(0), w.i32(0), w.i32(0), w.i32(Picture.Width()), w.i32(Picture.Height());
  w.u32(stretchFixed), w.u32(40), w.u32(stretchFixed + 40), w.u32(uint32_t(DibRowsSize(Picture)));
  w.u32(0), w.u32(mf::SRCCOPY), w.i32(width), w.i32(height);
  PutDibHeader(w, Picture);
  e.Gap(DibRowsSize(Picture));
  e.End();
  data.own = e.Finish();
  data.bitmap = &Picture;
  data.rowsAt = e.GapAt();
  return data;
}

TPictData WinMetafileData(const TPicture& Picture, int width, int height) {
  TPictData data;
  if (Picture.Kind() == TGraphicKind::gkEnhMetafile) {
    data.own = EmfToWmf(Picture.MetafileBytes());
    return data;
  }
  int32_t orgX = 0, orgY = 0, extX = width, extY = height;
  if (Picture.Kind() == TGraphicKind::gkWindowsMetafile) {
    orgX = Picture.BoundsLeft(), orgY = Picture.BoundsTop();
    extX = Picture.BoundsWidth(), extY = Picture.BoundsHeight();
  }
  if (extX > 32767 || extY > 32767) throw EInvalidGraphic("Picture is too large for a Windows metafile");
  // Records and the DIB are measured in 16-bit words; coordinates are 16-bit.
  TWmfWriter m;
  m.Record(mf::META_SETMAPMODE, {mf::MM_ANISOTROPIC});
  m.Record(mf::META_SETWINDOWORG, {orgY, orgX});
  m.Record(mf::META_SETWINDOWEXT, {extY, extX});
  if (Picture.Kind() == TGraphicKind::gkWindowsMetafile) {
    // The source's own records follow, up to its EOF record, which the writer adds again.
    const std::vector<uint8_t>& src = Picture.MetafileBytes();
    for (size_t pos = 18; pos + 6 <= src.size();) {
      const uint32_t words = mf::Le32(src.data() + pos);
      const uint16_t function = mf::Le16(src.data() + pos + 4);
      if (function == mf::META_EOF || words < 3 || size_t(words) * 2 > src.size() - pos) break;
      mf::ByteWriter& w = m.Begin(function);
      w.bytes(src.data() + pos + 6, size_t(words) * 2 - 6);
      m.End();
      pos += size_t(words) * 2;
    }
    // The source's objects keep their slots.
    if (src.size() >= 18 && mf::Le16(src.data() + 10) > 0) m.UseObject(mf::Le16(src.data() + 10) - 1u);
  } else {
    m.Record(mf::META_SETSTRETCHBLTMODE, {int32_t(mf::COLORONCOLOR)});
    mf::ByteWriter& w = m.Begin(mf::META_STRETCHDIB);
    w.u32(mf::SRCCOPY), w.u16(0);  // DIB_RGB_COLORS
    w.u16(uint16_t(Picture.Height())), w.u16(uint16_t(Picture.Width())), w.u16(0), w.u16(0);
    w.u16(uint16_t(height)), w.u16(uint16_t(width)), w.u16(0), w.u16(0);
    PutDibHeader(w, Picture);
    m.Gap(DibRowsSize(Picture));
    m.End();
    data.bitmap = &Picture;
    data.rowsAt = m.GapAt();
  }
  data.own = m.Finish();
  return data;
}

}  // namespace

std::vector<uint8_t> MakeEnhMetafile(const TPicture& Picture, int width, int height) {
  return EnhMetafileData(Picture, width, height).Join();
}

std::vector<uint8_t> MakeWinMetafile(const TPicture& Picture, int width, int height) {
  return WinMetafileData(Picture, width, height).Join();
}

// ---------------------------------------------------------------------------------------------
// TQzPictureWriter

namespace {

const char* BorderControlWord(TQzImageBorderType t) {
  // Indexed by the border type's numeric value, so the order must follow the enumeration.
  static const char* const words[] = {"", "\\brdrs", "\\brdrdb", "\\brdrth", "\\brdrsh", "\\brdrdot",
                                      "\\brdrhair"};
  return t <= brHair ? words[t] : "";
}

String Num(int64_t v) { return IntToStr(v); }

}  // namespace

// The enhanced and the embedded forms give the picture's own size (\picw, \pich in hundredths of a
// millimetre; \picwgoal, \pichgoal in twips) with the scale in \picscalex, \picscaley, so that
// readers apply the scale once; the Windows form gives the scaled size with scale 100.
String TQzPictureWriter::MakeRTFString(const TPicture& Picture, const TQzFieldFormat& fmt, TPictKind kind) {
  const int ppi = ScreenPixelsPerInch();
  int64_t xw = Picture.Width(), yh = Picture.Height();
  if (Picture.Kind() == TGraphicKind::gkWindowsMetafile) {
    // A Windows metafile's size counts in screen pixels and is brought to 96 ppi: at 120 ppi, 250
    // becomes 200. Other kinds are taken as they are.
    xw = RoundEven(double(xw) * 96 / ppi);
    yh = RoundEven(double(yh) * 96 / ppi);
  }
  const auto created = std::make_unique<TQzImageFormat>(ToWord(xw), ToWord(yh));
  TQzImageFormat* ImageFormat = created.get();
  // Only the default object is owned here. Another pointer left by the handler is used but not
  // freed, and null falls back to the default.
  if (C.OnImageFormat) C.OnImageFormat(fmt.ImgFmt, ImageFormat);
  if (!ImageFormat) ImageFormat = created.get();
  const TQzImageBorder border = ImageFormat->Border();
  // A colour index outside the palette count falls back to 0, with type and width passed on
  // unchanged.
  if (border.ColorIndex > C.ColorCount - 1) ImageFormat->SetBorderType(border.BrType, border.Width, 0);

  String s = u"{\\pict\\picscalex";
  if (kind == TPictKind::pkWmf) {
    // SizeX already includes the scale: 100 pixels give \picw2646.
    s += u"100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw" +
         Num(RoundEven(ImageFormat->SizeX() * 26.4596930676)) + u"\\pich" +
         Num(RoundEven(ImageFormat->SizeY() * 26.4596930676)) + u"\\wmetafile8";
  } else {
    // The unscaled size in millimetres: the printed size divided by the scale. A scale of 0 (left
    // by a tiny SetSizeXmm) counts as 1.
    const double fullXmm = ImageFormat->SizeXmm() * 100 / std::max<uint16_t>(ImageFormat->ScaleX(), 1);
    const double fullYmm = ImageFormat->SizeYmm() * 100 / std::max<uint16_t>(ImageFormat->ScaleY(), 1);
    static constexpr const char16_t* kinds[] = {u"\\emfblip", u"\\wmetafile8", u"\\pngblip", u"\\jpegblip"};
    // For a picture printed 40 mm wide at scale 50 the full width is 80 mm, which gives \picw8000
    // and \picwgoal4535.
    s += Num(ImageFormat->ScaleX()) + u"\\picscaley" + Num(ImageFormat->ScaleY()) +
         u"\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw" + Num(RoundEven(fullXmm * 100)) + u"\\pich" +
         Num(RoundEven(fullYmm * 100)) + u"\\picwgoal" + Num(RoundEven(fullXmm * 5669 / 100)) + u"\\pichgoal" +
         Num(RoundEven(fullYmm * 5669 / 100)) + kinds[size_t(kind)];
  }
  const TQzImageBorder& b = ImageFormat->Border();
  s += Utf8ToString(BorderControlWord(b.BrType));
  // The colour is looked up even for a picture without a border, so a missing table or palette
  // throws in that case too.
  if (!C.OutColors || !C.Palette || b.ColorIndex >= C.Palette->size())
    throw EInvalidGraphic("The picture writer has no colour table");
  const TQzColor& c = (*C.Palette)[b.ColorIndex];
  const int n = C.OutColors->UseColor(u"\\red" + Num(c.fr) + u"\\green" + Num(c.fg) + u"\\blue" +
                                      Num(c.fb) + u";");
  if (b.BrType != brNone) s += u"\\brdrw" + Num(ImageFormat->BorderTwips()) + u"\\brdrcf" + Num(n);
  return s;
}

void TQzPictureWriter::WriteGraphicBits(const TPictData& data) {
  TQzReportSink& out = *C.Out;
  if (C.Options.Contains(eoGraphicsBinary)) {
    out.wr(u"\\bin" + Num(int64_t(data.Size())) + u" ");
    data.Write([&](const uint8_t* bytes, size_t n) { out.wrBlock(bytes, 0, int64_t(n)); });
  } else {
    // The text is made in pieces, never whole: it is twice the size of the data.
    out.wr(" ");
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr size_t piece = 32 << 10;
    std::vector<uint8_t> text;
    data.Write([&](const uint8_t* bytes, size_t n) {
      for (size_t from = 0; from < n; from += piece) {
        const size_t count = std::min(piece, n - from);
        text.resize(2 * count);
        for (size_t i = 0; i < count; ++i) {
          text[2 * i] = hex[bytes[from + i] >> 4];
          text[2 * i + 1] = hex[bytes[from + i] & 15];
        }
        out.wrBlock(text.data(), 0, int64_t(text.size()));
      }
    });
  }
  out.wr("\r}");
}

bool TQzPictureWriter::WriteSourceBlip(const TPicture& Picture, const TQzFieldFormat& fmt) {
  // A bitmap that a host decoded is checked against the limit here.
  if (Picture.Kind() == TGraphicKind::gkBitmap)
    TPicture::CheckBitmapSize(uint64_t(Picture.Width()), uint64_t(Picture.Height()), C.MaxPicturePixels);
  if (!C.Options.Contains(eoGraphicsKeepPngJpeg) || Picture.SourceFormat() == TPictureSource::psOther)
    return false;
  const TPictKind kind = Picture.SourceFormat() == TPictureSource::psPNG ? TPictKind::pkPng : TPictKind::pkJpeg;
  C.Out->wr(MakeRTFString(Picture, fmt, kind));
  TPictData data;
  data.shared = &Picture.SourceBytes();
  WriteGraphicBits(data);
  return true;
}

void TQzPictureWriter::WritePicture(const TPicture& Picture, const TQzFieldFormat& fmt) {
  const int ppi = ScreenPixelsPerInch();
  if (Picture.Empty() || WriteSourceBlip(Picture, fmt)) return;
  int width = Picture.Width(), height = Picture.Height();
  if (Picture.Kind() != TGraphicKind::gkWindowsMetafile) {
    width = int(RoundEven(double(width) * ppi / 96));
    height = int(RoundEven(double(height) * ppi / 96));
  }
  const String header = MakeRTFString(Picture, fmt, TPictKind::pkEmf);
  const TPictData emf = EnhMetafileData(Picture, width, height);
  C.Out->wr(header);
  WriteGraphicBits(emf);
}

void TQzPictureWriter::WritePictureWMF(const TPicture& Picture, const TQzFieldFormat& fmt) {
  const int ppi = ScreenPixelsPerInch();
  if (Picture.Empty() || WriteSourceBlip(Picture, fmt)) return;
  const int width = int(RoundEven(double(Picture.Width()) * ppi / 96));
  const int height = int(RoundEven(double(Picture.Height()) * ppi / 96));
  const String header = MakeRTFString(Picture, fmt, TPictKind::pkWmf);
  const TPictData wmf = WinMetafileData(Picture, width, height);
  C.Out->wr(header);
  WriteGraphicBits(wmf);
}

// The choice matters only when the source bytes are not kept, as both writers try WriteSourceBlip
// first.
void TQzPictureWriter::WriteByOptions(const TPicture& Picture, const TQzFieldFormat& fmt) {
  if (C.Options.Contains(eoGraphicsWmfCompatible)) WritePictureWMF(Picture, fmt);
  else WritePicture(Picture, fmt);
}

namespace {

bool IsTextField(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftFixedWideChar;
}

}  // namespace

void TQzPictureWriter::WriteGraphicRTF(TField& Fld, const TQzFieldFormat& fmt, const String& soutrtf) {
  TPicture picture;
  picture.SetMaxPixels(C.MaxPicturePixels);
  auto* blob = dynamic_cast<TBlobField*>(&Fld);
  if (!blob && IsTextField(Fld.DataType())) {
    // A text field holds the name of a picture file, as a variable does; an empty one none.
    const String name = TrimRight(Fld.AsString());
    if (name.empty()) C.Out->wr(soutrtf);
    else WriteGraphicVarRTF(name, fmt, soutrtf);
    return;
  }
  if (!blob) throw EInvalidCast(u"Invalid class typecast");
  if (!blob->IsNull() && blob->BlobSize() > 20) {
    const ByteArray bytes = blob->AsBytes();
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 20));
    if (head.find("JFIF") != std::string_view::npos) picture.LoadJPEG(bytes.data(), bytes.size());
    else if (head.find("GIF8") != std::string_view::npos) picture.LoadGIF(bytes.data(), bytes.size());
    else picture.LoadFromBytes(bytes.data(), bytes.size());
    if (picture.HasGraphic()) WriteByOptions(picture, fmt);
  }
  C.Out->wr(soutrtf);
}

void TQzPictureWriter::WriteGraphicVarRTF(const String& s, const TQzFieldFormat& fmt, const String& soutrtf) {
  TPicture picture;
  picture.SetMaxPixels(C.MaxPicturePixels);
  try {
    picture.LoadFromFile(StringToUtf8(s));
  } catch (const EPictureTooLarge&) {
    throw;  // a limit the user set, not a file that cannot be loaded: the run ends and says so
  } catch (const std::exception& e) {
    C.Out->wr(txt2rtf(u"#Can't load file " + s, C.UnicodeByDefault) + soutrtf);
    if (C.OnLoadFailed) C.OnLoadFailed(s, Utf8ToString(e.what()));
    return;
  }
  WriteByOptions(picture, fmt);
  C.Out->wr(soutrtf);
}

}  // namespace qz
