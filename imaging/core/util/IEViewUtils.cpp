#include "imaging/core/util/IEViewUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <numbers>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/proc/IEGaussian.h"
#include "platform/Canvas.h"
#include "platform/Clipboard.h"
#include "platform/ClipboardFormats.h"
#include "platform/PlatformBitmap.h"

TStringList* ClipboardFormatList() {
  auto list = std::make_unique<TStringList>();
  for (uint32_t id : Platform::EnumClipboardFormats()) {
    std::string name = Platform::GetClipboardFormatName(id);
    if (name.size() > 512) name.resize(512);
    list->AddObject(name, reinterpret_cast<void*>(uintptr_t(id)));
  }
  return list.release();
}

TFontStyles LogFontToFontStyles(const TIELogFontW* LogFont) {
  TFontStyles s = 0;
  if (!LogFont) return s;
  if (LogFont->lfWeight >= 700) s |= fsBold;
  if (LogFont->lfItalic) s |= fsItalic;
  if (LogFont->lfUnderline) s |= fsUnderline;
  if (LogFont->lfStrikeOut) s |= fsStrikeOut;
  return s;
}

void LogFontAToLogFontW(const TIELogFontA& Src, TIELogFontW& Dst) {
  static_assert(offsetof(TIELogFontA, lfFaceName) == 28 && offsetof(TIELogFontW, lfFaceName) == 28);
  // Byte copy of the leading plain fields: both records share their layout up to the name.
  std::memcpy(static_cast<void*>(&Dst), &Src, 28);
  // The name ends at its first zero or after 31 characters: an unterminated name in a file
  // never reads past the record, and the result is always terminated.
  int32_t i = 0;
  for (; i < 31 && Src.lfFaceName[i] != 0; ++i) {
    // Every Windows-1252 character lies in the 16-bit plane.
    Dst.lfFaceName[i] = char16_t(EncodingTools::Windows1252ToChar(uint8_t(Src.lfFaceName[i])));
  }
  for (; i < 32; ++i) Dst.lfFaceName[i] = 0;
}

void SetGrayscaleDIBPalette(Platform::TPlatformBitmap* Bitmap) {
  if (!Bitmap || Bitmap->BitCount() != 8) return;
  std::vector<uint32_t>& t = Bitmap->ColorTable();
  t.resize(256);
  for (uint32_t i = 0; i < 256; ++i) t[i] = (i << 16) | (i << 8) | i;
}

