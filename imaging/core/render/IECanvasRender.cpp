#include "imaging/core/render/IECanvasRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/proc/IEDibExport.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/render/IEStripResample.h"
#include "imaging/core/util/IELittleEndian.h"
#include "platform/Canvas.h"
#include "platform/SystemColors.h"

namespace {

void Log(const std::string& Text) { IEProcWritePrintLog(Text); }

const char* const kRender = "TIEBitmap.RenderToCanvas: ";


// Maps every channel byte of the rows of an ie24RGB bitmap through Table.
void MapRows(TIEBitmap* B, const uint8_t (&Table)[256]) {
  const int64_t n = int64_t(B->Width()) * 3;
  for (int32_t y = 0; y < B->Height(); ++y) {
    uint8_t* r = B->ScanLine(y);
    if (!r) continue;
    for (int64_t i = 0; i < n; ++i) r[i] = Table[r[i]];
  }
}

// The rows of one strip, made on demand as the DIB export reads them (bottom row first): a
// block of rows at a time, in parallel, through the gamma table. So the strip is never held
// whole beside its DIB.
class TStripRows : public TIEVirtualBitmapProvider {
 public:
  static constexpr int32_t Block = 128;
  TStripRows(TIEStripResampler* Rows, int32_t StripY, int32_t StripHeight, int32_t Width, const uint8_t* Gamma)
      : fRows(Rows), fStripY(StripY), fStripHeight(StripHeight), fGamma(Gamma) {
    fCache.MinFileSize = INT64_MAX;  // a block of rows: kept in memory
    fCache.Allocate(Width, std::min(Block, StripHeight), ie24RGB);
  }
  bool Ready() const { return !fCache.IsEmpty(); }
  void* GetSegment(TIEBitmap*, int32_t Row, int32_t Col, int32_t) override {
    if (Row < 0 || Row >= fStripHeight || fCache.IsEmpty()) return nullptr;
    if (Row < fFirst || Row >= fFirst + fCache.Height()) {
      // The block that ends at this row: the export walks upwards.
      fFirst = std::max(0, Row - fCache.Height() + 1);
      fRows->Produce(fStripY + fFirst, &fCache);
      if (fGamma) MapRows(&fCache, *reinterpret_cast<const uint8_t(*)[256]>(fGamma));
    }
    return fCache.ScanLine(Row - fFirst) + int64_t(Col) * 3;
  }

 private:
  TIEStripResampler* fRows;
  int32_t fStripY, fStripHeight;
  const uint8_t* fGamma;
  TIEBitmap fCache;
  int32_t fFirst = -1;
};

// The surface pixel (blue, green, red, alpha in memory) of a plain colour.
uint32_t PlainColor(TColor C) { return uint32_t(Platform::ColorToRGB(C)) & 0x00FFFFFF; }

}  // namespace

int32_t RenderToCanvasStripHeight(int32_t DstWidth, int32_t DstHeight, int64_t MinFileSize, int32_t BitAlignment) {
  const int64_t w = std::max<int64_t>(DstWidth, 1), h = std::max<int64_t>(DstHeight, 1);
  const int64_t align = BitAlignment > 0 ? BitAlignment : 32;
  const int64_t rowLen = std::max<int64_t>((w * 24 + align - 1) / align * (align / 8), 1);
  int64_t n = std::max<int64_t>(1, std::min<int64_t>(h, (MinFileSize / 4) / rowLen));
  // At most 40 MiB a strip, in one step rather than one row at a time.
  constexpr int64_t cap = 41943040;
  if (n > 1 && n * rowLen > cap) n = std::max<int64_t>(1, cap / rowLen);
  return int32_t(n);
}

