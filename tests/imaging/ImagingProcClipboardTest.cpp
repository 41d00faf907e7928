// The processor's clipboard and selection editing: copy and paste round trips through the
// raw format and DIBs, pastes at a point and into selections (stretched, fitted, under the
// mask, with alpha), cut, clear and crop; a clipboard held elsewhere; pastes far outside.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "FakeImagingView.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEClipboard.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/png/pngfiltw.h"
#include "platform/Clipboard.h"

namespace imaging_proc_clipboard_test {

namespace {

using imagingtest::TFakeView;

void FillRandom(TIEBitmap& B, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < B.Height(); ++y) {
    uint8_t* row = B.ScanLine(y);
    for (int64_t i = 0; i < B.Rowlen(); ++i) row[i] = uint8_t(rng());
  }
}

TRGB Px(TIEBitmap& B, int32_t x, int32_t y) { return B.GetPixels_ie24RGB(x, y); }
bool Same(const TRGB& a, const TRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Every pixel of the colour rows (and the alpha rows when both have them) equal.
bool SamePixels(TIEBitmap& A, TIEBitmap& B, bool WithAlpha) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
  const size_t n = size_t((int64_t(A.Width()) * A.BitCount() + 7) / 8);
  for (int32_t y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.ScanLine(y), B.ScanLine(y), n) != 0) return false;
  if (!WithAlpha) return true;
  if (A.HasAlphaChannel() != B.HasAlphaChannel()) return false;
  return !A.HasAlphaChannel() || SamePixels(*A.AlphaChannel(), *B.AlphaChannel(), false);
}

void ResetClipboard() {
  ASSERT_TRUE(Platform::OpenClipboard());
  Platform::EmptyClipboard();
  Platform::CloseClipboard();
}

// Only a DIB of Source on the clipboard.
void PutDib(TIEBitmap& Source) {
  ASSERT_TRUE(Platform::OpenClipboard());
  Platform::EmptyClipboard();
  ASSERT_TRUE(Platform::SetClipboardData(Platform::CF_DIB, _CopyBitmaptoDIBEx(&Source, 0, 0, 0, 0, 96, 96)));
  Platform::CloseClipboard();
}

// Only the raw form of Source on the clipboard.
void PutRaw(TIEBitmap& Source) {
  std::vector<uint8_t> raw(size_t(Source.CalcRAWSize()));
  Source.SaveRAWToBufferOrStream(raw.data(), nullptr, false);
  ASSERT_TRUE(Platform::OpenClipboard());
  Platform::EmptyClipboard();
  ASSERT_TRUE(Platform::SetClipboardData(IERawClipboardFormat(), std::move(raw)));
  Platform::CloseClipboard();
}

struct ClipboardEditing : ::testing::Test {
  void SetUp() override {
    InitImagingProcUnit();
    ResetClipboard();
    view.Image->Allocate(12, 9, ie24RGB);
    FillRandom(*view.Image, 7);
    proc.SetAttachedImaging(&view);
    proc.AutoUndo = true;
    proc.UndoLocation = ieMemory;
    proc.UndoLimit = 10;
    proc.OnFinishWork = [this](TObject*) { ++finished; };
  }
  void TearDown() override { ResetClipboard(); }
  // A selection of the rectangle (inclusive) in the view's mask.
  void SelectRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    view.Mask.AllocateBits(view.Image->Width(), view.Image->Height(), 1);
    view.Mask.SetRectangle(x1, y1, x2, y2, 1);
    view.HasSelection = true;
  }
  TIEBitmap& image() { return *view.Image; }
  TRGB background() { return ColorToTRGB(view.Background()); }
  TFakeView view;
  TImagingProc proc;
  int finished = 0;
};

}  // namespace

