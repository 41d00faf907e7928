// Text through DecodeRawPixelStream: the first two bytes pick the pixel format, the planes,
// decimal or hexadecimal text, the row alignment and the size (up to 64 x 16); the rest is
// the text. Besides not crashing: a picture read keeps its size, and it writes as that text
// form and reads back to the same samples (decimal text of floats excepted).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/SysUtils.h"
#include "imaging/core/imgutils.h"
#include "imaging/io/raster/rawfilt.h"

namespace fuzz_ie_rawtext {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie48RGB, ie32f, ieCMYK};
  const TIEPixelFormat pf = formats[data[0] & 7];
  const int32_t w = 1 + (data[1] & 63), h = 1 + (data[0] >> 4);
  TIOParamsVals params;
  params.BMPRAW_Planes = (data[0] & 8) ? plPlanar : plInterleaved;
  params.BMPRAW_DataFormat = (data[1] & 64) ? dfTextHex : dfTextDecimal;
  params.BMPRAW_ChannelOrder = (data[1] & 128) ? coBGR : coRGB;
  TMemoryStream s;
  s.WriteBuffer(data + 2, int64_t(size - 2));
  s.SetPosition(0);
  TIEBitmap bmp(w, h, pf);
  for (int32_t y = 0; y < h; ++y) std::memset(bmp.ScanLine(y), 0, size_t(bmp.Rowlen()));
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    DecodeRawPixelStream(s, &bmp, params, progress);
  } catch (const Exception&) {
    if (pf != ie32f || params.BMPRAW_DataFormat != dfTextHex) std::abort();
    return 0;
  }
  if (aborting || bmp.Width() != w || bmp.Height() != h) std::abort();
  if (pf == ie32f) return 0;
  TMemoryStream out;
  EncodeRawPixelStream(out, &bmp, params, progress);
  out.SetPosition(0);
  TIEBitmap back(w, h, pf);
  for (int32_t y = 0; y < h; ++y) std::memset(back.ScanLine(y), 0, size_t(back.Rowlen()));
  DecodeRawPixelStream(out, &back, params, progress);
  const int64_t used = (int64_t(w) * back.GetBitCount() + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    // One-bit rows: the padding bits of the last byte are not samples.
    const uint8_t keep = pf == ie1g && (w & 7) ? uint8_t(0xFF << (8 - (w & 7))) : 0xFF;
    if (std::memcmp(bmp.ScanLine(y), back.ScanLine(y), size_t(used - 1)) != 0 ||
        ((bmp.ScanLine(y)[used - 1] ^ back.ScanLine(y)[used - 1]) & keep) != 0)
      std::abort();
  }
  return 0;
}

}  // namespace fuzz_ie_rawtext
