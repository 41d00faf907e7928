/*
 * Checks the imaging helper functions against fixed inputs and expected results, with the weight
 * on edge cases: rounding, limits, empty or malformed input and failed allocations. Nearly all
 * checks are plain calls that stand alone. Two pieces of process-wide state need care: the decimal
 * separator, which a guard puts back, and the cosine table, which must be built before it is read.
 * The Base64 checks go through two local wrappers that turn string to stream and back, so encoding
 * and decoding can be chained.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_utils_test {

using namespace imagingtest;

namespace {
// Restores the decimal separator at the end of a test.
struct SeparatorGuard {
  // Read when the guard is constructed, so the guard must be declared before the test sets a
  // separator of its own.
  char saved = GetDecimalSeparator();
  ~SeparatorGuard() { SetDecimalSeparator(saved); }
};

std::string Encode64(const std::string& in, int32_t lineLength = 76) {
  TIEMemStream src(in.data(), int64_t(in.size()));
  TMemoryStream dst;
  Base64EncodeStream(src, dst, lineLength);
  return MemBytes(dst);
}

std::string Decode64(const std::string& in) {
  TIEMemStream src(in.data(), int64_t(in.size()));
  TMemoryStream dst;
  Base64DecodeStream(src, dst);
  // Checked on every call: the decoder has to consume its whole input, even when the last group is
  // incomplete.
  EXPECT_EQ(src.GetPosition(), int64_t(in.size()));
  return MemBytes(dst);
}
}  // namespace

TEST(IEUtilsBits, MasksLogsRowLengthsAndSwaps) {
  EXPECT_EQ(CountMaskBits(0x0000F800), 5);
  EXPECT_EQ(CountMaskBits(0), 0);
  // Eight bits are set, in two groups of four, but the result is 4: one contiguous run is counted,
  // not the whole mask.
  EXPECT_EQ(CountMaskBits(0x0F0F0000), 4);
  struct { int32_t v, log; } logs[] = {{1, 0}, {3, 2}, {4, 2}, {0, -1}, {5, 3}, {0x40000000, 30}};
  for (auto c : logs) EXPECT_EQ(CeilLog2(c.v), c.log) << c.v;

  // 10 pixels of 24 bits are 240 bits, or 30 bytes, padded to the next 32-bit boundary: 32.
  EXPECT_EQ(ComputeRowLen(10, 24, 32), 32);
  EXPECT_EQ(ComputeRowLen(10, 1, 8), 2);
  EXPECT_EQ(ComputeRowLen(3, 4, 16), 2);
  // The width-times-bits product does not wrap at 32 bits.
  EXPECT_EQ(ComputeRowLen(100000000, 48, 32), 600000000);
  // Here the result itself, 8589934588 bytes, exceeds 32 bits, so the return value must be 64 bits
  // wide too.
  EXPECT_EQ(ComputeRowLen(0x7FFFFFFF, 32, 32), int64_t(0x7FFFFFFF) * 4);
  EXPECT_EQ(ComputeRowLen(0x7FFFFFFF, 32, 8), int64_t(0x7FFFFFFF) * 4);
  EXPECT_EQ(TBitmapRowLen(3, pf24bit), 12);
  EXPECT_EQ(VclPixelFormatToIEPixelFormat(pf4bit), ie8p);
  EXPECT_EQ(VclPixelFormatToBitCount(pfCustom), 0);

  EXPECT_EQ(TIFFFieldTypeSize(5), 8);
  EXPECT_EQ(TIFFFieldTypeSize(16), 8);
  // Unsupported codes give size 0 instead of an error, so callers have to check before they rely
  // on the size.
  EXPECT_EQ(TIFFFieldTypeSize(19), 0);
  EXPECT_EQ(TIFFFieldTypeSize(0), 0);

  uint8_t b = 0x01;
  ReverseByteBits(b);
  EXPECT_EQ(b, 0x80);
  uint32_t d = 0x00000001;
  ReverseDWordBits(d);
  EXPECT_EQ(d, 0x80000000u);
  d = 0x12345678;
  ReverseDWordBits(d);
  EXPECT_EQ(d, 0x1E6A2C48u);
  EXPECT_EQ(SwapWord(0x1234), 0x3412);
  EXPECT_EQ(SwapDWord(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapInt64(0x0102030405060708LL), 0x0807060504030201LL);
  uint8_t words[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The count is in words, not bytes: 2 swaps the first four bytes and leaves 5 to 8 for the
  // double-word check below.
  SwapWordArray(words, 2);
  EXPECT_EQ(std::vector<uint8_t>(words, words + 8), (std::vector<uint8_t>{2, 1, 4, 3, 5, 6, 7, 8}));
  SwapDWordArray(words + 4, 1);
  EXPECT_EQ(std::vector<uint8_t>(words + 4, words + 8), (std::vector<uint8_t>{8, 7, 6, 5}));
}

TEST(IEUtilsNumbers, PowersFloorsAndRationals) {
  EXPECT_EQ(RealPower(2, 10), 1024);
  EXPECT_EQ(RealPower(2, -2), 0.25);
  EXPECT_EQ(RealPower(0, 0), 1);
  EXPECT_EQ(RealPower(0, 5), 0);
  EXPECT_NEAR(double(RealPower(4, 0.5)), 2.0, 1e-15);
  EXPECT_EQ(RealPower(3, 5), 243);
  EXPECT_EQ(RealPower(-2, 3), -8);
  EXPECT_EQ(FloorInt(-1.5), -2);
  EXPECT_EQ(FloorInt(-2.0), -2);
  EXPECT_EQ(FloorInt(1.9), 1);

  // 22/7 misses pi by about 0.00126, outside the 0.001 tolerance, so the search goes on to
  // 333/106. Values too small or too large for a fraction stop at 999999999, and the sign stays on
  // the numerator.
  struct { double v, tol; int32_t num, den; } cases[] = {
      {0.5, 1e-6, 1, 2}, {-0.333333, 1e-6, -1, 3}, {3, 1e-6, 3, 1}, {0.75, 1e-6, 3, 4},
      {3.14159265358979, 1e-3, 333, 106}, {1e-20, 1e-6, 1, 999999999}, {-1e20, 1e-6, -999999999, 1},
  };
  for (auto c : cases) {
    int32_t n = 0, dd = 0;
    FloatToRational(n, dd, c.v, c.tol);
    EXPECT_EQ(n, c.num) << c.v;
    EXPECT_EQ(dd, c.den) << c.v;
  }
  // Pi with a tight tolerance stops before 31 bits overflow and stays close.
  int32_t n, dd;
  FloatToRational(n, dd, M_PI, 1e-15);
  EXPECT_GT(dd, 1);
  EXPECT_NEAR(double(n) / dd, M_PI, 1e-9);

  // Ties go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
  EXPECT_EQ(IERound(2.5), 2);
  EXPECT_EQ(IERound(3.5), 4);
  EXPECT_EQ(IERound(-2.5), -2);
  EXPECT_EQ(IERound(2.6), 3);
}

TEST(IEUtilsNumbers, FloatTextsKeepTheirPointWhateverTheSeparator) {
  SeparatorGuard guard;
  SetDecimalSeparator(',');
  EXPECT_EQ(FloatToStrDotW(2.5), "2.5");
  EXPECT_EQ(FloatToStrG(2.5), "2,5");
  EXPECT_EQ(FloatToStrDecimals(2, true, 2.0), "2,00");  // a comma text keeps its zeros
  SetDecimalSeparator('.');
  // Plain notation holds up to 15 integer digits and down to 0.0001; beyond that the text turns to
  // an exponent. Negative zero loses its sign.
  struct { long double v; const char* text; } cases[] = {
      {0.5, "0.5"}, {3.0, "3"}, {1e20, "1E20"}, {-1.5e-5, "-1.5E-5"}, {0.0001, "0.0001"},
      {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {1.0 / 3, "0.333333333333333"}, {-0.0, "0"},
  };
  for (auto c : cases) EXPECT_EQ(FloatToStrDot(c.v), c.text);
  EXPECT_EQ(FloatToStrDecimals(3, true, 1.5), "1.5");
  // The same arguments gave "2,00" under the comma; with a point, the zeros and the point itself
  // are stripped.
  EXPECT_EQ(FloatToStrDecimals(2, true, 2.0), "2");
  EXPECT_EQ(FloatToStrDecimals(2, false, 2.0), "2.00");
  EXPECT_EQ(FloatToStrDecimals(0, false, 7.4), "7");
  EXPECT_EQ(FloatToStrFmt(1234.5, ffFixed, 15, 2), "1234.50");
  EXPECT_EQ(FloatToStrFmt(1234567.5, ffNumber, 15, 1), "1,234,567.5");
  EXPECT_EQ(FloatToStrFmt(1234.6, ffExponent, 4, 2), "1.235E+03");
}

TEST(IEUtilsText, ColoursBooleansAndAnsiStrings) {
  TRGB c = TextToRGB("10, 20, 30");
  EXPECT_EQ(c, MakeRGB(10, 20, 30));
  EXPECT_EQ(RGBToText(c), "10, 20, 30");
  // 266 keeps only its low byte (266 - 256 = 10), text that is no number counts as 0, and a fourth
  // part is ignored.
  EXPECT_EQ(TextToRGB(" 266 ,x, 5 , 9"), MakeRGB(10, 0, 5));
  EXPECT_EQ(TextToRGB("1,2"), MakeRGB(0, 0, 0));
  EXPECT_EQ(BoolToText(true), "1");
  EXPECT_TRUE(TextToBool("true"));
  EXPECT_TRUE(TextToBool("t"));
  EXPECT_FALSE(TextToBool("yes"));
  // The literal is split after \x7f because the following c would otherwise be read as another hex
  // digit. Bytes above 0x7F stay, which keeps UTF-8 letters whole.
  EXPECT_EQ(RemoveControlChars(std::string("a\tb\x7f" "c\x01\xc3\xa4", 8)), "abc\xc3\xa4");
  // The tolerance is inclusive and applies per channel: differences of 5 pass, a single 6 fails.
  EXPECT_TRUE(ColorsWithinTolerance(5, RGBColor(10, 20, 30), RGBColor(15, 15, 35)));
  EXPECT_FALSE(ColorsWithinTolerance(5, RGBColor(10, 20, 30), RGBColor(16, 20, 30)));

  int32_t y, cb, cr;
  RGBToYCbCr(RGBColor(255, 255, 255), y, cb, cr);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
  RGBToYCbCr(RGBColor(255, 0, 0), y, cb, cr);
  EXPECT_EQ(y, 76);
  EXPECT_EQ(cr, 255);
  TRGB back;
  YCbCrToRGB(back, 76, 85, 255);
  // The trip through whole numbers loses one step: 76 + 1.402 * (255 - 128) is about 254.05. Blue
  // comes out slightly below zero and is held at 0.
  EXPECT_EQ(back.r, 254);
  EXPECT_EQ(back.b, 0);

  EXPECT_EQ(TrimA("  ab \t"), "ab");
  EXPECT_EQ(LowerCaseA("AbC\xC4"), "abc\xC4");
  // Positions count from 1, and a start past the end gives an empty string.
  EXPECT_EQ(CopyA("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyA("abc", 5, 3), "");
  EXPECT_EQ(IntToHexA(255, 4), "00FF");
  EXPECT_EQ(PosA("cd", "abcd"), 3);
  EXPECT_EQ(PosA("x", "abcd"), 0);
  EXPECT_EQ(StrToIntDefA("12x", 7), 7);
  char* dup = StrDupA("text");
  EXPECT_STREQ(dup, "text");
  // The copy belongs to the caller and is released with std::free, not delete.
  std::free(dup);
  EXPECT_EQ(StrDupA(nullptr), nullptr);
}

TEST(IEUtilsFiles, ExtensionsUrlsAndTemporaryNames) {
  EXPECT_TRUE(IsExtInList("TIF", "*.tif;*.tiff"));
  EXPECT_TRUE(IsExtInList(".tiff", "*.TIF;*.TIFF"));
  EXPECT_FALSE(IsExtInList("ti", "*.tif;*.tiff"));
  EXPECT_FALSE(IsExtInList("t", "*.t;*.tiff"));
  EXPECT_TRUE(IsFileExtInList("/x/photo.JPG", "*.jpg;*.jpeg"));
  EXPECT_EQ(ExtractFileExtLower("/a.b/c.TxT", true), ".txt");
  // A dot in a directory name does not start an extension.
  EXPECT_EQ(ExtractFileExtLower("/a.b/c", false), "");
  EXPECT_EQ(GetURLKind("HTTPS://example.com/a.jpg"), 2);
  EXPECT_EQ(GetURLKind("http://x"), 1);
  EXPECT_EQ(GetURLKind("ftp://x"), 3);
  EXPECT_EQ(GetURLKind("/tmp/http://x"), 0);

  testsupport::TempDir dir;
  std::string name;
  MakeTempFileName("img", dir.Path().string() + "/", name);
  EXPECT_TRUE(std::regex_match(name, std::regex(".*/img-[0-9A-F]{8}\\.tmp"))) << name;
  // Only a name is made; the file does not exist until the caller writes it.
  EXPECT_FALSE(FileExistsU(name));
  testsupport::WriteFile(name, "x");
  EXPECT_TRUE(FileExistsU(name));
  EXPECT_FALSE(FileExistsU(dir.Path().string()));
}

