// The view's mouse and keyboard: the interaction modes and their exclusions, the
// press / move / release state machine (click zoom, drag scroll, selections, layer move,
// resize and rotation), grips under the mouse, cursors and interaction hints.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/view/imagingview.h"
#include "platform/Windows.h"

namespace IEViews {

using namespace PlatformUI;

namespace {

// The modes in which a mouse move without a pressed button shows selection grips and the move
// cursor. miSelectZoom is left out, as its frame is neither resized nor moved afterwards.
constexpr uint16_t kSelectModes = miSelect | miSelectPolygon | miSelectCircle | miSelectMagicWand | miSelectLasso;
constexpr uint16_t kLayerModes = miMoveLayers | miResizeLayers | miRotateLayers;

// Opposite grips share a cursor because they resize along the same line. Grips without a resize
// cursor give 0, so callers sort out ieNone and the rotation centre first.
int32_t GripCursor(TIEGrip G) {
  switch (G) {
    case ieTopLeft:
    case ieBottomRight: return 1786;
    case ieTopRight:
    case ieBottomLeft: return 1788;
    case ieLeftSide:
    case ieRightSide: return 1789;
    case ieTopSide:
    case ieBottomSide: return 1787;
    default: return 0;
  }
}

// The shortest decimal text of a value, "." as separator.
std::string ShortText(double V) {
  char b[64];
  // Adds digits until the text reads back as the same value: 12.5 is reached at three digits.
  // Seventeen significant digits are enough for any double, so the loop ends with an exact text.
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(b, sizeof b, "%.*g", p, V);
    if (std::strtod(b, nullptr) == V) break;
  }
  return b;
}

}  // namespace

// ---- modes -------------------------------------------------------------------------------

void TImagingView::SetMouseInteract(uint16_t Value) {
  const uint16_t old = MouseInteract;
  // Setting the same modes again does nothing, so a polygon being drawn goes on.
  if (Value == old) return;
  if (fPolySelecting) {
    // A polygon drawn click by click is abandoned.
    PolyDelLastPoint(fHPolySel);
    fSelectionMask->Empty();
    EndSelect();
    fPolySelecting = false;
    Invalidate();
  }
  struct TRule {
    uint16_t Added, Keep;
  };
  // For each mode that is switched on, the modes that may stay beside it. The first matching row
  // decides, so the order matters when several modes are added at once.
  static const TRule rules[] = {
      {miScroll, miZoom | miScroll},
      {miSelect, miZoom | miSelect},
      {miSelectPolygon, miSelectPolygon},
      {miSelectCircle, miZoom | miSelectCircle},
      {miSelectLasso, miZoom | miSelectLasso},
      {miSelectZoom, miZoom | miSelectZoom},
      {miZoom, miZoom | miScroll | miSelect | miSelectCircle | miSelectZoom | miSelectLasso},
      {miSelectMagicWand, miSelectMagicWand},
  };
  // Only newly added modes trigger a rule, so the latest choice wins. Going from miSelect to
  // miSelect | miScroll adds miScroll and drops miSelect, while adding miZoom to miSelect keeps
  // both.
  const uint16_t added = uint16_t(Value & ~old);
  uint16_t v = Value;
  bool applied = false;
  for (const TRule& r : rules)
    if (added & r.Added) {
      // miMovingScroll is compatible with every rule and is never removed by one.
      v = uint16_t(v & (r.Keep | miMovingScroll));
      applied = true;
      break;
    }
  // Reached when no selection, scroll or zoom mode was added. Rotation excludes resizing, moving
  // and resizing may go together, and all three push out the other modes: miScroll | miMoveLayers,
  // coming from miScroll, becomes miMoveLayers.
  if (!applied) {
    if (v & miRotateLayers)
      v = uint16_t(v & (miMoveLayers | miRotateLayers | miMovingScroll));
    else if (v & miMoveLayers)
      v = uint16_t(v & (kLayerModes | miMovingScroll) & ~miRotateLayers);
    else if (v & miResizeLayers)
      v = uint16_t(v & (kLayerModes | miMovingScroll) & ~miRotateLayers);
  }
  if (!(v & miRotateLayers))
    LayersFixRotations(-1);
  else if (AutoFixRotationBorders)
    LayersFixBorders(-1);
  // The new modes take effect only now, so the clean-up above still runs under the old ones.
  MouseInteract = v;
  Update();
}

void TImagingView::DoLayerNotify(int32_t Layer, TIELayerEvent Event) {
  if (OnLayerNotify) SwapSelectionBaseFire([&] { OnLayerNotify(Self(), Layer, Event); });
}

// While a mouse event is handled, SelectionBase is set to the client area and the application's
// own value waits in fSavedSelectionBase. The swap lets the handler see its own value, and the
// second swap carries any change it makes back into the saved one, which the mouse method restores
// at its end.
void TImagingView::SwapSelectionBaseFire(const std::function<void()>& F) {
  std::swap(SelectionBase, fSavedSelectionBase);
  F();
  std::swap(SelectionBase, fSavedSelectionBase);
}

// ---- helpers -------------------------------------------------------------------------

bool TImagingView::Captured() { return HandleAllocated() && GetCapture() == Handle(); }

