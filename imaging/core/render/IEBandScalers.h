// The scalers of the resampling engine that have no convolution of their own (area
// interpolation, fast linear, projections) and every scaling of 1-bit pictures, made for a
// window of the result: the rows asked for and the columns ColFirst .. ColFirst +
// ColCount - 1 only. Each pixel equals the one the engine's routine (ResampleFiltered,
// ResampleMonochrome) writes at that place for the whole result, so a drawing path can
// make only what lands on its surface, however large the result would be.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/core/bitmap/IEBitmap.h"

class TIEBandScaler {
 public:
  virtual ~TIEBandScaler() = default;
  // The pixel format of the rows (ie24RGB, or ie1g for the projections and for a 1-bit
  // picture at its own size through the fast linear and area filters).
  virtual TIEPixelFormat Format() const = 0;
  // Rows Y .. Y + Rows - 1 of the result into rows 0 .. Rows - 1 of Band, which is
  // ColCount wide and of Format(); Y and Rows lie inside the result.
  virtual void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) = 0;
};

// The scaler of Src (ie24RGB with rfBilinear, rfBicubic, rfFastLinear, rfProjectBW or
// rfProjectWB; or ie1g with any filter) to DstWidth x DstHeight; nullptr for any other
// pair. The window must lie inside the result and hold at least one column.
std::unique_ptr<TIEBandScaler> MakeBandScaler(TIEBitmap* Src, int32_t DstWidth, int32_t DstHeight,
                                              TResampleFilter Filter, int32_t ColFirst, int32_t ColCount);
