// Bytes through the front end's stream loaders: by content (LoadFromStream) and by every
// file-type number (LoadFromStreamFormat), with or without the 12-byte stream headers, and
// GIF frames composed up to the index the first byte picks. Besides not crashing: a
// loader that read a stream header leaves the stream inside it (codecs themselves may seek
// past the end of damaged data).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace fuzz_ie_frontend {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24),
                      IESetCutPictureMaxPixels(int64_t(1) << 12), InitializeImageIOUnit(), true);
  (void)once;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TIEMemStream s(data + 1, int64_t(size - 1));
  TImagingIO io;
  io.StreamHeaders = (mode & 0x80) != 0;
  io.Params().SetImageIndex(mode & 7);
  io.Params().GIF_RAWLoad = (mode & 0x40) != 0;
  const int32_t type = (mode >> 3) % 28;
  if (type == 0) io.LoadFromStream(s);
  else io.LoadFromStreamFormat(s, type);
  const bool headed = io.StreamHeaders && (type == ioTIFF || type == ioPCX);
  if (headed && (s.GetPosition() < 0 || s.GetPosition() > s.GetSize())) std::abort();
  return 0;
}

}  // namespace fuzz_ie_frontend