// Limits a point to the current layer's box, but allows one pixel past the right and bottom edges
// so that a selection can take in the last column and row. A box from 0 to 99 allows 0 to 100. The
// inner max keeps the range valid for an empty box, as std::clamp requires.
void TImagingView::ClampToLayerBox(int32_t X, int32_t Y, int32_t& CX, int32_t& CY) {
  const TIELayerRect& b = CurrentLayer()->ClientAreaBox;
  CX = std::clamp(X, b.Left, std::max(b.Left, b.Right + 1));
  CY = std::clamp(Y, b.Top, std::max(b.Top, b.Bottom + 1));
}

TIEGrip TImagingView::GetGripAt(int32_t X, int32_t Y) {
  TIEAnimPoly* p = fHPolySel;
  // Grips exist only on an enabled, sizeable selection that is a plain rectangle, and not while it
  // is still being drawn.
  if (!p || !p->Enabled || !p->Sizeable || !IsRectanglePolygon(p) || fRectSelecting) return ieNone;
  TIELayer* L = CurrentLayer();
  TPoint c[4];
  for (int i = 0; i < 4; ++i) c[i] = TPoint{LayerConvXBmp2Scr(L, p->Points[i].x), LayerConvYBmp2Scr(L, p->Points[i].y)};
  // The order follows the polygon's points, so point i belongs to corner i.
  static const TIEGrip corners[4] = {ieTopLeft, ieTopRight, ieBottomRight, ieBottomLeft};
  // Corners are tested before sides because each side's line ends in two corners and would
  // otherwise win there. The differences are taken in 64 bits so that extreme coordinates cannot
  // overflow.
  for (int i = 0; i < 4; ++i)
    if (std::abs(int64_t(X) - c[i].X) <= GripSize && std::abs(int64_t(Y) - c[i].Y) <= GripSize) return corners[i];
  // Points 0 and 2 are opposite corners; min and max give a proper box whichever way the rectangle
  // was drawn.
  const int32_t l = std::min(c[0].X, c[2].X), r = std::max(c[0].X, c[2].X);
  const int32_t t = std::min(c[0].Y, c[2].Y), b = std::max(c[0].Y, c[2].Y);
  struct TSide {
    TIEGrip G;
    int32_t X1, Y1, X2, Y2;
  } sides[] = {{ieLeftSide, l, t, l, b}, {ieRightSide, r, t, r, b}, {ieTopSide, l, t, r, t}, {ieBottomSide, l, b, r, b}};
  for (const TSide& s : sides)
    if (PointToSegmentDistance(X, Y, s.X1, s.Y1, s.X2, s.Y2) < 3) return s.G;
  return ieNone;
}

// Gives 0 when a press at this point would move the selection and -1 otherwise; fSelectMoving
// stores the same values. Shift stands for adding to the selection, so it rules out a move, as
// does a selection still being drawn.
int32_t TImagingView::SelectMoveTest(int32_t X, int32_t Y, TShiftState Shift) {
  if ((Shift & ssShift) || fSelectionMask->IsEmpty() || fRectSelecting || fPolySelecting || fCircSelecting) return -1;
  TIELayer* L = CurrentLayer();
  if (fSelectionMask->IsPointInside(LayerConvXScr2Bmp(L, X), LayerConvYScr2Bmp(L, Y)))
    return (fSelectionOptions & iesoMoveable) ? 0 : -1;
  return -1;
}

void TImagingView::ShowAddingCursor() {
  // Only these two cursors have a counterpart for adding; with any other the cursor stays as it
  // is.
  if (fCursor == 1785)
    SetTempCursor(1791, false);
  else if (fCursor == 1793)
    SetTempCursor(1794, false);
}

void TImagingView::DrawRubberLine() {
  // From the polygon's last point to the mouse, inverting: drawn twice it leaves nothing.
  if (!HandleAllocated() || !fHPolySel || fHPolySel->Points.empty()) return;
  const TIEPoint last = fHPolySel->Points.back();
  // A break as the last point means that the next polygon has no point yet, so there is nothing to
  // draw a line from.
  if (last.x == IESelBreak && last.y == IESelBreak) return;
  TIELayer* L = CurrentLayer();
  const HDC dc = GetDC(Handle());
  TWindowCanvas C(dc);
  C.PenMode = PlatformUI::pmNot;
  C.PenStyle = PlatformUI::psSolid;
  C.MoveTo(LayerConvXBmp2Scr(L, last.x), LayerConvYBmp2Scr(L, last.y));
  // The end point comes from fMMoveX and fMMoveY, so a line must be erased before these are
  // changed.
  C.LineTo(fMMoveX, fMMoveY);
  ReleaseDC(Handle(), dc);
}

// ---- press -------------------------------------------------------------------------------

