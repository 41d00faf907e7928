#include "imaging/core/bitmap/IEQuantizer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

struct TColorBox {
  double Variance = 0;
  double Mean[3] = {0, 0, 0};
  uint32_t Count = 0;
  uint32_t Hist[3][32] = {};
  int32_t Lo[3] = {0, 0, 0}, Hi[3] = {32, 32, 32};
};

inline int32_t Cell(const TRGB& c) { return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); }

}  // namespace

class TBoxQuantizer {
 public:
  TBoxQuantizer(TIEBitmap* Src, TRGB* ColorMap, int32_t MaxColors) {
    Hist.assign(32768, 0);
    Map.assign(32768, 0);
    TotalPixels = double(Src->Width()) * Src->Height();
    MaxC = std::clamp(MaxColors, 0, 256);
    if (MaxC == 0 || TotalPixels == 0) return;
    TColorBox& b0 = Boxes[0];
    for (int32_t y = 0; y < Src->Height(); ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(Src->ScanLine(y));
      for (int32_t x = 0; x < Src->Width(); ++x) {
        const TRGB& c = row[x];
        ++Hist[size_t(Cell(c))];
        ++b0.Hist[0][c.r >> 3];
        ++b0.Hist[1][c.g >> 3];
        ++b0.Hist[2][c.b >> 3];
      }
    }
    b0.Count = uint32_t(TotalPixels);
    Stats(b0);
    BoxCount = 1;
    while (BoxCount < MaxC) {
      int32_t pick = -1;
      double best = 0;
      for (int32_t i = 0; i < BoxCount; ++i)
        if (Boxes[i].Variance > best) {
          best = Boxes[i].Variance;
          pick = i;
        }
      if (pick < 0) break;
      if (Split(pick, BoxCount)) ++BoxCount;
      else Boxes[pick].Variance = 0;
    }
    for (int32_t i = 0; i < BoxCount; ++i)
      ColorMap[i] = MakeRGB(uint8_t(std::lround(Boxes[i].Mean[0]) * 8), uint8_t(std::lround(Boxes[i].Mean[1]) * 8),
                            uint8_t(std::lround(Boxes[i].Mean[2]) * 8));
    for (int32_t i = 0; i < BoxCount; ++i) {
      const TColorBox& b = Boxes[i];
      for (int32_t r = b.Lo[0]; r < b.Hi[0]; ++r)
        for (int32_t g = b.Lo[1]; g < b.Hi[1]; ++g)
          for (int32_t bl = b.Lo[2]; bl < b.Hi[2]; ++bl) Map[size_t((r << 10) | (g << 5) | bl)] = uint8_t(i);
    }
  }
  int32_t Index(const TRGB& c) const { return Map[size_t(Cell(c))]; }

 private:
  void Stats(TColorBox& b) {
    b.Variance = 0;
    for (double& m : b.Mean) m = 0;
    if (b.Count == 0) return;
    for (int c = 0; c < 3; ++c) {
      double s1 = 0, s2 = 0;
      for (int32_t v = b.Lo[c]; v < b.Hi[c]; ++v) {
        s1 += double(v) * b.Hist[c][v];
        s2 += double(v) * v * b.Hist[c][v];
      }
      b.Mean[c] = s1 / b.Count;
      b.Variance += s2 - b.Mean[c] * b.Mean[c] * b.Count;
    }
    b.Variance /= TotalPixels;
  }
  uint32_t CellCount(int32_t r, int32_t g, int32_t bl) const { return Hist[size_t((r << 10) | (g << 5) | bl)]; }
  bool AxisSplit(const TColorBox& box, int c, TColorBox& lo, TColorBox& hi) {
    if (box.Hi[c] == box.Lo[c] + 1) return false;
    int32_t start = int32_t(std::lround((box.Lo[c] + box.Mean[c]) * 0.5));
    int32_t stop = int32_t(std::lround((box.Hi[c] + box.Mean[c]) * 0.5));
    start = std::clamp(start, 0, 31);
    stop = std::clamp(stop, 0, 31);
    double below = 0;
    for (int32_t v = box.Lo[c]; v < start; ++v) below += box.Hist[c][v];
    double best = -1, acc = 0;
    int32_t cut = start;
    double cutCount = box.Count;
    for (int32_t f = start; f <= stop; ++f) {
      below += box.Hist[c][f];
      if (below == box.Count) break;
      acc += double(box.Hist[c][f]) * f / box.Count;
      double score = below / (box.Count - below) * (box.Mean[c] - acc) * (box.Mean[c] - acc);
      if (score > best) {
        best = score;
        cut = f;
        cutCount = below;
      }
    }
    ++cut;
    lo = box;
    hi = box;
    lo.Count = uint32_t(cutCount);
    lo.Hi[c] = cut;
    hi.Count = box.Count - uint32_t(cutCount);
    hi.Lo[c] = cut;
    if (lo.Count == 0 || hi.Count == 0) return false;
    for (auto& h : lo.Hist)
      for (auto& v : h) v = 0;
    for (int32_t r = lo.Lo[0]; r < lo.Hi[0]; ++r)
      for (int32_t g = lo.Lo[1]; g < lo.Hi[1]; ++g)
        for (int32_t bl = lo.Lo[2]; bl < lo.Hi[2]; ++bl) {
          uint32_t n = CellCount(r, g, bl);
          lo.Hist[0][r] += n;
          lo.Hist[1][g] += n;
          lo.Hist[2][bl] += n;
        }
    for (int k = 0; k < 3; ++k)
      for (int v = 0; v < 32; ++v) hi.Hist[k][v] -= lo.Hist[k][v];
    for (TColorBox* b : {&lo, &hi}) {
      for (int k = 0; k < 3; ++k) {
        int32_t first = b->Lo[k], last = b->Hi[k] - 1;
        while (first < last && b->Hist[k][first] == 0) ++first;
        while (last > first && b->Hist[k][last] == 0) --last;
        b->Lo[k] = first;
        b->Hi[k] = last + 1;
      }
      Stats(*b);
    }
    return true;
  }
  bool Split(int32_t i, int32_t j) {
    TColorBox& box = Boxes[i];
    if (box.Variance == 0 || box.Count == 0) return false;
    constexpr double kFail = 17523.6;
    TColorBox lo[3], hi[3];
    double score[3];
    for (int c = 0; c < 3; ++c)
      score[c] = AxisSplit(box, c, lo[c], hi[c]) ? lo[c].Variance + hi[c].Variance : kFail;
    int c = -1;
    if (score[0] < kFail && score[0] <= score[1] && score[0] <= score[2]) c = 0;
    else if (score[1] < kFail && score[1] <= score[0] && score[1] <= score[2]) c = 1;
    else if (score[2] < kFail) c = 2;
    if (c < 0) return false;
    Boxes[i] = lo[c];
    Boxes[j] = hi[c];
    return true;
  }

