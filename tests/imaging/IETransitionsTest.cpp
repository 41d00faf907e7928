// Transition frames: the engine's steps and effects at their edge cases, the processor's
// preparation (fitting, 1-bit pictures, the unprepared error) and frame-size limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/canvas/IETransitions.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/ImagingProcTransition.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/PlatformBitmap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PWK_COUNTING_HOOKS 1
#endif
#endif
#if !defined(PWK_COUNTING_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define PWK_COUNTING_HOOKS 1
#endif

#ifdef PWK_COUNTING_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace ie_transitions_test {

namespace {

using Platform::TPlatformBitmap;

void Solid(TPlatformBitmap& B, int32_t W, int32_t H, uint8_t R, uint8_t G, uint8_t Bl) {
  B.SetBitCount(24);
  B.SetSize(W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      uint8_t* p = B.ScanLine(y) + x * 3;
      p[0] = Bl;
      p[1] = G;
      p[2] = R;
    }
}

// Column x of picture B has red = x, green = Tag, blue = row.
void Ramp(TPlatformBitmap& B, int32_t W, int32_t H, uint8_t Tag) {
  B.SetBitCount(24);
  B.SetSize(W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      uint8_t* p = B.ScanLine(y) + x * 3;
      p[0] = uint8_t(y);
      p[1] = Tag;
      p[2] = uint8_t(x);
    }
}

const uint8_t* Px(TPlatformBitmap& B, int32_t x, int32_t y) { return B.ScanLine(y) + x * 3; }

// The frame at Percent of a fresh engine.
void Frame(TIETransitionType Effect, TPlatformBitmap& S, TPlatformBitmap& T, float Percent, TPlatformBitmap& Out,
           TColor Background = 0) {
  TIETransitionEffects e;
  e.SetTransition(Effect);
  e.SetBackground(Background);
  e.PrepareBitmap(&S, &T);
  e.CreateBitmap(Percent, &Out);
}

TEST(IETransitionsTest, ProgressBecomesSteps) {
  EXPECT_EQ(TIETransitionEffects::ProgressToStep(50), 512);
  EXPECT_EQ(TIETransitionEffects::ProgressToStep(150), 1024);
  EXPECT_EQ(TIETransitionEffects::ProgressToStep(-5), 0);
  EXPECT_EQ(TIETransitionEffects::ProgressToStep(std::nan("")), 0);
  // 0.048828125 % is exactly half a step: ties go to the even step.
  EXPECT_EQ(TIETransitionEffects::ProgressToStep(0.048828125), 0);
  EXPECT_EQ(TIETransitionEffects::ProgressToStep(3 * 0.048828125), 2);
  TPlatformBitmap s, t, out;
  Solid(s, 4, 3, 0, 0, 0);
  Solid(t, 4, 3, 255, 255, 255);
  TIETransitionEffects e;
  e.SetTransition(iettCrossDissolve);
  e.PrepareBitmap(&s, &t);
  EXPECT_FALSE(e.Running());
  e.CreateBitmap(50, &out);
  EXPECT_EQ(e.Step(), 512);
  EXPECT_EQ(out.Width(), 4);
  EXPECT_EQ(out.BitCount(), 24);
  EXPECT_EQ(Px(out, 3, 2)[1], 127);  // (255 * 512) >> 10
  e.CreateBitmap(150, &out);
  EXPECT_EQ(e.Step(), 1024);
  EXPECT_EQ(Px(out, 0, 0)[0], 255);
  e.CreateBitmap(-5, &out);
  EXPECT_EQ(Px(out, 0, 0)[2], 0);
  EXPECT_EQ(e.Frames(), 3);
}

TEST(IETransitionsTest, FadesMeetTheBackground) {
  TPlatformBitmap s, t, a, b;
  Solid(s, 5, 4, 200, 100, 50);
  Solid(t, 5, 4, 10, 20, 30);
  const TColor bg = RGBColor(1, 2, 3);
  Frame(iettFadeOut, s, t, 100, a, bg);
  EXPECT_EQ(Px(a, 2, 2)[2], 1);
  EXPECT_EQ(Px(a, 2, 2)[0], 3);
  Frame(iettFadeIn, s, t, 0, a, bg);
  EXPECT_EQ(Px(a, 0, 0)[1], 2);
  // Fade out then in at 511 equals fade out at 1022; at 512 fade in at 0.
  const float at511 = 511 * 100.f / 1024, at512 = 50, at1022 = 1022 * 100.f / 1024;
  Frame(iettFadeOutIn, s, t, at511, a, bg);
  Frame(iettFadeOut, s, t, at1022, b, bg);
  EXPECT_EQ(0, std::memcmp(a.ScanLine(3), b.ScanLine(3), 15));
  Frame(iettFadeOutIn, s, t, at512, a, bg);
  Frame(iettFadeIn, s, t, 0, b, bg);
  EXPECT_EQ(0, std::memcmp(a.ScanLine(0), b.ScanLine(0), 15));
}

TEST(IETransitionsTest, WipesPushesAndRandomEffects) {
  TPlatformBitmap s, t, out;
  Ramp(s, 100, 20, 1);
  Ramp(t, 100, 20, 2);
  Frame(iettLeftRight1, s, t, 50, out);
  for (int32_t x : {0, 49}) EXPECT_EQ(Px(out, x, 5)[1], 2) << x;
  EXPECT_EQ(Px(out, 50, 5)[1], 1);
  // The pushing target at 256: columns 0..24 show T's 75..99, the rest S's 0..74.
  Frame(iettMoveLeftRight1, s, t, 25, out);
  EXPECT_EQ(Px(out, 0, 3)[2], 75);
  EXPECT_EQ(Px(out, 0, 3)[1], 2);
  EXPECT_EQ(Px(out, 24, 3)[2], 99);
  EXPECT_EQ(Px(out, 25, 3)[2], 0);
  EXPECT_EQ(Px(out, 99, 3)[2], 74);
  EXPECT_EQ(Px(out, 99, 3)[1], 1);
  // The second wipe draws its red line.
  Frame(iettLeftRight2, s, t, 50, out);
  EXPECT_EQ(Px(out, 50, 0)[2], 255);
  EXPECT_EQ(Px(out, 50, 0)[1], 0);
  // Random points: 1024 points per row in total over a run on a 180-pixel-wide frame.
  TPlatformBitmap s2, t2;
  Solid(s2, 180, 3, 0, 0, 0);
  Solid(t2, 180, 3, 255, 255, 255);
  TIETransitionEffects e;
  e.SetTransition(iettRandomPoints);
  e.SetRandomSeed(7);
  e.PrepareBitmap(&s2, &t2);
  for (int32_t p = 0; p <= 100; p += 10) e.CreateBitmap(float(p), &out);
  EXPECT_EQ(e.Accumulator(), 1024);
  // Random boxes at step 0 draw nothing of the target.
  TIETransitionEffects r;
  r.SetTransition(iettRandomBoxes);
  r.PrepareBitmap(&s2, &t2);
  r.CreateBitmap(0, &out);
  for (int32_t x = 0; x < 180; ++x) EXPECT_EQ(Px(out, x, 1)[0], 0);
  // The same seed gives the same frames.
  TPlatformBitmap o1, o2;
  for (TPlatformBitmap* o : {&o1, &o2}) {
    TIETransitionEffects q;
    q.SetTransition(iettRandomBoxes);
    q.SetRandomSeed(99);
    q.PrepareBitmap(&s, &t);
    q.CreateBitmap(30, o);
    q.CreateBitmap(60, o);
  }
  EXPECT_EQ(0, std::memcmp(o1.Bits(), o2.Bits(), size_t(o1.RowLen()) * 20));
}

TEST(IETransitionsTest, ProcessorFitsPicturesAndRequiresPreparation) {
  TIEBitmap image(10, 10, ie24RGB);
  auto proc = TImagingProc::CreateFromBitmap(&image);
  TPlatformBitmap frame;
  try {
    proc->CreateTransitionBitmap(10, &frame);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Transition has not been prepared!");
  }
  // 100 x 50 and 80 x 60 become two 100 x 60 frames, each picture centred on the
  // background.
  TPlatformBitmap a, b;
  Solid(a, 100, 50, 255, 0, 0);
  Solid(b, 80, 60, 0, 0, 255);
  const TColor bg = RGBColor(0, 255, 0);
  proc->PrepareTransitionBitmaps(&a, &b, iettCrossDissolve, -1, -1, bg, rfNone);
  ASSERT_EQ(a.Width(), 100);
  ASSERT_EQ(a.Height(), 60);
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 60);
  EXPECT_EQ(Px(a, 50, 4)[1], 255);  // band of background above
  EXPECT_EQ(Px(a, 50, 5)[2], 255);  // the picture from row 5 to 54
  EXPECT_EQ(Px(a, 50, 54)[2], 255);
  EXPECT_EQ(Px(a, 50, 55)[1], 255);
  EXPECT_EQ(Px(b, 9, 30)[1], 255);  // background left of the 80 columns 10..89
  EXPECT_EQ(Px(b, 10, 30)[0], 255);
  EXPECT_EQ(Px(b, 89, 30)[0], 255);
  EXPECT_EQ(Px(b, 90, 30)[1], 255);
  proc->CreateTransitionBitmap(0, &frame);
  EXPECT_EQ(frame.Width(), 100);
  EXPECT_EQ(Px(frame, 50, 20)[2], 255);
  // A 1-bit start picture is expanded to 24 bits before fitting.
  TPlatformBitmap mono;
  mono.SetBitCount(1);
  mono.SetSize(16, 8);
  mono.ColorTable() = {0x000000, 0xFFFFFF};
  for (int32_t y = 0; y < 8; ++y) mono.ScanLine(y)[0] = 0xF0;  // columns 0..3 white
  TPlatformBitmap end;
  Solid(end, 16, 8, 0, 0, 0);
  proc->PrepareTransitionBitmaps(&mono, &end, iettCrossDissolve, 16, 8, bg, rfNone);
  EXPECT_EQ(mono.BitCount(), 24);
  EXPECT_EQ(Px(mono, 0, 0)[0], 255);
  EXPECT_EQ(Px(mono, 4, 0)[0], 0);
}

