// The resolution record (Photoshop image resource 1005) inside a JPEG's APP13 marker, kept
// equal to the resolution the picture is saved with.
#include <cstring>

#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace {

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// A resolution in 16.16 fixed point; values that do not fit are held at the largest.
uint32_t Fixed16(int32_t Dpi) {
  if (Dpi <= 0) return 0;
  if (Dpi > 0x7FFF) return 0x7FFF0000u;
  return uint32_t(Dpi) << 16;
}

}  // namespace

void UpdateJpegResolutionResource(TIOParamsVals& Params) {
  TIEMarkerList& ml = Params.JPEG_MarkerList();
  const int32_t idx = ml.IndexOf(0xED);
  if (idx < 0) return;
  auto* data = reinterpret_cast<uint8_t*>(ml.GetMarkerData(idx));
  const int64_t len = ml.GetMarkerLength(idx);
  if (!data) return;
  static const uint8_t kSig[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  for (int64_t i = 0; i + 6 <= len; ++i) {
    if (std::memcmp(data + i, kSig, 6) != 0) continue;
    // The name: a Pascal string (a length byte and the characters), padded to an even size.
    int64_t q = i + 6;
    if (q >= len) return;
    q += (1 + int64_t(data[q]) + 1) & ~int64_t(1);
    if (q + 4 > len) return;
    const uint32_t size = uint32_t(data[q]) << 24 | uint32_t(data[q + 1]) << 16 | uint32_t(data[q + 2]) << 8 | data[q + 3];
    q += 4;
    // The record must lie inside the marker, however long it claims to be.
    if (size < 16 || q + 16 > len) return;
    uint8_t* r = data + q;
    PutBE32(r, Fixed16(Params.DpiX()));
    PutBE16(r + 4, 1);
    PutBE16(r + 6, 1);
    PutBE32(r + 8, Fixed16(Params.DpiY()));
    PutBE16(r + 12, 1);
    PutBE16(r + 14, 1);
    return;
  }
}