bool IsGrayscaleDIBPalette(const Platform::TPlatformBitmap* Bitmap) {
  if (!Bitmap) return false;
  const std::vector<uint32_t>& t = Bitmap->ColorTable();
  if (t.empty()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if ((t[i] & 0x00FFFFFF) != ((i << 16) | (i << 8) | i)) return false;
  return true;
}

void CopyDIBPaletteToIEBitmap(const Platform::TPlatformBitmap* Src, TIEBitmap* Dst) {
  if (!Src || !Dst || Src->BitCount() != 8 || Dst->PixelFormat() != ie8p) return;
  const std::vector<uint32_t>& t = Src->ColorTable();
  const int32_t n = std::min<int32_t>(int32_t(t.size()), Dst->GetPaletteLength());
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = t[size_t(i)];
    Dst->SetPalette(i, MakeRGB(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
  }
}

namespace {

// Pixels of the view: the 24-bit back bitmap where the point lies inside it, else the
// canvas's surface; points outside both are skipped.
class TShadowPixels {
 public:
  TShadowPixels(PlatformCanvas::TCanvas* Canvas, Platform::TPlatformBitmap* Bitmap) {
    if (Bitmap && Bitmap->BitCount() == 24) fBitmap = Bitmap;
    if (Canvas) PlatformCanvas::GetSurface(Canvas->Handle(), fSurface);
  }
  // Channel bytes blue, green, red of (x, y); null outside.
  uint8_t* At(int64_t x, int64_t y) {
    if (fBitmap && x >= 0 && y >= 0 && x < fBitmap->Width() && y < fBitmap->Height())
      return fBitmap->ScanLine(int32_t(y)) + x * 3;
    if (fSurface.Bits && x >= 0 && y >= 0 && x < fSurface.Width && y < fSurface.Height)
      return reinterpret_cast<uint8_t*>(fSurface.Bits + y * fSurface.Width + x);
    return nullptr;
  }
  // The rectangle that can hold pixels at all (the larger of the two extents).
  int64_t MaxX() const { return std::max<int64_t>(fBitmap ? fBitmap->Width() : 0, fSurface.Width); }
  int64_t MaxY() const { return std::max<int64_t>(fBitmap ? fBitmap->Height() : 0, fSurface.Height); }

 private:
  Platform::TPlatformBitmap* fBitmap = nullptr;
  PlatformFonts::TSurface fSurface;
};

double ShadowFactor(int64_t i, int64_t w) {
  const double t = double(w - i) / (double(w) / 3);
  return std::exp(-0.1 - t * t / 6);
}

// Vertical: columns across the strip (i = x - X1), rows along it; horizontal: the roles
// of x and y exchanged.
void DrawShadow(PlatformCanvas::TCanvas* Canvas, Platform::TPlatformBitmap* Bitmap, int32_t X1, int32_t Y1,
                int32_t X2, int32_t Y2, int32_t Kind, bool Vertical) {
  if (X2 <= X1 || Y2 <= Y1) return;
  if (Kind == 1) {
    if (Canvas) Canvas->FillRect(PlatformFonts::TClip{X1, Y1, X2, Y2});
    return;
  }
  if (Kind != 2 && Kind != 3) return;
  TShadowPixels px(Canvas, Bitmap);
  // Only the part of the strip over real pixels costs work, whatever the coordinates.
  const int64_t x0 = std::max<int64_t>(X1, 0), x1 = std::min<int64_t>(X2, px.MaxX());
  const int64_t y0 = std::max<int64_t>(Y1, 0), y1 = std::min<int64_t>(Y2, px.MaxY());
  const int64_t w = Vertical ? int64_t(X2) - X1 : int64_t(Y2) - Y1;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) {
      uint8_t* p = px.At(x, y);
      if (!p) continue;
      const int64_t across = Vertical ? x - X1 : y - Y1;
      if (Kind == 2) {
        const double f = ShadowFactor(across, w);
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(double(p[c]) * f);
      } else {
        const int64_t along = Vertical ? y - Y1 : x - X1;
        const double d1 = double(across) / double(w);
        const double d2 = along < w ? 1 - double(along) / double(w) : 0;
        const uint8_t g = uint8_t(255 * std::exp(std::max(d1, d2)) / std::numbers::e);
        p[0] = p[1] = p[2] = g;
      }
    }
}

}  // namespace

void DrawVerticalShadow(PlatformCanvas::TCanvas* Canvas, Platform::TPlatformBitmap* Bitmap, int32_t X1, int32_t Y1,
                        int32_t X2, int32_t Y2, int32_t Kind) {
  DrawShadow(Canvas, Bitmap, X1, Y1, X2, Y2, Kind, true);
}

void DrawHorizontalShadow(PlatformCanvas::TCanvas* Canvas, Platform::TPlatformBitmap* Bitmap, int32_t X1,
                          int32_t Y1, int32_t X2, int32_t Y2, int32_t Kind) {
  DrawShadow(Canvas, Bitmap, X1, Y1, X2, Y2, Kind, false);
}

void DrawSoftShadow(Platform::TPlatformBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  if (!Bitmap || Bitmap->BitCount() != 24 || Right < Left || Bottom < Top) return;
  constexpr int64_t kGrow = 11, kInset = 5;
  // The enlarged area, limited to the bitmap: the mask never grows beyond the pixels it
  // can darken, so huge or far-off rectangles cost nothing.
  const int64_t ax0 = std::max<int64_t>(int64_t(Left) - kGrow, 0);
  const int64_t ay0 = std::max<int64_t>(int64_t(Top) - kGrow, 0);
  const int64_t ax1 = std::min<int64_t>(int64_t(Right) + kGrow, Bitmap->Width() - 1);
  const int64_t ay1 = std::min<int64_t>(int64_t(Bottom) + kGrow, Bitmap->Height() - 1);
  if (ax1 < ax0 || ay1 < ay0) return;
  // The mask keeps a margin of its own around the visible part so that the blur sees the
  // same neighbourhood as over the whole enlarged area.
  constexpr int64_t kMargin = 16;
  const int64_t mx0 = std::max<int64_t>(int64_t(Left) - kGrow, ax0 - kMargin);
  const int64_t my0 = std::max<int64_t>(int64_t(Top) - kGrow, ay0 - kMargin);
  const int64_t mx1 = std::min<int64_t>(int64_t(Right) + kGrow, ax1 + kMargin);
  const int64_t my1 = std::min<int64_t>(int64_t(Bottom) + kGrow, ay1 + kMargin);
  TIEBitmap mask(int32_t(mx1 - mx0 + 1), int32_t(my1 - my0 + 1), ie8g);
  for (int64_t y = my0; y <= my1; ++y) {
    uint8_t* row = mask.ScanLine(int32_t(y - my0));
    const bool inY = y >= int64_t(Top) + kInset && y <= int64_t(Bottom) - kInset;
    for (int64_t x = mx0; x <= mx1; ++x)
      row[x - mx0] = inY && x >= int64_t(Left) + kInset && x <= int64_t(Right) - kInset ? 255 : 0;
  }
  BlurGray8Rect(&mask, 0, 0, mask.Width() - 1, mask.Height() - 1, 2.5);
  for (int64_t y = ay0; y <= ay1; ++y) {
    const uint8_t* m = mask.ScanLine(int32_t(y - my0));
    uint8_t* p = Bitmap->ScanLine(int32_t(y));
    for (int64_t x = ax0; x <= ax1; ++x) {
      if (x >= Left && x <= Right && y >= Top && y <= Bottom) continue;
      const double f = 1 - m[x - mx0] / 255.0;
      for (int c = 0; c < 3; ++c) p[x * 3 + c] = uint8_t(p[x * 3 + c] * f);
    }
  }
}

void DimOutsideRect(PlatformCanvas::TCanvas* Canvas, const TIERect& Outer, const TIERect& Inner) {
  if (!Canvas || Inner.Right <= Inner.Left || Inner.Bottom <= Inner.Top) return;
  PlatformFonts::TSurface s;
  if (!PlatformCanvas::GetSurface(Canvas->Handle(), s) || !s.Bits) return;
  auto dim = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
    l = std::max<int64_t>(l, 0), t = std::max<int64_t>(t, 0);
    r = std::min<int64_t>(r, s.Width), b = std::min<int64_t>(b, s.Height);
    for (int64_t y = t; y < b; ++y)
      for (int64_t x = l; x < r; ++x) {
        uint8_t* p = reinterpret_cast<uint8_t*>(s.Bits + y * s.Width + x);
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] * 105 / 255);
      }
  };
  // Top and bottom bands across the whole width, the sides between them.
  dim(Outer.Left, Outer.Top, Outer.Right, std::min(Inner.Top, Outer.Bottom));
  dim(Outer.Left, std::max(Inner.Bottom, Outer.Top), Outer.Right, Outer.Bottom);
  const int64_t t = std::max(Inner.Top, Outer.Top), b = std::min(Inner.Bottom, Outer.Bottom);
  dim(Outer.Left, t, std::min(Inner.Left, Outer.Right), b);
  dim(std::max(Inner.Right, Outer.Left), t, Outer.Right, b);
}
