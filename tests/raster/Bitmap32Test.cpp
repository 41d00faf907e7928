/*
 * Exercises the 32-bit bitmap class end to end: sizing, clearing, notifications, clipping, pixel
 * access in its plain, safe and wrapped forms, sub-pixel splats, resamplers, assignment and
 * reference counting. Most tests build small heap bitmaps through one factory, rely on a fresh
 * bitmap being opaque black, write to them and compare single pixels with numbers or with the
 * library's own blend functions. Where notifications matter, a log object is attached after the
 * setup calls, so its counters start with the step under test. Probe resamplers stand in for real
 * ones and return their sampling position as a colour, which shows whether a call reached them.
 */
#include "raster/Raster32.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "raster/Raster32.Backends.h"

namespace bitmap32_test {

namespace {

// Resamplers of this test: their settings and samples show where they came from.
class TProbeResampler : public TCustomResampler {
 public:
  using TCustomResampler::TCustomResampler;
  // Packs the whole parts of the 16.16 coordinates into the colour: X into bits 8 to 15, Y into
  // bits 0 to 7. Position (2, 3) reads as 0xAA000203. The fields stay apart for coordinates from 0
  // to 255.
  TColor32 GetSampleFixed(TFixed X, TFixed Y) override {
    return 0xAA000000u | (static_cast<uint32_t>(X >> 16) << 8) | static_cast<uint32_t>(Y >> 16);
  }
  void Resample(TCustomBitmap32*, const TRect&, const TRect&, TCustomBitmap32*, const TRect&, TDrawMode,
                const TPixelCombineEvent&) override {}
  int Setting = 0;

 protected:
  // Copies Setting when the destination is a probe or a class derived from it, then hands over to
  // the base for the rest. The assignment test depends on this path to see its value 9 arrive in
  // the other bitmap's resampler.
  void AssignTo(TObject* Dest) override {
    if (auto* r = dynamic_cast<TProbeResampler*>(Dest)) r->Setting = Setting;
    TCustomResampler::AssignTo(Dest);
  }
};

// Adds no behaviour. It exists to have a class name of its own, so that a switch by name between
// two registered probes can be observed.
class TOtherProbeResampler : public TProbeResampler {
 public:
  using TProbeResampler::TProbeResampler;
};

// Also used for TBitmap32 owners: the pointer converts to the base class and the delete goes
// through the base destructor.
struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TBitmapDeleter>;

TBitmapPtr NewBitmap(int32_t w, int32_t h) { return TBitmapPtr(New<TCustomBitmap32>(w, h)); }

// A notification log of one bitmap. Declared after the bitmap, it ends first: it detaches
// itself, so the bitmap's destructor notifies no dead log.
struct TLog {
  // Changes and Resizes count calls of the two plain handlers, while Areas keeps the reported
  // rectangles in order of arrival, so tests can check sequence as well as number.
  int Changes = 0, Resizes = 0;
  std::vector<TRect> Areas;
  TCustomBitmap32* Bitmap = nullptr;
  TLog() = default;
  // The installed handlers capture this. A copy would not receive their calls, and its destructor
  // would detach the handlers that still serve the original.
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;
  ~TLog() {
    if (Bitmap == nullptr) return;
    Bitmap->OnChange = nullptr;
    Bitmap->OnResize = nullptr;
    Bitmap->OnAreaChanged = nullptr;
  }
  // Replaces the bitmap's three handlers. Use a log for one bitmap: the destructor detaches the
  // one stored last, and handlers left on another would point to a dead log. The third argument of
  // the area handler is dropped.
  void Attach(TCustomBitmap32& b) {
    Bitmap = &b;
    b.OnChange = [this](TObject*) { ++Changes; };
    b.OnResize = [this](TObject*) { ++Resizes; };
    b.OnAreaChanged = [this](TObject*, const TRect& r, uint32_t) { Areas.push_back(r); };
  }
};

// Gives a pixel its row in the high hex digit and its column in the low one, so (3, 2) becomes
// 0xFF000023. Values are unique up to a width of 16, which lets a test tell from the colour which
// pixel was read.
void FillPattern(TCustomBitmap32& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) b.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(y * 16 + x));
}