void IEGammaTable(double Gamma, uint8_t (&Table)[256]) {
  for (int i = 0; i < 256; ++i) {
    const double v = std::nearbyint(std::pow(i / 255.0, 1 / Gamma) * 255);
    Table[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

void _DIBDrawTo(PlatformCanvas::TCanvas* Canvas, const TIEDib& DIB, int32_t XSrc, int32_t YSrc, int32_t SrcWidth,
                int32_t SrcHeight, int32_t XDest, int32_t YDest, int32_t DestWidth, int32_t DestHeight) {
  if (!Canvas || DIB.size() < 40) return;
  const uint8_t* p = DIB.data();
  const uint32_t hdr = Rd32(p);
  PlatformCanvas::TDIBSource src;
  src.Width = int32_t(Rd32(p + 4));
  src.Height = int32_t(Rd32(p + 8));
  src.BitCount = Rd16(p + 14);
  if (hdr != 40 || src.Width <= 0 || src.Height == 0 || src.Height == INT32_MIN || Rd32(p + 16) != 0) return;
  // The colour table follows the 40-byte header: 2^BitCount entries up to 8 bits.
  const size_t colors = src.BitCount <= 8 ? size_t(1) << src.BitCount : 0;
  const size_t offset = 40 + 4 * colors;
  if (offset > DIB.size()) return;
  std::vector<uint32_t> table(colors);
  for (size_t i = 0; i < colors; ++i) table[i] = Rd32(p + 40 + 4 * i) & 0x00FFFFFF;
  src.Colors = table.data();
  src.ColorCount = int32_t(colors);
  src.Bits = p + offset;
  src.BitsSize = DIB.size() - offset;
  PlatformCanvas::StretchDIBits(Canvas->Handle(), XDest, YDest, DestWidth, DestHeight, XSrc, YSrc, SrcWidth, SrcHeight,
                                src);
}

void PrintPict(PlatformCanvas::TCanvas* Canvas, int32_t DstX, int32_t DstY, TIEBitmap* Bitmap, int32_t SrcX,
               int32_t SrcY, int32_t Width, int32_t Height) {
  Log("PrintPict: calling _CopyBitmaptoDIBEx");
  const int32_t x2 = int32_t(std::clamp<int64_t>(int64_t(SrcX) + Width, INT32_MIN, INT32_MAX));
  const int32_t y2 = int32_t(std::clamp<int64_t>(int64_t(SrcY) + Height, INT32_MIN, INT32_MAX));
  TIEDib dib = _CopyBitmaptoDIBEx(Bitmap, SrcX, SrcY, x2, y2, 200, 200);
  Log("PrintPict: calling _DIBDrawTo");
  _DIBDrawTo(Canvas, dib, 0, 0, Width, Height, DstX, DstY, Width, Height);
  Log("PrintPict: calling GlobalFree");
}

void TIEBitmap::RenderToCanvas(PlatformCanvas::TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t dxDst,
                               int32_t dyDst, TResampleFilter Filter, double Gamma) {
  Log(std::string(kRender) + "begin");
  struct TEnd {
    ~TEnd() { Log(std::string(kRender) + "end"); }
  } end;
  if (!DestCanvas || Width() <= 0 || Height() <= 0 || dxDst <= 0 || dyDst <= 0 || IsEmpty()) return;
  const bool gamma = Gamma != 1 && Gamma > 0 && std::isfinite(Gamma);
  uint8_t table[256];
  if (gamma) IEGammaTable(Gamma, table);

  if (Filter == rfNone) {
    Log(std::string(kRender) + "filter=none, gamma=1, gamma=0");
    TIEDib dib = _CopyBitmaptoDIBEx(this, 0, 0, 0, 0, 200, 200);
    if (Gamma != 1 && Gamma != 0) ApplyGammaToDIB(dib.data(), dib.size(), Gamma);
    Log(std::string(kRender) + "calling _DIBDrawTo");
    _DIBDrawTo(DestCanvas, dib, 0, 0, Width(), Height(), xDst, yDst, dxDst, dyDst);
    return;
  }

  const int32_t n = RenderToCanvasStripHeight(dxDst, dyDst, MinFileSize, BitAlignment());
  Log(std::string(kRender) + "stripHeight=" + std::to_string(n));
  Log(std::string(kRender) + "allocating " + std::to_string(dxDst) + "x" + std::to_string(dyDst));
  const TIEPixelFormat pf = PixelFormat();
  if (pf == ie1g) Log(std::string(kRender) + "_Resample1BitEx");
  else if (pf == ie24RGB) Log(std::string(kRender) + "_ResampleEx");
  else Log(std::string(kRender) + "_IEBmpStretchEx");
  // The filter applies to 1-bit and 24-bit pictures only; the others take the nearest pixel.
  const TResampleFilter f = pf == ie1g || pf == ie24RGB ? Filter : rfNone;

  // Only what lands on the canvas's surface is made and sent: the columns and the strips
  // that meet it (in 64 bits, whatever the position).
  PlatformFonts::TSurface surface;
  PlatformCanvas::GetSurface(DestCanvas->Handle(), surface);
  const int64_t colFirst = std::max<int64_t>(0, -int64_t(xDst));
  const int64_t colEnd = std::min<int64_t>(dxDst, int64_t(surface.Width) - xDst);
  const int64_t rowEnd = std::min<int64_t>(dyDst, int64_t(surface.Height) - yDst);
  const bool visible = surface.Bits && colFirst < colEnd && std::max<int64_t>(0, -int64_t(yDst)) < rowEnd;
  const int32_t cols = visible ? int32_t(colEnd - colFirst) : 0;

  // The resampled picture is made strip by strip, its visible columns only, so no
  // full-size copy is held however large the destination (24-bit strips even a block of
  // rows at a time, as their DIB is filled).
  std::unique_ptr<TIEStripResampler> strips;
  std::unique_ptr<TIEBitmap> band;
  // The format of the resampled picture: the source's for the nearest pixel, 1 bit for the
  // projections, else 24 bits.
  const bool projection = Filter == rfProjectBW || Filter == rfProjectWB;
  TIEPixelFormat tf = pf != ie1g && pf != ie24RGB ? pf : projection ? ie1g : ie24RGB;
  if (visible) {
    strips = std::make_unique<TIEStripResampler>(this, dxDst, dyDst, f, int32_t(colFirst), cols);
    tf = strips->Format();
    if (tf == ienull) return;
    if (tf != ie24RGB) {
      // Other formats go to the DIB export through a 24-bit copy: their strip is held.
      band = std::make_unique<TIEBitmap>();
      band->MinFileSize = INT64_MAX;  // one strip at most: kept in memory
      if (!band->Allocate(cols, n, tf)) return;
    }
  }
  if (gamma && tf == ie24RGB) Log(std::string(kRender) + "gamma");
  if (!visible) return;

  // Strips of n rows from the first row of the picture (the last one shorter); those above
  // or below the surface are passed over without being made.
  const int64_t firstVisible = std::max<int64_t>(0, -int64_t(yDst));
  for (int64_t y = firstVisible / n * n; y < rowEnd; y += n) {
    const int32_t h = int32_t(std::min<int64_t>(n, dyDst - y));
    const int32_t at = int32_t(int64_t(yDst) + y);  // lies on the surface's range: fits
    Log(std::string(kRender) + "PrintPict y=" + std::to_string(y));
    if (tf == ie24RGB) {
      TIEBitmap rows;
      auto* provider = new TStripRows(strips.get(), int32_t(y), h, cols, gamma ? table : nullptr);
      rows.SetVirtualBitmapProvider(provider);
      if (!provider->Ready() || !rows.Allocate(cols, h, ie24RGB)) return;
      PrintPict(DestCanvas, int32_t(xDst + colFirst), at, &rows, 0, 0, cols, h);
    } else {
      if (band->Height() != h && !band->Allocate(cols, h, tf)) return;
      strips->Produce(int32_t(y), band.get());
      PrintPict(DestCanvas, int32_t(xDst + colFirst), at, band.get(), 0, 0, cols, h);
    }
  }
}

void TIEBitmap::DrawToCanvas(PlatformCanvas::TCanvas* DestCanvas, int32_t xDst, int32_t yDst) {
  RenderToCanvas(DestCanvas, xDst, yDst, Width(), Height(), rfNone, 0);
}

void TIEBitmap::RenderToCanvasWithAlpha(PlatformCanvas::TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                                        int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                                        int32_t Transparency, TResampleFilter Filter,
                                        TIERenderOperation RenderOperation, double Opacity) {
  if (!Dest || dxDst <= 0 || dyDst <= 0) return;
  PlatformFonts::TSurface s;
  if (!PlatformCanvas::GetSurface(Dest->Handle(), s) || !s.Bits) return;
  TIEDibbitmap dib;
  if (!dib.AllocateBits(uint32_t(dxDst), uint32_t(dyDst), 24)) return;
  // The part of the area that lies on the surface, both ways.
  const int64_t x0 = std::max<int64_t>(xDst, 0), x1 = std::min<int64_t>(int64_t(xDst) + dxDst, s.Width);
  const int64_t y0 = std::max<int64_t>(yDst, 0), y1 = std::min<int64_t>(int64_t(yDst) + dyDst, s.Height);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* d = static_cast<uint8_t*>(dib.GetScanLine(int32_t(y - yDst)));
    const uint32_t* src = s.Bits + y * s.Width;
    for (int64_t x = x0; x < x1; ++x) {
      const uint32_t v = src[x];
      uint8_t* q = d + (x - xDst) * 3;
      q[0] = uint8_t(v);
      q[1] = uint8_t(v >> 8);
      q[2] = uint8_t(v >> 16);
    }
  }
  {
    TIEBitmap area;
    if (!area.EncapsulateMemory(dib.Bits(), dxDst, dyDst, ie24RGB, false, ieboBOTTOMLEFT)) return;
    RenderToTIEBitmapEx(&area, 0, 0, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, Transparency, Filter, RenderOperation,
                        Opacity);
  }
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* d = static_cast<const uint8_t*>(dib.GetScanLine(int32_t(y - yDst)));
    uint32_t* out = s.Bits + y * s.Width;
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* q = d + (x - xDst) * 3;
      out[x] = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16;
    }
  }
}

