#pragma once
// Pictures in the document: a picture from a blob field, a picture file or a function result is
// drawn into a metafile (a bitmap stretched into the frame, a metafile converted record by record)
// and written as one RTF \pict group, after the host's OnImageFormat handler has chosen its printed
// size, scale and border. With eoGraphicsKeepPngJpeg, PNG and JPEG pictures are embedded as they are.
#include <cstdint>
#include <functional>
#include <vector>

#include "common/options.h"
#include "platform/picture.h"
#include "platform/tobject.h"
#include "platform/ustring.h"
#include "rtf/doctables.h"
#include "io/reportsink.h"
#include "values/formatfunctions.h"

namespace qz {

class TField;

enum TQzImageBorderType : uint8_t {
  brNone = 0,
  brSingle = 1,
  brDouble = 2,
  brThick = 3,
  brShadow = 4,
  brDot = 5,
  brHair = 6,
};

struct TQzImageBorder {
  TQzImageBorderType BrType = brNone;
  float Width = 0;          // points
  uint16_t ColorIndex = 0;  // index into the report's 16-colour palette
};

// How one picture is printed: its size in pixels and millimetres, its scale and its border.
class TQzImageFormat : public TObject {
public:
  // One pixel is 15 twips; a millimetre is taken as 56.69 twips.
  static constexpr double MmPerPixel = 0.264596930676;

  TQzImageFormat(uint16_t x, uint16_t y);

  // Sizes in pixels again, scales back to 100, millimetres recomputed; border and Proportional kept.
  void SetSizeXY(uint16_t x, uint16_t y);
  void SetScaleX(uint16_t Value);
  void SetScaleY(uint16_t Value);
  void SetSizeXmm(double Value);
  void SetSizeYmm(double Value);
  // Scales so that the picture becomes x (y) pixels wide (high); 0 counts as 1.
  void FitScaleToX(uint16_t x);
  void FitScaleToY(uint16_t y);
  void SetBorder(const TQzImageBorder& Value);
  void SetBorderType(TQzImageBorderType BrType, float BrWidth, uint16_t ColorIndex);

  double SizeXmm() const { return FSizeXmm; }
  double SizeYmm() const { return FSizeYmm; }
  uint16_t SizeX() const { return FSizeX; }
  uint16_t SizeY() const { return FSizeY; }
  uint16_t ScaleX() const { return FScaleX; }
  uint16_t ScaleY() const { return FScaleY; }
  const TQzImageBorder& Border() const { return FBorder; }
  uint8_t BorderTwips() const { return FBorderTwips; }
  void SetBorderTwips(uint8_t v) { FBorderTwips = v; }
  bool Proportional() const { return FProportional; }
  void SetProportional(bool v) { FProportional = v; }

private:
  double FSizeXmm = 0, FSizeYmm = 0;
  uint16_t FSizeX = 0, FSizeY = 0;
  uint16_t FScaleX = 100, FScaleY = 100;
  TQzImageBorder FBorder;
  uint8_t FBorderTwips = 0;
  bool FProportional = true;
};

// The report's OnImageFormat event. FormatIndex is the field's ImgFmt. The handler may change the
// object or point ImageFormat at an object of its own, which stays the handler's.
using TQzOnImageFormat = std::function<void(int32_t FormatIndex, TQzImageFormat*& ImageFormat)>;

// What the picture writers need of the report during a run.
struct TQzPictureContext {
  TQzReportSink* Out = nullptr;           // wr: the current output
  TQzRTFOptions Options;                  // eoGraphicsBinary, eoGraphicsWmfCompatible, eoGraphicsKeepPngJpeg
  bool UnicodeByDefault = false;          // for the "#Can't load file" message
  TQzColorStringList* OutColors = nullptr;  // the output colour table (UseColor)
  const TQzColorArray* Palette = nullptr;   // the fixed border palette (FColorTable)
  uint16_t ColorCount = 16;                 // FColorCount
  TQzOnImageFormat OnImageFormat;           // may be empty
  uint64_t MaxPicturePixels = TPicture::DefaultMaxPixels;  // larger bitmaps end the run
  // Told of a picture file that cannot be loaded, with the loader's reason; may be empty.
  std::function<void(const String& file, const String& reason)> OnLoadFailed;
};

// The data of one \pict group as it is written (defined with the writers).
struct TPictData;

class TQzPictureWriter {
public:
  explicit TQzPictureWriter(const TQzPictureContext& context) : C(context) {}

  // A picture held in a blob field, then the residue `soutrtf`.
  void WriteGraphicRTF(TField& Fld, const TQzFieldFormat& fmt, const String& soutrtf);
  // The picture file named by `s`, then `soutrtf`. A file that cannot be loaded writes
  // "#Can't load file <name>" instead; a bitmap beyond MaxPicturePixels raises EPictureTooLarge.
  void WriteGraphicVarRTF(const String& s, const TQzFieldFormat& fmt, const String& soutrtf);
  // The \pict group (enhanced metafile); nothing for an empty picture. The caller writes `soutrtf`.
  // With eoGraphicsKeepPngJpeg a PNG or JPEG picture is written as it is (\pngblip, \jpegblip).
  // A bitmap of more than MaxPicturePixels raises EPictureTooLarge. A bitmap's pixel rows are
  // made while they are written, so a large picture is held once, as its pixels.
  void WritePicture(const TPicture& Picture, const TQzFieldFormat& fmt);
  // The \pict group (Windows metafile); eoGraphicsKeepPngJpeg as for WritePicture.
  void WritePictureWMF(const TPicture& Picture, const TQzFieldFormat& fmt);

  // Picture kinds of the group's header.
  enum class TPictKind : uint8_t { pkEmf, pkWmf, pkPng, pkJpeg };

private:
  // The header of the group up to the picture kind and the border.
  String MakeRTFString(const TPicture& Picture, const TQzFieldFormat& fmt, TPictKind kind);
  // A PNG or JPEG picture as it is, when eoGraphicsKeepPngJpeg asks for it; false otherwise.
  bool WriteSourceBlip(const TPicture& Picture, const TQzFieldFormat& fmt);
  // The data (hex or \bin by eoGraphicsBinary), a carriage return and the closing brace.
  void WriteGraphicBits(const TPictData& data);
  // Writes the picture in the form chosen by eoGraphicsWmfCompatible.
  void WriteByOptions(const TPicture& Picture, const TQzFieldFormat& fmt);

  const TQzPictureContext& C;
};

// The metafiles the writers embed, of width × height pixels. A bitmap is stretched into the frame
// (one StretchDIBits record); a metafile of the same kind is carried over, one of the other kind
// converted record by record.
std::vector<uint8_t> MakeEnhMetafile(const TPicture& Picture, int width, int height);
// WMF without a placeable header, in the MM_ANISOTROPIC mapping mode.
std::vector<uint8_t> MakeWinMetafile(const TPicture& Picture, int width, int height);

// Nearest integer, ties to even.
int64_t RoundEven(double v);

}  // namespace qz