TEST(Bitmap32Gamma, TableHasTheGamma16Values) {
  // The values follow 255 * (i / 255)^1.6, rounded to the nearest integer: 64 gives 27.9 and is
  // stored as 28, 6 gives 0.63 and is stored as 1. The ends 0 and 255 map to themselves.
  const std::pair<int, int> expected[] = {{0, 0}, {6, 1}, {64, 28}, {128, 85}, {192, 162}, {254, 253}, {255, 255}};
  for (auto [i, v] : expected) EXPECT_EQ(GammaTable[i], v) << i;
}

TEST(Bitmap32Size, NewMemoryBitmapIsOpaqueBlackAndSizeZeroEmpties) {
  auto b = NewBitmap(10, 10);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(b->GetPixel(x, y), 0xFF000000u);
  TLog log;
  log.Attach(*b);
  // One zero side is enough to make the bitmap empty and drop its pixel store. The call returns
  // true because the size changed, and it raises both OnChange and OnResize once.
  EXPECT_TRUE(b->SetSize(0, 5));
  EXPECT_TRUE(b->Empty());
  EXPECT_EQ(b->Bits(), nullptr);
  EXPECT_EQ(log.Changes, 1);
  EXPECT_EQ(log.Resizes, 1);
  b->Clear(0xFF123456u);
  EXPECT_EQ(log.Changes, 1);  // an empty bitmap is not cleared and not notified
}

TEST(Bitmap32Size, NegativeSizesBecomeZeroAndSameSizeDoesNothing) {
  auto b = NewBitmap(0, 0);
  // The sides are limited separately: -3 turns into 0 while the height keeps its 4, although the
  // bitmap holds no pixels.
  b->SetSize(-3, 4);
  EXPECT_EQ(b->Width(), 0);
  EXPECT_EQ(b->Height(), 4);
  EXPECT_TRUE(b->Empty());

  b->SetSize(5, 6);
  TLog log;
  log.Attach(*b);
  // False means that nothing changed, so neither handler runs. The log is attached after the
  // resize to 5 x 6, otherwise that resize would be counted too.
  EXPECT_FALSE(b->SetSize(5, 6));
  EXPECT_EQ(log.Changes, 0);
  EXPECT_EQ(log.Resizes, 0);
  b->SetWidth(7);
  EXPECT_EQ(b->Width(), 7);
  EXPECT_EQ(b->Height(), 6);
  b->Delete();
  EXPECT_TRUE(b->Empty());
}

TEST(Bitmap32Size, SetSizeFromMapsNilAndOtherClasses) {
  auto a = NewBitmap(3, 4);
  auto b = NewBitmap(0, 0);
  EXPECT_TRUE(b->SetSizeFrom(a.get()));
  EXPECT_EQ(b->BoundsRect(), MakeRect(0, 0, 3, 4));
  // A null source counts as size zero, not as an error.
  b->SetSizeFrom(nullptr);
  EXPECT_TRUE(b->Empty());
  TProbeResampler* r = New<TProbeResampler>();
  // Caught by hand because the message is checked as well: it must name the class of the rejected
  // object. ADD_FAILURE marks the test as failed if no exception comes.
  try {
    b->SetSizeFrom(r);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't set size from 'TProbeResampler'");
  }
  delete r;
}

TEST(Bitmap32Size, ImpossibleSizeLeavesAnEmptyBitmap) {
  auto b = NewBitmap(2, 2);
  TLog log;
  log.Attach(*b);
  // Roughly 2^62 pixels of 4 bytes each come close to 2^64 bytes, which cannot be allocated. The
  // failed call must leave width, height and pixel pointer all reset. Had the old 2 x 2 size
  // stayed in the fields, the later SetSize(2, 2) would see no change and return false without
  // providing pixels.
  EXPECT_THROW(b->SetSize(INT32_MAX, INT32_MAX), EOutOfMemory);
  EXPECT_EQ(b->Width(), 0);
  EXPECT_EQ(b->Height(), 0);
  EXPECT_EQ(b->Bits(), nullptr);
  EXPECT_TRUE(b->SetSize(2, 2));
  EXPECT_EQ(b->GetPixel(1, 1), 0xFF000000u);
}

