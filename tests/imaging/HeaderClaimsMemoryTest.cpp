// Small files whose headers claim huge pictures, and documents whose pictures together pass
// the image limit: the readers refuse them without spending the memory the claims ask for.
// The peak resident memory of each read is measured (its high-water mark reset first).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/psd/IEPSD.h"
#include "imaging/io/raster/tgafilt.h"
#include "tests/support/ClaimFiles.h"
#include "tests/support/TestSupport.h"

namespace header_claims_memory_test {

namespace {

// How far the resident memory rose above its level before Fn, in MB.
int64_t PeakGrowthMb(const std::function<void()>& Fn) { return testsupport::PeakResidentGrowth(Fn) >> 20; }

std::string Le16(int v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string Be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

TMemoryStream* StreamOf(const std::string& bytes) {
  auto* s = new TMemoryStream();
  s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s->SetPosition(0);
  return s;
}

// A GIF of one W x H frame, a two-entry global table, code size CodeSize and Data as one
// sub-block.
std::string Gif(int w, int h, int codeSize, const std::string& data) {
  std::string g = "GIF89a" + Le16(w) + Le16(h) + std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6);
  g += "," + Le16(0) + Le16(0) + Le16(w) + Le16(h) + '\0';
  g += char(codeSize);
  g += char(data.size()) + data + '\0';
  return g + ";";
}

bool DecodeGif(const std::string& bytes, TIEBitmap& bmp) {
  std::unique_ptr<TMemoryStream> s(StreamOf(bytes));
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  int32_t frames = 0;
  TIEMask* mask = nullptr;
  DecodeGIFStream(*s, &bmp, frames, params, progress, false, mask, false);
  delete mask;
  return !aborting;
}

}  // namespace

TEST(HeaderClaims, SmallFilesDoNotAllocateThePicture) {
  InitializeImageIOUnit();
  struct Case {
    const char* name;
    std::string bytes;
    bool gif;
  };
  // 16000 x 16000 run-length 24-bit Targa with one 4-byte packet: 22 bytes.
  const std::string tga = std::string("\0\0\x0A", 3) + std::string(9, '\0') + Le16(16000) + Le16(16000) + "\x18\x20" +
                          std::string("\xFF\x10\x20\x30", 4);
  // 16000 x 16000 GIF whose few codes cannot fill it.
  const std::string gifBig = Gif(16000, 16000, 2, std::string("\x8C\x2D\x99\x87\x2A\x1C\xDC\x33\xA0\x02\x75", 11));
  // A 9000 x 9500 frame with code size 143.
  const std::string gifCodeSize = Gif(9000, 9500, 143, std::string("\x01\x02\x03", 3));
  for (const Case& k : {Case{"tga", tga, false}, Case{"gif claims", gifBig, true}, Case{"gif code size", gifCodeSize, true}}) {
    TIEBitmap bmp;
    bool ok = true;
    const int64_t mb = PeakGrowthMb([&] {
      if (k.gif) {
        ok = DecodeGif(k.bytes, bmp);
      } else {
        std::unique_ptr<TMemoryStream> s(StreamOf(k.bytes));
        TIOParamsVals params;
        std::atomic<bool> aborting{false};
        TProgressRec progress;
        progress.Aborting = &aborting;
        std::unique_ptr<TIEMask> mask;
        DecodeTGAStream(*s, &bmp, params, progress, false, mask, false);
        ok = !aborting;
      }
    });
    EXPECT_FALSE(ok) << k.name;
    EXPECT_LT(mb, 48) << k.name << ": " << k.bytes.size() << " bytes";
    EXPECT_EQ(bmp.Width() * bmp.Height(), 0) << k.name;
  }
}

namespace {

// A document of 2 x 2 pixels with Count RGB layers of Side x Side pixels and alpha; every
// channel run-length coded with one two-byte packet per row (the rest of the row is zero).
std::string PsdWithLayers(int count, int side) {
  std::string records, data;
  for (int i = 0; i < count; ++i) {
    std::string chan = Be16(1);
    for (int y = 0; y < side; ++y) chan += Be16(2);
    for (int y = 0; y < side; ++y) chan += std::string("\x81\x40", 2);
    records += Be32(0) + Be32(0) + Be32(uint32_t(side)) + Be32(uint32_t(side)) + Be16(4);
    for (int id : {-1, 0, 1, 2}) records += Be16(uint16_t(id)) + Be32(uint32_t(chan.size()));
    const std::string extra = Be32(0) + Be32(0) + std::string("\x03lay", 4);
    records += "8BIMnorm" + std::string("\xFF\x00\x00\x00", 4) + Be32(uint32_t(extra.size())) + extra;
    for (int c = 0; c < 4; ++c) data += chan;
  }
  std::string info = Be16(uint16_t(count)) + records + data;
  if (info.size() % 2) info += '\0';
  const std::string section = Be32(uint32_t(info.size())) + info + Be32(0);
  std::string s = "8BPS" + Be16(1) + std::string(6, '\0') + Be16(3) + Be32(2) + Be32(2) + Be16(8) + Be16(3);
  s += Be32(0) + Be32(0) + Be32(uint32_t(section.size())) + section;
  return s + Be16(0) + std::string(12, '\x40');
}

}  // namespace

TEST(HeaderClaims, OneBudgetForAllPicturesOfADocument) {
  // Each 600 x 600 layer (24-bit and alpha) is within the limit of one image; three pass it
  // together.
  IESetImageLimits(0, 4u << 20);
  for (int count : {2, 3}) {
    const std::string bytes = PsdWithLayers(count, 600);
    std::unique_ptr<TMemoryStream> s(StreamOf(bytes));
    TIOParamsVals params;
    params.IsNativePixelFormat = true;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    std::vector<TIELayer*> layers;
    TIEBitmap bmp;
    DecodePSDStream(*s, &bmp, params, progress, true, &layers);
    EXPECT_EQ(aborting.load(), count == 3) << count << " layers";
    if (count == 2) {
      EXPECT_EQ(layers.size(), 2u);
    }
    for (TIELayer* l : layers) delete l;
  }
  IEResetImageLimits();
}

// The fixtures the fuzz targets of these readers start from: 16000 x 16000 pictures in files
// of 29 bytes to 2 KB (BMP in RLE8, RLE4 and 24 bits, a binary graymap, a text pixmap, an
// arbitrary map, an RLE PCX, a PNG whose data ends without IEND, a baseline JPEG). Read by
// their content through the load front end, as the tools read them.
TEST(HeaderClaims, SmallFilesOfEveryRasterFormatAreRefused) {
  InitializeImageIOUnit();
  const std::pair<const char*, const char*> seeds[] = {
      {"ie_bmp", "claim_rle8.bmp"},    {"ie_bmp", "claim_rle4.bmp"},         {"ie_bmp", "claim_24.bmp"},
      {"ie_pxm", "claim.pgm"},         {"ie_pxm", "claim_plain.ppm"},        {"ie_pxm", "claim.pam"},
      {"ie_pcx", "claim_rle.pcx"},     {"png_decode", "claim_noiend.png"},   {"jpeg_decode", "claim_baseline.jpg"},
  };
  for (const auto& [target, name] : seeds) {
    SCOPED_TRACE(name);
    const std::string bytes = testsupport::ReadFile(testsupport::SourceDir() / "fuzz" / "corpus" / target / name);
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.size(), 4096u);
    TImagingIO io;
    bool ok = true;
    const int64_t mb = PeakGrowthMb([&] {
      std::unique_ptr<TMemoryStream> s(StreamOf(bytes));
      ok = io.LoadFromStream(*s);
    });
    EXPECT_FALSE(ok);
    EXPECT_LT(mb, 48) << bytes.size() << " bytes";
    EXPECT_LE(int64_t(io.IEBitmap()->Width()) * io.IEBitmap()->Height(), int64_t(1) << 24);
  }
  // Claims made here: fax pages of 16384 x 16383 in each coding with 600 bytes of noise
  // (refused, or kept as far as the data gives in storage that costs nothing where no row
  // is written), arithmetic-coded JPEG frames of 16000 x 16000 (sequential and progressive)
  // with 300 (refused where the data ends: the frame's memory is reserved before, which
  // under the address sanitizer costs its shadow, an eighth of it, and nothing otherwise);
  // and a one-pixel frame at (16000, 16000) on a one-pixel screen, which loads as that
  // screen.
  using namespace claimfiles;
  const std::string noise = Garbage(600);
  struct Made {
    const char* what;
    std::string bytes;
    int64_t mostMb;
  };
  const Made made[] = {
      {"mh", FaxTiff(2, 0, 16384, 16383, noise), 48},
      {"g3 1d", FaxTiff(3, 0, 16384, 16383, noise), 48},
      {"g3 2d", FaxTiff(3, 1, 16384, 16383, noise), 48},
      {"g4", FaxTiff(4, 0, 16384, 16383, noise), 48},
      {"arith", ArithJpeg(16000, 16000, false, Garbage(300), false), 128},
      {"arith progressive", ArithJpeg(16000, 16000, true, Garbage(300), false), 96},
      {"gif far frame", GifFrameAt(1, 1, 16000, 16000), 8},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.what);
    ASSERT_LT(m.bytes.size(), 4096u);
    TImagingIO io;
    bool ok = true;
    const int64_t mb = PeakGrowthMb([&] {
      std::unique_ptr<TMemoryStream> s(StreamOf(m.bytes));
      ok = io.LoadFromStream(*s);
    });
    const bool gif = m.bytes.compare(0, 3, "GIF") == 0;
    EXPECT_EQ(ok, gif);
    EXPECT_LT(mb, m.mostMb) << m.bytes.size() << " bytes";
    if (gif) {
      EXPECT_EQ(io.IEBitmap()->Width(), 1);
      EXPECT_EQ(io.IEBitmap()->Height(), 1);
    }
  }
}

}  // namespace header_claims_memory_test
