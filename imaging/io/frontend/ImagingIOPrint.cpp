#include "imaging/io/frontend/ImagingIOPrint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/proc/IEView.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "platform/Canvas.h"
#include "platform/SystemMetrics.h"

namespace {

// Dots from inches: whole dots toward zero, within the range of a canvas coordinate.
int32_t Dots(double Inches, int32_t Dpi) {
  const double v = std::trunc(Inches * Dpi);
  if (!std::isfinite(v)) return v > 0 ? std::numeric_limits<int32_t>::max() / 2 : v < 0 ? std::numeric_limits<int32_t>::min() / 2 : 0;
  return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min() / 2), double(std::numeric_limits<int32_t>::max() / 2)));
}

}  // namespace

TIEPrintPlace IEPrintPlace(int32_t BitmapWidth, int32_t BitmapHeight, int32_t ImageDpiX, int32_t ImageDpiY,
                           int32_t dpix, int32_t dpiy, double PageWidth, double PageHeight,
                           const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos,
                           TIESize Size, double SpecWidth, double SpecHeight) {
  const double aw = PageWidth - Margins.Left - Margins.Right, ah = PageHeight - Margins.Top - Margins.Bottom;
  TIEPrintPlace p;
  const double w0 = double(BitmapWidth) / dpix, h0 = double(BitmapHeight) / dpiy;
  switch (Size) {
    case iesNormal:
      p.Width = double(BitmapWidth) / (ImageDpiX > 1 ? ImageDpiX : dpix);
      p.Height = double(BitmapHeight) / (ImageDpiY > 1 ? ImageDpiY : dpiy);
      break;
    case iesFitToPage:
    case iesFillPage: {
      const double a = ah / h0, b = aw / w0;
      const double f = Size == iesFitToPage ? std::min(a, b) : std::max(a, b);
      p.Width = w0 * f;
      p.Height = h0 * f;
      break;
    }
    case iesFitToPageStretch:
      p.Width = aw;
      p.Height = ah;
      break;
    case iesSpecifiedSize:
      p.Width = SpecWidth;
      p.Height = SpecHeight;
      break;
  }
  p.x = HorizontalPos == iehpLeft ? Margins.Left
        : HorizontalPos == iehpCenter ? Margins.Left + (aw - p.Width) / 2
                                      : Margins.Left + aw - p.Width;
  p.y = VerticalPos == ievpTop ? Margins.Top
        : VerticalPos == ievpCenter ? Margins.Top + (ah - p.Height) / 2
                                    : Margins.Top + ah - p.Height;
  return p;
}

void PrintImagePosEx(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double x,
                     double y, double Width, double Height, double GammaCorrection) {
  TImagingIO::WritePrintLog("TImagingIO.PrintImagePosEx: begin");
  if (!IO.PrepareWorkingBitmap()) return;
  // A resolution below 1 has no dots to print on.
  if (dpix < 1 || dpiy < 1 || !PrtCanvas) return;
  // A place that is not a number (the fitted size of an empty picture) prints nothing.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(Width) || !std::isfinite(Height)) return;
  const int32_t x0 = Dots(x, dpix), y0 = Dots(y, dpiy);
  const int32_t w = Dots(Width, dpix), h = Dots(Height, dpiy);
  TIEBitmap* bmp = IO.IEBitmap();
  TResampleFilter filter = rfNone;
  if (IO.PrintingFilterOnSubsampling != rfNone && bmp->Width() > 0 && double(w) / bmp->Width() < 1) {
    TImagingIO::WritePrintLog("TImagingIO.PrintImagePosEx: calling RenderToCanvas with subsampling filter");
    filter = IO.PrintingFilterOnSubsampling;
  } else {
    TImagingIO::WritePrintLog("TImagingIO.PrintImagePosEx: calling RenderToCanvas without subsampling filter");
  }
  bmp->RenderToCanvas(PrtCanvas, x0, y0, w, h, filter, GammaCorrection);
  TImagingIO::WritePrintLog("TImagingIO.PrintImagePosEx: end");
}

