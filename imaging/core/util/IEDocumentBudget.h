// One memory budget for all the images of one document (the layers, masks and merged image
// of a PSD, the images of a layers file, the stored bitmaps of an objects stream): the
// per-image limits of IEImageLimits.h taken as the limits of the whole document, so that
// many images each within the limit cannot add up to what no single image may take.
#pragma once

#include <cstdint>

class TIEDocumentBudget {
 public:
  // Whether an image of Width x Height pixels of BitCount bits (rows padded to 32 bits)
  // still fits beside what was taken; counts it when Take.
  bool Fits(int64_t Width, int64_t Height, int32_t BitCount) const;
  bool Take(int64_t Width, int64_t Height, int32_t BitCount);
  // Whether Bytes more bytes of image data still fit (a check before decoding).
  bool FitsBytes(int64_t Bytes) const;

 private:
  bool Sum(int64_t Width, int64_t Height, int32_t BitCount, uint64_t& Pixels, uint64_t& Bytes) const;
  uint64_t fPixels = 0, fBytes = 0;
};
