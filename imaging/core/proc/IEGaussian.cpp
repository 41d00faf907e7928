// The integer Gaussian blur and the shadows drawn by blurring alpha channels.
#include "imaging/core/proc/IEGaussian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/proc/IEConvolve.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEUtils.h"

// Samples the curve at 201 offsets and scales it so that the weights come to 65536, each rounded
// on its own. Radius 0.5 gives 51549 in the middle, 6976 at 1, 17 at 2 and 0 beyond: a sum of
// 65535 and a HalfWidth of 2.
void BuildGaussianKernel(GaussianKernel& Kernel, double Radius) {
  double s = 0;
  for (int32_t i = -100; i <= 100; ++i) {
    const double a = i / Radius;
    Kernel.Samples[i + 100] = std::exp(-a * a / 2);
    s += Kernel.Samples[i + 100];
  }
  for (int32_t i = 0; i < 201; ++i) {
    const double w = Kernel.Samples[i] * 65536 / s;
    // A quotient that is not finite becomes weight 0 instead of being converted to an integer.
    Kernel.Weights[i] = std::isfinite(w) ? int32_t(IERound(w)) : 0;
  }
  // Outer taps whose weights rounded to 0 on both sides are dropped, as they would only cost time.
  // Stopping at 1 keeps HalfWidth within 1..100; wide curves are cut off at 100.
  int32_t h = 100;
  while (h > 1 && Kernel.W(h) == 0 && Kernel.W(-h) == 0) --h;
  Kernel.HalfWidth = uint8_t(h);
}

