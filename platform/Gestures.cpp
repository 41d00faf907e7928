/*
 * Turns little-endian 48-byte gesture records into window messages. FeedGestureRecords decodes
 * each record, picks its window, stores the result under a fresh handle and sends WM_GESTURE; the
 * window's handler passes that handle to GetGestureInfo while the message runs, and the entry is
 * erased afterwards. Open records, per-window configurations and the log share one state object
 * behind one lock. The stored configuration has no effect on delivery.
 */
#include "platform/Gestures.h"

#include <map>
#include <mutex>

#include "platform/Controls.h"

namespace PlatformUI {
namespace {

// Lock guards the other fields; State() itself takes no lock, so callers lock before touching
// them.
struct TGestureState {
  std::recursive_mutex Lock;
  std::map<uint32_t, TGestureInfo> Open;
  // Starts at 1 because 0 is HGESTUREINFO::None.
  uint32_t NextHandle = 1;
  std::map<uint32_t, std::vector<TGestureConfig>> Configs;
  std::vector<std::string> Log;
};

TGestureState& State() {
  static TGestureState s;
  return s;
}

// Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 would not fit a
// signed int. The bytes 30 00 00 00 (hex) give 48.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr uint32_t MaxConfigs = 64;

}  // namespace

TGestureInfo GestureInfoFromBytes(const uint8_t* b) {
  TGestureInfo g;
  g.Size = Le32(b);
  g.Flags = Le32(b + 4);
  g.ID = Le32(b + 8);
  g.Target = HWND(Le32(b + 12));
  // The two bytes are joined unsigned, then read as signed, so FF FF becomes -1 and points left of
  // or above the screen origin survive.
  g.X = int16_t(uint16_t(b[16] | b[17] << 8));
  g.Y = int16_t(uint16_t(b[18] | b[19] << 8));
  g.InstanceID = Le32(b + 20);
  g.SequenceID = Le32(b + 24);
  g.Reserved = Le32(b + 28);
  g.Arguments = uint64_t(Le32(b + 32)) | uint64_t(Le32(b + 36)) << 32;
  g.ExtraArgs = Le32(b + 40);
  g.Reserved2 = Le32(b + 44);
  return g;
}

void GestureInfoToBytes(const TGestureInfo& g, uint8_t* b) {
  Put32(b, g.Size);
  Put32(b + 4, g.Flags);
  Put32(b + 8, g.ID);
  Put32(b + 12, uint32_t(g.Target));
  // X fills the low half and Y the high half. Going through uint16_t keeps the sign bits of a
  // negative X out of Y: X = -1, Y = 2 gives 0x0002FFFF.
  Put32(b + 16, uint32_t(uint16_t(g.X)) | uint32_t(uint16_t(g.Y)) << 16);
  Put32(b + 20, g.InstanceID);
  Put32(b + 24, g.SequenceID);
  Put32(b + 28, g.Reserved);
  Put32(b + 32, uint32_t(g.Arguments));
  Put32(b + 36, uint32_t(g.Arguments >> 32));
  Put32(b + 40, g.ExtraArgs);
  Put32(b + 44, g.Reserved2);
}

bool GetGestureInfo(HGESTUREINFO Handle, TGestureInfo& Info) {
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Open.find(uint32_t(Handle));
  if (it == s.Open.end()) return false;
  Info = it->second;
  return true;
}

bool CloseGestureInfoHandle(HGESTUREINFO Handle) {
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // A handle that is already closed erases nothing and yields False, so closing twice does no
  // damage.
  return s.Open.erase(uint32_t(Handle)) > 0;
}

size_t OpenGestureInfoCount() {
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  return s.Open.size();
}

bool SetGestureConfig(HWND Wnd, uint32_t Reserved, uint32_t Count, const TGestureConfig* Configs, uint32_t Size) {
  if (!IsWindow(Wnd) || Reserved != 0 || Size != sizeof(TGestureConfig) || Count == 0 || Count > MaxConfigs || !Configs)
    return false;
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  std::string line = "SetGestureConfig " + std::to_string(uint32_t(Wnd));
  for (uint32_t i = 0; i < Count; ++i)
    (line += ' ') += std::to_string(Configs[i].ID) + ":" + std::to_string(Configs[i].Want) + ":" +
                     std::to_string(Configs[i].Block);
  // Replaces the window's earlier entries; nothing is merged.
  s.Configs[uint32_t(Wnd)].assign(Configs, Configs + Count);
  s.Log.push_back(std::move(line));
  return true;
}

std::vector<TGestureConfig> GetGestureConfig(HWND Wnd) {
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Configs.find(uint32_t(Wnd));
  // Handles are numbers a later window may get again: a gone window's entries are dropped.
  if (it != s.Configs.end() && !IsWindow(Wnd)) {
    s.Configs.erase(it);
    return {};
  }
  return it == s.Configs.end() ? std::vector<TGestureConfig>{} : it->second;
}

bool UnregisterTouchWindow(HWND Wnd) {
  if (!IsWindow(Wnd)) return false;
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  s.Log.push_back("UnregisterTouchWindow " + std::to_string(uint32_t(Wnd)));
  return true;
}

std::vector<std::string> GestureLog() {
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  return s.Log;
}

// Forgets the stored configurations along with the log lines.
void ClearGestureLog() {
  TGestureState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  s.Log.clear();
  s.Configs.clear();
}

TGestureFeedResult FeedGestureRecords(const void* Data, size_t Size) {
  TGestureFeedResult r;
  const auto* bytes = static_cast<const uint8_t*>(Data);
  // Size 0 passes both checks, even with null Data: the loop does not run and the result is 0
  // delivered with no error.
  if (Size % GestureRecordSize != 0) {
    r.Error = "the records are " + std::to_string(Size) + " bytes, no multiple of 48";
    return r;
  }
  if (!bytes && Size > 0) {
    r.Error = "no records";
    return r;
  }
  TGestureState& s = State();
  for (size_t i = 0; i < Size / GestureRecordSize; ++i) {
    const TGestureInfo info = GestureInfoFromBytes(bytes + i * GestureRecordSize);
    // Records count from 1 in messages. Given 96 bytes whose second record has size 40, the first
    // is delivered, Delivered is 1 and Error starts with "record 2".
    const std::string which = "record " + std::to_string(i + 1);
    if (info.Size != GestureRecordSize) {
      r.Error = which + ": size " + std::to_string(info.Size) + ", not 48";
      return r;
    }
    HWND target = info.Target;
    if (target == HWND::None) target = WindowFromPoint(TPoint{info.X, info.Y});
    if (!IsWindow(target)) {
      r.Error = which + ": no window to take it";
      return r;
    }
    TGestureInfo delivered = info;
    delivered.Target = target;
    // Sent before the gesture handle exists, so this handler gets the location only.
    if (info.ID == GID_BEGIN) SendMessage(target, WM_GESTURENOTIFY, 0, MakePointParam(info.X, info.Y));
    uint32_t handle;
    {
      std::lock_guard<std::recursive_mutex> g(s.Lock);
      handle = s.NextHandle++;
      // After 0xFFFFFFFF the counter wraps to 0, which is skipped because it means no handle.
      if (s.NextHandle == 0) s.NextHandle = 1;
      s.Open[handle] = delivered;
    }
    // Tested again because the WM_GESTURENOTIFY handler may have destroyed the window.
    if (IsWindow(target)) SendMessage(target, WM_GESTURE, WPARAM(info.ID), LPARAM(handle));
    // The result is ignored: False just means the window closed the handle itself.
    CloseGestureInfoHandle(HGESTUREINFO(handle));
    ++r.Delivered;
  }
  return r;
}

}  // namespace PlatformUI
