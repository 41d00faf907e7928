// The desktop's drag loop and its drop-target registry, in-process. Windows are handles
// (numbers) that a drop target is registered under. There is no pointer and no keyboard:
// a drag runs the steps of a drag script (set by a test, or read from the file that
// DN_DRAG_SCRIPT names when the drag starts), and without a script it ends at once as
// cancelled.
//
// Script: one step per line, '#' starts a comment, words separated by blanks, names with
// blanks in double quotes.
//   keys K[+K...]      the keys and buttons held from now on: left right middle shift ctrl
//                      alt, or none (a drag starts with the left button held)
//   escape             Escape is pressed before the next question to the source
//   wait MS            a pause of MS milliseconds (at most 10000); on the virtual clock of
//                      Clock.h the clock moves on instead and the timers due meanwhile fire
//   target NAME [accept FMT[,FMT...]] [effect N] [feedback FMT=VALUE ...]
//                      declares a scripted drop target: it accepts a data object that offers
//                      one of the formats (registered names or numbers; none given: any),
//                      answers effect N (or the effect the keys choose) within the allowed
//                      ones, and on the drop writes each feedback value as a DWORD into the
//                      data object
//   over X Y [hwnd H | target NAME]   the pointer (and the cursor position of Windows.h)
//                      moves to screen point X, Y over a registered window, a scripted
//                      target, or (with neither) over the window the hit test of Windows.h
//                      finds there: its target, or its nearest ancestor's (none: no target)
//   drop               the buttons are released
// After the last step the buttons are released. Each step asks the source whether to go on
// (with the Escape and key states), then tells the target under the pointer (enter, over,
// leave) and hands its effect to the source's feedback. A released button lets the source
// answer drop: the target under the pointer gets the drop when its last effect allowed one,
// else the drag is cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Ole.h"

namespace Ole {

using HWND = uintptr_t;

// Per thread: the first call answers S_OK, later ones S_FALSE; nothing else happens.
HRESULT OleInitialize();
void OleUninitialize();
int32_t OleInitializeCount();

HRESULT RegisterDragDrop(HWND Wnd, IDropTarget* Target);
HRESULT RevokeDragDrop(HWND Wnd);
// The target registered for the window (a counted reference), nil when none.
IDropTarget* RegisteredDropTarget(HWND Wnd);

// Runs a drag; DRAGDROP_S_DROP or DRAGDROP_S_CANCEL (or a failure the source answered).
// *Effect receives the effect of the drop (0 when cancelled).
HRESULT DoDragDrop(IDataObject* DataObj, IDropSource* DropSource, int32_t OKEffects, int32_t* Effect);

// The script of later drags (process-wide); nullopt falls back to DN_DRAG_SCRIPT.
void SetDragScript(std::optional<std::string> Script);
// Checks a script; empty when it is well-formed, else the first error with its line.
std::string CheckDragScript(const std::string& Script);

}  // namespace Ole