namespace {

// Dst[i] = min((Acc[i]) >> 16, 255).
void StoreBytes(const uint32_t* Acc, uint8_t* Dst, size_t N) {
  // Relies on the 0x8000 that SumTaps put in: a run of 255s under weights summing to 65536 gives
  // 16744448, which shifts down to 255.
  for (size_t i = 0; i < N; ++i) Dst[i] = uint8_t(std::min<uint32_t>(Acc[i] >> 16, 255));
}

// Acc := 0x8000 plus every tap of Rows (Rows[k] the run read by tap k - r), paired where the
// weights on both sides agree.
void SumTaps(const GaussianKernel& K, const uint8_t* const* Rows, uint32_t* Acc, size_t N) {
  const int32_t r = K.HalfWidth;
  const auto mac = MacBytes;
  // Half of 65536, so that the shift in StoreBytes rounds to nearest instead of down.
  std::fill(Acc, Acc + N, 0x8000u);
  mac(Acc, Rows[r], nullptr, uint32_t(K.W(0)), N);
  for (int32_t k = 1; k <= r; ++k) {
    const uint32_t wl = uint32_t(K.W(-k)), wr = uint32_t(K.W(k));
    // Kernels from BuildGaussianKernel are symmetric, because the offset enters squared, so they
    // take this branch and need one pass for two taps. The other branch serves kernels whose sides
    // differ.
    if (wl == wr) {
      if (wl) mac(Acc, Rows[r - k], Rows[r + k], wl, N);
    } else {
      mac(Acc, Rows[r - k], nullptr, wl, N);
      mac(Acc, Rows[r + k], nullptr, wr, N);
    }
  }
}

// The run padded with HalfWidth copies of its end pixels on both sides, then the taps: the
// same sums as weighting the ends by the taps that fall outside.
template <int C>
void BlurRun(const GaussianKernel& K, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  // Must come first: the padding below reads pixel Count - 1.
  if (Count <= 0) return;
  const int32_t r = K.HalfWidth;
  // Kept per thread so that a picture does not allocate for every row. Old contents do no harm:
  // pad is rewritten in full below and SumTaps fills acc before adding to it.
  thread_local std::vector<uint8_t> pad;
  thread_local std::vector<uint32_t> acc;
  pad.resize((size_t(Count) + 2 * size_t(r)) * C);
  acc.resize(size_t(Count) * C);
  // Whole pixels of C bytes are repeated, so the channels stay in place. With r = 2 the run A B C
  // becomes A A A B C C C.
  for (int32_t i = 0; i < r; ++i) {
    std::memcpy(&pad[size_t(i) * C], Src, C);
    std::memcpy(&pad[(size_t(Count) + size_t(r) + size_t(i)) * C], Src + size_t(Count - 1) * C, C);
  }
  std::memcpy(&pad[size_t(r) * C], Src, size_t(Count) * C);
  // In blocks whose sums stay in the first-level cache while the taps go over them.
  constexpr size_t kBlock = 2048;
  const uint8_t* taps[201];
  for (size_t b0 = 0; b0 < acc.size(); b0 += kBlock) {
    const size_t n = std::min(kBlock, acc.size() - b0);
    // Tap k starts k pixels into pad, so tap r reads the pixel itself. Offsets between taps are
    // multiples of C, so a block may begin in the middle of a pixel without mixing channels.
    for (int32_t k = 0; k <= 2 * r; ++k) taps[k] = &pad[size_t(k) * C + b0];
    SumTaps(K, taps, acc.data() + b0, n);
  }
  StoreBytes(acc.data(), Dst, acc.size());
}

// Rows then columns of the inclusive rectangle, each run blurred on its own. The columns
// go in strips a few hundred pixels wide, row by row down each strip over a ring of the
// rows its taps read, and report their progress column by column after each strip.
template <int C>
void BlurRect(TIEBitmap* B, const GaussianKernel& K, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TObject* Sender,
              const TIEProgressEvent* OnProgress) {
  const int32_t cols = X2 - X1 + 1, rows = Y2 - Y1 + 1;
  // Progress counts one step per row and one per column. With 300 rows and 100 columns the row
  // pass reports 0 to 74 and the column pass 75 to 99.
  const int64_t total = int64_t(cols) + rows;
  std::vector<uint8_t> a(size_t(cols) * C);
  for (int32_t y = Y1; y <= Y2; ++y) {
    uint8_t* row = B->ScanLine(y) + size_t(X1) * C;
    BlurRun<C>(K, row, a.data(), cols);
    std::memcpy(row, a.data(), size_t(cols) * C);
    if (OnProgress && *OnProgress) (*OnProgress)(Sender, int32_t(int64_t(y - Y1) * 100 / total));
  }
  // The ring has one slot for each tap, so a new row overwrites exactly the one that has just left
  // the window.
  const int32_t r = K.HalfWidth, ringRows = 2 * r + 1;
  constexpr int32_t kStrip = 512;
  std::vector<uint8_t> ring(size_t(ringRows) * kStrip * C);
  std::vector<uint32_t> acc(size_t(kStrip) * C);
  const uint8_t* taps[201];
  for (int32_t x0 = X1; x0 <= X2; x0 += kStrip) {
    const int32_t w = std::min(kStrip, X2 - x0 + 1);
    const size_t n = size_t(w) * C;
    // Ring slot of row y (Y1 - r .. Y2 + r, the ends repeating the edge rows).
    auto slot = [&](int32_t y) { return ring.data() + size_t((y - Y1 + r) % ringRows) * kStrip * C; };
    // Clamping y repeats the first and last row of the rectangle, so pixels outside it never enter
    // the blur.
    auto load = [&](int32_t y) {
      std::memcpy(slot(y), B->ScanLine(std::clamp(y, Y1, Y2)) + size_t(x0) * C, n);
    };
    // Loads all rows the first window needs but its lowest, before anything is written back; the
    // loop below adds that one. Row Y1 - r falls on slot 0, so the remainder in slot is never
    // taken of a negative number.
    for (int32_t y = Y1 - r; y < Y1 + r; ++y) load(y);
    for (int32_t y = Y1; y <= Y2; ++y) {
      load(y + r);  // rows below y are not written yet: they still hold the row pass's result
      // The window's oldest row may sit in any slot, so the taps are put in top-to-bottom order
      // again for each row.
      for (int32_t k = 0; k < ringRows; ++k) taps[k] = slot(y - r + k);
      SumTaps(K, taps, acc.data(), n);
      StoreBytes(acc.data(), B->ScanLine(y) + size_t(x0) * C, n);
    }
    if (OnProgress && *OnProgress)
      for (int32_t x = x0; x < x0 + w; ++x) (*OnProgress)(Sender, int32_t((int64_t(x - X1) + rows) * 100 / total));
  }
}

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; higher bits are ignored.
TRGB Unpack(uint32_t c) { return MakeRGB(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); }

// The composition of a soft shadow over the inclusive rectangle: A0 the alpha before, the
// alpha channel holding the shadow's. DivideGray: the 1-bit alpha is divided by D too.
void ComposeShadow(TIEBitmap* B, TIEBitmap& A0, uint32_t ShadowColor, int32_t Intensity, bool DivideGray, int32_t X1,
                   int32_t Y1, int32_t X2, int32_t Y2) {
  TIEBitmap* alpha = B->AlphaChannel();
  // The divisor that weakens the shadow: Intensity 100 gives 1, 50 gives 2 and 0 gives 3.
  const double D = 3 - 2 * std::clamp(Intensity, 0, 100) / 100.0;
  const TRGB sc = Unpack(ShadowColor);
  const TIEPixelFormat pf = B->PixelFormat();
  if (pf != ie1g && pf != ie24RGB) return;
  for (int32_t y = Y1; y <= Y2; ++y) {
    uint8_t* al = alpha->ScanLine(y);
    const uint8_t* a0row = A0.ScanLine(y);
    uint8_t* row = B->ScanLine(y);
    for (int32_t x = X1; x <= X2; ++x) {
      const int32_t a0 = a0row[x], S = al[x];
      // One bit cannot hold a shadow colour, so ShadowColor plays no part here. Pixels of the
      // object get their old alpha back; pixels with only shadow have their bit cleared, for x =
      // 10 the bit 0x20 of byte 1.
      if (pf == ie1g) {
        if (a0 != 0) al[x] = uint8_t(a0);
        else if (S != 0) {
          row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          if (DivideGray && D != 1) al[x] = uint8_t(TruncToInt(S / D));
        }
        continue;
      }
      TRGB& c = reinterpret_cast<TRGB*>(row)[x];
      // Opaque pixels hide the shadow and pixels it does not reach have nothing to show: both keep
      // their colour and get back the alpha from before the blur.
      if (a0 == 255 || (a0 == 0 && S == 0)) {
        al[x] = uint8_t(a0);
      } else if (a0 == 0) {
        // Where the object was fully transparent the pixel takes the plain shadow colour and the
        // alpha alone carries the softness: S = 120 at Intensity 50 becomes 60.
        c = sc;
        if (D != 1) al[x] = uint8_t(TruncToInt(S / D));
      } else {
        // A half-transparent pixel is mixed with the shadow by f, then with its own colour by u; D
        // is not applied. With a0 = S = 51 both factors are 0.2: a channel of 100 over a black
        // shadow goes to 80, then to 84, and the alpha becomes 0.36 * 255, cut to 91.
        const double f = S / 255.0, u = a0 / 255.0;
        auto mix = [&](uint8_t v, uint8_t s) {
          const uint8_t c1 = ClampByte(TruncToInt((1 - f) * v + f * s));
          return ClampByte(TruncToInt((1 - u) * c1 + u * v));
        };
        c = MakeRGB(mix(c.r, sc.r), mix(c.g, sc.g), mix(c.b, sc.b));
        al[x] = ClampByte(TruncToInt((u + f * (1 - u)) * 255));
      }
    }
  }
}

}  // namespace