TEST(IEUtilsMemory, BigBlocksRespectTheImageByteLimit) {
  void* small = BigGetMem(100);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 16, 0u);
  std::memset(small, 1, 100);
  // The pointer is passed by reference and set to null, so it cannot be used by accident
  // afterwards.
  BigFreeMem(small);
  EXPECT_EQ(small, nullptr);
  void* large = BigGetMem(3 << 20);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(large)[(3 << 20) - 1], 0);
  BigFreeMem(large);
  EXPECT_EQ(BigGetMem(int64_t(IEMaxImageBytes()) + 1), nullptr);
  EXPECT_EQ(BigGetMem(-1), nullptr);
  // Starts as a non-null dummy, never dereferenced, to prove that a refused request overwrites the
  // pointer with null.
  void* p = reinterpret_cast<void*>(1);
  TryGetMem(p, int64_t(IEMaxImageBytes()) + 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_GT(GetPhysicalMemory(false), 0);
  EXPECT_LE(GetPhysicalMemory(true), GetPhysicalMemory(false));

  // Fills the table read below, whose weights rise from 0 to 128, with 64 at the middle.
  BuildCosineWeights();
  EXPECT_EQ(IECosineTab[0], 0);
  EXPECT_EQ(IECosineTab[255], 128);
  EXPECT_EQ(IECosineTab[127], 64);
}

