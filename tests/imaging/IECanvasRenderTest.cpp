// Drawing bitmaps onto canvases: RenderToCanvas's strips, gamma and print log against the
// resampling engine and a numpy gamma table, the 1:1 DIB path, the banded resampler against
// the engine, the alpha and platform-bitmap forms, hint boxes, and the canvas's DIB
// stretching, lines and gradients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/proc/IEDibExport.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/render/IECanvasRender.h"
#include "imaging/core/render/IEStripResample.h"
#include "imaging/core/startup/IELibServices.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/Canvas.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_canvas_render_test {

namespace {

using PlatformCanvas::TCanvas;

// An off-screen canvas over W x H pixels, filled with Fill.
struct TTestCanvas {
  std::vector<uint32_t> Pixels;
  int32_t W, H;
  TCanvas Canvas;
  TTestCanvas(int32_t w, int32_t h, uint32_t fill = 0xFF102030u) : Pixels(size_t(w) * size_t(h), fill), W(w), H(h) {
    Canvas.SetHandle(PlatformCanvas::CreateMemoryDC());
    PlatformCanvas::SelectSurface(Canvas.Handle(), {Pixels.data(), w, h});
  }
  ~TTestCanvas() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
  uint32_t At(int32_t x, int32_t y) const { return Pixels[size_t(y) * size_t(W) + size_t(x)]; }
};

uint32_t SurfaceOf(const TRGB& c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16; }

// A smooth picture with noise, so every kernel gives its own result.
void Smooth(TIEBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      *b.GetPPixels_ie24RGB(x, y) =
          TRGB{uint8_t(x * 7 + rng() % 9), uint8_t(y * 5 + rng() % 9), uint8_t((x * y + rng() % 5) & 255)};
}

void RandomBytes(TIEBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int64_t i = 0; i < b.Rowlen(); ++i) b.ScanLine(y)[i] = uint8_t(rng());
}

// The gamma table as numpy computes it (round half to even, clipped).
std::vector<int> NumpyGammaTable(double gamma) {
  std::ostringstream cmd;
  cmd << testsupport::Python() + " -c \"import numpy as np; g=" << gamma
      << "; t=np.clip(np.round(255*(np.arange(256)/255.0)**(1/g)),0,255).astype(int); print(' '.join(map(str,t)))\"";
  int status = 0;
  std::istringstream out(imagingtest::RunCommand(cmd.str(), status));
  std::vector<int> t;
  int v;
  while (out >> v) t.push_back(v);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.size(), 256u);
  return t;
}

// Collects the print log while alive.
struct TLogCapture {
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  TLogCapture() {
    Lines().clear();
    IESetProcHooks(nullptr, [](const std::string& t) { Lines().push_back(t); });
  }
  ~TLogCapture() { IESetProcHooks(nullptr, nullptr); }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

// A MinFileSize that gives strips of Rows rows for a destination Width pixels wide.
int64_t MinFileSizeForStrips(int32_t Width, int32_t Rows) { return int64_t(4) * ((int64_t(Width) * 24 + 31) / 32 * 4) * Rows; }

}  // namespace

TEST(IECanvasRender, StripHeightsFollowTheMemoryBudget) {
  struct Case {
    int32_t w, h;
    int64_t minFileSize;
    int32_t want;
  } cases[] = {
      {10000, 5000, 33554432, 279},             // (32 MiB div 4) div 30000
      {10000, 5000, int64_t(1) << 40, 1398},    // the 40 MiB cap
      {10000, 100, int64_t(1) << 40, 100},      // never taller than the picture
      {10000, 5000, 16, 1},                     // a tiny budget still sends one row at a time
      {10000, 5000, -5, 1},
      {1000000, 1000000, int64_t(1) << 50, 13},  // 3 MB rows: the cap in one step
      {INT32_MAX, 3, int64_t(1) << 62, 1},      // rows beyond the cap: one row
  };
  for (const Case& c : cases)
    EXPECT_EQ(RenderToCanvasStripHeight(c.w, c.h, c.minFileSize, 32), c.want) << c.w << " x " << c.h;
}

// The print log names every step, PrintPict's and the DIB export's lines inside each strip.
TEST(IECanvasRender, PrintLogLinesInOrder) {
  TIEBitmap src(40, 30, ie24RGB);
  Smooth(src, 3);
  src.MinFileSize = MinFileSizeForStrips(25, 7);
  TTestCanvas canvas(40, 40);
  TLogCapture log;
  src.RenderToCanvas(&canvas.Canvas, 3, 4, 25, 20, rfTriangle, 2.2);
  std::vector<std::string> want = {"TIEBitmap.RenderToCanvas: begin", "TIEBitmap.RenderToCanvas: stripHeight=7",
                                   "TIEBitmap.RenderToCanvas: allocating 25x20", "TIEBitmap.RenderToCanvas: _ResampleEx",
                                   "TIEBitmap.RenderToCanvas: gamma"};
  for (int y : {0, 7, 14}) {
    const int h = y == 14 ? 6 : 7;
    want.push_back("TIEBitmap.RenderToCanvas: PrintPict y=" + std::to_string(y));
    want.push_back("PrintPict: calling _CopyBitmaptoDIBEx");
    want.push_back("_CopyBitmaptoDIBEx: begin");
    want.push_back("_CopyBitmaptoDIBEx: allocate " + std::to_string(76 * h + 44) + " bytes");
    want.push_back("_CopyBitmaptoDIBEx: ie24RGB");
    want.push_back("PrintPict: calling _DIBDrawTo");
    want.push_back("PrintPict: calling GlobalFree");
  }
  want.push_back("TIEBitmap.RenderToCanvas: end");
  EXPECT_EQ(log.Lines(), want);

  // The unfiltered path: one DIB of the whole picture; empty sizes log only the frame.
  log.Lines().clear();
  src.RenderToCanvas(&canvas.Canvas, 0, 0, 40, 30, rfNone, 0);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "TIEBitmap.RenderToCanvas: begin", "TIEBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0",
                             "_CopyBitmaptoDIBEx: begin", "_CopyBitmaptoDIBEx: allocate " + std::to_string(120 * 30 + 44) + " bytes",
                             "_CopyBitmaptoDIBEx: ie24RGB", "TIEBitmap.RenderToCanvas: calling _DIBDrawTo",
                             "TIEBitmap.RenderToCanvas: end"}));
  log.Lines().clear();
  src.RenderToCanvas(&canvas.Canvas, 0, 0, 0, 10, rfTriangle, 2.2);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"TIEBitmap.RenderToCanvas: begin", "TIEBitmap.RenderToCanvas: end"}));
}