// The raw format carries the alpha channel and wins over the DIB put beside it; the DIB is
// the image's pixels; a copy without the internal format pastes back through the DIB.
TEST_F(ClipboardEditing, CopyThenPasteRestoresTheImageAndItsAlpha) {
  FillRandom(*image().AlphaChannel(), 3);
  image().AlphaChannel()->SetFull(false);
  TIEBitmap original;
  original.Assign(&image());
  ASSERT_TRUE(proc.CopyToClipboard(true));
  EXPECT_TRUE(proc.IsClipboardAvailable());
  ASSERT_TRUE(Platform::OpenClipboard());
  const std::vector<uint8_t> dib = Platform::GetClipboardData(Platform::CF_DIB);
  EXPECT_TRUE(Platform::IsClipboardFormatAvailable(IERawClipboardFormat()));
  Platform::CloseClipboard();
  TIEBitmap fromDib;
  ASSERT_EQ(CopyDIBToIEBitmap(dib.data(), dib.size(), &fromDib), 24);
  EXPECT_TRUE(SamePixels(fromDib, original, false));

  image().Allocate(3, 3, ie24RGB);
  image().Fill(0);
  image().RemoveAlphaChannel(false, 0);
  view.Log.clear();
  proc.PasteFromClipboard();
  EXPECT_TRUE(SamePixels(image(), original, true));
  EXPECT_EQ(proc.UndoCaptions(0), "PasteFromClipboard");
  EXPECT_EQ(view.Log, "Update;ImageChange;");
  EXPECT_EQ(finished, 0);

  ASSERT_TRUE(proc.CopyToClipboard(false));
  image().Allocate(3, 3, ie24RGB);
  proc.PasteFromClipboard();
  EXPECT_TRUE(SamePixels(image(), original, false));
}

// A PNG on the clipboard (beside nothing else) is decoded through the file-format layer.
TEST_F(ClipboardEditing, PngIsPastedWhenNoRawFormatIsPresent) {
  InitializeImageIOUnit();
  TMemoryStream png;
  TIOParamsVals params;
  TProgressRec progress;
  TIEBitmap source(5, 4, ie24RGB);
  FillRandom(source, 11);
  EncodePNGStream(png, &source, params, nullptr, progress);
  ASSERT_GT(png.GetSize(), 8);
  ASSERT_TRUE(Platform::OpenClipboard());
  const auto* b = static_cast<const uint8_t*>(png.Memory());
  ASSERT_TRUE(Platform::SetClipboardData(Platform::RegisterClipboardFormat("PNG"),
                                         std::vector<uint8_t>(b, b + png.GetSize())));
  Platform::CloseClipboard();
  EXPECT_TRUE(proc.IsClipboardAvailable());
  proc.PasteFromClipboard();
  EXPECT_TRUE(SamePixels(image(), source, false));

  // Damaged PNG bytes leave the image as it was.
  TIEBitmap before;
  before.Assign(&image());
  ASSERT_TRUE(Platform::OpenClipboard());
  ASSERT_TRUE(Platform::SetClipboardData(Platform::RegisterClipboardFormat("PNG"), std::vector<uint8_t>(b, b + 20)));
  Platform::CloseClipboard();
  proc.PasteFromClipboard();
  EXPECT_TRUE(SamePixels(image(), before, false));
}

// A clipboard that another thread holds: copies give false, pastes change nothing, and
// the availability query says no.
TEST_F(ClipboardEditing, ClipboardHeldElsewhereMakesCopiesFailAndPastesDoNothing) {
  TIEBitmap small(2, 2, ie24RGB);
  small.Fill(0);
  PutDib(small);
  TIEBitmap before;
  before.Assign(&image());
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    ASSERT_TRUE(Platform::OpenClipboard());
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Platform::CloseClipboard();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(proc.CopyToClipboard(true));
  EXPECT_FALSE(proc.IsClipboardAvailable());
  proc.PasteFromClipboard();
  proc.PointPasteFromClip(0, 0, false);
  EXPECT_TRUE(SamePixels(image(), before, false));
  EXPECT_EQ(proc.UndoCount(), 0);
  release = true;
  holder.join();
  // Free again: the same paste now works.
  proc.PointPasteFromClip(1, 1, false);
  EXPECT_TRUE(Same(Px(image(), 1, 1), TRGB{0, 0, 0}));
}

