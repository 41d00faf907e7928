// The in-process clipboard: registered format names, one holder at a time across threads,
// data only while open.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clipboard.h"
#include "platform/SystemColors.h"

namespace clipboard_test {

using namespace Platform;

TEST(Clipboard, FormatsAndData) {
  const uint32_t raw = RegisterClipboardFormat("IMAGING RAW FORMAT");
  EXPECT_GE(raw, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormat("imaging raw format"), raw);
  EXPECT_NE(RegisterClipboardFormat("PNG"), raw);
  EXPECT_EQ(FindClipboardFormat("png"), RegisterClipboardFormat("PNG"));
  EXPECT_EQ(FindClipboardFormat("never registered"), 0u);
  EXPECT_EQ(RegisterClipboardFormat(""), 0u);

  EXPECT_FALSE(SetClipboardData(CF_DIB, {1}));  // not open
  ASSERT_TRUE(OpenClipboard());
  EmptyClipboard();
  EXPECT_TRUE(SetClipboardData(CF_DIB, {1, 2, 3}));
  EXPECT_TRUE(SetClipboardData(raw, {9}));
  EXPECT_FALSE(SetClipboardData(0, {9}));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(GetClipboardData(CF_DIB), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(GetClipboardData(CF_ENHMETAFILE).empty());

  // Another thread cannot open it while this one holds it.
  bool other = true;
  std::thread([&] { other = OpenClipboard(2); }).join();
  EXPECT_FALSE(other);
  CloseClipboard();
  std::thread([&] {
    other = OpenClipboard(2);
    EXPECT_EQ(GetClipboardData(raw), std::vector<uint8_t>{9});
    CloseClipboard();
  }).join();
  EXPECT_TRUE(other);
  EXPECT_TRUE(IsClipboardFormatAvailable(raw));  // the data outlives the closing
  ASSERT_TRUE(OpenClipboard());
  EmptyClipboard();
  CloseClipboard();
  EXPECT_FALSE(IsClipboardFormatAvailable(raw));
}

TEST(SystemColors, Scheme) {
  EXPECT_EQ(SystemColor(15), 0xF0F0F0);
  EXPECT_EQ(SystemColor(13), 0xD77800);  // highlight 0, 120, 215 as $00BBGGRR
  EXPECT_EQ(SystemColor(200), 0);
  EXPECT_EQ(ColorToRGB(TColor(0xFF00000D)), 0xD77800);
  EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
}

}  // namespace clipboard_test