// Filtered rendering draws the engine's resample mapped through the gamma table, whatever
// the strip height, and leaves the canvas around it as it was.
TEST(IECanvasRender, CanvasEqualsTheResampleThroughTheGammaTable) {
  TIEBitmap src(97, 61, ie24RGB);
  Smooth(src, 11);
  const int32_t dw = 50, dh = 37;
  struct Case {
    TResampleFilter f;
    double gamma;
    int32_t stripRows;
  } cases[] = {{rfTriangle, 2.2, 5},  {rfLanczos3, 0.45, 1}, {rfMitchell, 2.2, 37}, {rfHermite, 1, 8},
               {rfBSpline, 0, 3},     {rfBilinear, 2.2, 6},  {rfFastLinear, 1.8, 10}, {rfWICCubic, 2.2, 4},
               {rfBicubic, -1, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << int(c.f) << " gamma " << c.gamma << " strips " << c.stripRows);
    TIEBitmap want(dw, dh, ie24RGB);
    ResampleFiltered(&src, &want, nullptr, nullptr, nullptr, c.f);
    ASSERT_EQ(want.PixelFormat(), ie24RGB);
    std::vector<int> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = i;
    if (c.gamma > 0 && c.gamma != 1) table = NumpyGammaTable(c.gamma);
    src.MinFileSize = MinFileSizeForStrips(dw, c.stripRows);
    TTestCanvas canvas(64, 48);
    TLogCapture log;
    src.RenderToCanvas(&canvas.Canvas, 6, 5, dw, dh, c.f, c.gamma);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: PrintPict y="), (dh + c.stripRows - 1) / c.stripRows);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: gamma"), c.gamma > 0 && c.gamma != 1 ? 1 : 0);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        uint32_t expect = 0xFF102030u;
        if (x >= 6 && x < 6 + dw && y >= 5 && y < 5 + dh) {
          const TRGB p = want.GetPixels_ie24RGB(x - 6, y - 5);
          expect = SurfaceOf(TRGB{uint8_t(table[p.b]), uint8_t(table[p.g]), uint8_t(table[p.r])});
        }
        ASSERT_EQ(canvas.At(x, y), expect) << x << "," << y;
      }
  }
}

// A picture that lies partly off the surface: the part on it is the same as drawn whole.
TEST(IECanvasRender, PartlyOffTheSurfaceDrawsTheSamePixels) {
  TIEBitmap src(80, 60, ie24RGB);
  Smooth(src, 5);
  src.MinFileSize = MinFileSizeForStrips(70, 4);
  TTestCanvas whole(90, 70), part(30, 25);
  src.RenderToCanvas(&whole.Canvas, 0, 0, 70, 52, rfLanczos3, 2.2);
  TLogCapture log;
  src.RenderToCanvas(&part.Canvas, -23, -17, 70, 52, rfLanczos3, 2.2);
  // Strips entirely above or below the surface are not made.
  EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: PrintPict y="), 7);  // rows 16 .. 43
  for (int32_t y = 0; y < 25; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(part.At(x, y), whole.At(x + 23, y + 17)) << x << "," << y;
}

TEST(IECanvasRender, UnfilteredOneToOneIsByteExact) {
  struct Case {
    TIEPixelFormat pf;
  } cases[] = {{ie24RGB}, {ie8g}, {ie1g}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.pf));
    TIEBitmap src(33, 17, c.pf);
    RandomBytes(src, 9);
    TTestCanvas canvas(40, 25);
    src.DrawToCanvas(&canvas.Canvas, 2, 3);
    for (int32_t y = 0; y < 25; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        uint32_t expect = 0xFF102030u;
        if (x >= 2 && x < 35 && y >= 3 && y < 20) expect = SurfaceOf(src.GetPixels(x - 2, y - 3));
        ASSERT_EQ(canvas.At(x, y), expect) << x << "," << y;
      }
  }
  // Gamma on the unfiltered path: the same table for 24-bit pictures, none for gray.
  TIEBitmap src(20, 10, ie24RGB);
  RandomBytes(src, 4);
  const std::vector<int> t = NumpyGammaTable(2.2);
  TTestCanvas canvas(20, 10);
  src.RenderToCanvas(&canvas.Canvas, 0, 0, 20, 10, rfNone, 2.2);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const TRGB p = src.GetPixels_ie24RGB(x, y);
      ASSERT_EQ(canvas.At(x, y), SurfaceOf(TRGB{uint8_t(t[p.b]), uint8_t(t[p.g]), uint8_t(t[p.r])}));
    }
  TIEBitmap gray(20, 10, ie8g);
  RandomBytes(gray, 6);
  src.RenderToCanvas(&canvas.Canvas, 0, 0, 20, 10, rfNone, 2.2);
  gray.RenderToCanvas(&canvas.Canvas, 0, 0, 20, 10, rfNone, 2.2);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(canvas.At(x, y), SurfaceOf(gray.GetPixels(x, y)));
}