TEST(Bitmap32Content, ClearFillsTheClipAndNotifiesIt) {
  auto b = NewBitmap(4, 3);
  // Right and bottom are exclusive, so this clip holds just the two pixels (1, 1) and (2, 1).
  b->SetClipRect(MakeRect(1, 1, 3, 2));
  TLog log;
  log.Attach(*b);
  b->Clear(0xFF00FF00u);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(b->GetPixel(x, y), (x >= 1 && x < 3 && y == 1) ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
  // One Clear reports twice: first the clip it filled, then the whole bitmap.
  ASSERT_EQ(log.Areas.size(), 2u);
  EXPECT_EQ(log.Areas[0], MakeRect(1, 1, 3, 2));
  EXPECT_EQ(log.Areas[1], MakeRect(0, 0, 4, 3));

  b->ResetClipRect();
  b->Clear();
  // Replaces the alpha byte and leaves the colour bytes alone. Without an argument the alpha
  // becomes 0xFF, as the second half of this block shows with 0x00123456.
  b->ResetAlpha(0x40);
  EXPECT_EQ(b->GetPixel(3, 2), 0x40000000u);
  b->Clear(0x00123456u);
  b->ResetAlpha();
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF123456u);
}

TEST(Bitmap32Content, MeasuringReportsAreasWithoutWritingOrOnChange) {
  auto b = NewBitmap(3, 3);
  TLog log;
  log.Attach(*b);
  std::vector<TRect> measured;
  b->BeginUpdate();
  // The handler given here takes the place of the log's area handler until EndMeasuring. It still
  // receives areas although BeginUpdate is in force, while the drawing calls leave the pixels as
  // they were.
  b->BeginMeasuring([&](TObject*, const TRect& r, uint32_t info) {
    measured.push_back(r);
    EXPECT_EQ(info, AreaInfoRect);
  });
  b->Clear(0xFFFFFFFFu);
  b->FillRect(0, 0, 2, 2, 0xFFFFFFFFu);
  b->ResetAlpha(0);
  b->EndMeasuring();
  b->EndUpdate();
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(log.Changes, 0);
  EXPECT_TRUE(log.Areas.empty());
  // One area per operation: Clear, FillRect and ResetAlpha.
  ASSERT_EQ(measured.size(), 3u);
  EXPECT_EQ(measured[1], MakeRect(0, 0, 2, 2));
  // The old handler is back.
  b->Changed(MakeRect(1, 2, 3, 4), AreaInfoLine | 2);
  ASSERT_EQ(log.Areas.size(), 1u);
  EXPECT_EQ(log.Areas[0], MakeRect(1, 2, 3, 4));
  EXPECT_EQ(log.Changes, 1);
}

TEST(Bitmap32Notification, UpdatesSuppressAndSettersNotifyOnlyOnChange) {
  auto b = NewBitmap(2, 2);
  TLog log;
  log.Attach(*b);
  // A change made between the two calls is lost, not postponed: EndUpdate only lowers the count.
  // Code that draws inside such a pair has to call Changed itself afterwards.
  b->BeginUpdate();
  b->Changed();
  b->EndUpdate();  // does not notify
  EXPECT_EQ(log.Changes, 0);
  EXPECT_TRUE(log.Areas.empty());

  // Every setter is called twice with the same value. The first call changes something and
  // notifies, the second finds the value in place and stays silent, which makes four notifications
  // out of eight calls.
  b->SetDrawMode(dmBlend);
  b->SetDrawMode(dmBlend);
  b->SetMasterAlpha(100);
  b->SetMasterAlpha(100);
  b->SetCombineMode(cmMerge);
  b->SetCombineMode(cmMerge);
  b->SetWrapMode(wmMirror);
  b->SetWrapMode(wmMirror);
  EXPECT_EQ(log.Changes, 4);
  b->PropertyChanged();
  EXPECT_EQ(log.Changes, 5);
  EXPECT_EQ(log.Areas.size(), 4u);  // PropertyChanged sends no area
  // The blend function is selected when the settings change, so after cmMerge the bitmap must
  // already hold the merging one.
  EXPECT_EQ(b->BlendProc, MergeInPlace);
  b->SetOuterColor(0x12345678u);  // a plain field
  EXPECT_EQ(log.Changes, 5);
}

