// Text turned by the font's orientation, checked by geometry: a quarter turn is the plain
// text turned pixel for pixel, any angle keeps the ink inside the turned text cell and
// along the turned baseline.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.h"

namespace rotated_text_test {

namespace {

struct TDelete {
  void operator()(TObject* o) const { delete o; }
};
using TBitmapPtr = std::unique_ptr<TBitmap32, TDelete>;

constexpr double Pi = 3.14159265358979323846;

// White text on black; the blue channel is the coverage.
TBitmapPtr Render(int32_t W, int32_t H, int32_t Orientation, int32_t X, int32_t Y, const std::string& Text,
                  int32_t Pixels = 24, TFontStyles Style = 0, uint8_t Quality = PlatformFonts::fqDefault) {
  TBitmapPtr b(New<TBitmap32>(W, H));
  b->Clear(0xFF000000u);
  b->Font()->SetName("DejaVu Sans");
  b->Font()->SetHeight(-Pixels);
  b->Font()->SetColor(0x00FFFFFF);
  b->Font()->SetStyle(Style);
  b->Font()->SetQuality(Quality);
  b->Font()->SetOrientation(Orientation);
  b->Textout(X, Y, Text);
  return b;
}

int Cov(TBitmap32* B, int32_t X, int32_t Y) { return int(B->GetPixel(X, Y) & 0xFF); }

TEST(RotatedText, QuarterTurnsEqualThePlainGlyphTurned) {
  // One glyph at pen position 0: the outline turned by exact quarter turns rasterises to
  // the plain glyph's coverage turned about the cell corner.
  for (const char* text : {"H", "g", "&", "Q"}) {
    TBitmapPtr plain = Render(60, 60, 0, 20, 20, text);
    TBitmapPtr left = Render(60, 60, 900, 20, 40, text);     // (u, v) -> (X + v, Y - u)
    TBitmapPtr down = Render(60, 60, 1800, 40, 40, text);    // (u, v) -> (X - u, Y - v)
    TBitmapPtr right = Render(60, 60, 2700, 40, 20, text);   // (u, v) -> (X - v, Y + u)
    int ink = 0, worst = 0;
    for (int32_t v = -20; v < 40; ++v)
      for (int32_t u = -20; u < 40; ++u) {
        const int32_t px = 20 + u, py = 20 + v;
        if (px < 0 || px >= 60 || py < 0 || py >= 60) continue;
        const int p = Cov(plain.get(), px, py);
        ink += p > 0;
        auto at = [&](TBitmap32* b, int32_t x, int32_t y) { return x < 0 || x >= 60 || y < 0 || y >= 60 ? 0 : Cov(b, x, y); };
        // The turned pixel of (u, v) is the one whose square is the turned square.
        worst = std::max(worst, std::abs(p - at(left.get(), 20 + v, 40 - u - 1)));
        worst = std::max(worst, std::abs(p - at(down.get(), 40 - u - 1, 40 - v - 1)));
        worst = std::max(worst, std::abs(p - at(right.get(), 40 - v - 1, 20 + u)));
      }
    EXPECT_GT(ink, 30) << text;
    // Curves flatten a little differently in each direction; a misplaced pixel would
    // differ by far more.
    EXPECT_LE(worst, 12) << text;
  }
}

struct TInk {
  double Sum = 0, Mx = 0, My = 0, Cxx = 0, Cyy = 0, Cxy = 0;
  int Outside = 0;
};

// Coverage-weighted moments of the ink, and the count of inked pixels outside the turned
// cell (origin (X, Y), extent W x H, widened by Margin pixels).
TInk Measure(TBitmap32* B, double X, double Y, double Angle, double W, double H, double Margin) {
  TInk r;
  const double c = std::cos(Angle), s = std::sin(Angle);
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) {
      const int w = Cov(B, x, y);
      if (!w) continue;
      const double px = x + 0.5 - X, py = y + 0.5 - Y;
      // Back into the text's own frame: u along the baseline, v downwards.
      const double u = px * c - py * s, v = px * s + py * c;
      if (u < -Margin || u > W + Margin || v < -Margin || v > H + Margin) ++r.Outside;
      r.Sum += w;
      r.Mx += w * (x + 0.5);
      r.My += w * (y + 0.5);
    }
  r.Mx /= r.Sum;
  r.My /= r.Sum;
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) {
      const int w = Cov(B, x, y);
      const double dx = x + 0.5 - r.Mx, dy = y + 0.5 - r.My;
      r.Cxx += w * dx * dx;
      r.Cyy += w * dy * dy;
      r.Cxy += w * dx * dy;
    }
  return r;
}