// Pan-zoom frames over a full image: the same rectangle at every step shows the same
// area; a rectangle wider than the image is narrowed, put at x 0 and letterboxed.
TEST(IETransitionsTest, PanZoomFrames) {
  TIEBitmap full(200, 100, ie24RGB);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      uint8_t* p = full.ScanLine(y) + x * 3;
      p[0] = uint8_t(y);
      p[1] = uint8_t(x);
      p[2] = 200;
    }
  TPlatformBitmap shot, a, b;
  Solid(shot, 100, 50, 0, 0, 0);
  {
    TIETransitionEffects e;
    e.SetTransition(iettPanZoom);
    e.SetFullImage(&full);
    e.SetStartRect({50, 20, 150, 70});
    e.SetEndRect({50, 20, 150, 70});
    e.PrepareBitmap(&shot, &shot);
    e.CreateBitmap(0, &a);
    for (float p : {37.f, 100.f}) {
      e.CreateBitmap(p, &b);
      EXPECT_EQ(0, std::memcmp(a.Bits(), b.Bits(), size_t(a.RowLen()) * 50)) << p;
    }
    EXPECT_EQ(Px(a, 0, 0)[1], 50);  // the area's top-left pixel, 1:1
    EXPECT_EQ(Px(a, 0, 0)[0], 20);
  }
  TPlatformBitmap square, f;
  Solid(square, 100, 100, 0, 0, 0);
  TIETransitionEffects e;
  e.SetTransition(iettPanZoom);
  e.SetBackground(RGBColor(0, 0, 255));
  e.SetFullImage(&full);
  e.SetStartRect({-50, 0, 250, 150});
  e.SetEndRect({-50, 0, 250, 150});
  e.PrepareBitmap(&square, &square);
  e.CreateBitmap(0, &f);
  EXPECT_EQ(Px(f, 50, 24)[0], 255);  // background band above
  EXPECT_EQ(Px(f, 50, 24)[2], 0);
  EXPECT_EQ(Px(f, 50, 25)[2], 200);  // the whole image, halved, rows 25..74
  EXPECT_EQ(Px(f, 50, 74)[2], 200);
  EXPECT_EQ(Px(f, 50, 75)[0], 255);
  EXPECT_NEAR(Px(f, 0, 25)[1], 0, 2);  // from x 0 of the image
  EXPECT_NEAR(Px(f, 99, 25)[1], 198, 3);
}

