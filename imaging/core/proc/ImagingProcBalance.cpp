// Per-channel gain corrections: white balances (given coefficients, gray world, a white
// point, bright neutral pixels), the gain-and-offset stretch and the black-body tint.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/core/util/IEUtils.h"

// Multiplies each channel of the whole bitmap by its gain, through a table per channel. The bitmap
// must be 24-bit, and Gains runs in the order blue, green, red, as do the other arrays of three
// shared by the helpers here.
void ApplyChannelGains(TIEBitmap* Bitmap, const double Gains[3], TObject* Sender, const TIEProgressEvent& OnProgress) {
  // Products are truncated and then clamped: a gain of 1.5 takes level 100 to 150 and level 200 to
  // 255, and a gain of 1.1 takes 15 to 16.
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = ClampByte(TruncToInt(i * Gains[c]));
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      p[x].b = t[0][p[x].b];
      p[x].g = t[1][p[x].g];
      p[x].r = t[2][p[x].r];
    }
    if (OnProgress) OnProgress(Sender, TruncToInt(y * 100.0 / H));
  }
}

// Finds the lowest and highest level of each channel, in the order blue, green, red. The start
// values 65535 and 0 suit both depths. A bitmap of another format or without pixels leaves Min
// above Max, which AdjustGainOffset treats as having no range.
void ChannelMinMax(TIEBitmap* Bitmap, int32_t Min[3], int32_t Max[3]) {
  for (int c = 0; c < 3; ++c) {
    Min[c] = 65535;
    Max[c] = 0;
  }
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  auto take = [&](int c, int32_t v) {
    Min[c] = std::min(Min[c], v);
    Max[c] = std::max(Max[c], v);
  };
  if (Bitmap->PixelFormat() == ie24RGB) {
    for (int32_t y = 0; y < H; ++y) {
      const TRGB* p = reinterpret_cast<const TRGB*>(Bitmap->ScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        take(0, p[x].b);
        take(1, p[x].g);
        take(2, p[x].r);
      }
    }
  } else if (Bitmap->PixelFormat() == ie48RGB) {
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* row = Bitmap->ScanLine(y);
      for (int32_t x = 0; x < W; ++x) {
        TRGB48 c;
        // A pixel is six bytes; copying it out avoids reading 16-bit values through a pointer that
        // may not be aligned for the struct.
        std::memcpy(&c, row + int64_t(x) * 6, 6);
        take(0, c.b);
        take(1, c.g);
        take(2, c.r);
      }
    }
  }
}

// Works out gains that bring the three channel means to the largest of them. Level 0 is left out
// of a channel's mean, so black areas do not pull it down.
void GrayWorldGains(TIEBitmap* Bitmap, double Gains[3]) {
  double sum[3] = {0, 0, 0};
  int64_t n[3] = {0, 0, 0};
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < Bitmap->Width(); ++x) {
      const uint8_t v[3] = {p[x].b, p[x].g, p[x].r};
      for (int c = 0; c < 3; ++c)
        if (v[c]) {
          sum[c] += v[c];
          ++n[c];
        }
    }
  }
  double mean[3], m = 0;
  // Means of 100, 125 and 200 give gains of 2, 1.6 and 1, so no channel is darkened. A channel
  // that has been counted has a mean of at least 1, which makes the division below possible.
  for (int c = 0; c < 3; ++c) {
    mean[c] = n[c] ? sum[c] / double(n[c]) : 0;
    m = std::max(m, mean[c]);
  }
  // A channel that is zero everywhere has no mean to scale: it keeps its values.
  for (int c = 0; c < 3; ++c) Gains[c] = n[c] ? m / mean[c] : 1;
}

// ---- operations -----------------------------------------------------------------------------

