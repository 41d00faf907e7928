#include "imaging/core/bitmap/IEQuantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"

// Outside the anonymous namespace: TBoxQuantizer, declared in the header, holds these.
struct TQuantColorBox {
  double Variance = 0;
  double Mean[3] = {0, 0, 0};
  uint32_t Count = 0;
  uint32_t Hist[3][32] = {};
  int32_t Lo[3] = {0, 0, 0}, Hi[3] = {32, 32, 32};
};

namespace {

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
    TQuantColorBox& b0 = Boxes[0];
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
      ColorMap[i] = MakeRGB(uint8_t(IERound(Boxes[i].Mean[0]) * 8), uint8_t(IERound(Boxes[i].Mean[1]) * 8),
                            uint8_t(IERound(Boxes[i].Mean[2]) * 8));
    for (int32_t i = 0; i < BoxCount; ++i) {
      const TQuantColorBox& b = Boxes[i];
      for (int32_t r = b.Lo[0]; r < b.Hi[0]; ++r)
        for (int32_t g = b.Lo[1]; g < b.Hi[1]; ++g)
          for (int32_t bl = b.Lo[2]; bl < b.Hi[2]; ++bl) Map[size_t((r << 10) | (g << 5) | bl)] = uint8_t(i);
    }
  }
  int32_t Index(const TRGB& c) const { return Map[size_t(Cell(c))]; }

 private:
  void Stats(TQuantColorBox& b) {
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
  bool AxisSplit(const TQuantColorBox& box, int c, TQuantColorBox& lo, TQuantColorBox& hi) {
    if (box.Hi[c] == box.Lo[c] + 1) return false;
    int32_t start = int32_t(IERound((box.Lo[c] + box.Mean[c]) * 0.5));
    int32_t stop = int32_t(IERound((box.Hi[c] + box.Mean[c]) * 0.5));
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
    for (TQuantColorBox* b : {&lo, &hi}) {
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
    TQuantColorBox& box = Boxes[i];
    if (box.Variance == 0 || box.Count == 0) return false;
    constexpr double kFail = 17523.6;
    TQuantColorBox lo[3], hi[3];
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
  TQuantColorBox Boxes[256];
  double TotalPixels = 0;
  int32_t MaxC = 0, BoxCount = 0;
};

// ---------------------------------------------------------------------------------------
// The neural network: a one-dimensional self-organising map whose neurons learn the
// image's colours from a spread sample of its pixels (Kohonen learning with frequency
// bias, after Dekker's NeuQuant), then serve as the palette. All arithmetic is integer,
// so the palette depends only on the pixels, the palette size and the sampling factor.

int32_t NeuralSampleFactor(int64_t Pixels) {
  if (Pixels < 2000) return 1;
  // Halves go to the even neighbour (76,000 pixels: 8.5 gives 8).
  const double f = double(IERound((13.0 * double(Pixels) - 26000.0) / 148000.0 + 2.0));
  return int32_t(std::clamp(f, 1.0, 30.0));
}

class TNeuralQuantizer {
 public:
  TNeuralQuantizer(TIEBitmap* Src, TRGB* ColorMap, int32_t Quality, int32_t NetSize) : N(std::max(NetSize, 0)) {
    Net.resize(size_t(N));
    Bias.assign(size_t(N), 0);
    Freq.assign(size_t(N), 0);
    RadPower.assign(size_t(std::max(N / 8, 1)), 0);
    const int64_t pixels = int64_t(Src->Width()) * Src->Height();
    if (Quality == -1)
      SampleFactor = NeuralSampleFactor(pixels);
    else
      // A quality outside 0..100 would give a factor of 0 or below (a division by zero,
      // or sampling backwards): the factor is kept in its range.
      SampleFactor = std::clamp(int32_t(double(100 - int64_t(Quality)) / 100.0 * 29.0) + 1, 1, 30);
    for (int32_t i = 0; i < N; ++i) {
      const int32_t v = int32_t((int64_t(i) << (NetBiasShift + 8)) / N);
      Net[size_t(i)] = {v, v, v, i};
      Freq[size_t(i)] = IntBias / N;
    }
    if (N > 0) Learn(Src);
    Unbias();
    for (int32_t i = 0; i < N; ++i) ColorMap[i] = MakeRGB(uint8_t(Net[size_t(i)].r), uint8_t(Net[size_t(i)].g), uint8_t(Net[size_t(i)].b));
    BuildIndex();
  }

  int32_t Index(const TRGB& c) const {
    if (N == 0) return -1;
    int32_t bestd = 1000, best = -1;
    int32_t i = NetIndex[c.g], j = i - 1;
    while (i < N || j >= 0) {
      if (i < N) {
        const TNeuron& p = Net[size_t(i)];
        int32_t dist = p.g - c.g;
        if (dist >= bestd) {
          i = N;
        } else {
          ++i;
          dist = std::abs(dist) + std::abs(p.b - c.b);
          if (dist < bestd) {
            dist += std::abs(p.r - c.r);
            if (dist < bestd) {
              bestd = dist;
              best = p.index;
            }
          }
        }
      }
      if (j >= 0) {
        const TNeuron& p = Net[size_t(j)];
        int32_t dist = c.g - p.g;
        if (dist >= bestd) {
          j = -1;
        } else {
          --j;
          dist = std::abs(dist) + std::abs(p.b - c.b);
          if (dist < bestd) {
            dist += std::abs(p.r - c.r);
            if (dist < bestd) {
              bestd = dist;
              best = p.index;
            }
          }
        }
      }
    }
    return best;
  }

  int32_t Factor() const { return SampleFactor; }

 private:
  struct TNeuron {
    int32_t b, g, r, index;
  };
  static constexpr int32_t NetBiasShift = 4, Cycles = 100, IntBiasShift = 16, IntBias = 1 << IntBiasShift;
  static constexpr int32_t GammaShift = 10, BetaShift = 10, Beta = IntBias >> BetaShift;
  static constexpr int32_t BetaGamma = IntBias << (GammaShift - BetaShift);
  static constexpr int32_t RadiusBiasShift = 6, RadiusDec = 30, AlphaBiasShift = 10, InitAlpha = 1 << AlphaBiasShift;
  static constexpr int32_t RadBiasShift = 8, RadBias = 1 << RadBiasShift;
  static constexpr int32_t AlphaRadBiasShift = AlphaBiasShift + RadBiasShift, AlphaRadBias = 1 << AlphaRadBiasShift;

  // The neuron that learns the sample: the one nearest after its bias (the first of equal
  // ones); every neuron's frequency decays, the nearest one's is raised.
  int32_t Contest(int32_t b, int32_t g, int32_t r) {
    int32_t bestd = INT32_MAX, bestpos = -1, bestbiaspos = -1;
    int64_t bestbiasd = INT64_MAX;
    for (int32_t i = 0; i < N; ++i) {
      const TNeuron& n = Net[size_t(i)];
      const int32_t dist = std::abs(n.b - b) + std::abs(n.g - g) + std::abs(n.r - r);
      if (dist < bestd) {
        bestd = dist;
        bestpos = i;
      }
      const int64_t biasdist = dist - (Bias[size_t(i)] >> (IntBiasShift - NetBiasShift));
      if (biasdist < bestbiasd) {
        bestbiasd = biasdist;
        bestbiaspos = i;
      }
      const int64_t betafreq = Freq[size_t(i)] >> BetaShift;
      Freq[size_t(i)] -= betafreq;
      Bias[size_t(i)] += betafreq << GammaShift;
    }
    Freq[size_t(bestpos)] += Beta;
    Bias[size_t(bestpos)] -= BetaGamma;
    return bestbiaspos;
  }

  void AlterSingle(int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r) {
    TNeuron& n = Net[size_t(i)];
    n.b -= (alpha * (n.b - b)) / InitAlpha;
    n.g -= (alpha * (n.g - g)) / InitAlpha;
    n.r -= (alpha * (n.r - r)) / InitAlpha;
  }

  void AlterNeighbours(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
    const int32_t lo = std::max(i - rad, -1), hi = std::min(i + rad, N);
    int32_t j = i + 1, k = i - 1, m = 1;
    auto move = [&](TNeuron& p, int64_t a) {
      p.b -= int32_t((a * (p.b - b)) / AlphaRadBias);
      p.g -= int32_t((a * (p.g - g)) / AlphaRadBias);
      p.r -= int32_t((a * (p.r - r)) / AlphaRadBias);
    };
    while (j < hi || k > lo) {
      const int64_t a = RadPower[size_t(m++)];
      if (j < hi) move(Net[size_t(j++)], a);
      if (k > lo) move(Net[size_t(k--)], a);
    }
  }

  void SetRadPower(int32_t rad, int32_t alpha) {
    for (int32_t i = 0; i < rad; ++i)
      RadPower[size_t(i)] = alpha * int32_t(((int64_t(rad) * rad - int64_t(i) * i) * RadBias) / (int64_t(rad) * rad));
  }

  void Learn(TIEBitmap* Src) {
    const int32_t W = Src->Width(), H = Src->Height();
    const int64_t pixels = int64_t(W) * H;
    const int64_t lengthCount = pixels * 3;
    const int32_t alphaDec = 30 + (SampleFactor - 1) / 3;
    const int64_t samples = lengthCount / (3 * int64_t(SampleFactor));
    const int64_t delta = std::max<int64_t>(samples / Cycles, 1);
    int32_t alpha = InitAlpha;
    int32_t radius = (N / 8) << RadiusBiasShift;
    auto radOf = [](int32_t rv) { return rv >= 128 ? rv >> RadiusBiasShift : 0; };
    int32_t rad = radOf(radius);
    SetRadPower(rad, alpha);
    int64_t step = 503;
    for (int64_t prime : {499, 491, 487})
      if (lengthCount % prime != 0) {
        step = prime;
        break;
      }
    int64_t pos = 0;
    for (int64_t i = 0; i < samples;) {
      const int64_t row = (pos / W) % H, col = pos % W;
      const TRGB c = reinterpret_cast<const TRGB*>(Src->ScanLine(int32_t(row)))[col];
      const int32_t b = int32_t(c.b) << NetBiasShift, g = int32_t(c.g) << NetBiasShift, r = int32_t(c.r) << NetBiasShift;
      const int32_t j = Contest(b, g, r);
      AlterSingle(alpha, j, b, g, r);
      if (rad) AlterNeighbours(rad, j, b, g, r);
      pos += step;
      if (pos >= pixels) pos -= pixels;
      ++i;
      if (i % delta == 0) {
        alpha -= alpha / alphaDec;
        radius -= radius / RadiusDec;
        rad = radOf(radius);
        SetRadPower(rad, alpha);
      }
    }
  }

  void Unbias() {
    for (int32_t i = 0; i < N; ++i) {
      TNeuron& n = Net[size_t(i)];
      for (int32_t* v : {&n.b, &n.g, &n.r}) *v = std::clamp((*v + (1 << (NetBiasShift - 1))) >> NetBiasShift, 0, 255);
      n.index = i;
    }
  }

  // Sorts the network by green and points NetIndex[g] into the middle of each run of
  // equal green, where the search starts.
  void BuildIndex() {
    NetIndex.fill(0);
    if (N == 0) return;
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < N; ++i) {
      int32_t smallpos = i, smallval = Net[size_t(i)].g;
      for (int32_t j = i + 1; j < N; ++j)
        if (Net[size_t(j)].g < smallval) {
          smallpos = j;
          smallval = Net[size_t(j)].g;
        }
      if (i != smallpos) std::swap(Net[size_t(i)], Net[size_t(smallpos)]);
      if (smallval != previous) {
        NetIndex[size_t(previous)] = (start + i) >> 1;
        for (int32_t j = previous + 1; j < smallval; ++j) NetIndex[size_t(j)] = i;
        previous = smallval;
        start = i;
      }
    }
    const int32_t maxNetPos = N - 1;
    NetIndex[size_t(previous)] = (start + maxNetPos) >> 1;
    for (int32_t j = previous + 1; j < 256; ++j) NetIndex[size_t(j)] = maxNetPos;
  }

  int32_t N;
  int32_t SampleFactor = 1;
  std::vector<TNeuron> Net;
  // Bias and frequency settle where wins and decay balance; 64 bits keep them exact
  // whatever a long run of one colour does to them on the way.
  std::vector<int64_t> Bias, Freq;
  std::vector<int32_t> RadPower;
  std::array<int32_t, 256> NetIndex{};
};

// ---------------------------------------------------------------------------------------

TIEQuantizer::TIEQuantizer(TIEBitmap* SrcBitmap, TRGB* ColorMap, int32_t NCol)
    : fNCol(std::clamp(NCol, 0, MaxQuantizerColors)), fSrcBmp(SrcBitmap) {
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
    fSQIndex = std::move(seen);
    std::copy(fSQ.begin(), fSQ.end(), ColorMap);
    return;
  }
  fSQ.clear();
  const TIEImagingGlobalSettings& settings = GetIEGlobalSettings();
  const int32_t algorithm = settings.ColorReductionAlgorithm;
  fMethod = (algorithm == -1 && fNCol < 128) || algorithm == 1 ? 1 : 0;
  if (fMethod == 1)
    fQT = std::make_unique<TBoxQuantizer>(SrcBitmap, ColorMap, fNCol);
  else
    fNQ = std::make_unique<TNeuralQuantizer>(SrcBitmap, ColorMap, settings.ColorReductionQuality, fNCol);
}

TIEQuantizer::~TIEQuantizer() = default;

int32_t TIEQuantizer::GetRGBIndex(const TRGB& cl) {
  if (fHasSQ) {
    // The table's colours are distinct: the map gives the one equal entry.
    const auto it = fSQIndex.find((uint32_t(cl.r) << 16) | (uint32_t(cl.g) << 8) | cl.b);
    return it == fSQIndex.end() ? -1 : it->second;
  }
  if (fGrayScale) return fNCol == 0 ? 0 : int32_t(cl.r * fNCol / 256);
  if (fMethod == 1 && fQT) return fQT->Index(cl);
  if (fMethod == 0 && fNQ) return fNQ->Index(cl);
  if (fSrcBmp->PixelFormat() == ie8p) {
    for (int32_t i = 0; i < fSrcBmp->GetPaletteLength(); ++i) {
      TRGB p = fSrcBmp->GetPalette(i);
      if (p.r == cl.r && p.g == cl.g && p.b == cl.b) return i;
    }
    return fSrcBmp->GetPaletteLength();
  }
  return 0;
}
