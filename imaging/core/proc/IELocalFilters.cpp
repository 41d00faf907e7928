// The median and Wallis filters.
#include "imaging/core/proc/IELocalFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/proc/IEProcUtils.h"

namespace {

// The weights add up to 256, so white gives 255 and the result always indexes a 256-entry
// histogram.
inline int32_t Lum(const TRGB& c) { return (54 * c.r + 182 * c.g + 20 * c.b) >> 8; }

// One quartile of a sliding histogram: the level V and the count of window pixels below it.
struct TQuartile {
  // Targets are set by the caller before Start. From then on Below must equal the sum of Hist[0]
  // to Hist[V - 1]; the sliding updates rely on it.
  int64_t Target;
  int32_t V = 0;
  int64_t Below = 0;
  // The smallest level whose cumulative count exceeds the target.
  void Start(const uint32_t* Hist) {
    int64_t cum = 0;
    V = 255;
    Below = 0;
    for (int32_t v = 0; v < 256; ++v) {
      if (cum + Hist[v] > Target) {
        V = v;
        Below = cum;
        return;
      }
      cum += Hist[v];
    }
    // Reached when the target is not below the number of pixels: V stays 255 and Below counts the
    // levels under it.
    Below = cum - Hist[255];
  }
  void Removed(int32_t l) {
    // Only levels under V are in Below, so a pixel at V itself changes nothing here. V stays put
    // until Settle.
    if (l < V) --Below;
  }
  void Added(int32_t l) {
    if (l < V) ++Below;
  }
  // Up while the count stays short of the target, down while it reaches it.
  void Settle(const uint32_t* Hist) {
    // Call it once the histogram and Below both reflect the new window. Afterwards Below is under
    // Target unless V is 0, and Below + Hist[V] reaches Target unless V is 255. Neighbouring
    // windows differ little, so few steps are needed.
    if (Below < Target) {
      while (V < 255 && Below + Hist[V] < Target) Below += Hist[V++];
    } else {
      while (V > 0 && Below >= Target) Below -= Hist[--V];
    }
  }
};

}  // namespace

