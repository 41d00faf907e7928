// The IPTC injector and the JPEG length measurement on arbitrary bytes: no crash, no hang,
// the measured length lies inside the data and the position comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/io/jpeg/jpegfilt.h"

namespace fuzz_jpeg_inject {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream in;
  if (size) in.WriteBuffer(data, int64_t(size));
  in.SetPosition(size > 3 ? 1 : 0);
  int64_t start = in.GetPosition();
  int32_t n = GetJPEGStreamLength(in);
  if (n < 0 || n > int64_t(size) - start || in.GetPosition() != start) std::abort();
  TIEIPTCInfoList l;
  l.AddStringItem(2, 25, "keyword");
  TMemoryStream out;
  TProgressRec p;
  InjectIPTCIntoJpeg(in, out, l, p);
  return 0;
}

}  // namespace fuzz_jpeg_inject
