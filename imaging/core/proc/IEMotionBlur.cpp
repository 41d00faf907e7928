// The directional blur. Tap k of pixel (x, y) reads the source at
// (clamp(Round(x + k dx)), clamp(Round(y + k dy))) with the weight of the positive half of
// a Gaussian sampled at thirds of a tap. Short trails keep their weights in a table and sum
// tap by tap; a trail longer than the picture can show is summed per run of taps that read
// one source pixel, with the weights' prefix sums in closed form.
#include "imaging/core/proc/IEMotionBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/core/proc/IEConvolve.h"
#include "imaging/core/util/IEThreadPool.h"

namespace {

// Past this exponent exp() underflows to exactly 0 (the smallest subnormal is exp(-744.4)).
constexpr double kUnderflowExponent = 746;

uint8_t TruncByte(double V) {
  if (!(V > 0)) return 0;  // NaN too
  if (V >= 255) return 255;
  return uint8_t(V);
}

int64_t Clamp64(double V, int64_t Limit) {
  if (!(V > 0)) return 0;
  if (V >= double(Limit - 1)) return Limit - 1;
  return int64_t(V);
}

// Sum of exp(-h^2 / (2 s^2)) for h = 0 .. M - 1 by Euler-Maclaurin: the integral, the end
// correction and the first derivative term. Used only for trails of thousands of taps,
// where s is large and the remaining terms are far below a double's resolution.
double GaussPrefix(double M, double S) {
  if (M <= 0) return 0;
  const double g = std::exp(-(M * M) / (2 * S * S));
  const double integral = S * std::sqrt(std::numbers::pi / 2) * std::erf(M / (S * std::numbers::sqrt2));
  return integral + (1 - g) / 2 - (M / (S * S)) * g / 12;
}

struct TMotionShared {
  const uint8_t* Src;  // the whole picture, rows of W * Channels bytes
  uint8_t* Dst;
  int32_t W, H, Channels;
  double Dx, Dy;
  int64_t Taps;
  // Tap by tap: the normalised weights of the taps that are not exactly 0, and their sum.
  std::vector<double> Weights;
  double WeightSum = 0;
  // Per run: the closed form of 3 Sigma's Gaussian and its total over all taps.
  bool Runs = false;
  double S3 = 0, Total = 0;
  // GaussPrefix(3 k) for the taps where runs can end inside the picture (when that reach
  // is small enough to keep).
  std::vector<double> Prefix;
  // A trail longer than the picture can show, cut where every trail has come to rest: the
  // taps' offsets from their pixel, their weights (the last one carries the weight of every
  // tap after it) and what is left from each tap on; and per column (row) the tap from
  // which a pixel's column (row) sits on the picture's edge for good.
  bool Cut = false;
  std::vector<int32_t> OffX, OffY;
  std::vector<double> CutWeights, Suffix;
  std::vector<int64_t> RestX, RestY;
  double PrefixAt(int64_t K) const {
    if (K == Taps) return Total;
    return size_t(K) < Prefix.size() ? Prefix[size_t(K)] : GaussPrefix(3 * double(K), S3);
  }
  TObject* Sender = nullptr;
  TIEProgressEvent OnProgress;
};

// The first tap after K whose clamped coordinate differs from the one at K, or Taps when
// none does. The rounded coordinate moves by at most 1 per tap (|D| <= 1) and monotonically.
int64_t NextChange(double C0, double D, int64_t K, int64_t Taps, int32_t Limit) {
  if (D == 0) return Taps;
  const double raw = std::nearbyint(C0 + double(K) * D);
  if ((D > 0 && raw >= Limit - 1) || (D < 0 && raw <= 0)) return Taps;  // stays on the edge
  const double bound = D > 0 ? raw + 0.5 : raw - 0.5;
  const double guess = std::floor((bound - C0) / D) - 2;
  int64_t k = guess > double(K + 1) ? int64_t(std::min(guess, double(Taps))) : K + 1;
  while (k < Taps && std::nearbyint(C0 + double(k) * D) == raw) ++k;
  return k;
}

// The first tap from which round(k D) keeps every coordinate 0 .. Len - 1 on the picture's
// edge (|round(k D)| >= Len - 1), 0 when D is 0. The rounded offset grows monotonically.
int64_t RestTap(double D, int32_t Len) {
  if (D == 0 || Len <= 1) return 0;
  const double need = double(Len) - 1, a = std::fabs(D);
  int64_t k = std::max<int64_t>(0, int64_t((need - 1) / a));
  while (std::fabs(std::nearbyint(double(k) * a)) < need) ++k;
  while (k > 0 && std::fabs(std::nearbyint(double(k - 1) * a)) >= need) --k;
  return k;
}

class TMotionThread : public TIEThread {
 public:
  TMotionThread(const TMotionShared& S, int32_t First, int32_t Last, int32_t Index)
      : fS(S), fFirst(First), fLast(Last), fIndex(Index) {}

