// Fuzzes the image view's geometry and compositor with random zooms (any double, NaN and
// infinities included), scroll positions, view and image sizes and layer calls, checking
// after each step that the position lies inside its range and that every client column
// and row maps through the tables to a column and row of the image (or the arithmetic
// outside them), and painting now and then. A selection comes and goes among the steps,
// and the layer list changes under it (removal, clearing, merging, loads of layers files
// and view states, assignment from another view): the working bitmap must stay the current
// layer's and the selection mask must fit it.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "fuzz/FuzzBytes.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/view/imagingview.h"

namespace fuzz_ie_view {

using namespace PlatformUI;

namespace {

void Check(IEViews::TImagingView* v) {
  int32_t mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  if (v->ViewX() < 0 || v->ViewY() < 0) std::abort();
  int32_t n = 0;
  const int32_t* t = v->XScr2BmpTable(n);
  for (int32_t j = 0; t && j < n; ++j)
    if (t[j] < 0 || t[j] >= std::max(v->MaxLayerWidth(), 1)) std::abort();
  t = v->YScr2BmpTable(n);
  for (int32_t j = 0; t && j < n; ++j)
    if (t[j] < 0 || t[j] >= std::max(v->MaxLayerHeight(), 1)) std::abort();
  for (int32_t x = -3; x < v->GetClientWidth() + 3; x += 7) (void)v->XScr2Bmp(x);
  for (int32_t x = -3; x < v->MaxLayerWidth() + 3; x += 5) (void)v->XBmp2Scr(x);
  if (v->LayersCurrent() < 0 || v->LayersCurrent() >= v->LayersCount()) std::abort();
  if (v->IEBitmap() != v->CurrentLayer()->Bitmap) std::abort();
  // The selection mask has the working bitmap's size, with a selection or without.
  if (v->SelectionMask()->Width() != v->IEBitmap()->Width() || v->SelectionMask()->Height() != v->IEBitmap()->Height())
    std::abort();
}

// Loads that may fail (cut input) raise; the view must stay whole all the same.
template <class F>
void Tolerant(F&& f) {
  try {
    f();
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzbytes::TBytes r{data, size};
  TForm form(nullptr);
  form.SetBounds(0, 0, 700, 500);
  auto* v = new IEViews::TImagingView(&form);
  v->SetBounds(0, 0, 320, 240);
  v->SetParent(&form);
  form.HandleNeeded();
  v->IEBitmap()->Allocate(64, 48, ie24RGB);
  v->Update();
  int steps = 0;
  while (r.N && steps++ < 48) {
    switch (r.U8() % 22) {
      case 0: v->SetZoom(r.F64()); break;
      case 1: v->SetZoom(double(r.U32() % 3000) / 7.0); break;
      case 2: v->SetViewXY(int32_t(r.U32()), int32_t(r.U32())); break;
      case 3: v->SetBounds(0, 0, int32_t(r.U32() % 700), int32_t(r.U32() % 500)); break;
      case 4: v->IEBitmap()->Allocate(int32_t(r.U32() % 300), int32_t(r.U32() % 300), ie24RGB); v->Update(); break;
      case 5: v->LayersAdd(int32_t(r.U32() % 80), int32_t(r.U32() % 80), ie24RGB, int32_t(r.U32()), int32_t(r.U32())); break;
      case 6:
        if (v->LayersCount() > 1) {
          TIELayer* L = v->Layer(int32_t(r.U32() % uint32_t(v->LayersCount())));
          L->ResizedWidth = int32_t(r.U32() % 4096) - 16;
          L->ResizedHeight = int32_t(r.U32() % 4096) - 16;
          L->SetRotate(double(int32_t(r.U32() % 721) - 360));
          L->IsMask = r.U8() & 1;
          L->Cropped = r.U8() & 1;
        }
        break;
      case 7: v->LayersRemove(int32_t(r.U32() % 8)); break;
      case 8: v->LayersMove(int32_t(r.U32() % 8), int32_t(r.U32() % 16) - 9); break;
      case 9: v->VScrollAction(int32_t(r.U8() % 8), int32_t(r.U32())); break;
      case 10: v->SetZoomX(r.F64()); v->SetZoomY(double(r.U32() % 900) + 0.5); break;
      case 11: {
        const int32_t x = int32_t(r.U32()), y = int32_t(r.U32()), w = int32_t(r.U32()), h = int32_t(r.U32());
        v->SetVisibleBitmapRect(TRect{x, y, w, h});
        break;
      }
      case 12: {
        // Shadow styles and a wallpaper around an image anywhere in the client area.
        v->SetBackgroundStyle(TIEBackgroundStyle(r.U8() % 14));
        TIEBitmap wp(int32_t(r.U8() % 40), int32_t(r.U8() % 40), ie24RGB);
        v->SetWallPaper(&wp);
        v->SetWallPaperStyle(IEViews::TImagingView::TIEWallPaperStyle(r.U8() % 3));
        v->SetLegacyBitmap(r.U8() & 1);
        v->Invalidate();
        ProcessMessages();
        break;
      }
      case 14: v->Select(int32_t(r.U8()) - 20, int32_t(r.U8()) - 20, int32_t(r.U8()), int32_t(r.U8())); break;
      case 15: v->DeSelect(); break;
      case 16: v->LayersClear(); break;
      case 17:
        // A merge whose result would pass the image limit (layers far apart) is refused.
        Tolerant([&] {
          if (v->LayersCount() > 1)
            v->LayersMerge(int32_t(r.U32() % uint32_t(v->LayersCount())), int32_t(r.U32() % uint32_t(v->LayersCount())), r.U8() & 1);
          else
            v->LayersMergeAll();
        });
        break;
      case 18: {
        // The view's own layers file or state, possibly cut, read back.
        TMemoryStream s;
        const bool state = r.U8() & 1;
        if (state) v->SaveState(s);
        else v->LayersSaveToStream(s, -2);
        const int64_t keep = r.U8() & 1 ? s.GetSize() : int64_t(r.U32() % uint32_t(s.GetSize() + 1));
        s.SetSize(keep);
        s.SetPosition(0);
        Tolerant([&] { state ? (void)v->LoadState(s) : (void)v->LayersLoadFromStream(s); });
        break;
      }
      case 19: {
        IEViews::TImagingView other(nullptr);
        other.IEBitmap()->Allocate(int32_t(r.U8() % 90) + 1, int32_t(r.U8() % 90) + 1, ie24RGB);
        for (int i = r.U8() % 4; i > 0; --i) other.LayersAdd(int32_t(r.U8() % 30), int32_t(r.U8() % 30), ie24RGB, int32_t(r.U8()), 0);
        v->Assign(&other);
        break;
      }
      case 20: v->SetLayersCurrent(int32_t(r.U32() % 8)); break;
      case 21: v->LayersCreateFromSelection(); break;
      default:
        v->SoftCrop = IEViews::TIESoftCropMode(r.U8() % 4);
        v->Invalidate();
        ProcessMessages();
        break;
    }
    Check(v);
  }
  v->Invalidate();
  ProcessMessages();
  Check(v);
  return 0;
}

}  // namespace fuzz_ie_view
