// Maps the colours of one source bitmap onto a palette of at most NCol entries. Exact
// palettes (few colours), paletted and gray sources are handled without quantising; other
// true-colour images go through a box-splitting quantiser over a 32 x 32 x 32 histogram.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"

class TBoxQuantizer;

class TIEQuantizer {
 public:
  // Fills ColorMap[0..NCol-1] (entries it has nothing for are left as they are).
  TIEQuantizer(TIEBitmap* SrcBitmap, TRGB* ColorMap, int32_t NCol);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;
  int32_t GetRGBIndex(const TRGB& cl);
  bool GrayScale() const { return fGrayScale; }

 private:
  int32_t fMethod = 1;
  std::unique_ptr<TBoxQuantizer> fQT;
  bool fGrayScale = false;
  bool fHasSQ = false;
  std::vector<TRGB> fSQ;
  int32_t fNCol = 0;
  TIEBitmap* fSrcBmp = nullptr;
};