// Pastes at a point: raw with its alpha merged into the mask, partly outside the image,
// a DIB through CopyRectTo, and far outside (nothing touched, nothing read outside).
TEST_F(ClipboardEditing, PointPasteCopiesUnscaledAndClipsAtTheEdges) {
  TIEBitmap paste(4, 3, ie24RGB);
  FillRandom(paste, 5);
  TIEBitmap* a = paste.AlphaChannel();
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) a->SetPixels_ie8(x, y, x == 1 ? 0 : 200);
  struct Case {
    int32_t x, y;
    bool merge, dib;
  } cases[] = {{2, 3, true, false}, {2, 3, false, false}, {-2, -1, true, false}, {10, 7, false, false},
               {-2, 7, false, true}, {-1000000, 5, true, false}, {2147483600, 2147483600, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " merge " << c.merge << " dib " << c.dib);
    image().Allocate(12, 9, ie24RGB);
    FillRandom(image(), 9);
    image().RemoveAlphaChannel(false, 0);
    TIEBitmap before;
    before.Assign(&image());
    if (c.dib) PutDib(paste);
    else PutRaw(paste);
    proc.PointPasteFromClip(c.x, c.y, c.merge);
    EXPECT_EQ(proc.UndoCaptions(0), "PointPasteFromClip " + std::to_string(c.x) + ", " + std::to_string(c.y));
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const int64_t sx = int64_t(x) - c.x, sy = int64_t(y) - c.y;
        const bool inside = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
        const bool pasted = inside && !(c.merge && sx == 1);
        const TRGB want = pasted ? Px(paste, int32_t(sx), int32_t(sy)) : Px(before, x, y);
        ASSERT_TRUE(Same(Px(image(), x, y), want)) << x << "," << y;
        if (!c.dib && image().HasAlphaChannel()) {
          // Pasted pixels bring their own alpha (0 in column 1 when it was not merged away).
          ASSERT_EQ(image().AlphaChannel()->GetPixels_ie8(x, y), pasted ? (sx == 1 ? 0 : 200) : 255) << x << "," << y;
        }
      }
  }
}

// A view that keeps its selections in screen coordinates gives the point in them: it is
// converted to the bitmap's before the paste and in the undo caption.
TEST_F(ClipboardEditing, PointPasteConvertsScreenCoordinates) {
  TIEBitmap paste(2, 2, ie24RGB);
  FillRandom(paste, 17);
  PutDib(paste);
  view.ScreenCoords = true;
  proc.PointPasteFromClip(10 + 2 * 5, 20 + 2 * 3, false);  // the fake view: screen = 2 x bitmap + (10, 20)
  EXPECT_EQ(proc.UndoCaptions(0), "PointPasteFromClip 5, 3");
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) ASSERT_TRUE(Same(Px(image(), x + 5, y + 3), Px(paste, x, y)));
}

// With only a DIB, the stretch paste fills the selection's whole box whatever the mask's
// shape and MergeAlpha; a raw image with alpha goes in only under mask and alpha.
TEST_F(ClipboardEditing, StretchPasteDibFillsTheBoxRawHonoursMaskAndAlpha) {
  // Four colours, one per quadrant of the paste.
  TIEBitmap quad(2, 2, ie24RGB);
  const TRGB colours[4] = {{1, 2, 3}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};
  for (int32_t i = 0; i < 4; ++i) quad.SetPixels_ie24RGB(i % 2, i / 2, colours[i]);
  // A selection box of 6 x 4 at (3, 2) whose corners are not selected.
  SelectRect(3, 2, 8, 5);
  for (auto [x, y] : {std::pair{3, 2}, {8, 2}, {3, 5}, {8, 5}}) view.Mask.SetPixel(x, y, 0);
  for (bool dib : {true, false}) {
    SCOPED_TRACE(dib ? "dib" : "raw");
    FillRandom(image(), 21);
    image().RemoveAlphaChannel(false, 0);
    TIEBitmap before;
    before.Assign(&image());
    quad.AlphaChannel()->Fill(255);
    quad.AlphaChannel()->SetPixels_ie8(1, 1, 0);  // the bottom-right quadrant transparent
    if (dib) PutDib(quad);
    else PutRaw(quad);
    proc.SelPasteFromClipStretch(true);
    EXPECT_EQ(proc.UndoCaptions(0), "SelPasteFromClipStretch");
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const bool inBox = x >= 3 && x <= 8 && y >= 2 && y <= 5;
        const int32_t q = inBox ? ((y - 2) / 2) * 2 + (x - 3) / 3 : -1;
        bool pasted = inBox;
        if (!dib) pasted = inBox && view.Mask.GetPixel(x, y) != 0 && q != 3;
        ASSERT_TRUE(Same(Px(image(), x, y), pasted ? colours[q] : Px(before, x, y))) << x << "," << y;
      }
    // The user's selection is not changed by the alpha of the paste.
    EXPECT_NE(view.Mask.GetPixel(8, 4), 0);
  }
}

