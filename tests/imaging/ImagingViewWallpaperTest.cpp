// The image view's wallpaper and shadow backgrounds, where the image is stored (platform
// bitmap or memory), flat scroll bars, the visible bitmap area, the canvas hook, the
// navigator's outer-area darkening and the small settings beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/util/IEViewUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/view/imagingview.h"
#include "platform/PlatformBitmap.h"
#include "tests/imaging/ViewRig.h"

namespace imaging_view_wallpaper_test {

using namespace PlatformUI;
using TView = IEViews::TImagingView;

namespace {

struct TRig {
  TForm form{nullptr};
  TView* view = nullptr;
  TRig(int32_t W, int32_t H, int32_t ImgW, int32_t ImgH) {
    view = viewrig::PlaceView<TView>(form, W, H);
    view->IEBitmap()->Allocate(ImgW, ImgH, ie24RGB);
    view->Update();
    ProcessMessages();
  }
};

// A picture whose every pixel tells its position.
void Pattern(TIEBitmap* B, uint8_t Blue) {
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) B->SetPixels_ie24RGB(x, y, TRGB{Blue, uint8_t(x * 7), uint8_t(y * 11)});
}

TRGB Px(TIEBitmap* B, int32_t X, int32_t Y) { return B->GetPixels_ie24RGB(X, Y); }

uint32_t WindowPixel(TView* V, int32_t X, int32_t Y) {
  PlatformCanvas::TSurface s;
  if (!GetWindowSurface(V->Handle(), s)) return 0xFFFFFFFFu;
  return s.Bits[int64_t(Y) * s.Width + X] & 0xFFFFFF;
}

uint32_t AsWindow(const TRGB& P) { return (uint32_t(P.r) << 16) | (uint32_t(P.g) << 8) | P.b; }

TEST(ImagingViewWallpaper, StylesCoverTheBackgroundOutsideTheImage) {
  // A 10 x 10 image centred in 120 x 90: the image at (55, 40)..(64, 49).
  TRig r(120, 90, 10, 10);
  Pattern(r.view->IEBitmap(), 9);
  r.view->SetBackground(0x102030);  // $BBGGRR
  const TRGB bg{0x10, 0x20, 0x30};
  TIEBitmap wp(7, 5, ie24RGB);
  Pattern(&wp, 200);
  r.view->SetWallPaper(&wp);
  Pattern(&wp, 100);  // the view keeps a copy of its own
  struct TCase {
    TView::TIEWallPaperStyle Style;
    int32_t X, Y;
    bool FromPicture;
    int32_t SX, SY;  // the picture's pixel expected there
  } cases[] = {
      {TView::iewoNormal, 0, 0, true, 0, 0},      {TView::iewoNormal, 6, 4, true, 6, 4},
      {TView::iewoNormal, 7, 4, false, 0, 0},     {TView::iewoNormal, 6, 5, false, 0, 0},
      {TView::iewoTile, 7, 5, true, 0, 0},        {TView::iewoTile, 118, 89, true, 118 % 7, 89 % 5},
      {TView::iewoTile, 30, 60, true, 2, 0},      {TView::iewoStretch, 0, 0, true, 0, 0},
      {TView::iewoStretch, 119, 89, true, 6, 4},  {TView::iewoStretch, 51, 17, true, 51 * 7 / 120, 17 * 5 / 90},
      {TView::iewoStretch, 18, 72, true, 1, 4},
  };
  for (const TCase& c : cases) {
    r.view->SetWallPaperStyle(c.Style);
    ProcessMessages();
    const TRGB want = c.FromPicture ? TRGB{200, uint8_t(c.SX * 7), uint8_t(c.SY * 11)} : bg;
    EXPECT_EQ(Px(r.view->BackBuffer(), c.X, c.Y), want) << int(c.Style) << " at " << c.X << "," << c.Y;
    // The image stays over the wallpaper.
    EXPECT_EQ(Px(r.view->BackBuffer(), 57, 43), (TRGB{9, 14, 33})) << int(c.Style);
    EXPECT_EQ(WindowPixel(r.view, c.X, c.Y), AsWindow(want));
  }
  // A picture with an alpha channel blends over the background through it.
  TIEBitmap wa(4, 4, ie24RGB);
  Pattern(&wa, 250);
  wa.AlphaChannel()->Fill(0);
  wa.AlphaChannel()->SetPixels_ie8(1, 0, 255);
  wa.AlphaChannel()->SetPixels_ie8(2, 0, 128);
  wa.AlphaChannel()->SetFull(false);
  r.view->SetWallPaper(&wa);
  r.view->SetWallPaperStyle(TView::iewoNormal);
  ProcessMessages();
  EXPECT_EQ(Px(r.view->BackBuffer(), 0, 0), bg);
  EXPECT_EQ(Px(r.view->BackBuffer(), 1, 0), (TRGB{250, 7, 0}));
  EXPECT_EQ(Px(r.view->BackBuffer(), 2, 0), (TRGB{uint8_t((250 * 128 + 0x10 * 127) / 255), uint8_t((14 * 128 + 0x20 * 127) / 255),
                                                  uint8_t((0 * 128 + 0x30 * 127) / 255)}));
  // No picture: the background alone, whatever the style.
  r.view->SetWallPaper(nullptr);
  r.view->SetWallPaperStyle(TView::iewoTile);
  ProcessMessages();
  EXPECT_TRUE(r.view->WallPaper()->IsEmpty());
  for (int32_t x : {0, 6, 30, 119}) EXPECT_EQ(Px(r.view->BackBuffer(), x, 3), bg) << x;
  // The background on its own, into any bitmap: -1, -1 is the control's size.
  TIEBitmap out;
  r.view->SetWallPaper(&wp);
  r.view->DrawBackgroundToCanvas(&out, 40, 30);
  EXPECT_EQ(out.Width(), 40);
  EXPECT_EQ(Px(&out, 37, 29), (TRGB{100, uint8_t(2 * 7), uint8_t(4 * 11)}));  // tiled
  r.view->DrawBackgroundToCanvas(&out, -1, -1);
  EXPECT_EQ(out.Width(), 120);
  EXPECT_EQ(out.Height(), 90);
  EXPECT_EQ(Px(&out, 60, 45), (TRGB{100, uint8_t(4 * 7), 0}));  // no image area: picture there too
  r.view->DrawBackgroundToCanvas(&out, 0, 5);                     // nothing to draw into
  EXPECT_EQ(out.Width(), 120);
}

TEST(ImagingViewWallpaper, ShadowBackgroundsComeFromTheLibraryRoutines) {
  // The view's shadow styles equal the routines run on a background-filled bitmap with the
  // image's rectangle, and leave the image itself alone.
  for (TIEBackgroundStyle style : {iebsCropShadow, iebsSoftShadow}) {
    TRig r(100, 80, 40, 30);  // image at (30, 25)..(69, 54)
    Pattern(r.view->IEBitmap(), 50);
    r.view->SetBackground(0xC8C8C8);
    r.view->SetBackgroundStyle(style);
    ProcessMessages();
    ASSERT_EQ(r.view->OffX(), 30);
    ASSERT_EQ(r.view->OffY(), 25);
    Platform::TPlatformBitmap ref;
    ASSERT_TRUE(ref.SetBitCount(24) && ref.SetSize(100, 80));
    for (int32_t y = 0; y < 80; ++y) std::fill_n(ref.ScanLine(y), 300, uint8_t(0xC8));
    if (style == iebsCropShadow) {
      DrawVerticalShadow(nullptr, &ref, 70, 25, 75, 58, 2);
      DrawHorizontalShadow(nullptr, &ref, 30, 55, 74, 60, 2);
    } else {
      DrawSoftShadow(&ref, 30, 25, 69, 54);
    }
    int darkened = 0;
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        const TRGB got = Px(r.view->BackBuffer(), x, y);
        if (x >= 30 && x < 70 && y >= 25 && y < 55) {
          ASSERT_EQ(got, (TRGB{50, uint8_t((x - 30) * 7), uint8_t((y - 25) * 11)})) << x << "," << y;
          continue;
        }
        const uint8_t* p = ref.ScanLine(y) + x * 3;
        ASSERT_EQ(got, (TRGB{p[0], p[1], p[2]})) << int(style) << " at " << x << "," << y;
        darkened += got.r < 0xC8;
      }
    EXPECT_GT(darkened, 100) << int(style);
    // The crop shadow lies right of and below the image only; the soft one all around.
    EXPECT_EQ(Px(r.view->BackBuffer(), 70, 40).r < 0xC8, true);
    EXPECT_EQ(Px(r.view->BackBuffer(), 29, 40).r < 0xC8, style == iebsSoftShadow);
  }
  // An image reaching past the client area, and a tiny one, draw no band out of range.
  TRig big(60, 50, 500, 400);
  big.view->SetBackgroundStyle(iebsSoftShadow);
  big.view->SetZoom(4000);
  ProcessMessages();
  TRig tiny(60, 50, 1, 1);
  tiny.view->SetBackgroundStyle(iebsCropShadow);
  ProcessMessages();
  EXPECT_EQ(Px(tiny.view->BackBuffer(), 33, 27), Px(tiny.view->BackBuffer(), 0, 0));  // under 2 x 2: no band
}

