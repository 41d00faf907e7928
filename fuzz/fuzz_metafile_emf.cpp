// EMF bytes through the metafile player: loaded as they are and, so that the records are
// reached whatever the header holds, behind a valid EMF header; each picture played onto a
// small surface and a huge stretch of it. Besides not crashing: nothing outside the surface
// is touched (the guard pixels after it keep their value).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzMetafilePlay.h"

namespace fuzz_metafile_emf {

namespace {

// An EMF header record of 88 bytes: frame 0, 0, 1693, 1270 (64 x 48 pixels), 8 handles,
// a 96 dpi reference device.
std::vector<uint8_t> Header() {
  std::vector<uint8_t> h(88, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, 1);
  put(4, 88);
  put(32, 1693);
  put(36, 1270);
  put(40, 0x464D4520);
  put(44, 0x10000);
  h[56] = 8;
  put(72, 960);
  put(76, 960);
  put(80, 254);
  put(84, 254);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMetafile::PlayBoth(data, size, Header());
  return 0;
}

}  // namespace fuzz_metafile_emf
