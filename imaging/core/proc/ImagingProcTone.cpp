// Per-pixel tone and colour operations: transparency by colour range, casts on a magic-wand
// region, colorising, gray-to-colour maps, channel shifts and reordering, tone-curve bumps,
// contrast, saturation and tint, the combined brightness/contrast/saturation curve, and the
// 8-bit HSV histogram equalisations.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEProcRound.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"

namespace {


// Rounding halves to even, inline, for the per-pixel passes: adding and removing 1.5 * 2^52
// rounds in the default mode. Values beyond +-2^50 (and NaN) take the general path.
inline int32_t RoundFast(double v) {
  if (!(std::fabs(v) < 1125899906842624.0)) return RoundI(v);
  volatile double t = v + 6755399441055744.0;  // kept from being folded away
  // Near 1.5 * 2^52 doubles are spaced 1 apart, so the addition itself drops the fraction: 2.5
  // becomes 2 and 3.5 becomes 4. The clamp is needed because values up to 2^50 still exceed
  // int32_t.
  return int32_t(std::clamp<int64_t>(int64_t(t - 6755399441055744.0), INT32_MIN, INT32_MAX));
}

// Both ends are inclusive and the three channels must all fit, so a lower bound above its upper
// bound in one channel matches nothing.
inline bool Between(const TRGB& c, const TRGB& lo, const TRGB& hi) {
  return c.r >= lo.r && c.r <= hi.r && c.g >= lo.g && c.g <= hi.g && c.b >= lo.b && c.b <= hi.b;
}

}  // namespace

// ---- shared workers -------------------------------------------------------------------------

void SaturationBitmap(TIEBitmap* Bitmap, int32_t Percent, const TIEProgressRec& Progress) {
  // Scales each channel's distance from the luma Y: 100 keeps the colour, 0 gives gray. At 50,
  // (200, 100, 50) has Y = 124.5 and becomes (162, 112, 87).
  const double h = Percent / 100.0;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      const double R = p[x].r, G = p[x].g, B = p[x].b;
      const double Y = 0.3 * R + 0.59 * G + 0.11 * B;
      const int32_t r = RoundFast(h * (0.7 * R - 0.59 * G - 0.11 * B) + Y);
      const int32_t g = RoundFast(Y + h * (-0.3 * R + 0.41 * G - 0.11 * B));
      const int32_t b = RoundFast(Y + h * (-0.3 * R - 0.59 * G + 0.89 * B));
      p[x].r = ClampByte(r);
      p[x].g = ClampByte(g);
      p[x].b = ClampByte(b);
    }
    // Base and Scale place this pass inside a longer operation's progress; y / H stays below 1, so
    // the pass does not report its own end.
    if (Progress.OnProgress)
      Progress.OnProgress(Progress.Sender, TruncToInt(Progress.Base + TruncToInt(Progress.Scale * (double(y) / H) * 100)));
  }
}

void MinMax3(uint8_t R, uint8_t G, uint8_t B, int32_t& Max, int32_t& Min) {
  Max = std::max({R, G, B});
  Min = std::min({R, G, B});
}

// Whole-number HSV with V and S in 0..255 and H in 0..359 degrees; note the output order V, S, H.
// (200, 100, 50) gives V = 200, S = 150 * 255 / 200 = 191 and H = 50 * 60 / 150 = 20.
void RGBToHSV255(uint8_t R, uint8_t G, uint8_t B, int32_t& V, int32_t& S, int32_t& H) {
  int32_t m;
  MinMax3(R, G, B, V, m);
  S = V == 0 ? 0 : (V - m) * 255 / V;
  // S is zero exactly when the three channels are equal, so this return also protects the
  // divisions by d below.
  if (S == 0) {
    H = 0;
    return;
  }
  const int32_t d = V - m;
  if (R == V) H = (int32_t(G) - B) * 60 / d;
  else if (G == V) H = (int32_t(B) - R) * 60 / d + 120;
  else H = (int32_t(R) - G) * 60 / d + 240;
  // Only the red case can go negative, when blue exceeds green: (200, 50, 100) gives -20, stored
  // as 340.
  if (H < 0) H += 360;
}

