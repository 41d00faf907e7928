// The picture classes of the last-resort plug-in's "ico" and "cur" rows: an icon (a cursor)
// read by the image library's icon (cursor) reader, the image nearest 32 x 32 (for icons
// the deeper one among equals), with its transparency as the alpha of 32-bit pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/ImageLoader.h"

class TImagingIconGraphic : public TGraphic {
 public:
  TImagingIconGraphic() = default;
  // Raises EInvalidGraphic "Ungültiges Symbol" for anything the reader cannot give.
  void LoadFromStream(TStream& Stream) override;
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  void AssignTo(TBitmap32& Bitmap) const override;
  static TGraphicClass Class();

 protected:
  explicit TImagingIconGraphic(bool Cursor) : FCursor(Cursor) {}

 private:
  bool FCursor = false;
  std::vector<TColor32> FPixels;
  int32_t FWidth = 0, FHeight = 0;
};

class TImagingCursorGraphic : public TImagingIconGraphic {
 public:
  TImagingCursorGraphic() : TImagingIconGraphic(true) {}
  static TGraphicClass Class();
};