TEST(RotatedText, AnyAngleKeepsTheInkInTheTurnedCellAlongTheBaseline) {
  const std::string text = "HHHHHHHHHHHHHHHH";
  TBitmapPtr probe = Render(10, 10, 0, 0, 0, text);
  const TSize extent = probe->TextExtent(text);
  const TInk plain = Measure(Render(400, 100, 0, 20, 30, text).get(), 20, 30, 0, extent.cx, extent.cy, 1);
  for (int32_t tenth : {150, 300, 450, 600, 1350, 2000, 3150, -450, 3600 + 450}) {
    const double a = tenth * Pi / 1800.0;
    TBitmapPtr b = Render(600, 600, tenth, 300, 300, text);
    const TInk ink = Measure(b.get(), 300, 300, a, extent.cx, extent.cy, 1.5);
    EXPECT_EQ(ink.Outside, 0) << tenth;
    // The same amount of ink as the plain line, within a few percent.
    EXPECT_NEAR(ink.Sum / plain.Sum, 1.0, 0.03) << tenth;
    // The long axis of the ink runs along the baseline, counter-clockwise on the screen
    // (y grows downwards, so the angle of the axis is -a).
    const double axis = 0.5 * std::atan2(2 * ink.Cxy, ink.Cxx - ink.Cyy);
    double diff = std::remainder(axis - (-a), Pi);
    EXPECT_LT(std::abs(diff) * 180 / Pi, 1.0) << tenth;
    // The ink's centre is the plain centre turned about the cell corner.
    const double pu = plain.Mx - 20, pv = plain.My - 30;
    const double ex = 300 + pu * std::cos(a) + pv * std::sin(a), ey = 300 - pu * std::sin(a) + pv * std::cos(a);
    EXPECT_NEAR(ink.Mx, ex, 0.6) << tenth;
    EXPECT_NEAR(ink.My, ey, 0.6) << tenth;
  }
}

TEST(RotatedText, ClipQualityUnderlineAndLongTexts) {
  // The clip rectangle holds: nothing changes outside it.
  TBitmapPtr b(New<TBitmap32>(200, 200));
  b->Clear(0xFF000000u);
  b->Font()->SetName("DejaVu Sans");
  b->Font()->SetHeight(-30);
  b->Font()->SetColor(0x00FFFFFF);
  b->Font()->SetOrientation(450);
  b->Font()->SetStyle(fsUnderline | fsStrikeOut | fsBold);
  const TRect clip = MakeRect(40, 60, 120, 130);
  b->Textout(20, 150, clip, "Clipped turned text");
  int inside = 0;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const bool in = x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom;
      if (!in) {
        ASSERT_EQ(b->GetPixel(x, y), 0xFF000000u) << x << "," << y;
      }
      inside += in && Cov(b.get(), x, y) != 0;
    }
  EXPECT_GT(inside, 100);
  // The underline of blanks is a turned bar: turned a quarter, a narrow column as long as
  // the text is wide, below the baseline (to the right of it).
  TBitmapPtr ul = Render(300, 300, 900, 100, 250, "    ", 30, fsUnderline);
  const TSize blanks = ul->TextExtent("    ");
  PlatformFonts::TTextMetrics tm;
  ASSERT_TRUE(PlatformFonts::GetTextMetrics(ul->Font()->Handle(), tm));
  int32_t x0 = 300, x1 = -1, y0 = 300, y1 = -1;
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 300; ++x)
      if (Cov(ul.get(), x, y)) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  ASSERT_GE(x1, x0);
  EXPECT_LE(x1 - x0 + 1, 4);
  EXPECT_GT(x0, 100 + tm.Ascent - 1);
  EXPECT_NEAR(y1 - y0 + 1, blanks.cx, 2);
  EXPECT_NEAR(y1 + 1, 250, 1);
  // Without antialiasing, turned glyphs are one-bit.
  TBitmapPtr mono = Render(200, 200, 300, 60, 140, "Mono", 28, 0, PlatformFonts::fqNonAntialiased);
  int grey = 0, full = 0;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const int c = Cov(mono.get(), x, y);
      grey += c != 0 && c != 255;
      full += c == 255;
    }
  EXPECT_EQ(grey, 0);
  EXPECT_GT(full, 50);
  // A long text far outside, and one crossing the bitmap, end quickly and stay inside.
  std::string longText(100000, 'W');
  TBitmapPtr far = Render(100, 100, 1234, INT32_MAX - 5, INT32_MIN + 5, longText);
  TBitmapPtr cross = Render(100, 100, 3300, -50000, 0, longText);
  EXPECT_EQ(far->GetPixel(50, 50), 0xFF000000u);
}

}  // namespace

}  // namespace rotated_text_test