void TImagingView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  ViewBase::MouseDown(Button, Shift, X, Y);
  if (CanFocus() && !Focused()) SetFocus();
  // Taken before the early returns below because MouseUp puts this value back on every release.
  fSaveZoomFilter = fZoomFilter;
  if (Button == mbRight && fLeftDown) return;
  if (Button == mbLeft) fLeftDown = true;
  fLayerMoved = false;
  // Only starting a new selection is blocked; the existing one can still be moved or resized.
  const bool blocked = (fSelectionOptions & iesoDisableNewSelection) && fSel;
  // Buttons other than the left one go on only for click zoom or for choosing layers with the
  // right button.
  if (Button != mbLeft && !(MouseInteract & miZoom) && !(fSelectionOptions & iesoRightButtonSelectLayers)) return;
  // With DelayZoomFilter the picture is drawn unfiltered while the button is down; MouseUp brings
  // the filter back. Drag scrolling keeps its filter.
  if (!(MouseInteract & miScroll) && DelayZoomFilter) fZoomFilter = rfNone;
  fSavedSelectionBase = SelectionBase;
  SelectionBase = iesbClientArea;
  const bool alt = (Shift & ssAlt) || ForceALTkey;
  fHSX0 = std::clamp(X, fOffX, fOffX + fExtX);
  fHSY0 = std::clamp(Y, fOffY, fOffY + fExtY);
  int32_t cx, cy;
  ClampToLayerBox(X, Y, cx, cy);
  // The raw position is kept beside the clamped one in fHSX1 and fHSY1. Scrolling and the layer
  // modes measure from the raw point, the selection modes from the clamped one.
  fMouseDownX = X;
  fMouseDownY = Y;
  fPredLX = X;
  fPredLY = Y;
  fPredX = fHSX1 = fMMoveX = cx;
  fPredY = fHSY1 = fMMoveY = cy;
  // Drag scrolling computes each position from this start and not from the previous step, so
  // rounding does not add up.
  fHSVX1 = fViewX;
  fHSVY1 = fViewY;
  fStartingPolyCount = fHPolySel->Count();
  bool handled = false;
  if (Button == mbLeft) {
    // A selection mode takes the press for itself; the layer modes below are tried only when none
    // is active.
    handled = true;
    if (MouseInteract & (miSelectPolygon | miSelectLasso)) {
      LayersFixRotations(-1);
      if (OnBeforeSelectionChange) SwapSelectionBaseFire([&] { OnBeforeSelectionChange(Self()); });
      // A press inside a movable selection starts a move and adds no point.
      fSelectMoving = SelectMoveTest(cx, cy, Shift);
      if (fSelectMoving == -1 && !blocked) {
        int32_t px = cx, py = cy;
        // Alt snaps the new point to a 45 degree direction from the last one, unless that one is a
        // break and gives no direction.
        if (alt && !fHPolySel->Points.empty()) {
          const TIEPoint l = fHPolySel->Points.back();
          if (!(l.x == IESelBreak && l.y == IESelBreak)) SnapTo45Degrees(l.x + fOffX - fViewX, l.y + fOffY - fViewY, px, py);
        }
        // Only the first click of a polygon gets here. Shift puts a break before it so that the
        // earlier outline stays; otherwise the old selection is dropped, unless deselecting by one
        // click is disabled.
        if (!fPolySelecting) {
          if ((Shift & ssShift) && EnableShiftKey)
            PolyAddBreak(fHPolySel);
          else if (!(fSelectionOptions & iesoDisableOneClickDeselect))
            DeSelect();
        }
        TIELayer* L = CurrentLayer();
        // The width and height themselves are allowed, so a point can lie on the far edge of the
        // bitmap.
        PolyAddPoint(fHPolySel, std::clamp(LayerConvXScr2Bmp(L, px), 0, fIEBitmap->Width()),
                     std::clamp(LayerConvYScr2Bmp(L, py), 0, fIEBitmap->Height()));
        fHPolySel->Enabled = true;
        fPolySelecting = true;
        // Decides how the outline grows: a lasso gets its points from MouseMove while dragging, a
        // polygon gets one per click.
        fLassoSelecting = MouseInteract & miSelectLasso;
        fMMoveX = px;
        fMMoveY = py;
        if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
      }
    } else if (MouseInteract & miSelect) {
      LayersFixRotations(-1);
      if (OnBeforeSelectionChange) SwapSelectionBaseFire([&] { OnBeforeSelectionChange(Self()); });
      // A grip takes precedence over moving, as it also lies on the edge of the selection. Shift
      // switches both off so that a new area can start on top of the old one.
      fRectResizing = (Shift & ssShift) ? ieNone : GetGripAt(X, Y);
      if (fRectResizing == ieNone) fSelectMoving = SelectMoveTest(X, Y, Shift);
      if (fRectResizing == ieNone && fSelectMoving == -1 && !blocked) {
        fRectSelecting = true;
        // Without a fixed aspect ratio the band starts with the press; with one it first appears
        // when the mouse moves.
        if (SelectionAspectRatio == 0) RectRubberBand(cx, cy, Shift);
        if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
      } else if (fRectResizing != ieNone) {
        flx1 = fHPolySel->X1;
        fly1 = fHPolySel->Y1;
        flx2 = fHPolySel->X2;
        fly2 = fHPolySel->Y2;
      }
    } else if (MouseInteract & miSelectZoom) {
      fRectSelecting = true;
      if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
      // The frame drawn for zooming is temporary. The selection is saved here and MouseUp restores
      // it once the zoom is done.
      SaveSelection();
    } else if (MouseInteract & miSelectCircle) {
      LayersFixRotations(-1);
      if (OnBeforeSelectionChange) SwapSelectionBaseFire([&] { OnBeforeSelectionChange(Self()); });
      fSelectMoving = SelectMoveTest(cx, cy, Shift);
      if (fSelectMoving == -1 && !blocked) {
        fCircSelecting = true;
        fHPolySel->Enabled = true;
        if (SelectionAspectRatio == 0) EllipseRubberBand(cx, cy, Shift);
        if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
      }
    } else if (MouseInteract & miSelectMagicWand) {
      LayersFixRotations(-1);
      if (OnBeforeSelectionChange) SwapSelectionBaseFire([&] { OnBeforeSelectionChange(Self()); });
      // The magic wand only checks for a move here; the selecting itself happens in MouseUp.
      fSelectMoving = SelectMoveTest(cx, cy, Shift);
    } else {
      handled = false;
    }
  }
  if (!handled && (Button == mbLeft || (fSelectionOptions & iesoRightButtonSelectLayers)) &&
      (MouseInteract & kLayerModes)) {
    fMovResRotLayerStarted = false;
    fLayerResizing = (MouseInteract & miResizeLayers) ? FindLayerGrip(X, Y) : ieNone;
    // The rotation centre counts as a grip only in rotation mode.
    if (fLayerResizing == ieRotationCenter && !(MouseInteract & miRotateLayers)) fLayerResizing = ieNone;
    if (fLayerResizing != ieNone && fLayerResizing != ieRotationCenter) {
      LayersFixRotations(-1);
      fLyrResizingClientAreaBox = CurrentLayer()->ClientAreaBox;
      DoLayerNotify(fLayersCurrent, ielBeginResizing);
    } else {
      fLayerResizing = ieNone;
      if (MouseInteract & (miMoveLayers | miRotateLayers)) {
        // Rotation mode has three cases: a press on the centre grip moves the centre, one outside
        // the current layer turns it, and one inside falls through to choosing and moving a layer.
        if ((MouseInteract & miRotateLayers) && FindLayerGrip(X, Y) == ieRotationCenter) {
          fMovingRotationCenter = fLayersCurrent;
        } else if ((MouseInteract & miRotateLayers) && !IsPointInsideLayer(X, Y, fLayersCurrent)) {
          fRotatingLayer = fLayersCurrent;
          fRotatingLayerValue = CurrentLayer()->Rotate();
          if (LayersRotationDelayFilterOnPreview) ArmDelayedFilter();
        } else {
          // A negative index means that no layer is under the mouse, and the current one stays. A
          // locked layer can be chosen too, but it gets no move cursor and LayerMotion does not
          // move it.
          fMovingLayer = FindLayerAt(X, Y, true);
          if (fMovingLayer >= 0) {
            SetLayersCurrent(fMovingLayer);
            DoLayerNotify(fLayersCurrent, ielSelected);
            DoLayerNotify(fLayersCurrent, ielBeginMoving);
            if (!Layer(fMovingLayer)->Locked) SetTempCursor(1790, true);
          }
        }
      }
    }
  }
  // There is something to scroll only when the zoomed image exceeds the window in at least one
  // direction.
  if (Button == mbLeft && (MouseInteract & miScroll) && (fZZWW > GetClientWidth() || fZZHH > GetClientHeight()))
    SetTempCursor(1782, true);
  SelectionBase = fSavedSelectionBase;
}

