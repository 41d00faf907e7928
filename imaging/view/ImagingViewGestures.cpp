// Touch gestures on the image view: pinch to zoom, pan to scroll or to move the current
// layer, rotate to turn it. Each value is computed from what the view showed when the
// gesture began, multiplied, snapped and then held inside its limits, so no multiplier or
// snap can carry a result past a limit.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "imaging/core/startup/IELibServices.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/view/IEViewerGestures.h"
#include "imaging/view/imagingview.h"
#include "platform/Gestures.h"

namespace {

// Atomic because the flag is shared by the whole process: UseToolkitGestureSource may write it
// while a view reads it through ViewGesturesAvailable.
std::atomic<bool> gToolkitGestures{false};

// Drops the fraction and limits the value before the cast, because converting a double outside the
// int32_t range is undefined in C++. For example, 3e9 becomes INT32_MAX and -7.9 becomes -7. NaN
// would pass through the clamp unchanged, so it is turned into 0 first.
int32_t ToInt32(double V) {
  if (std::isnan(V)) return 0;
  return int32_t(std::clamp(std::trunc(V), double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

void UseToolkitGestureSource(bool Value) { gToolkitGestures = Value; }
bool ViewGesturesAvailable() { return GesturesAvailable() || gToolkitGestures.load(); }

// Switching an option on switches off those it lists in Disables. The recursion ends after one
// level, because a call with false never reaches the loop; this matters as pan and layer move list
// each other. Switching one off does not bring the other back, so both can be off together.
void TIEGestureOptions::SetEnabled(bool Value) {
  fEnabled = Value;
  if (Value)
    for (TIEGestureOptions* o : Disables)
      if (o && o != this) o->SetEnabled(false);
}

// Disables holds the addresses of sibling members, so these links are valid only for this object;
// a memberwise copy would carry pointers into the original. Inertia is set here for pan and zoom
// only.
TIEViewerGestures::TIEViewerGestures() {
  fPan.Inertia = true;
  fPan.Disables = {&fLayerMove};
  fZoom.Inertia = true;
  fZoom.SnapValues = true;
  fZoom.SnapDelta = 5.0;
  // The widest finite range leaves the angle practically unlimited until a caller narrows it,
  // while the same clamp code still applies.
  fLayerRotate.Min = std::numeric_limits<double>::lowest();
  fLayerRotate.Max = std::numeric_limits<double>::max();
  fLayerRotate.SnapValues = true;
  fLayerRotate.SnapDelta = 5.0;
  fLayerMove.SnapValues = true;
  fLayerMove.SnapDelta = 5.0;
  fLayerMove.Disables = {&fPan};
}

bool TIEViewerGestures::Enabled() const {
  return fPan.Enabled() || fZoom.Enabled() || fLayerRotate.Enabled() || fLayerMove.Enabled();
}

namespace IEViews {

using namespace PlatformUI;

void TImagingView::GestureNotifyMessage() {
  if (!fGestures->Enabled() || !ViewGesturesAvailable()) return;
  // Windows sends a window either raw touch messages or gesture messages, so touch registration
  // has to go before gestures can arrive.
  UnregisterTouchWindow(Handle());
  TGestureConfig list[3];
  uint32_t n = 0;
  // Panning the view and moving a layer both come from the one pan gesture, so either option asks
  // for it. GestureMessage later decides which of the two it drives.
  if (fGestures->Pan()->Enabled() || fGestures->LayerMove()->Enabled())
    list[n++] = {GID_PAN,
                 GC_PAN | GC_PAN_WITH_SINGLE_FINGER_VERTICALLY | GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY |
                     GC_PAN_WITH_INERTIA,
                 GC_PAN_WITH_GUTTER};
  if (fGestures->Zoom()->Enabled()) list[n++] = {GID_ZOOM, GC_ZOOM, 0};
  if (fGestures->LayerRotate()->Enabled()) list[n++] = {GID_ROTATE, GC_ROTATE, 0};
  SetGestureConfig(Handle(), 0, n, list, sizeof(TGestureConfig));
}

void TImagingView::DoImagingGesture(const TGestureInfo& Info, bool& Handled) {
  // The range check keeps Info.ID - 1 inside the zero-based event enumeration. The mask keeps the
  // begin, inertia and end flags.
  if (!OnImagingGesture || Info.ID < GID_BEGIN || Info.ID > GID_PRESSANDTAP) return;
  // The upper half of the 64-bit argument is handed over twice: as two signed 16-bit numbers, and
  // whole. The cast through int16_t restores the sign, so 0xFFFF arrives as -1.
  const uint32_t high = uint32_t(Info.Arguments >> 32);
  OnImagingGesture(Self(), TIEGestureFlags(Info.Flags & 7), TIEGestureID(Info.ID - 1), TIESmallPoint{Info.X, Info.Y},
                   int32_t(uint32_t(Info.Arguments)), int32_t(int16_t(high & 0xFFFF)), int32_t(int16_t(high >> 16)),
                   int32_t(high), Handled);
}

// Offers the gesture to the OnImagingGesture handler first and runs the built-in reaction only if
// that leaves it unhandled. A begin message just records the starting state; each later message is
// computed from that state, not from the previous message, so rounding errors don't add up over a
// long gesture.
bool TImagingView::GestureMessage(uint32_t Handle) {
  if (!fGestures->Enabled() || !ViewGesturesAvailable()) return false;
  const HGESTUREINFO h = HGESTUREINFO(Handle);
  TGestureInfo g;
  if (!GetGestureInfo(h, g)) return false;
  bool handled = false;
  DoImagingGesture(g, handled);
  if (!handled) {
    const bool begin = (g.Flags & GF_BEGIN) != 0, inertia = (g.Flags & GF_INERTIA) != 0;
    const int32_t value = int32_t(uint32_t(g.Arguments));
    // Messages sent after the fingers have lifted count only for options that have Inertia set;
    // the others stop at the last real touch.
    auto reacts = [&](const TIEGestureOptions& o) { return o.Enabled() && (!inertia || o.Inertia); };
    TIELayer* L = CurrentLayer();
    switch (g.ID) {
      case GID_ZOOM: {
        if (begin) {
          // For a zoom the value is the distance between the fingers. Handled stays false on
          // begin, so the message also goes on to the default processing.
          fGestureStartValue = value;
          fGestureBaseZoom = fZoomX;
          break;
        }
        const TIEGestureZoomOptions& o = *fGestures->Zoom();
        // A pinch that began at no distance has no scale to apply.
        if (!reacts(o) || fGestureStartValue == 0) break;
        // With a starting distance of 200, a present distance of 300, a base zoom of 100 and a
        // multiplier of 1, the result is 300 / 200 * 100 = 150 percent. With SnapDelta 5, anything
        // from 95 to 105 becomes exactly 100.
        double z = double(value) / double(fGestureStartValue) * fGestureBaseZoom * o.Multiplier;
        if (o.SnapValues && std::fabs(z - 100) <= o.SnapDelta) z = 100;
        z = std::max(o.Min, z);
        z = std::min(o.Max, z);
        if (!std::isfinite(z)) break;
        SetZoom(z);
        handled = true;
        break;
      }
      case GID_PAN: {
        if (begin) {
          fGestureStartX = g.X;
          fGestureStartY = g.Y;
          fGestureBaseViewX = fViewX;
          fGestureBaseViewY = fViewY;
          fGestureBasePosX = L ? L->PosX : 0;
          fGestureBasePosY = L ? L->PosY : 0;
          break;
        }
        const TIEGesturePanOptions& p = *fGestures->Pan();
        const TIEGestureLayerMoveOptions& m = *fGestures->LayerMove();
        auto limit = [](double v, int32_t lo, int32_t hi) { return std::min(double(hi), std::max(double(lo), v)); };
        // Pan is tested first, so it wins if both options are enabled; the layer moves only when
        // pan does not react.
        if (reacts(p)) {
          // Moving the finger left scrolls the view right, so the content follows the finger. With
          // a start at 300, a base view of 50, the finger now at 250 and a multiplier of 1, the
          // view goes to 100.
          const double vx = (double(fGestureStartX) + fGestureBaseViewX - g.X) * p.Multiplier;
          const double vy = (double(fGestureStartY) + fGestureBaseViewY - g.Y) * p.Multiplier;
          SetViewX(ToInt32(limit(vx, p.BoundingBox.Left, p.BoundingBox.Right)));
          SetViewY(ToInt32(limit(vy, p.BoundingBox.Top, p.BoundingBox.Bottom)));
          handled = true;
        } else if (reacts(m) && L) {
          auto pos = [&](int32_t Base, int32_t Start, int32_t Loc, double Zoom, int32_t Lo, int32_t Hi) {
            // Finger travel is in screen pixels and the layer position in unzoomed ones, hence the
            // division by the zoom. At 200 percent, a drag from 300 to 400 moves a layer from 10
            // to 10 + 50 = 60. Snapping pulls the layer to 0 on each axis separately.
            double v = (double(Base) - std::trunc((double(Start) - Loc) / (Zoom / 100))) * m.Multiplier;
            if (m.SnapValues && std::fabs(v) <= m.SnapDelta) v = 0;
            return ToInt32(limit(v, Lo, Hi));
          };
          L->PosX = pos(fGestureBasePosX, fGestureStartX, g.X, fZoomX, m.BoundingBox.Left, m.BoundingBox.Right);
          L->PosY = pos(fGestureBasePosY, fGestureStartY, g.Y, fZoomY, m.BoundingBox.Top, m.BoundingBox.Bottom);
          Update();
          handled = true;
        }
        break;
      }
      case GID_ROTATE: {
        if (begin) {
          fGestureBaseRotate = L ? L->Rotate() : 0;
          break;
        }
        const TIEGestureLayerRotateOptions& o = *fGestures->LayerRotate();
        if (!reacts(o) || !L) break;
        // Windows packs the angle into 0 to 65535, covering minus one to plus one full turn. A
        // value of 40960 therefore gives about 1.57 radians, or 90 degrees.
        const double radians = double(value) / 65535 * 4 * 3.14159265 - 6.2831853;
        double a = (radians * 180 / M_PI + fGestureBaseRotate) * o.Multiplier;
        if (o.SnapValues) {
          const double r = ReduceAngleDegrees(a);
          // Tries the multiples of 45 degrees up to a full turn, on the side of zero that a lies
          // on. With SnapDelta 5, an angle of 43 becomes 45. A snapped angle replaces a itself, so
          // whole extra turns are dropped.
          for (int32_t i = 0; i <= 8; ++i) {
            const double m = a < 0 ? -45.0 * i : 45.0 * i;
            if (std::fabs(r - m) <= o.SnapDelta) {
              a = m;
              break;
            }
          }
        }
        a = std::min(o.Max, std::max(o.Min, a));
        if (!std::isfinite(a)) break;
        L->SetRotate(a);
        Update();
        handled = true;
        break;
      }
      default: break;
    }
  }
  // The handle is closed only for a gesture consumed here. An unhandled one goes on to the default
  // window procedure, which needs the handle and closes it itself.
  if (handled) CloseGestureInfoHandle(h);
  return handled;
}

}  // namespace IEViews