// The filter applies to 1-bit and 24-bit pictures only: gray pictures take the nearest
// pixel, and no gamma is applied to them.
TEST(IECanvasRender, GrayPicturesScaleByNearestNeighbour) {
  for (TIEPixelFormat pf : {ie8g, ie16g, ie32RGB}) {
    SCOPED_TRACE(int(pf));
    TIEBitmap src(41, 29, pf);
    RandomBytes(src, 21);
    TIEBitmap want(17, 40, pf);
    ResampleNearest(&src, &want, nullptr, nullptr);
    src.MinFileSize = MinFileSizeForStrips(17, 6);
    TTestCanvas canvas(17, 40);
    TLogCapture log;
    src.RenderToCanvas(&canvas.Canvas, 0, 0, 17, 40, rfTriangle, 2.2);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: _IEBmpStretchEx"), 1);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: gamma"), 0);
    TIEBitmap shown(17, 40, ie24RGB);
    shown.CopyAndConvertFormat(&want);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 17; ++x) ASSERT_EQ(canvas.At(x, y), SurfaceOf(shown.GetPixels_ie24RGB(x, y)));
  }
}

// 1-bit pictures go through the monochrome resampler.
TEST(IECanvasRender, MonochromePicturesUseTheMonochromeResampler) {
  TIEBitmap src(64, 48, ie1g);
  RandomBytes(src, 2);
  TIEBitmap want(30, 20, ie24RGB);
  ResampleMonochrome(&src, &want, rfTriangle);
  TTestCanvas canvas(30, 20);
  TLogCapture log;
  src.RenderToCanvas(&canvas.Canvas, 0, 0, 30, 20, rfTriangle, 1);
  EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: _Resample1BitEx"), 1);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(canvas.At(x, y), SurfaceOf(want.GetPixels_ie24RGB(x, y)));
  // The projections give 1-bit pictures, from 1-bit and from colour sources; no gamma.
  TIEBitmap colour(64, 48, ie24RGB);
  Smooth(colour, 4);
  for (TIEBitmap* s : {&src, &colour}) {
    TIEBitmap proj(30, 20, ie1g);
    if (s == &src) ResampleMonochrome(s, &proj, rfProjectWB);
    else ResampleFiltered(s, &proj, nullptr, nullptr, nullptr, rfProjectWB);
    ASSERT_EQ(proj.PixelFormat(), ie1g);
    log.Lines().clear();
    s->RenderToCanvas(&canvas.Canvas, 0, 0, 30, 20, rfProjectWB, 2.2);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: gamma"), 0);
    EXPECT_EQ(log.Count("_CopyBitmaptoDIBEx: ie1g"), 1);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(canvas.At(x, y), SurfaceOf(proj.GetPixels(x, y)));
  }
}

// Huge destinations, far positions and odd numbers: no crash, only the strips that land
// on the surface are made.
TEST(IECanvasRender, BadInputStaysBounded) {
  TIEBitmap src(50, 40, ie24RGB);
  Smooth(src, 8);
  src.MinFileSize = 64;  // one row a strip
  TTestCanvas canvas(32, 24);
  {
    TLogCapture log;
    src.RenderToCanvas(&canvas.Canvas, -500000, -500000, 1000000, 1000000, rfTriangle, 2.2);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: stripHeight=1"), 1);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: PrintPict y="), 24);
  }
  // Far outside the surface, sizes that do not fit, NaN: the canvas stays as it is.
  const std::vector<uint32_t> before = canvas.Pixels;
  src.RenderToCanvas(&canvas.Canvas, INT32_MAX - 5, INT32_MIN + 5, 1000000, 1000000, rfLanczos3, 2.2);
  src.RenderToCanvas(&canvas.Canvas, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, rfNone, std::nan(""));
  src.RenderToCanvas(&canvas.Canvas, 0, 0, -10, 20, rfTriangle, 2.2);
  src.RenderToCanvas(nullptr, 0, 0, 10, 20, rfTriangle, 2.2);
  EXPECT_EQ(canvas.Pixels, before);
  // NaN gamma: drawn without gamma.
  TIEBitmap want(10, 20, ie24RGB);
  ResampleFiltered(&src, &want, nullptr, nullptr, nullptr, rfTriangle);
  src.RenderToCanvas(&canvas.Canvas, 0, 0, 10, 20, rfTriangle, std::nan(""));
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(canvas.At(x, y), SurfaceOf(want.GetPixels_ie24RGB(x, y)));
  // A canvas without a surface draws nothing.
  TCanvas none;
  src.RenderToCanvas(&none, 0, 0, 10, 10, rfTriangle, 2.2);
}

