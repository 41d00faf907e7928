// PCX bytes through DecodePCXStream (Size the input's length or, by the last byte, less).
// Besides not crashing: a picture that was read has the size the parameters report, and it
// writes as PCX and reads back at that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/raster/pcxfilt.h"

namespace fuzz_ie_pcx {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  const uint8_t mode = size ? data[size - 1] : 0;
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodePCXStream(s, &bmp, params, int64_t(size) - (mode & 7) * 100, progress, false);
  if (aborting || bmp.IsEmpty()) return 0;
  if (bmp.Width() != params.Width || bmp.Height() != params.Height) std::abort();
  TMemoryStream out;
  params.BitsPerSample = bmp.PixelFormat() == ie1g ? 1 : 8;
  params.SamplesPerPixel = bmp.PixelFormat() == ie1g ? 1 : 3;
  EncodePCXStream(out, &bmp, params, progress);
  if (aborting) std::abort();
  out.SetPosition(0);
  TIEBitmap back;
  TIOParamsVals p2;
  DecodePCXStream(out, &back, p2, out.GetSize(), progress, false);
  if (aborting || back.Width() != bmp.Width() || back.Height() != bmp.Height()) std::abort();
  return 0;
}

}  // namespace fuzz_ie_pcx