TEST(Bitmap32Clip, ClipIsKeptInsideTheBoundsAndChoosesWrapRules) {
  auto b = NewBitmap(10, 8);
  EXPECT_FALSE(b->Clipping());
  // The rectangle is intersected with the bounds of 10 x 8: left -5 becomes 0 and bottom 100
  // becomes 8, while top 2 and right 8 are kept. The fixed-point and 1/256 copies of the clip must
  // follow, here 2 << 16 and 2 << 8 for the top.
  b->SetClipRect(MakeRect(-5, 2, 8, 100));
  EXPECT_EQ(b->ClipRect(), MakeRect(0, 2, 8, 8));
  EXPECT_TRUE(b->Clipping());
  EXPECT_EQ(b->FixedClipRect(), FixedRect(0, 2 << 16, 8 << 16, 8 << 16));
  EXPECT_EQ(b->ClipRect256(), MakeRect(0, 2 << 8, 8 << 8, 8 << 8));
  b->SetWrapMode(wmRepeat);
  // The wrap functions depend on the clip, not on the bitmap size. The faster power-of-two form
  // fits a range that starts at 0 and has 8 entries; a range starting at 2 needs the general form.
  EXPECT_EQ(b->WrapProcHorz, &WrapRangePow2);  // 0..7: a power of two
  EXPECT_EQ(b->WrapProcVert, &WrapRange);      // 2..7
  // A clip that misses the bitmap becomes the empty rectangle at the origin, and clipping stays
  // on. It must not be mistaken for having no clip.
  b->SetClipRect(MakeRect(20, 20, 30, 30));
  EXPECT_EQ(b->ClipRect(), MakeRect(0, 0, 0, 0));
  EXPECT_TRUE(b->Clipping());
  b->ResetClipRect();
  EXPECT_FALSE(b->Clipping());
  EXPECT_EQ(b->ClipRect(), b->BoundsRect());
}

TEST(Bitmap32Pixels, SafeAndWrappedIntegerAccess) {
  auto b = NewBitmap(4, 4);
  FillPattern(*b);
  b->SetOuterColor(0x01020304u);
  EXPECT_EQ(b->GetPixelS(-1, 0), 0x01020304u);
  EXPECT_EQ(b->GetPixelS(4, 0), 0x01020304u);
  EXPECT_EQ(b->GetPixelS(3, 3), 0xFF000033u);
  // Unchecked, column 4 of row 0 would be pixel index 4, which is (0, 1), and column -1 of row 3
  // would be index 11, which is (3, 2). The two reads below look at exactly these places.
  b->SetPixelS(4, 0, 0xFFFFFFFFu);
  b->SetPixelS(-1, 3, 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(0, 1), 0xFF000010u);  // the next row's first pixel is untouched
  EXPECT_EQ(b->GetPixel(3, 2), 0xFF000023u);

  b->SetWrapMode(wmRepeat);
  // With four columns and rows, repeat turns 5 into 1 and -1 into 3. Mirror reflects with the edge
  // pixel doubled, so -1 becomes 0 and 4 becomes 3. Clamp stops at the ends: 9 becomes 3 and -9
  // becomes 0.
  EXPECT_EQ(b->GetPixelW(5, -1), b->GetPixel(1, 3));
  b->SetWrapMode(wmMirror);
  EXPECT_EQ(b->GetPixelW(-1, 4), b->GetPixel(0, 3));
  b->SetWrapMode(wmClamp);
  EXPECT_EQ(b->GetPixelW(9, -9), b->GetPixel(3, 0));
  b->SetPixelW(-2, 1, 0xFF0000FFu);
  EXPECT_EQ(b->GetPixel(0, 1), 0xFF0000FFu);

  // Wrapping needs at least one pixel in the clip. With none, reads return the outer colour and
  // writes are dropped, so (1, 1) keeps its pattern value 0x11.
  b->SetClipRect(MakeRect(9, 9, 9, 9));  // empty: nothing to wrap into
  EXPECT_EQ(b->GetPixelW(1, 1), 0x01020304u);
  EXPECT_EQ(b->GetPixelXW(0, 0), 0x01020304u);
  b->SetPixelW(1, 1, 0);
  EXPECT_EQ(b->GetPixel(1, 1), 0xFF000011u);
}

