// Printing: the page layout arithmetic, drawing on a canvas of a chosen resolution, and the
// preview of the page, judged by pixel probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOPrint.h"
#include "imaging/io/imagingio.h"
#include "platform/Canvas.h"
#include "tests/imaging/FakeImagingView.h"

namespace imaging_io_print_test {

namespace {

void Fill(TIEBitmap& b, int w, int h, uint8_t r, uint8_t g, uint8_t bl) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = bl, p[1] = g, p[2] = r;
    }
}

uint32_t At(TIEBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace

TEST(ImagingIOPrint, PageLayout) {
  struct Case {
    int bw, bh, idpi, dpi;
    double pw, ph;
    TIEPrintMargins m;
    TIEVerticalPos v;
    TIEHorizontalPos h;
    TIESize size;
    TIEPrintPlace want;
  } cases[] = {
      // 300 x 150 at 150 dpi: 2 x 1 inches; a resolution of 0 or 1 takes the printer's.
      {300, 150, 150, 300, 10, 8, {}, ievpTop, iehpLeft, iesNormal, {0, 0, 2, 1}},
      {300, 150, 1, 300, 10, 8, {}, ievpTop, iehpLeft, iesNormal, {0, 0, 1, 0.5}},
      {300, 150, 0, 100, 10, 8, {}, ievpTop, iehpLeft, iesNormal, {0, 0, 3, 1.5}},
      // A 2:1 image fitted on a 10 x 8 area: 10 x 5, centred at top margin + 1.5.
      {200, 100, 0, 100, 12, 10, {1, 1, 1, 1}, ievpCenter, iehpCenter, iesFitToPage, {1, 2.5, 10, 5}},
      {200, 100, 0, 100, 12, 10, {1, 1, 1, 1}, ievpCenter, iehpCenter, iesFillPage, {-2, 1, 16, 8}},
      {200, 100, 0, 100, 12, 10, {1, 1, 1, 1}, ievpBottom, iehpRight, iesFitToPageStretch, {1, 1, 10, 8}},
      {200, 100, 0, 100, 12, 10, {1, 1, 1, 1}, ievpBottom, iehpRight, iesSpecifiedSize, {8, 5, 3, 4}},
  };
  for (const Case& c : cases) {
    const TIEPrintPlace p =
        IEPrintPlace(c.bw, c.bh, c.idpi, c.idpi, c.dpi, c.dpi, c.pw, c.ph, c.m, c.v, c.h, c.size, 3, 4);
    EXPECT_DOUBLE_EQ(p.x, c.want.x);
    EXPECT_DOUBLE_EQ(p.y, c.want.y);
    EXPECT_DOUBLE_EQ(p.Width, c.want.Width);
    EXPECT_DOUBLE_EQ(p.Height, c.want.Height);
  }
}

// Drawing at a position in inches; a resolution below 1 draws nothing (no division by zero).
TEST(ImagingIOPrint, PrintsAtPositionAndRefusesNoResolution) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 4, 4, 255, 0, 0);
  io.Params().SetDpiX(2);
  io.Params().SetDpiY(2);
  for (int dpi : {10, 0}) {
    SCOPED_TRACE(dpi);
    std::vector<uint32_t> pixels(100 * 100, 0xFFFFFF);
    PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
    PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), 100, 100});
    TIEPrintMargins m{1, 2, 0, 0};
    PrintImageEx(io, &canvas, dpi, dpi, 10, 10, m, ievpTop, iehpLeft, iesNormal, 0, 0, 1);
    PlatformCanvas::DeleteDC(canvas.Handle());
    // 4 pixels at 2 dpi: 2 inches, at (1, 2) inches: dots 10..29 by 20..39.
    const uint32_t inside = pixels[size_t(25) * 100 + 15], outside = pixels[size_t(45) * 100 + 15];
    EXPECT_EQ(inside & 0xFFFFFF, dpi ? 0xFF0000u : 0xFFFFFFu);
    EXPECT_EQ(outside & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixels[size_t(20) * 100 + 9] & 0xFFFFFF, 0xFFFFFFu);
  }
}

