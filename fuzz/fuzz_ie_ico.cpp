// Icon bytes through IsICOStream and DecodeICOStream (the image the last byte picks, behind
// the probe or not, native or converted, the 256 x 256 check on or off). Besides not
// crashing: the probe restores the position, a picture that was read has the size the
// parameters report and a returned mask has the picture's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/core/imgutils.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/io/raster/icofilt.h"

namespace fuzz_ie_ico {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  const uint8_t mode = size ? data[size - 1] : 0;
  const bool isIco = IsICOStream(s);
  if (s.GetPosition() != 0) std::abort();
  if (!isIco && !(mode & 1)) return 0;
  TIEBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = (mode & 2) != 0;
  params.SetICO_ImageIndex((mode >> 4) & 3);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  try {
    DecodeICOStream(s, &bmp, params, false, progress, mask, (mode & 4) != 0, (mode & 8) != 0);
  } catch (const EIEException&) {
    return 0;  // "Not valid 256x256 Icon", asked for by the check
  }
  if (aborting || bmp.IsEmpty()) return 0;
  if (bmp.Width() != params.Width || bmp.Height() != params.Height) std::abort();
  if (mask && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) std::abort();
  return 0;
}

}  // namespace fuzz_ie_ico