TEST(IEUtilsEncodings, Base64EdgeCases) {
  EXPECT_EQ(Encode64("abc"), "YWJj\r\n");
  EXPECT_EQ(Encode64(""), "");
  EXPECT_EQ(Encode64("ab"), "YWI=\r\n");
  EXPECT_EQ(Encode64("a"), "YQ==\r\n");
  // The line length counts output characters: 8 of them hold 6 input bytes, and the last, shorter
  // line gets its break too.
  EXPECT_EQ(Encode64("abcdefghi", 8), "YWJjZGVm\r\nZ2hp\r\n");
  EXPECT_EQ(Encode64("abcdef", 8), "YWJjZGVm\r\n");
  EXPECT_EQ(Decode64("YWI="), "ab");
  EXPECT_EQ(Decode64("YWJj\r\n"), "abc");
  // Blanks and line breaks are skipped, and two final characters without padding still yield their
  // one byte.
  EXPECT_EQ(Decode64("YW Jj\r\nZA"), "abcd");
  // One character carries only six bits, too few for a byte.
  EXPECT_EQ(Decode64("Y"), "");
  // Padding closes its group of four, not the stream, so decoding goes on with the next group.
  EXPECT_EQ(Decode64("YQ==YWJj"), "aabc");
  // Foreign characters count as zero bits and never stop or overrun the decoder.
  EXPECT_EQ(Decode64("@@@@"), std::string(3, '\0'));
  const std::string all = Pattern(100000, 11);
  EXPECT_EQ(Decode64(Encode64(all)), all);
  EXPECT_EQ(Decode64(Encode64(all, 0)), all);
}