// Pictures placed on the background give the same frames as the processor's frame-size
// shots, effect by effect and step by step (the accumulating effects too): pictures of
// their own sizes, one shrunk to fit, on a coloured background.
TEST(IETransitionsTest, PlacedPicturesGiveTheProcessorsFrames) {
  const TColor bg = RGBColor(10, 200, 30);
  const int32_t W = 90, H = 70;
  std::vector<TIETransitionType> effects;
  for (int32_t k = 1; k <= 30; ++k) effects.push_back(TIETransitionType(k));
  for (TIETransitionType effect : effects) {
    SCOPED_TRACE(int(effect));
    TPlatformBitmap a1, b1, a2, b2;
    Ramp(a1, 60, 40, 1);
    Ramp(b1, 150, 50, 2);  // shrunk to 90 x 30
    Ramp(a2, 60, 40, 1);
    Ramp(b2, 150, 50, 2);
    TIEBitmap image(4, 4, ie24RGB);
    auto proc = TImagingProc::CreateFromBitmap(&image);
    proc->PrepareTransitionBitmaps(&a1, &b1, effect, W, H, bg, rfTriangle);
    proc->TransitionEffects()->SetRandomSeed(7);
    TIETransitionEffects e;
    e.SetTransition(effect);
    e.SetBackground(bg);
    TIEPoint at, bt;
    ASSERT_TRUE(FitTBitmapPlaced(&a2, W, H, rfTriangle, false, at));
    ASSERT_TRUE(FitTBitmapPlaced(&b2, W, H, rfTriangle, false, bt));
    EXPECT_EQ(a2.Width(), 60);
    EXPECT_EQ(b2.Width(), 90);
    EXPECT_EQ(at.x, 15);
    EXPECT_EQ(bt.y, 20);
    e.PreparePlaced(a2, at, &b2, bt, W, H, bg);
    EXPECT_EQ(a2.Width(), 0);  // taken over
    e.SetRandomSeed(7);
    TPlatformBitmap want;
    for (float p : {0.f, 30.f, 70.f, 45.f, 100.f}) {
      proc->CreateTransitionBitmap(p, &want);
      TPlatformBitmap* got = e.ComposeFrame(p);
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(got->Width(), W);
      ASSERT_EQ(got->Height(), H);
      for (int32_t y = 0; y < H; ++y)
        ASSERT_EQ(0, std::memcmp(got->ScanLine(y), want.ScanLine(y), size_t(W) * 3)) << p << " row " << y;
    }
  }
}

