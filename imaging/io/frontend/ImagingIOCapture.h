// Screen capture into a TImagingIO's working bitmap (24-bit) from the virtual desktop
// (platform/VirtualDesktop.h): the whole screen, the primary monitor, the foreground window
// with its frame, or its client area; any MouseCursor but -1 draws the arrow pointer.
#pragma once

#include <cstdint>

class TImagingIO;

enum TIECSSource { iecsScreen, iecsPrimary, iecsForegroundWindow, iecsForegroundWindowClient };

// Without a foreground window (for the window sources) the working bitmap stays as it was;
// the finish notification is given either way. With an attached bitmap and AsyncMode the
// capture runs on an I/O thread.
void CaptureFromScreen(TImagingIO& IO, TIECSSource Source, int32_t MouseCursor);