TEST(Bitmap32Pixels, BlendedWritesFollowTheCombineMode) {
  auto b = NewBitmap(3, 1);
  b->Clear(0xFF204060u);
  const TColor32 c = 0x80FF0000u;
  b->SetPixelT(0, 0, c);
  TColor32 expected = 0xFF204060u;
  BlendInPlace(c, expected);
  EXPECT_EQ(b->GetPixel(0, 0), expected);

  b->SetCombineMode(cmMerge);
  // The pointer form takes the pointer by reference and moves it one pixel on, so a caller can
  // write a run without stepping by hand.
  PColor32 p = b->PixelPtr(1, 0);
  b->SetPixelT(p, c);
  EXPECT_EQ(p, b->PixelPtr(2, 0));
  EXPECT_EQ(b->GetPixel(1, 0), MergeValue(c, 0xFF204060u));

  // Column 2 still exists in the bitmap but lies outside the clip, so the checked write must leave
  // it alone.
  b->SetClipRect(MakeRect(0, 0, 2, 1));
  b->SetPixelTS(2, 0, c);
  EXPECT_EQ(b->GetPixel(2, 0), 0xFF204060u);
}

// The four weights of a splat at an integral position: only the top-left pixel gets one.
TEST(Bitmap32SubPixel, IntegralSplatWeighsTopLeftOnly) {
  for (TCombineMode mode : {cmBlend, cmMerge}) {
    auto b = NewBitmap(3, 3);
    b->Clear(0xFF102030u);
    b->SetCombineMode(mode);
    const TColor32 c = 0xFFF0E0D0u;
    b->SetPixelX(IntToFixed(1), IntToFixed(1), c);
    // 255^3 is 16581375, and shifted right by 16 it gives 253; 255^2 is 65025, and shifted by 8 it
    // gives 254. Because of this truncation even an opaque colour at a whole position is not
    // stored exactly, so the test computes the expected mix instead of comparing with c.
    const uint32_t w = mode == cmBlend ? 253 : 254;  // 255^3 >> 16 and 255^2 >> 8
    TColor32 expected = 0xFF102030u;
    CombineInPlace(mode == cmMerge ? MergeValue(c, expected) : c, expected, w);
    EXPECT_EQ(b->GetPixel(1, 1), expected) << int(mode);
    for (auto [x, y] : {std::pair{2, 1}, {2, 2}, {1, 2}, {0, 0}}) EXPECT_EQ(b->GetPixel(x, y), 0xFF102030u);
  }
}

// Writes whose 2 x 2 neighbourhood crosses the bitmap's edge touch only the pixels inside:
// the right column of a splat in the last column does not land in the next row.
TEST(Bitmap32SubPixel, WritesNeverLeaveTheBitmap) {
  auto b = NewBitmap(4, 3);
  const TColor32 base = 0xFF000000u, c = 0xFFFFFFFFu;
  auto changed = [&](int32_t x, int32_t y) { return b->GetPixel(x, y) != base; };

  b->SetPixelF(3.5f, 0.5f, c);  // (3,0), (4,0)*, (4,1)*, (3,1)
  EXPECT_TRUE(changed(3, 0));
  EXPECT_TRUE(changed(3, 1));
  // If the splat's right column were written at x = 4, it would land at the start of the following
  // rows, in (0, 1) and (0, 2).
  EXPECT_FALSE(changed(0, 1));
  EXPECT_FALSE(changed(0, 2));

  b->Clear();
  b->SetPixelF(1.5f, 2.5f, c);  // the bottom row lies below the last one
  EXPECT_TRUE(changed(1, 2));
  EXPECT_TRUE(changed(2, 2));
  b->SetPixelX(-IntToFixed(1) / 2, 0, c);  // negative: far outside as an unsigned position
  b->SetPixelF(-0.5f, -0.5f, c);  // only (0, 0) lies inside
  EXPECT_TRUE(changed(0, 0));
  EXPECT_FALSE(changed(1, 0));
  EXPECT_FALSE(changed(0, 1));

  // The wrapped write keeps positions up to 128/256 short of the clip's right edge, so the
  // splat's right column may lie one pixel beyond it; it must not go beyond the bitmap.
  b->Clear();
  b->SetPixelFW(3.6f, 0.0f, c);  // clamped to x256 = 896: column 3 and a half
  EXPECT_TRUE(changed(3, 0));
  EXPECT_FALSE(changed(0, 1));
  int touched = 0;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) touched += changed(x, y);
  // The row position is whole, so the lower row gets no weight, and the right column is outside
  // the bitmap. That leaves (3, 0) as the single pixel written.
  EXPECT_EQ(touched, 1);
}

