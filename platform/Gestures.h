// The touch-gesture source of the headless windows. Gestures come in as 48-byte records
// (a test's, a tool's or a fuzzer's bytes, little-endian, the layout of TGestureInfo),
// each one delivered as WM_GESTURE to its window with a gesture-information handle the
// window reads with GetGestureInfo and closes; the gesture configuration a window asks
// for (SetGestureConfig, UnregisterTouchWindow) is stored per window and written to the
// gesture log, so tests read what a control configured.
//
//  - A record's Size must be 48; its target is the window it names, else the window under
//    its location (screen coordinates); a record with neither is refused.
//  - A record of id GID_BEGIN first sends WM_GESTURENOTIFY (LParam: the location) so the
//    window can configure its gestures; every record then sends WM_GESTURE (WParam: the
//    id, LParam: the handle). A handle the window left open is closed after the message,
//    so none outlives its message.
//  - Nothing is filtered by the configuration: the window gets what the records say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Windows.h"

namespace PlatformUI {

enum : uint32_t {
  GID_BEGIN = 1,
  GID_END = 2,
  GID_ZOOM = 3,
  GID_PAN = 4,
  GID_ROTATE = 5,
  GID_TWOFINGERTAP = 6,
  GID_PRESSANDTAP = 7,
};
enum : uint32_t { GF_BEGIN = 1, GF_INERTIA = 2, GF_END = 4 };
enum : uint32_t {
  GC_ALLGESTURES = 0x1,
  GC_ZOOM = 0x1,
  GC_PAN = 0x1,
  GC_PAN_WITH_SINGLE_FINGER_VERTICALLY = 0x2,
  GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY = 0x4,
  GC_PAN_WITH_GUTTER = 0x8,
  GC_PAN_WITH_INERTIA = 0x10,
  GC_ROTATE = 0x1,
  GC_TWOFINGERTAP = 0x1,
  GC_PRESSANDTAP = 0x1,
};

struct TGestureInfo {
  uint32_t Size = 48;
  uint32_t Flags = 0;
  uint32_t ID = 0;
  HWND Target = HWND::None;
  int16_t X = 0, Y = 0;  // screen coordinates
  uint32_t InstanceID = 0;
  uint32_t SequenceID = 0;
  uint32_t Reserved = 0;
  uint64_t Arguments = 0;
  uint32_t ExtraArgs = 0;
  uint32_t Reserved2 = 0;
};
static_assert(sizeof(TGestureInfo) == 48);
constexpr size_t GestureRecordSize = 48;

struct TGestureConfig {
  uint32_t ID = 0, Want = 0, Block = 0;
  friend bool operator==(const TGestureConfig&, const TGestureConfig&) = default;
};
static_assert(sizeof(TGestureConfig) == 12);

enum class HGESTUREINFO : uint32_t { None = 0 };

// The record behind an open handle; False for a closed or made-up one.
bool GetGestureInfo(HGESTUREINFO Handle, TGestureInfo& Info);
bool CloseGestureInfoHandle(HGESTUREINFO Handle);
size_t OpenGestureInfoCount();

// Stores Count entries of Size bytes (12) for the window and logs them. False, nothing
// stored or logged, for an unknown window, Reserved other than 0, another entry size,
// no entries or more than 64.
bool SetGestureConfig(HWND Wnd, uint32_t Reserved, uint32_t Count, const TGestureConfig* Configs, uint32_t Size);
// The entries last set for the window (none when it set none or is gone).
std::vector<TGestureConfig> GetGestureConfig(HWND Wnd);
// Logged; False for an unknown window.
bool UnregisterTouchWindow(HWND Wnd);
// One line per configuration call, oldest first:
//   "SetGestureConfig <wnd> <id>:<want>:<block> ..."  and  "UnregisterTouchWindow <wnd>".
std::vector<std::string> GestureLog();
void ClearGestureLog();

// Reads one record from 48 bytes (little-endian).
TGestureInfo GestureInfoFromBytes(const uint8_t* Bytes);
void GestureInfoToBytes(const TGestureInfo& Info, uint8_t* Bytes);

struct TGestureFeedResult {
  size_t Delivered = 0;
  std::string Error;  // empty when every record went out; else names the record
};
// Delivers the records of Data in order (main thread). Stops at the first record that is
// refused or when Size is no multiple of 48.
TGestureFeedResult FeedGestureRecords(const void* Data, size_t Size);

}  // namespace PlatformUI
