// The resampling engine's result made a band of rows at a time, for drawing paths that must
// not hold a whole resampled copy. Every row equals the row the engine (ResampleFiltered,
// ResampleNearest) writes for the same source, size and filter; the memory held between
// bands is a few horizontally filtered source rows.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/core/bitmap/IEBitmap.h"

struct TResampleFilterRow;
class TIEBandScaler;

class TIEStripResampler {
 public:
  // What the engine does for this source format and filter: an ie24RGB source with a
  // kernel filter convolves; an ie24RGB source with a filter that has no routine of its own
  // (the WIC filters) and any source that is neither ie1g nor ie24RGB take the nearest
  // pixel in the source's format; the area, fast linear and projection filters of ie24RGB
  // sources and every filter of ie1g sources go through their scalers (IEBandScalers.h).
  // False only for a source without pixels.
  static bool Supports(TIEBitmap* Src, TResampleFilter Filter);

  // Src must stay unchanged while rows are made. Only the columns ColFirst ..
  // ColFirst + ColCount - 1 of the result are made (ColCount < 0: all), so a picture far
  // wider than the surface it lands on costs no more than the part that lands. Threads = 0
  // takes GetCoresCount.
  TIEStripResampler(TIEBitmap* Src, int32_t DstWidth, int32_t DstHeight, TResampleFilter Filter, int32_t ColFirst = 0,
                    int32_t ColCount = -1, int32_t Threads = 0);
  ~TIEStripResampler();
  TIEStripResampler(const TIEStripResampler&) = delete;
  TIEStripResampler& operator=(const TIEStripResampler&) = delete;

  // The pixel format of the rows.
  TIEPixelFormat Format() const { return fFormat; }
  // Rows Y .. Y + Band->Height() - 1 of the result (its columns from ColFirst) into Band,
  // which must be ColCount wide and of Format() (an ie8p band also takes the palette).
  // Rows beyond the result are left as they are.
  void Produce(int32_t Y, TIEBitmap* Band);

 private:
  struct TRing;
  void ProduceConvolved(int32_t Y, TIEBitmap* Band);
  void ProduceNearest(int32_t Y, TIEBitmap* Band);

  TIEBitmap* fSrc;
  int32_t fDstWidth, fDstHeight;
  int32_t fColFirst = 0, fColCount = 0;
  TIEPixelFormat fFormat = ienull;
  bool fConvolve = false;
  bool fSinglePixel = false;
  const TResampleFilterRow* fKernel = nullptr;
  int32_t fThreads = 1;
  struct TTables;
  std::unique_ptr<TTables> fTables;
  std::unique_ptr<TIEBandScaler> fScaler;
};