// The preview: the page scaled into the maximum size, white, the picture where it prints,
// and the dotted grey frame of the margins; a maximum of 5 x 5 leaves nothing.
TEST(ImagingIOPrint, PreviewOfThePage) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 20, 10, 0, 0, 255);
  TIEBitmap preview;
  TIEPrinter page;  // A4 at 300 dpi: 2480 x 3508 dots
  TIEPrintMargins m{1, 1, 1, 1};
  PreviewPrintImage(io, preview, 253, 1000, &page, m, ievpCenter, iehpCenter, iesFitToPage, 0, 0, 1);
  // scale = min(248 / 24.8, 995 / 35.08) / 100 = 0.1: 248 x 350, 30 dpi.
  ASSERT_EQ(preview.Width(), 248);
  ASSERT_EQ(preview.Height(), 350);
  EXPECT_EQ(At(preview, 124, 175), 0x0000FFu);  // the picture in the middle
  EXPECT_EQ(At(preview, 124, 40), 0xFFFFFFu);   // the page above it
  EXPECT_EQ(At(preview, 10, 10), 0xFFFFFFu);    // the margin
  // The frame from (30, 30) to (218, 320): dots alternate with the page's white.
  EXPECT_EQ(At(preview, 100, 30), 0xC0C0C0u);
  EXPECT_EQ(At(preview, 101, 30), 0xFFFFFFu);
  EXPECT_EQ(At(preview, 30, 60) == 0xC0C0C0u, At(preview, 30, 61) != 0xC0C0C0u);

  PreviewPrintImage(io, preview, 5, 5, &page, m, ievpTop, iehpLeft, iesNormal, 0, 0, 1);
  EXPECT_EQ(preview.Width(), 0);
  EXPECT_EQ(preview.Height(), 0);
  // A maximum whose page would pass the image limit gives no preview instead of writing
  // rows that were never allocated.
  for (int32_t max : {24000, 60000, 2000000000}) {
    PreviewPrintImage(io, preview, max, max, &page, m, ievpCenter, iehpCenter, iesFitToPage, 0, 0, 1);
    EXPECT_EQ(preview.Width(), 0) << max;
    EXPECT_EQ(preview.Height(), 0) << max;
  }
}

// Maximum sizes and margins at the ends of their ranges: no preview for a maximum below
// the border, and margins far outside the page put their frame's sides outside the preview
// while the sides that cross it keep their dots in step with where the line began.
TEST(ImagingIOPrint, PreviewOfHostileSizesAndMargins) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 20, 10, 0, 0, 255);
  TIEBitmap preview;
  TIEPrinter page;
  for (int32_t max : {std::numeric_limits<int32_t>::min(), -5, 0, 4}) {
    PreviewPrintImage(io, preview, max, 300, &page, TIEPrintMargins{1, 1, 1, 1}, ievpCenter, iehpCenter,
                      iesFitToPage, 0, 0, 1);
    EXPECT_EQ(preview.Width(), 0) << max;
    PreviewPrintImage(io, preview, 300, max, &page, TIEPrintMargins{1, 1, 1, 1}, ievpCenter, iehpCenter,
                      iesFitToPage, 0, 0, 1);
    EXPECT_EQ(preview.Width(), 0) << max;
  }
  // The same 248 x 350 preview at 30 dpi as above.
  const double huge = 1e300, inf = std::numeric_limits<double>::infinity();
  auto grey = [&](int32_t x, int32_t y) { return At(preview, x, y) == 0xC0C0C0u; };
  auto count = [&] {
    int32_t n = 0;
    for (int32_t y = 0; y < preview.Height(); ++y)
      for (int32_t x = 0; x < preview.Width(); ++x) n += grey(x, y);
    return n;
  };
  for (const TIEPrintMargins& m : {TIEPrintMargins{-huge, -huge, -huge, -huge}, TIEPrintMargins{huge, huge, huge, huge},
                                   TIEPrintMargins{-inf, -inf, inf, inf}}) {
    PreviewPrintImage(io, preview, 253, 1000, &page, m, ievpCenter, iehpCenter, iesFitToPage, 0, 0, 1);
    ASSERT_EQ(preview.Width(), 248);
    EXPECT_EQ(count(), 0) << m.Left;
  }
  // Only the left margin far out: the top side runs from far left, so its dots fall on the
  // even columns (the line starts at an even column), across the whole width up to the right
  // side, which stands at column 217 and starts with a dot of its own (the top side's count,
  // even, carries on into it).
  PreviewPrintImage(io, preview, 253, 1000, &page, TIEPrintMargins{-huge, 1, 1, 1}, ievpCenter, iehpCenter,
                    iesFitToPage, 0, 0, 1);
  ASSERT_EQ(preview.Width(), 248);
  for (int32_t x = 0; x < 217; ++x) EXPECT_EQ(grey(x, 30), x % 2 == 0) << x;
  EXPECT_TRUE(grey(217, 30));
  EXPECT_FALSE(grey(218, 30));
  EXPECT_FALSE(grey(217, 31));
  EXPECT_TRUE(grey(217, 32));
  EXPECT_FALSE(grey(0, 100) && grey(0, 102));
}

