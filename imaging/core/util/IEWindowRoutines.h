// The view routines that talk to a view's window: its scroll bars (plain, or flat when the
// view draws them flat) and the state of the primary mouse button.
#pragma once

#include <cstdint>

#include "platform/Windows.h"

// One scroll-bar update of range, page and position (SIF_RANGE | SIF_PAGE | SIF_POS).
void SetScrollBarInfo(PlatformUI::HWND Handle, int32_t Bar, int32_t Min, int32_t Max, int32_t Page, int32_t Pos,
                      bool Redraw, bool Flat);
void SetScrollBarRange(PlatformUI::HWND Handle, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool Flat);
void SetScrollBarPos(PlatformUI::HWND Handle, int32_t Bar, int32_t Pos, bool Redraw, bool Flat);
// Value: the arrows to disable (ESB_*).
bool EnableScrollBarEx(PlatformUI::HWND Handle, int32_t Bar, uint32_t Value, bool Flat);
bool ShowScrollBarEx(PlatformUI::HWND Handle, int32_t Bar, bool Value, bool Flat);
// The left button, or the right one when the buttons are swapped.
bool IsPrimaryMouseButtonDown();
