/*
 * Constructing a TIEQuantizer decides by which route colours become palette indices, and
 * GetRGBIndex later follows that same route. Paletted and gray sources take their palette or an
 * even ramp, and a 24-bit image with no more than NCol distinct colours gets an exact table. Any
 * other 24-bit image goes to TBoxQuantizer or TNeuralQuantizer, which do all their work in the
 * constructor: read the pixels, fill ColorMap, and build a lookup structure. Their Index methods
 * then only read that structure, so a lookup never changes the palette. Both quantisers read scan
 * lines as TRGB, which is why they are created for ie24RGB sources alone.
 */
#include "imaging/core/bitmap/IEQuantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <immintrin.h>
#include <type_traits>
#include <unordered_map>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"

// Outside the anonymous namespace: TBoxQuantizer, declared in the header, holds these.
struct TQuantColorBox {
  // Squared deviation from the mean, summed over the three channels and divided by the pixel count
  // of the whole image, so that boxes of different sizes compare directly. Zero marks a box that
  // is not to be split.
  double Variance = 0;
  // In histogram steps (0..31), not in 0..255 values.
  double Mean[3] = {0, 0, 0};
  uint32_t Count = 0;
  // One count per channel and step for the pixels inside the box; each channel's counts add up to
  // Count.
  uint32_t Hist[3][32] = {};
  // Half-open ranges: Lo belongs to the box, Hi does not.
  int32_t Lo[3] = {0, 0, 0}, Hi[3] = {32, 32, 32};
};

namespace {

// Packs the top five bits of each channel into a cell number 0..32767. Example: (255, 128, 8)
// gives steps 31, 16 and 1, so 31744 + 512 + 1 = 32257.
inline int32_t Cell(const TRGB& c) { return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); }

}  // namespace

// Starts with one box around all pixels and keeps cutting the box of greatest variance in two;
// each final box becomes one palette entry, its mean colour.
class TBoxQuantizer {
 public:
  TBoxQuantizer(TIEBitmap* Src, TRGB* ColorMap, int32_t MaxColors) {
    Hist.assign(32768, 0);
    Map.assign(32768, 0);
    TotalPixels = double(Src->Width()) * Src->Height();
    // Box numbers are stored in bytes and Boxes has 256 slots, so a larger request fills just the
    // first 256 entries of ColorMap. On the early return below Map stays zero and Index answers 0.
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
    // Count and TotalPixels must be set before Stats, which divides by both.
    b0.Count = uint32_t(TotalPixels);
    Stats(b0);
    BoxCount = 1;
    // The upper half of a successful split takes the next free slot. A box that cannot be cut has
    // its variance zeroed so that it is not picked again; without that the loop would not end.
    // When no positive variance is left the palette stays shorter than MaxC.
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
    // The mean is rounded to a whole step before it is scaled back: 15.6 becomes 16 and then 128.
    // The highest step, 31, gives 248, so pure white comes out as 248.
    for (int32_t i = 0; i < BoxCount; ++i)
      ColorMap[i] = MakeRGB(uint8_t(IERound(Boxes[i].Mean[0]) * 8), uint8_t(IERound(Boxes[i].Mean[1]) * 8),
                            uint8_t(IERound(Boxes[i].Mean[2]) * 8));
    // Boxes do not overlap, so the order of this loop does not matter. Trimming drops only cells
    // without pixels; such cells may lie in no box and keep index 0, while every colour of the
    // source finds its own box.
    for (int32_t i = 0; i < BoxCount; ++i) {
      const TQuantColorBox& b = Boxes[i];
      for (int32_t r = b.Lo[0]; r < b.Hi[0]; ++r)
        for (int32_t g = b.Lo[1]; g < b.Hi[1]; ++g)
          for (int32_t bl = b.Lo[2]; bl < b.Hi[2]; ++bl) Map[size_t((r << 10) | (g << 5) | bl)] = uint8_t(i);
    }
  }
  int32_t Index(const TRGB& c) const { return Map[size_t(Cell(c))]; }

