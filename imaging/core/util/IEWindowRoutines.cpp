/*
 * Passes scroll-bar changes on to the flat or the plain platform calls, as the Flat argument of
 * each call says, and reads the primary mouse button. The setters share one helper that fills the
 * scroll record; its mask tells the platform which fields count.
 */
#include "imaging/core/util/IEWindowRoutines.h"

#include "platform/SystemMetrics.h"

using namespace PlatformUI;

namespace {

void SetInfo(HWND Handle, int32_t Bar, uint32_t Mask, int32_t Min, int32_t Max, int32_t Page, int32_t Pos, bool Redraw,
             bool Flat) {
  TScrollInfo si;
  si.Size = sizeof(TScrollInfo);
  si.Mask = Mask;
  si.Min = Min;
  si.Max = Max;
  si.Page = uint32_t(Page);
  si.Pos = Pos;
  if (Flat)
    FlatSB_SetScrollInfo(Handle, Bar, si, Redraw);
  else
    SetScrollInfo(Handle, Bar, si, Redraw);
}

}  // namespace

void SetScrollBarInfo(HWND Handle, int32_t Bar, int32_t Min, int32_t Max, int32_t Page, int32_t Pos, bool Redraw,
                      bool Flat) {
  SetInfo(Handle, Bar, SIF_RANGE | SIF_PAGE | SIF_POS, Min, Max, Page, Pos, Redraw, Flat);
}

void SetScrollBarRange(HWND Handle, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool Flat) {
  // The zeros for page and position are ignored, as the mask names only the range.
  SetInfo(Handle, Bar, SIF_RANGE, Min, Max, 0, 0, Redraw, Flat);
}

void SetScrollBarPos(HWND Handle, int32_t Bar, int32_t Pos, bool Redraw, bool Flat) {
  SetInfo(Handle, Bar, SIF_POS, 0, 0, 0, Pos, Redraw, Flat);
}

bool EnableScrollBarEx(HWND Handle, int32_t Bar, uint32_t Value, bool Flat) {
  return Flat ? FlatSB_EnableScrollBar(Handle, Bar, Value) : EnableScrollBar(Handle, Bar, Value);
}

bool ShowScrollBarEx(HWND Handle, int32_t Bar, bool Value, bool Flat) {
  return Flat ? FlatSB_ShowScrollBar(Handle, Bar, Value) : ShowScrollBar(Handle, Bar, Value);
}

bool IsPrimaryMouseButtonDown() {
  // GetAsyncKeyState reports physical buttons, so a swap has to be resolved here.
  const int32_t vk = PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  // The top bit means "down now", which makes the signed result negative.
  return GetAsyncKeyState(vk) < 0;
}