// One window slides over the picture for all three operations, carrying channel sums and a
// luminance histogram along; MedianOp decides what is made of them. Results go to a separate
// buffer, so later windows still see source pixels.
bool MedianFilterBitmap(TIEBitmap* Bitmap, int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast,
                        int32_t Multiplier, int32_t Threshold, TIEMedFilType MedianOp, TObject* Sender,
                        const TIEProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB || Bitmap->IsEmpty()) return false;
  // The neighbour mean divides by N - 1: a window needs two pixels and no negative side.
  if (WindowX <= 0 || WindowY <= 0 || int64_t(WindowX) * WindowY < 2) return false;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int64_t N = int64_t(WindowX) * WindowY;
  const int32_t hx = WindowX / 2, hy = WindowY / 2;
  // For a 3 x 3 window the targets are 2, 4 and 6 of 9 pixels.
  TQuartile q1{N / 4}, qm{N / 2}, q3{(N / 4) * 3};
  // Brightness 50 adds nothing, 0 gives -255 and 100 gives 255.
  const double Boff = (double(Brightness) - 50) * 5.1;
  const int64_t Level = TruncToInt(Threshold * 2.56);
  double G = 0, Hk = 0;
  if (MedianOp == mfMedianFilter) {
    // Here Threshold shifts the quartile targets, and q3 uses the q1 target already shifted, so
    // the order counts. Threshold 75 with 25 pixels gives k = 0.5: q1 goes from 6 to 3, q3 from 18
    // to 19.
    const double k = (double(Threshold) - 50) * 0.02;
    q1.Target = N / 4 - TruncToInt(k * double(N / 4));
    q3.Target = (N / 4) * 3 + TruncToInt(k * double(q1.Target));
  } else if (MedianOp == mfSharpen) {
    G = (5.36 - 0.04 * Multiplier) * double(N - 1) + 1;
    // Dividing by G - N keeps a flat area at its level, since c * G - c * N is scaled back to c.
    // With N = 9 and Multiplier 100, G is 11.88: a channel of 100 beside a neighbour of 90 becomes
    // 378 / 2.88, cut to 131, at Brightness 50.
    Hk = 1 / (G - double(N));
  } else {
    G = double(N);
    Hk = Contrast * 0.5 / double(N - 1);
  }
  // The source rows as one block (a file-backed row is valid only until the next is read).
  std::vector<TRGB> src(size_t(W) * size_t(H)), out;
  for (int32_t y = 0; y < H; ++y) std::memcpy(&src[size_t(y) * size_t(W)], Bitmap->ScanLine(y), size_t(W) * 3);
  // Sets what pixels without a window of their own end up with: white for edge extraction, their
  // source colour otherwise.
  if (MedianOp == mfEdgeExtract) out.assign(src.size(), MakeRGB(255, 255, 255));
  else out = src;
  auto at = [&](int32_t x, int32_t y) -> const TRGB& { return src[size_t(y) * size_t(W) + size_t(x)]; };
  // The levels the histograms count, once per pixel.
  std::vector<uint8_t> lum(src.size());
  for (size_t i = 0; i < src.size(); ++i) lum[i] = uint8_t(Lum(src[i]));
  auto lumAt = [&](int32_t x, int32_t y) -> int32_t { return lum[size_t(y) * size_t(W) + size_t(x)]; };
  // Per row of windows: the channel sums of each window column, and of the window itself
  // as it slides (integer sums: the same however they are grouped).
  std::vector<int64_t> colSum(size_t(W) * 3);
  int64_t winSum[3] = {0, 0, 0};
  uint32_t hist[256];
  for (int32_t y = hy; y <= H - hy - 1 && y - hy + WindowY <= H; ++y) {
    const int32_t top = y - hy;
    // Summed afresh for each row of windows; the window sums then need only one column added and
    // one taken off per step.
    std::fill(colSum.begin(), colSum.end(), 0);
    for (int32_t j = 0; j < WindowY; ++j) {
      const TRGB* row = &src[size_t(top + j) * size_t(W)];
      for (int32_t i = 0; i < W; ++i) {
        colSum[size_t(i) * 3] += row[i].r;
        colSum[size_t(i) * 3 + 1] += row[i].g;
        colSum[size_t(i) * 3 + 2] += row[i].b;
      }
    }
    for (int32_t x = hx; x <= W - hx - 2 && x - hx + WindowX <= W; ++x) {
      const int32_t left = x - hx;
      if (x == hx) {
        for (int c = 0; c < 3; ++c) {
          winSum[c] = 0;
          for (int32_t i = 0; i < WindowX; ++i) winSum[c] += colSum[size_t(left + i) * 3 + size_t(c)];
        }
      } else {
        for (int c = 0; c < 3; ++c)
          winSum[c] += colSum[size_t(left + WindowX - 1) * 3 + size_t(c)] - colSum[size_t(left - 1) * 3 + size_t(c)];
      }
      if (x == hx) {
        std::fill(hist, hist + 256, 0u);
        for (int32_t j = 0; j < WindowY; ++j)
          for (int32_t i = 0; i < WindowX; ++i) ++hist[lumAt(left + i, top + j)];
        for (TQuartile* q : {&q1, &qm, &q3}) q->Start(hist);
      } else {
        // The column left of the window leaves and its new last column enters. Histogram and Below
        // change together for each pixel, and Settle waits until the whole column is exchanged.
        for (int32_t j = 0; j < WindowY; ++j) {
          const int32_t lo = lumAt(left - 1, top + j), hi = lumAt(left + WindowX - 1, top + j);
          --hist[lo];
          ++hist[hi];
          for (TQuartile* q : {&q1, &qm, &q3}) {
            q->Removed(lo);
            q->Added(hi);
          }
        }
        for (TQuartile* q : {&q1, &qm, &q3}) q->Settle(hist);
      }
      const TRGB c = at(x, y);
      const int32_t MED = qm.V, iqr = q3.V - q1.V;
      // The window pixel (centre excluded) nearest to the mean of the others.
      auto nearest = [&]() {
        // Taking the centre out of the sums means an isolated speck does not pull the mean towards
        // itself.
        const int64_t s[3] = {winSum[0] - c.r, winSum[1] - c.g, winSum[2] - c.b};
        const double inv = 1.0 / double(N - 1);
        const int32_t m[3] = {ClampByte(TruncToInt(double(s[0]) * inv)), ClampByte(TruncToInt(double(s[1]) * inv)),
                              ClampByte(TruncToInt(double(s[2]) * inv))};
        // The first pixel of the smallest distance, in window order; the centre is window
        // pixel (hx, hy).
        const TRGB* best = nullptr;
        int32_t bestD = INT32_MAX;
        // A distance of 0 cannot be beaten, so both loops stop there. The strict comparison below
        // keeps the first of equally near pixels.
        for (int32_t j = 0; j < WindowY && bestD != 0; ++j) {
          const TRGB* row = &src[size_t(top + j) * size_t(W) + size_t(left)];
          for (int32_t i = 0; i < WindowX; ++i) {
            const int32_t d = std::abs(row[i].r - m[0]) + std::abs(row[i].g - m[1]) + std::abs(row[i].b - m[2]);
            if (d < bestD && (i != hx || j != hy)) {
              bestD = d;
              best = &row[i];
              if (d == 0) break;
            }
          }
        }
        return best ? *best : MakeRGB(255, 255, 255);
      };
      TRGB& o = out[size_t(y) * size_t(W) + size_t(x)];
      if (MedianOp == mfMedianFilter) {
        // A pixel stays only if all three channels lie closer to the median than the quartile
        // distance. In a flat window that distance is 0, the strict test fails and the neighbour
        // is taken; a Level of 0 replaces every pixel.
        if (Level != 0 && std::abs(c.g - MED) < iqr && std::abs(c.r - MED) < iqr && std::abs(c.b - MED) < iqr)
          o = c;
        else
          o = nearest();
      } else if (MedianOp == mfSharpen) {
        const TRGB n = nearest();
        auto ch = [&](uint8_t cv, uint8_t nv) {
          return ClampByte(TruncToInt((cv * G - nv * double(N)) * Hk + Boff));
        };
        o = MakeRGB(ch(c.r, n.r), ch(c.g, n.g), ch(c.b, n.b));
      } else {
        // Compares the centre's green with the luminance median, scaled by Contrast. With
        // Threshold 50 Level is 128, so v of 128 and more turns black and 127 and less white.
        const int32_t v = ClampByte(TruncToInt((c.g * G - MED * double(N)) * Hk + Boff));
        const uint8_t e = 255 - v < Level ? 0 : 255;
        o = MakeRGB(e, e, e);
      }
    }
    if (OnProgress && y % 10 == 0) OnProgress(Sender, TruncToInt(double(y) / H * 100) + 1);
  }
  // The bitmap is written only here, so it still holds the source while OnProgress is being
  // called.
  for (int32_t y = 0; y < H; ++y) std::memcpy(Bitmap->ScanLine(y), &out[size_t(y) * size_t(W)], size_t(W) * 3);
  return true;
}