void GaussBlurRow24(const GaussianKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  BlurRun<3>(Kernel, Src, Dst, Count);
}

void GaussBlurRow8(const GaussianKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  BlurRun<1>(Kernel, Src, Dst, Count);
}

// The test !(Radius > 0) also turns away NaN. An infinite radius passes and gives 201 equal
// weights of 326, a plain average.
void GaussianBlurBitmap(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress, double Radius) {
  if (!Bitmap || Bitmap->IsEmpty() || !(Radius > 0)) return;
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  if (pf != ie8g && pf != ie24RGB) return;
  GaussianKernel k;
  BuildGaussianKernel(k, Radius);
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (pf == ie8g) BlurRect<1>(Bitmap, k, 0, 0, W - 1, H - 1, Sender, &OnProgress);
  else BlurRect<3>(Bitmap, k, 0, 0, W - 1, H - 1, Sender, &OnProgress);
}

// Coordinates are clamped before they are compared, so a rectangle beyond the picture shrinks onto
// its edge: X1 = -20 and X2 = -5 both become 0 and column 0 is blurred. Corners still in reverse
// order after that leave the bitmap unchanged.
void BlurGray8Rect(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Radius) {
  if (!Bitmap || Bitmap->PixelFormat() != ie8g || Bitmap->IsEmpty()) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  X1 = std::clamp(X1, 0, W - 1);
  X2 = std::clamp(X2, 0, W - 1);
  Y1 = std::clamp(Y1, 0, H - 1);
  Y2 = std::clamp(Y2, 0, H - 1);
  if (!(Radius > 0) || X1 > X2 || Y1 > Y2) return;
  GaussianKernel k;
  BuildGaussianKernel(k, Radius);
  BlurRect<1>(Bitmap, k, X1, Y1, X2, Y2, nullptr, nullptr);
}