 protected:
  void Execute() override {
    const TMotionShared& s = fS;
    const int32_t C = s.Channels;
    const size_t rowLen = size_t(s.W) * size_t(C);
    const size_t taps = s.Weights.size();
    std::vector<int32_t> rowOf(s.Runs ? 0 : taps);
    int32_t last = -1;
    std::vector<const uint8_t*> rows(s.Cut ? s.CutWeights.size() : 0);
    for (int32_t y = fFirst; y <= fLast; ++y) {
      uint8_t* out = s.Dst + size_t(y) * rowLen;
      if (s.Cut) {
        // Every pixel stops at the tap from which its trail rests on one pixel; what is
        // left of the weights falls on that pixel.
        const size_t T = s.CutWeights.size();
        for (size_t k = 0; k < T; ++k)
          rows[k] = s.Src + size_t(std::clamp<int64_t>(int64_t(y) + s.OffY[k], 0, s.H - 1)) * rowLen;
        const int64_t restY = s.RestY[size_t(y)];
        for (int32_t x = 0; x < s.W; ++x) {
          const size_t K = size_t(std::min<int64_t>(std::max(s.RestX[size_t(x)], restY), int64_t(T)));
          double acc[3] = {0, 0, 0};
          for (size_t k = 0; k < K; ++k) {
            const uint8_t* p = rows[k] + size_t(std::clamp<int64_t>(int64_t(x) + s.OffX[k], 0, s.W - 1)) * size_t(C);
            const double w = s.CutWeights[k];
            for (int32_t c = 0; c < C; ++c) acc[c] += w * p[c];
          }
          if (K < T) {
            const uint8_t* p = rows[K] + size_t(std::clamp<int64_t>(int64_t(x) + s.OffX[K], 0, s.W - 1)) * size_t(C);
            for (int32_t c = 0; c < C; ++c) acc[c] += s.Suffix[K] * p[c];
          }
          for (int32_t c = 0; c < C; ++c)
            out[size_t(x) * size_t(C) + size_t(c)] =
                TruncByte(std::fabs(s.WeightSum) <= 0.000001 ? acc[c] : acc[c] / s.WeightSum);
        }
      } else if (!s.Runs) {
        for (size_t k = 0; k < taps; ++k) rowOf[k] = int32_t(Clamp64(std::nearbyint(y + double(k) * s.Dy), s.H));
        for (int32_t x = 0; x < s.W; ++x) {
          double acc[3] = {0, 0, 0};
          for (size_t k = 0; k < taps; ++k) {
            const int64_t sx = Clamp64(std::nearbyint(x + double(k) * s.Dx), s.W);
            const uint8_t* p = s.Src + size_t(rowOf[k]) * rowLen + size_t(sx) * size_t(C);
            const double w = s.Weights[k];
            for (int32_t c = 0; c < C; ++c) {
              const double t = w * p[c];
              acc[c] += t;
            }
          }
          for (int32_t c = 0; c < C; ++c)
            out[size_t(x) * size_t(C) + size_t(c)] =
                TruncByte(std::fabs(s.WeightSum) <= 0.000001 ? acc[c] : acc[c] / s.WeightSum);
        }
      } else {
        for (int32_t x = 0; x < s.W; ++x) {
          double acc[3] = {0, 0, 0}, sum = 0, before = 0;
          for (int64_t k = 0; k < s.Taps;) {
            const int64_t sx = Clamp64(std::nearbyint(x + double(k) * s.Dx), s.W);
            const int64_t sy = Clamp64(std::nearbyint(y + double(k) * s.Dy), s.H);
            const int64_t next =
                std::min(NextChange(x, s.Dx, k, s.Taps, s.W), NextChange(y, s.Dy, k, s.Taps, s.H));
            const double upto = s.PrefixAt(next);
            const double w = (upto - before) / s.Total;
            before = upto;
            sum += w;
            const uint8_t* p = s.Src + size_t(sy) * rowLen + size_t(sx) * size_t(C);
            for (int32_t c = 0; c < C; ++c) acc[c] += w * p[c];
            k = next;
          }
          for (int32_t c = 0; c < C; ++c)
            out[size_t(x) * size_t(C) + size_t(c)] = TruncByte(std::fabs(sum) <= 0.000001 ? acc[c] : acc[c] / sum);
        }
      }
      if (fIndex == 0 && s.OnProgress) {
        // A one-row band is complete after its row.
        const int32_t per = fLast == fFirst ? 100 : int32_t(double(y - fFirst) / (fLast - fFirst) * 100);
        if (per != last) {
          last = per;
          s.OnProgress(s.Sender, per);
        }
      }
    }
  }