void TImagingProc::WhiteBalance_coef(double Red, double Green, double Blue) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("WhiteBalance_coef %f, %f, %f", Red, Green, Blue), bmp, mask))
    return;
  // The parameters come as red, green, blue, but ApplyChannelGains expects blue first.
  const double gains[3] = {Blue, Green, Red};
  ApplyChannelGains(bmp, gains, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::WhiteBalance_GrayWorld() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("WhiteBalance_GrayWorld"), bmp, mask)) return;
  double gains[3];
  // The gains must be complete before they are applied, because both steps work on the same
  // bitmap.
  GrayWorldGains(bmp, gains);
  ApplyChannelGains(bmp, gains, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("WhiteBalance_WhiteAt %d, %d", WhiteX, WhiteY),
                            bmp, mask))
    return;
  // A white point outside the picture names no white: nothing changes.
  if (WhiteX >= 0 && WhiteY >= 0 && WhiteX < bmp->Width() && WhiteY < bmp->Height()) {
    int32_t mn[3], mx[3];
    ChannelMinMax(bmp, mn, mx);
    const TRGB w = bmp->GetPixels_ie24RGB(WhiteX, WhiteY);
    const int32_t wv[3] = {w.b, w.g, w.r};
    double gains[3];
    // The chosen pixel is raised to the brightest level of each channel: with a maximum of 250 and
    // a white value of 200 the gain is 1.25 and 200 becomes 250. A white value of 0 counts as 1 to
    // avoid a division by zero.
    for (int c = 0; c < 3; ++c) gains[c] = double(mx[c]) / std::max(1, wv[c]);
    ApplyChannelGains(bmp, gains, this, OnProgress);
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::WhiteBalance_AutoWhite() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("WhiteBalance_AutoWhite"), bmp, mask)) return;
  double sum[3] = {0, 0, 0};
  int64_t n = 0;
  for (int32_t y = 0; y < bmp->Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(bmp->ScanLine(y));
    for (int32_t x = 0; x < bmp->Width(); ++x) {
      double h, s, l;
      RGBToHSL(p[x], h, s, l);
      // Only bright, weakly coloured pixels are taken as samples of white.
      if (!(s < 0.3 && l > 0.7)) continue;
      // Three hue bands are left out even when pale and bright. The hue is a fraction of a turn,
      // so 0.35 to 0.5 means 126 to 180 degrees.
      if ((h >= 0.01 && h <= 0.04) || (h >= 0.35 && h <= 0.5) || (h >= 0.57 && h <= 0.59)) continue;
      sum[0] += p[x].b;
      sum[1] += p[x].g;
      sum[2] += p[x].r;
      ++n;
    }
  }
  double gains[3];
  for (int c = 0; c < 3; ++c) {
    // If no pixel qualified, the mean is taken as 255 and the gains become 1, which leaves the
    // picture unchanged. A mean of 204 gives a gain of 1.25.
    const double mean = n ? sum[c] / double(n) : 255;
    gains[c] = mean > 0 ? 255 / mean : 1;
  }
  ApplyChannelGains(bmp, gains, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AdjustGainOffset() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB) | IEPF(ie48RGB), x1, y1, x2, y2, Caption("AdjustGainOffset"), bmp, mask))
    return;
  int32_t mn[3], mx[3];
  ChannelMinMax(bmp, mn, mx);
  const int32_t W = bmp->Width(), H = bmp->Height();
  const bool is24 = bmp->PixelFormat() == ie24RGB;
  const double full = is24 ? 255 : 65535;
  // A constant channel has no range to stretch: it keeps its values.
  auto stretch = [&](int c, int32_t v) -> int32_t {
    if (mx[c] <= mn[c]) return v;
    // With a minimum of 50 and a maximum of 200 in 24-bit, level 125 becomes 75 * 255 / 150 =
    // 127.5, truncated to 127. The product is formed in double because 65535 * 65535 does not fit
    // in 32 bits.
    return TruncToInt(double(v - mn[c]) * full / double(mx[c] - mn[c]));
  };
  if (is24) {
    // The table also covers levels outside the channel's range; their results are clamped, but no
    // pixel holds them. The 48-bit branch calls stretch for each pixel instead.
    uint8_t t[3][256];
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) t[c][i] = ClampByte(stretch(c, i));
    for (int32_t y = 0; y < H; ++y) {
      TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        p[x].b = t[0][p[x].b];
        p[x].g = t[1][p[x].g];
        p[x].r = t[2][p[x].r];
      }
      if (OnProgress) OnProgress(this, TruncToInt(y * 100.0 / H));
    }
  } else if (bmp->PixelFormat() == ie48RGB) {
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = 0; x < W; ++x) {
        TRGB48 c;
        std::memcpy(&c, row + int64_t(x) * 6, 6);
        c.b = ClampWord(stretch(0, c.b));
        c.g = ClampWord(stretch(1, c.g));
        c.r = ClampWord(stretch(2, c.r));
        std::memcpy(row + int64_t(x) * 6, &c, 6);
      }
      if (OnProgress) OnProgress(this, TruncToInt(y * 100.0 / H));
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AdjustTemperature(int32_t Temperature) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AdjustTemperature"), bmp, mask)) return;
  const int32_t t = std::min(std::max(Temperature, 1000), 40000);
  // The table has one row per 100 units of temperature, starting at 1000: 6500 gives row 55. The
  // cap keeps the top of the range inside the table.
  const int32_t i = std::min(TruncToInt(t / 100.0 - 10), IEBlackBodyRows - 1);
  const uint8_t* rgb = IEBlackBodyTable[i];
  uint8_t tr[256], tg[256], tb[256];
  for (int v = 0; v < 256; ++v) {
    // The table colour scales the levels like a tinted filter. The product divided by 255 cannot
    // exceed 255, so no clamp is needed: a table value of 128 takes level 200 to 100, and 255
    // leaves the channel unchanged.
    tr[v] = uint8_t(rgb[0] * v / 255);
    tg[v] = uint8_t(rgb[1] * v / 255);
    tb[v] = uint8_t(rgb[2] * v / 255);
  }
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  const int32_t rows = y2 - y1;
  int32_t last = -1;
  for (int32_t y = y1; y < y2; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
    for (int32_t x = x1; x < x2; ++x) {
      p[x].r = tr[p[x].r];
      p[x].g = tg[p[x].g];
      p[x].b = tb[p[x].b];
    }
    // A single row reports 100 at once, since rows - 1 would be a zero divisor.
    const int32_t per = rows > 1 ? TruncToInt(double(y) / (rows - 1) * 100) : 100;
    // The event fires only when the percentage changes, so a tall picture does not call the
    // handler for every row.
    if (per != last && OnProgress) OnProgress(this, per);
    last = per;
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}
