// Targa bytes through IsTGAStream and DecodeTGAStream (the last byte's low bit asks for the
// alpha to be ignored). Besides not crashing: the probe keeps the position, a picture that
// was read has the size the parameters report, and it writes as Targa and reads back at
// that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/raster/tgafilt.h"

namespace fuzz_ie_tga {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  IsTGAStream(s);
  if (s.GetPosition() != 0) std::abort();
  const bool ignoreAlpha = size && (data[size - 1] & 1);
  TIEBitmap bmp;
  TIOParamsVals params;
  std::unique_ptr<TIEMask> mask;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodeTGAStream(s, &bmp, params, progress, false, mask, ignoreAlpha);
  if (aborting || bmp.IsEmpty()) return 0;
  if (bmp.Width() != params.Width || bmp.Height() != params.Height) std::abort();
  if (mask && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) std::abort();
  TMemoryStream out;
  EncodeTGAStream(out, &bmp, params, mask.get(), progress);
  if (aborting) std::abort();
  out.SetPosition(0);
  TIEBitmap back;
  TIOParamsVals p2;
  std::unique_ptr<TIEMask> m2;
  DecodeTGAStream(out, &back, p2, progress, false, m2, false);
  if (aborting || back.Width() != bmp.Width() || back.Height() != bmp.Height()) std::abort();
  return 0;
}

}  // namespace fuzz_ie_tga
