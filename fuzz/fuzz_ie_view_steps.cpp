// Fuzzes the image view with random step scripts, as a program drives it: layers added at
// any position (the ends of the 32-bit range included), selections anywhere, layers made
// current, removed, moved and merged (pairs and lists, lists with indices repeated or
// outside the list), layers files and view states saved and read back whole or cut, undo
// entries of every kind saved and restored, zooms, rotations, lenses, display sizes and
// opacities of any number (NaN, infinities, 1e308), layer sync, layers from the selection,
// assignment, pixel formats, flattening, painting with grips and print previews of any size
// and margins.
//
// After every step: the list is never empty, the current layer exists and its bitmap is the
// view's working bitmap, and the selection mask has that bitmap's size. A refused step
// leaves the list as it was; a file or state the view wrote is read back without error; the
// undo of a layer record puts the saved settings back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "fuzz/FuzzBytes.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOPrint.h"
#include "imaging/view/imagingview.h"

namespace fuzz_ie_view_steps {

using namespace PlatformUI;

namespace {

void CheckWhole(IEViews::TImagingView* v) {
  if (v->LayersCount() < 1) std::abort();
  if (v->LayersCurrent() < 0 || v->LayersCurrent() >= v->LayersCount()) std::abort();
  if (v->IEBitmap() != v->CurrentLayer()->Bitmap) std::abort();
  if (v->SelectionMask()->Width() != v->IEBitmap()->Width() || v->SelectionMask()->Height() != v->IEBitmap()->Height())
    std::abort();
}

// What a failed change must leave alone: the layer objects and the current one.
struct TListShape {
  std::vector<TIELayer*> Layers;
  int32_t Current;
  explicit TListShape(IEViews::TImagingView* v) : Current(v->LayersCurrent()) {
    for (int32_t i = 0; i < v->LayersCount(); ++i) Layers.push_back(v->Layer(i));
  }
  bool Same(IEViews::TImagingView* v) const {
    if (v->LayersCount() != int32_t(Layers.size()) || v->LayersCurrent() != Current) return false;
    for (int32_t i = 0; i < v->LayersCount(); ++i)
      if (v->Layer(i) != Layers[size_t(i)]) return false;
    return true;
  }
};

// The refusals a step may meet: damaged input, settings no file may hold, sizes past the
// image limit, lists that name no layer.
template <class F>
bool Refusable(F&& f) {
  try {
    f();
    return true;
  } catch (const EStreamError&) {
  } catch (const EOutOfMemory&) {
  } catch (const EListError&) {
  }
  return false;
}

// True when Read refused its input as damaged (what a cut or damaged file must meet).
template <class F>
bool ReadRefused(F&& Read) {
  try {
    Read();
    return false;
  } catch (const EReadError&) {
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzbytes::TBytes r{data, size};
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* v = new IEViews::TImagingView(&form);
  v->SetBounds(0, 0, 240, 180);
  v->SetParent(&form);
  form.HandleNeeded();
  v->IEBitmap()->Allocate(60, 40, ie24RGB);
  v->Update();
  v->Proc()->UndoLimit = 6;
  int steps = 0;
  while (r.N && steps++ < 40) {
    const uint8_t op = r.U8();
    switch (op % 30) {
      case 0: {
        const int32_t w = int32_t(r.U8() % 120), h = int32_t(r.U8() % 120);
        v->IEBitmap()->Allocate(w, h, ie24RGB);
        v->Update();
        break;
      }
      case 1:
        v->LayersAdd(int32_t(r.U8() % 60) + 1, int32_t(r.U8() % 60) + 1, ie24RGB, r.Int(80), r.Int(80));
        break;
      case 2: {
        const int32_t x1 = r.Int(100), y1 = r.Int(100), x2 = r.Int(100), y2 = r.Int(100);
        v->SelectionBase = (r.U8() & 1) ? IEViews::iesbBitmap : IEViews::iesbClientArea;
        v->Select(x1, y1, x2, y2, (r.U8() & 1) ? IEViews::iespAdd : IEViews::iespReplace);
        break;
      }
      case 3: v->DeSelect(); break;
      case 4: v->SetLayersCurrent(int32_t(r.U8() % 8) - 1); break;
      case 5: v->LayersRemove(int32_t(r.U8() % 8) - 1); break;
      case 6: v->LayersMove(int32_t(r.U8() % 8), int32_t(r.U8() % 18) - 9); break;
      case 7: {
        if (v->LayersCount() < 2) break;
        const uint32_t n = uint32_t(v->LayersCount());
        const int32_t a = int32_t(r.U8() % n), b = int32_t(r.U8() % n);
        const TListShape before(v);
        if (!Refusable([&] { v->LayersMerge(a, b, r.U8() & 1); }) && !before.Same(v)) std::abort();
        break;
      }
      case 8: {
        // Lists of any indices: out of the list, repeated, masks among them.
        std::vector<int32_t> list(r.U8() % 6);
        for (int32_t& i : list) i = int32_t(r.U8() % 9) - 1;
        const TListShape before(v);
        if (!Refusable([&] { v->LayersMerge(list); }) && !before.Same(v)) std::abort();
        break;
      }
      case 9: Refusable([&] { v->LayersMergeAll(); }); break;
      case 10: {
        // Settings of any number on a layer.
        TIELayer* L = v->Layer(int32_t(r.U8() % uint32_t(v->LayersCount())));
        switch (r.U8() % 8) {
          case 0: L->SetRotate(r.Num(720)); break;
          case 1: L->RotateCenterX = r.Num(2), L->RotateCenterY = r.Num(2); break;
          case 2: L->Magnify = TIELayerMagnification{bool(r.U8() & 1), r.Num(8), TIEMagnifyStyle(r.U8() % 2),
                                                     TIEMagnifySource(r.U8() % 2)};
            break;
          case 3: L->Opacity = r.Num(1); break;
          case 4: L->Transparency = r.Int(300); break;
          case 5: {
            const uint8_t k = r.U8();
            L->ResizedWidth = k % 4 == 0 ? r.Int(200) : int32_t(k % 200);
            L->ResizedHeight = k % 3 == 0 ? r.Int(200) : int32_t(r.U8() % 200);
            break;
          }
          case 6: L->IsMask = r.U8() & 1, L->Cropped = r.U8() & 1; break;
          default: L->Operation = TIERenderOperation(r.U8() % 44); break;
        }
        v->Update();
        break;
      }
      case 11: {
        // The view's own layers file, whole: what it wrote it reads.
        TMemoryStream s;
        static const int32_t formats[] = {-1, -2, 8, 1};
        if (!Refusable([&] { v->LayersSaveToStream(s, formats[r.U8() % 4]); })) break;
        s.SetPosition(0);
        v->LayersLoadFromStream(s);
        break;
      }
      case 12: {
        // Cut or damaged: refused, the open layers stay.
        TMemoryStream s;
        if (!Refusable([&] { v->LayersSaveToStream(s, (r.U8() & 1) ? -1 : -2); })) break;
        const int64_t keep = int64_t(r.U32() % uint32_t(s.GetSize() + 1));
        if (keep < s.GetSize() && (r.U8() & 1) && keep > 0) static_cast<uint8_t*>(s.Memory())[keep - 1] ^= 0x5A;
        else s.SetSize(keep);
        s.SetPosition(0);
        const TListShape before(v);
        if (ReadRefused([&] { v->LayersLoadFromStream(s); }) && !before.Same(v)) std::abort();
        break;
      }
      case 13: {
        TMemoryStream s;
        if (!Refusable([&] { v->SaveState(s); })) break;
        const bool cut = r.U8() & 1;
        if (cut) s.SetSize(int64_t(r.U32() % uint32_t(s.GetSize() + 1)));
        s.SetPosition(0);
        const TListShape before(v);
        if (ReadRefused([&] { v->LoadState(s); }) && (!cut || !before.Same(v))) std::abort();
        break;
      }
      case 14: v->SetZoom(r.Num(400)); break;
      case 15: v->SetZoom(double(r.U8() % 40) * 25 + 5); break;
      case 16: v->SetViewXY(r.Int(500), r.Int(500)); break;
      case 17: v->SetLayersSync(r.U8() & 1); break;
      case 18: Refusable([&] { v->LayersCreateFromSelection(); }); break;
      case 19: {
        IEViews::TImagingView other(nullptr);
        other.IEBitmap()->Allocate(int32_t(r.U8() % 70) + 1, int32_t(r.U8() % 70) + 1, ie24RGB);
        for (int i = r.U8() % 3; i > 0; --i)
          other.LayersAdd(int32_t(r.U8() % 20) + 1, int32_t(r.U8() % 20) + 1, ie24RGB, r.Int(40), r.Int(40));
        v->Assign(&other);
        break;
      }
      case 20: {
        static const TIEUndoSource kinds[] = {ieuImage, ieuSelection, ieuLayer, ieuFullLayer, ieuObjectsAndLayers};
        const TIEUndoSource kind = kinds[r.U8() % 5];
        Refusable([&] { v->Proc()->SaveUndo(kind); });
        break;
      }
      case 21:
        if (v->Proc()->UndoCount() > 0) {
          Refusable([&] { v->Proc()->Undo(); });
          v->Proc()->ClearUndo();
        }
        break;
      case 22: {
        // A layer record kept and restored gives the settings back.
        TIELayer* L = v->Layer(int32_t(r.U8() % uint32_t(v->LayersCount())));
        const int32_t x = L->PosX, y = L->PosY, t = L->Transparency;
        if (!Refusable([&] { v->Proc()->SaveUndo((r.U8() & 1) ? ieuLayer : ieuFullLayer); })) break;
        L->PosX = r.Int(1000);
        L->PosY = r.Int(1000);
        L->Transparency = r.Int(300);
        v->Proc()->Undo();
        v->Proc()->ClearUndo();
        if (L->PosX != x || L->PosY != y || L->Transparency != t) std::abort();
        break;
      }
      case 23: {
        static const TIEPixelFormat formats[] = {ie24RGB, ie8g, ie1g, ie32RGB, ie8p, ie48RGB};
        if (!v->IEBitmap()->IsEmpty()) v->IEBitmap()->SetPixelFormat(formats[r.U8() % 6]);
        v->Update();
        break;
      }
      case 24: {
        static const uint16_t modes[] = {IEViews::miResizeLayers, IEViews::miRotateLayers, IEViews::miMoveLayers, 0};
        v->SetMouseInteract(modes[r.U8() % 4]);
        v->LyrGripShape = (r.U8() & 1) ? IEViews::TImagingView::iegsBox : IEViews::TImagingView::iegsCircle;
        v->LyrGripBrushStyle = TBrushStyle(r.U8() % 8);
        v->LayersDrawBox = r.U8() & 1;
        TIEBitmap frame(v->GetClientWidth(), v->GetClientHeight(), ie24RGB);
        v->PaintToEx(&frame, nullptr, true, true);
        TRect g[9];
        v->CalcLayerGripCoords(v->LayersCurrent(), g);
        (void)v->FindLayerGrip(r.Int(300), r.Int(300));
        (void)v->FindLayerAt(r.Int(300), r.Int(300));
        break;
      }
      case 25: {
        TIEBitmap preview;
        TIEPrinter page;
        const int32_t mx = r.Int(300), my = r.Int(300);
        const TIEPrintMargins m{r.Num(2), r.Num(2), r.Num(2), r.Num(2)};
        PreviewPrintImage(*v->IO(), preview, mx, my, &page, m, TIEVerticalPos(r.U8() % 3), TIEHorizontalPos(r.U8() % 3),
                          TIESize(r.U8() % 5), r.Num(3), r.Num(3), 1);
        break;
      }
      case 26: {
        TIEBitmap flat;
        Refusable([&] { v->LayersDrawTo(&flat); });
        break;
      }
      case 27: {
        const int32_t which = (r.U8() & 1) ? -1 : int32_t(r.U8() % uint32_t(v->LayersCount()));
        switch (r.U8() % 3) {
          case 0: Refusable([&] { v->LayersFixSizes(which); }); break;
          case 1: Refusable([&] { v->LayersFixRotations(which); }); break;
          default: Refusable([&] { v->LayersFixBorders(which); }); break;
        }
        break;
      }
      case 28: v->SetSelectionMaskDepth((r.U8() & 1) ? 8 : 1); break;
      default:
        v->SoftCrop = IEViews::TIESoftCropMode(r.U8() % 4);
        v->Invalidate();
        ProcessMessages();
        break;
    }
    CheckWhole(v);
  }
  v->Invalidate();
  ProcessMessages();
  CheckWhole(v);
  return 0;
}

}  // namespace fuzz_ie_view_steps