TEST(Bitmap32SubPixel, SafeWritesStayInsideTheClip) {
  auto b = NewBitmap(4, 4);
  b->SetClipRect(MakeRect(1, 1, 3, 3));
  // The splat covers columns 0 and 1 in rows 0 and 1, and the clip starts at (1, 1).
  b->SetPixelFS(0.5f, 0.5f, 0xFFFFFFFFu);  // only (1, 1) of the splat lies inside
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b->GetPixel(x, y) != 0xFF000000u, x == 1 && y == 1) << x << "," << y;
  // Fills just the clip, which is enough here because the one pixel written before lies inside it.
  b->Clear();
  b->SetPixelXS(IntToFixed(3), IntToFixed(1), 0xFFFFFFFFu);  // right of the clip
  b->SetPixelXS(IntToFixed(-1), IntToFixed(1), 0xFFFFFFFFu);
  b->ResetClipRect();
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b->GetPixel(x, y), 0xFF000000u);
}

TEST(Bitmap32SubPixel, ReadsInterpolateAndSafeReadsStopAtTheClip) {
  auto b = NewBitmap(4, 2);
  b->Clear(0xFF808080u);
  EXPECT_EQ(b->GetPixelX(IntToFixed(1), 0), 0xFF808080u);
  b->SetPixel(2, 0, 0xFFFFFFFFu);
  b->SetPixel(2, 1, 0xFFFFFFFFu);
  // Halfway between the grey column 1 and the white column 2, so red must fall strictly between
  // 0x80 and 0xFF. The exact value is left open; the next comparison ties the float form to the
  // fixed-point one.
  const TColor32 mid = b->GetPixelF(1.5f, 0.0f);
  EXPECT_GT(RedComponent(mid), 0x80);
  EXPECT_LT(RedComponent(mid), 0xFF);
  EXPECT_EQ(b->GetPixelF(1.5f, 0.0f), b->GetPixelX(IntToFixed(3) / 2, 0));

  b->SetOuterColor(0x0BADBEEFu);
  b->SetPixel(3, 0, 0xFF010203u);
  b->SetPixel(3, 1, 0xFF040506u);
  // Exactly on the last column: that pixel, not a blend.
  EXPECT_EQ(b->GetPixelXS(IntToFixed(3), 0), 0xFF010203u);
  // One 1/256 step further after the rounding: outside.
  EXPECT_EQ(b->GetPixelXS(IntToFixed(3) + 256, 0), 0x0BADBEEFu);
  // On the last row: the exact pixel as well.
  EXPECT_EQ(b->GetPixelXS(IntToFixed(1), IntToFixed(1)), b->GetPixel(1, 1));
  EXPECT_EQ(b->GetPixelXS(-1 << 16, 0), 0x0BADBEEFu);
  // All four neighbours lie inside the clip, so the checked read has to agree with the plain one.
  EXPECT_EQ(b->GetPixelFS(2.0f, 0.5f), b->GetPixelF(2.0f, 0.5f));
}

TEST(Bitmap32SubPixel, WrappedReadTakesNeighboursAcrossTheEdge) {
  auto b = NewBitmap(4, 1);
  b->SetPixel(0, 0, 0xFFFF0000u);
  b->SetPixel(3, 0, 0xFF0000FFu);
  b->SetWrapMode(wmRepeat);
  // Position 3.5 lies between column 3 and column 4, which repeat turns into column 0. The weight
  // 128 of 256 mixes the two ends equally. Under clamp both neighbours are column 3, and the blue
  // comes back unchanged.
  EXPECT_EQ(b->GetPixelXW(IntToFixed(7) / 2, 0), CombineValue(0xFFFF0000u, 0xFF0000FFu, 128));
  EXPECT_EQ(b->GetPixelFW(3.5f, 0.0f), b->GetPixelXW(IntToFixed(7) / 2, 0));
  b->SetWrapMode(wmClamp);
  EXPECT_EQ(b->GetPixelXW(IntToFixed(7) / 2, 0), 0xFF0000FFu);
}

