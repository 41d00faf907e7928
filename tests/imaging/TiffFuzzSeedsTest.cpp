// Replays the seeds of the TIFF fuzz targets, and damaged copies of them, through the
// targets' own code, so that the ordinary (sanitized) build runs what the fuzzer runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/FuzzTiff.h"

namespace tiff_fuzz_seeds_test {

namespace {

std::vector<std::vector<uint8_t>> Seeds(const std::string& target) {
  std::vector<std::vector<uint8_t>> out;
  const std::filesystem::path dir = std::filesystem::path(PWK_SOURCE_DIR) / "fuzz" / "corpus" / target;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  return out;
}

// Each seed, then copies with bytes overwritten, truncated and with 0xFF runs.
template <typename F>
void Replay(const std::string& target, F body) {
  auto seeds = Seeds(target);
  ASSERT_FALSE(seeds.empty()) << target;
  std::mt19937 rng(11);
  for (const auto& s : seeds) {
    body(s.data(), s.size());
    for (int k = 0; k < 60 && !s.empty(); ++k) {
      auto m = s;
      const int edits = 1 + int(rng() % 6);
      for (int i = 0; i < edits; ++i) {
        const size_t at = rng() % m.size();
        m[at] = k % 3 == 0 ? 0xFF : uint8_t(rng());
      }
      if (k % 5 == 0) m.resize(rng() % m.size());
      body(m.data(), m.size());
    }
  }
}

}  // namespace

TEST(TiffFuzzSeeds, Tags) { Replay("tiff_tags", pwkfuzz::FuzzTiffTags); }
TEST(TiffFuzzSeeds, LZW) { Replay("tiff_lzw", pwkfuzz::FuzzTiffLZW); }
TEST(TiffFuzzSeeds, CCITT) { Replay("tiff_ccitt", pwkfuzz::FuzzTiffCCITT); }

}  // namespace tiff_fuzz_seeds_test
