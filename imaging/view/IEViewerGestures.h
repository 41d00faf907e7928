// The touch gestures an image view reacts to: one options object per gesture (pan to
// scroll, pinch to zoom, rotate the current layer, pan to move the current layer), each
// with its switch, inertia, multiplier, limits and snapping. Pan and layer move exclude
// each other: enabling one switches the other off.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/core/IEBaseTypes.h"

class TIEGestureOptions {
 public:
  virtual ~TIEGestureOptions() = default;
  bool Enabled() const { return fEnabled; }
  // True switches off every options object this one disables.
  void SetEnabled(bool Value);
  bool Inertia = false;
  double Multiplier = 1.0;
  bool SnapValues = false;
  double SnapDelta = 0;
  // The options that enabling this one switches off.
  std::vector<TIEGestureOptions*> Disables;

 private:
  bool fEnabled = false;
};

// Limits of a scroll or layer position: x within Left..Right, y within Top..Bottom.
class TIEGesturePanOptions : public TIEGestureOptions {
 public:
  TIERect BoundingBox{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()};
};
class TIEGestureLayerMoveOptions : public TIEGesturePanOptions {};

// Limits of a zoom (percent) or an angle (degrees).
class TIEGestureZoomOptions : public TIEGestureOptions {
 public:
  double Min = 1.0, Max = 8000.0;
};
class TIEGestureLayerRotateOptions : public TIEGestureZoomOptions {};

class TIEViewerGestures {
 public:
  TIEViewerGestures();
  TIEViewerGestures(const TIEViewerGestures&) = delete;
  TIEViewerGestures& operator=(const TIEViewerGestures&) = delete;

  TIEGesturePanOptions* Pan() { return &fPan; }
  TIEGestureZoomOptions* Zoom() { return &fZoom; }
  TIEGestureLayerRotateOptions* LayerRotate() { return &fLayerRotate; }
  TIEGestureLayerMoveOptions* LayerMove() { return &fLayerMove; }
  // Any of the four is enabled.
  bool Enabled() const;

 private:
  TIEGesturePanOptions fPan;
  TIEGestureZoomOptions fZoom;
  TIEGestureLayerRotateOptions fLayerRotate;
  TIEGestureLayerMoveOptions fLayerMove;
};

enum TIEGestureFlag : uint8_t { iegfBegin = 1, iegfInertia = 2, iegfEnd = 4 };
using TIEGestureFlags = uint8_t;  // a set of TIEGestureFlag bits
enum TIEGestureID : uint8_t {
  iegiBegin, iegiEnd, iegiZoom, iegiPan, iegiRotate, iegiTwoFingerTap, iegiPressAndTap
};
struct TIESmallPoint {
  int16_t X = 0, Y = 0;
};
class TObject;
// Every gesture message before the view acts on it; Handled stops the view's own handling.
using TIEImagingGestureEvent =
    std::function<void(TObject* Sender, TIEGestureFlags Flags, TIEGestureID ID, TIESmallPoint Location, int32_t Value,
                       int32_t InertiaX, int32_t InertiaY, int32_t PressAndTapDistance, bool& Handled)>;

// The platform has no touch functions, so views leave gesture messages alone unless the
// toolkit's gesture source is switched on (tests, tools).
void UseToolkitGestureSource(bool Value);
bool ViewGesturesAvailable();