// The processor's text with hostile arguments: long texts, invalid UTF-8, unknown faces,
// huge sizes, far positions and angles draw inside the image or nothing, and the undo
// caption is "TextOut".
TEST(IETransitionsTest, ProcessorTextStaysInsideTheImage) {
  TIEBitmap image(120, 40, ie24RGB);
  for (int32_t y = 0; y < 40; ++y) std::memset(image.ScanLine(y), 0xFF, 360);
  TImagingProc proc;
  proc.SetAttachedIEBitmap(&image);
  proc.AutoUndo = true;
  proc.TextOutByFontName(-902, -902, "Mid", "DejaVu Sans", -20, 0, 0, 0, true);
  ASSERT_TRUE(proc.CanUndo());
  EXPECT_EQ(proc.UndoCaptions(0), "TextOut");
  // Centred: ink on both sides of the middle column.
  auto dark = [&](int32_t x0, int32_t x1) {
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = x0; x < x1; ++x)
        if (image.ScanLine(y)[x * 3] < 128) return true;
    return false;
  };
  EXPECT_TRUE(dark(45, 60));
  EXPECT_TRUE(dark(60, 75));
  EXPECT_FALSE(dark(0, 30));
  const std::string bad("\xc3\x28\xff\xfe\xe2\x82", 6);
  proc.TextOutByFontName(0, 0, std::string(100000, 'W') + bad, "No Such Face 77", -10000, 0x0000FF, fsBold | fsItalic,
                         33, true);
  proc.TextOutByFontName(INT32_MAX, INT32_MIN, "far", "DejaVu Sans", INT32_MIN, 0, 0, INT32_MAX, false);
  proc.TextOut(-904, -903, bad, nullptr, -3600000, false);
  EXPECT_EQ(image.Width(), 120);
  EXPECT_EQ(image.Height(), 40);
}

