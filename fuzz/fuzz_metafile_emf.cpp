// EMF bytes through the metafile player: loaded as they are and, so that the records are
// reached whatever the header holds, behind a valid EMF header; each picture played onto a
// small surface and a huge stretch of it. Besides not crashing: nothing outside the surface
// is touched (the guard pixels after it keep their value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Metafile.h"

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

void Play(const uint8_t* Data, size_t Size) {
  PlatformMetafile::TMetafile m;
  if (!m.LoadFromBytes(Data, Size)) return;
  constexpr int32_t W = 64, H = 48, Guard = 64;
  std::vector<uint32_t> px(size_t(W * H + Guard), 0x5A5A5A5A);
  const PlatformCanvas::HDC dc = PlatformCanvas::CreateMemoryDC();
  PlatformCanvas::SelectSurface(dc, PlatformFonts::TSurface{px.data(), W, H});
  m.Play(dc, PlatformCanvas::TClip{0, 0, W, H});
  m.Play(dc, PlatformCanvas::TClip{-100000, -100000, 100000, 100000});
  PlatformCanvas::DeleteDC(dc);
  for (int32_t i = 0; i < Guard; ++i)
    if (px[size_t(W * H + i)] != 0x5A5A5A5A) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Play(data, size);
  std::vector<uint8_t> framed = Header();
  framed.insert(framed.end(), data, data + size);
  Play(framed.data(), framed.size());
  return 0;
}
