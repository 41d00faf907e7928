#include "platform/OSVersion.h"

#include <atomic>

namespace PlatformVersion {
namespace {
// Major in the high half, minor in the low half, so a reader never sees a torn pair.
std::atomic<long> GVersion{(10L << 16) | 0};
}  // namespace

TOSVersion Reported() {
  long v = GVersion.load(std::memory_order_acquire);
  return {int(v >> 16), int(v & 0xFFFF)};
}

void SetReported(int Major, int Minor) {
  GVersion.store((long(Major) << 16) | (Minor & 0xFFFF), std::memory_order_release);
}

void ResetReported() { SetReported(10, 0); }

}  // namespace PlatformVersion