TEST(ImagingViewWallpaper, LegacyStorageKeepsThePixelsBothWays) {
  int changes = 0;  // outlives the view, which reports its end too
  TRig r(100, 80, 30, 20);
  TView* v = r.view;
  EXPECT_TRUE(v->LegacyBitmap());
  EXPECT_EQ(v->IEBitmap()->Location(), ieTBitmap);
  ASSERT_NE(v->PlatformBitmap(), nullptr);
  Pattern(v->IEBitmap(), 77);
  v->IEBitmap()->AlphaChannel()->SetPixels_ie8(3, 4, 90);
  v->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) { changes += !Destroying; });
  auto same = [&](const char* What) {
    ASSERT_EQ(v->IEBitmap()->Width(), 30) << What;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 30; ++x)
        ASSERT_EQ(Px(v->IEBitmap(), x, y), (TRGB{77, uint8_t(x * 7), uint8_t(y * 11)})) << What << " " << x << "," << y;
    EXPECT_EQ(v->IEBitmap()->AlphaChannel()->GetPixels_ie8(3, 4), 90) << What;
  };
  v->SetLegacyBitmap(false);
  EXPECT_FALSE(v->LegacyBitmap());
  EXPECT_NE(v->IEBitmap()->Location(), ieTBitmap);
  EXPECT_EQ(v->PlatformBitmap(), nullptr);
  same("to memory");
  v->SetLegacyBitmap(true);
  EXPECT_EQ(v->IEBitmap()->Location(), ieTBitmap);
  ASSERT_NE(v->PlatformBitmap(), nullptr);
  EXPECT_EQ(v->PlatformBitmap()->Width(), 30);
  EXPECT_EQ(v->PlatformBitmap()->ScanLine(5)[3 * 4 + 1], 4 * 7);  // the platform bitmap holds the pixels
  same("back to the platform bitmap");
  EXPECT_EQ(changes, 2);
  v->SetLegacyBitmap(true);  // unchanged: nothing
  EXPECT_EQ(changes, 2);
  // The view paints from either storage alike.
  ProcessMessages();
  const TRGB shown = Px(v->BackBuffer(), v->OffX() + 4, v->OffY() + 5);
  EXPECT_EQ(shown, (TRGB{77, 28, 55}));
  // A format no platform bitmap holds stays in memory with its pixels: the switch is refused.
  v->SetLegacyBitmap(false);
  v->IEBitmap()->Allocate(5, 4, ie48RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t i = 0; i < 15; ++i) reinterpret_cast<uint16_t*>(v->IEBitmap()->ScanLine(y))[i] = uint16_t(y * 1000 + i * 61);
  v->SetLegacyBitmap(true);
  EXPECT_FALSE(v->LegacyBitmap());
  EXPECT_EQ(v->IEBitmap()->PixelFormat(), ie48RGB);
  ASSERT_EQ(v->IEBitmap()->Width(), 5);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t i = 0; i < 15; ++i)
      ASSERT_EQ(reinterpret_cast<uint16_t*>(v->IEBitmap()->ScanLine(y))[i], uint16_t(y * 1000 + i * 61)) << y << "," << i;
}