// The banded resampler's rows are the engine's rows, for every band height, thread count
// and column window.
TEST(IEStripResample, BandsEqualTheEngine) {
  struct Size {
    int32_t sw, sh, dw, dh;
  } sizes[] = {{97, 61, 40, 23}, {13, 9, 50, 41}, {60, 7, 19, 30},   {1, 1, 5, 4},
               {40, 30, 40, 30}, {300, 20, 7, 1}, {320, 240, 250, 150}};
  const TResampleFilter filters[] = {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3,
                                     rfMitchell, rfNearest,  rfLinear, rfWICFant};
  for (const Size& s : sizes)
    for (TResampleFilter f : filters) {
      SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh << " filter " << int(f));
      TIEBitmap src(s.sw, s.sh, ie24RGB);
      Smooth(src, unsigned(s.sw * 31 + int(f)));
      TIEBitmap want(s.dw, s.dh, ie24RGB);
      ResampleFiltered(&src, &want, nullptr, nullptr, nullptr, f);
      ASSERT_TRUE(TIEStripResampler::Supports(&src, f));
      for (int32_t threads : {1, 3})
        for (int32_t bandRows : {1, 4, s.dh}) {
          const int32_t c0 = s.dw / 3, cn = s.dw - s.dw / 3 - s.dw / 4;
          TIEStripResampler r(&src, s.dw, s.dh, f, c0, cn, threads);
          ASSERT_EQ(r.Format(), ie24RGB);
          TIEBitmap band(cn, bandRows, ie24RGB);
          for (int32_t y = 0; y < s.dh; y += bandRows) {
            r.Produce(y, &band);
            for (int32_t k = 0; k < bandRows && y + k < s.dh; ++k)
              ASSERT_EQ(std::memcmp(band.ScanLine(k), want.ScanLine(y + k) + c0 * 3, size_t(cn) * 3), 0)
                  << "row " << y + k << " threads " << threads << " band " << bandRows;
          }
        }
    }
  // Pictures of other formats take the nearest pixel in their own format.
  for (TIEPixelFormat pf : {ie8g, ie8p, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB}) {
    SCOPED_TRACE(int(pf));
    TIEBitmap src(37, 23, pf);
    RandomBytes(src, 12);
    TIEBitmap want(29, 31, pf);
    ResampleNearest(&src, &want, nullptr, nullptr);
    TIEStripResampler r(&src, 29, 31, rfLanczos3);
    ASSERT_EQ(r.Format(), pf);
    TIEBitmap band(29, 5, pf);
    const size_t n = size_t((29 * src.BitCount() + 7) / 8);
    for (int32_t y = 0; y < 31; y += 5) {
      r.Produce(y, &band);
      for (int32_t k = 0; k < 5 && y + k < 31; ++k) ASSERT_EQ(std::memcmp(band.ScanLine(k), want.ScanLine(y + k), n), 0);
    }
  }
  TIEBitmap none;
  EXPECT_FALSE(TIEStripResampler::Supports(&none, rfTriangle));
}

namespace {

// Bits First .. First + Count - 1 of a 1-bit row, as bytes 0/1.
std::vector<uint8_t> BitsOf(const uint8_t* Row, int32_t First, int32_t Count) {
  std::vector<uint8_t> v(static_cast<size_t>(Count));
  for (int32_t k = 0; k < Count; ++k) v[size_t(k)] = (Row[(First + k) >> 3] >> (7 - ((First + k) & 7))) & 1;
  return v;
}

// The engine's whole result: ResampleMonochrome for 1-bit pictures, ResampleFiltered for
// the others (1 bit for the projections, else 24 bits).
void EngineResult(TIEBitmap& Src, TIEBitmap& Out, int32_t W, int32_t H, TResampleFilter F) {
  const bool projection = F == rfProjectBW || F == rfProjectWB;
  ASSERT_TRUE(Out.Allocate(W, H, projection ? ie1g : ie24RGB));
  if (Src.PixelFormat() == ie1g) ResampleMonochrome(&Src, &Out, F);
  else ResampleFiltered(&Src, &Out, nullptr, nullptr, nullptr, F);
}

// A 1-bit picture of blobs and noise: runs of both values, so every filter has edges.
void MonoPicture(TIEBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      const bool on = ((x / 5 + y / 3) % 3 == 0) != (rng() % 11 == 0);
      if (on) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
      else r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
  }
}

}  // namespace

