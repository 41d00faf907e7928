// The threaded JPEG reader against libjpeg alone: the same bytes decode once by libjpeg row
// by row and once on 2-4 threads with stretches of 1 B to 1 KB, so that files of a few KB
// take the threaded way. When the threaded reader says it decoded the picture, every row
// must be libjpeg's, byte for byte; declining is always allowed.
#include <cstdio>  // before jpeglib.h, which uses FILE

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/codeclib/IEJpegParallel.h"
#include "imaging/core/codeclib/iejpeg_c.h"

namespace fuzz_jpeg_parallel {

namespace {

struct TBytes {
  const uint8_t* Data;
  size_t Size, Pos;
};

int ReadBytes(void* Ctx, void* Buf, size_t N, size_t* Got) {
  TBytes& b = *static_cast<TBytes*>(Ctx);
  const size_t n = std::min(N, b.Size - b.Pos);
  if (n) std::memcpy(Buf, b.Data + b.Pos, n);
  b.Pos += n;
  *Got = n;
  return 1;
}

int NoWrite(void*, const void*, size_t) { return 0; }

constexpr long kMemoryCap = 256L << 20;

// A decompressor of the bytes started with the settings Choice picks; null when libjpeg
// refuses the header or the picture is too large for a quick run.
iej_decomp* Open(TBytes& Bytes, uint32_t Choice) {
  iej_decomp* d = iej_d_new(iej_io{&Bytes, ReadBytes, NoWrite}, kMemoryCap, 0);
  if (!d) return nullptr;
  int result = 0;
  jpeg_decompress_struct* info = iej_d_info(d);
  if (!iej_d_read_header(d, 1, &result) || result != JPEG_HEADER_OK) return iej_d_free(d), nullptr;
  // A quarter megapixel at most, and not far beyond what the bytes hold (a block of 64
  // pixels takes at least two bits; photos take a bit or more a pixel): a mutated header
  // that claims a large picture would only make every run slow.
  const uint64_t pixels = uint64_t(info->image_width) * info->image_height;
  if (pixels > (uint64_t(1) << 18) || pixels > uint64_t(Bytes.Size) * 64) return iej_d_free(d), nullptr;
  info->dct_method = Choice % 3 == 0 ? JDCT_ISLOW : Choice % 3 == 1 ? JDCT_IFAST : JDCT_FLOAT;
  info->do_fancy_upsampling = (Choice >> 2) & 1 ? FALSE : TRUE;
  if (info->jpeg_color_space == JCS_YCbCr && (Choice >> 3) % 3 == 1) info->out_color_space = JCS_YCbCr;
  if (info->jpeg_color_space == JCS_YCbCr && (Choice >> 3) % 3 == 2) info->out_color_space = JCS_GRAYSCALE;
  if (!iej_d_start(d)) return iej_d_free(d), nullptr;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetJpegParallelDecoding(true, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The settings, threads and stretch come from the bytes' sum, so that an input always
  // runs the same way.
  uint32_t choice = 0;
  for (size_t i = 0; i < size; ++i) choice = choice * 31 + data[i];
  choice ^= choice >> 16;

  // libjpeg alone: the reference rows, or none when it fails.
  TBytes alone{data, size, 0};
  iej_decomp* d = Open(alone, choice);
  if (!d) return 0;
  const jpeg_decompress_struct* info = iej_d_info(d);
  const size_t width = size_t(info->output_width) * size_t(info->output_components);
  const uint32_t height = info->output_height;
  std::vector<uint8_t> expected(width * height);
  uint32_t y = 0;
  bool complete = true;
  while (y < height) {
    unsigned char* rows[16];
    const unsigned count = std::min(16u, height - y);
    for (unsigned i = 0; i < count; ++i) rows[i] = expected.data() + size_t(y + i) * width;
    unsigned got = 0;
    if (!iej_d_read_rows(d, rows, count, &got) || got == 0) {
      complete = false;
      break;
    }
    y += got;
  }
  iej_d_free(d);

  // The threaded reader, following a second decompressor of the same bytes.
  TBytes like{data, size, 0};
  iej_decomp* l = Open(like, choice);
  if (!l) {
    // libjpeg opened the same bytes with the same settings a moment ago.
    if (complete) std::abort();
    return 0;
  }
  const jpeg_decompress_struct* li = iej_d_info(l);
  if (size_t(li->output_width) * size_t(li->output_components) != width || li->output_height != height) std::abort();
  static const size_t kStretches[] = {1, 16, 128, 1024};
  SetJpegParallelMinStretch(kStretches[(choice >> 5) & 3]);
  const int32_t threads = 2 + int32_t((choice >> 7) % 3);
  std::vector<uint8_t> got(width * height, 0xA5);
  std::atomic<bool> abort{false};
  const bool ok = DecodeJpegRowsParallel(
      data, size, li, threads, [&](int32_t row) { return got.data() + size_t(row) * width; }, &abort);
  iej_d_free(l);
  SetJpegParallelMinStretch(0);
  if (!ok) return 0;
  // Rows libjpeg itself could not give cannot have been decoded.
  if (!complete) std::abort();
  if (got != expected) {
    for (uint32_t r = 0; r < height; ++r)
      if (std::memcmp(got.data() + size_t(r) * width, expected.data() + size_t(r) * width, width) != 0) {
        std::fprintf(stderr, "threaded rows unlike libjpeg's from row %u of %u (threads %d)\n", r, height, threads);
        break;
      }
    std::abort();
  }
  return 0;
}

}  // namespace fuzz_jpeg_parallel
