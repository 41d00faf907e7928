// Replays the seeds of the TIFF-writer and EXIF-block fuzz targets, and damaged copies of
// them, through the targets' own code in the ordinary (sanitized) build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/FuzzTiffWriter.h"
#include "imaging/io/IEInit.h"

namespace {

template <typename F>
void Replay(const std::string& target, F body) {
  InitializeImageIOUnit();
  const std::filesystem::path dir = std::filesystem::path(PWK_SOURCE_DIR) / "fuzz" / "corpus" / target;
  std::mt19937 rng(5);
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    const std::vector<uint8_t> s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ++seeds;
    body(s.data(), s.size());
    for (size_t cut = 0; cut < s.size(); cut += 1 + s.size() / 24) body(s.data(), cut);
    for (int k = 0; k < 40 && !s.empty(); ++k) {
      auto m = s;
      for (int i = 0, n = 1 + int(rng() % 5); i < n; ++i) m[rng() % m.size()] = k % 3 ? uint8_t(rng()) : 0xFF;
      body(m.data(), m.size());
    }
  }
  EXPECT_GT(seeds, 0) << target;
}

TEST(TiffWriterFuzzSeeds, EXIFMarker) { Replay("exif_marker", pwkfuzz::FuzzEXIFMarker); }
TEST(TiffWriterFuzzSeeds, EXIFTIFF) { Replay("exif_tiff", pwkfuzz::FuzzEXIFTIFF); }
TEST(TiffWriterFuzzSeeds, TIFFPages) { Replay("tiff_pages", pwkfuzz::FuzzTIFFPages); }
TEST(TiffWriterFuzzSeeds, TIFFRoundTrip) { Replay("tiff_roundtrip", pwkfuzz::FuzzTIFFRoundTrip); }

// Pictures of every pixel format the writer keeps, written with each lossless
// compression, read back by the TIFF reader equal.
TEST(TiffWriterRoundTrip, EveryFormatAndCompression) {
  InitializeImageIOUnit();
  for (const TIEPixelFormat pf : {ie1g, ie8g, ie16g, ie24RGB}) {
    TIEBitmap b(37, 23, ie24RGB);
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 37 * 3; ++x) b.ScanLine(y)[x] = uint8_t(x * 7 + y * 13 + (x * y) % 5);
    b.SetPixelFormat(pf);
    if (pf == ie16g)
      for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) reinterpret_cast<uint16_t*>(b.ScanLine(y))[x] = uint16_t(x * 1777 + y * 3);
    for (TIOTIFFCompression c : pwkfuzz::LosslessCompressions(pf))
      EXPECT_TRUE(pwkfuzz::WriteAndReadBack(b, c)) << "format " << int(pf) << ", compression " << int(c);
  }
}

}  // namespace
