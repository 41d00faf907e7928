// Any bytes as the APP13 marker through UpdateJpegResolutionResource. Besides not crashing:
// the marker keeps its length, and it changes only inside a resolution record (16 bytes,
// so at most 16 bytes differ), and an update with the same resolution twice is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace fuzz_ie_jpegres {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65533) return 0;
  TIOParamsVals p;
  const std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);
  p.JPEG_MarkerList().AddMarker(0xE1, "Exif\0\0", 6);
  p.JPEG_MarkerList().AddMarker(0xED, in.data(), uint16_t(in.size()));
  p.SetDpiX(data[0] * 40);
  p.SetDpiY(data[1] * 40);
  UpdateJpegResolutionResource(p);
  TIEMarkerList& ml = p.JPEG_MarkerList();
  if (ml.Count() != 2 || ml.GetMarkerLength(0) != 6 || ml.GetMarkerLength(1) != in.size()) std::abort();
  const std::string once(ml.GetMarkerData(1), ml.GetMarkerLength(1));
  size_t differ = 0, first = once.size(), last = 0;
  for (size_t i = 0; i < in.size(); ++i)
    if (in[i] != once[i]) {
      ++differ;
      first = std::min(first, i);
      last = i;
    }
  if (differ && last - first >= 16) std::abort();
  UpdateJpegResolutionResource(p);
  if (std::string(ml.GetMarkerData(1), ml.GetMarkerLength(1)) != once) std::abort();
  return 0;
}

}  // namespace fuzz_ie_jpegres
