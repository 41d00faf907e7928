// Maps the colours of one source bitmap onto a palette of at most NCol entries. Exact
// palettes (few colours), paletted and gray sources are handled without quantising; other
// true-colour images go through a box-splitting quantiser over a 32 x 32 x 32 histogram
// (small palettes) or a self-organising neural network (large palettes), as the global
// settings' ColorReductionAlgorithm chooses.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"

class TBoxQuantizer;
class TNeuralQuantizer;

// The neural network's sampling factor for an image of Pixels pixels (quality -1): every
// pixel below 2000, growing with the size up to every 30th.
int32_t NeuralSampleFactor(int64_t Pixels);

// The largest palette a quantiser fills (box splitting stops at 256 boxes).
constexpr int32_t MaxQuantizerColors = 1024;

class TIEQuantizer {
 public:
  // Fills ColorMap[0..NCol-1] (entries it has nothing for are left as they are); NCol is
  // limited to MaxQuantizerColors.
  TIEQuantizer(TIEBitmap* SrcBitmap, TRGB* ColorMap, int32_t NCol);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;
  int32_t GetRGBIndex(const TRGB& cl);
  bool GrayScale() const { return fGrayScale; }
  // 0 neural network, 1 box splitting.
  int32_t Method() const { return fMethod; }

 private:
  int32_t fMethod = 1;
  std::unique_ptr<TBoxQuantizer> fQT;
  std::unique_ptr<TNeuralQuantizer> fNQ;
  bool fGrayScale = false;
  bool fHasSQ = false;
  std::vector<TRGB> fSQ;
  std::unordered_map<uint32_t, int32_t> fSQIndex;  // colour r << 16 | g << 8 | b -> entry
  int32_t fNCol = 0;
  TIEBitmap* fSrcBmp = nullptr;
};
