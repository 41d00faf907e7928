/*
 * Adapts a picture object of the image library to the loader's graphic interface. Loading and size
 * queries go to the owned FPicture, and AssignTo packs its pixels and alpha into a 32-bit bitmap.
 */
#include "raster/ImageLoader.Picture.Imaging.h"

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/frontend/IEGraphicAdapters.h"
#include "raster/Raster32.h"

TImagingPictureGraphic::TImagingPictureGraphic(std::unique_ptr<TIEGraphicBase> Picture) : FPicture(std::move(Picture)) {}
TImagingPictureGraphic::~TImagingPictureGraphic() = default;

void TImagingPictureGraphic::LoadFromStream(TStream& Stream) { FPicture->LoadFromStream(Stream); }
int32_t TImagingPictureGraphic::Width() const { return FPicture->Width(); }
int32_t TImagingPictureGraphic::Height() const { return FPicture->Height(); }

void TImagingPictureGraphic::AssignTo(TBitmap32& Bitmap) const {
  TIEBitmap* src = FPicture->IEBitmap();
  const int32_t w = src->Width(), h = src->Height();
  // A 24-bit view of the pixels; the alpha channel comes along with the copy.
  std::unique_ptr<TIEBitmap> rgb;
  TIEBitmap* b = src;
  if (src->PixelFormat() != ie24RGB) {
    // The conversion works on a copy, so the picture keeps its own pixel format.
    rgb = std::make_unique<TIEBitmap>(src);
    rgb->SetPixelFormat(ie24RGB);
    b = rgb.get();
  }
  // Taken from the source bitmap, whichever bitmap supplies the colours; without an alpha channel
  // pixels become opaque.
  TIEBitmap* alpha = src->HasAlphaChannel() ? src->AlphaChannelOpt() : nullptr;
  Bitmap.SetSize(w, h);
  TColor32* dst = Bitmap.Bits();
  if (!dst) return;
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(b->ScanLine(y));
    const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
    TColor32* out = dst + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = arow ? arow[x] : 255u;
      // Alpha 0x80 with r 0x11, g 0x22 and b 0x33 gives 0x80112233.
      out[x] = a << 24 | uint32_t(row[x].r) << 16 | uint32_t(row[x].g) << 8 | row[x].b;
    }
  }
}
