// Options a view keeps for its scroll bars and for the mouse wheel.
#pragma once

#include <cstdint>

// Line and page steps of a view's scroll bars (-1: worked out from the view's size), and
// whether the view follows the thumb while it is dragged.
class TIEScrollBarParams {
 public:
  int32_t LineStep = -1;
  int32_t PageStep = -1;
  bool Tracking = true;
};

enum TIEMouseWheelParamsAction : uint8_t { iemwNone, iemwVScroll, iemwZoom, iemwNavigate };
enum TIEMouseWheelParamsVariation : uint8_t { iemwAbsolute, iemwPercentage };
enum TIEMouseWheelParamsZoomPosition : uint8_t { iemwCenter, iemwMouse };

// What one notch of the mouse wheel does in a view, and by how much.
class TIEMouseWheelParams {
 public:
  explicit TIEMouseWheelParams(TIEMouseWheelParamsAction DefaultAction) : Action(DefaultAction) {}
  bool InvertDirection = false;
  TIEMouseWheelParamsAction Action;
  TIEMouseWheelParamsVariation Variation = iemwPercentage;
  int32_t Value = 8;
  TIEMouseWheelParamsZoomPosition ZoomPosition = iemwCenter;
};