 private:
  // Uses sum(v * v) - mean * mean * count in place of a second pass over the deviations. Two
  // pixels at 10 and two at 14: s1 = 48, s2 = 592, mean 12, and 592 - 576 = 16, which is 4 times 2
  // squared.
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
  // Looks for the best cut of box along channel c and builds both halves. The box itself is not
  // changed, so Split can try all three channels; after a false result lo and hi are half-filled
  // and must not be used.
  bool AxisSplit(const TQuantColorBox& box, int c, TQuantColorBox& lo, TQuantColorBox& hi) {
    if (box.Hi[c] == box.Lo[c] + 1) return false;
    // Only cuts between the midpoint of lower edge and mean and the midpoint of mean and upper
    // edge are tried. For a range 0..32 with mean 12 that is 6 to 22.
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
      // Nothing lies above f any more; going on would divide by zero in the score. If this happens
      // at the first f, cutCount is still the full count, hi comes out empty and the split is
      // refused.
      if (below == box.Count) break;
      acc += double(box.Hist[c][f]) * f / box.Count;
      double score = below / (box.Count - below) * (box.Mean[c] - acc) * (box.Mean[c] - acc);
      if (score > best) {
        best = score;
        cut = f;
        cutCount = below;
      }
    }
    // Step f itself belongs to the lower half, so the exclusive bound is one further.
    ++cut;
    lo = box;
    hi = box;
    lo.Count = uint32_t(cutCount);
    lo.Hi[c] = cut;
    hi.Count = box.Count - uint32_t(cutCount);
    hi.Lo[c] = cut;
    if (lo.Count == 0 || hi.Count == 0) return false;
    // A cut in one channel changes the counts of the other two as well, so the lower half is
    // recounted from the joint histogram. The upper half began as a copy of the parent and needs
    // only a subtraction.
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
    // Shrinks each half to the steps that hold pixels, keeping at least one step per channel. The
    // trimmed width is what lets a later AxisSplit recognise a channel with nothing to cut.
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
  // Cuts box i along the channel that leaves the least variance in the two halves. The lower half
  // replaces box i and the upper one goes to j, which must be a free slot; on false neither slot
  // is touched.
  bool Split(int32_t i, int32_t j) {
    TQuantColorBox& box = Boxes[i];
    if (box.Variance == 0 || box.Count == 0) return false;
    // Above any real score: a channel spanning 0..31 has a variance of at most 240.25, so three
    // channels stay below 721.
    constexpr double kFail = 17523.6;
    TQuantColorBox lo[3], hi[3];
    double score[3];
    for (int c = 0; c < 3; ++c)
      score[c] = AxisSplit(box, c, lo[c], hi[c]) ? lo[c].Variance + hi[c].Variance : kFail;
    int c = -1;
    // On equal scores red goes before green and green before blue.
    if (score[0] < kFail && score[0] <= score[1] && score[0] <= score[2]) c = 0;
    else if (score[1] < kFail && score[1] <= score[0] && score[1] <= score[2]) c = 1;
    else if (score[2] < kFail) c = 2;
    if (c < 0) return false;
    Boxes[i] = lo[c];
    Boxes[j] = hi[c];
    return true;
  }

  // Pixels per cell for the whole image; it stays unchanged while boxes are split.
  std::vector<uint32_t> Hist;
  // Cell number to box number, which is also the ColorMap index.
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
  // From here the factor rises in a straight line: 2 at 2000 pixels, reaching its limit of 30 at
  // somewhat over 300,000.
  if (Pixels < 2000) return 1;
  // Halves go to the even neighbour (76,000 pixels: 8.5 gives 8).
  const double f = double(IERound((13.0 * double(Pixels) - 26000.0) / 148000.0 + 2.0));
  return int32_t(std::clamp(f, 1.0, 30.0));
}

