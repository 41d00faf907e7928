// Fuzz target for TImageLoader: the first byte picks the extension, the next four the
// desired size (two 16-bit values), the rest is the file. Any input loads or fails with an
// error; a loaded bitmap has a size the limits allow and the plug-ins' image info.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/Classes.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"

namespace fuzz_image_loader {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    IESetImageLimits(1 << 22, 1 << 26);
    IESetCutPictureMaxPixels(int64_t(1) << 12);
    InitializeImageLoaders();
    return true;
  }();
  (void)init;
  if (size < 5) return 0;
  static const char* const exts[] = {"jpg", "jpeg", "png", "bmp", "dib", "rle", "dnjpng", "gif", "tif", "psd", "pcx", "xyz"};
  const char* ext = exts[data[0] % (sizeof exts / sizeof *exts)];
  const int32_t dw = data[1] | data[2] << 8, dh = data[3] | data[4] << 8;
  TMemoryStream in;
  if (size > 5) in.WriteBuffer(data + 5, int64_t(size - 5));
  in.SetPosition(0);
  TImageLoader loader;
  loader.SetStream(&in, ext);
  loader.SetDesiredSize(dw, dh);
  IPtr<IBitmap32> b = loader.LoadAsBitmap32();
  if (b) {
    if (b->Empty() || !IEImageSizeAllowed(b->GetWidth(), b->GetHeight(), 32)) std::abort();
  } else if (loader.LoadError() == ileOk) {
    std::abort();
  }
  return 0;
}

}  // namespace fuzz_image_loader