TEST(ImagingViewWallpaper, FlatScrollBarsComeAndGo) {
  TRig r(200, 150, 1000, 800);
  const HWND h = r.view->Handle();
  EXPECT_FALSE(FlatSBInitialized(h));
  EXPECT_TRUE(IsScrollBarVisible(h, SB_HORZ));
  r.view->SetFlatScrollBars(true);
  EXPECT_TRUE(r.view->FlatScrollBars());
  EXPECT_TRUE(FlatSBInitialized(h));
  // The flat set is what the window shows now; the next update (here the one the client
  // size change runs at once) fills it in, and scrolling moves the flat thumb.
  r.view->Update();
  ProcessMessages();
  EXPECT_TRUE(IsScrollBarVisible(h, SB_HORZ));
  EXPECT_TRUE(IsScrollBarVisible(h, SB_VERT));
  r.view->SetViewX(400);
  TScrollInfo si;
  si.Mask = SIF_ALL;
  ASSERT_TRUE(FlatSB_GetScrollInfo(h, SB_HORZ, si));
  EXPECT_EQ(si.Max, 65535);
  EXPECT_EQ(si.Pos, int32_t(400 / r.view->RXScroll()));
  r.view->SetFlatScrollBars(false);
  EXPECT_FALSE(FlatSBInitialized(h));
  r.view->Update();
  ProcessMessages();
  EXPECT_TRUE(IsScrollBarVisible(h, SB_HORZ));
}

