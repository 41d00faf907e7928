// Fuzzes the contour tracer: a mask built from the input (1 or 8 bits, any rectangle of
// it) traced at scales 1 to 4, each outline's chain code reduced again (by its runs and by
// its cells), and the object finder on a bitmap of the same bits. At scale 1 every corner
// point is a set pixel of the rectangle; at every scale the list starts and ends with a
// separator. The object finder's boxes hold every object pixel and, merged, share none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEAnalysis.h"

namespace fuzz_trace_outlines {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int32_t w = 1 + data[0] % 48, h = 1 + data[1] % 32, scale = 1 + data[2] % 4;
  const int32_t bpp = data[3] & 1 ? 8 : 1;
  const int32_t x1 = data[4] % w, y1 = data[5] % h;
  const uint8_t* bits = data + 6;
  const size_t nbits = (size - 6) * 8;
  auto at = [&](int32_t x, int32_t y) {
    const size_t i = size_t(y) * size_t(w) + size_t(x);
    return nbits > 0 && (bits[(i % nbits) / 8] >> (i % 8)) & 1;
  };
  TIEMask mask;
  mask.AllocateBits(w, h, bpp);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) mask.SetPixel(x, y, at(x, y) ? 255 : 0);
  const int32_t x2 = w - 1 - (data[4] / 64) % (w - x1), y2 = h - 1 - (data[5] / 64) % (h - y1);
  const std::vector<TIEPoint> pts = TraceMaskOutlines(&mask, x1, y1, x2, y2, scale);
  if (pts.empty() || !(pts.front() == IEOutlineSeparator) || !(pts.back() == IEOutlineSeparator)) std::abort();
  if (scale == 1)
    for (const TIEPoint& p : pts) {
      if (p == IEOutlineSeparator) continue;
      if (p.x < x1 || p.x > x2 || p.y < y1 || p.y > y2 || !at(p.x, p.y)) std::abort();
    }
  // A chain code of the input's directions, reduced at the same scale.
  TIEChainCode code(scale);
  for (size_t i = 6; i < size; ++i) code.add(char('0' + data[i] % 8));
  std::unique_ptr<TIEChainCode> reduced(code.postProcess());
  if (reduced->Length() > code.Length()) std::abort();
  for (int32_t i = 0; i < reduced->Length(); ++i) {
    int32_t dx, dy;
    if (!ChainStep(reduced->Code()[i], dx, dy)) std::abort();
  }
  // The same code reduced by its cells, from any start within a block: never longer, and
  // every step one pixel.
  std::unique_ptr<TIEChainCode> byCells(code.reduceFrom(data[4] % scale, data[5] % scale));
  if (byCells->Length() > code.Length()) std::abort();
  for (int32_t i = 0; i < byCells->Length(); ++i) {
    int32_t dx, dy;
    if (!ChainStep(byCells->Code()[i], dx, dy)) std::abort();
  }
  // The object finder on the same bits as a 1-bit picture.
  TIEBitmap bmp;
  bmp.SetLocation(ieMemory);
  if (bmp.Allocate(w, h, ie1g)) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (!at(x, y)) bmp.ScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        else bmp.ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    const bool merge = data[3] & 2;
    const std::vector<TIERect> rects = FindObjectRects(&bmp, merge, scale, TRGB{}, TRGB{}, false);
    // Every box lies in the picture and every object pixel (a clear bit) in a box; merged
    // boxes share no pixel.
    for (const TIERect& r : rects)
      if (r.Left < 0 || r.Top < 0 || r.Right >= w || r.Bottom >= h || r.Left > r.Right || r.Top > r.Bottom) std::abort();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        bool boxed = at(x, y);
        for (size_t i = 0; i < rects.size() && !boxed; ++i)
          boxed = rects[i].Left <= x && x <= rects[i].Right && rects[i].Top <= y && y <= rects[i].Bottom;
        if (!boxed) std::abort();
      }
    if (merge)
      for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j)
          if (std::max(rects[i].Left, rects[j].Left) <= std::min(rects[i].Right, rects[j].Right) &&
              std::max(rects[i].Top, rects[j].Top) <= std::min(rects[i].Bottom, rects[j].Bottom))
            std::abort();
  }
  return 0;
}

}  // namespace fuzz_trace_outlines