// Computed in 64 bits, since doubling a large offset or negating the smallest int32_t would
// overflow. Offsets 3 and -4 with radius 2.5 give 8 + 12 = 20. Callers put half of it on each
// side, which covers the larger offset plus 2.5 radii.
int32_t ShadowMargin(int32_t OffsetX, int32_t OffsetY, double Radius) {
  const int64_t off = std::max(std::abs(int64_t(OffsetX)), std::abs(int64_t(OffsetY)));
  const int64_t m = 2 * off + TruncToInt(5 * (std::isnan(Radius) ? 0 : Radius));
  return int32_t(std::clamp<int64_t>(m, 1, IEShadowMarginLimit));
}

bool ShadowArgumentsUsable(int32_t OffsetX, int32_t OffsetY, double Radius) {
  // Rejects NaN and infinity before any arithmetic. A negative radius counts as 0 in the sum below
  // and so passes; an offset of 32768 fails, as twice that reaches the limit.
  if (!std::isfinite(Radius)) return false;
  const int64_t off = std::max(std::abs(int64_t(OffsetX)), std::abs(int64_t(OffsetY)));
  // The radius is compared before it is converted: a huge one would not fit an integer.
  return 5 * Radius < double(IEShadowMarginLimit) && 2 * off + int64_t(std::max(0.0, 5 * Radius)) < IEShadowMarginLimit;
}

namespace {

bool UsableShadow(TIEBitmap* B, int32_t OffsetX, int32_t OffsetY, double Radius) {
  return B && !B->IsEmpty() && ShadowArgumentsUsable(OffsetX, OffsetY, Radius);
}

}  // namespace

// The steps depend on their order: enlarge, copy the alpha, blur it, move it by the offset,
// compose. With radius 0 the blur does nothing and the shadow keeps the object's hard edge.
bool ApplySoftShadow(TIEBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, TObject* Sender,
                     const TIEProgressEvent& OnProgress, uint32_t ShadowColor, bool AdaptSize, int32_t Intensity,
                     double Radius) {
  if (!UsableShadow(Bitmap, OffsetX, OffsetY, Radius)) return false;
  Bitmap->AlphaChannel()->SetFull(false);
  if (AdaptSize) {
    const int32_t M = ShadowMargin(OffsetX, OffsetY, Radius);
    Bitmap->Resize(Bitmap->Width() + M, Bitmap->Height() + M, 0, 0, iehCenter, ievCenter);
  }
  // Fetched after the Resize, so that it is the channel of the enlarged picture.
  TIEBitmap* alpha = Bitmap->AlphaChannel();
  TIEBitmap a0;
  // ComposeShadow tells object from shadow by this copy, so it must be made before the blur
  // overwrites the channel.
  a0.Assign(alpha);
  GaussianBlurBitmap(alpha, Sender, OnProgress, Radius);
  if (OffsetX != 0 || OffsetY != 0)
    alpha->MoveRegion(0, 0, alpha->Width() - 1, alpha->Height() - 1, OffsetX, OffsetY, 0, true);
  ComposeShadow(Bitmap, a0, ShadowColor, Intensity, true, 0, 0, Bitmap->Width() - 1, Bitmap->Height() - 1);
  return true;
}

