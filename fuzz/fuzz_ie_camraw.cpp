// Camera RAW bytes through the RAW reader. The first byte picks the entry point (mod 5):
// the CRW metadata walker, the CRW preview extractor, the reader with parameters only and
// in full, and the content test; the rest is the file. Besides not crashing: a picture that
// was read has the size the parameters report, and damaged data never raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/raw/ieraw.h"

namespace fuzz_ie_camraw {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 16, 1u << 22), true);
  (void)once;
  if (size < 1) return 0;
  const int mode = data[0] % 5;
  TMemoryStream s;
  if (size > 1) s.WriteBuffer(data + 1, int64_t(size - 1));
  s.SetPosition(0);
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  switch (mode) {
    case 0: ReadCRWMetadata(s, params); break;
    case 1: ExtractCRWPreview(&bmp, s); break;
    case 2: DecodeRAWStream(s, &bmp, params, progress, true); break;
    case 3:
      DecodeRAWStream(s, &bmp, params, progress, false);
      if (!aborting && (bmp.Width() != params.Width || bmp.Height() != params.Height)) std::abort();
      break;
    default: (void)IsRAW(s); break;
  }
  return 0;
}

}  // namespace fuzz_ie_camraw
