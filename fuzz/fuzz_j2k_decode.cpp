// JP2 and J2K bytes through DecodeJ2KStream. Besides not crashing: a bitmap that was read
// has the size the parameters report, and bad data never raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/jpeg2000/iej2000.h"

namespace fuzz_j2k_decode {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 16, 1u << 22), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodeJ2KStream(s, &bmp, params, progress, false);
  if (!aborting && (bmp.Width() != params.Width || bmp.Height() != params.Height)) std::abort();
  return 0;
}

}  // namespace fuzz_j2k_decode
