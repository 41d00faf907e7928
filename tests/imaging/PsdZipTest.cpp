// ZIP-compressed channels (with and without prediction) in the merged image and in layers,
// and the one memory budget of a document, on files written by a Python script with zlib.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/psd/IEPSD.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace psd_zip_test {

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

struct Read {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  TIOParamsVals params;
  TIEBitmap bmp;
  std::vector<TIELayer*> layers;
  Read() { progress.Aborting = &aborting; }
  ~Read() {
    for (TIELayer* l : layers) delete l;
  }
  bool Run(const std::string& bytes, bool withLayers) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    params.IsNativePixelFormat = true;
    DecodePSDStream(s, &bmp, params, progress, withLayers, withLayers ? &layers : nullptr);
    return !aborting;
  }
};

// Sample c of pixel (x, y) of b as the file stores it: 8 bits, or 16 bits (alpha and
// 16-bit RGB keep their high byte only where the reader says so).
int Sample(TIEBitmap& b, int depth, int c, int x, int y) {
  if (c == 3) return b.AlphaChannel()->ScanLine(y)[x];
  const uint8_t* row = b.ScanLine(y);
  if (depth == 16) {
    uint16_t v;
    std::memcpy(&v, row + x * 6 + c * 2, 2);
    return v;
  }
  return row[x * 3 + 2 - c];
}

int Expected(const std::string& raw, int depth, int c, int x, int y, int w, int h) {
  const size_t i = (size_t(c) * h + y) * w + x;
  if (depth == 16) {
    const int v = uint8_t(raw[i * 2]) << 8 | uint8_t(raw[i * 2 + 1]);
    return c == 3 ? v >> 8 : v;
  }
  return uint8_t(raw[i]);
}

}  // namespace

TEST(PsdZip, MergedAndLayerChannels) {
  testsupport::TempDir dir;
  imagingtest::Sh(testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/psd_zip_samples.py " +
                  dir.Path().string());
  struct Case {
    const char* name;
    int depth;
    bool layer;
  };
  for (const Case& k : {Case{"merged8_2", 8, false}, Case{"merged8_3", 8, false}, Case{"merged16_2", 16, false},
                        Case{"merged16_3", 16, false}, Case{"layer8", 8, true}}) {
    const std::string raw = ReadBytes(dir.File(std::string(k.name) + ".raw"));
    Read r;
    ASSERT_TRUE(r.Run(ReadBytes(dir.File(std::string(k.name) + ".psd")), k.layer)) << k.name;
    TIEBitmap* b = &r.bmp;
    int w = 13, h = 7;
    if (k.layer) {
      ASSERT_EQ(r.layers.size(), 1u) << k.name;
      b = r.layers[0]->Bitmap;
      w = 6, h = 5;
      EXPECT_EQ(r.layers[0]->PosX, 2);
      EXPECT_EQ(r.layers[0]->PosY, 1);
    }
    ASSERT_EQ(b->Width(), w) << k.name;
    ASSERT_EQ(b->Height(), h) << k.name;
    ASSERT_TRUE(b->HasAlphaChannel()) << k.name;
    int wrong = 0;
    for (int c = 0; c < 4; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (Sample(*b, k.depth, c, x, y) != Expected(raw, k.depth, c, x, y, w, h)) ++wrong;
    EXPECT_EQ(wrong, 0) << k.name;
    if (k.layer) continue;
    // Cut inside its compressed data, the file is refused.
    const std::string whole = ReadBytes(dir.File(std::string(k.name) + ".psd"));
    Read cut;
    EXPECT_FALSE(cut.Run(whole.substr(0, whole.size() - 20), false)) << k.name;
  }
}

}  // namespace psd_zip_test
