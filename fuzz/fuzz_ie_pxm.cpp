// Netpbm bytes through IsPXMStream and DecodePXMStream (the last byte's low bit asks for
// native 16-bit formats). Besides not crashing: the probe keeps the position, a picture
// that was read has the size the parameters report, and it writes as Netpbm and reads back
// at that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/raster/pxmfilt.h"

namespace fuzz_ie_pxm {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  IsPXMStream(s);
  if (s.GetPosition() != 0) std::abort();
  TIEBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = size && (data[size - 1] & 1);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodePXMStream(s, &bmp, params, progress, false);
  if (aborting || bmp.IsEmpty()) return 0;
  if (bmp.Width() != params.Width || bmp.Height() != params.Height) std::abort();
  // The writer has no 16-bit graymap form: gray goes out at 8 bits.
  if (bmp.PixelFormat() == ie16g) params.BitsPerSample = 8;
  TMemoryStream out;
  EncodePXMStream(out, &bmp, params, progress);
  if (aborting) std::abort();
  out.SetPosition(0);
  TIEBitmap back;
  TIOParamsVals p2;
  DecodePXMStream(out, &back, p2, progress, false);
  if (aborting || back.Width() != bmp.Width() || back.Height() != bmp.Height()) std::abort();
  return 0;
}

}  // namespace fuzz_ie_pxm
