// The polygon renderers on arbitrary rings (NaN, infinite and huge coordinates, empty and
// degenerate rings) and clip rectangles. Every renderer must leave the pixels outside the
// clip rectangle untouched (apart from the sub-pixel renderers' left neighbour),
// and the rasterizer's own span handler must only see rows and columns of its clip.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/FuzzBytes.h"
#include "raster/Raster32.Polygons.Cells.h"
#include "raster/Raster32.Polygons.h"
#include "raster/Raster32.h"

namespace fuzz_polygons {

namespace {

constexpr TColor32 kGuard = 0x5A5A5A5Au;

struct TReader : fuzzbytes::TBytes {
  bool Empty() const { return N == 0; }
  uint8_t Byte() { return U8(); }
  float Float() {
    const uint32_t v = U32();
    if ((v & 7) == 0) {
      float f;
      std::memcpy(&f, &v, 4);  // any bit pattern
      return f;
    }
    return static_cast<float>(static_cast<int32_t>(v % 4000) - 1000) / 64.0f;
  }
};

struct TDelete {
  void operator()(TObject* o) const { delete o; }
};

struct TSpanCheck {
  int32_t L, T, R, B;
  static void Handle(void* d, const TValueSpan& s, int32_t y) {
    auto* c = static_cast<TSpanCheck*>(d);
    if (y < c->T || y >= c->B || s.X1 < c->L || s.X2 >= c->R || s.X2 < s.X1) std::abort();
    volatile float sum = 0;
    for (int32_t x = s.X1; x <= s.X2; ++x) sum = sum + s.Values[x - s.X1];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReader r{{data, size}};
  const int kind = r.Byte() % 5;
  const TPolyFillMode mode = (r.Byte() & 1) ? pfWinding : pfAlternate;
  TFloatRect clip{r.Float(), r.Float(), r.Float(), r.Float()};
  TArrayOfArrayOfFloatPoint polys;
  while (!r.Empty() && polys.size() < 6) {
    TArrayOfFloatPoint ring(r.Byte() % 24);
    for (auto& p : ring) p = {r.Float(), r.Float()};
    polys.push_back(std::move(ring));
  }

  std::unique_ptr<TCustomBitmap32, TDelete> b(New<TCustomBitmap32>(23, 17));
  b->Clear(kGuard);
  std::unique_ptr<TPolygonRenderer32, TDelete> rend;
  switch (kind) {
    case 0: rend.reset(New<TPolygonRenderer32VPR>(b.get(), mode)); break;
    case 1: rend.reset(New<TPolygonRenderer32LCD>(b.get(), mode)); break;
    case 2: rend.reset(New<TPolygonRenderer32LCD2>(b.get(), mode)); break;
    case 3: rend.reset(New<TPolygonRenderer32VPR2>(b.get(), mode)); break;
    default: rend.reset(New<TPolygonRenderer32VPR2X>(b.get(), mode)); break;
  }
  rend->SetColor(0xFF00FF00u);
  rend->PolyPolygonFS(polys, clip);
  // The pixels the clip rectangle (within the bitmap) leaves out stay as they were.
  auto edge = [](float v, float lo, float hi, bool up) {
    if (std::isnan(v)) return lo;
    v = std::fmin(std::fmax(v, lo), hi);
    return up ? std::ceil(v) : std::floor(v);
  };
  const float l = edge(clip.Left, 0, 23, false), t = edge(clip.Top, 0, 17, false);
  const float rr = edge(clip.Right, 0, 23, true), bb = edge(clip.Bottom, 0, 17, true);
  // The sub-pixel renderers weight one pixel left of the first covered one; everything
  // else stays strictly inside the clip.
  const int leftSlack = (kind == 1 || kind == 2) ? 1 : 0;
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      const bool inside = x >= l - leftSlack && x < rr && y >= t && y < bb;
      if (!inside && b->GetPixel(x, y) != kGuard) std::abort();
    }

  TSpanCheck check{0, 0, 0, 0};
  const TFloatRect own{std::fmax(-1e4f, std::fmin(clip.Left, 1e4f)), std::fmax(-1e4f, std::fmin(clip.Top, 1e4f)),
                       std::fmax(-1e4f, std::fmin(clip.Right, 1e4f)), std::fmax(-1e4f, std::fmin(clip.Bottom, 1e4f))};
  if (std::isfinite(clip.Left) && std::isfinite(clip.Top) && std::isfinite(clip.Right) && std::isfinite(clip.Bottom)) {
    check = {static_cast<int32_t>(std::floor(own.Left)), static_cast<int32_t>(std::floor(own.Top)),
             static_cast<int32_t>(std::ceil(own.Right)), static_cast<int32_t>(std::ceil(own.Bottom))};
    try {
      RasterizePolyPolygon(polys, own, TSpanCheck::Handle, &check);
    } catch (const EPolygonTooLarge&) {
    }
  }
  return 0;
}

}  // namespace fuzz_polygons
