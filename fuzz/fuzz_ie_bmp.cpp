// BMP bytes through the image library's DecodeBMPStream, with and without the file header
// (the last byte chooses), native or converted, and Size 0 or the input's length. Besides
// not crashing: a picture that was read has the size the parameters report, a returned
// alpha mask has the picture's size, and writing the picture and reading it back works.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/core/imgutils.h"
#include "imaging/io/raster/bmpfilt.h"

namespace fuzz_ie_bmp {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  const uint8_t mode = size ? data[size - 1] : 0;
  TIEBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = (mode & 2) != 0;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  DecodeBMPStream(s, &bmp, (mode & 4) ? int64_t(size) : 0, params, progress, false, (mode & 1) != 0, mask,
                  (mode & 8) != 0);
  if (aborting || bmp.IsEmpty()) return 0;
  if (bmp.Width() != params.Width || bmp.Height() != params.Height) std::abort();
  if (mask && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) std::abort();
  TMemoryStream out;
  EncodeBMPStream(out, &bmp, params, true, progress);
  if (aborting) std::abort();
  out.SetPosition(0);
  TIEBitmap back;
  TIOParamsVals p2;
  std::unique_ptr<TIEMask> m2;
  DecodeBMPStream(out, &back, 0, p2, progress, false, false, m2, false);
  if (aborting || back.Width() != bmp.Width() || back.Height() != bmp.Height()) std::abort();
  return 0;
}

}  // namespace fuzz_ie_bmp
