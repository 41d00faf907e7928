// The picture class of the last-resort plug-in's "ico" row: an icon read by the image
// library's icon reader, the image nearest 32 x 32 (the deeper one among equals), with its
// transparency as the alpha of 32-bit pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/ImageLoader.h"

class TImagingIconGraphic : public TGraphic {
 public:
  // Raises EInvalidGraphic "Ungültiges Symbol" for anything the reader cannot give.
  void LoadFromStream(TStream& Stream) override;
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  void AssignTo(TBitmap32& Bitmap) const override;
  static TGraphicClass Class();

 private:
  std::vector<TColor32> FPixels;
  int32_t FWidth = 0, FHeight = 0;
};