// Inverse of RGBToHSV255, with outputs in the order B, G, R. Integer division makes the round trip
// inexact: (200, 100, 50) goes to H 20, S 191, V 200 and comes back as (200, 101, 51).
void HSV255ToRGB(int32_t H, int32_t S, int32_t V, uint8_t& B, uint8_t& G, uint8_t& R) {
  S = std::clamp(S, 0, 255);
  V = std::clamp(V, 0, 255);
  if (S == 0) {
    R = G = B = uint8_t(V);
    return;
  }
  // Wraps negative and large hues into 0..359, so -30 becomes 330 and the sector s below is 0..5.
  H = ((H % 360) + 360) % 360;
  const int32_t s = H / 60, f = H % 60, e = S * V;
  // p is the lowest channel, while q falls and t rises across the 60-degree sector. The divisor
  // 15300 is 255 * 60, removing the scales of S and f in one division.
  const int32_t p = V - e / 255, q = V - e * f / 15300, t = V - e * (60 - f) / 15300;
  int32_t r, g, b;
  switch (s) {
    case 0: r = V, g = t, b = p; break;
    case 1: r = q, g = V, b = p; break;
    case 2: r = p, g = V, b = t; break;
    case 3: r = p, g = q, b = V; break;
    case 4: r = t, g = p, b = V; break;
    default: r = V, g = p, b = q; break;
  }
  R = uint8_t(r);
  G = uint8_t(g);
  B = uint8_t(b);
}

// Equalises with each level's count raised to the power X. X = 1 is the usual equalisation: two
// equally filled levels 10 and 20 map to 127 and 255. X = 0 weighs all levels alike, and 255 * (i
// + 1) / 256 cuts back to i, so nothing changes.
void EqualiseHistogramMap(const uint32_t Hist[256], double X, uint8_t Map[256]) {
  float w[256], cum[256], W = 0;
  for (int i = 0; i < 256; ++i) {
    // Power(0, x): 1 for x = 0, else 0 (an empty level has no weight).
    w[i] = Hist[i] == 0 ? (X == 0 ? 1.0f : 0.0f) : float(std::pow(double(Hist[i]), X));
    W += w[i];
    cum[i] = i == 0 ? w[0] : cum[i - 1] + w[i];
  }
  // The identity goes in first so that the return below leaves a usable map when there is no
  // weight at all or the powers overflow to infinity.
  for (int i = 0; i < 256; ++i) Map[i] = uint8_t(i);
  if (!(W > 0) || !std::isfinite(W)) return;
  for (int i = 0; i < 256; ++i) Map[i] = ClampByte(TruncToInt(255.0 * double(cum[i]) / double(W)));
}

// ---- transparency and casts -----------------------------------------------------------------