// At the canvas's own resolution (96 dpi): one inch square at (0.5, 0.25) inches covers
// dots 48..143 by 24..119.
TEST(ImagingIOPrint, PrintsAtTheCanvasResolution) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 4, 4, 0, 0, 255);
  std::vector<uint32_t> pixels(200 * 200, 0xFFFFFF);
  PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
  PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), 200, 200});
  PrintImagePos(io, &canvas, 0.5, 0.25, 1, 1, 1);
  PlatformCanvas::DeleteDC(canvas.Handle());
  auto at = [&](int x, int y) { return pixels[size_t(y) * 200 + size_t(x)] & 0xFFFFFF; };
  EXPECT_EQ(at(48, 24), 0x0000FFu);
  EXPECT_EQ(at(143, 119), 0x0000FFu);
  EXPECT_EQ(at(47, 60), 0xFFFFFFu);
  EXPECT_EQ(at(144, 60), 0xFFFFFFu);
  EXPECT_EQ(at(90, 120), 0xFFFFFFu);
}

// The fitted place of an empty picture is not a number, and neither are hostile sizes:
// nothing is drawn and nothing converts them to dots.
TEST(ImagingIOPrint, NonFinitePlacesPrintNothing) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 4, 4, 255, 0, 0);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const TIEPrintPlace empty = IEPrintPlace(0, 0, 0, 0, 10, 10, 10, 10, {}, ievpCenter, iehpCenter, iesFitToPage, 0, 0);
  EXPECT_FALSE(std::isfinite(empty.Width) && std::isfinite(empty.x));
  struct TCase {
    const char* What;
    double x, y, w, h;
    bool Draws;
  } cases[] = {
      {"finite", 1, 1, 2, 2, true},
      {"the empty picture's place", empty.x, empty.y, empty.Width, empty.Height, false},
      {"infinite width", 0, 0, inf, 2, false},
      {"NaN position", nan, 0, 2, 2, false},
  };
  for (const TCase& c : cases) {
    std::vector<uint32_t> pixels(50 * 50, 0xFFFFFF);
    PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
    PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), 50, 50});
    PrintImagePosEx(io, &canvas, 10, 10, c.x, c.y, c.w, c.h, 1);
    PlatformCanvas::DeleteDC(canvas.Handle());
    const bool drawn = std::any_of(pixels.begin(), pixels.end(), [](uint32_t v) { return (v & 0xFFFFFF) != 0xFFFFFF; });
    EXPECT_EQ(drawn, c.Draws) << c.What;
  }
}

