// Fuzz target: picture decoding and the picture writers. The first byte chooses the decoder (JPEG,
// PNG, GIF, BMP, EMF, WMF, or the choice by signature), the writers' options and the image format
// a host handler sets; the rest is the picture file. A decoded picture is written as the enhanced
// and as the Windows metafile group, which converts metafiles of the other kind record by record,
// and that result is converted back once more. Bad pictures must end in the system's exceptions.
#include "common/options.h"
#include "fuzz/fuzz_support.h"
#include "output/pictures.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "rtf/doctables.h"
#include "io/reportsink.h"

using namespace qz;

namespace {

// Bitmaps above this many pixels are refused by their header, which the limit's checks see too:
// the decoders' and writers' work grows with the pixels, and such inputs only slow the search down.
constexpr uint64_t kMaxPixels = 1 << 20;

void Decode(TPicture& picture, uint8_t decoder, const uint8_t* data, size_t size) {
  switch (decoder) {
    case 0: return picture.LoadJPEG(data, size);
    case 1: return picture.LoadPNG(data, size);
    case 2: return picture.LoadGIF(data, size);
    case 3: return picture.LoadBMP(data, size);
    case 4: return picture.LoadEMF(data, size);
    case 5: return picture.LoadWMF(data, size);
    default: return picture.LoadFromBytes(data, size);
  }
}

// Writes `picture` as both \pict forms, with the options and image format chosen by `selector`.
void Write(const TPicture& picture, uint8_t selector) {
  TMemoryStream out;
  TQzReportSink sink;
  sink.WriteInto(&out);
  TQzDocTables tables;
  tables.CreateLists();
  TQzPictureContext context;
  context.Out = &sink;
  context.OutColors = tables.FRTFColor.get();
  context.Palette = &tables.FColorTable;
  context.ColorCount = tables.FColorCount;
  context.MaxPicturePixels = kMaxPixels;
  if (selector & 0x08) context.Options.Include(eoGraphicsBinary);
  if (selector & 0x10) context.Options.Include(eoGraphicsKeepPngJpeg);
  if (selector & 0x20) {
    // A host that scales the picture and draws a border in a colour beyond the palette.
    context.OnImageFormat = [selector](int32_t, TQzImageFormat*& format) {
      format->SetProportional((selector & 0x40) != 0);
      format->SetScaleX(selector & 0x80 ? 1 : 250);
      format->SetSizeYmm(selector & 0x40 ? 0.01 : 400.0);
      format->SetBorderType(brDouble, selector & 0x80 ? 9.5f : 1.5f, selector & 0x40 ? 3 : 99);
    };
  }
  const TQzFieldFormat fmt{qzfmtFIMG, {1}, 2};
  TQzPictureWriter writer(context);
  writer.WritePicture(picture, fmt);
  writer.WritePictureWMF(picture, fmt);

  // The converters once more on their own output.
  if (picture.Kind() == TGraphicKind::gkWindowsMetafile)
    (void)EmfToWmf(MakeEnhMetafile(picture, picture.Width(), picture.Height()));
  else if (picture.Kind() == TGraphicKind::gkEnhMetafile)
    (void)WmfToEmf(MakeWinMetafile(picture, picture.Width(), picture.Height()),
                   TMetafileBox{0, 0, picture.Width(), picture.Height()}, picture.Width(), picture.Height());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess();
  const fuzz::Selected in = fuzz::Select(data, size);
  TPicture picture;
  picture.SetMaxPixels(kMaxPixels);
  try {
    Decode(picture, in.selector & 0x07, in.data, in.size);
  } catch (const EInvalidGraphic&) {
    // Not a valid picture of that kind: the expected refusal, and the picture is left empty.
    if (picture.HasGraphic()) __builtin_trap();
    return 0;
  }
  // A decoded bitmap holds exactly its pixels, no more than the limit.
  if (picture.Kind() == TGraphicKind::gkBitmap &&
      (picture.Pixels().size() != size_t(picture.Width()) * size_t(picture.Height()) * 3 ||
       uint64_t(picture.Width()) * uint64_t(picture.Height()) > kMaxPixels))
    __builtin_trap();
  try {
    Write(picture, in.selector);
  } catch (const EInvalidGraphic&) {
    // A picture that no Windows metafile can hold, for example.
  }
  return 0;
}