void TIEBitmap::DrawToCanvasWithAlpha(PlatformCanvas::TCanvas* DestCanvas, int32_t xDst, int32_t yDst,
                                      int32_t Transparency, double Opacity) {
  RenderToCanvasWithAlpha(DestCanvas, xDst, yDst, Width(), Height(), 0, 0, Width(), Height(), Transparency, rfNone,
                          ielNormal, Opacity);
}

void TIEBitmap::RenderToTBitmap(TBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                                const TIEUpdRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                                bool SolidBackground, int32_t Transparency, int32_t Filter, bool FreeTables,
                                TIERenderOperation RenderOperation, double Opacity) {
  // The renderer writes 3-byte pixels only.
  if (!ABitmap || ABitmap->BitCount() != 24 || ABitmap->Width() <= 0 || ABitmap->Height() <= 0) return;
  TIEBitmap target;
  target.EncapsulateTBitmap(ABitmap, false);
  RenderToTIEBitmap(&target, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, EnableAlpha,
                    SolidBackground, Transparency, Filter, FreeTables, RenderOperation, Opacity);
}

void TIEBitmap::RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                  int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency,
                                  int32_t Filter, TIERenderOperation RenderOperation, double Opacity) {
  std::vector<int32_t> xt, yt;
  RenderToTBitmap(Dest, &xt, &yt, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                  Transparency, Filter, true, RenderOperation, Opacity);
}

