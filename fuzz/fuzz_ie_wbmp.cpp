// WBMP bytes through DecodeWBMPStream. Besides not crashing: a picture that was read has
// the size the parameters report, and it writes as WBMP and reads back at that size (cut
// to 255 on its larger side).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/raster/wbmpfilt.h"

namespace fuzz_ie_wbmp {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodeWBMPStream(s, &bmp, params, progress, false);
  if (aborting || bmp.IsEmpty()) return 0;
  if (bmp.Width() != params.Width || bmp.Height() != params.Height) std::abort();
  TMemoryStream out;
  EncodeWBMPStream(out, &bmp, params, progress);
  if (aborting) std::abort();
  out.SetPosition(0);
  TIEBitmap back;
  TIOParamsVals p2;
  DecodeWBMPStream(out, &back, p2, progress, false);
  if (aborting || back.Width() > 255 || back.Height() > 255) std::abort();
  if (bmp.Width() <= 255 && bmp.Height() <= 255 && (back.Width() != bmp.Width() || back.Height() != bmp.Height()))
    std::abort();
  return 0;
}

}  // namespace fuzz_ie_wbmp