TEST(IEUtilsEncodings, Ascii85RunLengthAndXmp) {
  const uint8_t zeros[4] = {0, 0, 0, 0};
  uint8_t out[64];
  const uint8_t* src = zeros;
  uint8_t* dst = out;
  int32_t written = 0;
  // Four zero bytes shorten to a single z. The return value of 5 includes the end mark and line
  // break, while written counts the z alone; both pointers move on past what was used.
  EXPECT_EQ(Ascii85Encode(src, 4, dst, written), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "z~>\r\n");
  EXPECT_EQ(written, 1);
  EXPECT_EQ(src, zeros + 4);
  EXPECT_EQ(dst, out + 5);

  const uint8_t aaab[] = {'A', 'A', 'A', 'B'};
  uint8_t rle[16];
  ASSERT_EQ(PSRunLengthEncode(aaab, 4, rle), 5);
  // 254 means repeat the next byte 257 - 254 = 3 times, 0 announces one literal byte, and 128 ends
  // the data. Empty input therefore still produces one byte.
  EXPECT_EQ(std::vector<uint8_t>(rle, rle + 5), (std::vector<uint8_t>{254, 'A', 0, 'B', 128}));
  EXPECT_EQ(PSRunLengthEncode(aaab, 0, rle), 1);

  std::string app1 = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
  // The signature takes 28 bytes and its terminating zero one more, so the packet starts at offset
  // 29. The result points into the caller's buffer.
  EXPECT_EQ(FindXMPPacket(app1.data(), int32_t(app1.size())), app1.data() + 29);
  std::string noNul(40, 'x');
  std::memcpy(noNul.data(), "http://ns.adobe.com/xap/1.0/", 28);
  EXPECT_EQ(FindXMPPacket(noNul.data(), int32_t(noNul.size())), nullptr);
  // With 29 bytes the signature is complete but no packet byte follows, which counts as not found.
  EXPECT_EQ(FindXMPPacket(app1.data(), 29), nullptr);
  EXPECT_EQ(FindXMPPacket("Exif\0\0", 6), nullptr);
}

}  // namespace ie_utils_test