// ---- move --------------------------------------------------------------------------------

void TImagingView::LayerMotion(TShiftState Shift, int32_t X, int32_t Y) {
  const bool alt = (Shift & ssAlt) || ForceALTkey;
  if (fMovingLayer >= 0 && fMovingLayer < LayersCount()) {
    TIELayer* L = Layer(fMovingLayer);
    if (L->Locked) return;
    // The undo step is saved at the first movement and not at the press, so a mere click adds
    // none. The flag keeps it to one step per drag.
    if (!fMovResRotLayerStarted && LayersAutoUndo) Proc()->SaveUndo(ieuLayer);
    fMovResRotLayerStarted = true;
    MouseAutoScroll();
    // Both positions are converted before subtracting, so that rounding errors do not add up. At
    // 200 % with rounding down, moving from 10 over 11 to 12 gives bitmap positions 5, 5, 6 and
    // thus steps of 0 and 1, where converting each single pixel step would give 0 twice.
    const int32_t dx = XScr2Bmp(X) - XScr2Bmp(fPredLX), dy = YScr2Bmp(Y) - YScr2Bmp(fPredLY);
    L->PosX += dx;
    L->PosY += dy;
    // MouseUp reads this to tell a real move from a click, and sends ielMoved only for the former.
    if (dx || dy) fLayerMoved = true;
    SetInteractionHint("X=" + std::to_string(L->PosX) + " Y=" + std::to_string(L->PosY), X, Y, "X=000 Y=000");
    L->FreeCachedLayerMask();
    Update();
    DoLayerNotify(fLayersCurrent, ielMoving);
  } else if (fMovingRotationCenter >= 0 && fMovingRotationCenter < LayersCount()) {
    TIELayer* L = Layer(fMovingRotationCenter);
    // The centre is stored as a fraction of the bitmap's size: 50 on a 200 pixel wide bitmap
    // becomes 0.25. The lower limit of 1 keeps the division valid without a bitmap.
    const int32_t bw = std::max(L->Bitmap ? L->Bitmap->Width() : 1, 1), bh = std::max(L->Bitmap ? L->Bitmap->Height() : 1, 1);
    L->RotateCenterX = double(LayerConvXScr2Bmp(L, X)) / bw;
    L->RotateCenterY = double(LayerConvYScr2Bmp(L, Y)) / bh;
    SetInteractionHint("X=" + std::to_string(int32_t(std::trunc(bw * L->RotateCenterX))) +
                           " Y=" + std::to_string(int32_t(std::trunc(bh * L->RotateCenterY))),
                       X, Y, "X=000 Y=000");
    L->FreeCachedLayerMask();
    Update();
  } else if (fRotatingLayer >= 0 && fRotatingLayer < LayersCount()) {
    TIELayer* L = Layer(fRotatingLayer);
    if (L->Locked) return;
    if (!fMovResRotLayerStarted && LayersAutoUndo) Proc()->SaveUndo(ieuFullLayer);
    fMovResRotLayerStarted = true;
    // Each bitmap pixel of mouse travel turns the layer by a quarter of a degree, so 8 pixels make
    // 2 degrees.
    double a = (XScr2Bmp(X) - XScr2Bmp(fPredLX)) / 4.0, b = (YScr2Bmp(Y) - YScr2Bmp(fPredLY)) / 4.0;
    const int32_t bw = L->Bitmap ? L->Bitmap->Width() : 0, bh = L->Bitmap ? L->Bitmap->Height() : 0;
    const int32_t cx = LayerConvXBmp2Scr(L, int32_t(std::trunc(bw * L->RotateCenterX)));
    const int32_t cy = LayerConvYBmp2Scr(L, int32_t(std::trunc(bh * L->RotateCenterY)));
    // The signs depend on the side of the centre the mouse is on, so that the layer follows the
    // mouse around it. Right of the centre, moving down by 8 pixels changes the angle by -2, left
    // of it by +2.
    if (cx < X) b = -b;
    if (Y < cy) a = -a;
    fRotatingLayerValue += a + b;
    // The running value stays unsnapped, and only the copy is cut to the step. Small movements
    // therefore add up until the next step is reached: with a step of 45, a value of 50 shows 45,
    // and -50 shows -45.
    double r = fRotatingLayerValue;
    if ((Shift & ssShift) && LayersRotateStep != 0) r = std::trunc(r / LayersRotateStep) * LayersRotateStep;
    L->SetRotate(r);
    SetInteractionHint(ShortText(L->Rotate()) + "\xC2\xB0", X, Y, "0000\xC2\xB0");
    L->FreeCachedLayerMask();
    if (LayersRotationDelayFilterOnPreview) ArmDelayedFilter();
    Update();
    DoLayerNotify(fLayersCurrent, ielRotating);
  } else if (fLayerResizing != ieNone) {
    TIELayer* L = CurrentLayer();
    if (L->Locked) return;
    if (!fMovResRotLayerStarted) {
      if (LayersAutoUndo) Proc()->SaveUndo(ieuLayer);
      // A resized size of 0 means that the layer shows at its bitmap's own size.
      const int32_t w = L->ResizedWidth ? L->ResizedWidth : (L->Bitmap ? L->Bitmap->Width() : 0);
      const int32_t h = L->ResizedHeight ? L->ResizedHeight : (L->Bitmap ? L->Bitmap->Height() : 0);
      // Height by width at the start of the drag, 0.75 for 800 x 600, or 0 when there is no width
      // to divide by.
      fLayersResizingAR = w > 0 ? double(h) / w : 0;
    }
    fMovResRotLayerStarted = true;
    MouseAutoScroll();
    LayerGripDrag(fLayerResizing, X, Y, alt);
    SetInteractionHint(std::to_string(L->ResizedWidth) + " x " + std::to_string(L->ResizedHeight), X, Y, "0000 x 0000");
    L->FreeCachedLayerMask();
    Update();
    DoLayerNotify(fLayersCurrent, ielResizing);
  }
}