TEST(ImagingViewWallpaper, VisibleBitmapRectMapping) {
  // A 600 x 400 image in a 300 x 200 client (bars hidden by the fit). Each area is first
  // widened or heightened to 3:2 around its centre, then fills the client's height.
  struct TCase {
    TRect Area;
    double Zoom;
    int32_t ViewX, ViewY;
    TRect Visible;  // GetVisibleBitmapRect afterwards
  } cases[] = {
      {{100, 50, 250, 150}, 200, 200, 100, {100, 50, 249, 149}},
      {{0, 0, 600, 400}, 50, 0, 0, {0, 0, 599, 399}},
      {{300, 200, 360, 220}, 200.0 / 40 * 100, 1500, 950, {300, 190, 359, 229}},
      {{100, 100, 200, 150}, 200.0 / 67 * 100, 299, 275, {100, 92, 199, 158}},
      {{0, 0, 60, 400}, 50, 0, 0, {0, 0, 599, 399}},  // heightened past the image: its height is kept
  };
  for (const TCase& c : cases) {
    TRig r(300, 200, 600, 400);
    r.view->SetScrollBars(IEViews::ssNone);
    r.view->SetVisibleBitmapRect(c.Area);
    ProcessMessages();
    const std::string tag = std::to_string(c.Area.Left) + "," + std::to_string(c.Area.Top);
    EXPECT_DOUBLE_EQ(r.view->Zoom(), c.Zoom) << tag;
    EXPECT_EQ(r.view->ViewX(), c.ViewX) << tag;
    EXPECT_EQ(r.view->ViewY(), c.ViewY) << tag;
    EXPECT_EQ(r.view->GetVisibleBitmapRect(), c.Visible) << tag;
    EXPECT_EQ(r.view->LockPaintCount(), 0) << tag;
  }
  // No height (or a negative one): nothing changes. An area past the image's ends is cut
  // to the image first.
  TRig r(300, 200, 600, 400);
  r.view->SetScrollBars(IEViews::ssNone);
  for (const TRect& a : {TRect{10, 10, 50, 10}, TRect{10, 10, 50, 5}}) {
    r.view->SetVisibleBitmapRect(a);
    EXPECT_EQ(r.view->Zoom(), 100);
    EXPECT_EQ(r.view->LockPaintCount(), 0);
  }
  r.view->SetVisibleBitmapRect(TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
  EXPECT_EQ(r.view->Zoom(), 50);
  EXPECT_EQ(r.view->GetVisibleBitmapRect(), (TRect{0, 0, 599, 399}));
}

TEST(ImagingViewWallpaper, CanvasHookPaletteAndSmallSettings) {
  TRig r(120, 90, 40, 30);
  std::vector<TRect> rects;
  r.view->OnDrawCanvas = [&](TObject* Sender, PlatformCanvas::TCanvas& C, const TRect& R) {
    EXPECT_EQ(Sender, r.view->Self());
    rects.push_back(R);
    C.SetBrushColor(0x0000FF);
    C.FillRect(PlatformCanvas::TClip{2, 3, 6, 7});
  };
  r.view->Invalidate();
  ProcessMessages();
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], (TRect{0, 0, 120, 90}));
  EXPECT_EQ(WindowPixel(r.view, 4, 5), 0xFF0000u);  // drawn over the copied back buffer
  // Locked painting draws no back buffer and calls no hook.
  r.view->LockPaint();
  r.view->Invalidate();
  ProcessMessages();
  EXPECT_EQ(rects.size(), 1u);
  r.view->NPUnLockPaint();
  // A palette change repaints, through the method and through the window's message.
  EXPECT_TRUE(r.view->PaletteChanged(true));
  ProcessMessages();
  EXPECT_EQ(rects.size(), 2u);
  EXPECT_EQ(SendMessage(r.view->Handle(), TView::WM_PALETTECHANGED, 0, 0), 1);
  ProcessMessages();
  EXPECT_EQ(rects.size(), 3u);
  // Selection settings.
  EXPECT_NE(r.view->SelectionOptions() & IEViews::iesoSizeable, 0);
  r.view->SetSelectionAspectRatio(0);
  EXPECT_EQ(r.view->SelectionOptions() & IEViews::iesoSizeable, 0);
  EXPECT_EQ(r.view->SelectionAspectRatio, 0);
  r.view->SetSelectionAspectRatio(1.5);
  EXPECT_NE(r.view->SelectionOptions() & IEViews::iesoSizeable, 0);
  r.view->SetSelectionMarkOuterStyle(80, 0x00FF00);
  EXPECT_EQ(r.view->MarkOuterAlpha, 80);
  EXPECT_EQ(r.view->MarkOuterColor, TColor(0x00FF00));
  EXPECT_EQ(TView::ImagingVersion(), "5.2.0");
  // The acquire handler reaches the I/O component whether it exists yet or not.
  int acquired = 0;
  r.view->SetOnAcquireBitmap([&](TObject*, TIEBitmap*, bool&) { ++acquired; });
  bool handled = false;
  r.view->IO()->OnAcquireBitmap(nullptr, nullptr, handled);
  r.view->SetOnAcquireBitmap([&](TObject*, TIEBitmap*, bool&) { acquired += 10; });
  r.view->IO()->OnAcquireBitmap(nullptr, nullptr, handled);
  EXPECT_EQ(acquired, 11);
  // The gradient's end colour and the soft crop redraw at once.
  r.view->SetBackgroundStyle(iebsGradient);
  r.view->SetGradientEndColor(0x0000FF);
  ProcessMessages();
  EXPECT_EQ(Px(r.view->BackBuffer(), 0, 89), (TRGB{0, 0, 255}));
  r.view->SetBackgroundStyle(iebsSolid);
  r.view->SetBackground(0x000000);
  r.view->SetSoftCropValue(70);
  r.view->SetSoftCrop(IEViews::iesfAdd);
  ProcessMessages();
  EXPECT_EQ(Px(r.view->BackBuffer(), 1, 1), (TRGB{70, 70, 70}));
  r.view->SetDrawVersion(true);
  EXPECT_TRUE(r.view->DrawVersion);
}

