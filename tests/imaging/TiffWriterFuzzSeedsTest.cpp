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

namespace tiff_writer_fuzz_seeds_test {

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

// Bilevel pages through the fax codings: widths around the byte and code-table edges (runs
// of 63/64 and the 1728-pixel fax line), white, black, random and striped rows.
TEST(TiffWriterRoundTrip, BilevelPagesThroughEveryFaxCoding) {
  InitializeImageIOUnit();
  std::mt19937 rng(3);
  for (const int32_t w : {1, 7, 8, 9, 63, 64, 65, 1728, 2561}) {
    for (int kind = 0; kind < 4; ++kind) {
      TIEBitmap b(w, 11, ie1g);
      for (int32_t y = 0; y < 11; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const bool on = kind == 0 ? false : kind == 1 ? true : kind == 2 ? rng() % 3 == 0 : (x / (1 + y)) % 2 == 1;
          if (on) row[x / 8] |= uint8_t(0x80 >> (x % 8));
          else row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
      }
      for (TIOTIFFCompression c : {ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX})
        EXPECT_TRUE(pwkfuzz::WriteAndReadBack(b, c)) << "width " << w << ", rows " << kind << ", compression " << int(c);
    }
  }
}

}  // namespace

}  // namespace tiff_writer_fuzz_seeds_test
