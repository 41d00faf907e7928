// The "TIEBITMAPRAW" snapshot reader, from a buffer and from a stream.
#include <cstddef>
#include <cstdint>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEImageLimits.h"

namespace fuzz_ieraw {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IESetImageLimits(1u << 22, 64u << 20);
  TIEBitmap b(2, 2, ie8g);
  if (b.LoadRAWFromBufferOrStream(data, int64_t(size), nullptr)) {
    (void)b.CalcRAWSize();
    (void)b.IsGrayScale();
  }
  TMemoryStream s;
  s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEBitmap c;
  c.LoadRAWFromBufferOrStream(nullptr, 0, &s);
  return 0;
}

}  // namespace fuzz_ieraw
