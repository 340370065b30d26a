#pragma once
// Picture objects: a decoded bitmap (JPEG, PNG, GIF, BMP) or the bytes of a metafile (EMF, placeable
// WMF) with its size in pixels. Pictures come from files, blob fields and user-defined functions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

// Picture data that cannot be decoded (corrupt, truncated, of an unknown kind or too large).
QZ_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
// A bitmap of more pixels than the limit its user set (TPicture::SetMaxPixels).
QZ_DECLARE_EXCEPTION(EPictureTooLarge, EInvalidGraphic)

enum class TGraphicKind : uint8_t {
  gkNone,           // empty picture
  gkBitmap,         // decoded pixels
  gkEnhMetafile,    // EMF bytes
  gkWindowsMetafile // WMF bytes (the placeable header removed)
};

// The compressed form a bitmap was decoded from, kept so that it can be embedded as it is.
enum class TPictureSource : uint8_t { psOther, psPNG, psJPEG };

// The display's logical resolution in pixels per inch. There is no display to ask, so the standard
// desktop value is used.
constexpr int ScreenPixelsPerInch() { return 96; }

class TPicture : public TObject {
public:
  // Largest bitmap decoded, in pixels (width × height), unless SetMaxPixels says otherwise: each
  // pixel takes three bytes decoded and as many or more in the document.
  static constexpr uint64_t DefaultMaxPixels = 100'000'000;
  // Largest picture file read, in bytes.
  static constexpr uint64_t MaxFileSize = 512ull * 1024 * 1024;

  // The bitmap limit for what this picture loads, checked against the sizes in the data's header
  // before anything is decoded. Metafiles hold no pixels and are not limited by it.
  void SetMaxPixels(uint64_t maxPixels) { FMaxPixels = maxPixels; }
  uint64_t MaxPixels() const { return FMaxPixels; }
  // Raises EPictureTooLarge for a bitmap of more than `maxPixels` pixels, EInvalidGraphic for one
  // of more than 65535 on a side.
  static void CheckBitmapSize(uint64_t width, uint64_t height, uint64_t maxPixels);

  // Picks the decoder by the file name's extension (.jpg .jpeg .jpe .jfif .png .gif .bmp .dib .emf
  // .wmf, any letter case). Raises EFOpenError when the file cannot be read or is not a regular
  // file (a FIFO, device or directory is refused without being read, so it cannot block),
  // EInvalidGraphic when the extension is unknown or the data is not a valid picture of that kind.
  void LoadFromFile(const std::string& utf8FileName);
  // Picks the decoder by the data's signature.
  void LoadFromBytes(const uint8_t* data, size_t size);
  // The stream's bytes from its current position to its end.
  void LoadFromStream(TStream& stream);
  // Each decoder replaces the picture's content; on failure the picture is left empty.
  void LoadJPEG(const uint8_t* data, size_t size);
  void LoadPNG(const uint8_t* data, size_t size);
  // The first frame, on white where it is transparent or does not cover the logical screen.
  void LoadGIF(const uint8_t* data, size_t size);
  void LoadBMP(const uint8_t* data, size_t size);
  void LoadEMF(const uint8_t* data, size_t size);
  void LoadWMF(const uint8_t* data, size_t size);
  // A bitmap drawn by the host: `rgb` holds width × height × 3 bytes, rows top to bottom. The
  // limit of MaxPixels holds for it too.
  void SetBitmap(int width, int height, std::vector<uint8_t> rgb);
  void Clear();

  TGraphicKind Kind() const { return FKind; }
  bool HasGraphic() const { return FKind != TGraphicKind::gkNone; }
  bool IsMetafile() const {
    return FKind == TGraphicKind::gkEnhMetafile || FKind == TGraphicKind::gkWindowsMetafile;
  }
  bool Empty() const { return !HasGraphic() || FWidth <= 0 || FHeight <= 0; }
  // Size in pixels at ScreenPixelsPerInch (metafiles: their frame size converted).
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Bitmap: width × height × 3 bytes, red, green, blue, rows top to bottom.
  const std::vector<uint8_t>& Pixels() const { return FPixels; }
  // PNG or JPEG bitmaps: the compressed bytes they were decoded from.
  TPictureSource SourceFormat() const { return FSource; }
  const std::vector<uint8_t>& SourceBytes() const { return FSourceBytes; }
  // Metafile: the EMF bytes, or the WMF bytes without a placeable header.
  const std::vector<uint8_t>& MetafileBytes() const { return FMetafile; }
  // Placeable WMF: its bounding box in metafile units; EMF: its frame in hundredths of a millimetre.
  int32_t BoundsLeft() const { return FBoundsLeft; }
  int32_t BoundsTop() const { return FBoundsTop; }
  int32_t BoundsWidth() const { return FBoundsWidth; }
  int32_t BoundsHeight() const { return FBoundsHeight; }

private:
  void SetSize(uint64_t width, uint64_t height);

  uint64_t FMaxPixels = DefaultMaxPixels;
  TGraphicKind FKind = TGraphicKind::gkNone;
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint8_t> FPixels;
  std::vector<uint8_t> FMetafile;
  TPictureSource FSource = TPictureSource::psOther;
  std::vector<uint8_t> FSourceBytes;
  int32_t FBoundsLeft = 0, FBoundsTop = 0, FBoundsWidth = 0, FBoundsHeight = 0;
};

}  // namespace qz
