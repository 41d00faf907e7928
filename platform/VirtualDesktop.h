// The desktop that screen capture reads: one process-wide screen of DN_SCREEN_SIZE pixels
// (0x00RRGGBB, white until set), an optional foreground window (its frame and client
// rectangles in screen coordinates, maximised or not), the pointer position and the built-in
// arrow pointer. Tests set it; without a desktop session nothing else paints it.
#pragma once

#include <cstdint>
#include <vector>

struct TDesktopRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TDesktopWindow {
  TDesktopRect Frame, Client;  // screen coordinates
  bool Maximised = false;
};

namespace VirtualDesktop {
void ScreenSize(int32_t& Width, int32_t& Height);
// Pixel (x, y) of the screen; white outside it.
uint32_t Pixel(int32_t x, int32_t y);
void SetPixel(int32_t x, int32_t y, uint32_t RGB);
// Every pixel from Fn(x, y); the screen takes the size DN_SCREEN_SIZE gives now.
void Paint(uint32_t (*Fn)(int32_t x, int32_t y));
// False when there is no foreground window.
bool ForegroundWindow(TDesktopWindow& Window);
void SetForegroundWindow(const TDesktopWindow* Window);  // null: none
void CursorPos(int32_t& x, int32_t& y);
void SetCursorPos(int32_t x, int32_t y);
// The arrow pointer: Size x Size, 0 transparent, 1 black, 2 white; its hot spot at (0, 0).
constexpr int32_t kArrowSize = 12;
uint8_t ArrowPixel(int32_t x, int32_t y);
}  // namespace VirtualDesktop
