/*
 * Builds one heap-allocated settings object on first request and hands the same object to later
 * callers until it is destroyed. Creating it, destroying it and naming the default row conversion
 * take one mutex, while the usual lookup is a single acquire load. The default conversion is kept
 * outside the object, so it can be named before the object exists and outlives its destruction.
 */
#include "imaging/core/util/IEGlobalSettings.h"

#include <atomic>
#include <mutex>

#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/util/IEUtils.h"
#include "platform/SystemMetrics.h"

namespace {
std::atomic<TIEImagingGlobalSettings*> gSettings{nullptr};
std::mutex gSettingsLock;
// Constant-initialised, so it holds before any dynamic initialisation reads or sets it.
std::atomic<TIEConvertColorFunction> gDefaultConvert{nullptr};

TShortCut Ctrl(char letter) { return TShortCut(scCtrl | uint8_t(letter)); }
}  // namespace

// Members initialise in declaration order, so OpSys is set before UnicodeOS compares it. The
// shortcut and unit lists are positional and must follow TIEMemoShortCut and TIEUnits: ieuKM is 2,
// and entry 2 is "km".
TIEImagingGlobalSettings::TIEImagingGlobalSettings()
    : OpSys(GetOpSys()),
      UnicodeOS(OpSys > ieosWinME),
      // A headless worker has no screen: the facts of the platform's metrics table.
      SystemColors(PlatformMetrics::ScreenBitsPerPixel),
      IsRemoteSession(PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_REMOTESESSION) != 0),
      SystemDPIX(PlatformMetrics::ScreenDPI),
      SystemDPIY(PlatformMetrics::ScreenDPI),
      MMX(IsMMXSupported()),
      EdgeX(PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXEDGE)),
      EdgeY(PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CYEDGE)),
      BorderX(PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXBORDER)),
      BorderY(PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CYBORDER)),
      VScrollWidth(PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXVSCROLL)),
      HScrollHeight(PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CYHSCROLL)),
      WordTransitionParams(std::make_unique<TIEWordTransitionParams>()),
      MemoShortCuts{Ctrl('L'), Ctrl('E'), Ctrl('R'), Ctrl('J'), Ctrl('C'), Ctrl('X'),
                    Ctrl('V'), Ctrl('F'), Ctrl('B'), Ctrl('I'), Ctrl('U'), Ctrl('G')},
      MeasureUnits{"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers", "feet", "yards", "miles"} {
  ConvertColorFunction = gDefaultConvert.load(std::memory_order_acquire);
}

TIEImagingGlobalSettings::~TIEImagingGlobalSettings() = default;

TIEImagingGlobalSettings& GetIEGlobalSettings() {
  TIEImagingGlobalSettings* s = gSettings.load(std::memory_order_acquire);
  if (s) return *s;
  // Two threads that ask first must not both create one (the loser's object would leak
  // and its changes would be lost).
  std::lock_guard guard(gSettingsLock);
  // Relaxed is enough because the mutex already orders this read after the creating thread's
  // store.
  s = gSettings.load(std::memory_order_relaxed);
  if (!s) {
    s = new TIEImagingGlobalSettings;
    gSettings.store(s, std::memory_order_release);
  }
  return *s;
}

void IESetDefaultConvertColorFunction(TIEConvertColorFunction Function) {
  std::lock_guard guard(gSettingsLock);
  // The object is built under the same lock, so either its constructor reads this value or the
  // check below finds the object already made.
  gDefaultConvert.store(Function, std::memory_order_release);
  TIEImagingGlobalSettings* s = gSettings.load(std::memory_order_relaxed);
  if (s && !s->ConvertColorFunction) s->ConvertColorFunction = Function;
}

void TIEImagingGlobalSettings::DestroySingletonInstance() {
  std::lock_guard guard(gSettingsLock);
  // References handed out earlier dangle from here on, since the lock covers the exchange and not
  // their use.
  delete gSettings.exchange(nullptr, std::memory_order_acq_rel);
}
