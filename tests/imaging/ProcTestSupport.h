// Helpers of the processing-component tests: pictures filled by a function, their pixel
// bytes, and a processor attached to a fresh bitmap that counts its finished operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/imagingproc.h"

namespace proctest {

inline TRGB RGB(uint8_t r, uint8_t g, uint8_t b) { return MakeRGB(r, g, b); }

// (F a template parameter: a std::function call per pixel was a good share of the
// processing tests' own time.)
template <typename Fn>
void Fill24(TIEBitmap& B, int32_t W, int32_t H, const Fn& F) {
  ASSERT_TRUE(B.Allocate(W, H, ie24RGB));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) B.SetPixels_ie24RGB(x, y, F(x, y));
}

// The rows' pixel bytes without their padding.
inline std::vector<uint8_t> Bytes(TIEBitmap& B) {
  std::vector<uint8_t> v;
  const int64_t n = B.PixelFormat() == ie1g ? (B.Width() + 7) / 8 : int64_t(B.Width()) * B.BitCount() / 8;
  for (int32_t y = 0; y < B.Height(); ++y) v.insert(v.end(), B.ScanLine(y), B.ScanLine(y) + n);
  return v;
}

struct ProcFixture : ::testing::Test {
  void SetUp() override {
    InitImagingProcUnit();
    P = TImagingProc::CreateFromBitmap(&image);
    P->OnFinishWork = [this](TObject*) { ++finished; };
  }
  TIEBitmap image;
  std::unique_ptr<TImagingProc> P;
  int finished = 0;
};

}  // namespace proctest