class TNeuralQuantizer {
 public:
  // The order of the steps matters. Learn works on values scaled by 16, Unbias brings them back to
  // bytes and records each neuron's palette position, and ColorMap is filled before BuildIndex
  // sorts the neurons by green.
  TNeuralQuantizer(TIEBitmap* Src, TRGB* ColorMap, int32_t Quality, int32_t NetSize) : N(std::max(NetSize, 0)) {
    Net.resize(size_t(N));
    // One weight per distance up to the starting radius N / 8; the radius only shrinks afterwards,
    // so the table never has to grow.
    RadPower.assign(size_t(std::max(N / 8, 1)), 0);
    const int64_t pixels = int64_t(Src->Width()) * Src->Height();
    if (Quality == -1)
      SampleFactor = NeuralSampleFactor(pixels);
    else
      // A quality outside 0..100 would give a factor of 0 or below (a division by zero,
      // or sampling backwards): the factor is kept in its range.
      SampleFactor = std::clamp(int32_t(double(100 - int64_t(Quality)) / 100.0 * 29.0) + 1, 1, 30);
    // The neurons start as an even gray ramp: with N = 256, neuron 128 gets 2048, which is gray
    // 128 scaled by 16.
    for (int32_t i = 0; i < N; ++i) {
      const int32_t v = int32_t((int64_t(i) << (NetBiasShift + 8)) / N);
      Net[size_t(i)] = {v, v, v, i};
    }
    if (N > 0) Learn(Src);
    Unbias();
    for (int32_t i = 0; i < N; ++i) ColorMap[i] = MakeRGB(uint8_t(Net[size_t(i)].r), uint8_t(Net[size_t(i)].g), uint8_t(Net[size_t(i)].b));
    BuildIndex();
  }