// The print log: each step in order, and the filter choice when the picture shrinks.
TEST(ImagingIOPrint, LogsItsSteps) {
  const std::string log = ::testing::TempDir() + "h65_print.log";
  TImagingIO::SetPrintLogFile(log);
  TImagingIO io;
  Fill(*io.IEBitmap(), 40, 40, 0, 255, 0);
  std::vector<uint32_t> pixels(50 * 50, 0xFFFFFF);
  PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
  PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), 50, 50});
  io.PrintingFilterOnSubsampling = rfFastLinear;
  PrintImagePosEx(io, &canvas, 10, 10, 0, 0, 2, 2, 1);  // 20 dots for 40 pixels: shrinking
  io.PrintingFilterOnSubsampling = rfNone;
  PrintImageEx(io, &canvas, 10, 10, 5, 5, {}, ievpTop, iehpLeft, iesFitToPage, 0, 0, 1);
  PlatformCanvas::DeleteDC(canvas.Handle());
  TImagingIO::SetPrintLogFile("");
  std::ifstream f(log);
  std::vector<std::string> ours;
  for (std::string line; std::getline(f, line);) {
    const size_t at = line.find(" : TImagingIO.Print");
    if (at != std::string::npos) ours.push_back(line.substr(at + 3));
  }
  std::remove(log.c_str());
  const std::vector<std::string> want = {
      "TImagingIO.PrintImagePosEx: begin",
      "TImagingIO.PrintImagePosEx: calling RenderToCanvas with subsampling filter",
      "TImagingIO.PrintImagePosEx: end",
      "TImagingIO.PrintImageEx: begin",
      "TImagingIO.PrintImageEx: setting page sizes",
      "TImagingIO.PrintImagePosEx: begin",
      "TImagingIO.PrintImagePosEx: calling RenderToCanvas without subsampling filter",
      "TImagingIO.PrintImagePosEx: end",
      "TImagingIO.PrintImageEx: end",
  };
  EXPECT_EQ(ours, want);
}

// PrintImage: the page of the printer (10 x 10 inches at 10 dpi here) and its resolution,
// the picture at its own size; an attached view's resolution wins over Params'. A null
// canvas has no printer device behind it and draws nothing, logging both ends.
TEST(ImagingIOPrint, PrintImageOnThePrinterPage) {
  const TIEPrinter printer{100, 100, 10, 10};
  const TIEPrintMargins m{1, 1, 1, 1};
  auto print = [&](TImagingIO& io) {
    std::vector<uint32_t> pixels(100 * 100, 0xFFFFFF);
    PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
    PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), 100, 100});
    PrintImage(io, &canvas, &printer, m, ievpBottom, iehpRight, iesNormal, 0, 0, 1);
    PlatformCanvas::DeleteDC(canvas.Handle());
    // The bounding box of the printed (non-white) dots: left, top, right, bottom exclusive.
    int l = 100, t = 100, r = 0, b = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if ((pixels[size_t(y) * 100 + size_t(x)] & 0xFFFFFF) != 0xFFFFFF)
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
    return std::vector<int>{l, t, r, b};
  };
  {
    TImagingIO io;
    Fill(*io.IEBitmap(), 30, 20, 255, 0, 0);
    io.Params().SetDpiX(10);
    io.Params().SetDpiY(5);
    // 3 x 4 inches in the bottom-right corner of the 8 x 8-inch area: dots 60..90 by 50..90.
    EXPECT_EQ(print(io), (std::vector<int>{60, 50, 90, 90}));
  }
  {
    imagingtest::TFakeView view;  // 150 x 75 dpi
    Fill(*view.Image, 300, 150, 0, 0, 255);
    TImagingIO io;
    io.SetAttachedImaging(&view);
    io.Params().SetDpiX(300);
    io.Params().SetDpiY(300);
    // 2 x 2 inches at the view's resolution (Params' would give 1 x 0.5).
    EXPECT_EQ(print(io), (std::vector<int>{70, 70, 90, 90}));
    io.SetAttachedImaging(nullptr);
  }
  const std::string log = ::testing::TempDir() + "print_image.log";
  TImagingIO::SetPrintLogFile(log);
  TImagingIO io;
  Fill(*io.IEBitmap(), 30, 20, 255, 0, 0);
  PrintImage(io, nullptr, nullptr, m, ievpTop, iehpLeft, iesFitToPage, 0, 0, 1);
  TImagingIO::SetPrintLogFile("");
  std::ifstream f(log);
  std::string first, last;
  for (std::string line; std::getline(f, line);) {
    const size_t at = line.find(" : TImagingIO.Print");
    if (at == std::string::npos) continue;
    if (first.empty()) first = line.substr(at + 3);
    last = line.substr(at + 3);
  }
  std::remove(log.c_str());
  EXPECT_EQ(first, "TImagingIO.PrintImage: begin");
  EXPECT_EQ(last, "TImagingIO.PrintImage: end");
}

}  // namespace imaging_io_print_test
