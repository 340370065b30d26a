#include "output/pictures.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/conscom.h"
#include "platform/dataset.h"
#include "template/txt2rtf.h"

namespace qz {

int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

namespace {

uint16_t ToWord(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQzImageFormat

TQzImageFormat::TQzImageFormat(uint16_t x, uint16_t y) { SetSizeXY(x, y); }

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
  if (!(Value > 0) || Value == FSizeXmm) return;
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
  const double width = std::clamp<double>(Value.Width, 0.0, 3.5);
  FBorderTwips = static_cast<uint8_t>(std::min<int64_t>(RoundEven(width * 20), 75));
  if (FBorderTwips == 0) FBorder.BrType = brNone;
}

void TQzImageFormat::SetBorderType(TQzImageBorderType BrType, float BrWidth, uint16_t ColorIndex) {
  SetBorder(TQzImageBorder{BrType, BrWidth, ColorIndex});
}

// ---------------------------------------------------------------------------------------------
// Metafile writers

namespace {

class ByteWriter {
public:
  std::vector<uint8_t> b;
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void rect(int32_t l, int32_t t, int32_t r, int32_t bo) { i32(l), i32(t), i32(r), i32(bo); }
  void put32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
};

constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t COLORONCOLOR = 3;

// A 24-bit bottom-up DIB of the bitmap: BITMAPINFOHEADER, then rows of blue, green, red padded to
// four bytes.
std::vector<uint8_t> MakeDib(const TPicture& p) {
  const uint32_t w = uint32_t(p.Width()), h = uint32_t(p.Height());
  const uint32_t stride = (w * 3 + 3) & ~3u;
  ByteWriter dib;
  dib.b.reserve(40 + size_t(stride) * h);
  dib.u32(40), dib.i32(int32_t(w)), dib.i32(int32_t(h)), dib.u16(1), dib.u16(24), dib.u32(0);
  dib.u32(stride * h), dib.u32(3780), dib.u32(3780), dib.u32(0), dib.u32(0);  // 96 ppi
  const uint8_t* px = p.Pixels().data();
  for (uint32_t y = h; y-- > 0;) {
    const uint8_t* row = px + size_t(y) * w * 3;
    for (uint32_t x = 0; x < w; ++x) {
      dib.b.push_back(row[x * 3 + 2]);
      dib.b.push_back(row[x * 3 + 1]);
      dib.b.push_back(row[x * 3]);
    }
    dib.b.resize(dib.b.size() + (stride - w * 3), 0);
  }
  return dib.b;
}

[[noreturn]] void NotSupportedYet(const char* message) { throw EInvalidGraphic(message); }

}  // namespace

std::vector<uint8_t> MakeEnhMetafile(const TPicture& Picture, int width, int height,
                                     TQzPictureWriter::PhysicalSize frame) {
  if (Picture.Kind() == TGraphicKind::gkEnhMetafile) {
    // Drawn at its own size: the records stay, the frame becomes the printed size.
    std::vector<uint8_t> emf = Picture.MetafileBytes();
    ByteWriter w;
    w.b = std::move(emf);
    w.put32At(32, uint32_t(Picture.BoundsLeft() + frame.Width - 1));
    w.put32At(36, uint32_t(Picture.BoundsTop() + frame.Height - 1));
    return std::move(w.b);
  }
  if (Picture.Kind() != TGraphicKind::gkBitmap)
    NotSupportedYet("A Windows metafile picture in an enhanced metafile is not supported yet");
  const std::vector<uint8_t> dib = MakeDib(Picture);
  constexpr uint32_t EMR_HEADER = 1, EMR_EOF = 14, EMR_SETSTRETCHBLTMODE = 21, EMR_STRETCHDIBITS = 81;
  constexpr uint32_t headerSize = 108, modeSize = 12, stretchFixed = 80, eofSize = 20;
  const uint32_t stretchSize = stretchFixed + uint32_t(dib.size());
  const uint32_t total = headerSize + modeSize + stretchSize + eofSize;
  ByteWriter e;
  e.b.reserve(total);
  // Header. The reference device is a 1920 × 1080 display at 96 pixels per inch.
  e.u32(EMR_HEADER), e.u32(headerSize);
  e.rect(0, 0, width - 1, height - 1);                    // bounds, device pixels, inclusive
  e.rect(0, 0, frame.Width - 1, frame.Height - 1);        // frame, 0.01 mm, inclusive
  e.u32(0x464D4520), e.u32(0x10000), e.u32(total), e.u32(4);  // signature, version, bytes, records
  e.u16(1), e.u16(0);                                     // handles (none but the reserved one)
  e.u32(0), e.u32(0), e.u32(0);                           // description, palette entries
  e.i32(1920), e.i32(1080), e.i32(508), e.i32(286);       // device pixels and millimetres
  e.u32(0), e.u32(0), e.u32(0);                           // no pixel format, no OpenGL
  e.i32(508000), e.i32(285750);                           // device micrometres
  e.u32(EMR_SETSTRETCHBLTMODE), e.u32(modeSize), e.u32(COLORONCOLOR);
  e.u32(EMR_STRETCHDIBITS), e.u32(stretchSize);
  e.rect(0, 0, width - 1, height - 1);
  e.i32(0), e.i32(0), e.i32(0), e.i32(0), e.i32(Picture.Width()), e.i32(Picture.Height());
  e.u32(stretchFixed), e.u32(40), e.u32(stretchFixed + 40), e.u32(uint32_t(dib.size() - 40));
  e.u32(0), e.u32(SRCCOPY), e.i32(width), e.i32(height);
  e.b.insert(e.b.end(), dib.begin(), dib.end());
  e.u32(EMR_EOF), e.u32(eofSize), e.u32(0), e.u32(16), e.u32(eofSize);
  return std::move(e.b);
}

std::vector<uint8_t> MakeWinMetafile(const TPicture& Picture, int width, int height) {
  constexpr uint16_t META_SETMAPMODE = 0x0103, META_SETWINDOWORG = 0x020B,
                     META_SETWINDOWEXT = 0x020C, META_SETSTRETCHBLTMODE = 0x0107,
                     META_STRETCHDIB = 0x0F43, MM_ANISOTROPIC = 8;
  // Records and the DIB are measured in 16-bit words; coordinates are 16-bit.
  ByteWriter m;
  m.u16(1), m.u16(9), m.u16(0x0300), m.u32(0), m.u16(0), m.u32(0), m.u16(0);
  uint32_t maxRecord = 5;
  int32_t orgX = 0, orgY = 0, extX = width, extY = height;
  if (Picture.Kind() == TGraphicKind::gkWindowsMetafile) {
    orgX = Picture.BoundsLeft(), orgY = Picture.BoundsTop();
    extX = Picture.BoundsWidth(), extY = Picture.BoundsHeight();
  }
  if (extX > 32767 || extY > 32767) throw EInvalidGraphic("Picture is too large for a Windows metafile");
  m.u32(4), m.u16(META_SETMAPMODE), m.u16(MM_ANISOTROPIC);
  m.u32(5), m.u16(META_SETWINDOWORG), m.u16(uint16_t(orgY)), m.u16(uint16_t(orgX));
  m.u32(5), m.u16(META_SETWINDOWEXT), m.u16(uint16_t(extY)), m.u16(uint16_t(extX));
  if (Picture.Kind() == TGraphicKind::gkWindowsMetafile) {
    // The source's own records follow, up to and including its EOF record.
    const std::vector<uint8_t>& src = Picture.MetafileBytes();
    for (size_t pos = 18; pos + 6 <= src.size();) {
      const uint32_t words = uint32_t(src[pos]) | (uint32_t(src[pos + 1]) << 8) |
                             (uint32_t(src[pos + 2]) << 16) | (uint32_t(src[pos + 3]) << 24);
      maxRecord = std::max(maxRecord, words);
      m.b.insert(m.b.end(), src.begin() + long(pos), src.begin() + long(pos + words * 2));
      pos += size_t(words) * 2;
    }
  } else {
    if (Picture.Kind() != TGraphicKind::gkBitmap)
      NotSupportedYet("An enhanced metafile picture in a Windows metafile is not supported yet");
    const std::vector<uint8_t> dib = MakeDib(Picture);
    const uint32_t words = uint32_t((28 + dib.size()) / 2);
    m.u32(4), m.u16(META_SETSTRETCHBLTMODE), m.u16(COLORONCOLOR);
    m.u32(words), m.u16(META_STRETCHDIB), m.u32(SRCCOPY), m.u16(0);  // DIB_RGB_COLORS
    m.u16(uint16_t(Picture.Height())), m.u16(uint16_t(Picture.Width())), m.u16(0), m.u16(0);
    m.u16(uint16_t(height)), m.u16(uint16_t(width)), m.u16(0), m.u16(0);
    m.b.insert(m.b.end(), dib.begin(), dib.end());
    m.u32(3), m.u16(0);  // EOF
    maxRecord = std::max(maxRecord, words);
  }
  m.put32At(6, uint32_t(m.b.size() / 2));
  m.put32At(12, maxRecord);
  return std::move(m.b);
}

// ---------------------------------------------------------------------------------------------
// TQzPictureWriter

namespace {

const char* BorderControlWord(TQzImageBorderType t) {
  static const char* const words[] = {"", "\\brdrs", "\\brdrdb", "\\brdrth", "\\brdrsh", "\\brdrdot",
                                      "\\brdrhair"};
  return t <= brHair ? words[t] : "";
}

String Num(int64_t v) { return IntToStr(v); }

}  // namespace

String TQzPictureWriter::MakeRTFString(const TPicture& Picture, const TQzFieldFormat& fmt, bool wmf,
                                       PhysicalSize& size) {
  const int ppi = ScreenPixelsPerInch();
  int64_t xw = Picture.Width(), yh = Picture.Height();
  if (Picture.Kind() == TGraphicKind::gkWindowsMetafile) {
    xw = RoundEven(double(xw) * 96 / ppi);
    yh = RoundEven(double(yh) * 96 / ppi);
  }
  const auto created = std::make_unique<TQzImageFormat>(ToWord(xw), ToWord(yh));
  TQzImageFormat* ImageFormat = created.get();
  if (C.OnImageFormat) C.OnImageFormat(fmt.ImgFmt, ImageFormat);
  if (!ImageFormat) ImageFormat = created.get();
  const TQzImageBorder border = ImageFormat->Border();
  if (border.ColorIndex > C.ColorCount - 1) ImageFormat->SetBorderType(border.BrType, border.Width, 0);
  size.Width = int32_t(RoundEven(ImageFormat->SizeXmm() * 100));
  size.Height = int32_t(RoundEven(ImageFormat->SizeYmm() * 100));

  String s = u"{\\pict\\picscalex";
  if (wmf) {
    s += u"100\\picscaley100";
  } else {
    s += Num(ImageFormat->ScaleX()) + u"\\picscaley" + Num(ImageFormat->ScaleY());
  }
  s += u"\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw";
  if (wmf) {
    s += Num(RoundEven(ImageFormat->SizeX() * 26.4596930676)) + u"\\pich" +
         Num(RoundEven(ImageFormat->SizeY() * 26.4596930676)) + u"\\wmetafile8";
  } else {
    s += Num(RoundEven(ImageFormat->SizeXmm() * 5669 / 100)) + u"\\pich" +
         Num(RoundEven(ImageFormat->SizeYmm() * 5669 / 100)) + u"\\emfblip";
  }
  const TQzImageBorder& b = ImageFormat->Border();
  s += Utf8ToString(BorderControlWord(b.BrType));
  if (!C.OutColors || !C.Palette || b.ColorIndex >= C.Palette->size())
    throw EInvalidGraphic("The picture writer has no colour table");
  const TQzColor& c = (*C.Palette)[b.ColorIndex];
  const int n = C.OutColors->UseColor(u"\\red" + Num(c.fr) + u"\\green" + Num(c.fg) + u"\\blue" +
                                      Num(c.fb) + u";");
  if (b.BrType != brNone) s += u"\\brdrw" + Num(ImageFormat->BorderTwips()) + u"\\brdrcf" + Num(n);
  return s;
}

void TQzPictureWriter::WriteGraphicBits(const std::vector<uint8_t>& bits) {
  TQzTemplateChannel& out = *C.Out;
  if (C.Options.Contains(eoGraphicsBinary)) {
    out.wr(u"\\bin" + Num(int64_t(bits.size())) + u" ");
    out.wrBlock(bits.data(), 0, int64_t(bits.size()));
  } else {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text(1 + bits.size() * 2, ' ');
    for (size_t i = 0; i < bits.size(); ++i) {
      text[1 + 2 * i] = hex[bits[i] >> 4];
      text[2 + 2 * i] = hex[bits[i] & 15];
    }
    out.wrBlock(reinterpret_cast<const uint8_t*>(text.data()), 0, int64_t(text.size()));
  }
  out.wr("\r}");
}

void TQzPictureWriter::WritePicture(const TPicture& Picture, const TQzFieldFormat& fmt) {
  const int ppi = ScreenPixelsPerInch();
  if (Picture.Empty()) return;
  int width = Picture.Width(), height = Picture.Height();
  if (Picture.Kind() != TGraphicKind::gkWindowsMetafile) {
    width = int(RoundEven(double(width) * ppi / 96));
    height = int(RoundEven(double(height) * ppi / 96));
  }
  PhysicalSize size;
  const String header = MakeRTFString(Picture, fmt, false, size);
  const std::vector<uint8_t> emf = MakeEnhMetafile(Picture, width, height, size);
  C.Out->wr(header);
  WriteGraphicBits(emf);
}

void TQzPictureWriter::WritePictureWMF(const TPicture& Picture, const TQzFieldFormat& fmt) {
  const int ppi = ScreenPixelsPerInch();
  if (Picture.Empty()) return;
  const int width = int(RoundEven(double(Picture.Width()) * ppi / 96));
  const int height = int(RoundEven(double(Picture.Height()) * ppi / 96));
  PhysicalSize size;
  const String header = MakeRTFString(Picture, fmt, true, size);
  const std::vector<uint8_t> wmf = MakeWinMetafile(Picture, width, height);
  C.Out->wr(header);
  WriteGraphicBits(wmf);
}

void TQzPictureWriter::WriteByOptions(const TPicture& Picture, const TQzFieldFormat& fmt) {
  if (C.Options.Contains(eoGraphicsWmfCompatible)) WritePictureWMF(Picture, fmt);
  else WritePicture(Picture, fmt);
}

void TQzPictureWriter::WriteGraphicRTF(TField& Fld, const TQzFieldFormat& fmt, const String& soutrtf) {
  TPicture picture;
  auto* blob = dynamic_cast<TBlobField*>(&Fld);
  if (!blob) throw EInvalidCast(u"Invalid class typecast");
  if (!blob->IsNull() && blob->BlobSize() > 20) {
    const ByteArray bytes = blob->AsBytes();
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 20));
    if (head.find("JFIF") != std::string_view::npos) picture.LoadJPEG(bytes.data(), bytes.size());
    else if (head.find("GIF8") != std::string_view::npos) NotSupportedYet("GIF pictures are not supported yet");
    else picture.LoadFromBytes(bytes.data(), bytes.size());
    if (picture.HasGraphic()) WriteByOptions(picture, fmt);
  }
  C.Out->wr(soutrtf);
}

void TQzPictureWriter::WriteGraphicVarRTF(const String& s, const TQzFieldFormat& fmt, const String& soutrtf) {
  TPicture picture;
  try {
    picture.LoadFromFile(StringToUtf8(s));
  } catch (const std::exception&) {
    C.Out->wr(txt2rtf(u"#Can't load file " + s, C.UnicodeByDefault) + soutrtf);
    return;
  }
  WriteByOptions(picture, fmt);
  C.Out->wr(soutrtf);
}

}  // namespace qz
