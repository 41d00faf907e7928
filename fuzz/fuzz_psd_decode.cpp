// PSD and PSB bytes through DecodePSDStream with layers (or on the loaders' road without,
// chosen by the last byte). Besides not crashing: every layer handed back has pixels, a
// merged image has the document's size, and what was read writes again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/core/imgutils.h"
#include "imaging/io/psd/IEPSD.h"

namespace fuzz_psd_decode {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  const uint8_t mode = size ? data[size - 1] : 0;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = (mode & 1) != 0;
  const bool withLayers = (mode & 2) != 0;
  std::vector<TIELayer*> layers;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodePSDStream(s, &bmp, params, progress, withLayers, (mode & 4) ? nullptr : &layers);
  for (TIELayer* l : layers)
    if (!l->Bitmap || l->Bitmap->IsEmpty()) std::abort();
  if (!aborting && !bmp.IsEmpty() && (bmp.Width() != params.Width || bmp.Height() != params.Height)) std::abort();
  if (!aborting && !bmp.IsEmpty() && (mode & 8)) {
    TMemoryStream out;
    TIOParamsVals wp;
    wp.PSD_LargeDocumentFormat = (mode & 16) != 0;
    std::atomic<bool> wa{false};
    TProgressRec wpr;
    wpr.Aborting = &wa;
    EncodePSDStream(out, wp, wpr, &bmp, layers);
  }
  for (TIELayer* l : layers) delete l;
  return 0;
}

}  // namespace fuzz_psd_decode
