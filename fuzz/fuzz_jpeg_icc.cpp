// LoadJpegICCProfile on arbitrary bytes: no crash, no read outside the data, the position
// comes back and the joined profile is no larger than the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/jpegfilt.h"

namespace fuzz_jpeg_icc {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIOParamsVals p;
  LoadJpegICCProfile(s, p);
  if (s.GetPosition() != 0) std::abort();
  TIEICC* icc = p.InputICCProfileIfAny();
  if (icc && icc->RawLength() > int32_t(size)) std::abort();
  if (icc) StoreICCInJpegMarkers(p);
  IsJPEG(s, true);
  return 0;
}

}  // namespace fuzz_jpeg_icc
