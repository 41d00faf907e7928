/*
 * Tests how bitmaps exchange pixels with platform device contexts: plain and stretched copies,
 * tiled stretches, canvas drawing, painting, and the same calls through the bitmap interface.
 * Source bitmaps are filled so that a pixel's value tells its coordinates, and targets start with
 * one known colour; after a call the tests read the target back and derive the expected value from
 * the position. That shows misplaced pixels as well as writes outside the intended area. A context
 * belongs to a bitmap's current section, so the handle tests also resize bitmaps and try old
 * handles.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "raster/Bitmap32Imp.h"
#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.Resamplers.h"
#include "raster/Raster32.h"

namespace canvas_test {

namespace {

struct TDelete {
  void operator()(TObject* o) const { delete o; }
};
using TBitmapPtr = std::unique_ptr<TBitmap32, TDelete>;

TBitmapPtr NewBitmap(int32_t w, int32_t h, TColor32 fill) {
  TBitmapPtr b(New<TBitmap32>(w, h));
  b->Clear(fill);
  return b;
}

// Pixel (x, y) holds a value that names it.
TColor32 Tag(int32_t x, int32_t y) { return 0xFF000000u | (uint32_t(y) << 12) | uint32_t(x); }

// x takes bits 0 to 11 and y bits 12 to 23 of the tag, so tags are unique as long as both sides
// stay at or below 4096. Pixel (2, 1) holds 0xFF001002.
TBitmapPtr Tagged(int32_t w, int32_t h) {
  TBitmapPtr b(New<TBitmap32>(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->SetPixel(x, y, Tag(x, y));
  return b;
}

TEST(DeviceContext, DrawToCopiesTheWholeBitmapClippedToTheTarget) {
  TBitmapPtr src = Tagged(4, 3);
  // (position, pixels of the target that must hold source pixels)
  struct TCase {
    // {3, 2} leaves 3 x 3 source pixels visible and {-2, -1} leaves 2 x 2; {5, 4} hits just the
    // last target pixel. {-4, 0} and {6, 5} lie directly outside the target, where nothing may be
    // copied.
    int32_t x, y;
  } cases[] = {{0, 0}, {3, 2}, {-2, -1}, {5, 4}, {-4, 0}, {6, 5}, {INT32_MIN, 0}, {INT32_MAX, INT32_MAX}};
  for (const TCase& c : cases) {
    TBitmapPtr dst = NewBitmap(6, 5, 0xFF123456u);
    src->DrawTo(dst->Handle(), c.x, c.y);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        // 64 bits are needed here: with c.x = INT32_MIN, x - c.x is at least 2147483648 and would
        // overflow int32_t.
        const int64_t sx = int64_t(x) - c.x, sy = int64_t(y) - c.y;
        const bool inside = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
        EXPECT_EQ(dst->GetPixel(x, y), inside ? Tag(int32_t(sx), int32_t(sy)) : 0xFF123456u)
            << c.x << "," << c.y << " at " << x << "," << y;
      }
  }
}

TEST(DeviceContext, StretchesTakeThePixelUnderEachCentre) {
  TBitmapPtr src = Tagged(4, 2);
  // Twice as large: every source pixel becomes a 2 x 2 block.
  TBitmapPtr dst = NewBitmap(8, 4, 0);
  src->DrawTo(dst->Handle(), MakeRect(0, 0, 8, 4), MakeRect(0, 0, 4, 2));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dst->GetPixel(x, y), Tag(x / 2, y / 2));
  // Halved: destination pixel i takes source pixel 2i + 1 (the one under its centre).
  TBitmapPtr big = Tagged(8, 4);
  TBitmapPtr half = NewBitmap(4, 2, 0);
  // The centre of destination pixel i maps to (i + 0.5) * 2 = 2i + 1, exactly the border between
  // two source pixels, and the right-hand or lower one wins.
  big->DrawTo(half->Handle(), MakeRect(0, 0, 4, 2), MakeRect(0, 0, 8, 4));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(half->GetPixel(x, y), Tag(2 * x + 1, 2 * y + 1));
  // Draw pulls a context's rectangle into the bitmap and reports the destination.
  TBitmapPtr into = NewBitmap(6, 6, 0xFF000000u);
  std::vector<TRect> areas;
  // Attached only after NewBitmap has cleared the bitmap, so that areas records nothing but the
  // Draw below.
  into->OnAreaChanged = [&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); };
  into->Draw(MakeRect(1, 1, 5, 3), MakeRect(1, 0, 3, 1), src->Handle());
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0], MakeRect(1, 1, 5, 3));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const bool in = x >= 1 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(into->GetPixel(x, y), in ? Tag(1 + (x - 1) / 2, 0) : 0xFF000000u) << x << "," << y;
    }
  // While measuring, Draw only reports the destination.
  std::vector<TRect> measured;
  into->BeginMeasuring([&](TObject*, const TRect& r, uint32_t) { measured.push_back(r); });
  into->Draw(MakeRect(0, 0, 6, 6), MakeRect(0, 0, 4, 2), src->Handle());
  into->EndMeasuring();
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0], MakeRect(0, 0, 6, 6));
  EXPECT_EQ(into->GetPixel(0, 0), 0xFF000000u);
  // Empty and reversed rectangles draw nothing; source rectangles beyond the source leave
  // the pixels they would cover alone.
  TBitmapPtr keep = NewBitmap(4, 4, 0xFF00FF00u);
  src->DrawTo(keep->Handle(), MakeRect(3, 3, 0, 0), MakeRect(0, 0, 4, 2));
  src->DrawTo(keep->Handle(), MakeRect(0, 0, 4, 4), MakeRect(10, 10, 14, 14));
  // The sides are 4294967295 pixels long, more than int32_t holds; the loop below expects this
  // call to leave the target alone as well.
  src->DrawTo(keep->Handle(), MakeRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), MakeRect(0, 0, 4, 2));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(keep->GetPixel(x, y), 0xFF00FF00u);
}

TEST(DeviceContext, OverlappingCopyWithinOneContext) {
  TBitmapPtr b = Tagged(5, 4);
  const HDC h = b->Handle();
  // Source and destination overlap, shifted by one pixel down and right. Copying in ascending
  // order without a buffer would overwrite (1, 1) before it is read for (2, 2) and smear Tag(0, 0)
  // along the diagonal.
  ASSERT_TRUE(PlatformCanvas::BitBlt(h, 1, 1, 4, 3, h, 0, 0));
  for (int32_t y = 1; y < 4; ++y)
    for (int32_t x = 1; x < 5; ++x) EXPECT_EQ(b->GetPixel(x, y), Tag(x - 1, y - 1));
  TBitmapPtr c = Tagged(4, 4);
  const HDC hc = c->Handle();
  // The 2 x 2 source lies inside the destination: writing column 1 destroys the source pixel still
  // needed for columns 2 and 3, so the source has to be read before it is overwritten.
  ASSERT_TRUE(PlatformCanvas::StretchBlt(hc, 0, 0, 4, 4, hc, 0, 0, 2, 2));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(c->GetPixel(x, y), Tag(x / 2, y / 2));
}

TEST(DeviceContext, HandlesFollowTheSectionAndStaleOnesAreRefused) {
  TBitmapPtr b = NewBitmap(3, 3, 0xFF0000FFu);
  const HDC first = b->Handle();
  EXPECT_NE(first, HDC::None);
  // This pointer is kept across both size changes below; the canvas object survives them and only
  // its handle changes.
  TCanvas* canvas = b->Canvas();
  EXPECT_EQ(canvas->Handle(), first);
  EXPECT_TRUE(b->CanvasAllocated());
  // A size change makes a new section and context; the canvas moves with it.
  b->SetSize(0, 0);
  EXPECT_EQ(b->Handle(), HDC::None);
  EXPECT_EQ(canvas->Handle(), HDC::None);
  TBitmapPtr src = Tagged(2, 2);
  // first has outlived the section it was made for, so the copy must report false instead of
  // touching pixels.
  EXPECT_FALSE(PlatformCanvas::BitBlt(first, 0, 0, 2, 2, src->Handle(), 0, 0));
  b->SetSize(4, 4);
  EXPECT_NE(b->Handle(), HDC::None);
  EXPECT_EQ(canvas->Handle(), b->Handle());
  // An empty bitmap copies nothing.
  TBitmapPtr empty(New<TBitmap32>());
  TBitmapPtr dst = NewBitmap(2, 2, 0xFF010203u);
  empty->DrawTo(dst->Handle(), 0, 0);
  empty->DrawTo(dst->Handle(), MakeRect(0, 0, 2, 2), MakeRect(0, 0, 1, 1));
  EXPECT_EQ(dst->GetPixel(0, 0), 0xFF010203u);
  b->DeleteCanvas();
  EXPECT_FALSE(b->CanvasAllocated());
  // Made-up handles are refused too.
  EXPECT_FALSE(PlatformCanvas::BitBlt(static_cast<HDC>(0x7FFFFFFF), 0, 0, 1, 1, src->Handle(), 0, 0));
}

TEST(DeviceContext, MemoryBackendOffersNoContext) {
  TBitmapPtr b(New<TBitmap32>(&CreateBackendOf<TMemoryBackend>));
  b->SetSize(2, 2);
  EXPECT_THROW(b->Handle(), EIntfCastError);
  EXPECT_THROW(b->Canvas(), EIntfCastError);
  EXPECT_THROW(b->DrawTo(HDC::None, 0, 0), EIntfCastError);
  EXPECT_NO_THROW(b->DeleteCanvas());
}

TEST(DeviceContext, CanvasDrawsIntoTheSectionAndReportsChanges) {
  TBitmapPtr b = NewBitmap(40, 30, 0xFF000000u);
  int changes = 0;
  IPtr<ICanvasSupport> support = Supports<ICanvasSupport>(static_cast<IInterface*>(b.get()));
  ASSERT_TRUE(support);
  support->SetCanvasChange([&](TObject*) { ++changes; });
  TCanvas* c = b->Canvas();
  c->SetBrushColor(0x000000FF);  // red as $00BBGGRR
  // Right and bottom are exclusive, so this covers 4 x 2 pixels. The fill writes 0 to the alpha
  // byte, which is why the loop expects 0x00FF0000, not 0xFFFF0000.
  c->FillRect({2, 3, 6, 5});
  EXPECT_EQ(changes, 1);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const bool in = x >= 2 && x < 6 && y >= 3 && y < 5;
      ASSERT_EQ(b->GetPixel(x, y), in ? 0x00FF0000u : 0xFF000000u) << x << "," << y;
    }
  // Text in the canvas font touches only colour channels, white on black.
  PlatformFonts::TLogFont lf;
  lf.Height = -16;
  lf.FaceName = "DejaVu Sans";
  c->SetFont(PlatformFonts::CreateFontIndirect(lf));
  c->SetFontColor(0x00FFFFFF);
  c->TextOut(10, 5, "Hi");
  EXPECT_EQ(changes, 2);
  int ink = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const TColor32 p = b->GetPixel(x, y);
      // Blue is 0 in both the black ground and the red rectangle, so a non-zero blue byte can come
      // only from the white text.
      if (x >= 10 && (p & 0xFF) != 0) ++ink;
      // The filled rectangle already has alpha 0 and is left out; everywhere else the text must
      // keep the 0xFF from Clear.
      if (!(x >= 2 && x < 6 && y >= 3 && y < 5)) {
        ASSERT_EQ(p >> 24, 0xFFu);
      }
    }
  EXPECT_GT(ink, 20);
  int32_t w = 0, h = 0;
  c->TextExtent("Hi", w, h);
  // Advances count in 64ths of a pixel; adding 32 before the shift rounds to the nearest: 1000
  // becomes 1032 >> 6 = 16 for 15.625 pixels.
  EXPECT_EQ(w, static_cast<int32_t>((PlatformFonts::TextAdvance64(c->Font(), U"Hi") + 32) >> 6));
  EXPECT_GT(h, 16);
}

TEST(DeviceContext, PaintCopiesTheViewportOrEachInvalidRectangle) {
  TBitmapPtr buffer = Tagged(8, 6);
  TBitmapPtr screen = NewBitmap(8, 6, 0);
  IPtr<IPaintSupport> paint = Supports<IPaintSupport>(static_cast<IInterface*>(buffer.get()));
  ASSERT_TRUE(paint);
  TRectList rects;
  // With no invalid rectangles the viewport itself is copied, here 3 x 2 pixels at the same
  // position in both bitmaps.
  paint->DoPaint(buffer.get(), &rects, screen->Canvas(), MakeRect(1, 1, 4, 3));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(screen->GetPixel(x, y), (x >= 1 && x < 4 && y >= 1 && y < 3) ? Tag(x, y) : 0u);
  screen->Clear(0);
  rects.Add(MakeRect(0, 0, 2, 1));
  rects.Add(MakeRect(6, 4, 8, 6));
  paint->DoPaint(buffer.get(), &rects, screen->Canvas(), MakeRect(0, 0, 8, 6));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool in = (x < 2 && y < 1) || (x >= 6 && y >= 4);
      EXPECT_EQ(screen->GetPixel(x, y), in ? Tag(x, y) : 0u);
    }
}

// The same stretch drawn once into a bitmap of the target's size.
TBitmapPtr StretchedReference(TBitmap32* Src, int32_t W, int32_t H, const TRect& DstRect, const TRect& SrcRect,
                              TColor32 Fill) {
  // ref starts at zero, so a blending Src mixes with zero and not with Fill; Fill remains only
  // outside DstRect. Resampler and draw mode are read from Src, so the caller must set them first.
  TBitmapPtr ref = NewBitmap(W, H, 0);
  TransferStretched(ref.get(), DstRect, ref->BoundsRect(), Src, SrcRect, Src->Resampler(), Src->DrawMode(),
                    Src->OnPixelCombine);
  TBitmapPtr out = NewBitmap(W, H, Fill);
  // Where the destination rectangle lies, the tiles copy their (zero-started) pixels.
  const TRect r = MakeRect(std::max(0, DstRect.Left), std::max(0, DstRect.Top), std::min(W, DstRect.Right),
                           std::min(H, DstRect.Bottom));
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    for (int32_t x = r.Left; x < r.Right; ++x) out->SetPixel(x, y, ref->GetPixel(x, y));
  return out;
}

TEST(DeviceContext, TileToEqualsOneStretchOfTheWholeRectangle) {
  TBitmapPtr src = Tagged(37, 23);
  src->SetPixel(5, 5, 0x80FF0000u);
  struct TCase {
    TRect Dst, Src;
    TDrawMode Mode;
    bool Linear;
  } cases[] = {
      {MakeRect(0, 0, 2500, 1100), MakeRect(0, 0, 37, 23), dmOpaque, false},
      {MakeRect(-700, -1500, 2100, 1300), MakeRect(3, 2, 30, 20), dmOpaque, false},
      {MakeRect(13, 7, 1040, 1030), MakeRect(0, 0, 37, 23), dmBlend, true},
  };
  for (const TCase& c : cases) {
    src->SetDrawMode(c.Mode);
    if (c.Linear)
      New<TLinearResampler>(src.get());
    else
      New<TNearestResampler>(src.get());
    TBitmapPtr dst = NewBitmap(2100, 1050, 0xFF808080u);
    src->TileTo(dst->Handle(), c.Dst, c.Src);
    TBitmapPtr ref = StretchedReference(src.get(), 2100, 1050, c.Dst, c.Src, 0xFF808080u);
    // Counted first and checked once, because a wrong stretch could otherwise report up to 2205000
    // pixels one by one.
    int64_t differ = 0;
    for (int32_t y = 0; y < 1050; ++y)
      for (int32_t x = 0; x < 2100; ++x) differ += dst->GetPixel(x, y) != ref->GetPixel(x, y);
    EXPECT_EQ(differ, 0) << c.Dst.Left << "," << c.Dst.Top;
  }
}

TEST(DeviceContext, TileToOfAHugeRectangleCostsOnlyTheTarget) {
  TBitmapPtr src = Tagged(4, 4);
  TBitmapPtr dst = NewBitmap(300, 200, 0xFF808080u);
  const auto t0 = std::chrono::steady_clock::now();
  src->TileTo(dst->Handle(), MakeRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), MakeRect(0, 0, 4, 4));
  // Source column under x = 150: (150 + 1000000000) / 500000000 is just above 2, so the pixels
  // checked below carry 2 in the low twelve bits of their tag.
  src->TileTo(dst->Handle(), MakeRect(-1000000000, -5, 1000000000, 100), MakeRect(0, 0, 4, 4));
  src->TileTo(static_cast<HDC>(0x7FFFFFF0), MakeRect(0, 0, 10, 10), MakeRect(0, 0, 4, 4));
  // Generous: tens of milliseconds are expected, the tiles of the whole range would take
  // hours.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // The second rectangle is half a billion pixels per source column: row 0..99 of the
  // target lies in source rows 0..3, all in column 1 (x = 0 lies in the middle).
  for (int32_t y = 0; y < 100; ++y) EXPECT_EQ(dst->GetPixel(150, y) & 0xFFFu, 2u) << y;
}

TEST(DeviceContext, ThroughTheBitmapInterface) {
  auto make = [](TBitmap32Options Options, int32_t W, int32_t H) {
    IPtr<IBitmap32> b(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
    // Options are set before the size, so that they already apply when the size creates the pixel
    // storage.
    b->SetOptions(Options);
    b->SetSize(W, H);
    return b;
  };
  for (TBitmap32Options o : {TBitmap32Options(0), boSetUseFileMapping}) {
    IPtr<IBitmap32> src = make(o, 3, 2), dst = make(0, 6, 4);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) src->SetPixel(x, y, Tag(x, y));
    dst->Clear(0xFF000000u);
    // A dormant file-mapped bitmap takes its view back when its context is asked for.
    if (o == boSetUseFileMapping) {
      src->Dormant();
      ASSERT_TRUE(src->IsDormant());
    }
    const HDC h = src->GetHandle();
    EXPECT_FALSE(src->IsDormant());
    dst->Draw(MakeRect(0, 0, 6, 4), MakeRect(0, 0, 3, 2), h);
    EXPECT_EQ(dst->GetPixel(5, 3), Tag(2, 1));
    src->DrawTo(dst->GetHandle(), 3, 0);
    EXPECT_EQ(dst->GetPixel(4, 1), Tag(1, 1));
    // Same size on both sides, so pixels move one to one. (1, 1) held Tag(0, 0) from the doubled
    // Draw, so Tag(1, 1) proves that this call wrote it.
    src->TileTo(dst->GetHandle(), MakeRect(0, 0, 3, 2), MakeRect(0, 0, 3, 2));
    EXPECT_EQ(dst->GetPixel(1, 1), Tag(1, 1));
    // The handles and copies so far needed no canvas on dst; GetCanvasHandle below creates one
    // that uses the same context.
    EXPECT_FALSE(dst->CanvasAllocated());
    EXPECT_EQ(dst->GetCanvasHandle(), dst->GetHandle());
    EXPECT_TRUE(dst->CanvasAllocated());
    IPtr<IBitmapHandle> handles = Supports<IBitmapHandle>(dst);
    ASSERT_TRUE(handles);
    EXPECT_EQ(handles->GetCanvasHandle(), dst->GetHandle());
    dst->DeleteCanvas();
    EXPECT_FALSE(dst->CanvasAllocated());
  }
}

}  // namespace

}  // namespace canvas_test
