/*
 * Copies an area of the virtual desktop into a TImagingIO's working bitmap pixel by pixel and can
 * draw the arrow pointer over it. The switch reduces the chosen source to an origin, a size and a
 * pointer position, and the code after it is the same for all sources. Once the working bitmap is
 * prepared, every exit calls DoFinishWork.
 */
#include "imaging/io/frontend/ImagingIOCapture.h"

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "platform/VirtualDesktop.h"

void CaptureFromScreen(TImagingIO& IO, TIECSSource Source, int32_t MouseCursor) {
  if (IO.HandOver([&IO, Source, MouseCursor] { CaptureFromScreen(IO, Source, MouseCursor); })) return;
  if (!IO.PrepareWorkingBitmap()) return;
  int32_t px = 0, py = 0;
  VirtualDesktop::CursorPos(px, py);
  const int32_t hotX = 0, hotY = 0;  // the arrow's tip
  int32_t sw = 0, sh = 0;
  VirtualDesktop::ScreenSize(sw, sh);
  // The source: screen origin of the window's device context (OrgX, OrgY), the area's
  // origin in it (X0, Y0), its size, and the pointer in the area's coordinates.
  int32_t orgX = 0, orgY = 0, x0 = 0, y0 = 0, width = 0, height = 0, ptX = 0, ptY = 0;
  TDesktopWindow w;
  switch (Source) {
    case iecsScreen:
    case iecsPrimary:
      width = sw, height = sh;
      ptX = px - hotX, ptY = py - hotY;
      break;
    case iecsForegroundWindow: {
      if (!VirtualDesktop::ForegroundWindow(w)) {
        IO.DoFinishWork();
        return;
      }
      const TDesktopRect& r = w.Frame;
      orgX = r.Left, orgY = r.Top;
      if (w.Maximised) {
        // A maximised window's frame lies partly off the screen: only what is on it.
        x0 = r.Left < 0 ? -r.Left : 0;
        y0 = r.Top < 0 ? -r.Top : 0;
        // With a frame from -8 to 1928, x0 is 8 and the width 1920, so copying starts at screen
        // column -8 + 8 = 0.
        width = r.Right - x0;
        height = r.Bottom - y0;
      } else {
        width = r.Right - r.Left;
        height = r.Bottom - r.Top;
      }
      ptX = px - r.Left - hotX, ptY = py - r.Top - hotY;
      break;
    }
    case iecsForegroundWindowClient:
      if (!VirtualDesktop::ForegroundWindow(w)) {
        IO.DoFinishWork();
        return;
      }
      x0 = w.Client.Left, y0 = w.Client.Top;
      width = w.Client.Right - w.Client.Left;
      height = w.Client.Bottom - w.Client.Top;
      ptX = px - x0 - hotX, ptY = py - y0 - hotY;
      break;
  }
  // The product is taken in 64 bits because two large int32_t sides could overflow. Refusing here
  // leaves the old picture in place.
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > IEMaxImagePixels()) {
    IO.DoFinishWork();
    return;
  }
  TIEBitmap* bmp = IO.IEBitmap();
  if (!bmp->Allocate(width, height, ie24RGB)) {
    IO.DoFinishWork();
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = bmp->ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = VirtualDesktop::Pixel(orgX + x0 + x, orgY + y0 + y);
      // The low byte is stored first: v = 0x112233 gives the bytes 33, 22, 11 in hex.
      d[3 * x] = uint8_t(v), d[3 * x + 1] = uint8_t(v >> 8), d[3 * x + 2] = uint8_t(v >> 16);
    }
  }
  if (MouseCursor != -1) {
    // Whatever cursor is asked for, the arrow is drawn.
    for (int32_t y = 0; y < VirtualDesktop::kArrowSize; ++y)
      for (int32_t x = 0; x < VirtualDesktop::kArrowSize; ++x) {
        const uint8_t a = VirtualDesktop::ArrowPixel(x, y);
        const int32_t tx = ptX + x, ty = ptY + y;
        // Arrow value 0 is transparent, 1 black and other values white. Parts of the arrow outside
        // the area are clipped, or they would be written outside the bitmap.
        if (!a || tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
        uint8_t* d = bmp->ScanLine(ty) + 3 * tx;
        d[0] = d[1] = d[2] = a == 1 ? 0 : 255;
      }
  }
  IO.Params().SetDpiX(GetIEGlobalSettings().SystemDPIX);
  IO.Params().SetDpiY(GetIEGlobalSettings().SystemDPIY);
  IO.Update();
  IO.DoFinishWork();
}
