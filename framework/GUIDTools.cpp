/*
 * Orders GUIDs by value, fills new ones from getrandom, and shares one lazily built comparer over
 * that ordering.
 */
#include "framework/GUIDTools.h"

#include <sys/random.h>

#include <cerrno>

#include "framework/GenericInterfaceListImp.h"

int CompareGUIDs(const TGUID& a, const TGUID& b) {
  const auto x = a.ToBytes();
  const auto y = b.ToBytes();
  for (size_t i = 0; i < 16; i += 2) {
    // The second byte is the high one: bytes 00 01 give 256, bytes 01 00 give 1.
    int wx = x[i] | (x[i + 1] << 8);
    int wy = y[i] | (y[i + 1] << 8);
    if (wx != wy) return wx - wy;
  }
  return 0;
}

HRESULT NewGUID(TGUID& GUID) {
  uint8_t b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // resumes at got.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HRESULT(0x80004005u);  // E_FAIL
    }
    got += size_t(n);
  }
  b[7] = uint8_t((b[7] & 0x0F) | 0x40);  // version 4 (the high nibble of the third field)
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  GUID = TGUID::FromBytes(b);
  return S_OK;
}

void GUIDTools::Init() { (void)Comparer(); }

const IPtr<IComparer<TGUID>>& GUIDTools::Comparer() {
  // Initialised once, even when threads race to the first call.
  static const IPtr<IComparer<TGUID>> comparer =
      MakeComparer<TGUID>([](const TGUID& l, const TGUID& r) { return CompareGUIDs(l, r); });
  return comparer;
}