TEST(IETransitionsTest, FramesBeyondTheImageLimitDrawNothing) {
  IESetImageLimits(1000, 0);
  TPlatformBitmap s, t, out;
  Solid(s, 100, 20, 1, 2, 3);
  Solid(t, 100, 20, 4, 5, 6);
  TIETransitionEffects e;
  e.SetTransition(iettCrossDissolve);
  e.PrepareBitmap(&s, &t);
  e.CreateBitmap(50, &out);
  EXPECT_EQ(out.Width(), 0);
  IEResetImageLimits();
  // Effects that need every pixel still stay inside: a centre zoom of a 1 x 1 frame.
  TPlatformBitmap s1, t1;
  Solid(s1, 1, 1, 9, 9, 9);
  Solid(t1, 1, 1, 7, 7, 7);
  for (int32_t k = 1; k <= 31; ++k) {
    TIETransitionEffects f;
    f.SetTransition(TIETransitionType(k));
    f.PrepareBitmap(&s1, &t1);
    f.CreateBitmap(100, &out);
    f.CreateBitmap(std::nanf(""), &out);
  }
  EXPECT_STREQ(IETransitionEffectNames[0].Name, "Cross Fade");
  EXPECT_STREQ(IEPanZoomEffectNames[45], "Full Zoom out from Bottom Right");
}

}  // namespace

// A frame size the pictures cannot be fitted to is reported: FitTBitmapInto answers False
// and leaves the picture, the preparation raises and leaves no engine, so no frame of a
// wrong size is made.
TEST(IETransitionsTest, RefusedFrameSizesAreReported) {
  struct TLimits {
    TLimits() { IESetImageLimits(1000, 0); }
    ~TLimits() { IEResetImageLimits(); }
  } limits;
  struct Case {
    int32_t w, h;
  } refused[] = {{50, 50}, {0, 10}, {10, -3}, {INT32_MAX, INT32_MAX}};
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    TPlatformBitmap b;
    Ramp(b, 30, 20, 7);
    EXPECT_FALSE(FitTBitmapInto(&b, c.w, c.h, rfTriangle, 0, false));
    ASSERT_EQ(b.Width(), 30);
    ASSERT_EQ(b.Height(), 20);
    EXPECT_EQ(Px(b, 29, 19)[2], 29);
  }
  TPlatformBitmap fits;
  Ramp(fits, 30, 20, 7);
  EXPECT_TRUE(FitTBitmapInto(&fits, 25, 25, rfTriangle, 0, false));
  EXPECT_EQ(fits.Width(), 25);
  // 60 x 10 and 10 x 60 ask for 60 x 60 frames: past the limit.
  TIEBitmap image(10, 10, ie24RGB);
  auto proc = TImagingProc::CreateFromBitmap(&image);
  for (int32_t size : {-1, 40}) {
    SCOPED_TRACE(size);
    TPlatformBitmap a, b, frame;
    Ramp(a, 60, 10, 1);
    Ramp(b, 10, 60, 2);
    EXPECT_THROW(proc->PrepareTransitionBitmaps(&a, &b, iettCrossDissolve, size, size, 0, rfTriangle), Exception);
    try {
      proc->CreateTransitionBitmap(50, &frame);
      ADD_FAILURE() << "a frame was made";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Transition has not been prepared!");
    }
  }
}