// The scalers without a kernel (area, fast linear, projections) and every filter of 1-bit
// pictures, made for a window of columns and rows in any order, give the engine's pixels.
TEST(IEStripResample, WindowsOfTheOtherScalersEqualTheEngine) {
  struct Size {
    int32_t sw, sh, dw, dh;
  } sizes[] = {{97, 61, 40, 23}, {13, 9, 50, 41}, {60, 7, 19, 30}, {1, 1, 5, 4},
               {40, 30, 40, 30}, {300, 20, 7, 1}, {23, 80, 70, 11}, {2, 3, 61, 45}};
  const TResampleFilter rgbFilters[] = {rfBilinear, rfBicubic, rfFastLinear, rfProjectBW, rfProjectWB};
  const TResampleFilter monoFilters[] = {rfTriangle, rfLanczos3, rfMitchell, rfFastLinear, rfBilinear,
                                         rfBicubic,  rfProjectBW, rfProjectWB, rfWICLinear};
  for (TIEPixelFormat pf : {ie24RGB, ie1g})
    for (const Size& s : sizes)
      for (TResampleFilter f : pf == ie1g ? std::vector<TResampleFilter>(std::begin(monoFilters), std::end(monoFilters))
                                          : std::vector<TResampleFilter>(std::begin(rgbFilters), std::end(rgbFilters))) {
        SCOPED_TRACE(testing::Message() << "format " << int(pf) << " " << s.sw << "x" << s.sh << " to " << s.dw << "x"
                                        << s.dh << " filter " << int(f));
        TIEBitmap src(s.sw, s.sh, pf);
        if (pf == ie1g) MonoPicture(src, unsigned(s.sw * 7 + s.sh));
        else Smooth(src, unsigned(s.sw * 31 + int(f)));
        TIEBitmap want;
        EngineResult(src, want, s.dw, s.dh, f);
        ASSERT_TRUE(TIEStripResampler::Supports(&src, f));
        const int32_t windows[][2] = {{0, s.dw}, {s.dw / 3, s.dw - s.dw / 3 - s.dw / 4}, {s.dw - 1, 1}};
        for (const auto& w : windows) {
          const int32_t c0 = w[0], cn = std::max(w[1], 1);
          for (int32_t bandRows : {1, 7, s.dh}) {
            TIEStripResampler r(&src, s.dw, s.dh, f, c0, cn, 1);
            ASSERT_EQ(r.Format(), want.PixelFormat());
            TIEBitmap band(cn, bandRows, r.Format());
            // Bottom band first, as the DIB export asks for rows.
            for (int32_t y = (s.dh - 1) / bandRows * bandRows; y >= 0; y -= bandRows) {
              r.Produce(y, &band);
              for (int32_t k = 0; k < bandRows && y + k < s.dh; ++k) {
                if (r.Format() == ie1g)
                  ASSERT_EQ(BitsOf(band.ScanLine(k), 0, cn), BitsOf(want.ScanLine(y + k), c0, cn)) << "row " << y + k;
                else
                  ASSERT_EQ(std::memcmp(band.ScanLine(k), want.ScanLine(y + k) + int64_t(c0) * 3, size_t(cn) * 3), 0)
                      << "row " << y + k << " window " << c0 << "+" << cn << " band " << bandRows;
              }
            }
          }
        }
      }
}

// Every filter, for colour and 1-bit pictures: views of a destination (shifted by amounts
// that are not multiples of the scale, cut by the surface's edges) show exactly the pixels
// of the destination drawn whole, also when the destination is larger than one image may
// be; only the visible part is made.
TEST(IECanvasRender, ViewsEqualTheWholeDrawingForEveryFilter) {
  struct Dest {
    int32_t dw, dh;
  } dests[] = {{61, 47}, {211, 163}, {140, 50}, {90, 70}};
  const TResampleFilter filters[] = {rfBilinear, rfBicubic, rfFastLinear, rfProjectBW, rfProjectWB, rfTriangle, rfLanczos3};
  struct View {
    int32_t x, y, w, h;
  } views[] = {{-7, -5, 37, 29}, {-53, -101, 37, 29}, {-150, -11, 64, 40}, {9, 4, 37, 29}, {-3, -130, 300, 40}};
  for (TIEPixelFormat pf : {ie24RGB, ie1g}) {
    TIEBitmap src(90, 70, pf);
    if (pf == ie1g) MonoPicture(src, 5);
    else Smooth(src, 6);
    for (const Dest& d : dests)
      for (TResampleFilter f : filters) {
        SCOPED_TRACE(testing::Message() << "format " << int(pf) << " to " << d.dw << "x" << d.dh << " filter " << int(f));
        src.MinFileSize = MinFileSizeForStrips(d.dw, 6);
        TTestCanvas whole(d.dw, d.dh);
        src.RenderToCanvas(&whole.Canvas, 0, 0, d.dw, d.dh, f, 2.2);
        // The views draw destinations far larger than one image may be.
        struct TLimits {
          TLimits() { IESetImageLimits(4096, 0); }
          ~TLimits() { IEResetImageLimits(); }
        } limits;
        for (const View& v : views) {
          SCOPED_TRACE(testing::Message() << "view at " << v.x << "," << v.y);
          TTestCanvas part(v.w, v.h);
          src.RenderToCanvas(&part.Canvas, v.x, v.y, d.dw, d.dh, f, 2.2);
          for (int32_t y = 0; y < v.h; ++y)
            for (int32_t x = 0; x < v.w; ++x) {
              const int32_t wx = x - v.x, wy = y - v.y;
              const bool inside = wx >= 0 && wx < d.dw && wy >= 0 && wy < d.dh;
              ASSERT_EQ(part.At(x, y), inside ? whole.At(wx, wy) : 0xFF102030u) << x << "," << y;
            }
        }
      }
  }
}

