// The processor's geometric front end: mirroring in every pixel format, the canvas resize
// and resampling with their sizes, alpha channels, undo captions and end-of-work reports.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEResample.h"

namespace imaging_proc_geometry_test {

namespace {

void FillRandom(TIEBitmap& B, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < B.Height(); ++y) {
    uint8_t* row = B.ScanLine(y);
    for (int64_t i = 0; i < B.Rowlen(); ++i) row[i] = uint8_t(rng());
  }
}

// Pixel (x, y) as bytes (a 1-bit pixel as one byte 0/1).
std::string PixelAt(TIEBitmap& B, int32_t x, int32_t y) {
  const uint8_t* row = B.ScanLine(y);
  if (B.PixelFormat() == ie1g) return std::string(1, char((row[x >> 3] >> (7 - (x & 7))) & 1));
  const int32_t pb = B.BitCount() / 8;
  return std::string(reinterpret_cast<const char*>(row) + int64_t(x) * pb, size_t(pb));
}

std::string Packed(TIEBitmap& B) {
  std::string s;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) s += PixelAt(B, x, y);
  return s;
}

struct Geometry : ::testing::Test {
  void SetUp() override { InitImagingProcUnit(); }
  TIEBitmap image;
  std::unique_ptr<TImagingProc> Proc() {
    auto p = TImagingProc::CreateFromBitmap(&image);
    p->AutoUndo = true;
    p->UndoLocation = ieMemory;
    p->OnFinishWork = [this](TObject*) { ++finished; };
    return p;
  }
  int finished = 0;
};

}  // namespace

// Every format mirrors pixel by pixel (a 10-pixel 1-bit row included, whose reversed row
// must be realigned), the alpha channel follows, and two flips give the image back.
TEST_F(Geometry, FlipEveryFormat) {
  const TIEPixelFormat formats[] = {ie1g, ie8g, ie8p, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};
  for (TIEPixelFormat f : formats)
    for (TFlipDir dir : {fdHorizontal, fdVertical}) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " dir " << int(dir));
      ASSERT_TRUE(image.Allocate(10, 7, f));
      FillRandom(image, unsigned(f) * 3 + dir);
      FillRandom(*image.AlphaChannel(), 99);
      TIEBitmap before;
      before.Assign(&image);
      auto proc = Proc();
      finished = 0;
      proc->Flip(dir);
      EXPECT_EQ(finished, 1);
      EXPECT_EQ(proc->UndoCaptions(0), dir == fdHorizontal ? "Flip H" : "Flip V");
      ASSERT_EQ(image.PixelFormat(), f);
      ASSERT_TRUE(image.HasAlphaChannel());
      for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 10; ++x) {
          const int32_t sx = dir == fdHorizontal ? 9 - x : x, sy = dir == fdVertical ? 6 - y : y;
          ASSERT_EQ(PixelAt(image, x, y), PixelAt(before, sx, sy)) << x << "," << y;
          ASSERT_EQ(PixelAt(*image.AlphaChannel(), x, y), PixelAt(*before.AlphaChannel(), sx, sy));
        }
      proc->Flip(dir);
      EXPECT_EQ(Packed(image), Packed(before));
      image.RemoveAlphaChannel(false, 0);
    }
}

// The canvas resize: placement by alignment, the new area of background colour and
// FillAlpha, no work for an unchanged or a non-positive size.
TEST_F(Geometry, ImageResizeCases) {
  struct Case {
    int32_t w, h;
    TIEHAlign ha;
    TIEVAlign va;
    int32_t alpha;
    int32_t ox, oy;  // where the old pixel (0, 0) lands; -1: the image is unchanged
  } cases[] = {
      {9, 8, iehLeft, ievTop, 255, 0, 0},    {9, 8, iehCenter, ievCenter, 0, 2, 2},
      {9, 8, iehRight, ievBottom, 128, 4, 4}, {3, 2, iehRight, ievBottom, 255, -2, -2},
      {5, 4, iehCenter, ievTop, 0, -1, -1},  {0, 6, iehLeft, ievTop, 255, -1, -1},
      {-3, 6, iehLeft, ievTop, 255, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " align " << int(c.ha) << int(c.va));
    ASSERT_TRUE(image.Allocate(5, 4, ie24RGB));
    image.RemoveAlphaChannel(false, 0);
    FillRandom(image, 5);
    TIEBitmap before;
    before.Assign(&image);
    auto proc = Proc();
    proc->SetBackground(0x332211);  // TColor: red 0x11, green 0x22, blue 0x33
    finished = 0;
    proc->ImageResize(c.w, c.h, c.ha, c.va, c.alpha);
    if (c.ox == -1) {
      EXPECT_EQ(finished, 0);
      EXPECT_EQ(proc->UndoCount(), 0);
      EXPECT_EQ(Packed(image), Packed(before));
      continue;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(proc->UndoCaptions(0), "ImageResize " + std::to_string(c.w) + ", " + std::to_string(c.h));
    ASSERT_EQ(image.Width(), c.w);
    ASSERT_EQ(image.Height(), c.h);
    EXPECT_EQ(image.HasAlphaChannel(), c.alpha < 255);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const int32_t sx = x - c.ox, sy = y - c.oy;
        const bool old = sx >= 0 && sx < 5 && sy >= 0 && sy < 4;
        const TRGB p = image.GetPixels_ie24RGB(x, y);
        if (old) {
          ASSERT_EQ(PixelAt(image, x, y), PixelAt(before, sx, sy)) << x << "," << y;
        } else {
          ASSERT_EQ((std::array{p.r, p.g, p.b}), (std::array<uint8_t, 3>{0x11, 0x22, 0x33})) << x << "," << y;
        }
        if (c.alpha < 255) {
          EXPECT_EQ(image.AlphaChannel()->GetPixels_ie8(x, y), old ? 255 : c.alpha);
        }
      }
  }
}

