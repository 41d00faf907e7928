// Any bytes through TImagingIO::ParamsFromStream, and through ParamsFromStreamFormat as the
// type the last byte picks. Besides not crashing: no exception leaves, a failure reports
// type 0, the working bitmap keeps its pixels, and a type that is kept was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/core/imgutils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace fuzz_ie_params {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), InitializeImageIOUnit(), true);
  (void)once;
  TImagingIO io;
  if (!io.IEBitmap()->Allocate(3, 2, ie24RGB)) return 0;
  std::memset(io.IEBitmap()->ScanLine(0), 0x5A, 9);
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  try {
    io.ParamsFromStream(s);
    if (io.Aborting() && io.Params().FileType != 0) std::abort();
    const int32_t asked = size ? int32_t(data[size - 1] % 28) : 0;
    s.SetPosition(0);
    io.ParamsFromStreamFormat(s, asked);
    const int32_t got = io.Params().FileType;
    // Metafiles may turn into one another; everything else keeps the type or fails.
    const bool metafile = (asked == ioWMF || asked == ioEMF) && (got == ioWMF || got == ioEMF);
    if (got != 0 && got != asked && !metafile) std::abort();
  } catch (...) {
    std::abort();
  }
  if (io.IEBitmap()->Width() != 3 || io.IEBitmap()->ScanLine(0)[4] != 0x5A) std::abort();
  return 0;
}

}  // namespace fuzz_ie_params