// The fitted paste keeps the aspect from the box's corner and, for a DIB, stays under the
// mask; a raw image of no size is ignored; without a selection it is a plain paste.
TEST_F(ClipboardEditing, FittedPasteKeepsTheAspectUnderTheMask) {
  TIEBitmap wide(8, 4, ie24RGB);
  FillRandom(wide, 31);
  SelectRect(2, 1, 7, 6);  // 6 x 6
  view.Mask.SetPixel(2, 1, 0);
  for (bool dib : {true, false}) {
    SCOPED_TRACE(dib ? "dib" : "raw");
    FillRandom(image(), 41);
    TIEBitmap before;
    before.Assign(&image());
    if (dib) PutDib(wide);
    else PutRaw(wide);
    proc.SelPasteFromClip(false, true);
    EXPECT_EQ(proc.UndoCaptions(0), "SelPasteFromClip");
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        // 8 x 4 fitted into 6 x 6 is 6 x 3: rows 1..3 of the box; nearest columns x * 8 / 6.
        const bool pasted = x >= 2 && x <= 7 && y >= 1 && y <= 3 && !(x == 2 && y == 1);
        const TRGB want = pasted ? Px(wide, (x - 2) * 8 / 6, (y - 1) * 4 / 3) : Px(before, x, y);
        ASSERT_TRUE(Same(Px(image(), x, y), want)) << x << "," << y;
      }
  }
  // A small picture is not enlarged: 4 x 2 stays 4 x 2 in the box's corner.
  TIEBitmap small(4, 2, ie24RGB);
  FillRandom(small, 43);
  TIEBitmap before;
  before.Assign(&image());
  PutRaw(small);
  proc.SelPasteFromClip(false, true);
  for (int32_t y = 1; y <= 3; ++y)
    for (int32_t x = 3; x <= 7; ++x)
      ASSERT_TRUE(Same(Px(image(), x, y), x < 6 && y < 3 ? Px(small, x - 2, y - 1) : Px(before, x, y)));
  view.HasSelection = false;
  PutDib(wide);
  proc.SelPasteFromClip(false, true);
  EXPECT_TRUE(SamePixels(image(), wide, false));
}

// Cut: without a selection nothing happens; with a rectangle or a mask the clipboard gets
// the selection (unselected pixels of the box in the background colour) and the selection
// becomes background, its alpha 0 with CutAlpha.
TEST_F(ClipboardEditing, CutCopiesTheSelectionAndClearsIt) {
  TIEBitmap before;
  before.Assign(&image());
  EXPECT_FALSE(proc.SelCutToClip(true, true));
  EXPECT_TRUE(SamePixels(image(), before, true));
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_FALSE(proc.IsClipboardAvailable());

  SelectRect(1, 2, 5, 6);
  view.Mask.SetPixel(1, 2, 0);
  ASSERT_TRUE(proc.SelCutToClip(true, true));
  EXPECT_EQ(proc.UndoCaptions(0), "SelCutToClip");
  ASSERT_TRUE(Platform::OpenClipboard());
  const std::vector<uint8_t> dib = Platform::GetClipboardData(Platform::CF_DIB);
  const std::vector<uint8_t> raw = Platform::GetClipboardData(IERawClipboardFormat());
  Platform::CloseClipboard();
  TIEBitmap fromDib, fromRaw;
  ASSERT_EQ(CopyDIBToIEBitmap(dib.data(), dib.size(), &fromDib), 24);
  ASSERT_TRUE(fromRaw.LoadRAWFromBufferOrStream(raw.data(), int64_t(raw.size()), nullptr));
  ASSERT_EQ(fromDib.Width(), 5);
  ASSERT_EQ(fromDib.Height(), 5);
  ASSERT_EQ(fromRaw.Width(), 5);
  // The raw box of an image without alpha holds the whole box, unselected pixels included.
  EXPECT_FALSE(fromRaw.HasAlphaChannel());
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const bool sel = view.Mask.GetPixel(x, y) != 0;
      ASSERT_TRUE(Same(Px(image(), x, y), sel ? background() : Px(before, x, y))) << x << "," << y;
      ASSERT_EQ(image().AlphaChannel()->GetPixels_ie8(x, y), sel ? 0 : 255);
      if (x >= 1 && x <= 5 && y >= 2 && y <= 6) {
        ASSERT_TRUE(Same(Px(fromDib, x - 1, y - 2), sel ? Px(before, x, y) : background()));
        ASSERT_TRUE(Same(Px(fromRaw, x - 1, y - 2), Px(before, x, y)));
      }
    }
}