 private:
  const TMotionShared& fS;
  int32_t fFirst, fLast, fIndex;
};

// Blurs one ie8g or ie24RGB bitmap in place with the shared plan's weights.
void BlurPlane(TIEBitmap* B, TMotionShared& S, int32_t Threads, TObject* Sender, const TIEProgressEvent& OnProgress) {
  S.W = B->Width();
  S.H = B->Height();
  S.Channels = B->PixelFormat() == ie24RGB ? 3 : 1;
  S.Sender = Sender;
  S.OnProgress = OnProgress;
  const size_t rowLen = size_t(S.W) * size_t(S.Channels);
  // Copies: the rows of a file-backed picture are valid only one at a time, and every
  // output pixel must read the picture as it was.
  std::vector<uint8_t> src(rowLen * size_t(S.H)), dst(src.size());
  for (int32_t y = 0; y < S.H; ++y) std::memcpy(src.data() + size_t(y) * rowLen, B->ScanLine(y), rowLen);
  S.Src = src.data();
  S.Dst = dst.data();
  const auto bands = ConvolveWorkerRows(0, S.H - 1, Threads > 0 ? Threads : GetCoresCount());
  {
    TIEThreadPool pool;
    for (size_t w = 0; w < bands.size(); ++w)
      pool.Add(new TMotionThread(S, bands[w].first, bands[w].second, int32_t(w)));
    pool.Join();
  }
  for (int32_t y = 0; y < S.H; ++y) std::memcpy(B->ScanLine(y), dst.data() + size_t(y) * rowLen, rowLen);
}

// The cut plan (see TMotionShared::Cut) for trails of Taps taps cut at tap Rest. Short
// trails whose weights fade before kMinCut taps are better summed tap by tap: false then
// (unless the trail is longer than the picture, where the cut is what bounds the work).
bool PlanCut(TMotionShared& S, int64_t Rest, double Sigma, int32_t W, int32_t H) {
  constexpr int64_t kMinCut = 64;
  const double norm = std::sqrt(2 * std::numbers::pi) * Sigma;
  const double denom = 18.0 * Sigma * Sigma;
  auto raw = [&](int64_t k) {
    const double h0 = 3.0 * double(k), h1 = h0 + 1, h2 = h0 + 2;
    return (std::exp(-(h0 * h0) / denom) + std::exp(-(h1 * h1) / denom) + std::exp(-(h2 * h2) / denom)) / norm;
  };
  auto fades = [&](int64_t k) { return (9.0 * double(k) * double(k)) / denom > kUnderflowExponent; };
  const bool longer = S.Taps > Rest + 1;
  int64_t T = std::min(S.Taps, Rest + 1);
  std::vector<double> w;
  for (int64_t k = 0; k < T && !fades(k); ++k) w.push_back(raw(k));
  if (!longer && int64_t(w.size()) < kMinCut) return false;
  // The weight of the taps from T on: summed while they count, in closed form past what a
  // sum can reach (only a Gaussian far wider than that reach gets there, where the closed
  // form is exact to a double's resolution).
  double tail = 0;
  if (int64_t(w.size()) == T && T < S.Taps) {
    constexpr int64_t kTailSum = int64_t(1) << 22;
    if (S.Taps - T <= kTailSum || fades(T + kTailSum)) {
      for (int64_t k = T; k < S.Taps && !fades(k); ++k) tail += raw(k);
    } else {
      tail = (GaussPrefix(3 * double(S.Taps), 3 * Sigma) - GaussPrefix(3 * double(T), 3 * Sigma)) / norm;
    }
  }
  T = int64_t(w.size());
  if (T == 0) return false;
  double total = tail;
  for (double v : w) total += v;
  S.Cut = true;
  S.CutWeights.resize(size_t(T));
  for (size_t k = 0; k < size_t(T); ++k) S.CutWeights[k] = w[k] / total;
  S.CutWeights[size_t(T) - 1] += tail / total;
  S.WeightSum = 0;
  for (double v : S.CutWeights) S.WeightSum += v;
  S.Suffix.assign(size_t(T) + 1, 0.0);
  for (size_t k = size_t(T); k-- > 0;) S.Suffix[k] = S.Suffix[k + 1] + S.CutWeights[k];
  S.OffX.resize(size_t(T));
  S.OffY.resize(size_t(T));
  for (size_t k = 0; k < size_t(T); ++k) {
    S.OffX[k] = int32_t(std::nearbyint(double(k) * S.Dx));
    S.OffY[k] = int32_t(std::nearbyint(double(k) * S.Dy));
  }
  // The tap from which column x (row y) rests on the edge its trail runs to: the offset
  // grows monotonically, so one walk per line serves every pixel of it.
  auto rests = [&](const std::vector<int32_t>& Off, double D, int32_t Len, std::vector<int64_t>& Out) {
    Out.assign(size_t(Len), 0);
    if (D == 0) return;
    int64_t k = int64_t(Off.size());
    for (int32_t i = 0; i < Len; ++i) {
      // Rows nearer the edge the trail runs to rest earlier: walk from the far side.
      const int32_t at = D > 0 ? i : Len - 1 - i;
      const int64_t need = D > 0 ? int64_t(Len) - 1 - at : -int64_t(at);
      while (k > 0 && (D > 0 ? Off[size_t(k - 1)] >= need : Off[size_t(k - 1)] <= need)) --k;
      Out[size_t(at)] = k;
    }
  };
  rests(S.OffX, S.Dx, W, S.RestX);
  rests(S.OffY, S.Dy, H, S.RestY);
  return true;
}

}  // namespace