// Resample sizes the target by ComputeResampleSize, keeps the format, the alpha channel
// and its full flag, and reports the end twice; the current size is no work at all.
TEST_F(Geometry, ResampleFrontEnd) {
  struct Case {
    TIEPixelFormat f;
    int32_t w, h;
    bool keep;
    int32_t ew, eh;  // expected size; ew == 0: nothing happens
    TIEPixelFormat ef;  // ienull: whatever the engine writes for the filter
  } cases[] = {
      {ie24RGB, -1, 10, false, 20, 10, ie24RGB}, {ie24RGB, 0, 0, false, 0, 0, ie24RGB},
      {ie24RGB, -1, -1, false, 0, 0, ie24RGB},  {ie24RGB, 40, 20, false, 0, 0, ie24RGB},
      {ie8g, 13, 31, false, 13, 31, ie8g},       {ie24RGB, 100, 100, true, 100, 50, ie24RGB},
      {ie48RGB, 7, -3, false, 7, 3, ienull},    {ie1g, 25, 12, false, 25, 12, ie24RGB},
  };
  for (TResampleFilter filter : {rfNone, rfTriangle, rfLanczos3, rfFastLinear, rfBicubic})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "filter " << int(filter) << " format " << int(c.f) << " " << c.w << "x"
                                      << c.h);
      ASSERT_TRUE(image.Allocate(40, 20, c.f));
      FillRandom(image, 11);
      FillRandom(*image.AlphaChannel(), 12);
      image.AlphaChannel()->SetFull(false);
      TIEBitmap before;
      before.Assign(&image);
      auto proc = Proc();
      finished = 0;
      proc->Resample(c.w, c.h, filter, c.keep);
      if (c.ew == 0) {
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(proc->UndoCount(), 0);
        EXPECT_EQ(Packed(image), Packed(before));
        continue;
      }
      EXPECT_EQ(finished, 2);
      EXPECT_EQ(proc->UndoCaptions(0), "Resample " + std::to_string(c.w) + ", " + std::to_string(c.h));
      ASSERT_EQ(image.Width(), c.ew);
      ASSERT_EQ(image.Height(), c.eh);
      ASSERT_TRUE(image.HasAlphaChannel());
      EXPECT_EQ(image.AlphaChannel()->Width(), c.ew);
      EXPECT_EQ(image.AlphaChannel()->Height(), c.eh);
      EXPECT_FALSE(image.AlphaChannel()->Full());
      if (c.ef != ienull) {
        EXPECT_EQ(image.PixelFormat(), filter == rfNone && c.f == ie1g ? ie1g : c.ef);
      }
    }
}

// The pixels: a flat picture and its flat alpha stay flat at every size and filter (the
// weights of every filter add up to one); the engine's own accuracy is checked against
// the Python model in IEResampleTest.
TEST_F(Geometry, ResampleKeepsFlatPicturesFlat) {
  for (TResampleFilter filter : {rfNone, rfTriangle, rfLanczos3, rfFastLinear, rfBicubic, rfBilinear, rfMitchell})
    for (TIEPixelFormat f : {ie24RGB, ie8g})
      for (auto [w, h] : {std::pair{13, 31}, {100, 50}, {3, 2}, {40, 21}}) {
        SCOPED_TRACE(testing::Message() << "filter " << int(filter) << " format " << int(f) << " " << w << "x" << h);
        ASSERT_TRUE(image.Allocate(40, 20, f));
        if (f == ie24RGB) image.Fill(RGBColor(77, 140, 201));
        else image.Fill(140);
        image.AlphaChannel()->Fill(90);
        auto proc = Proc();
        proc->Resample(w, h, filter, false);
        ASSERT_EQ(image.Width(), w);
        ASSERT_EQ(image.Height(), h);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            if (image.PixelFormat() == ie24RGB) {
              const TRGB p = image.GetPixels_ie24RGB(x, y);
              const TRGB want = f == ie24RGB ? MakeRGB(77, 140, 201) : MakeRGB(140, 140, 140);
              ASSERT_NEAR(p.r, want.r, 1) << x << "," << y;
              ASSERT_NEAR(p.g, want.g, 1) << x << "," << y;
              ASSERT_NEAR(p.b, want.b, 1) << x << "," << y;
            } else {
              ASSERT_NEAR(image.GetPixels_ie8(x, y), 140, 1) << x << "," << y;
            }
            ASSERT_NEAR(image.AlphaChannel()->GetPixels_ie8(x, y), 90, 1) << x << "," << y;
          }
      }
}

TEST_F(Geometry, ResampleToRefusesWhatItCannotSize) {
  auto proc = Proc();
  TIEBitmap target;
  EXPECT_FALSE(proc->ResampleTo(&target, 10, 10, rfTriangle, false));  // empty image
  ASSERT_TRUE(image.Allocate(8, 6, ie24RGB));
  FillRandom(image, 2);
  EXPECT_FALSE(proc->ResampleTo(&target, -1, -1, rfTriangle, false));
  EXPECT_FALSE(proc->ResampleTo(&image, 4, 3, rfTriangle, false));
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(proc->ResampleTo(&target, 4, -1, rfTriangle, false));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(target.Width(), 4);
  EXPECT_EQ(target.Height(), 3);
  EXPECT_EQ(image.Width(), 8);
}

}  // namespace imaging_proc_geometry_test
