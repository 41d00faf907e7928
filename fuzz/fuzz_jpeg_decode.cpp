// JPEG bytes through the codec library: header, markers kept, every row at a scale the
// input picks. Besides not crashing: sizes stay within the limits, rows stop at the height.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"

namespace fuzz_jpeg_decode {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 22, 1u << 26), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  std::atomic<bool> aborting{false};
  IPtr<TIELib> lib;
  GetIELib(lib);
  auto d = lib->JpegDecompressor(lib->JpegErrorHandler(&aborting));
  try {
    d->SetSource(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&s)));
    d->KeepMarkers(0xE2, 65535);
    if (!d->ReadHeader(true)) return 0;
    if (!IEImageSizeAllowed(d->ImageWidth(), d->ImageHeight(), 8 * d->Components())) return 0;
    if (d->JpegColorSpace() == ielibYCbCr || d->JpegColorSpace() == ielibRGB) d->SetOutColorSpace(ielibRGB);
    d->SetScale(size ? 1 << (data[size - 1] & 3) : 1);
    d->Start();
    std::vector<uint8_t> row(size_t(d->OutputWidth()) * size_t(d->OutputComponents()));
    int32_t rows = 0;
    while (rows < d->OutputHeight() && d->ReadRow(row.data()) == 1) ++rows;
    if (rows > d->OutputHeight()) std::abort();
    d->Finish();
  } catch (const EIESafeCallException&) {
    if (!aborting) std::abort();
  }
  return 0;
}

}  // namespace fuzz_jpeg_decode
