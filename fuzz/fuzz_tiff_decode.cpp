// TIFF bytes through DecodeTIFFStream: pixels or parameters only, page, sub-IFD, tile,
// native formats and the worker's 32-bit reading chosen by the last four bytes. Besides
// not crashing or reading outside: a page read without abort has the size the parameters
// report (or the tile's; turned, when asked to turn it upright, after which its orientation
// is 1), its mask the bitmap's size (turned with it), a 32-bit reading makes no mask and
// gives 32-bit pixels, and the reader never raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/core/imgutils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/tiff/tifffilt.h"

namespace fuzz_tiff_decode {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 22, 1u << 26),
                      IESetCutPictureMaxPixels(int64_t(1) << 12), InitializeImageIOUnit(), true);
  (void)once;
  if (size < 4) return 0;
  const uint8_t* opt = data + size - 4;
  size -= 4;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetTIFF_ImageIndex(opt[0] & 3);
  params.TIFF_SubIndex = (opt[0] & 4) ? (opt[0] >> 3 & 1) : -1;
  params.TIFF_GetTile = (opt[1] & 0x80) ? opt[1] & 0x3F : -1;
  params.IsNativePixelFormat = (opt[2] & 1) != 0;
  params.TIFF_EnableAdjustOrientation = (opt[2] & 2) != 0;
  const bool preview = (opt[2] & 4) != 0;
  const bool ignoreAlpha = (opt[2] & 8) != 0;
  const bool translate = (opt[2] & 16) != 0;
  if (translate && size > 2) s.SetPosition(opt[3] % 8);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  int32_t numi = 0;
  // The worker's way: 32-bit rows with alpha in the fourth byte, pages that their data
  // cannot fill refused.
  TTIFFReadOptions options;
  options.Into32Bit = options.RefuseUnfillable = (opt[1] & 0x40) != 0;
  options.CutPageMaxPixels = IECutPictureMaxPixels();
  DecodeTIFFStream(&bmp, s, numi, params, progress, preview, mask, translate, ignoreAlpha, (opt[2] & 32) != 0,
                   (opt[2] & 64) != 0, nullptr, &options);
  if (options.Into32Bit && mask) std::abort();
  if (!aborting && !preview && !bmp.IsEmpty()) {
    if (options.Into32Bit && bmp.PixelFormat() != ie32RGB) std::abort();
    // A page turned upright says orientation 1; its size may be the stored one turned.
    const int32_t o = params.TIFF_Orientation();
    if (params.TIFF_EnableAdjustOrientation && o >= 2 && o <= 8) std::abort();
    const bool same = bmp.Width() == params.Width && bmp.Height() == params.Height;
    const bool turned = bmp.Width() == params.Height && bmp.Height() == params.Width;
    if (params.TIFF_GetTile < 0 && !same && !(params.TIFF_EnableAdjustOrientation && turned)) std::abort();
    if (mask && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) std::abort();
  }
  return 0;
}

}  // namespace fuzz_tiff_decode
