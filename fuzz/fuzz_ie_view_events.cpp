// Fuzzes the image view's mouse and keyboard with random event scripts on a layered view:
// presses, moves (inside and far outside), releases, double clicks, Shift, Alt and Ctrl,
// wheel turns and clock steps, under random interaction modes, selection options and
// zooms. After each event the selection polygon must lie inside the bitmap (breaks
// aside), its mask keep the bitmap's size and the scroll position stay in its range.
// Layer moves, resizes and rotations keep undo entries of the layers (LayersAutoUndo),
// which are restored at the end, newest first.
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzBytes.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"

namespace fuzz_ie_view_events {

using namespace PlatformUI;
using namespace IEViews;

namespace {

void Check(IEViews::TImagingView* v) {
  const TIEAnimPoly* p = v->SelectionPolygon();
  const int32_t w = v->IEBitmap()->Width(), h = v->IEBitmap()->Height();
  for (const TIEPoint& q : p->Points) {
    if (q.x == IESelBreak && q.y == IESelBreak) continue;
    if (q.x < 0 || q.y < 0 || q.x > w || q.y > h) std::abort();
  }
  if (v->SelectionMask()->Width() != w || v->SelectionMask()->Height() != h) std::abort();
  int32_t mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  if (v->ViewX() < 0 || v->ViewY() < 0 || v->ViewX() > mx || v->ViewY() > my) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzbytes::TBytes r{data, size};
  PlatformClock::UseVirtualClock(true);
  {
    TForm form(nullptr);
    form.SetBounds(0, 0, 360, 300);
    auto* v = new IEViews::TImagingView(&form);
    v->SetBorderStyle(bsNone);
    // Bars coming and going relayout the whole window each time: the scroll range is the
    // same without them.
    v->SetScrollBars(IEViews::ssNone);
    v->SetBounds(0, 0, 320, 240);
    v->SetParent(&form);
    form.HandleNeeded();
    v->IEBitmap()->Allocate(180, 140, ie24RGB);
    v->IEBitmap()->Fill(0x406080);
    v->LayersAdd(40, 30, ie24RGB, 20, 15);
    v->LayersAdd(25, 50, ie24RGB, 90, 40);
    v->SetLayersCurrent(0);
    v->LayersAutoUndo = true;
    v->Proc()->UndoLimit = 8;
    v->Update();
    v->SetFocus();
    ProcessMessages();
    static const uint16_t modes[] = {miZoom, miScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom,
                                     miSelectMagicWand, miSelectLasso, miMoveLayers, miResizeLayers, miRotateLayers,
                                     miMovingScroll};
    TInputDriver d;
    int steps = 0;
    while (r.N && steps++ < 64) {
      const uint8_t op = r.U8();
      const TPoint o = v->ClientToScreen(TPoint{0, 0});
      switch (op % 14) {
        case 0: v->SetMouseInteract(uint16_t(modes[r.U8() % 12] | (r.U8() & 1 ? modes[r.U8() % 12] : 0))); break;
        case 1: v->SetSelectionOptions(uint16_t(r.U8() | (r.U8() << 8)) & 0x0FFF); break;
        case 2: d.Press(o.X + r.Coord(), o.Y + r.Coord(), TMouseButton(r.U8() % 3)); break;
        case 3:
        case 4: d.Move(o.X + r.Coord(), o.Y + r.Coord()); break;
        case 5: d.Release(o.X + r.Coord(), o.Y + r.Coord(), TMouseButton(r.U8() % 3)); break;
        case 6: {
          const int32_t x = o.X + r.Coord(), y = o.Y + r.Coord();
          d.Click(x, y);
          d.Click(x, y);  // a double click
          break;
        }
        case 7: {
          static const int32_t keys[] = {VK_SHIFT, VK_MENU, VK_CONTROL};
          const int32_t k = keys[r.U8() % 3];
          (r.U8() & 1) ? d.KeyDown(k) : d.KeyUp(k);
          break;
        }
        case 8: d.Wheel(o.X + r.Coord(), o.Y + r.Coord(), (int32_t(r.U8()) - 128) * 8); break;
        case 9: d.Step(uint64_t(r.U8()) * 10); break;
        case 10: v->SetZoom(double(r.U8() % 40) * 25 + 5); break;
        case 11: v->SelectionAspectRatio = double(int32_t(r.U8() % 5) - 1) * 0.5; break;
        case 12: v->LayersResizeAspectRatio = IEViews::TIELayersResizeAspectRatio(r.U8() % 4); break;
        default: v->SetLayersCurrent(r.U8() % 3); break;
      }
      Check(v);
    }
    ResetInputState();
    while (v->Proc()->UndoCount() > 0) {
      v->Proc()->Undo();
      v->Proc()->ClearUndo();
      Check(v);
    }
  }
  PlatformClock::UseVirtualClock(false);
  return 0;
}

}  // namespace fuzz_ie_view_events
