#include "imaging/core/util/IEGlobalSettings.h"

#include <atomic>
#include <mutex>

#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/util/IEUtils.h"

namespace {
std::atomic<TIEImagingGlobalSettings*> gSettings{nullptr};
std::mutex gSettingsLock;
// Constant-initialised, so it holds before any dynamic initialisation reads or sets it.
std::atomic<TIEConvertColorFunction> gDefaultConvert{nullptr};

TShortCut Ctrl(char letter) { return TShortCut(scCtrl | uint8_t(letter)); }
}  // namespace

TIEImagingGlobalSettings::TIEImagingGlobalSettings()
    : OpSys(GetOpSys()),
      UnicodeOS(OpSys > ieosWinME),
      // A headless worker has no screen: the facts of a plain 96 dpi true-colour display.
      SystemColors(24),
      IsRemoteSession(::IsRemoteSession()),
      SystemDPIX(96),
      SystemDPIY(96),
      MMX(IsMMXSupported()),
      EdgeX(2),
      EdgeY(2),
      BorderX(1),
      BorderY(1),
      VScrollWidth(17),
      HScrollHeight(17),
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
  s = gSettings.load(std::memory_order_relaxed);
  if (!s) {
    s = new TIEImagingGlobalSettings;
    gSettings.store(s, std::memory_order_release);
  }
  return *s;
}

void IESetDefaultConvertColorFunction(TIEConvertColorFunction Function) {
  std::lock_guard guard(gSettingsLock);
  gDefaultConvert.store(Function, std::memory_order_release);
  TIEImagingGlobalSettings* s = gSettings.load(std::memory_order_relaxed);
  if (s && !s->ConvertColorFunction) s->ConvertColorFunction = Function;
}

void TIEImagingGlobalSettings::DestroySingletonInstance() {
  std::lock_guard guard(gSettingsLock);
  delete gSettings.exchange(nullptr, std::memory_order_acq_rel);
}