// A destination of more than 2^28 pixels, of which a small window lands on the surface:
// drawn, with the pixels the engine gives there. The pictures' rows (or columns) are all
// alike, so a destination one row (or column) deep holds every pixel of the large one.
TEST(IECanvasRender, DestinationsPastTheImageLimitDrawTheirVisiblePart) {
  const TResampleFilter filters[] = {rfBilinear, rfBicubic, rfFastLinear, rfProjectWB, rfTriangle};
  for (TIEPixelFormat pf : {ie24RGB, ie1g})
    for (bool wide : {true, false})
      for (TResampleFilter f : filters) {
        SCOPED_TRACE(testing::Message() << "format " << int(pf) << (wide ? " wide" : " tall") << " filter " << int(f));
        TIEBitmap line(wide ? 64 : 1, wide ? 1 : 64, pf);
        if (pf == ie1g) MonoPicture(line, 3);
        else Smooth(line, 3);
        TIEBitmap src(64, 64, pf);
        for (int32_t y = 0; y < 64; ++y)
          for (int32_t x = 0; x < 64; ++x) {
            if (pf == ie1g) {
              const bool on = line.GetPixels_ie1g(wide ? x : 0, wide ? 0 : y);
              src.SetPixels_ie1g(x, y, on);
            } else {
              src.SetPixels_ie24RGB(x, y, line.GetPixels_ie24RGB(wide ? x : 0, wide ? 0 : y));
            }
          }
        const int32_t big = 17000, deep = 16000;  // 2.72 x 10^8 pixels
        const int32_t dw = wide ? big : deep, dh = wide ? deep : big;
        TIEBitmap want;
        EngineResult(src, want, wide ? big : 1, wide ? 1 : big, f);
        TTestCanvas canvas(40, 30);
        const int32_t x0 = wide ? 12345 : 8517, y0 = wide ? 8517 : 12345;
        src.RenderToCanvas(&canvas.Canvas, -x0, -y0, dw, dh, f, 1);
        for (int32_t y = 0; y < 30; ++y)
          for (int32_t x = 0; x < 40; ++x) {
            const int32_t wx = wide ? x + x0 : 0, wy = wide ? 0 : y + y0;
            ASSERT_EQ(canvas.At(x, y), SurfaceOf(want.GetPixels(wx, wy))) << x << "," << y;
          }
      }
}

// Read back, blended and written back: the canvas area ends as RenderToTIEBitmapEx makes it
// over the same pixels.
TEST(IECanvasRender, AlphaAndPlatformBitmapForms) {
  TIEBitmap src(20, 16, ie24RGB);
  Smooth(src, 17);
  src.AlphaChannel()->Fill(128);
  src.AlphaChannel()->SetFull(false);
  TTestCanvas canvas(30, 20);
  for (size_t i = 0; i < canvas.Pixels.size(); ++i) canvas.Pixels[i] = uint32_t(i * 2654435761u) & 0x00FFFFFF;
  TIEBitmap back(30, 20, ie24RGB);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const uint32_t v = canvas.At(x, y);
      back.SetPixels_ie24RGB(x, y, TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
    }
  src.RenderToTIEBitmapEx(&back, 14, 8, 20, 16, 0, 0, 20, 16, 200, rfNone, ielNormal, 0.8);
  src.RenderToCanvasWithAlpha(&canvas.Canvas, 14, 8, 20, 16, 0, 0, 20, 16, 200, rfNone, ielNormal, 0.8);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(canvas.At(x, y) & 0x00FFFFFF, SurfaceOf(back.GetPixels_ie24RGB(x, y)));

  Platform::TPlatformBitmap pb;
  ASSERT_TRUE(pb.SetBitCount(24));
  ASSERT_TRUE(pb.SetSize(25, 18));
  TIEBitmap wantBmp(25, 18, ie24RGB);
  wantBmp.Fill(0);
  src.RenderToTIEBitmapEx(&wantBmp, 3, 2, 15, 12, 0, 0, 20, 16, 255, rfNone, ielNormal, 1);
  src.RenderToTBitmapEx(&pb, 3, 2, 15, 12, 0, 0, 20, 16, 255, rfNone, ielNormal, 1);
  for (int32_t y = 0; y < 18; ++y) ASSERT_EQ(std::memcmp(pb.ScanLine(y), wantBmp.ScanLine(y), 75), 0) << y;
  // Only 24-bit platform bitmaps are drawn on.
  Platform::TPlatformBitmap p32;
  ASSERT_TRUE(p32.SetBitCount(32));
  ASSERT_TRUE(p32.SetSize(4, 4));
  src.RenderToTBitmapEx(&p32, 0, 0, 4, 4, 0, 0, 20, 16, 255, rfNone, ielNormal, 1);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(p32.ScanLine(y)[i], 0);
}

TEST(IECanvasRender, HintBoxIsClampedSavedAndFramed) {
  PlatformFonts::TLogFont lf;
  lf.Height = -12;
  lf.FaceName = "DejaVu Sans";
  const PlatformFonts::HFONT font = PlatformFonts::CreateFontIndirect(lf);
  TTestCanvas canvas(120, 60);
  for (size_t i = 0; i < canvas.Pixels.size(); ++i) canvas.Pixels[i] = uint32_t(i) & 0x00FFFFFF;
  const std::vector<uint32_t> before = canvas.Pixels;
  canvas.Canvas.SetFont(font);
  int32_t tw = 0, th = 0;
  canvas.Canvas.TextExtent("Zoom 200%", tw, th);
  const int32_t w = tw + 12, h = th + 12;
  struct Case {
    int32_t x, y, wantX, wantY;
  } cases[] = {{5, 4, 5, 4}, {-7, -3, 0, 0}, {500, 500, 120 - w - 1, 60 - h - 1}};
  for (const Case& c : cases) {
    canvas.Pixels = before;
    int32_t x = c.x, y = c.y;
    std::unique_ptr<Platform::TPlatformBitmap> saved;
    DrawHintBox(&canvas.Canvas, x, y, 0x808080, 0xFFFFFF, 60, 120, saved, 0xE1FFFF, font, 0, "Zoom 200%");
    ASSERT_EQ(x, c.wantX);
    ASSERT_EQ(y, c.wantY);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->Width(), w);
    ASSERT_EQ(saved->Height(), h);
    ASSERT_EQ(saved->BitCount(), 24);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t k = 0; k < w; ++k) {
        const uint8_t* p = saved->ScanLine(r) + k * 3;
        const uint32_t v = before[size_t(y + r) * 120 + size_t(x + k)];
        ASSERT_EQ(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16, v);
      }
    const int32_t l = x + 6, t = y + 6, rt = x + w - 1, b = y + h - 1;
    EXPECT_EQ(canvas.At(l, t + 3), 0xFFFFFFu);    // left edge
    EXPECT_EQ(canvas.At(l + 3, t), 0xFFFFFFu);    // top edge
    EXPECT_EQ(canvas.At(rt, t + 3), 0x808080u);   // right edge
    EXPECT_EQ(canvas.At(l + 3, b), 0x808080u);    // bottom edge
    EXPECT_EQ(canvas.At(l + 2, b - 2), 0xFFFFE1u);  // the brush (surface order of $E1FFFF)
    EXPECT_EQ(canvas.At(x + 5, y + 5), before[size_t(y + 5) * 120 + size_t(x + 5)]);  // the shadow corner is left
    int dark = 0;  // the text
    for (int32_t r = t + 1; r < b; ++r)
      for (int32_t k = l + 1; k < rt; ++k) dark += (canvas.At(k, r) & 0xFF) < 0x80;
    EXPECT_GT(dark, 10);
  }
}