// Fitting rescales as ResizeTBitmap does, band by band into the frame: the same pixels,
// centred on the background, for every filter.
TEST(IETransitionsTest, FittedPicturesAreTheResizedPictures) {
  const TResampleFilter filters[] = {rfNone, rfTriangle, rfLanczos3, rfBilinear, rfBicubic, rfFastLinear, rfWICFant};
  struct Case {
    int32_t sw, sh, fw, fh;
    bool stretch;
  } cases[] = {{97, 61, 40, 40, false}, {30, 70, 64, 32, false}, {20, 10, 90, 30, true}, {5, 9, 100, 100, true}};
  for (const Case& c : cases)
    for (TResampleFilter f : filters) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.fw << "x" << c.fh << " filter " << int(f));
      TPlatformBitmap pic, resized;
      Ramp(pic, c.sw, c.sh, 9);
      for (int32_t y = 0; y < c.sh; ++y)
        for (int32_t x = 0; x < c.sw; ++x) pic.ScanLine(y)[x * 3 + 1] = uint8_t((x * 37 + y * 91) & 255);
      Ramp(resized, c.sw, c.sh, 9);
      std::memcpy(resized.Bits(), pic.Bits(), size_t(pic.RowLen()) * size_t(pic.Height()));
      ASSERT_TRUE(FitTBitmapInto(&pic, c.fw, c.fh, f, RGBColor(1, 2, 3), c.stretch));
      ASSERT_EQ(pic.Width(), c.fw);
      ASSERT_EQ(pic.Height(), c.fh);
      // The fitted rectangle: the aspect kept, centred.
      TIERect r;
      CalcFitRect(c.sw, c.sh, c.fw, c.fh, 0, 0, c.stretch, true, true, true, 0, false, r);
      const int32_t rw = r.Right - r.Left, rh = r.Bottom - r.Top, left = r.Left, top = r.Top;
      ASSERT_TRUE(rw > 0 && rh > 0 && left >= 0 && top >= 0 && left + rw <= c.fw && top + rh <= c.fh);
      for (int32_t y = 0; y < c.fh; ++y)
        for (int32_t x = 0; x < c.fw; ++x)
          if (x < left || x >= left + rw || y < top || y >= top + rh) {
            const uint8_t* p = Px(pic, x, y);
            ASSERT_TRUE(p[0] == 3 && p[1] == 2 && p[2] == 1) << x << "," << y;
          }
      if (rw != c.sw || rh != c.sh) ResizeTBitmap(&resized, rw, rh, f);
      ASSERT_EQ(resized.Width(), rw);
      ASSERT_EQ(resized.Height(), rh);
      for (int32_t y = 0; y < rh; ++y)
        ASSERT_EQ(std::memcmp(pic.ScanLine(top + y) + left * 3, resized.ScanLine(y), size_t(rw) * 3), 0) << "row " << y;
    }
}

#ifdef PWK_COUNTING_HOOKS