void DrawHintBox(PlatformCanvas::TCanvas* Canvas, int32_t& X, int32_t& Y, TColor FrameColor1, TColor FrameColor2,
                 int32_t ClientHeight, int32_t ClientWidth, std::unique_ptr<Platform::TPlatformBitmap>& Saved,
                 TColor BrushColor, PlatformFonts::HFONT Font, TColor FontColor, const std::string& Text) {
  if (!Canvas) return;
  Canvas->SetFont(Font);
  Canvas->SetFontColor(PlainColor(FontColor));
  Canvas->SetBrushColor(PlainColor(BrushColor));
  int32_t tw = 0, th = 0;
  Canvas->TextExtent(Text, tw, th);
  const int64_t w = int64_t(tw) + 12, h = int64_t(th) + 12;
  auto fit = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  int64_t x = std::max<int64_t>(X, 0), y = std::max<int64_t>(Y, 0);
  x = std::min<int64_t>(x, int64_t(ClientWidth) - w - 1);
  y = std::min<int64_t>(y, int64_t(ClientHeight) - h - 1);
  X = fit(x);
  Y = fit(y);
  // The area under the box, for the caller to put back.
  Saved = std::make_unique<Platform::TPlatformBitmap>();
  Saved->SetBitCount(24);
  if (Saved->SetSize(fit(w), fit(h))) {
    PlatformFonts::TSurface s;
    if (PlatformCanvas::GetSurface(Canvas->Handle(), s) && s.Bits) {
      for (int64_t r = std::max<int64_t>(0, -y); r < h && y + r < s.Height; ++r) {
        uint8_t* d = Saved->ScanLine(int32_t(r));
        const uint32_t* src = s.Bits + (y + r) * s.Width;
        for (int64_t c = std::max<int64_t>(0, -x); c < w && x + c < s.Width; ++c) {
          const uint32_t v = src[x + c];
          d[c * 3] = uint8_t(v);
          d[c * 3 + 1] = uint8_t(v >> 8);
          d[c * 3 + 2] = uint8_t(v >> 16);
        }
      }
    }
  }
  const int32_t left = fit(x + 6), top = fit(y + 6), right = fit(x + w - 1), bottom = fit(y + h - 1);
  Canvas->FillRect({left, top, fit(x + w), fit(y + h)});
  const uint32_t penColor = Canvas->PenColor();
  const int32_t penWidth = Canvas->PenWidth();
  Canvas->SetPenWidth(1);
  Canvas->SetPenColor(PlainColor(FrameColor2));
  Canvas->MoveTo(left, bottom);
  Canvas->LineTo(left, top);
  Canvas->LineTo(right, top);
  Canvas->SetPenColor(PlainColor(FrameColor1));
  Canvas->LineTo(right, bottom);
  Canvas->LineTo(left, bottom);
  Canvas->SetPenColor(penColor);
  Canvas->SetPenWidth(penWidth);
  Canvas->TextOut(fit(x + 9), fit(y + 9), Text);
}

uintptr_t IEDrawDibOpen() { return 0; }
bool IEDrawDibClose(uintptr_t) { return false; }
uint32_t IEDrawDibRealize(uintptr_t, uintptr_t, bool) { return 0; }
bool IEDrawDibDraw(uintptr_t, uintptr_t, int32_t, int32_t, int32_t, int32_t, const void*, const void*, int32_t, int32_t,
                   int32_t, int32_t, uint32_t) {
  return false;
}