// Packed DIBs onto the canvas: stretched colour on colour, colour tables, and headers
// that claim more than the block holds.
TEST(IECanvasRender, DIBDrawToStretchesAndRefusesBadBlocks) {
  TIEBitmap src(6, 4, ie24RGB);
  RandomBytes(src, 1);
  TIEDib dib = _CopyBitmaptoDIBEx(&src, 0, 0, 0, 0, 200, 200);
  TTestCanvas canvas(12, 8);
  _DIBDrawTo(&canvas.Canvas, dib, 0, 0, 6, 4, 0, 0, 12, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(canvas.At(x, y), SurfaceOf(src.GetPixels_ie24RGB(x / 2, y / 2)));

  TIEBitmap pal(5, 3, ie8p);
  for (int i = 0; i < 256; ++i) pal.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  RandomBytes(pal, 5);
  TIEDib pdib = _CopyBitmaptoDIBEx(&pal, 0, 0, 0, 0, 200, 200);
  _DIBDrawTo(&canvas.Canvas, pdib, 0, 0, 5, 3, 1, 1, 5, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(canvas.At(x + 1, y + 1), SurfaceOf(pal.GetPixels(x, y)));

  // A header claiming 4000 rows over a block of 4: only the rows present are drawn.
  std::vector<uint32_t> keep = canvas.Pixels;
  TIEDib bad = dib;
  const uint32_t rows = 4000;
  std::memcpy(bad.data() + 8, &rows, 4);
  _DIBDrawTo(&canvas.Canvas, bad, 0, 0, 6, 4000, 0, 0, 6, 8);
  for (const TIEDib& junk : {TIEDib{}, TIEDib(39, 0), TIEDib(40, 0xFF)}) _DIBDrawTo(&canvas.Canvas, junk, 0, 0, 5, 5, 0, 0, 5, 5);
  // Rows times the stride of a very wide picture pass 63 bits: still refused row by row.
  TIEDib wide = dib;
  const uint32_t wideW = 0x7FFFFFFF, wideH = 0x64696E61;
  std::memcpy(wide.data() + 4, &wideW, 4);
  std::memcpy(wide.data() + 8, &wideH, 4);
  _DIBDrawTo(&canvas.Canvas, wide, 0, 0, 6, 4, 0, 0, 6, 8);
  TIEDib wrongBits = dib;
  wrongBits[14] = 7;
  _DIBDrawTo(&canvas.Canvas, wrongBits, 0, 0, 6, 4, 0, 0, 6, 4);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 6; x < 12; ++x) ASSERT_EQ(canvas.At(x, y), keep[size_t(y) * 12 + size_t(x)]);
  EXPECT_EQ(IEDrawDibOpen(), 0u);
  EXPECT_FALSE(IEDrawDibDraw(0, 0, 0, 0, 1, 1, nullptr, nullptr, 0, 0, 1, 1, 0));
}

// Lines of the canvas's pen: the end point left out, wide pens, coordinates far outside.
TEST(IECanvasRender, CanvasLines) {
  TTestCanvas canvas(10, 8, 0);
  canvas.Canvas.SetPenColor(0x0000FF);  // red
  canvas.Canvas.MoveTo(1, 1);
  canvas.Canvas.LineTo(7, 4);
  // One pixel per column, rounded: (1,1) (2,1) (3,2) (4,2) (5,3) (6,3); (7,4) left out.
  const int32_t want[][2] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 4}};
  int drawn = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 10; ++x) drawn += canvas.At(x, y) != 0;
  EXPECT_EQ(drawn, 6);
  for (const auto& p : want) EXPECT_EQ(canvas.At(p[0], p[1]), 0x00FF0000u) << p[0];
  EXPECT_EQ(canvas.At(7, 4), 0u);
  int32_t px = 0, py = 0;
  ASSERT_TRUE(PlatformCanvas::GetPenPos(canvas.Canvas.Handle(), px, py));
  EXPECT_EQ(px, 7);
  EXPECT_EQ(py, 4);

  // A line from far outside crosses the surface: only the pixels on it are drawn.
  TTestCanvas far(10, 8, 0);
  far.Canvas.SetPenColor(0xFFFFFF);
  far.Canvas.MoveTo(INT32_MIN, 3);
  far.Canvas.LineTo(INT32_MAX, 3);
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(far.At(x, 3), 0x00FFFFFFu);
  far.Canvas.MoveTo(INT32_MIN, INT32_MIN);
  far.Canvas.LineTo(INT32_MAX, INT32_MAX);  // the diagonal through the surface
  EXPECT_EQ(far.At(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(far.At(5, 5), 0x00FFFFFFu);

  // A pen 10^9 wide covers the whole surface, without walking its width.
  TTestCanvas wide(10, 8, 0);
  wide.Canvas.SetPenColor(0x00FF00);
  wide.Canvas.SetPenWidth(1000000000);
  wide.Canvas.MoveTo(-2000000000, -2000000000);
  wide.Canvas.LineTo(2000000000, 2000000000);
  for (uint32_t v : wide.Pixels) ASSERT_EQ(v, 0x0000FF00u);
  // A 3-pixel pen: pixels whose centres lie within 1.5 of the horizontal line.
  TTestCanvas three(10, 8, 0);
  three.Canvas.SetPenWidth(3);
  three.Canvas.SetPenColor(0xFFFFFF);
  three.Canvas.MoveTo(2, 4);
  three.Canvas.LineTo(6, 4);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(three.At(x, y) != 0, y >= 3 && y <= 5 && x >= 1 && x <= 7) << x << "," << y;
}

TEST(IECanvasRender, GradientFillRectIsLinearBetweenTheCorners) {
  TTestCanvas canvas(12, 6, 0);
  // Red 0 -> 0xFF across 11 steps, blue 0xFF -> 0.
  ASSERT_TRUE(GradientFillRect({0, 0, 12, 6}, canvas.Canvas.Handle(), 0xFF0000, 0x0000FF, false));
  for (int32_t x = 0; x < 12; ++x) {
    const uint32_t r = uint32_t((0xFF00 * x / 11) >> 8), b = uint32_t((0xFF00 - 0xFF00 * x / 11) >> 8);
    for (int32_t y = 0; y < 6; ++y) ASSERT_EQ(canvas.At(x, y), (r << 16) | b) << x;
  }
  EXPECT_EQ(canvas.At(0, 0), 0x000000FFu);
  EXPECT_EQ(canvas.At(11, 0), 0x00FF0000u);
  // Vertical, partly outside the surface: the blend runs over the whole rectangle.
  ASSERT_TRUE(GradientFillRect({-3, -6, 15, 6}, canvas.Canvas.Handle(), 0x000000, 0x00FF00, true));
  for (int32_t y = 0; y < 6; ++y) ASSERT_EQ(canvas.At(4, y), uint32_t((0xFF00 * (y + 6) / 11) >> 8) << 8) << y;
  // Far-apart edges and an unknown context.
  EXPECT_TRUE(GradientFillRect({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, canvas.Canvas.Handle(), 0, 0xFFFFFF, true));
  EXPECT_FALSE(GradientFillRect({0, 0, 4, 4}, PlatformCanvas::HDC(0x7FFFFF), 0, 0xFFFFFF, true));
}

// A destination row that reads more source rows than the kept rows hold (4 MiB of them):
// rows are made again as needed, and the result is still the engine's.
TEST(IEStripResample, FewerKeptRowsThanOneRowReads) {
  TIEBitmap src(1000, 2000, ie24RGB);
  Smooth(src, 29);
  for (TResampleFilter f : {rfTriangle, rfMitchell}) {
    TIEBitmap want(1000, 2, ie24RGB);
    ResampleFiltered(&src, &want, nullptr, nullptr, nullptr, f);
    TIEStripResampler r(&src, 1000, 2, f);
    TIEBitmap band(1000, 2, ie24RGB);
    r.Produce(0, &band);
    for (int32_t y = 0; y < 2; ++y) ASSERT_EQ(std::memcmp(band.ScanLine(y), want.ScanLine(y), 3000), 0) << int(f) << " " << y;
  }
}

// Strips taller than the block of rows made at a time: the DIB export reads a strip from its
// bottom row up, so blocks are made in falling order; the canvas still shows the resample.
TEST(IECanvasRender, TallStripsAreMadeBlockByBlock) {
  TIEBitmap src(61, 97, ie24RGB);
  Smooth(src, 31);
  TIEBitmap want(40, 300, ie24RGB);
  ResampleFiltered(&src, &want, nullptr, nullptr, nullptr, rfLanczos3);
  const std::vector<int> t = NumpyGammaTable(2.2);
  for (int32_t stripRows : {300, 200, 129}) {
    SCOPED_TRACE(stripRows);
    src.MinFileSize = MinFileSizeForStrips(40, stripRows);
    TTestCanvas canvas(40, 300);
    TLogCapture log;
    src.RenderToCanvas(&canvas.Canvas, 0, 0, 40, 300, rfLanczos3, 2.2);
    EXPECT_EQ(log.Count("TIEBitmap.RenderToCanvas: stripHeight=" + std::to_string(stripRows)), 1);
    for (int32_t y = 0; y < 300; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const TRGB p = want.GetPixels_ie24RGB(x, y);
        ASSERT_EQ(canvas.At(x, y), SurfaceOf(TRGB{uint8_t(t[p.b]), uint8_t(t[p.g]), uint8_t(t[p.r])})) << x << "," << y;
      }
  }
}

}  // namespace ie_canvas_render_test