void TImagingView::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  ViewBase::MouseMove(Shift, X, Y);
  fSavedSelectionBase = SelectionBase;
  SelectionBase = iesbClientArea;
  const bool alt = (Shift & ssAlt) || ForceALTkey;
  int32_t cx, cy;
  ClampToLayerBox(X, Y, cx, cy);
  if (Captured() && fLeftDown) {
    if (MouseInteract & miScroll) {
      SetViewXY(fHSVX1 - int32_t(std::trunc((X - fMouseDownX) * MouseScrollRate)),
                fHSVY1 - int32_t(std::trunc((Y - fMouseDownY) * MouseScrollRate)));
    } else if (fRectResizing != ieNone) {
      MouseAutoScroll();
      // The returned grip replaces the old one, so the drag can continue with a different grip
      // than it began with.
      fRectResizing = SelectionGripDrag(fRectResizing, X, Y, alt || SelectionAspectRatio > 0);
      if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
    } else if (fSelectMoving == -1) {
      if (fRectSelecting) {
        RectRubberBand(cx, cy, Shift);
      } else if (fPolySelecting && fLassoSelecting) {
        MouseAutoScroll();
        Paint();
        TIELayer* L = CurrentLayer();
        PolyAddPoint(fHPolySel, std::clamp(LayerConvXScr2Bmp(L, cx), 0, fIEBitmap->Width()),
                     std::clamp(LayerConvYScr2Bmp(L, cy), 0, fIEBitmap->Height()));
        OutlinePass(iopPlain);
        if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
      } else if (fCircSelecting) {
        EllipseRubberBand(cx, cy, Shift);
      } else {
        // Reached when no selection is being drawn. LayerMotion finds out from its own fields
        // whether a layer, a rotation centre or a grip is being dragged, and does nothing if none
        // is.
        LayerMotion(Shift, X, Y);
      }
    } else {
      if (fSelectionOptions & iesoCanScroll) MouseAutoScroll();
      TIELayer* L = CurrentLayer();
      // The step is measured between clamped points, so the selection stops following once the
      // mouse leaves the layer's box.
      MoveSelectionCore(LayerConvXScr2Bmp(L, cx) - LayerConvXScr2Bmp(L, fPredX),
                        LayerConvYScr2Bmp(L, cy) - LayerConvYScr2Bmp(L, fPredY), fSelectionOptions & iesoCutBorders);
      if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
    }
  } else if (!fPolySelecting) {
    if (MouseInteract & kSelectModes) {
      const TIEGrip g = (Shift & ssShift) ? ieNone : GetGripAt(X, Y);
      // Fires on each such move, with ieNone when the mouse is on no grip.
      if (OnMouseInResizingGrip) SwapSelectionBaseFire([&] { OnMouseInResizingGrip(Self(), g); });
      if (g != ieNone)
        SetTempCursor(GripCursor(g), false);
      else if (SelectMoveTest(X, Y, Shift) == 0)
        SetTempCursor(1790, false);
      else if ((Shift & ssShift) && EnableShiftKey)
        ShowAddingCursor();
      else
        RestoreCursor();
    } else if (MouseInteract & miRotateLayers) {
      if (IsPointInsideLayer(X, Y, fLayersCurrent)) {
        RestoreCursor();
      } else {
        TIELayer* L = CurrentLayer();
        const int32_t bw = L->Bitmap ? L->Bitmap->Width() : 0, bh = L->Bitmap ? L->Bitmap->Height() : 0;
        const int32_t rx = LayerConvXBmp2Scr(L, int32_t(std::trunc(bw * L->RotateCenterX)));
        const int32_t ry = LayerConvYBmp2Scr(L, int32_t(std::trunc(bh * L->RotateCenterY)));
        // One cursor for each quarter around the rotation centre. Exactly level with the centre or
        // in line with it, the last cursor stays.
        if (X < rx && Y < ry) SetTempCursor(1814, false);
        else if (X < rx && Y > ry) SetTempCursor(1811, false);
        else if (X > rx && Y < ry) SetTempCursor(1812, false);
        else if (X > rx && Y > ry) SetTempCursor(1813, false);
      }
    } else if (MouseInteract & (miResizeLayers | miMoveLayers)) {
      TIEGrip g = ieNone;
      // A locked layer offers no resize grips, matching LayerMotion, which refuses to resize it.
      if ((MouseInteract & miResizeLayers) && !CurrentLayer()->Locked) g = FindLayerGrip(X, Y);
      if (g != ieNone && g != ieRotationCenter) {
        SetTempCursor(GripCursor(g), false);
      } else {
        const int32_t l = FindLayerAt(X, Y, true);
        if (l >= 0 && !Layer(l)->Locked && (MouseInteract & miMoveLayers))
          SetTempCursor(1790, false);
        else
          RestoreCursor();
      }
    }
  } else {
    // A polygon drawn click by click: the rubber line follows the mouse.
    if (fRubberLineShown) DrawRubberLine();
    int32_t px = cx, py = cy;
    if (alt && !fHPolySel->Points.empty()) {
      const TIEPoint l = fHPolySel->Points.back();
      if (!(l.x == IESelBreak && l.y == IESelBreak)) SnapTo45Degrees(l.x + fOffX - fViewX, l.y + fOffY - fViewY, px, py);
    }
    fMMoveX = px;
    fMMoveY = py;
    DrawRubberLine();
    fRubberLineShown = true;
    if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
  }
  // Scrolling by mouse position alone, without a button. It needs real movement since the last
  // event.
  if ((MouseInteract & miMovingScroll) && (X != fPredLX || Y != fPredLY) && !Captured()) {
    int32_t mx, my;
    GetMaxViewXY(mx, my);
    const int32_t cw = std::max(GetClientWidth(), 1), ch = std::max(GetClientHeight(), 1);
    const double x = std::clamp(X, 0, cw), y = std::clamp(Y, 0, ch);
    // Maps the place in the window to the scroll range with some overshoot: the left edge gives
    // -0.021 and the right edge 1.029 of the maximum, so both ends are reached shortly before the
    // window's border.
    SetViewXYSmooth(int32_t(std::trunc((x / cw - 0.02) * 1.05 * mx)), int32_t(std::trunc((y / ch - 0.02) * 1.05 * my)));
  }
  if (OnMouseInSel) {
    TIELayer* L = CurrentLayer();
    if (fSelectionMask->IsPointInside(LayerConvXScr2Bmp(L, cx), LayerConvYScr2Bmp(L, cy)))
      SwapSelectionBaseFire([&] { OnMouseInSel(Self()); });
  }
  // While a polygon is drawn click by click, the rubber line's end, possibly snapped by Alt, must
  // stay as it is; the next call needs it for erasing.
  if (!fPolySelecting || fLassoSelecting || Captured()) {
    fMMoveX = cx;
    fMMoveY = cy;
  }
  SelectionBase = fSavedSelectionBase;
  // Stored last, because the branches above use these as the previous position.
  fPredX = cx;
  fPredY = cy;
  fPredLX = X;
  fPredLY = Y;
}