// Shifts the lightness of each pixel towards a wanted mean and spread, judged by the window around
// it; hue and saturation go through unchanged. Running column sums make the cost per pixel
// independent of the window size.
bool WallisFilterBitmap(TIEBitmap* Bitmap, int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev,
                        int32_t InGain, int32_t Edge, int32_t Limit, bool Thresholding, TObject* Sender,
                        const TIEProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB || Bitmap->IsEmpty()) return false;
  constexpr int32_t Pad = 15;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int64_t PW = int64_t(W) + 2 * Pad, PH = int64_t(H) + 2 * Pad;
  std::vector<TRGB> src(size_t(W) * size_t(H));
  for (int32_t y = 0; y < H; ++y) std::memcpy(&src[size_t(y) * size_t(W)], Bitmap->ScanLine(y), size_t(W) * 3);
  // Hue, saturation and lightness of every source pixel; the padding repeats the edges.
  std::vector<double> hue(src.size()), sat(src.size()), lig(src.size());
  for (size_t i = 0; i < src.size(); ++i) RGBToHSL(src[i], hue[i], sat[i], lig[i]);
  // Turns padded coordinates into a source index, so the border needs no copy: px 0 to 15 all give
  // column 0.
  auto idx = [&](int64_t px, int64_t py) {
    return size_t(std::clamp<int64_t>(py - Pad, 0, H - 1)) * size_t(W) + size_t(std::clamp<int64_t>(px - Pad, 0, W - 1));
  };
  const double m = double(std::min(W, H)) + 29;
  // The window is a percentage of the shorter side plus 29, at least 21. A 100 x 200 picture with
  // WinWidth 25 gives 32.25, cut to 32, and hw = 16.
  const int64_t ww = std::max<int64_t>(TruncToInt(WinWidth / 100.0 * m), 21);
  const int64_t wh = std::max<int64_t>(TruncToInt(WinHeight / 100.0 * m), 21);
  const int64_t hw = (ww + 1) / 2, hh = (wh + 1) / 2;
  const double K = double(ww) * double(wh);
  const double md = Mean / 100.0, sd = StDev * 3 / 100.0, A = InGain, b = Edge / 100.0, lim = Limit * 6 / 100.0;
  // Pixels no window reaches keep their colour.
  std::vector<TRGB> out = src;
  const TRGB white = MakeRGB(255, 255, 255), black = MakeRGB(0, 0, 0);
  // Windows wider or taller than the padded picture fit nowhere.
  if (ww <= PW && wh <= PH) {
    // Per padded column, the sum of the lightness and of its squares over the window's rows:
    // enough for mean and deviation.
    std::vector<double> c1(size_t(PW), 0.0), c2(size_t(PW), 0.0);
    for (int64_t y = 0; y < wh; ++y)
      for (int64_t x = 0; x < PW; ++x) {
        const double l = lig[idx(x, y)];
        c1[size_t(x)] += l;
        c2[size_t(x)] += l * l;
      }
    for (int64_t y = 0; y < PH; ++y) {
      if (y - hh >= 0 && y + hh <= PH - 1) {
        double S1 = 0, S2 = 0;
        for (int64_t x = 0; x < ww; ++x) {
          S1 += c1[size_t(x)];
          S2 += c2[size_t(x)];
        }
        for (int64_t x = 0; x < PW; ++x) {
          const size_t si = idx(x, y);
          TRGB& o = out[si];
          // Too near the side for a whole window. The continue also skips the slide at the end of
          // the loop, so S1 and S2 still hold the first ww columns when x reaches hw.
          if (x < hw || x > PW - 1 - hw) {
            o = Thresholding ? white : src[si];
            continue;
          }
          const double mean = S1 / K;
          // The added 1 keeps the root's argument positive where rounding takes the variance of a
          // flat window just below 0.
          double s = std::sqrt(S2 / K - mean * mean + 1);
          if (s > lim) s = lim;
          // The small constant avoids 0 / 0 when InGain and StDev are both 0. With InGain 1, StDev
          // 10 (sd = 0.3) and s = 1 the factor is about 0.23.
          const double r = A * sd / (A * s + sd + 0.00001);
          // Edge picks the level the result is centred on: 0 the local mean, 100 the wanted one.
          // Mean 60, Edge 50 and a local mean of 0.4 give 0.5; a pixel of 0.6 with the factor 0.23
          // then ends near 0.546, white when thresholding.
          double L = (lig[si] - mean) * r + b * md + (1 - b) * mean;
          L = L > 0 ? (L < 1 ? L : 1) : 0;  // NaN as 0
          if (Thresholding) o = L <= 0.5 ? black : white;
          else o = HSLToRGB(hue[si], sat[si], L);
          // Slides only after use. The entering column stays inside the padded row because ww is
          // at most 2 * hw.
          S1 = S1 + c1[size_t(x - hw + ww)] - c1[size_t(x - hw)];
          S2 = S2 + c2[size_t(x - hw + ww)] - c2[size_t(x - hw)];
        }
        // Prepares the column sums for the next row, so it must follow the pixel loop, which still
        // needs the present ones.
        for (int64_t x = 0; x < PW; ++x) {
          const double lo = lig[idx(x, y - hh)], hi = lig[idx(x, y + hh)];
          c1[size_t(x)] = c1[size_t(x)] - lo + hi;
          c2[size_t(x)] = c2[size_t(x)] - lo * lo + hi * hi;
        }
      }
      if (OnProgress) OnProgress(Sender, TruncToInt(double(y) / double(PH) * 100) + 1);
    }
  }
  for (int32_t y = 0; y < H; ++y) std::memcpy(Bitmap->ScanLine(y), &out[size_t(y) * size_t(W)], size_t(W) * 3);
  return true;
}