void PrintImagePos(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, double x, double y, double Width, double Height,
                   double GammaCorrection) {
  PrintImagePosEx(IO, PrtCanvas, PlatformMetrics::ScreenDPI, PlatformMetrics::ScreenDPI, x, y, Width, Height,
                  GammaCorrection);
}

void PrintImageEx(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double PageWidth,
                  double PageHeight, const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos,
                  TIEHorizontalPos HorizontalPos, TIESize Size, double SpecWidth, double SpecHeight,
                  double GammaCorrection) {
  TImagingIO::WritePrintLog("TImagingIO.PrintImageEx: begin");
  if (!IO.PrepareWorkingBitmap()) return;
  if (dpix < 1 || dpiy < 1) return;
  TImagingIO::WritePrintLog("TImagingIO.PrintImageEx: setting page sizes");
  TIEBitmap* bmp = IO.IEBitmap();
  // A view keeps its own resolution, which is the one its picture is shown and printed at.
  TIEView* view = IO.AttachedImaging();
  const int32_t imageDpiX = view ? view->DPIX() : IO.Params().DpiX();
  const int32_t imageDpiY = view ? view->DPIY() : IO.Params().DpiY();
  const TIEPrintPlace p =
      IEPrintPlace(bmp->Width(), bmp->Height(), imageDpiX, imageDpiY, dpix, dpiy, PageWidth,
                   PageHeight, Margins, VerticalPos, HorizontalPos, Size, SpecWidth, SpecHeight);
  PrintImagePosEx(IO, PrtCanvas, dpix, dpiy, p.x, p.y, p.Width, p.Height, GammaCorrection);
  TImagingIO::WritePrintLog("TImagingIO.PrintImageEx: end");
}

void PrintImage(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, const TIEPrinter* Printer,
                const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos,
                TIESize Size, double SpecWidth, double SpecHeight, double GammaCorrection) {
  TImagingIO::WritePrintLog("TImagingIO.PrintImage: begin");
  const TIEPrinter page = Printer ? *Printer : TIEPrinter();
  // A printer without a resolution has no page size in inches; PrintImageEx draws nothing then.
  const double pw = page.DpiX >= 1 ? double(page.PageWidth) / page.DpiX : 0;
  const double ph = page.DpiY >= 1 ? double(page.PageHeight) / page.DpiY : 0;
  PrintImageEx(IO, PrtCanvas, page.DpiX, page.DpiY, pw, ph, Margins, VerticalPos, HorizontalPos, Size, SpecWidth,
               SpecHeight, GammaCorrection);
  TImagingIO::WritePrintLog("TImagingIO.PrintImage: end");
}

