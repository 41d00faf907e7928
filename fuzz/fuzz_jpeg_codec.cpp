// DecodeJPEGStream on arbitrary bytes, into the converted and the native pixel formats:
// no crash, no hang, rows within the bitmap, sizes within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/jpeg/JpegCodec.h"

namespace fuzz_jpeg_codec {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 22, 1u << 26), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEBitmap b;
  TIOParamsVals p;
  p.JPEG_Scale = size ? TIOJPEGScale(data[size - 1] % 5) : ioJPEG_FULLSIZE;
  p.Width = p.Height = 16;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  const bool native = size > 1 && (data[size - 2] & 1);
  int32_t rows = DecodeJPEGStream(&s, nullptr, &b, p, pr, false, false, true, false, true, true, -1, native);
  if (rows < 0 || rows > b.Height()) std::abort();
  return 0;
}

}  // namespace fuzz_jpeg_codec