// Blurs and moves an enlarged copy of the alpha and darkens the picture where that copy falls
// below 255. The picture's own alpha values are not rewritten.
bool ApplyInnerShadow(TIEBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, TObject* Sender,
                      const TIEProgressEvent& OnProgress, uint32_t ShadowColor, double Radius) {
  if (!UsableShadow(Bitmap, OffsetX, OffsetY, Radius)) return false;
  TIEBitmap* alpha = Bitmap->AlphaChannel();
  alpha->SetFull(false);
  TIEBitmap c;
  c.Assign(alpha);
  const int32_t M = ShadowMargin(OffsetX, OffsetY, Radius);
  // The border of 0 gives the blur something transparent to carry inwards, so that even a picture
  // opaque up to its edges gets a shadow along them.
  c.Resize(c.Width() + M, c.Height() + M, 0, 255, iehCenter, ievCenter);
  GaussianBlurBitmap(&c, Sender, OnProgress, Radius);
  if (OffsetX != 0 || OffsetY != 0) c.MoveRegion(0, 0, c.Width() - 1, c.Height() - 1, OffsetX, OffsetY, 0, true);
  // Only 24-bit pictures take the inner shadow; others keep their pixels.
  if (Bitmap->PixelFormat() != ie24RGB) return true;
  const TRGB sc = Unpack(ShadowColor);
  // The copy is enlarged around its centre, so picture pixel (x, y) lies at (x + h, y + h) in it.
  const int32_t h = M / 2;
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    const uint8_t* crow = c.ScanLine(y + h);
    for (int32_t x = 0; x < Bitmap->Width(); ++x) {
      // The factor 1024 and the shift by 18 together divide by 256. A copy value of 255 leaves the
      // channel alone; 0 takes it nearly to the shadow: 0 towards 200 stops at 199. The largest
      // product, 255 * 261120, fits 32 bits.
      const int32_t k = (255 - crow[x + h]) * 1024;
      auto ch = [k](uint8_t v, uint8_t s) { return uint8_t(v + (((int32_t(s) - v) * k) >> 18)); };
      row[x] = MakeRGB(ch(row[x].r, sc.r), ch(row[x].g, sc.g), ch(row[x].b, sc.b));
    }
  }
  return true;
}

int32_t AddSoftShadowRect(TIEBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, double Radius, int32_t Intensity,
                          uint32_t ShadowColor, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (!UsableShadow(Bitmap, OffsetX, OffsetY, Radius)) return 0;
  // Radius 0 asks for a 3 x 3 filter in place of the blur; the 2 put in its stead only sets the
  // margin, 10 plus twice the larger offset.
  const bool box = Radius == 0;
  if (box) Radius = 2;
  const int32_t M = ShadowMargin(OffsetX, OffsetY, Radius), h = M / 2;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TIEBitmap* alpha = Bitmap->AlphaChannel();
  alpha->SetFull(false);
  TIEBitmap a0;
  a0.Assign(alpha);
  // The sums are made in 64 bits and clamped before narrowing, so rectangle corners near the
  // int32_t limits cannot wrap round.
  auto clampX = [W](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, W - 1)); };
  auto clampY = [H](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, H - 1)); };
  // The part of the alpha that is blurred and moved: the object's rectangle widened by half the
  // margin and cut to the picture.
  const int32_t L = clampX(int64_t(X1) - h), T = clampY(int64_t(Y1) - h), R = clampX(int64_t(X2) + h),
                B = clampY(int64_t(Y2) + h);
  if (box) {
    TGraphFilter f{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9};
    GetPresetFilter(1, f);
    ApplyFilterGray8(alpha, f, L, T, R + 1, B + 1);
  } else {
    BlurGray8Rect(alpha, L, T, R, B, Radius);
  }
  if ((OffsetX != 0 || OffsetY != 0) && L <= R && T <= B) {
    // The region is moved to an absolute position, hence offset plus corner, which may need more
    // than 32 bits.
    const int64_t dx = int64_t(L) + OffsetX, dy = int64_t(T) + OffsetY;
    // A destination beyond the picture moves nothing into it; the source still empties.
    if (dx > INT32_MAX || dy > INT32_MAX || dx < INT32_MIN || dy < INT32_MIN)
      alpha->MoveRegion(L, T, R, B, W, H, 0, true);
    else
      alpha->MoveRegion(L, T, R, B, int32_t(dx), int32_t(dy), 0, true);
  }
  // Composed over the full margin, because the moved shadow reaches past the blurred rectangle.
  // Offset 4 and radius 2 give M = 18 and h = 9: the shadow ends at most 13 pixels out.
  ComposeShadow(Bitmap, a0, ShadowColor, Intensity, false, clampX(int64_t(X1) - M), clampY(int64_t(Y1) - M),
                clampX(int64_t(X2) + M), clampY(int64_t(Y2) + M));
  return M;
}
