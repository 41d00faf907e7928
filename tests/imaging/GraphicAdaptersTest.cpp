// The graphic adapters: loading in the class's fixed format, the property form that stays
// within its stored length, assignment from platform bitmaps, the clipboard DIB pair.
#include <gtest/gtest.h>

#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/IEGraphicAdapters.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace graphic_adapters_test {

namespace {

class GraphicAdapters : public ::testing::Test {
 protected:
  void SetUp() override { InitializeImageIOUnit(); }
};

TEST_F(GraphicAdapters, FixedFormatAndPropertyForm) {
  TIEPXMImage pxm;
  ASSERT_TRUE(pxm.IEBitmap()->Allocate(5, 3, ie24RGB));
  pxm.IEBitmap()->SetPixels(1, 1, TRGB{10, 20, 30});
  TMemoryStream prop;
  pxm.WriteData(prop);
  prop.WriteBuffer("after", 5);
  prop.SetPosition(0);
  TIEPXMImage back;
  EXPECT_TRUE(back.ReadData(prop));
  EXPECT_EQ(back.Width(), 5);
  EXPECT_EQ(back.IEBitmap()->GetPixels(1, 1).g, 20);
  char rest[5];
  ASSERT_EQ(prop.Read(rest, 5), 5);  // the stream goes on right after the stored image
  EXPECT_EQ(std::string(rest, 5), "after");
  // Sizes negative, zero or past the end.
  for (uint32_t size : {0xFFFFFFFFu, 0u, 0x7FFFFFFFu}) {
    TMemoryStream bad;
    uint8_t le[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    bad.WriteBuffer(le, 4);
    bad.WriteBuffer("P6\n1 1\n255\nabc", 14);
    bad.SetPosition(0);
    TIEPXMImage p;
    p.ReadData(bad);
    EXPECT_LE(bad.GetPosition(), bad.GetSize());
  }
  // A PCX adapter reads a Netpbm stream as PCX: it fails.
  TMemoryStream ppm;
  pxm.SaveToStream(ppm);
  ppm.SetPosition(0);
  TIEPCXImage pcx;
  EXPECT_FALSE(pcx.LoadFromStream(ppm));
}

TEST_F(GraphicAdapters, PlatformBitmapsAndClipboard) {
  TBitmap eight;
  ASSERT_TRUE(eight.SetBitCount(8));
  ASSERT_TRUE(eight.SetSize(4, 2));
  eight.ColorTable()[0] = 0x00FF0000;
  TIETGAImage tga;
  tga.Assign(&eight);
  EXPECT_EQ(eight.BitCount(), 24);  // the source itself is converted
  EXPECT_EQ(tga.Width(), 4);
  EXPECT_EQ(tga.IEBitmap()->GetPixels(0, 0).r, 255);
  uint16_t format = 0;
  std::vector<uint8_t> dib;
  tga.SaveToClipboardFormat(format, dib);
  EXPECT_EQ(format, TIEGraphicBase::CF_DIB);
  ASSERT_GT(dib.size(), 40u);
  TIEJ2KImage j2k;
  j2k.LoadFromClipboardFormat(TIEGraphicBase::CF_DIB, dib);
  EXPECT_EQ(j2k.Width(), 4);
  EXPECT_EQ(j2k.IEBitmap()->GetPixels(0, 0).r, 255);
  j2k.LoadFromClipboardFormat(2, {1, 2, 3});  // other formats are ignored
  EXPECT_EQ(j2k.Height(), 2);
}

}  // namespace

}  // namespace graphic_adapters_test