TEST(ImagingViewWallpaper, NavigatorDarkensOutsideTheVisibleArea) {
  TForm form(nullptr);
  TView* view = viewrig::PlaceView<TView>(form, 200, 150);
  form.SetBounds(0, 0, 360, 200);
  view->IEBitmap()->Allocate(400, 300, ie24RGB);
  Pattern(view->IEBitmap(), 180);
  view->Update();
  auto* nav = new TView(&form);
  nav->SetBorderStyle(bsNone);
  nav->SetBounds(220, 10, 100, 75);
  nav->SetParent(&form);
  ProcessMessages();
  view->SetNavigator(nav, IEViews::ienoMarkOuter);
  view->SetViewXY(100, 80);
  nav->Invalidate();
  ProcessMessages();
  const TRect a = nav->NavigatorActualRect();
  ASSERT_LT(a.Left, a.Right);
  ASSERT_GT(a.Left, 5);
  TIEBitmap* bb = nav->BackBuffer();
  const TIEDrawingInfo& di = nav->CurrentLayer()->DrawingInfo;
  int dimmed = 0, kept = 0;
  for (int32_t y = di.YDst; y < di.YDst + di.HeightDst; ++y)
    for (int32_t x = di.XDst; x < di.XDst + di.WidthDst; ++x) {
      const bool inside = x >= a.Left && x <= a.Right && y >= a.Top && y <= a.Bottom;
      // The marker's dashes and grips lie over its border: left out.
      const bool nearX = x >= a.Left - 6 && x <= a.Right + 6, nearY = y >= a.Top - 6 && y <= a.Bottom + 6;
      if (nearX && nearY && (std::abs(x - a.Left) <= 6 || std::abs(x - a.Right) <= 6 || std::abs(y - a.Top) <= 6 ||
                             std::abs(y - a.Bottom) <= 6))
        continue;
      TRGB p = Px(bb, x, y);
      if (!inside) {
        p = TRGB{uint8_t(p.b * 105 / 255), uint8_t(p.g * 105 / 255), uint8_t(p.r * 105 / 255)};
        ++dimmed;
      } else {
        ++kept;
      }
      ASSERT_EQ(WindowPixel(nav, x, y), AsWindow(p)) << x << "," << y << (inside ? " inside" : " outside");
    }
  EXPECT_GT(dimmed, 1000);
  EXPECT_GT(kept, 100);
  // The back buffer keeps the composed picture: another paint darkens it once again only.
  nav->Invalidate();
  ProcessMessages();
  const int32_t x = di.XDst + 1, y = di.YDst + 1;
  const TRGB p = Px(bb, x, y);
  EXPECT_EQ(WindowPixel(nav, x, y), AsWindow(TRGB{uint8_t(p.b * 105 / 255), uint8_t(p.g * 105 / 255), uint8_t(p.r * 105 / 255)}));
  // Without the option the navigator copies the back buffer as it is.
  view->SetNavigator(nav, 0);
  nav->Invalidate();
  ProcessMessages();
  EXPECT_EQ(WindowPixel(nav, x, y), AsWindow(Px(bb, x, y)));
  view->SetNavigator(nullptr, 0);
}

}  // namespace

}  // namespace imaging_view_wallpaper_test
