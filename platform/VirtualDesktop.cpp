/*
 * Holds a desktop in memory: a pixel buffer, a foreground window record and a cursor position,
 * shared by all threads under one lock. Calls that touch pixels first run Fit, which matches the
 * buffer to the current screen size. ArrowPixel reads constant data and takes no lock.
 */
#include "platform/VirtualDesktop.h"

#include <mutex>

#include "platform/ScreenSize.h"

namespace {

std::mutex gLock;
std::vector<uint32_t> gPixels;
int32_t gWidth = 0, gHeight = 0;
bool gHasWindow = false;
TDesktopWindow gWindow;
int32_t gCursorX = 0, gCursorY = 0;

// Keeps the screen at the size the environment gives.
void Fit() {
  // The caller must hold gLock. A size change wipes the picture to white; an unchanged size keeps
  // it.
  int32_t w = 0, h = 0;
  PlatformScreen::GetScreenSize(w, h);
  if (w == gWidth && h == gHeight) return;
  gWidth = w > 0 ? w : 0;
  gHeight = h > 0 ? h : 0;
  gPixels.assign(size_t(gWidth) * size_t(gHeight), 0xFFFFFF);
}

// An arrow: a black outline around a white body, the tip at (0, 0).
const char* const kArrow[VirtualDesktop::kArrowSize] = {
    "1...........", "11..........", "121.........", "1221........", "12221.......", "122221......",
    "1222221.....", "12222221....", "122221111...", "12121.......", "11.121......", "1...11......",
};

}  // namespace

namespace VirtualDesktop {

void ScreenSize(int32_t& Width, int32_t& Height) {
  std::lock_guard<std::mutex> l(gLock);
  Fit();
  Width = gWidth;
  Height = gHeight;
}

uint32_t Pixel(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> l(gLock);
  Fit();
  if (x < 0 || y < 0 || x >= gWidth || y >= gHeight) return 0xFFFFFF;
  // Rows lie one after another: at width 800, (5, 2) is index 1605.
  return gPixels[size_t(y) * size_t(gWidth) + size_t(x)];
}

void SetPixel(int32_t x, int32_t y, uint32_t RGB) {
  std::lock_guard<std::mutex> l(gLock);
  Fit();
  if (x < 0 || y < 0 || x >= gWidth || y >= gHeight) return;
  gPixels[size_t(y) * size_t(gWidth) + size_t(x)] = RGB & 0xFFFFFF;
}

// Fn runs with gLock held, so it must not call the locking functions here: the mutex is not
// recursive.
void Paint(uint32_t (*Fn)(int32_t x, int32_t y)) {
  std::lock_guard<std::mutex> l(gLock);
  Fit();
  for (int32_t y = 0; y < gHeight; ++y)
    for (int32_t x = 0; x < gWidth; ++x) gPixels[size_t(y) * size_t(gWidth) + size_t(x)] = Fn(x, y) & 0xFFFFFF;
}

bool ForegroundWindow(TDesktopWindow& Window) {
  std::lock_guard<std::mutex> l(gLock);
  // Without a window the caller's record stays untouched.
  if (gHasWindow) Window = gWindow;
  return gHasWindow;
}

void SetForegroundWindow(const TDesktopWindow* Window) {
  std::lock_guard<std::mutex> l(gLock);
  // Null means no foreground window; otherwise the record is copied.
  gHasWindow = Window != nullptr;
  if (Window) gWindow = *Window;
}

void CursorPos(int32_t& x, int32_t& y) {
  std::lock_guard<std::mutex> l(gLock);
  x = gCursorX;
  y = gCursorY;
}

void SetCursorPos(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> l(gLock);
  // Not limited to the screen, so positions outside it are kept.
  gCursorX = x;
  gCursorY = y;
}

// Answers 0 for transparent or outside, 1 for black, 2 for white: (1, 2) is the middle of "121",
// so 2.
uint8_t ArrowPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= kArrowSize || y >= kArrowSize) return 0;
  const char c = kArrow[y][x];
  return c == '1' ? 1 : c == '2' ? 2 : 0;
}

}  // namespace VirtualDesktop