  // Finds the neuron with the smallest sum of absolute channel differences, walking outwards in
  // both directions from the entry for this green. An empty network gives -1.
  int32_t Index(const TRGB& c) const {
    if (N == 0) return -1;
    // The largest possible distance is 765, so the first neuron looked at is accepted.
    int32_t bestd = 1000, best = -1;
    int32_t i = NetIndex[c.g], j = i - 1;
    while (i < N || j >= 0) {
      if (i < N) {
        const TNeuron& p = Net[size_t(i)];
        int32_t dist = p.g - c.g;
        // The neurons are sorted by green, so once the green difference alone reaches the best
        // distance nothing further this way can win. The difference is still signed here: a neuron
        // on the near side gives a negative value and does not end the walk.
        if (dist >= bestd) {
          i = N;
        } else {
          ++i;
          dist = std::abs(dist) + std::abs(p.b - c.b);
          if (dist < bestd) {
            dist += std::abs(p.r - c.r);
            if (dist < bestd) {
              bestd = dist;
              // The palette position recorded before sorting, not the place in Net.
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

  // The network during learning, one array per channel, and each neuron's frequency and
  // bias. The bias only ever changes by multiples of 1 << GammaShift, so it is kept in
  // those units (BiasUnits = bias >> GammaShift, exactly), and bias >> 12 is
  // BiasUnits >> 2. The frequency stays within 0 .. IntBias + Beta (it decays by a 1024th
  // and a win adds Beta), and a bias moves by at most Beta units a sample either way:
  // below kNarrowSamples samples every value fits 32 bits, above them the bias takes 64.
  static constexpr int64_t kNarrowSamples = (INT32_MAX - IntBias) / (2 * Beta);
  template <typename TBias>
  struct TLearnState {
    // Separate arrays let the vector code load eight neighbouring neurons at once.
    std::vector<int32_t> b, g, r, freq;
    std::vector<TBias> bias;
  };

  // The neuron that learns the sample: the one nearest after its bias (the first of equal
  // ones); every neuron's frequency decays, the nearest one's is raised. Neurons From..N-1
  // here, continuing the minima found below From.
  template <typename TBias>
  static void ContestPlain(TLearnState<TBias>& S, int32_t From, int32_t To, int32_t b, int32_t g, int32_t r,
                           int32_t& bestd, int32_t& bestpos, int64_t& bestbiasd, int32_t& bestbiaspos) {
    for (int32_t i = From; i < To; ++i) {
      const size_t k = size_t(i);
      const int32_t dist = std::abs(S.b[k] - b) + std::abs(S.g[k] - g) + std::abs(S.r[k] - r);
      if (dist < bestd) {
        bestd = dist;
        bestpos = i;
      }
      // The shift comes to 2, so one win (bias -64) makes a neuron look 16 units further away, one
      // 8-bit step in one channel.
      const int64_t biasdist = dist - int64_t(S.bias[k] >> (IntBiasShift - NetBiasShift - GammaShift));
      if (biasdist < bestbiasd) {
        bestbiasd = biasdist;
        bestbiaspos = i;
      }
      // What the frequency loses the bias gains, and a win moves Beta the other way, so the sum of
      // the two stays at its starting value for each neuron. Neurons that seldom win thus become
      // easier to choose.
      const int32_t betafreq = S.freq[k] >> BetaShift;
      S.freq[k] -= betafreq;
      S.bias[k] += betafreq;
    }
  }

  // The same over the first N8 neurons (a multiple of 8), eight at a time: per lane the
  // first minimum, then the lowest neuron among the lanes' equal minima.
  __attribute__((target("avx2"))) static void ContestAvx2(TLearnState<int32_t>& S, int32_t N8, int32_t b, int32_t g,
                                                          int32_t r, int32_t& bestd, int32_t& bestpos,
                                                          int64_t& bestbiasd, int32_t& bestbiaspos) {
    // Must give the same minima and the same freq and bias updates as ContestPlain, or the palette
    // would depend on the processor. The lanes are 32 bits wide, hence the int32_t state.
    const __m256i vb = _mm256_set1_epi32(b), vg = _mm256_set1_epi32(g), vr = _mm256_set1_epi32(r);
    __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i minD = _mm256_set1_epi32(INT32_MAX), minDAt = _mm256_setzero_si256();
    __m256i minB = _mm256_set1_epi32(INT32_MAX), minBAt = _mm256_setzero_si256();
    for (int32_t i = 0; i < N8; i += 8) {
      const size_t k = size_t(i);
      const __m256i nb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&S.b[k]));
      const __m256i ng = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&S.g[k]));
      const __m256i nr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&S.r[k]));
      const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(nb, vb)),
                                                          _mm256_abs_epi32(_mm256_sub_epi32(ng, vg))),
                                         _mm256_abs_epi32(_mm256_sub_epi32(nr, vr)));
      __m256i* pf = reinterpret_cast<__m256i*>(&S.freq[k]);
      __m256i* pb = reinterpret_cast<__m256i*>(&S.bias[k]);
      const __m256i f = _mm256_loadu_si256(pf), bias = _mm256_loadu_si256(pb);
      const __m256i bd = _mm256_sub_epi32(d, _mm256_srai_epi32(bias, IntBiasShift - NetBiasShift - GammaShift));
      const __m256i ltD = _mm256_cmpgt_epi32(minD, d), ltB = _mm256_cmpgt_epi32(minB, bd);
      minD = _mm256_blendv_epi8(minD, d, ltD);
      minDAt = _mm256_blendv_epi8(minDAt, lane, ltD);
      minB = _mm256_blendv_epi8(minB, bd, ltB);
      minBAt = _mm256_blendv_epi8(minBAt, lane, ltB);
      const __m256i betafreq = _mm256_srai_epi32(f, BetaShift);
      _mm256_storeu_si256(pf, _mm256_sub_epi32(f, betafreq));
      _mm256_storeu_si256(pb, _mm256_add_epi32(bias, betafreq));
      lane = _mm256_add_epi32(lane, eight);
    }
    alignas(32) int32_t vd[8], vdAt[8], vbd[8], vbdAt[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(vd), minD);
    _mm256_store_si256(reinterpret_cast<__m256i*>(vdAt), minDAt);
    _mm256_store_si256(reinterpret_cast<__m256i*>(vbd), minB);
    _mm256_store_si256(reinterpret_cast<__m256i*>(vbdAt), minBAt);
    // Lane order is not neuron order: if lane 2 holds neuron 10 and lane 5 holds neuron 5 at equal
    // distance, neuron 5 must win, as it would in a plain loop.
    for (int j = 0; j < 8; ++j) {
      if (vd[j] < bestd || (vd[j] == bestd && vdAt[j] < bestpos)) {
        bestd = vd[j];
        bestpos = vdAt[j];
      }
      if (vbd[j] < bestbiasd || (vbd[j] == bestbiasd && vbdAt[j] < bestbiaspos)) {
        bestbiasd = vbd[j];
        bestbiaspos = vbdAt[j];
      }
    }
  }

  // Two different winners are involved: the truly nearest neuron has its frequency raised, while
  // the one nearest after bias is returned and gets trained. Needs N > 0, since bestpos would
  // otherwise stay -1.
  template <typename TBias>
  int32_t Contest(TLearnState<TBias>& S, int32_t b, int32_t g, int32_t r) {
    int32_t bestd = INT32_MAX, bestpos = -1, bestbiaspos = -1;
    int64_t bestbiasd = INT64_MAX;
    int32_t done = 0;
    if constexpr (std::is_same_v<TBias, int32_t>) {
      static const bool avx2 = __builtin_cpu_supports("avx2");
      if (avx2 && N >= 8) {
        // Whole groups of eight go to the vector code and the rest to ContestPlain: with N = 250,
        // 248 and then 2.
        done = N & ~7;
        ContestAvx2(S, done, b, g, r, bestd, bestpos, bestbiasd, bestbiaspos);
      }
    }
    ContestPlain(S, done, N, b, g, r, bestd, bestpos, bestbiasd, bestbiaspos);
    S.freq[size_t(bestpos)] += Beta;
    S.bias[size_t(bestpos)] -= BetaGamma >> GammaShift;
    return bestbiaspos;
  }

  // Moves neuron i towards the sample by alpha / 1024 of the distance. At the starting alpha it
  // lands exactly on the sample.
  template <typename TBias>
  static void AlterSingle(TLearnState<TBias>& S, int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r) {
    const size_t k = size_t(i);
    S.b[k] -= (alpha * (S.b[k] - b)) / InitAlpha;
    S.g[k] -= (alpha * (S.g[k] - g)) / InitAlpha;
    S.r[k] -= (alpha * (S.r[k] - r)) / InitAlpha;
  }

  // Pulls the neurons on both sides of i along, less the further away they are. lo and hi are
  // exclusive, so the reach is rad - 1 places, cut off at the ends of the network; when one side
  // runs out the other goes on.
  template <typename TBias>
  void AlterNeighbours(TLearnState<TBias>& S, int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
    const int32_t lo = std::max(i - rad, -1), hi = std::min(i + rad, N);
    int32_t j = i + 1, k = i - 1, m = 1;
    auto move = [&](size_t p, int64_t a) {
      S.b[p] -= int32_t((a * (S.b[p] - b)) / AlphaRadBias);
      S.g[p] -= int32_t((a * (S.g[p] - g)) / AlphaRadBias);
      S.r[p] -= int32_t((a * (S.r[p] - r)) / AlphaRadBias);
    };
    while (j < hi || k > lo) {
      const int64_t a = RadPower[size_t(m++)];
      if (j < hi) move(size_t(j++), a);
      if (k > lo) move(size_t(k--), a);
    }
  }

  // Weights fall off as a parabola: with rad = 32, distance 16 gets 256 * (1024 - 256) / 1024 =
  // 192, three quarters of alpha's full weight. A radius of 0 skips the loop and with it the
  // division by zero.
  void SetRadPower(int32_t rad, int32_t alpha) {
    for (int32_t i = 0; i < rad; ++i)
      RadPower[size_t(i)] = alpha * int32_t(((int64_t(rad) * rad - int64_t(i) * i) * RadBias) / (int64_t(rad) * rad));
  }

  // The bias width follows from the sample count, not the pixel count: 50 million pixels at factor
  // 30 still fit 32 bits, at factor 1 they need 64 and run without the vector code.
  void Learn(TIEBitmap* Src) {
    const int64_t samples = int64_t(Src->Width()) * Src->Height() / SampleFactor;
    if (samples <= kNarrowSamples) {
      TLearnState<int32_t> s;
      Learn(Src, s);
    } else {
      TLearnState<int64_t> s;
      Learn(Src, s);
    }
  }

  template <typename TBias>
  void Learn(TIEBitmap* Src, TLearnState<TBias>& S) {
    S.b.resize(size_t(N));
    S.g.resize(size_t(N));
    S.r.resize(size_t(N));
    S.freq.assign(size_t(N), IntBias / N);
    S.bias.assign(size_t(N), 0);
    for (int32_t i = 0; i < N; ++i) {
      const TNeuron& n = Net[size_t(i)];
      S.b[size_t(i)] = n.b, S.g[size_t(i)] = n.g, S.r[size_t(i)] = n.r;
    }
    const int32_t W = Src->Width(), H = Src->Height();
    const int64_t pixels = int64_t(W) * H;
    const int64_t lengthCount = pixels * 3;
    const int32_t alphaDec = 30 + (SampleFactor - 1) / 3;
    const int64_t samples = lengthCount / (3 * int64_t(SampleFactor));
    // Alpha and radius shrink about a hundred times over the run. The minimum of 1 keeps i % delta
    // valid when there are fewer than 100 samples.
    const int64_t delta = std::max<int64_t>(samples / Cycles, 1);
    int32_t alpha = InitAlpha;
    int32_t radius = (N / 8) << RadiusBiasShift;
    // A radius of 1 would reach no neighbour, as the bounds are exclusive, so anything below 2
    // (128 in 1/64 units) counts as 0. Networks of fewer than 16 neurons therefore train single
    // neurons from the start.
    auto radOf = [](int32_t rv) { return rv >= 128 ? rv >> RadiusBiasShift : 0; };
    int32_t rad = radOf(radius);
    SetRadPower(rad, alpha);
    int64_t step = 503;
    // A prime that does not divide the count shares no factor with the number of pixels, so the
    // walk jumps around the image and meets every pixel before it repeats one. 503 remains when
    // all three divide it.
    for (int64_t prime : {499, 491, 487})
      if (lengthCount % prime != 0) {
        step = prime;
        break;
      }
    int64_t pos = 0;
    for (int64_t i = 0; i < samples;) {
      // In an image smaller than the step, pos can stay beyond the last pixel after the single
      // subtraction below; the remainder by H brings the row back into the image.
      const int64_t row = (pos / W) % H, col = pos % W;
      const TRGB c = reinterpret_cast<const TRGB*>(Src->ScanLine(int32_t(row)))[col];
      const int32_t b = int32_t(c.b) << NetBiasShift, g = int32_t(c.g) << NetBiasShift, r = int32_t(c.r) << NetBiasShift;
      const int32_t j = Contest(S, b, g, r);
      AlterSingle(S, alpha, j, b, g, r);
      if (rad) AlterNeighbours(S, rad, j, b, g, r);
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
    for (int32_t i = 0; i < N; ++i) {
      TNeuron& n = Net[size_t(i)];
      n.b = S.b[size_t(i)], n.g = S.g[size_t(i)], n.r = S.r[size_t(i)];
    }
  }

  void Unbias() {
    for (int32_t i = 0; i < N; ++i) {
      TNeuron& n = Net[size_t(i)];
      // Rounds to the nearest byte by adding 8 before dividing by 16. The clamp is needed: in a
      // network of 1024 an untrained last neuron holds 4092, which would round to 256.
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
      // The swap carries index along, so a sorted neuron still knows its palette entry.
      if (i != smallpos) std::swap(Net[size_t(i)], Net[size_t(smallpos)]);
      // A new green closes the previous run, and unused greens in between point to the first
      // neuron of the new one. Sorted greens 10, 10, 10, 20 give NetIndex[10] = 1,
      // NetIndex[11..19] = 3 and NetIndex[20] = 3.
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
  std::vector<int32_t> RadPower;
  std::array<int32_t, 256> NetIndex{};
};

// ---------------------------------------------------------------------------------------

TIEQuantizer::TIEQuantizer(TIEBitmap* SrcBitmap, TRGB* ColorMap, int32_t NCol)
    : fNCol(std::clamp(NCol, 0, MaxQuantizerColors)), fSrcBmp(SrcBitmap) {
  fGrayScale = SrcBitmap->IsGrayScale();
  TIEPixelFormat pf = SrcBitmap->PixelFormat();
  // These sources are not quantised. One that is neither paletted nor gray leaves ColorMap
  // untouched, and GetRGBIndex then answers 0.
  if (fGrayScale || pf != ie24RGB) {
    if (pf == ie8p) {
      for (int32_t i = 0; i < fNCol; ++i) ColorMap[i] = SrcBitmap->GetPalette(i);
    } else if (fGrayScale) {
      for (int32_t i = 0; i < fNCol; ++i) {
        // Four entries give 0, 64, 128 and 192, the lower ends of the ranges that GetRGBIndex
        // computes for gray sources.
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
      // A further new colour with the table already full: the break leaves this row and the exact
      // flag ends the outer loop. With NCol = 0 the first pixel gets here.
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
  // Setting -1 chooses by palette size, boxes below 128 colours and the network from 128 up; 1
  // forces boxes, and other values select the network.
  fMethod = (algorithm == -1 && fNCol < 128) || algorithm == 1 ? 1 : 0;
  if (fMethod == 1)
    fQT = std::make_unique<TBoxQuantizer>(SrcBitmap, ColorMap, fNCol);
  else
    fNQ = std::make_unique<TNeuralQuantizer>(SrcBitmap, ColorMap, settings.ColorReductionQuality, fNCol);
}

// Defined here, where both quantiser classes are complete, because unique_ptr needs the full type
// to delete them.
TIEQuantizer::~TIEQuantizer() = default;

// The tests follow the constructor's choice of route. What an unmatched colour returns depends on
// that route: -1 from the exact table, the palette length for a paletted source, and the nearest
// or assigned entry from a quantiser.
int32_t TIEQuantizer::GetRGBIndex(const TRGB& cl) {
  if (fHasSQ) {
    // The table's colours are distinct: the map gives the one equal entry.
    const auto it = fSQIndex.find((uint32_t(cl.r) << 16) | (uint32_t(cl.g) << 8) | cl.b);
    return it == fSQIndex.end() ? -1 : it->second;
  }
  if (fGrayScale) return fNCol == 0 ? 0 : int32_t(cl.r * fNCol / 256);
  if (fMethod == 1 && fQT) return fQT->Index(cl);
  if (fMethod == 0 && fNQ) return fNQ->Index(cl);
  // Reads the source's palette at each call, so the bitmap must still exist here. Of equal entries
  // the first is returned.
  if (fSrcBmp->PixelFormat() == ie8p) {
    for (int32_t i = 0; i < fSrcBmp->GetPaletteLength(); ++i) {
      TRGB p = fSrcBmp->GetPalette(i);
      if (p.r == cl.r && p.g == cl.g && p.b == cl.b) return i;
    }
    return fSrcBmp->GetPaletteLength();
  }
  return 0;
}
