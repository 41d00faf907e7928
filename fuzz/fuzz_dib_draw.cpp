// A packed DIB stretched onto a small canvas (_DIBDrawTo): the first eight bytes choose the
// source and destination rectangles (signed, so rectangles reach past every edge), the rest
// is the block. Headers that claim more rows, columns or colours than the block holds must
// draw only what is there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/render/IECanvasRender.h"
#include "platform/Canvas.h"

namespace fuzz_dib_draw {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int32_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = int8_t(data[i]);
  std::vector<uint8_t> dib(data + 8, data + size);
  std::vector<uint32_t> pixels(16 * 12, 0);
  PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
  PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), 16, 12});
  _DIBDrawTo(&canvas, dib, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
  // The picture at its own size, wherever its header puts it.
  _DIBDrawTo(&canvas, dib, 0, 0, 16, 12, 0, 0, 16, 12);
  PlatformCanvas::DeleteDC(canvas.Handle());
  return 0;
}

}  // namespace fuzz_dib_draw