// Clear fills everything; ClearSel only the selected pixels, and with an empty mask it
// changes nothing but still saves its snapshot and reports the end of work.
TEST_F(ClipboardEditing, ClearAndClearSel) {
  TIEBitmap before;
  before.Assign(&image());
  view.HasSelection = true;
  view.Mask.AllocateBits(12, 9, 1);
  proc.ClearSel();
  EXPECT_TRUE(SamePixels(image(), before, false));
  EXPECT_EQ(proc.UndoCaptions(0), "ClearSel");
  EXPECT_EQ(finished, 1);

  SelectRect(4, 4, 6, 5);
  view.Mask.SetPixel(4, 4, 0);
  proc.ClearSel();
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_TRUE(Same(Px(image(), x, y), view.Mask.GetPixel(x, y) ? background() : Px(before, x, y)));

  proc.Clear();
  EXPECT_EQ(proc.UndoCaptions(0), "Clear");
  EXPECT_EQ(finished, 3);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x) ASSERT_TRUE(Same(Px(image(), x, y), background()));
}

// Crop to a rectangle: the selection's size, its pixels, no alpha channel; to a shaped
// mask: background outside it and alpha 0 there; transparency only: the size stays and the
// mask becomes the alpha channel.
TEST_F(ClipboardEditing, CropSelToRectangleShapeOrTransparency) {
  TIEBitmap before;
  before.Assign(&image());
  SelectRect(3, 1, 9, 4);
  proc.CropSel(false);
  EXPECT_EQ(proc.UndoCaptions(0), "CropSel");
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(image().Width(), 7);
  ASSERT_EQ(image().Height(), 4);
  EXPECT_FALSE(image().HasAlphaChannel());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 7; ++x) ASSERT_TRUE(Same(Px(image(), x, y), Px(before, x + 3, y + 1)));

  image().Assign(&before);
  image().AlphaChannel()->Fill(255);
  SelectRect(3, 1, 9, 4);
  view.Mask.SetPixel(3, 1, 0);
  proc.CropSel(false);
  ASSERT_EQ(image().Width(), 7);
  ASSERT_TRUE(image().HasAlphaChannel());
  EXPECT_TRUE(Same(Px(image(), 0, 0), background()));
  EXPECT_EQ(image().AlphaChannel()->GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(image().AlphaChannel()->GetPixels_ie8(1, 0), 255);
  EXPECT_TRUE(Same(Px(image(), 1, 0), Px(before, 4, 1)));

  image().Assign(&before);
  SelectRect(3, 1, 9, 4);
  proc.CropSel(true);
  ASSERT_EQ(image().Width(), 12);
  ASSERT_TRUE(image().HasAlphaChannel());
  EXPECT_TRUE(SamePixels(image(), before, false));
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_EQ(image().AlphaChannel()->GetPixels_ie8(x, y), view.Mask.GetPixel(x, y) ? 255 : 0);
}

}  // namespace imaging_proc_clipboard_test