void PreviewPrintImage(TImagingIO& IO, TIEBitmap& DestBitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight,
                       const TIEPrinter* Printer, const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos,
                       TIEHorizontalPos HorizontalPos, TIESize Size, double SpecWidth, double SpecHeight,
                       double GammaCorrection) {
  const TIEPrinter page = Printer ? *Printer : TIEPrinter();
  if (page.PageWidth < 1 || page.PageHeight < 1) return;
  // In doubles: a maximum near the end of the 32-bit range leaves no room for the border.
  const double scale = std::min((double(MaxBitmapWidth) - 5) / (page.PageWidth / 100.0),
                                (double(MaxBitmapHeight) - 5) / (page.PageHeight / 100.0)) /
                       100;
  const auto whole = [](double v) { return int32_t(std::clamp(std::trunc(v), 0.0, double(std::numeric_limits<int32_t>::max()))); };
  const int32_t bw = whole(page.PageWidth * scale), bh = whole(page.PageHeight * scale);
  const int32_t rx = whole(page.DpiX * scale), ry = whole(page.DpiY * scale);
  DestBitmap.Allocate(1, 1, ie24RGB);
  if (bw < 1 || bh < 1) {
    DestBitmap.Allocate(0, 0, ie24RGB);
    return;
  }
  // A preview past the image limit (or one the memory refuses) is not drawn at all.
  if (!IEImageSizeAllowed(bw, bh, 32) || !DestBitmap.Allocate(bw, bh, ie24RGB) || DestBitmap.Width() != bw ||
      DestBitmap.Height() != bh) {
    DestBitmap.Allocate(0, 0, ie24RGB);
    return;
  }
  std::vector<uint32_t> pixels(size_t(bw) * size_t(bh), 0xFFFFFF);
  if (rx >= 1 && ry >= 1) {
    PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
    PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), bw, bh});
    PrintImageEx(IO, &canvas, rx, ry, double(bw) / rx, double(bh) / ry, Margins, VerticalPos, HorizontalPos, Size,
                 SpecWidth, SpecHeight, GammaCorrection);
    PlatformCanvas::DeleteDC(canvas.Handle());
    // The margins' frame: a dotted 1-pixel grey line, every other pixel set, no fill. The
    // corners may lie far outside the preview (margins of any size): the walk is in 64 bits
    // and visits only the preview's pixels, the dots keeping their place along the line.
    const int64_t l = Dots(Margins.Left, rx), t = Dots(Margins.Top, ry);
    const int64_t r = int64_t(bw) - Dots(Margins.Right, rx), b = int64_t(bh) - Dots(Margins.Bottom, ry);
    auto dot = [&](int64_t x, int64_t y) { pixels[size_t(y) * size_t(bw) + size_t(x)] = 0xC0C0C0; };
    // One side from From to To (inclusive) along an axis of Size pixels at the fixed place
    // Fixed of the other axis (inside 0..Other-1), starting at dot number N.
    auto side = [&](int64_t From, int64_t To, int64_t Fixed, int64_t Other, bool Horizontal, int64_t N, int64_t Size) {
      if (From > To || Fixed < 0 || Fixed >= Other) return;
      const int64_t lo = std::max<int64_t>(From, 0), hi = std::min<int64_t>(To, Size - 1);
      for (int64_t v = lo; v <= hi; ++v)
        if (((N + (v - From)) & 1) == 0) Horizontal ? dot(v, Fixed) : dot(Fixed, v);
    };
    // Drawn as a rectangle outline from (l, t) to (r, b), the right and bottom edges inside,
    // clockwise from the top-left corner; the dot count runs on from side to side.
    const int64_t w = std::max<int64_t>(r - l, 0), h = std::max<int64_t>(b - t, 0);
    side(l, r - 1, t, bh, true, 0, bw);
    side(t, b - 1, r - 1, bw, false, w, bh);
    // The bottom and left sides run backwards: dot n of them lies at To - (n - N).
    auto back = [&](int64_t From, int64_t To, int64_t Fixed, int64_t Other, bool Horizontal, int64_t N, int64_t Size) {
      if (From < To || Fixed < 0 || Fixed >= Other) return;
      const int64_t lo = std::max<int64_t>(To, 0), hi = std::min<int64_t>(From, Size - 1);
      for (int64_t v = lo; v <= hi; ++v)
        if (((N + (From - v)) & 1) == 0) Horizontal ? dot(v, Fixed) : dot(Fixed, v);
    };
    back(r - 1, l, b - 1, bh, true, w + h, bw);
    back(b - 1, t, l, bw, false, 2 * w + h, bh);
  }
  for (int32_t y = 0; y < bh; ++y) {
    uint8_t* d = DestBitmap.ScanLine(y);
    for (int32_t x = 0; x < bw; ++x) {
      const uint32_t v = pixels[size_t(y) * size_t(bw) + size_t(x)];
      d[3 * x] = uint8_t(v), d[3 * x + 1] = uint8_t(v >> 8), d[3 * x + 2] = uint8_t(v >> 16);
    }
  }
}
