// The small types a view needs for its transitions: the effect and timing enumerations
// (defined with the frame engine), the pan-zoom paths and the transition's events.
#pragma once

#include <cstdint>
#include <functional>

namespace PlatformUI {
class TComponent;
}
namespace Platform {
class TPlatformBitmap;
}
class TIETimedTransitionEffects;

enum TIETransitionType : uint8_t;
enum TIETransitionTiming : uint8_t;

// The named paths of the pan-zoom effect (GetPanZoomRects).
enum TIEPanZoomType : uint8_t {
  iepzPanTopLeftToBottomRight, iepzPanTopRightToBottomLeft, iepzPanBottomLeftToTopRight, iepzPanBottomRightToTopLeft,
  iepzPanTopLeftToCenter, iepzPanTopRightToCenter, iepzPanBottomLeftToCenter, iepzPanBottomRightToCenter,
  iepzPanCenterToTopLeft, iepzPanCenterToTopRight, iepzPanCenterToBottomLeft, iepzPanCenterToBottomRight,
  iepzPanLeftToRightOrTopToBottom, iepzPanLeftToCenterOrTopToCenter, iepzPanRightToCenterOrBottomToCenter,
  iepzPanRightToLeftOrBottomToTop, iepzPanCenterToLeftToOrCenterToTop, iepzPanCenterToRightOrCenterToBottom,
  iepzZoomInToTopLeft, iepzZoomInToTopRight, iepzZoomInToCenter, iepzZoomInToBottomLeft, iepzZoomInToBottomRight,
  iepzZoomOutFromTopLeft, iepzZoomOutFromTopRight, iepzZoomOutFromCenter, iepzZoomOutFromBottomLeft,
  iepzZoomOutFromBottomRight, iepzFullZoomInToTopLeft, iepzFullZoomInToTop, iepzFullZoomInToTopRight,
  iepzFullZoomInToLeft, iepzFullZoomInToCenter, iepzFullZoomInToRight, iepzFullZoomInToBottomLeft,
  iepzFullZoomInToBottom, iepzFullZoomInToBottomRight, iepzFullZoomOutFromTopLeft, iepzFullZoomOutFromTop,
  iepzFullZoomOutFromTopRight, iepzFullZoomOutFromLeft, iepzFullZoomOutFromCenter, iepzFullZoomOutFromRight,
  iepzFullZoomOutFromBottomLeft, iepzFullZoomOutFromBottom, iepzFullZoomOutFromBottomRight
};
constexpr int32_t IEPanZoomTypeCount = 46;

using TIETransitionStopEvent = std::function<void(PlatformUI::TComponent* Sender)>;
// Before each timer frame, with the step that frame shows.
using TIETransitionStepEvent = std::function<void(PlatformUI::TComponent* Sender, int32_t Step)>;
// After each timer frame, with the composed frame (the target shot, step 1024, at the end).
using TIEOnTransitionPaint = std::function<void(PlatformUI::TComponent* Sender, Platform::TPlatformBitmap* Bitmap,
                                                TIETimedTransitionEffects* Transition, int32_t Step)>;
