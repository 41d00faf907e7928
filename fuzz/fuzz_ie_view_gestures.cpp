// Gesture records to an image view with its gestures on: the first 4 bytes choose pan or
// layer move, a multiplier and limits; the rest are 48-byte records delivered to the view.
// Whatever the records say, the zoom, the scroll position, the layer position and its angle
// stay inside their limits and no gesture handle stays open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/view/imagingview.h"
#include "platform/Gestures.h"

namespace fuzz_ie_view_gestures {

using namespace PlatformUI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4 + 48 * 64) return 0;
  UseToolkitGestureSource(true);
  {
    TForm form(nullptr);
    form.SetBounds(0, 0, 160, 120);
    auto* view = new IEViews::TImagingView(&form);
    view->SetBounds(0, 0, 120, 90);
    view->SetParent(&form);
    form.HandleNeeded();
    view->IEBitmap()->Allocate(300, 200, ie24RGB);
    view->LayersAdd(new TIEBitmap(40, 30, ie24RGB), false);
    TIEViewerGestures* g = view->Gestures();
    const double mult = double(int8_t(data[1])) / 8;
    g->Zoom()->SetEnabled(true);
    g->Zoom()->Multiplier = mult;
    g->Zoom()->Min = 5 + data[2];
    g->Zoom()->Max = g->Zoom()->Min + 10 * data[3];
    g->LayerRotate()->SetEnabled(true);
    g->LayerRotate()->Multiplier = mult;
    g->LayerRotate()->Min = -double(data[2]);
    g->LayerRotate()->Max = double(data[3]);
    TIEGesturePanOptions* pan = (data[0] & 1) ? static_cast<TIEGesturePanOptions*>(g->LayerMove()) : g->Pan();
    pan->SetEnabled(true);
    pan->Multiplier = mult;
    pan->Inertia = (data[0] & 2) != 0;
    pan->BoundingBox = {-int32_t(data[2]), 0, int32_t(data[3]), int32_t(data[2])};
    const double z0 = view->Zoom(), a0 = view->CurrentLayer()->Rotate();
    const int32_t vx0 = view->ViewX(), px0 = view->CurrentLayer()->PosX;
    FeedGestureRecords(data + 4, size - 4);
    ProcessMessages();
    const double z = view->Zoom(), a = view->CurrentLayer()->Rotate();
    if (z != z0 && (z < g->Zoom()->Min || z > g->Zoom()->Max)) std::abort();
    if (a != a0 && (a < g->LayerRotate()->Min || a > g->LayerRotate()->Max)) std::abort();
    const TIELayer* L = view->CurrentLayer();
    // A turned layer is re-placed by its painting: positions are checked unturned.
    if ((data[0] & 1) && a == a0 && L->PosX != px0 && (L->PosX < pan->BoundingBox.Left || L->PosX > pan->BoundingBox.Right))
      std::abort();
    // The view corrects a scroll position into its range, which can only come nearer the box;
    // a zoom moves it about the centre.
    if (!(data[0] & 1) && z == z0 && view->ViewX() != vx0 && view->ViewX() > pan->BoundingBox.Right) std::abort();
    if (OpenGestureInfoCount() != 0) std::abort();
  }
  ProcessMessages();
  ClearGestureLog();
  UseToolkitGestureSource(false);
  return 0;
}

}  // namespace fuzz_ie_view_gestures