  std::vector<uint32_t> Hist;
  std::vector<uint8_t> Map;
  TColorBox Boxes[256];
  double TotalPixels = 0;
  int32_t MaxC = 0, BoxCount = 0;
};

TIEQuantizer::TIEQuantizer(TIEBitmap* SrcBitmap, TRGB* ColorMap, int32_t NCol)
    : fNCol(std::clamp(NCol, 0, 256)), fSrcBmp(SrcBitmap) {
  fGrayScale = SrcBitmap->IsGrayScale();
  TIEPixelFormat pf = SrcBitmap->PixelFormat();
  if (fGrayScale || pf != ie24RGB) {
    if (pf == ie8p) {
      for (int32_t i = 0; i < fNCol; ++i) ColorMap[i] = SrcBitmap->GetPalette(i);
    } else if (fGrayScale) {
      for (int32_t i = 0; i < fNCol; ++i) {
        uint8_t v = uint8_t(int32_t(256.0 / fNCol * i));
        ColorMap[i] = MakeRGB(v, v, v);
      }
    }
    return;
  }
  // Exact table: distinct colours in first-seen order, given up at the (NCol+1)-th.
  std::unordered_map<uint32_t, int32_t> seen;
  bool exact = true;
  for (int32_t y = 0; y < SrcBitmap->Height() && exact; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(SrcBitmap->ScanLine(y));
    for (int32_t x = 0; x < SrcBitmap->Width(); ++x) {
      uint32_t key = (uint32_t(row[x].r) << 16) | (uint32_t(row[x].g) << 8) | row[x].b;
      if (seen.count(key)) continue;
      if (int32_t(fSQ.size()) == fNCol) {
        exact = false;
        break;
      }
      seen.emplace(key, int32_t(fSQ.size()));
      fSQ.push_back(row[x]);
    }
  }
  if (exact) {
    fHasSQ = true;
    std::copy(fSQ.begin(), fSQ.end(), ColorMap);
    return;
  }
  fSQ.clear();
  // Box splitting serves every palette size here (no neural-network quantiser yet).
  fMethod = 1;
  fQT = std::make_unique<TBoxQuantizer>(SrcBitmap, ColorMap, fNCol);
}

TIEQuantizer::~TIEQuantizer() = default;

int32_t TIEQuantizer::GetRGBIndex(const TRGB& cl) {
  if (fHasSQ) {
    for (size_t i = 0; i < fSQ.size(); ++i)
      if (fSQ[i].r == cl.r && fSQ[i].g == cl.g && fSQ[i].b == cl.b) return int32_t(i);
    return -1;
  }
  if (fGrayScale) return fNCol == 0 ? 0 : int32_t(cl.r * fNCol / 256);
  if (fQT) return fQT->Index(cl);
  if (fSrcBmp->PixelFormat() == ie8p) {
    for (int32_t i = 0; i < fSrcBmp->GetPaletteLength(); ++i) {
      TRGB p = fSrcBmp->GetPalette(i);
      if (p.r == cl.r && p.g == cl.g && p.b == cl.b) return i;
    }
    return fSrcBmp->GetPaletteLength();
  }
  return 0;
}