// ---- release -----------------------------------------------------------------------------

void TImagingView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  ViewBase::MouseUp(Button, Shift, X, Y);
  // Read before the flag is cleared: a release whose press did not begin in this view must not
  // scroll it.
  const bool wasLeftDown = fLeftDown;
  if (Button == mbLeft) fLeftDown = false;
  SetInteractionHint("", 0, 0, "");
  int32_t cx, cy;
  ClampToLayerBox(X, Y, cx, cy);
  fSavedSelectionBase = SelectionBase;
  SelectionBase = iesbClientArea;
  const bool moved = cx != fHSX1 || cy != fHSY1;
  bool changed = false;
  const bool add = (Shift & ssShift) && EnableShiftKey;
  // A click zooms only if the mouse did not move. The raw release point is compared with the
  // clamped press point, so the click also has to lie within the layer's box.
  if ((MouseInteract & miZoom) && X == fHSX1 && Y == fHSY1 && !IsEmpty() && (Button == mbLeft || Button == mbRight)) {
    double z = fZoomX;
    if (Button == mbLeft) {
      if (MouseInteract & miScroll) RestoreCursor();
      // From 100 % on, zooming in adds 100; below that the next larger step of the list is taken,
      // so 30 becomes 33 and 75 becomes 100.
      if (z >= 100) {
        z += 100;
      } else {
        for (double s : {2.0, 5.0, 10.0, 25.0, 33.0, 50.0, 75.0, 100.0})
          if (s > z) {
            z = s;
            break;
          }
      }
      if (OnZoomIn) SwapSelectionBaseFire([&] { OnZoomIn(Self(), z); });
    } else {
      // The reverse: from 200 % on 100 is taken off, below that the next smaller step is used, so
      // 150 becomes 100. The lowest step is 2.
      if (z >= 200) {
        z -= 100;
      } else {
        double nz = 2;
        for (double s : {100.0, 75.0, 50.0, 33.0, 25.0, 10.0, 5.0, 2.0})
          if (s < z) {
            nz = s;
            break;
          }
        z = nz;
      }
      if (OnZoomOut) SwapSelectionBaseFire([&] { OnZoomOut(Self(), z); });
    }
    if (z != fZoomX || z != fZoomY) ZoomAt(X, Y, z, false);
    fPolySelecting = false;
  } else if (Button == mbLeft && (MouseInteract & miScroll) && (fZZWW > GetClientWidth() || fZZHH > GetClientHeight())) {
    if (wasLeftDown)
      SetViewXY(fHSVX1 - int32_t(std::trunc((X - fMouseDownX) * MouseScrollRate)),
                fHSVY1 - int32_t(std::trunc((Y - fMouseDownY) * MouseScrollRate)));
    RestoreCursor();
  } else if (Button == mbLeft) {
    if (MouseInteract & miSelectZoom) {
      // Zooms only if a frame was really drawn. The saved selection is brought back in either
      // case.
      if (fRectSelecting && fSel && fHPolySel->Count() > 0) {
        double z = fZoomX;
        if (OnZoomIn) SwapSelectionBaseFire([&] { OnZoomIn(Self(), z); });
        ZoomSelection(ZoomSelectionAspectRatio);
      }
      fRectSelecting = false;
      RestoreSelection(true, iersMoveToAdapt);
    } else if (MouseInteract & miSelect) {
      if (moved || fRectResizing != ieNone || fSelectMoving != -1) {
        if (fRectSelecting || fRectResizing != ieNone) {
          // Without Shift the old mask is emptied before EndSelect, so that the new outline
          // replaces it; with Shift the old area stays and the new one joins it.
          if (!add) fSelectionMask->Empty();
          EndSelect();
        }
        fRectSelecting = false;
        fRectResizing = ieNone;
        if (fIsNavigator) {
          Invalidate();
        } else {
          fUpdateReason = ieurSelectionChanged;
          Update();
        }
        // Only noted here. OnSelectionChange fires near the end, when the drag state has been
        // reset.
        changed = true;
      } else if (fSel && !(fSelectionOptions & iesoDisableOneClickDeselect)) {
        DeSelect();
        changed = true;
      }
    } else if (MouseInteract & miSelectCircle) {
      // With a fixed aspect ratio a click without movement has drawn no ellipse, so it deselects.
      // Without one the band already began at the press and is finished in the other branch.
      if (!moved && fSelectMoving == -1 && SelectionAspectRatio != 0) {
        if (!(fSelectionOptions & iesoDisableOneClickDeselect)) {
          DeSelect();
          changed = true;
        }
      } else {
        if (fCircSelecting) {
          if (!add) fSelectionMask->Empty();
          EndSelect();
        }
        fCircSelecting = false;
        fUpdateReason = ieurSelectionChanged;
        Update();
        changed = true;
      }
    } else if ((MouseInteract & miSelectPolygon) && !(MouseInteract & miSelectLasso)) {
      // A release does not end the polygon; further clicks add points until a double-click or, if
      // enabled, the right button finishes it. Only a moved selection counts as a change here.
      if (fSelectMoving != -1) changed = true;
      fUpdateReason = ieurSelectionChanged;
      Update();
    } else if (MouseInteract & miSelectMagicWand) {
      if (fSelectMoving == -1) {
        if (!((fSelectionOptions & iesoDisableNewSelection) && fSel)) {
          SetTempCursor(-11, true);
          SelectMagicWand(X, Y, add ? iespAdd : iespReplace);
          RestoreCursor();
          changed = true;
        }
      } else {
        changed = true;
      }
      fUpdateReason = ieurSelectionChanged;
      Update();
    } else if (MouseInteract & miSelectLasso) {
      // A lasso without movement is a click and deselects. The single point it began with is given
      // up by the reset further down.
      if (!moved && fSelectMoving == -1) {
        if (!(fSelectionOptions & iesoDisableOneClickDeselect)) {
          DeSelect();
          changed = true;
        }
      } else {
        if (fPolySelecting) {
          if (!add) fSelectionMask->Empty();
          EndSelect();
        }
        fLassoSelecting = false;
        fPolySelecting = false;
        fUpdateReason = ieurSelectionChanged;
        Update();
        changed = true;
      }
    }
  }
  if (Button == mbLeft) {
    if (fRectMoving) {
      fSelectionMask->Empty();
      EndSelect();
      fRectMoving = false;
    }
    if (fMovingLayer >= 0) {
      RestoreCursor();
      if (fLayerMoved) DoLayerNotify(fLayersCurrent, ielMoved);
      Invalidate();
    }
    if (fRotatingLayer >= 0) {
      if (moved || X != fMouseDownX || Y != fMouseDownY) DoLayerNotify(fLayersCurrent, ielRotated);
      Invalidate();
    } else if (fMovingRotationCenter >= 0) {
      Invalidate();
    }
    // In rotation mode a click without movement chooses the layer under the mouse, which is how
    // another layer becomes the one to rotate.
    if ((MouseInteract & miRotateLayers) && X == fMouseDownX && Y == fMouseDownY) {
      const int32_t l = FindLayerAt(X, Y, true);
      if (l >= 0) {
        SetLayersCurrent(l);
        DoLayerNotify(fLayersCurrent, ielSelected);
      }
    }
    if (fLayerResizing != ieNone) {
      // The started flag is set at the first real drag step, so a mere click on a grip sends no
      // ielResized.
      if (fMovResRotLayerStarted) DoLayerNotify(fLayersCurrent, ielResized);
      Update();
    }
    // All drag states end here, after the notifications above have used them.
    fMovingLayer = fRotatingLayer = fMovingRotationCenter = -1;
    fLayerResizing = ieNone;
    fMovResRotLayerStarted = false;
    fRectSelecting = fCircSelecting = false;
    // A polygon drawn click by click must survive the release of the button; a lasso ends with it.
    if (!fPolySelecting || fLassoSelecting) {
      fPolySelecting = false;
      fLassoSelecting = false;
    }
    fRectResizing = ieNone;
    fSelectMoving = -1;
    if (changed && OnSelectionChange) SwapSelectionBaseFire([&] { OnSelectionChange(Self()); });
  }
  if (Button == mbRight && (fSelectionOptions & iesoRightButtonTerminatePolySelect) && fPolySelecting) {
    fRubberLineShown = false;
    FinishPolygonSelection(Shift & ssShift, false);
  }
  // Undoes what MouseDown set for the duration of the press. OnSelectionChange above may have
  // altered the saved base, and that value is the one taken over.
  fZoomFilter = fSaveZoomFilter;
  SelectionBase = fSavedSelectionBase;
}

void TImagingView::DblClick() {
  ViewBase::DblClick();
  if (fPolySelecting && !fLassoSelecting) {
    // The line will not be on the window any more, so the next MouseMove must not try to erase it.
    fRubberLineShown = false;
    // A double-click event carries no shift state, so the keyboard is asked directly.
    FinishPolygonSelection(KeyboardShift() & ssShift, true);
  }
}

void TImagingView::KeyDown(uint16_t& Key, TShiftState Shift) {
  ViewBase::KeyDown(Key, Shift);
  // Shows the adding cursor as soon as Shift goes down, without waiting for the mouse to move;
  // KeyUp takes it back.
  if ((Shift & ssShift) && EnableShiftKey) ShowAddingCursor();
}

void TImagingView::KeyUp(uint16_t& Key, TShiftState Shift) {
  ViewBase::KeyUp(Key, Shift);
  if (!(Shift & ssShift) && EnableShiftKey) RestoreCursor();
}

}  // namespace IEViews