// Inside the clip a wrapped write lands where the plain write does, whatever the wrap
// mode and whether the clip's sides are powers of two; with an empty clip it has nowhere
// to land.
TEST(Bitmap32SubPixel, WrappedWriteInsideTheClipIsThePlainWrite) {
  // The widths and heights cover sides that are powers of two and sides that are not. The chosen
  // positions keep the splats within columns 0 to 2 and rows 0 to 1, inside even the smallest of
  // these bitmaps.
  const std::pair<int32_t, int32_t> sizes[] = {{4, 4}, {5, 3}, {8, 2}};
  for (auto [w, h] : sizes) {
    for (TWrapMode mode : {wmClamp, wmRepeat, wmMirror}) {
      auto wrapped = NewBitmap(w, h), plain = NewBitmap(w, h);
      wrapped->SetWrapMode(mode);
      const float x = 1.5f, y = 0.25f;
      wrapped->SetPixelFW(x, y, 0xFFFFFFFFu);
      plain->SetPixelF(x, y, 0xFFFFFFFFu);
      wrapped->SetPixelXW(IntToFixed(1) / 4, IntToFixed(1) / 2, 0xC0FF0000u);
      plain->SetPixelX(IntToFixed(1) / 4, IntToFixed(1) / 2, 0xC0FF0000u);
      for (int32_t py = 0; py < h; ++py)
        for (int32_t px = 0; px < w; ++px)
          EXPECT_EQ(wrapped->GetPixel(px, py), plain->GetPixel(px, py))
              << w << "x" << h << " mode " << int(mode) << " at " << px << "," << py;
    }
  }
  auto b = NewBitmap(4, 4);
  b->SetWrapMode(wmRepeat);
  b->SetClipRect(MakeRect(10, 10, 20, 20));  // nothing of the bitmap left
  b->SetPixelXW(0, 0, 0xFFFFFFFFu);
  b->SetPixelFW(0.5f, 0.5f, 0xFFFFFFFFu);
  b->ResetClipRect();
  for (int32_t py = 0; py < 4; ++py)
    for (int32_t px = 0; px < 4; ++px) EXPECT_EQ(b->GetPixel(px, py), 0xFF000000u) << px << "," << py;
}

TEST(Bitmap32Resampler, ClassNameSwitchesByNameAndKeepsTheCurrentObject) {
  // A name can be selected after its class was registered. Both probes are registered first so
  // that the switch below has two valid targets.
  RegisterResampler(ResamplerClassOf<TProbeResampler>());
  RegisterResampler(ResamplerClassOf<TOtherProbeResampler>());
  auto b = NewBitmap(5, 5);
  b->SetResamplerClassName("TProbeResampler");
  auto* r = dynamic_cast<TProbeResampler*>(b->Resampler());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Bitmap(), b.get());
  r->Setting = 7;
  b->SetResamplerClassName("TProbeResampler");
  EXPECT_EQ(b->Resampler(), r);
  b->SetResamplerClassName("");
  b->SetResamplerClassName("TNoSuchResampler");
  EXPECT_EQ(b->Resampler(), r);
  EXPECT_EQ(b->ResamplerClassName(), "TProbeResampler");
  // The probe's packed position proves that the call went through the resampler: X = 2 goes to
  // bits 8 to 15 and Y = 3 to the lowest byte. No pixel of the bitmap is involved.
  EXPECT_EQ(b->GetPixelXR(IntToFixed(2), IntToFixed(3)), 0xAA000203u);
  EXPECT_EQ(b->GetPixelFR(2.0f, 3.0f), 0xAA000203u);

  // A different class means a new object, so r must not be used from here on.
  b->SetResamplerClassName("TOtherProbeResampler");
  EXPECT_EQ(b->ResamplerClassName(), "TOtherProbeResampler");

  TLog log;
  log.Attach(*b);
  b->Resampler()->SetPixelAccessMode(pamTransparentEdge);  // forwarded to the bitmap
  EXPECT_EQ(log.Changes, 1);
  b->SetClipRect(MakeRect(1, 1, 4, 3));
  // With a transparent edge the sampled area reaches one pixel beyond the clip on every side: (1,
  // 1, 4, 3) grows to (0, 0, 5, 4). In wrap mode positions are unlimited, so there are no bounds.
  EXPECT_EQ(b->Resampler()->GetSampleBounds(), FloatRect(0, 0, 5, 4));
  EXPECT_TRUE(b->Resampler()->HasBounds());
  b->Resampler()->SetPixelAccessMode(pamWrap);
  EXPECT_FALSE(b->Resampler()->HasBounds());
  b->Resampler()->PrepareSampling();
  b->SetResampler(nullptr);
  EXPECT_NE(b->Resampler(), nullptr);
}

