// Drawing any bitmap into an ie24RGB bitmap (nearest neighbour, or resampled by a filter
// first), StretchRectTo, MergeWithAlpha after a resample, and the display adjustments
// (contrast, channel offsets, black/white stretch).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/proc/IEResample.h"

namespace {

// Draws bitmaps of many formats into 24-bit ones, scaled, blended and colour-adjusted, and can
// make the adjustments permanent in the pixels. RenderToTIEBitmap is the centre: it clips the
// rectangles, optionally scales the source aside with ScaleFiltered and calls itself once at 1:1,
// then picks a block copy, RenderVirtual or the pixel loop. StretchRectTo shares the scaling step
// but stores transparency in the destination's alpha instead of blending. Contrast, ChannelOffset,
// BlackValue and WhiteValue are read while drawing and leave the source pixels alone. FixContrast,
// FixChannelOffset and StretchValues write them into the pixels and then reset them, so they are
// not applied twice.
constexpr int32_t kOne = 16384;  // a step of 1:1 in 2.14 fixed point

// Takes 64 bits so that a wide result is clamped before it is narrowed, not after.
uint8_t ClampByte64(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// The contrast factor in 16.16 fixed point. Contrast 10 gives 2.0, or 131072; -25 gives 1 - 5 / 10
// = 0.5, or 32768; -100 gives 0. Below -100 the factor turns negative and brightness is inverted
// around the middle.
int64_t ContrastK(int32_t Contrast) {
  if (Contrast < 0) return int64_t(std::trunc((1 - std::sqrt(-double(Contrast)) / 10) * 65536));
  return int64_t(std::trunc((Contrast / 10.0 + 1) * 65536));
}

// The same factor as ContrastK in floating point, used for 16-bit channels.
double ContrastReal(int32_t Contrast) {
  return Contrast < 0 ? 1 - std::sqrt(-double(Contrast)) / 10 : Contrast / 10.0 + 1;
}

// Stretch of v into 0..Scale over Black..White (integer bounds as the kernels use them).
// Bounds far outside the pixel range (a bitmap snapshot may carry any) saturate instead of
// overflowing the integer conversions.
int64_t StretchInt(int64_t v, double Black, double White, double Scale) {
  // NaN becomes 0, and the limit of 9.0e18 stays just inside the 64-bit range, so the conversion
  // is defined for any double.
  auto toInt = [](double x) {
    if (!(x == x)) return int64_t(0);
    return int64_t(std::clamp(std::trunc(x), -9.0e18, 9.0e18));
  };
  const int64_t b = toInt(Black), w = toInt(White);
  // The bounds may come in either order. With Black above White the clamp still works and the
  // division below turns the scale round, which inverts the picture.
  const int64_t c = std::clamp(v, std::min(b, w), std::max(b, w));
  // With Black 50, White 150 and Scale 255, v = 100 gives 50 / 100 * 255 = 127.5, cut to 127.
  // Callers test that White differs from Black first, since the difference is the divisor.
  return toInt((double(c) - double(b)) / (White - Black) * Scale);
}

bool IsProjection(int32_t Filter) { return Filter == rfProjectBW || Filter == rfProjectWB; }

// The filtered scaling of both renderers: the rectangle (xSrc, ySrc, dxSrc, dySrc) of Src
// (inside it) scaled to dxDst x dyDst into Out. A 1-bit source reduced without alpha is
// box-averaged into gray (BoxWithoutAlpha); otherwise the rectangle, with its alpha when
// WithAlpha, is copied aside and resampled by Filter: 1 bit to gray (1 bit under the
// projections), other formats in their own (ResampleFiltered's choice). False when a
// temporary cannot be had.
bool ScaleFiltered(TIEBitmap* Src, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t dxDst,
                   int32_t dyDst, int32_t Filter, bool WithAlpha, bool BoxWithoutAlpha, TIEBitmap& Out) {
  const TResampleFilter f = TResampleFilter(Filter);
  Out.SetLocation(ieMemory);
  const TIEPixelFormat pf = Src->PixelFormat();
  if (pf == ie1g && BoxWithoutAlpha) {
    if (!Out.Allocate(dxDst, dyDst, ie24RGB)) return false;
    // The corners are inclusive, hence the - 1 on the far side.
    ScaleMonochromeRectToGray(Src, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, &Out);
    return true;
  }
  TIEBitmap* sa = WithAlpha ? Src->AlphaChannelOpt() : nullptr;
  // The whole of a bitmap whose rows stay in place (memory or platform storage: a reduced
  // view of a photo) is resampled where it lies: a copy of it cost more than the resampling
  // itself. Other storage is copied to memory, where the resampler can share the rows among
  // threads.
  auto inPlace = [](TIEBitmap* b) {
    return (b->Location() == ieMemory || b->Location() == ieTBitmap) && !b->IsVirtual();
  };
  // The alpha is resampled separately, so it must cover the same area and stay in place too. If
  // either fails the test, both are copied.
  const bool whole = xSrc == 0 && ySrc == 0 && dxSrc == Src->Width() && dySrc == Src->Height() && inPlace(Src) &&
                     (!sa || (sa->Width() == dxSrc && sa->Height() == dySrc && inPlace(sa)));
  TIEBitmap part;
  TIEBitmap* from = Src;
  if (!whole) {
    part.SetLocation(ieMemory);
    if (!part.Allocate(dxSrc, dySrc, pf)) return false;
    Src->CopyPaletteTo(&part);
    Src->CopyRectTo(&part, xSrc, ySrc, 0, 0, dxSrc, dySrc);
    if (sa) {
      TIEBitmap* pa = part.AlphaChannel();
      sa->CopyRectTo(pa, xSrc, ySrc, 0, 0, dxSrc, dySrc);
      // The flag travels with the alpha, from here to the scaled alpha below, where it lets
      // RenderToTIEBitmap skip blending by alpha.
      pa->SetFull(sa->Full());
    }
    from = &part;
  }
  // Null when no alpha was asked for, which also skips the alpha pass at the end.
  TIEBitmap* fromAlpha = whole ? sa : part.AlphaChannelOpt();
  if (pf == ie1g) {
    if (!Out.Allocate(dxDst, dyDst, IsProjection(Filter) ? ie1g : ie24RGB)) return false;
    ResampleMonochrome(from, &Out, f);
  } else {
    if (!Out.Allocate(dxDst, dyDst, pf)) return false;
    from->CopyPaletteTo(&Out);
    ResampleFiltered(from, &Out, fromAlpha, nullptr, nullptr, f);
  }
  // Alpha is scaled as an 8-bit gray picture with the same filter as the colours, so edges and
  // transparency stay aligned.
  if (TIEBitmap* pa = fromAlpha) {
    TIEBitmap* oa = Out.AlphaChannel();
    ResampleGray8(pa, oa, f);
    oa->SetFull(pa->Full());
  }
  return true;
}

// Restores the source's access on every way out.
struct TAccessGuard {
  TIEBitmap* b;
  TIEDataAccess saved;
  explicit TAccessGuard(TIEBitmap* bmp) : b(bmp), saved(bmp->Access) { b->Access = iedRead; }
  ~TAccessGuard() { b->Access = saved; }
};

// The 8-bit display adjustment of one colour: offsets per channel (red, green, blue, as the
// bitmap stores them in ChannelOffset[0..2]), then contrast around 128.
struct TAdjust8 {
  int64_t K;
  int32_t o0, o1, o2;
  explicit TAdjust8(const TIEBitmap& b)
      : K(ContrastK(b.Contrast)), o0(b.ChannelOffset[0]), o1(b.ChannelOffset[1]), o2(b.ChannelOffset[2]) {}
  uint8_t One(int32_t c, int32_t o) const {
    // Contrast and offset can both be near the 32-bit limits, and their product then exceeds 64
    // bits. Clamping to -1..256 keeps too low and too high apart before narrowing. With contrast
    // 10, c = 150 and no offset: (150 - 128) * 2 + 128 = 172.
    const __int128 v = (__int128(K) * (int64_t(c) + o - 128)) / 65536 + 128;
    return ClampByte64(int64_t(std::clamp<__int128>(v, -1, 256)));
  }
  TRGB operator()(TRGB c) const { return TRGB{One(c.b, o2), One(c.g, o1), One(c.r, o0)}; }
};

// d moved towards c by w / 256 per channel, rounding towards d's side.
inline uint8_t Mix(uint8_t c, uint8_t d, int32_t w) { return uint8_t(d + ((int32_t(c) - int32_t(d)) * w >> 8)); }
inline void MixInto(TRGB& d, const TRGB& c, int32_t w) { d = TRGB{Mix(c.b, d.b, w), Mix(c.g, d.g, w), Mix(c.r, d.r, w)}; }

}  // namespace

// Draws a Container of 24 or 32 bits through its scan lines. DestScanlines is indexed by the
// absolute destination row, but SrcCols and SrcRows start at DestX1 and DestY1 as clipped below,
// so entry 0 must belong to the first column and row drawn. Null rows and source positions outside
// the Container leave the destination untouched.
void TIEVirtualBitmapProvider::Render(TIEBitmap* Container, int32_t DestWidth, int32_t DestHeight,
                                      void** DestScanlines, int32_t DestX1, int32_t DestY1, int32_t DestX2,
                                      int32_t DestY2, const int32_t* SrcCols, const int32_t* SrcRows,
                                      int32_t Transparency, TIERenderOperation RenderOperation, double Opacity) {
  if (!Container || !DestScanlines || !SrcCols || !SrcRows) return;
  const TIEPixelFormat pf = Container->PixelFormat();
  if (pf != ie24RGB && pf != ie32RGB) return;
  const int32_t bpp = pf == ie24RGB ? 3 : 4;
  const int64_t SW = Container->Width(), SH = Container->Height();
  DestX1 = std::max(DestX1, 0);
  DestY1 = std::max(DestY1, 0);
  DestX2 = std::min(DestX2, DestWidth - 1);
  DestY2 = std::min(DestY2, DestHeight - 1);
  // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
  if (!(Opacity >= 0)) Opacity = 0;
  Opacity = std::min(Opacity, 1.0);
  Transparency = std::clamp(Transparency, 0, 255);
  const bool blend = Transparency < 255 || Opacity < 1;
  // One weight serves the whole picture: Opacity 0.5 with Transparency 255 gives 127.
  const int32_t w = int32_t(std::trunc(Opacity * Transparency));
  const bool adjust = Container->EnableChannelOffset || Container->Contrast != 0 || RenderOperation != ielNormal;
  const TAdjust8 adj(*Container);
  std::vector<uint8_t> row(size_t(std::max<int64_t>(SW * bpp, 1)));
  for (int32_t y = DestY1; y <= DestY2; ++y) {
    const int64_t sy = SrcRows[y - DestY1];
    TRGB* d = static_cast<TRGB*>(DestScanlines[y]);
    if (sy < 0 || sy >= SH || !d) continue;
    const uint8_t* s = static_cast<const uint8_t*>(Container->GetScanLine(int32_t(sy)));
    if (!s) continue;
    // Copied out: a provider may hand back one buffer for every row.
    std::memcpy(row.data(), s, row.size());
    for (int32_t x = DestX1; x <= DestX2; ++x) {
      const int64_t sx = SrcCols[x - DestX1];
      if (sx < 0 || sx >= SW) continue;
      const uint8_t* p = row.data() + sx * bpp;
      TRGB c{p[0], p[1], p[2]};
      if (adjust) {
        c = adj(c);
        // The operation combines the adjusted source with the present destination pixel; the
        // result then goes through the transparency mix like a plain colour.
        TRGB t = d[x];
        BlendPixelRGB(&c, &t, RenderOperation, y);
        c = t;
      }
      if (blend) MixInto(d[x], c, w);
      else d[x] = c;
    }
  }
}

// An index outside 0..3 stores nothing, but the enable flag is still recomputed. Setting the last
// nonzero offset back to 0 switches the adjustment off.
void TIEBitmap::SetChannelOffset(int32_t idx, int32_t value) {
  if (idx >= 0 && idx <= 3) ChannelOffset[idx] = value;
  EnableChannelOffset = ChannelOffset[0] != 0 || ChannelOffset[1] != 0 || ChannelOffset[2] != 0 || ChannelOffset[3] != 0;
}

void TIEBitmap::RenderToTIEBitmapEx(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                    int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency,
                                    int32_t Filter, TIERenderOperation RenderOperation, double Opacity) {
  // Empty tables make the renderer build its own, and since the call asks for them to be freed,
  // nothing is written back to these.
  std::vector<int32_t> xl, yl;
  RenderToTIEBitmap(Dest, &xl, &yl, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                    Transparency, Filter, true, RenderOperation, Opacity);
}

void TIEBitmap::DrawToTIEBitmap(TIEBitmap* Dest, int32_t XDest, int32_t YDest) {
  RenderToTIEBitmapEx(Dest, XDest, YDest, Width(), Height(), 0, 0, Width(), Height(), 255, 0, ielNormal, 1);
}

// Draws a source rectangle into a 24-bit destination. Settings and geometry are normalised first,
// then the cheapest suitable way is taken. Non-empty XLUT and YLUT are used as given; otherwise
// tables are built, and handed back when FreeTables is false. The filtered and block-copy ways
// fill no tables. Impossible arguments end in a silent return.
void TIEBitmap::RenderToTIEBitmap(TIEBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                                  const TIEUpdRect* UpdRect, int32_t xDst_, int32_t yDst_, int32_t dxDst_,
                                  int32_t dyDst_, int32_t xSrc_, int32_t ySrc_, int32_t dxSrc_, int32_t dySrc_,
                                  bool EnableAlpha, bool SolidBackground, int32_t Transparency, int32_t Filter,
                                  bool FreeTables, TIERenderOperation RenderOperation, double Opacity) {
  if (!ABitmap || ABitmap == this || ABitmap->PixelFormat() != ie24RGB || PixelFormat() == ienull) return;
  TAccessGuard guard(this);
  // 64-bit geometry: rectangles far outside must not wrap into the bitmaps.
  int64_t xDst = xDst_, yDst = yDst_, dxDst = dxDst_, dyDst = dyDst_;
  int64_t xSrc = xSrc_, ySrc = ySrc_, dxSrc = dxSrc_, dySrc = dySrc_;
  const int64_t DW = ABitmap->Width(), DH = ABitmap->Height(), SW = Width(), SH = Height();
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0 || yDst > DH - 1 || xDst > DW - 1) return;
  // The ratios are taken before clipping, so a picture that is partly outside keeps its stretch.
  const double ys = double(dySrc) / double(dyDst), xs = double(dxSrc) / double(dxDst);
  if (yDst < 0) {
    // A part cut from the destination cuts the matching part of the source. With yDst = -10, dyDst
    // = 100 and dySrc = 50, ys is 0.5 and k is 5: the source starts 5 rows later with 45 left, for
    // 90 destination rows.
    const int64_t k = int64_t(std::nearbyint(-double(yDst) * ys));
    ySrc += k; dySrc -= k; dyDst += yDst; yDst = 0;
  }
  if (xDst < 0) {
    const int64_t k = int64_t(std::nearbyint(-double(xDst) * xs));
    xSrc += k; dxSrc -= k; dxDst += xDst; xDst = 0;
  }
  if (yDst + dyDst > DH) { dySrc -= int64_t(std::trunc(double(yDst + dyDst - DH) * ys)); dyDst = DH - yDst; }
  if (xDst + dxDst > DW) { dxSrc -= int64_t(std::trunc(double(xDst + dxDst - DW) * xs)); dxDst = DW - xDst; }
  xDst = std::clamp<int64_t>(xDst, 0, DW - 1);
  yDst = std::clamp<int64_t>(yDst, 0, DH - 1);
  // Sizes that are negative, or became so by clipping, end as 0 here and are caught by the test
  // below.
  dxDst = std::clamp<int64_t>(dxDst, 0, DW);
  dyDst = std::clamp<int64_t>(dyDst, 0, DH);
  xSrc = std::clamp<int64_t>(xSrc, 0, std::max<int64_t>(SW - 1, 0));
  ySrc = std::clamp<int64_t>(ySrc, 0, std::max<int64_t>(SH - 1, 0));
  dxSrc = std::clamp<int64_t>(dxSrc, 0, SW);
  dySrc = std::clamp<int64_t>(dySrc, 0, SH);
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0) return;
  if (Filter != rfNone && (dxDst != dxSrc || dyDst != dySrc)) {
    // Scaled aside by the filter, then drawn 1:1 with everything else as asked.
    TIEBitmap* a = AlphaChannelOpt();
    // The alpha is scaled when it is going to be drawn. Without it a reduced 1-bit source may take
    // the box average, unless a projection filter was chosen.
    const bool withAlpha = EnableAlpha && a;
    TIEBitmap scaled;
    if (!ScaleFiltered(this, int32_t(xSrc), int32_t(ySrc), int32_t(dxSrc), int32_t(dySrc), int32_t(dxDst),
                       int32_t(dyDst), Filter, withAlpha, dxSrc >= dxDst && !withAlpha && !IsProjection(Filter),
                       scaled))
      return;
    // The filter worked on the stored values, so the display settings move to the scaled copy and
    // are applied while that is drawn.
    for (int32_t i = 0; i < 4; ++i) scaled.ChannelOffset[i] = ChannelOffset[i];
    scaled.EnableChannelOffset = EnableChannelOffset;
    scaled.Contrast = Contrast;
    scaled.WhiteValue = WhiteValue;
    scaled.BlackValue = BlackValue;
    // The sizes now match and the filter is rfNone, so the call goes no deeper. UpdRect passes
    // unchanged because it is in destination coordinates.
    scaled.RenderToTIEBitmap(ABitmap, nullptr, nullptr, UpdRect, int32_t(xDst), int32_t(yDst), int32_t(dxDst),
                             int32_t(dyDst), 0, 0, int32_t(dxDst), int32_t(dyDst), EnableAlpha, SolidBackground,
                             Transparency, rfNone, true, RenderOperation, Opacity);
    return;
  }

  // NaN or out-of-range opacity must not select the copy kernel or leave the weight range.
  if (!(Opacity >= 0)) Opacity = 0;
  Opacity = std::min(Opacity, 1.0);
  Transparency = std::clamp(Transparency, 0, 255);
  TIEBitmap* alpha = AlphaChannelOpt();
  // A full alpha is treated as none, which keeps opaque pictures on the faster ways.
  const bool UseAlpha = EnableAlpha && alpha && !alpha->Full();
  // The fixed-point steps serve just to recognise 1:1 drawing; the source positions come from xs
  // and ys.
  const int64_t yStep = int64_t(std::trunc(double(dySrc) / double(dyDst) * kOne));
  const int64_t xStep = int64_t(std::trunc(double(dxSrc) / double(dxDst) * kOne));
  int64_t x1 = xDst, x2 = std::min(xDst + dxDst - 1, DW - 1), y1 = yDst, y2 = std::min(yDst + dyDst - 1, DH - 1);
  if (UpdRect) {
    // The right and bottom edges of UpdRect are inclusive, like x2 and y2.
    x1 = std::max<int64_t>(x1, UpdRect->Left); x2 = std::min<int64_t>(x2, UpdRect->Right);
    y1 = std::max<int64_t>(y1, UpdRect->Top); y2 = std::min<int64_t>(y2, UpdRect->Bottom);
  }
  x1 = std::clamp<int64_t>(x1, 0, DW - 1); x2 = std::clamp<int64_t>(x2, 0, DW - 1);
  y1 = std::clamp<int64_t>(y1, 0, DH - 1); y2 = std::clamp<int64_t>(y2, 0, DH - 1);
  if (x1 > x2 || y1 > y2) return;

  const TIEPixelFormat pf = PixelFormat();
  const bool blend = Transparency < 255 || Opacity < 1 || UseAlpha;
  const bool adjust = EnableChannelOffset || Contrast != 0 || RenderOperation != ielNormal;
  // Equal black and white values mean no stretch, which also keeps the divisor in StretchInt from
  // being zero.
  const bool bw = WhiteValue != BlackValue;
  // Both tables must be filled; if one is missing or empty, both are built anew.
  const bool callerTables = XLUT && YLUT && !XLUT->empty() && !YLUT->empty();

  // Fast copy: 1:1, unadjusted ie24RGB, one block per row (no tables).
  if (!callerTables && yStep == kOne && xStep == kOne && pf == ie24RGB && !IsVirtual() && !blend && !adjust &&
      BlackValue == 0 && WhiteValue == 0) {
    const int64_t n = (x2 - x1 + 1) * 3, sx = x1 + xSrc - xDst;
    // Whole rows of two single-block bitmaps with the same layout: one move for the lot.
    const int64_t sy1 = y1 + ySrc - yDst, sy2 = y2 + ySrc - yDst;
    if (Location() == ieMemory && ABitmap->Location() == ieMemory && FragmentsCount() == 0 &&
        ABitmap->FragmentsCount() == 0 && Rowlen() == ABitmap->Rowlen() && x1 == 0 && sx == 0 && n == SW * 3 &&
        SW == DW && sy1 >= 0 && sy2 < SH) {
      uint8_t* d1 = ABitmap->ScanLine(int32_t(y1));
      uint8_t* d2 = ABitmap->ScanLine(int32_t(y2));
      const uint8_t* s1 = ScanLine(int32_t(sy1));
      const uint8_t* s2 = ScanLine(int32_t(sy2));
      const int64_t span = (y2 - y1) * Rowlen();
      // Rows may be stored top-down or bottom-up, so the last row can lie below the first in
      // memory. Both bitmaps must run the same way, without gaps, for one move to be valid; it
      // then starts at the lower address.
      if (d1 && d2 && s1 && s2 && d2 - d1 == s2 - s1 && (d2 - d1 == span || d1 - d2 == span)) {
        std::memcpy(std::min(d1, d2), std::min(s1, s2), size_t(span + Rowlen()));
        ABitmap->SetFull(false);
        return;
      }
    }
    for (int64_t y = y1; y <= y2; ++y) {
      const int64_t sy = y + ySrc - yDst;
      // The block way has no position tables, so rows or spans that would leave the source are
      // skipped whole.
      if (sy < 0 || sy >= SH || sx < 0 || sx + (x2 - x1) >= SW) continue;
      // Source and destination are different bitmaps: each holds its own row view.
      const uint8_t* s = ScanLine(int32_t(sy));
      uint8_t* d = ABitmap->ScanLine(int32_t(y));
      if (s && d) std::memcpy(d + x1 * 3, s + sx * 3, size_t(n));
    }
    ABitmap->SetFull(false);
    return;
  }

  std::vector<int32_t> ownX, ownY;
  std::vector<int32_t>& xt = callerTables ? *XLUT : ownX;
  std::vector<int32_t>& yt = callerTables ? *YLUT : ownY;
  if (!callerTables) {
    // Entries count from xDst and yDst, not from the update rectangle, so entry i belongs to
    // column xDst + i. With xDst = 0, xSrc = 0 and 5 source columns over 10, xs is 0.5 and the
    // table reads 0, 0, 1, 1, 2 and so on.
    xt.resize(size_t(x2 - xDst + 1));
    yt.resize(size_t(y2 - yDst + 1));
    for (int64_t x = xDst; x <= x2; ++x)
      xt[size_t(x - xDst)] = int32_t(std::clamp<int64_t>(int64_t(std::trunc(double(x - xDst) * xs + double(xSrc))), 0, SW - 1));
    for (int64_t y = yDst; y <= y2; ++y)
      yt[size_t(y - yDst)] = int32_t(std::clamp<int64_t>(int64_t(std::trunc(double(y - yDst) * ys + double(ySrc))), 0, SH - 1));
  }
  // Caller tables may be shorter than the area or hold rows and columns outside this
  // bitmap: such entries are skipped rather than read.
  x2 = std::min<int64_t>(x2, xDst + int64_t(xt.size()) - 1);
  y2 = std::min<int64_t>(y2, yDst + int64_t(yt.size()) - 1);

  if (pf == ie24RGB && IsVirtual()) {
    RenderVirtual(ABitmap, xt, yt, int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2), int32_t(xDst), int32_t(yDst),
                  blend, UseAlpha, xStep == kOne && yStep == kOne, Transparency, RenderOperation, Opacity);
    ABitmap->SetFull(false);
    // The tables reach just to the last column and row of this update area, so a caller that
    // reuses them for a larger one gets no more than that.
    if (!callerTables && !FreeTables) {
      if (XLUT) *XLUT = std::move(ownX);
      if (YLUT) *YLUT = std::move(ownY);
    }
    return;
  }

  const int64_t K = ContrastK(Contrast);
  const double k16 = ContrastReal(Contrast);
  const int32_t o0 = ChannelOffset[0], o1 = ChannelOffset[1], o2 = ChannelOffset[2];
  // Wide products: a snapshot may carry any contrast and channel offsets.
  auto adj8 = [&](int32_t c, int32_t o) {
    const __int128 v = (__int128(K) * (int64_t(c) + o - 128)) / 65536 + 128;
    return ClampByte64(int64_t(std::clamp<__int128>(v, -1, 256)));
  };
  auto adj16 = [&](int64_t v, int32_t o) {
    // Contrast turns around 32768, and the result is cut to its high byte. With a factor of 2, v =
    // 40000 gives 7232 * 2 + 32768 = 47232, and 47232 >> 8 is 184. The offset is added in 16-bit
    // units.
    const double t = std::trunc(k16 * double(v + o - 32768) + 32768);
    return ClampByte64(int64_t(t == t ? std::clamp(t, -65536.0, 65536.0 * 256) : 0.0) >> 8);
  };
  // Which formats run the adjustments and the stretch, by kernel.
  bool runAdj = false, stretch24 = false;
  // The stretch runs just for unblended drawing. It sits inside the adjustment branch, so asking
  // for it must switch that branch on as well.
  if (pf == ie24RGB) { runAdj = adjust || (!blend && bw); stretch24 = !blend && bw; }
  else if (pf == ie32RGB) runAdj = adjust || (!blend && xStep == kOne && yStep == kOne);
  else if (pf == ie48RGB) runAdj = adjust || (!blend && bw);
  const bool stretch48 = pf == ie48RGB && !blend && bw;
  // The pixel loop looks up a colour for each index, so an indexed bitmap without a palette draws
  // nothing.
  if (pf == ie8p && GetPaletteBuffer() == nullptr) return;
  // When enlarging, several destination rows share one source row, and the finished row can be
  // copied instead of computed again. The copy covers the full row width, also outside x1..x2,
  // which is why SolidBackground is required. The 24-bit stretch computes each row afresh.
  const bool rowRepeat = SolidBackground && (pf == ie24RGB || pf == ie32RGB || pf == ie1g) && !(pf == ie24RGB && !blend && bw);

  // A byte a column for the alpha only when it is drawn.
  std::vector<uint8_t> srcRow(size_t(std::max<int64_t>(Rowlen(), 1))), alphaRow(UseAlpha ? size_t(std::max<int64_t>(SW, 1)) : 0);
  std::vector<uint8_t> prevDst(size_t(ABitmap->Rowlen()));
  int64_t prevSy = -1;
  try {
    for (int64_t y = y1; y <= y2; ++y) {
      const int64_t sy = yt[size_t(y - yDst)];
      if (sy < 0 || sy >= SH) continue;
      if (rowRepeat && sy == prevSy) {
        uint8_t* d = ABitmap->ScanLine(int32_t(y));
        if (d) std::memcpy(d, prevDst.data(), prevDst.size());
        continue;
      }
      // The source row is copied out so that a later row view of the same storage (file
      // mapping) cannot leave it stale while the destination row is written.
      const uint8_t* sv = ScanLine(int32_t(sy));
      if (!sv) continue;
      std::memcpy(srcRow.data(), sv, srcRow.size());
      if (UseAlpha) {
        // An alpha channel with fewer rows than the bitmap lends its last row to the rows beyond
        // it.
        const uint8_t* av = alpha->ScanLine(int32_t(std::min<int64_t>(sy, alpha->Height() - 1)));
        if (!av) continue;
        // Columns past the alpha's width keep the 0 the vector was created with and so leave the
        // destination unchanged.
        std::memcpy(alphaRow.data(), av, size_t(std::min<int64_t>(SW, alpha->Width())));
      }
      uint8_t* drow = ABitmap->ScanLine(int32_t(y));
      if (!drow) continue;
      TRGB* d = reinterpret_cast<TRGB*>(drow);
      const uint8_t* s = srcRow.data();
      for (int64_t x = x1; x <= x2; ++x) {
        const int64_t sx = xt[size_t(x - xDst)];
        // A bad column, possible with caller tables, skips one pixel and not the row.
        if (sx < 0 || sx >= SW) continue;
        TRGB c{};
        bool combined = false;  // c already went through BlendPixelRGB
        switch (pf) {
          case ie24RGB:
          case ie32RGB: {
            const uint8_t* p = s + sx * (pf == ie24RGB ? 3 : 4);
            c = TRGB{p[0], p[1], p[2]};
            if (runAdj) {
              c.r = adj8(c.r, o0); c.g = adj8(c.g, o1); c.b = adj8(c.b, o2);
              // For 24 bits the stretch comes after offset and contrast, so BlackValue and
              // WhiteValue apply to adjusted values. The 48-bit case below stretches first.
              if (stretch24) {
                c.r = uint8_t(StretchInt(c.r, BlackValue, WhiteValue, 255));
                c.g = uint8_t(StretchInt(c.g, BlackValue, WhiteValue, 255));
                c.b = uint8_t(StretchInt(c.b, BlackValue, WhiteValue, 255));
              }
              // t starts as the destination pixel and receives the combined colour. Formats
              // without this step ignore RenderOperation.
              TRGB t = d[x];
              BlendPixelRGB(&c, &t, RenderOperation, int32_t(y));
              c = t;
              combined = true;
            }
            break;
          }
          case ie48RGB: {
            TRGB48 v;
            std::memcpy(&v, s + sx * 6, 6);
            if (runAdj) {
              int64_t r = v.r, g = v.g, b = v.b;
              if (stretch48) {
                r = StretchInt(r, BlackValue, WhiteValue, 65535);
                g = StretchInt(g, BlackValue, WhiteValue, 65535);
                b = StretchInt(b, BlackValue, WhiteValue, 65535);
              }
              c = TRGB{adj16(b, o2), adj16(g, o1), adj16(r, o0)};
              TRGB t = d[x];
              BlendPixelRGB(&c, &t, RenderOperation, int32_t(y));
              c = t;
              combined = true;
            } else {
              c = TRGB{uint8_t(v.b >> 8), uint8_t(v.g >> 8), uint8_t(v.r >> 8)};
            }
            break;
          }
          case ie1g: {
            // The leftmost pixel is the highest bit: sx = 10 reads byte 1 with mask 0x20. A set
            // bit is white.
            const uint8_t g = (s[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
            c = TRGB{g, g, g};
            break;
          }
          case ie8g: {
            const uint8_t g = bw ? uint8_t(StretchInt(s[sx], BlackValue, WhiteValue, 255)) : s[sx];
            c = TRGB{g, g, g};
            break;
          }
          case ie8p:
            c = GetPalette(s[sx]);
            break;
          case ie16g: {
            uint16_t v;
            std::memcpy(&v, s + sx * 2, 2);
            // Without a stretch the high byte is the gray level, so 0x8040 draws as 0x80.
            const uint8_t g = bw ? uint8_t(StretchInt(v, BlackValue, WhiteValue, 255)) : uint8_t(v >> 8);
            c = TRGB{g, g, g};
            break;
          }
          case ie32f: {
            float v;
            std::memcpy(&v, s + sx * 4, 4);
            uint8_t g;
            if (bw) {
              const double lo = std::min(BlackValue, WhiteValue), hi = std::max(BlackValue, WhiteValue);
              // Computed here rather than by StretchInt, which cuts its bounds to integers: Black
              // 0.2 and White 0.8 would both become 0. With those bounds v = 0.5 gives 0.3 / 0.6 *
              // 255, cut to 127.
              g = uint8_t(int64_t(std::trunc((std::clamp(double(v), lo, hi) - BlackValue) / (WhiteValue - BlackValue) * 255)));
            } else {
              // Values outside 0..1 wrap to their low byte, as stored pictures expect.
              const double t = std::isfinite(v) ? std::trunc(double(v) * 255) : 0.0;
              // For example, 1.5 gives 382, whose low byte is 126. Infinities and NaN draw as 0.
              g = uint8_t(int64_t(std::clamp(t, -9.0e18, 9.0e18)) & 0xFF);
            }
            c = TRGB{g, g, g};
            break;
          }
          case ieCMYK: {
            TCMYK v;
            std::memcpy(&v, s + sx * 4, 4);
            c = IECMYKToRGB(v);
            break;
          }
          case ieCIELab: {
            TCIELab v;
            std::memcpy(&v, s + sx * 3, 3);
            c = CIELabToRGB(v);
            break;
          }
          default:
            // Continues the column loop, so a pixel of a format not handled above leaves the
            // destination alone.
            continue;
        }
        (void)combined;
        if (blend) {
          const int32_t a = UseAlpha ? alphaRow[size_t(sx)] : 255;
          // The smaller of pixel alpha and overall transparency counts, and opacity scales it:
          // Transparency 200, alpha 255 and Opacity 0.5 give a weight of 100.
          const int32_t w = int32_t(std::trunc(Opacity * std::min(Transparency, a)));
          TRGB& t = d[x];
          auto mix = [w](uint8_t cc, uint8_t dd) { return uint8_t(dd + ((int32_t(cc) - int32_t(dd)) * w >> 8)); };
          t = TRGB{mix(c.b, t.b), mix(c.g, t.g), mix(c.r, t.r)};
        } else {
          d[x] = c;
        }
      }
      // Kept after drawing, so a repeated row includes blending and operation as finished.
      if (rowRepeat) std::memcpy(prevDst.data(), drow, prevDst.size());
      prevSy = sy;
    }
  } catch (...) {
    // Drawing never reports failure: a fault inside the rows leaves what was drawn.
  }
  ABitmap->SetFull(false);
  if (!callerTables && !FreeTables) {
    if (XLUT) *XLUT = std::move(ownX);
    if (YLUT) *YLUT = std::move(ownY);
  }
}

// Draws a virtual 24-bit source, whose pixels come from a provider, from the OnRenderVirtualPixel
// callback, or from both in that order. The tables and the rectangle must already be clipped by
// RenderToTIEBitmap, as x1 - xDst and y - yDst index the tables without a check.
void TIEBitmap::RenderVirtual(TIEBitmap* ABitmap, const std::vector<int32_t>& xt, const std::vector<int32_t>& yt,
                              int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xDst, int32_t yDst, bool Blend,
                              bool UseAlpha, bool OneToOne, int32_t Transparency, TIERenderOperation RenderOperation,
                              double Opacity) {
  const int32_t DW = ABitmap->Width(), DH = ABitmap->Height();
  // The provider expects entry 0 to be its first drawn column, so the table is entered at x1 and
  // not at xDst.
  const int32_t* cols = xt.data() + (x1 - xDst);
  try {
    if (fVirtualBitmapProvider) {
      const int32_t T = Blend ? Transparency : 255;
      const double O = Blend ? Opacity : 1.0;
      // Indexed by absolute row. Rows outside the update area stay null, and the provider's
      // default Render passes over them.
      std::vector<void*> rows(size_t(DH), nullptr);
      if (ABitmap->Location() == ieFile && !ABitmap->IsVirtual()) {
        // One row view of file storage at a time: the provider draws row by row, and each
        // row goes back to the file when the next one is asked for.
        for (int32_t y = y1; y <= y2; ++y) {
          rows[size_t(y)] = ABitmap->ScanLine(y);
          if (rows[size_t(y)])
            fVirtualBitmapProvider->Render(this, DW, DH, rows.data(), x1, y, x2, y, cols, yt.data() + (y - yDst), T,
                                           RenderOperation, O);
          rows[size_t(y)] = nullptr;
        }
      } else {
        // The row pointers are collected before the provider starts, so they must remain valid
        // together; that is why file storage takes the branch above.
        for (int32_t y = y1; y <= y2; ++y) rows[size_t(y)] = ABitmap->ScanLine(y);
        fVirtualBitmapProvider->Render(this, DW, DH, rows.data(), x1, y1, x2, y2, cols, yt.data() + (y1 - yDst), T,
                                       RenderOperation, O);
      }
    }
    if (!OnRenderVirtualPixel) return;
    // Every destination pixel asks the callback for its source pixel: only the pixels drawn
    // are made, never whole rows.
    const int64_t SW = Width(), SH = Height();
    const bool adjust = EnableChannelOffset || Contrast != 0 || RenderOperation != ielNormal;
    // An unblended 1:1 drawing runs the adjustment step even with nothing set, as the 32-bit case
    // of the main loop does.
    const bool adjustCopy = adjust || OneToOne;
    const TAdjust8 adj(*this);
    TIEBitmap* alpha = UseAlpha ? AlphaChannelOpt() : nullptr;
    // Starts as opaque, so columns beyond the alpha's width are drawn in full, unlike in the main
    // loop, where they begin at 0.
    std::vector<uint8_t> alphaRow(size_t(std::max<int64_t>(SW, 1)), 255);
    for (int32_t y = y1; y <= y2; ++y) {
      const int64_t sy = yt[size_t(y - yDst)];
      if (sy < 0 || sy >= SH) continue;
      if (alpha) {
        const uint8_t* av = alpha->ScanLine(int32_t(std::min<int64_t>(sy, alpha->Height() - 1)));
        if (!av) continue;
        std::memcpy(alphaRow.data(), av, size_t(std::min<int64_t>(SW, alpha->Width())));
      }
      TRGB* d = reinterpret_cast<TRGB*>(ABitmap->ScanLine(y));
      if (!d) continue;
      for (int32_t x = x1; x <= x2; ++x) {
        const int64_t sx = xt[size_t(x - xDst)];
        if (sx < 0 || sx >= SW) continue;
        if (!Blend && !adjustCopy) {
          // The callback gets the destination pixel itself here, so a pixel it does not set keeps
          // its old colour. In the other branch it gets a black one.
          OnRenderVirtualPixel(this, int32_t(sx), int32_t(sy), d[x]);
          continue;
        }
        TRGB c{};
        OnRenderVirtualPixel(this, int32_t(sx), int32_t(sy), c);
        if (Blend ? adjust : adjustCopy) {
          c = adj(c);
          TRGB t = d[x];
          BlendPixelRGB(&c, &t, RenderOperation, y);
          c = t;
        }
        if (Blend) {
          const int32_t a = alpha ? alphaRow[size_t(sx)] : 255;
          MixInto(d[x], c, int32_t(std::trunc(Opacity * std::min(Transparency, a))));
        } else {
          d[x] = c;
        }
      }
    }
  } catch (...) {
    // Drawing never reports failure: a fault inside the rows leaves what was drawn.
  }
}

// Copies scaled pixels into Dest without blending them and writes the transparency into Dest's
// alpha channel, to be applied when Dest is drawn later. Colours are copied from 24-bit and 1-bit
// sources; with other formats just the alpha is written.
void TIEBitmap::StretchRectTo(TIEBitmap* Dest, int32_t xDst_, int32_t yDst_, int32_t dxDst_, int32_t dyDst_,
                              int32_t xSrc_, int32_t ySrc_, int32_t dxSrc_, int32_t dySrc_, int32_t Filter,
                              int32_t Transparency, double Opacity) {
  if (!Dest || Dest == this || Dest->PixelFormat() != ie24RGB) return;
  const int64_t xDst = xDst_, yDst = yDst_, dxDst = dxDst_, dyDst = dyDst_, xSrc = xSrc_, ySrc = ySrc_;
  if (dxDst <= 0 || dyDst <= 0 || dxSrc_ <= 0 || dySrc_ <= 0) return;
  if (Filter != rfNone && (dxDst != dxSrc_ || dyDst != dySrc_)) {
    // Scaled aside by the filter (the source rectangle cut to the source), then stretched
    // 1:1. A 1-bit reduction without alpha is box-averaged whatever the filter.
    const int64_t SW = Width(), SH = Height();
    // The part of the rectangle inside the source is scaled to the full destination size, so a
    // rectangle reaching outside is stretched rather than left partly blank.
    const int64_t l = std::max<int64_t>(xSrc, 0), t = std::max<int64_t>(ySrc, 0);
    const int64_t r = std::min<int64_t>(xSrc + dxSrc_, SW), b = std::min<int64_t>(ySrc + dySrc_, SH);
    if (l >= r || t >= b) return;
    TIEBitmap scaled;
    if (!ScaleFiltered(this, int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t), int32_t(dxDst), int32_t(dyDst),
                       Filter, true, PixelFormat() == ie1g && dxSrc_ >= dxDst && !HasAlphaChannel(), scaled))
      return;
    // Equal sizes and rfNone lead this call past the filter branch, so it cannot recurse again.
    scaled.StretchRectTo(Dest, xDst_, yDst_, dxDst_, dyDst_, 0, 0, dxDst_, dyDst_, rfNone, Transparency, Opacity);
    return;
  }
  if (!(Opacity >= 0)) Opacity = 0;
  Opacity = std::min(Opacity, 1.0);
  Transparency = std::clamp(Transparency, 0, 255);
  const int64_t DW = Dest->Width(), DH = Dest->Height(), SW = Width(), SH = Height();
  const int64_t yStep = int64_t(std::trunc(double(dySrc_) / double(dyDst) * kOne));
  const int64_t xStep = int64_t(std::trunc(double(dxSrc_) / double(dxDst) * kOne));
  const int64_t x1 = std::max<int64_t>(0, xDst), x2 = std::min(xDst + dxDst - 1, DW - 1);
  const int64_t y1 = std::max<int64_t>(0, yDst), y2 = std::min(yDst + dyDst - 1, DH - 1);
  if (x1 > x2 || y1 > y2) return;
  TIEBitmap* sa = AlphaChannelOpt();
  // A missing or full alpha uses the flat value below for the whole area.
  const bool useAlpha = sa && !sa->Full();
  TIEBitmap* da = Dest->AlphaChannel();
  if (!da) return;
  const TIEPixelFormat pf = PixelFormat();
  // Column and row of the source for each destination position; positions that fall
  // outside the source are marked -1 and left alone.
  std::vector<int64_t> xt(size_t(x2 - x1 + 1)), yt(size_t(y2 - y1 + 1));
  for (int64_t x = x1; x <= x2; ++x) {
    // Positions are in 2.14 fixed point. With 5 source columns over 10, xStep is 8192, and offset
    // 3 gives 24576 >> 14 = 1.
    const int64_t v = xSrc + (((x - xDst) * xStep) >> 14);
    xt[size_t(x - x1)] = v >= 0 && v < SW ? v : -1;
  }
  for (int64_t y = y1; y <= y2; ++y) {
    const int64_t v = ySrc + ((yStep * (y - yDst)) >> 14);
    yt[size_t(y - y1)] = v >= 0 && v < SH ? v : -1;
  }
  const uint8_t flat = uint8_t(std::trunc(Opacity * Transparency));
  std::vector<uint8_t> row(size_t(std::max<int64_t>(Rowlen(), 1)));
  try {
    for (int64_t y = y1; y <= y2; ++y) {
      const int64_t sy = yt[size_t(y - y1)];
      uint8_t* dA = da->ScanLine(int32_t(y));
      // Done before the source row is tested, so the flat alpha also covers rows and columns that
      // have no source pixel. With a real alpha channel such positions keep their old value.
      if (!useAlpha && dA) std::memset(dA + x1, flat, size_t(x2 - x1 + 1));
      if (sy < 0) continue;
      if (useAlpha && dA && sy < sa->Height()) {
        const uint8_t* a = sa->ScanLine(int32_t(sy));
        for (int64_t x = x1; x <= x2; ++x) {
          const int64_t sx = xt[size_t(x - x1)];
          // Transparency caps the pixel alpha and Opacity scales the result, as in the blending
          // weight of RenderToTIEBitmap.
          if (sx >= 0 && sx < sa->Width()) dA[x] = uint8_t(std::trunc(Opacity * std::min<int32_t>(Transparency, a[sx])));
        }
      }
      if (pf != ie24RGB && pf != ie1g) continue;
      const uint8_t* sv = ScanLine(int32_t(sy));
      if (!sv) continue;
      // The source row is copied out before the destination row is asked for, so fetching that one
      // cannot disturb it.
      std::memcpy(row.data(), sv, row.size());
      uint8_t* d = Dest->ScanLine(int32_t(y));
      if (!d) continue;
      for (int64_t x = x1; x <= x2; ++x) {
        const int64_t sx = xt[size_t(x - x1)];
        if (sx < 0) continue;
        if (pf == ie24RGB) std::memcpy(d + x * 3, row.data() + sx * 3, 3);
        else std::memset(d + x * 3, (row[size_t(sx >> 3)] & (0x80 >> (sx & 7))) ? 255 : 0, 3);
      }
    }
  } catch (...) {
    // Stretching never reports failure.
  }
  Dest->SetFull(false);
  da->SetFull(false);
}

