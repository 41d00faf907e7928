// The one table of system metrics: a background worker has no display to ask, so every
// caller reads the facts of a plain desktop from here (96 dpi, 24 bits per pixel, edges
// and borders, scroll bar size, no remote session, new-style controls).
#pragma once

#include <cstdint>

namespace PlatformMetrics {

// Metric indexes under the platform's numbers.
enum : int32_t {
  SM_CXSCREEN = 0,
  SM_CYSCREEN = 1,
  SM_CXVSCROLL = 2,
  SM_CYHSCROLL = 3,
  SM_CXBORDER = 5,
  SM_CYBORDER = 6,
  SM_CYVTHUMB = 9,
  SM_CXHTHUMB = 10,
  SM_CYVSCROLL = 20,
  SM_CXHSCROLL = 21,
  SM_SWAPBUTTON = 23,
  SM_CXDOUBLECLK = 36,
  SM_CYDOUBLECLK = 37,
  SM_CXEDGE = 45,
  SM_CYEDGE = 46,
  SM_CMOUSEBUTTONS = 43,
  SM_MOUSEWHEELPRESENT = 75,
  SM_REMOTESESSION = 0x1000,
};

// The metric's value; 0 for an index the table does not hold.
int32_t GetSystemMetrics(int32_t Index);

// Display facts.
constexpr int32_t ScreenDPI = 96;
constexpr int32_t ScreenBitsPerPixel = 24;
constexpr uint32_t DoubleClickTime = 500;  // ms
constexpr int32_t WheelDelta = 120;        // one notch
// The platform's new-style (3-D, client edge) controls are in use.
constexpr bool NewStyleControls = true;

// Swapped mouse buttons (the user's left-hand setting); off unless a test sets it.
void SetSwapButtons(bool Value);

}  // namespace PlatformMetrics