void TImagingProc::SetTransparentColors(const TRGB& MinColor, const TRGB& MaxColor, int32_t Alpha) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie1g) | IEPF(ie24RGB), x1, y1, x2, y2, Caption("SetTransparentColors"), bmp, mask))
    return;
  // The rectangle is half-open, x1 up to but not including x2, and is cut to the bitmap before
  // rows are addressed.
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  if (x2 > x1 && y2 > y1) {
    TIEBitmap* alpha = bmp->AlphaChannel();
    const uint8_t a = ClampByte(Alpha);
    const double step = 100.0 / (y2 - 1 - y1 + 0.5);
    const bool is24 = bmp->PixelFormat() == ie24RGB;
    for (int32_t y = y1; y < y2; ++y) {
      uint8_t* row = bmp->ScanLine(y);
      uint8_t* ar = alpha->ScanLine(y);
      for (int32_t x = x1; x < x2; ++x) {
        bool hit;
        if (is24) {
          hit = Between(reinterpret_cast<const TRGB*>(row)[x], MinColor, MaxColor);
        } else {
          // Pixels are packed with the leftmost in the top bit: x = 10 is byte 1, mask 0x20.
          const bool white = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
          // In a 1-bit image only MinColor.r counts: above zero it selects the set bits, otherwise
          // the clear ones.
          hit = MinColor.r > 0 ? white : !white;
        }
        // Only alpha is written; pixels outside the range keep the alpha they had.
        if (hit) ar[x] = a;
      }
      if (OnProgress) OnProgress(this, TruncToInt((y - y1 + 1) * step));
    }
    // Called after the rows were written through raw pointers, as in CastAlpha.
    alpha->SyncFull();
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

namespace {
// The wand's region from (x, y) as an 8-bit mask of the bitmap's size; null when empty.
std::unique_ptr<TIEMask> WandMask(TIEBitmap* B, int32_t x, int32_t y, int32_t Tolerance) {
  auto m = std::make_unique<TIEMask>();
  m->AllocateBits(B->Width(), B->Height(), 8);
  MagicWandToMask(B, x, y, 255, m.get(), Tolerance, false);
  if (m->IsEmpty()) return nullptr;
  return m;
}
}  // namespace

void TImagingProc::CastColor(int32_t x, int32_t y, const TRGB& NewColor, int32_t Tolerance) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("CastColor"), bmp, mask)) return;
  // The region is settled in full before painting starts, so the new colour cannot influence which
  // pixels belong to it. A null mask skips the pass, but processing is still ended below.
  if (auto m = WandMask(bmp, x, y, Tolerance)) {
    const int32_t H = bmp->Height();
    // The mask's bounds are used as inclusive, unlike the half-open rectangle from
    // BeginImageProcessing. The box can hold unselected pixels, hence the test on each one.
    for (int32_t yy = m->Y1(); yy <= m->Y2(); ++yy) {
      TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(yy));
      for (int32_t xx = m->X1(); xx <= m->X2(); ++xx)
        if (m->GetPixel(xx, yy) != 0) p[xx] = NewColor;
      // Progress is measured against the whole image height, so it starts at the region's first
      // row rather than at zero.
      if (OnProgress) OnProgress(this, TruncToInt(yy * 100.0 / H));
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::CastAlpha(int32_t x, int32_t y, int32_t NewAlpha, int32_t Tolerance) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("CastAlpha %d, %d, %d, %d", x, y, NewAlpha, Tolerance),
                            bmp, mask))
    return;
  // The region is found by the colour at (x, y), and the colours themselves are left alone; only
  // alpha changes inside it.
  if (auto m = WandMask(bmp, x, y, Tolerance)) {
    TIEBitmap* alpha = bmp->AlphaChannel();
    const int32_t H = bmp->Height();
    for (int32_t yy = m->Y1(); yy <= m->Y2(); ++yy) {
      uint8_t* a = alpha->ScanLine(yy);
      for (int32_t xx = m->X1(); xx <= m->X2(); ++xx)
        if (m->GetPixel(xx, yy) != 0) a[xx] = ClampByte(NewAlpha);
      if (OnProgress) OnProgress(this, TruncToInt(yy * 100.0 / H));
    }
    alpha->SyncFull();
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- colour maps ----------------------------------------------------------------------------

void TImagingProc::Colorize(int32_t Hue, int32_t Saturation, double Luminosity) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie8p) | IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("Colorize %d, %d, %f", Hue, Saturation, Luminosity), bmp, mask))
    return;
  const auto& gs = GetIEGlobalSettings();
  // Replaces hue and saturation outright and keeps only the pixel's gray level, multiplied by
  // Luminosity, as the value handed to HSVToRGB.
  auto tint = [&](TRGB& c) {
    // The shift by 8 divides by 256, so the three coefficients act as fractions of 256.
    const int32_t g = (gs.RedToGrayCoef * c.r + gs.GreenToGrayCoef * c.g + gs.BlueToGrayCoef * c.b) >> 8;
    HSVToRGB(c, Hue, Saturation, TruncToInt(Luminosity * g));
  };
  // For a palette image the 256 entries are recoloured and the pixel indexes stay, which changes
  // the whole picture at once.
  if (bmp->PixelFormat() == ie8p) {
    for (int32_t i = 0; i < 256; ++i) {
      TRGB c = bmp->GetPalette(i);
      tint(c);
      bmp->SetPalette(i, c);
    }
  } else {
    const int32_t H = bmp->Height();
    for (int32_t y = 0; y < H; ++y) {
      TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
      for (int32_t x = 0; x < bmp->Width(); ++x) tint(p[x]);
      if (OnProgress) OnProgress(this, TruncToInt(y * 100.0 / H));
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::MapGrayToColor(const std::vector<TRGB>& Map) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("MapGrayToColor"), bmp, mask)) return;
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  const auto& gs = GetIEGlobalSettings();
  // The map is indexed by gray level, so one with 16 entries recolours levels 0 to 15.
  const size_t n = Map.size();
  for (int32_t y = y1; y < y2; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
    for (int32_t x = x1; x < x2; ++x) {
      const int32_t g = gs.GrayOf(p[x].r, p[x].g, p[x].b);
      // A level the map does not reach keeps its colour.
      if (g >= 0 && size_t(g) < n) p[x] = Map[size_t(g)];
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- channels -------------------------------------------------------------------------------

void TImagingProc::ShiftChannel(int32_t OffsetX, int32_t OffsetY, TIEChannel Channel, int32_t FillValue) {
  // P is the channel's byte position in a TRGB. Another channel gives -1, which leaves the pixels
  // alone while processing still begins and ends.
  const int32_t P = Channel == iecRed ? 2 : Channel == iecGreen ? 1 : Channel == iecBlue ? 0 : -1;
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB) | IEPF(ie48RGB), x1, y1, x2, y2,
                            Caption("ShiftChannel %d, %d, %d, %d", OffsetX, OffsetY, P, FillValue), bmp, mask))
    return;
  if (P >= 0 && !bmp->IsEmpty()) {
    const int32_t W = bmp->Width(), H = bmp->Height();
    const bool is24 = bmp->PixelFormat() == ie24RGB;
    // The result is built in a second bitmap because shifting in place would read samples already
    // overwritten.
    auto out = std::make_unique<TIEBitmap>();
    out->Allocate(W, H, bmp->PixelFormat());
    // The same named channel: byte P of a TRGB; word 2 - P of a TRGB48 (red, green, blue).
    const int32_t bpp = is24 ? 3 : 6;
    // For red, P is 2: byte 2 at 24 bits, but offset 0 at 48 bits, where red comes first.
    const int32_t off = is24 ? P : 2 * (2 - P);
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* src = bmp->ScanLine(y);
      uint8_t* dst = out->ScanLine(y);
      // The full row is copied first, so the two other channels stay put and only the chosen one
      // is overwritten below.
      std::memcpy(dst, src, size_t(W) * size_t(bpp));
      // The sample comes from the position minus the offset: with OffsetX = 5, column 5 reads
      // column 0 and columns 0 to 4 have no source. The 64-bit type keeps extreme offsets from
      // overflowing.
      int64_t sy = int64_t(y) - OffsetY;
      const bool rowOut = sy < 0 || sy >= H;
      // A negative FillValue repeats the nearest edge sample in the uncovered area instead of
      // filling it.
      if (FillValue < 0) sy = std::clamp<int64_t>(sy, 0, H - 1);
      // A null srow marks a row that is wholly fill, and the pixel loop tests it before reading.
      const uint8_t* srow = rowOut && FillValue >= 0 ? nullptr : bmp->ScanLine(int32_t(sy));
      for (int32_t x = 0; x < W; ++x) {
        int64_t sx = int64_t(x) - OffsetX;
        uint8_t* d = dst + int64_t(x) * bpp + off;
        if (FillValue < 0) sx = std::clamp<int64_t>(sx, 0, W - 1);
        else if (!srow || sx < 0 || sx >= W) {
          if (is24) *d = ClampByte(FillValue);
          else {
            // The fill is taken in the image's own depth: 255 is full strength at 24 bits but a
            // very dark value at 48.
            const uint16_t v = ClampWord(FillValue);
            std::memcpy(d, &v, 2);
          }
          continue;
        }
        std::memcpy(d, srow + sx * bpp + off, is24 ? 1 : 2);
      }
      if (OnProgress) OnProgress(this, TruncToInt(y * 100.0 / H));
    }
    bmp->AssignImage(out.get());
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::DisposeChannels(const std::string& NewDispo) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB) | IEPF(ie48RGB), x1, y1, x2, y2,
                            Caption("DisposeChannels %s", NewDispo.c_str()), bmp, mask))
    return;
  // Sources per written channel (blue, green, red): 0..2 an old channel, 3 zero, -1 itself.
  int32_t src[3] = {-1, -1, -1};
  // A shorter string leaves all three at -1. With three or more characters each source is set to 0
  // or above, so testing src[0] alone is enough below; characters after the third are ignored.
  if (NewDispo.size() >= 3)
    for (int c = 0; c < 3; ++c) {
      // The first character feeds blue, the second green and the third red, so BGR changes nothing
      // and RGB swaps red and blue. The cast is needed because toupper is undefined for negative
      // char values.
      switch (std::toupper(static_cast<unsigned char>(NewDispo[size_t(c)]))) {
        case 'B': src[c] = 0; break;
        case 'G': src[c] = 1; break;
        case 'R': src[c] = 2; break;
        case '0': src[c] = 3; break;
        default: src[c] = c; break;
      }
    }
  if (src[0] >= 0) {
    const int32_t W = bmp->Width(), H = bmp->Height();
    const bool is24 = bmp->PixelFormat() == ie24RGB;
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = 0; x < W; ++x) {
        if (is24) {
          TRGB* p = reinterpret_cast<TRGB*>(row) + x;
          // The old values are saved before the first write, since a swap would otherwise read a
          // channel already replaced. Index 3 supplies the zero.
          const uint8_t old[4] = {p->b, p->g, p->r, 0};
          p->b = old[src[0]];
          p->g = old[src[1]];
          p->r = old[src[2]];
        } else {
          TRGB48 c;
          std::memcpy(&c, row + int64_t(x) * 6, 6);
          const uint16_t old[4] = {c.b, c.g, c.r, 0};
          c.b = old[src[0]];
          c.g = old[src[1]];
          c.r = old[src[2]];
          std::memcpy(row + int64_t(x) * 6, &c, 6);
        }
      }
      if (OnProgress) OnProgress(this, TruncToInt(double(y) / H * 100));
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- tone curves ----------------------------------------------------------------------------

