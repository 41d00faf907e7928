/*
 * Answers metric queries from constants, apart from the screen size, which is asked for anew at
 * each query, and the swap flag, which SetSwapButtons changes.
 */
#include "platform/SystemMetrics.h"

#include <atomic>

#include "platform/ScreenSize.h"

namespace PlatformMetrics {
namespace {

// Atomic, so it can be set on one thread while others ask for metrics.
std::atomic<bool> GSwapButtons{false};

}  // namespace

int32_t GetSystemMetrics(int32_t Index) {
  switch (Index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      int32_t w = 0, h = 0;
      PlatformScreen::GetScreenSize(w, h);
      return Index == SM_CXSCREEN ? w : h;
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
      return 17;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_SWAPBUTTON:
      return GSwapButtons.load() ? 1 : 0;
    case SM_CMOUSEBUTTONS:
      return 3;
    case SM_MOUSEWHEELPRESENT:
      return 1;
    case SM_REMOTESESSION:
      return 0;
    default:
      // 0 is a real answer too, so callers cannot tell an unknown index by it.
      return 0;
  }
}

void SetSwapButtons(bool Value) { GSwapButtons.store(Value); }

}  // namespace PlatformMetrics
