// Fuzz target for the BMP loader's decoder: any input gives a result, never a write outside
// the rows the allocator handed out (the memory is exactly Width x Height pixels, so the
// address sanitizer sees any stray write), never an allocation beyond the image limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/ImageLoader.h"

namespace fuzz_bmp_loader {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    IESetImageLimits(1 << 22, 1 << 26);
    IESetCutPictureMaxPixels(int64_t(1) << 12);
    InitializeImageLoaders();
    return true;
  }();
  (void)init;
  TMemoryStream in;
  if (size) in.WriteBuffer(data, int64_t(size));
  in.SetPosition(0);
  TImageLoader loader;
  loader.SetStream(&in, "bmp");
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  const bool ok = loader.LoadInAllocator([&](const TImageAllocatorOptions& o, void*& Bits) -> bool {
    if (!pixels.empty() || o.Width <= 0 || o.Height <= 0 || o.PitchBytes != o.Width * 4) std::abort();
    if (!IEImageSizeAllowed(o.Width, o.Height, 32)) std::abort();
    w = o.Width;
    h = o.Height;
    pixels.resize(size_t(w) * size_t(h));
    Bits = pixels.data();
    return true;
  });
  if (ok && (w <= 0 || h <= 0 || loader.ImageInfo()->OriginalWidth != w || loader.ImageInfo()->OriginalHeight != h))
    std::abort();
  if (!ok && loader.LoadError() == ileOk) std::abort();
  return 0;
}

}  // namespace fuzz_bmp_loader