namespace {
// Applies per-channel tables to the selected channels of an ie24RGB bitmap with the
// standard row progress.
void MapChannels(TIEBitmap* B, const uint8_t* Map, bool DoRed, bool DoGreen, bool DoBlue, TObject* Sender,
                 const TIEProgressEvent& OnProgress) {
  // One 256-entry table serves all three channels; a channel whose flag is false is left as it is.
  const int32_t W = B->Width(), H = B->Height();
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(B->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      if (DoRed) p[x].r = Map[p[x].r];
      if (DoGreen) p[x].g = Map[p[x].g];
      if (DoBlue) p[x].b = Map[p[x].b];
    }
    if (OnProgress) OnProgress(Sender, TruncToInt(double(y) / H * 100));
  }
}
}  // namespace

// Adds a triangular bump to the levels between LoLimit and HiLimit, rising to the middle and
// falling again. The bump is built once as an absolute table and as a table of differences, and
// UseAverageRGB chooses between them.
void TImagingProc::Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed,
                             bool DoGreen, bool DoBlue) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("Intensity"), bmp, mask)) return;
  // A span below 2 would put mid on LoLimit and make the step a division by zero.
  const bool nothing = (LoLimit == 255 && HiLimit == 0) || LoLimit >= HiLimit || Change == 0 ||
                       std::abs(int64_t(HiLimit) - LoLimit) < 2;
  if (!nothing) {
    const int32_t mid = TruncToInt((double(HiLimit) - LoLimit) / 2 + LoLimit);
    // With limits 100 and 200 and Change 50, mid is 150 and the step is 1: level 100 gets +1,
    // level 150 gets +51 and level 200 is back at +1.
    const double step = double(Change) / (double(mid) - LoLimit);
    int32_t map[256], delta[256];
    for (int i = 0; i < 256; ++i) {
      map[i] = i;
      delta[i] = 0;
    }
    // Levels outside 0..255 have no entry; the bump still rises and falls over them.
    double acc = 0;
    auto set = [&](int64_t i) {
      if (i < 0 || i > 255) return;
      map[i] = TruncToInt(double(i) + acc);
      delta[i] = std::clamp(TruncToInt(acc), -255, 255);
    };
    const int64_t mid64 = mid;
    int64_t i = LoLimit;
    // Crosses the negative levels with one multiplication instead of a loop that could be billions
    // long. From -10 with mid at 20, k is 10, so the level 0 step starts from an acc of 10 steps.
    if (i < 0) {
      const int64_t k = std::min<int64_t>(mid64, -1) - i + 1;
      acc += step * double(k);
      i += k;
    }
    for (; i <= mid64 && i <= 255; ++i) {
      acc += step;
      set(i);
    }
    // With mid at 255 or above, the falling half lies beyond the table.
    if (mid64 < 255) {
      i = mid64 + 1;
      if (i < 0) {
        const int64_t k = std::min<int64_t>(HiLimit, -1) - i + 1;
        if (k > 0) {
          acc -= step * double(k);
          i += k;
        }
      }
      for (; i <= HiLimit && i <= 255; ++i) {
        acc -= step;
        set(i);
      }
    }
    uint8_t m[256];
    for (int i = 0; i < 256; ++i) m[i] = ClampByte(map[i]);
    // Here the pixel's average picks one difference that is added to the selected channels, so
    // their spacing is kept until a channel clamps: (30, 60, 90) uses delta[60] for all three. The
    // other branch looks up each channel by its own level.
    if (UseAverageRGB) {
      const int32_t W = bmp->Width(), H = bmp->Height();
      for (int32_t y = 0; y < H; ++y) {
        TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
        for (int32_t x = 0; x < W; ++x) {
          const int32_t d = delta[(p[x].r + p[x].g + p[x].b) / 3];
          if (DoRed) p[x].r = ClampByte(p[x].r + d);
          if (DoGreen) p[x].g = ClampByte(p[x].g + d);
          if (DoBlue) p[x].b = ClampByte(p[x].b + d);
        }
        if (OnProgress) OnProgress(this, TruncToInt(double(y) / H * 100));
      }
    } else {
      MapChannels(bmp, m, DoRed, DoGreen, DoBlue, this, OnProgress);
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::Contrast3(int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("Contrast3"), bmp, mask)) return;
  if (Change != 0) {
    Change = std::clamp(Change, -255, 255);
    Midpoint = std::clamp(Midpoint, -100, 100);
    // The pivot level, which the curve leaves unchanged: 100 for a Midpoint of 0, with a range of
    // 0 to 200.
    const double d = Midpoint + 100;
    // Positive changes steepen the curve, 50 giving a factor of 2; negative ones flatten it, -100
    // giving 1 / 5. Both formulas meet at 1 for zero, and the divisor stays above 1 for negative
    // changes. With pivot 100 and factor 2, level 120 becomes 140 and level 40 becomes -20,
    // clamped to 0.
    const double f = Change >= 0 ? Change / 50.0 + 1 : 1 / (5 - (Change + 100) / 25.0);
    uint8_t m[256];
    for (int i = 0; i < 256; ++i) m[i] = ClampByte(TruncToInt((i - d) * f + d));
    MapChannels(bmp, m, DoRed, DoGreen, DoBlue, this, OnProgress);
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AdjustSaturation(int32_t Amount) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AdjustSaturation %d", Amount), bmp, mask)) return;
  TIEProgressRec pr{OnProgress, this, 0, 1.0};
  // SaturationBitmap treats 100 as no change, so Amount is relative to that: 0 keeps the colours
  // and -100 gives gray. The sum is done in 64 bits because a large Amount would overflow.
  SaturationBitmap(bmp, int32_t(std::clamp<int64_t>(int64_t(Amount) + 100, INT32_MIN, INT32_MAX)), pr);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

namespace {
// The tint rotation of the colour-difference plane; pixels within [Lo, Hi] stay.
void TintBitmap(TIEBitmap* B, int32_t Amount, const TRGB* Lo, const TRGB* Hi, TObject* Sender,
                const TIEProgressEvent& OnProgress) {
  const float a = float(Amount * 3.14159 / 180);
  // The factor of 256 is taken out again when t and u are computed.
  const double cm = std::cos(double(a)) * 256, sm = std::sin(double(a)) * 256;
  const int32_t W = B->Width(), H = B->Height();
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(B->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      // Lo and Hi must be given together; a null Lo means that no colour is held fixed.
      if (Lo && Between(p[x], *Lo, *Hi)) continue;
      const int32_t R = p[x].r, G = p[x].g, Bl = p[x].b;
      // RY and BY are red and blue minus the luma Y. They are zero for a gray pixel, so turning
      // them leaves grays as they are.
      const int32_t RY = RoundI((70 * R - 59 * G - 11 * Bl) / 100.0);
      const int32_t BY = RoundI((89 * Bl - 30 * R - 59 * G) / 100.0);
      const int32_t Y = RoundI((59 * G + 30 * R + 11 * Bl) / 100.0);
      const int32_t t = RoundI((cm * BY - sm * RY) / 256);
      const int32_t u = RoundI((sm * BY + cm * RY) / 256);
      // Green's difference follows from the other two, because the weighted differences must sum
      // to zero to keep the luma: -30/59 and -11/59 are about -0.51 and -0.19. At Amount 180,
      // (100, 0, 0) has Y 30, RY 70 and BY -30, giving u = -70, t = 30, v = 30 and the colour (0,
      // 60, 60).
      const int32_t v = RoundI((-51 * u - 19 * t) / 100.0);
      p[x].r = ClampByte(Y + u);
      p[x].g = ClampByte(Y + v);
      p[x].b = ClampByte(Y + t);
    }
    if (OnProgress) OnProgress(Sender, TruncToInt(double(y) / H * 100));
  }
}
}  // namespace

void TImagingProc::AdjustTint(int32_t Amount) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AdjustTint %d", Amount), bmp, mask)) return;
  TintBitmap(bmp, Amount, nullptr, nullptr, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AdjustTint(int32_t Amount, const TRGB& FixedColorStart, const TRGB& FixedColorEnd) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AdjustTint %d", Amount), bmp, mask)) return;
  // Both end colours count as inside the range, channel by channel.
  TintBitmap(bmp, Amount, &FixedColorStart, &FixedColorEnd, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AdjustTint(int32_t Amount, const TIEPoint& FixedColorPos) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AdjustTint %d", Amount), bmp, mask)) return;
  // A position outside the picture fixes no colour.
  const bool inside = FixedColorPos.x >= 0 && FixedColorPos.y >= 0 && FixedColorPos.x < bmp->Width() &&
                      FixedColorPos.y < bmp->Height();
  TRGB fixed;
  // The colour is copied before the tint runs, because the pass overwrites the picture. Used as
  // both ends of the range, it protects all pixels of exactly this colour, not just the one at the
  // position.
  if (inside) fixed = bmp->GetPixels_ie24RGB(FixedColorPos.x, FixedColorPos.y);
  TintBitmap(bmp, Amount, inside ? &fixed : nullptr, inside ? &fixed : nullptr, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("AdjustBrightnessContrastSaturation %d, %d, %d", Brightness, Contrast, Saturation),
                            bmp, mask))
    return;
  // Brightness and saturation become factors with 8 fraction bits, where 256 means no change and
  // 50 percent more is 384.
  const int64_t B = TruncToInt((Brightness / 100.0 + 1) * 256);
  const int64_t S = TruncToInt((Saturation / 100.0 + 1) * 256);
  // At 100 the cosine below would be practically zero and the slope would explode.
  const int32_t C = Contrast == 100 ? 99 : Contrast;
  // The slope is 1 at zero, about 1.41 at 50 and about 0.71 at -50.
  const double k = C > 0 ? 1 / std::cos(C * M_PI / 200) : std::cos(C * 0.015708);
  uint8_t tc[256], t[256];
  // Level 170 is the pivot that contrast leaves in place.
  for (int i = 0; i < 256; ++i) tc[i] = ClampByte(RoundI((i - 170) * k + 170));
  for (int j = 0; j < 256; ++j) {
    // Brightness is applied first and its result goes through the contrast table, so t holds both
    // steps. With B = 384, level 100 gives (-128 + 38400) / 256 = 149.
    const int64_t v = ((256 - B) + B * j) / 256;
    t[j] = tc[std::clamp<int64_t>(v, 0, 255)];
  }
  int32_t sat[256], dd[766];
  // The limits keep the later sums well inside int32_t even for an extreme Saturation.
  for (int i = 0; i < 256; ++i) sat[i] = int32_t(std::clamp<int64_t>(((i + 1) * S) >> 8, -100000, 100000));
  // Indexed by the sum of the three channels, 0 to 765. It holds the pixel's average minus that
  // average scaled, which keeps the average in place while the channels spread. With S = 256 it is
  // -1, cancelling the i + 1 in sat, so a neutral setting changes nothing.
  for (int s = 0; s < 766; ++s) dd[s] = s / 3 - sat[s / 3];
  const int32_t W = bmp->Width(), H = bmp->Height();
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      // With S = 512, the pixel (200, 100, 60) averages 120 and e is 120 - 242 = -122. The
      // channels become 280, 80 and 0, twice as far from 120, before clamping. Brightness and
      // contrast come after this through t.
      const int32_t e = dd[p[x].b + p[x].g + p[x].r];
      p[x].b = t[ClampByte(e + sat[p[x].b])];
      p[x].g = t[ClampByte(e + sat[p[x].g])];
      p[x].r = t[ClampByte(e + sat[p[x].r])];
    }
    if (OnProgress) OnProgress(this, TruncToInt(double(y) / H * 100));
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- HSV equalisation -----------------------------------------------------------------------

void TImagingProc::Contrast2(double Amount) {
  // NaN is refused here because AdjustLumSatHistogram would take it as a valid luminance-only
  // request in its first argument, while the amount itself must be finite.
  if (!std::isfinite(Amount)) return Refuse();
  AdjustLumSatHistogram(std::nan(""), Amount);
}

void TImagingProc::AdjustLumSatHistogram(double Saturation, double Luminance) {
  // Contrast2 passes a NaN saturation: the value alone is equalised.
  const bool valueOnly = std::isnan(Saturation);
  if ((!valueOnly && !std::isfinite(Saturation)) || !std::isfinite(Luminance)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  const std::string cap = valueOnly ? Caption("Contrast2 %f", Luminance)
                                    : Caption("AdjustLumSatHistogram %f, %f", Saturation, Luminance);
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, cap, bmp, mask)) return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  uint32_t hs[256] = {}, hv[256] = {};
  // The first pass only counts. It has to cover the whole picture before the maps can be built, so
  // the HSV values are worked out again in the second pass.
  for (int32_t y = 0; y < H; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(bmp->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      int32_t v, s, h;
      RGBToHSV255(p[x].r, p[x].g, p[x].b, v, s, h);
      ++hv[v];
      ++hs[s];
    }
  }
  uint8_t ms[256], mv[256];
  // The amounts are exponents for the histogram counts: 0 leaves a component's levels unchanged
  // and 1 equalises it in the usual way.
  EqualiseHistogramMap(hv, Luminance, mv);
  if (valueOnly)
    for (int i = 0; i < 256; ++i) ms[i] = uint8_t(i);
  else
    EqualiseHistogramMap(hs, Saturation, ms);
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      int32_t v, s, h;
      RGBToHSV255(p[x].r, p[x].g, p[x].b, v, s, h);
      // Hue is kept, and the outputs go in the order B, G, R. Even with both maps at identity, a
      // coloured pixel can move by a level through the integer conversion.
      HSV255ToRGB(h, ms[s], mv[v], p[x].b, p[x].g, p[x].r);
    }
    if (OnProgress) OnProgress(this, TruncToInt(double(y) / H * 100));
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}
