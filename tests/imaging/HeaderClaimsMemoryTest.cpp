// Small files whose headers claim huge pictures, and documents whose pictures together pass
// the image limit: the readers refuse them without spending the memory the claims ask for.
// The peak resident memory of each read is measured (its high-water mark reset first).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/psd/IEPSD.h"
#include "imaging/io/raster/tgafilt.h"
#include "imaging/view/imagingview.h"
#include "platform/Controls.h"
#include "tests/imaging/ViewRig.h"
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
      // Zero bytes after the scan header and no end: what the decoder makes up past the end
      // of data, read as data (a whole picture decoded, or loaded).
      {"arith zeros", ArithJpeg(16000, 16000, false, std::string(200, '\0'), false), 48},
      {"arith progressive zeros", ArithJpeg(16000, 16000, true, std::string(200, '\0'), false), 96},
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

namespace {

// A little-endian TIFF of one W x H unit (a strip, or a tile of the page's size when Tiled)
// of Samples 8-bit samples holding Data, with Compression and Photometric.
std::string OneUnitTiff(uint32_t W, uint32_t H, uint32_t Samples, uint32_t Compression, uint32_t Photometric,
                        const std::string& Data, bool Tiled) {
  using claimfiles::Le16;
  using claimfiles::Le32;
  const std::string data = Data.size() % 2 ? Data + '\0' : Data;
  const uint32_t bitsAt = uint32_t(8 + data.size());
  std::vector<std::array<uint32_t, 4>> tags = {{256, 4, 1, W}, {257, 4, 1, H}, {258, 3, Samples, Samples == 1 ? 8 : bitsAt},
                                                {259, 3, 1, Compression}, {262, 3, 1, Photometric}};
  if (Tiled) {
    tags.push_back({277, 3, 1, Samples});
    tags.push_back({322, 4, 1, W});
    tags.push_back({323, 4, 1, H});
    tags.push_back({324, 4, 1, 8});
    tags.push_back({325, 4, 1, uint32_t(Data.size())});
  } else {
    tags.push_back({273, 4, 1, 8});
    tags.push_back({277, 3, 1, Samples});
    tags.push_back({278, 4, 1, H});
    tags.push_back({279, 4, 1, uint32_t(Data.size())});
  }
  std::string bits;
  for (uint32_t i = 0; i < Samples && Samples > 1; ++i) bits += Le16(8);
  if (bits.size() % 4) bits += Le16(0);
  std::string s = "II*" + std::string(1, '\0') + Le32(uint32_t(bitsAt + bits.size())) + data + bits +
                  Le16(uint32_t(tags.size()));
  for (const auto& t : tags) {
    s += Le16(t[0]) + Le16(t[1]) + Le32(t[2]);
    s += t[1] == 3 && t[2] == 1 ? Le16(t[3]) + Le16(0) : Le32(t[3]);
  }
  return s + Le32(0);
}

std::string Deflated(const std::string& S) {
  uLongf n = compressBound(uLong(S.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(S.data()), uLong(S.size()), 9);
  out.resize(n);
  return out;
}

}  // namespace

// The view's own picture lives in a platform bitmap, which costs its whole size when taken:
// a page that its data cannot fill (files of 0.4 to 2.5 KB claiming 16000 x 16000 RGB, 768 MB,
// in every compression, striped or tiled) is refused before the view takes it, as are fax
// pages of 16384 x 16383 whose strips share their bytes or whose data is garbage. The
// view keeps the picture it had.
TEST(HeaderClaims, AViewRefusesClaimsBeforeTakingThePage) {
  InitializeImageIOUnit();
  using namespace claimfiles;
  const std::string lzw = claimfiles::LzwZeros(600);
  const std::string runs = claimfiles::PackBitsZeroRuns(300);
  const std::string deflate = Deflated(std::string(400000, '\x80'));
  const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x3E\x80\x3E\x80\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21) +
                           Garbage(300);
  const uint32_t w = 16000, h = 16000;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"none", OneUnitTiff(w, h, 3, 1, 2, Garbage(600), false)},
      // With alpha: the page's 8-bit mask (256 MB) is not taken either.
      {"none rgba", OneUnitTiff(w, h, 4, 1, 2, Garbage(600), false)},
      {"lzw", OneUnitTiff(w, h, 3, 5, 2, lzw, false)},
      {"packbits", OneUnitTiff(w, h, 3, 32773, 2, runs, false)},
      {"deflate", OneUnitTiff(w, h, 3, 8, 2, deflate, false)},
      {"deflate tiled", OneUnitTiff(w, h, 3, 8, 2, deflate, true)},
      {"jpeg", OneUnitTiff(w, h, 3, 7, 6, jpeg, false)},
      {"g4 strips sharing their data", FaxTiffStrips(4, 0, 16384, 16383, 2048, 8, Garbage(256), true)},
      {"g4 garbage", FaxTiff(4, 0, 16384, 16383, Garbage(2100))},
      {"g3 2d garbage", FaxTiff(3, 1, 16384, 16383, Garbage(2100))},
  };
  PlatformUI::TForm form(nullptr);
  auto* view = viewrig::PlaceView<IEViews::TImagingView>(form, 200, 150);
  view->IEBitmap()->Allocate(40, 30, ie24RGB);
  view->Update();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.bytes.size(), 2600u);
    bool ok = true;
    const int64_t mb = PeakGrowthMb([&] {
      std::unique_ptr<TMemoryStream> s(StreamOf(c.bytes));
      ok = view->IO()->LoadFromStream(*s);
    });
    EXPECT_FALSE(ok);
    EXPECT_LT(mb, 48) << c.bytes.size() << " bytes";
    EXPECT_EQ(view->IEBitmap()->Width(), 40);
    EXPECT_EQ(view->IEBitmap()->Height(), 30);
  }
}

}  // namespace header_claims_memory_test
