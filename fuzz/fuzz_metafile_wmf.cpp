// WMF bytes through the metafile player: loaded as they are and, so that the records are
// reached whatever the header holds, behind a valid WMF header; each picture played onto a
// small surface and a huge stretch of it. Besides not crashing: nothing outside the surface
// is touched (the guard pixels after it keep their value).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzMetafilePlay.h"

namespace fuzz_metafile_wmf {

namespace {

// A placeable header (box 0, 0, 64, 48 at 96 units an inch) and the standard header.
std::vector<uint8_t> Header() {
  const uint8_t placeable[22] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 64, 0, 48, 0, 96, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t standard[18] = {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> h(placeable, placeable + 22);
  h.insert(h.end(), standard, standard + 18);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMetafile::PlayBoth(data, size, Header());
  return 0;
}

}  // namespace fuzz_metafile_wmf