TEST(Bitmap32Assign, CopiesSizePixelsAndSettingsButNotTheBackendClass) {
  // Registered here again because tests can run alone or in another order. Repeating the
  // registration has to be harmless.
  RegisterResampler(ResamplerClassOf<TProbeResampler>());
  auto src = NewBitmap(3, 2);
  FillPattern(*src);
  src->SetDrawMode(dmBlend);
  src->SetCombineMode(cmMerge);
  src->SetWrapMode(wmMirror);
  src->SetMasterAlpha(77);
  src->SetOuterColor(0x11223344u);
  src->SetResamplerClassName("TProbeResampler");
  static_cast<TProbeResampler*>(src->Resampler())->Setting = 9;
  src->Resampler()->SetPixelAccessMode(pamUnsafe);

  std::unique_ptr<TBitmap32, TBitmapDeleter> dst(New<TBitmap32>());
  TLog log;
  log.Attach(*dst);
  dst->Assign(src.get());
  EXPECT_EQ(log.Changes, 1);  // once, after the update
  // The source uses a memory backend, yet the destination keeps the kind it was built with:
  // contents and settings are copied, storage stays its own.
  EXPECT_NE(dynamic_cast<TGDIBackend*>(dst->Backend()), nullptr);
  ASSERT_EQ(dst->BoundsRect(), MakeRect(0, 0, 3, 2));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(dst->GetPixel(x, y), src->GetPixel(x, y));
  EXPECT_EQ(dst->DrawMode(), dmBlend);
  EXPECT_EQ(dst->CombineMode(), cmMerge);
  EXPECT_EQ(dst->WrapMode(), wmMirror);
  EXPECT_EQ(dst->MasterAlpha(), 77u);
  EXPECT_EQ(dst->OuterColor(), 0x11223344u);
  auto* r = dynamic_cast<TProbeResampler*>(dst->Resampler());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Setting, 9);
  EXPECT_EQ(r->PixelAccessMode(), pamUnsafe);
  // The resampler is a separate object tied to the destination. If it still pointed at the source,
  // sampling would read the wrong bitmap.
  EXPECT_EQ(r->Bitmap(), dst.get());

  dst->Assign(nullptr);
  EXPECT_TRUE(dst->Empty());
  TProbeResampler* foreign = New<TProbeResampler>();
  EXPECT_THROW(dst->Assign(foreign), EConvertError);
  // The update count must be back at zero after the exception, or the bitmap would stay silent
  // from then on.
  EXPECT_EQ(dst->UpdateCount(), 0);
  delete foreign;
}

TEST(Bitmap32References, SwitchableCountingAndStillReferencedError) {
  int resized = 0;
  // A plain pointer, because ownership passes to the reference count below and a second owner
  // would delete the object twice.
  auto* b = New<TCustomBitmap32>(2, 2);
  EXPECT_EQ(b->RefCount(), 1);  // the owner's unit
  b->OnResize = [&](TObject*) { ++resized; };
  {
    // The count stays at 1: the owner's unit passes to the interface pointer instead of a second
    // one being added. Switching to object mode and back must leave this balance unchanged.
    IPtr<IInterface> i = b->ActAsInterface();
    EXPECT_EQ(b->RefCount(), 1);
    b->ActAsObject();
    b->ActAsInterface();
    // Free has to refuse while an interface pointer still holds the bitmap. The message carries
    // the remaining count and the class name, and the object must survive so that i can release it
    // at the end of the block.
    try {
      b->Free();
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Interface wird noch referenziert! 1 TCustomBitmap32");
    }
  }
  EXPECT_EQ(resized, 1);  // the last release destroyed it (emptying the store on the way)
}

TEST(Bitmap32References, QueryInterfaceAsksTheBackendFirst) {
  std::unique_ptr<TBitmap32, TBitmapDeleter> b(New<TBitmap32>(2, 2));
  // The handle interface comes from the backend but is reached by asking the bitmap. A memory
  // bitmap has no such backend, so the same question fails below.
  IPtr<IBitmapContextSupport> ctx = Supports<IBitmapContextSupport>(static_cast<IInterface*>(b.get()));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->GetBitmapHandle(), b->BitmapHandle());
  ctx = nullptr;
  auto m = NewBitmap(2, 2);
  EXPECT_FALSE(Supports<IBitmapContextSupport>(static_cast<IInterface*>(m.get())));
}

}  // namespace

}  // namespace bitmap32_test