bool MotionBlurBitmap(TIEBitmap* Bitmap, int32_t Radius, int32_t Sigma, TObject* Sender,
                      const TIEProgressEvent& OnProgress, double Angle, int32_t Threads, int64_t TableTaps) {
  if (!Bitmap || Bitmap->IsEmpty()) return false;
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  if (pf != ie8g && pf != ie24RGB) return false;
  if (Sigma < 1 || !std::isfinite(Angle)) return true;
  TMotionShared s;
  s.Taps = std::max<int64_t>(2 * int64_t(Radius) + 1, 3);
  const double a = Angle * std::numbers::pi / 180;
  const double ox = std::nearbyint(std::cos(a) * double(s.Taps)), oy = std::nearbyint(std::sin(a) * double(s.Taps));
  const double len = std::sqrt(ox * ox + oy * oy);  // at least 2: one of |cos|, |sin| is >= 0.7
  s.Dx = ox / len;
  s.Dy = oy / len;
  const double sigma = Sigma;
  if (TableTaps <= 0)
    TableTaps = std::max<int64_t>(4 * (int64_t(Bitmap->Width()) + Bitmap->Height()), int64_t(1) << 16);
  // The weights of taps far out underflow to exactly 0 and add nothing: the table stops at
  // the first of them, or gives way to the run sums when the trail is longer than the
  // picture can show.
  const double norm = std::sqrt(2 * std::numbers::pi) * sigma;
  const double denom = 18.0 * sigma * sigma;
  // Past the rest tap every pixel's trail sits on one pixel (each coordinate that moves has
  // reached the picture's edge): a longer trail only adds weight to that tap, so it is cut
  // there, and so are the trails of a weight table long enough to be worth the cut.
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int64_t rest = std::max(RestTap(s.Dx, W), RestTap(s.Dy, H));
  if (rest + 1 <= TableTaps && PlanCut(s, rest, sigma, W, H)) {
    BlurPlane(Bitmap, s, Threads, Sender, OnProgress);
    if (Bitmap->HasAlphaChannel()) {
      TIEBitmap* alpha = Bitmap->AlphaChannel();
      if (alpha && !alpha->IsEmpty() && alpha->PixelFormat() == ie8g) BlurPlane(alpha, s, Threads, nullptr, nullptr);
    }
    return true;
  }
  std::vector<double> raw;
  for (int64_t k = 0; k < s.Taps; ++k) {
    if (int64_t(raw.size()) >= TableTaps) {
      s.Runs = true;
      break;
    }
    const double h0 = 3.0 * double(k), h1 = h0 + 1, h2 = h0 + 2;
    if ((h0 * h0) / denom > kUnderflowExponent) break;  // this and every later weight is 0
    const double w = (std::exp(-(h0 * h0) / denom) + std::exp(-(h1 * h1) / denom) + std::exp(-(h2 * h2) / denom)) / norm;
    raw.push_back(w);
  }
  if (s.Runs) {
    s.S3 = 3 * sigma;
    s.Total = GaussPrefix(3 * double(s.Taps), s.S3);
    // Past tap W / |dx| (H / |dy|) every pixel's column (row) sits on the picture's edge:
    // runs end only before the larger of the two, or at the last tap.
    double reach = 0;
    if (s.Dx != 0) reach = std::max(reach, (Bitmap->Width() + 1.0) / std::fabs(s.Dx));
    if (s.Dy != 0) reach = std::max(reach, (Bitmap->Height() + 1.0) / std::fabs(s.Dy));
    const double keep = std::min(double(s.Taps), reach + 3);
    if (keep <= 8.0 * (double(Bitmap->Width()) + Bitmap->Height()) + 64) {
      s.Prefix.resize(size_t(keep) + 1);
      for (size_t k = 0; k < s.Prefix.size(); ++k) s.Prefix[k] = GaussPrefix(3 * double(k), s.S3);
    }
  } else {
    double total = 0;
    for (double w : raw) total += w;
    s.Weights.resize(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) s.Weights[k] = raw[k] / total;
    for (double w : s.Weights) s.WeightSum += w;
  }
  BlurPlane(Bitmap, s, Threads, Sender, OnProgress);
  if (Bitmap->HasAlphaChannel()) {
    TIEBitmap* alpha = Bitmap->AlphaChannel();
    if (alpha && !alpha->IsEmpty() && alpha->PixelFormat() == ie8g) BlurPlane(alpha, s, Threads, nullptr, nullptr);
  }
  return true;
}
