// The navigator link: a second view shows this view's image without copying it, its
// selection rectangle marks the visible area, moving that selection scrolls this view and
// its wheel can zoom this view.
#include <algorithm>
#include <cmath>

#include "imaging/view/imagingview.h"

namespace IEViews {

using namespace PlatformUI;

// Ties two views together with callbacks: the navigator's selection handler scrolls this view and
// its optional wheel handler zooms it. In the other direction NavigatorRefresh turns the visible
// area into the navigator's selection. Both directions share fNavigatorInside, so a change made by
// one is not answered by the other. Free notification clears the link when the navigator is
// destroyed first.
void TImagingView::SetNavigator(TImagingView* Nav, uint8_t Options) {
  if (fNavigator) {
    fNavigator->OnSelectionChanging = nullptr;
    fNavigator->OnMouseWheel = nullptr;
    fNavigator->SetExternalBitmap(nullptr);
    fNavigator->fIsNavigator = false;
    fNavigator->fNavigatorOwner = nullptr;
    TImagingView* old = fNavigator;
    fNavigator = nullptr;
    if (!LinkedTo(old)) old->RemoveFreeNotification(this);
  }
  fNavigator = Nav;
  if (!Nav) return;
  Nav->fIsNavigator = true;
  Nav->fNavigatorOwner = this;
  Nav->SetEnableAlphaChannel(fEnableAlphaChannel);
  Nav->SetAutoFit(true);
  Nav->SetMouseInteract(miSelect);
  Nav->SelectionBase = iesbBitmap;
  Nav->SetSelectionOptions(iesoMoveable | iesoCanScroll);
  Nav->SetExternalBitmap(fIEBitmap);
  Nav->OnSelectionChanging = [this](TObject*) {
    if (fNavigatorInside || !fNavigator) return;
    fNavigatorInside = true;
    // The selection is in bitmap pixels and the view position in zoomed pixels: a corner at 120
    // with zoom 50 scrolls to 60.
    SetViewXY(int32_t(std::nearbyint(fNavigator->GetSelX1() * fZoomX / 100.0)),
              int32_t(std::nearbyint(fNavigator->GetSelY1() * fZoomY / 100.0)));
    fNavigatorInside = false;
  };
  Nav->fNavigatorOptions = Options;
  if (Options & ienoMouseWheelZoom) {
    Nav->OnMouseWheel = [this](TComponent*, TShiftState, int32_t WheelDelta, TPoint MousePos, bool& Handled) {
      if (!fNavigator) return;
      const TIEMouseWheelParams& p = fNavigator->MouseWheelParams;
      // A delta of zero or less zooms in, unless InvertDirection flips it.
      int32_t s = WheelDelta <= 0 ? 1 : -1;
      if (p.InvertDirection) s = -s;
      double z = fZoomX;
      // A relative step is a rounded percentage of the zoom, but at least 1: with Value 8, zoom
      // 200 moves by 16, while zoom 5 gives 0.4, which rounds to 0, and so moves by 1.
      if (p.Variation == iemwAbsolute)
        z = fZoomX + s * p.Value;
      else
        z = fZoomX + s * std::max(std::nearbyint(fZoomX * p.Value / 100.0), 1.0);
      if (z > fZoomX) {
        if (OnZoomIn) SwapSelectionBaseFire([&] { OnZoomIn(Self(), z); });
      } else if (z < fZoomX) {
        if (OnZoomOut) SwapSelectionBaseFire([&] { OnZoomOut(Self(), z); });
      }
      if (p.ZoomPosition == iemwMouse)
        ZoomAt(MousePos.X, MousePos.Y, z, false);
      else
        SetZoom(z);
      Handled = true;
    };
  }
  Nav->FreeNotification(this);
  NavigatorRefresh();
}

void TImagingView::NavigatorRefresh() {
  if (!fNavigator || fNavigatorInside || fLockPaint > 0) return;
  // Raised before Select, whose selection change would otherwise scroll this view from inside its
  // own refresh.
  fNavigatorInside = true;
  Paint();
  const int32_t x1 = XScr2Bmp(fOffX), y1 = YScr2Bmp(fOffY);
  const int32_t x2 = XScr2Bmp(fOffX + fExtX), y2 = YScr2Bmp(fOffY + fExtY);
  fNavigator->SelectionAbsWidth = x2 - x1;
  fNavigator->SelectionAbsHeight = y2 - y1;
  fNavigator->SelectionAspectRatio = 0;
  fNavigator->Select(x1, y1, x2, y2, iespReplace);
  fNavigatorInside = false;
}

void TImagingView::Notification(TComponent* Component, TOperation Operation) {
  ViewBase::Notification(Component, Operation);
  if (Operation != opRemove || !Component) return;
  // Only the pointer is dropped; the callbacks go with the dying view.
  if (Component == static_cast<TComponent*>(fNavigator)) fNavigator = nullptr;
  // Post frames to a view being destroyed stop with it.
  std::erase_if(fPostFrames, [Component](const std::unique_ptr<TPostFrame>& p) {
    return static_cast<TComponent*>(p->Target) == Component;
  });
}

}  // namespace IEViews