// Finds the smallest and largest stored value and makes them the stretch bounds. Unsupported
// formats keep their old bounds. A uniform picture gets equal bounds, which the renderers take as
// no stretch.
void TIEBitmap::AutoCalcBWValues() {
  const TIEPixelFormat pf = PixelFormat();
  double lo, hi;
  // The limits start the wrong way round, so the first pixel replaces both.
  if (pf == ie8g || pf == ie24RGB) { lo = 255; hi = -255; }
  else if (pf == ie16g) { lo = 65535; hi = -65535; }
  else if (pf == ie32f) { lo = 1e8; hi = -1e8; }
  else return;
  // The three colour channels share one range, so the stretch does not shift the hue by treating
  // them differently.
  const int64_t n = pf == ie24RGB ? int64_t(Width()) * 3 : Width();
  for (int32_t y = 0; y < Height(); ++y) {
    const uint8_t* r = ScanLine(y);
    if (!r) continue;
    for (int64_t i = 0; i < n; ++i) {
      double v;
      if (pf == ie16g) { uint16_t t; std::memcpy(&t, r + i * 2, 2); v = t; }
      else if (pf == ie32f) { float t; std::memcpy(&t, r + i * 4, 4); v = t; }
      else v = r[i];
      // The order of arguments matters for floats: with NaN second, min and max return the first,
      // so NaN pixels do not spoil the range.
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  BlackValue = lo;
  WhiteValue = hi;
}

// Writes the black/white stretch into the pixels. Integer formats fill their full range and floats
// end in 0..1. For 16 bits with bounds 1000 and 3000, the value 2000 becomes 32767.
void TIEBitmap::StretchValues() {
  if (WhiteValue == BlackValue) return;
  const TIEPixelFormat pf = PixelFormat();
  const int64_t n = pf == ie24RGB ? int64_t(Width()) * 3 : Width();
  for (int32_t y = 0; y < Height(); ++y) {
    uint8_t* r = ScanLine(y);
    if (!r) continue;
    for (int64_t i = 0; i < n; ++i) {
      if (pf == ie8g || pf == ie24RGB) r[i] = uint8_t(StretchInt(r[i], BlackValue, WhiteValue, 255));
      else if (pf == ie16g) {
        uint16_t t; std::memcpy(&t, r + i * 2, 2);
        t = uint16_t(StretchInt(t, BlackValue, WhiteValue, 65535));
        std::memcpy(r + i * 2, &t, 2);
      } else if (pf == ie32f) {
        float t; std::memcpy(&t, r + i * 4, 4);
        // Ordered just for the clamp; the formula keeps the original bounds, so Black above White
        // inverts here as well.
        const double lo = std::min(BlackValue, WhiteValue), hi = std::max(BlackValue, WhiteValue);
        t = float((std::clamp(double(t), lo, hi) - BlackValue) / (WhiteValue - BlackValue));
        std::memcpy(r + i * 4, &t, 4);
      }
    }
  }
  // Equal bounds switch the stretch off. Keeping the old ones would stretch the new values a
  // second time when drawn.
  BlackValue = WhiteValue = 0;
}

namespace {

// Maps the colour channels of every pixel of a 24-, 32- or 48-bit RGB bitmap in place:
// Map8(value, channel) for 8-bit channels, Map16 for 16-bit ones; channel 0 is blue, as
// stored. Other formats are left alone.
template <class F8, class F16>
void MapRGBChannels(TIEBitmap& Bitmap, F8 Map8, F16 Map16) {
  const TIEPixelFormat pf = Bitmap.PixelFormat();
  if (pf != ie24RGB && pf != ie32RGB && pf != ie48RGB) return;
  const int32_t bpp = pf == ie24RGB ? 3 : pf == ie32RGB ? 4 : 6;
  for (int32_t y = 0; y < Bitmap.Height(); ++y) {
    uint8_t* r = Bitmap.ScanLine(y);
    if (!r) continue;
    for (int64_t x = 0; x < Bitmap.Width(); ++x) {
      uint8_t* p = r + x * bpp;
      // Stops after three channels, so the fourth byte of a 32-bit pixel is left as it was.
      for (int c = 0; c < 3; ++c) {
        if (pf == ie48RGB) {
          uint16_t v;
          // Copied through a variable because the row is a byte array and gives no promise of
          // 16-bit alignment.
          std::memcpy(&v, p + c * 2, 2);
          v = Map16(v, c);
          std::memcpy(p + c * 2, &v, 2);
        } else {
          p[c] = Map8(p[c], c);
        }
      }
    }
  }
}

}  // namespace

void TIEBitmap::FixContrast() {
  if (Contrast != 0) {
    // No 128-bit product is needed as in TAdjust8: without an offset, v - 128 stays within
    // -128..127. Contrast -25 turns 200 into 72 / 2 + 128 = 164.
    const int64_t K = ContrastK(Contrast);
    const double k = ContrastReal(Contrast);
    MapRGBChannels(
        *this, [&](uint8_t v, int) { return ClampByte64((K * (v - 128)) / 65536 + 128); },
        [&](uint16_t v, int) {
          return uint16_t(std::clamp<int64_t>(int64_t(std::trunc(k * (double(v) - 32768) + 32768)), 0, 65535));
        });
  }
  // Reset for each format, also for those MapRGBChannels passes over, so later drawing uses no
  // contrast.
  Contrast = 0;
}

// Adds the offsets to the stored channels for good. Results are clamped, so 250 with offset 10
// becomes 255 and a later opposite offset cannot bring the 250 back.
void TIEBitmap::FixChannelOffset() {
  if (ChannelOffset[0] || ChannelOffset[1] || ChannelOffset[2]) {
    // Stored order is blue, green, red.
    const int32_t off[3] = {ChannelOffset[2], ChannelOffset[1], ChannelOffset[0]};
    MapRGBChannels(
        *this, [&](uint8_t v, int c) { return ClampByte64(int64_t(v) + off[c]); },
        [&](uint16_t v, int c) { return uint16_t(std::clamp<int64_t>(int64_t(v) + off[c], 0, 65535)); });
  }
  for (int32_t& o : ChannelOffset) o = 0;
}

// With Resample set and a differing size, Bitmap is first scaled to the destination size and the
// copy is merged. SrcX and SrcY then count pixels of the scaled copy. Otherwise DstWidth and
// DstHeight limit the merged area without scaling, and -1 stands for Bitmap's own size.
void TIEBitmap::MergeWithAlpha(TIEBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                               int32_t Transparency, TResampleFilter ResampleFilter, TIERenderOperation Operation,
                               bool Resample, int32_t SrcX, int32_t SrcY, double Opacity) {
  if (!Bitmap || Bitmap == this) return;
  const int32_t w = DstWidth == -1 ? Bitmap->Width() : DstWidth, h = DstHeight == -1 ? Bitmap->Height() : DstHeight;
  if (Resample && w > 0 && h > 0 && (w != Bitmap->Width() || h != Bitmap->Height()) && !Bitmap->IsEmpty()) {
    TIEBitmap scaled;
    scaled.SetLocation(ieMemory);
    if (!scaled.Allocate(w, h, Bitmap->PixelFormat())) return;
    ResampleIEBitmap(Bitmap, &scaled, ResampleFilter, nullptr, nullptr);
    MergeWithAlpha(&scaled, DstX, DstY, w, h, Transparency, Operation, SrcX, SrcY, Opacity);
    return;
  }
  MergeWithAlpha(Bitmap, DstX, DstY, DstWidth, DstHeight, Transparency, Operation, SrcX, SrcY, Opacity);
}