namespace {

// Live heap bytes and their peak since the last Reset, counted by the allocator's hooks.
struct THeapPeak {
  static inline std::atomic<int64_t> Live{0}, Peak{0};
  static inline std::atomic<bool> On{false};
  static void Malloc(const volatile void*, size_t Size) {
    if (!On) return;
    const int64_t now = Live += int64_t(Size);
    int64_t p = Peak;
    while (now > p && !Peak.compare_exchange_weak(p, now)) {
    }
  }
  static void Free(const volatile void* Ptr) {
    if (On && Ptr) Live -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(Ptr)));
  }
  // The hooks are process-wide and stack: installed twice, each allocation would count
  // twice. One installation serves every test, whichever runs first.
  static bool Install() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(THeapPeak::Malloc, THeapPeak::Free) != 0;
    return installed;
  }
  THeapPeak() {
    Live = Peak = 0;
    On = true;
  }
  ~THeapPeak() { On = false; }
};

}  // namespace

// Fitting a picture holds, besides the picture, the frame it makes and a band of rows; the
// whole preparation, besides the pictures, their frames and the engine's three frames.
TEST(IETransitionsTest, FittingHoldsOneFrameBesidesThePicture) {
  ASSERT_TRUE(THeapPeak::Install());
  const int64_t frame = int64_t(500) * 500 * 3;
  for (TResampleFilter f : {rfTriangle, rfBilinear}) {
    SCOPED_TRACE(int(f));
    TPlatformBitmap pic;
    Ramp(pic, 1200, 900, 5);
    THeapPeak count;
    ASSERT_TRUE(FitTBitmapInto(&pic, 500, 500, f, 0, false));
    EXPECT_LE(THeapPeak::Peak.load(), frame * 3 / 2) << "peak " << THeapPeak::Peak.load();
  }
  TPlatformBitmap a, b;
  Ramp(a, 1200, 900, 1);
  Ramp(b, 900, 1200, 2);
  TIEBitmap image(4, 4, ie24RGB);
  auto proc = TImagingProc::CreateFromBitmap(&image);
  THeapPeak count;
  proc->PrepareTransitionBitmaps(&a, &b, iettCrossDissolve, 500, 500, 0, rfFastLinear);
  // The pictures shrink to their frames, so the engine's three frames fit in what they
  // gave back; the peak is the fit's.
  EXPECT_LE(THeapPeak::Peak.load(), frame * 3 / 2) << "peak " << THeapPeak::Peak.load();
}

// Offline frames of pictures smaller than the frame hold one frame: the placed pictures
// and the frame being composed, never frame-size copies of the two shots.
TEST(IETransitionsTest, PlacedFramesHoldOneFrame) {
  ASSERT_TRUE(THeapPeak::Install());
  const int32_t W = 1200, H = 1000;
  const int64_t frame = int64_t(W) * H * 3;
  for (TIETransitionType effect : {iettCrossDissolve, iettMoveLeftRight1, iettRandomBoxes, iettCenterZoom2}) {
    SCOPED_TRACE(int(effect));
    TPlatformBitmap a, b;
    Ramp(a, 200, 150, 1);
    Ramp(b, 2400, 300, 2);  // shrunk to the frame's width
    THeapPeak count;
    TIETransitionEffects e;
    e.SetTransition(effect);
    TIEPoint at, bt;
    ASSERT_TRUE(FitTBitmapPlaced(&a, W, H, rfTriangle, false, at));
    ASSERT_TRUE(FitTBitmapPlaced(&b, W, H, rfTriangle, false, bt));
    e.PreparePlaced(a, at, &b, bt, W, H, 0);
    for (float p : {0.f, 50.f, 100.f}) ASSERT_NE(e.ComposeFrame(p), nullptr);
    EXPECT_LE(THeapPeak::Peak.load(), frame * 5 / 4) << "peak " << THeapPeak::Peak.load();
  }
}
#endif

}  // namespace ie_transitions_test
