// Fuzzes the bit-run copy (against the one-bit-at-a-time copy, with the source cut at its
// limit and the destination exactly as long as the run needs) and the DIB export of a
// rectangle of a small bitmap built from the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/proc/IEDibExport.h"

namespace fuzz_copybitrange {

namespace {

int32_t Int(const uint8_t*& p, size_t& n, int32_t span, int32_t bias) {
  if (n < 2) return 0;
  const int32_t v = int32_t(p[0] | p[1] << 8);
  p += 2;
  n -= 2;
  return v % span - bias;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t n = size;
  const int32_t dstBit = Int(p, n, 300, 4), srcBit = Int(p, n, 300, 4), count = Int(p, n, 600, 4),
                limit = Int(p, n, 80, 4);
  std::vector<uint8_t> src(p, p + std::min<size_t>(n, size_t(std::max(limit, 0))));
  const int32_t lim = int32_t(src.size());
  if (dstBit >= 0 && srcBit >= 0 && count >= 1) {
    const size_t dstLen = size_t((int64_t(count) + (dstBit & 7) + 7) / 8 + dstBit / 8);
    std::vector<uint8_t> a(dstLen, 0xA5), b(dstLen, 0xA5);
    CopyBitRange(a.data(), src.data(), dstBit, srcBit, count, lim);
    // The model reads the source with zeros beyond its limit.
    std::vector<uint8_t> padded(size_t((int64_t(srcBit) + count + 7) / 8 + 1), 0);
    if (!src.empty()) std::memcpy(padded.data(), src.data(), std::min(src.size(), padded.size()));
    CopyBitsOneByOne(b.data(), padded.data(), dstBit, srcBit, count);
    if (a != b) std::abort();
  } else {
    uint8_t d[4] = {1, 2, 3, 4};
    CopyBitRange(d, src.data(), dstBit, srcBit, count, lim);
    if (count >= 1 && d[0] != 1) std::abort();  // negative bit positions copy nothing
  }

  // DIB export of a rectangle (any corners) of a small bitmap of the input's format.
  if (size >= 10) {
    static const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie24RGB, ie48RGB, ie16g};
    TIEBitmap bmp;
    bmp.SetLocation(ieMemory);
    const int32_t w = 1 + data[0] % 23, h = 1 + data[1] % 7;
    if (!bmp.Allocate(w, h, formats[data[2] % 6])) return 0;
    for (int32_t y = 0; y < h; ++y) std::memset(bmp.ScanLine(y), data[3] ^ y, size_t(bmp.Rowlen()));
    const int32_t x1 = int8_t(data[4]) % 30, y1 = int8_t(data[5]) % 10, x2 = int8_t(data[6]) % 30,
                  y2 = int8_t(data[7]) % 10;
    const TIEDib dib = _CopyBitmaptoDIBEx(&bmp, x1, y1, x2, y2, int8_t(data[8]) * 1000, data[9]);
    if (!dib.empty()) {
      int32_t dw, dh;
      std::memcpy(&dw, dib.data() + 4, 4);
      std::memcpy(&dh, dib.data() + 8, 4);
      if (dw < 1 || dw > w || dh < 1 || dh > h) std::abort();
    }
  }
  return 0;
}

}  // namespace fuzz_copybitrange
