/*
 * Checks how TCustomBitmap32 reads and writes BMP data and its own data property. MakeBmp turns a
 * TBmpLayout into file bytes, Load and Save pass such bytes through a memory stream, and Contents
 * gives the pixels to compare, so the reader is tested against files built here and not just
 * against the writer's output. Malformed input has to end in EReadError or EBitmapException with
 * the bitmap's old size kept. The file tests add that a save replaces its target whole or leaves
 * it as it was.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "raster/Raster32.h"
#include "tests/support/TestSupport.h"

namespace bitmap32_streams_test {

namespace {

// Takes the base class pointer, so the same deleter also serves the TBitmap32 in the data property
// test.
struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TBitmapDeleter>;
TBitmapPtr NewBitmap(int32_t w, int32_t h) { return TBitmapPtr(New<TCustomBitmap32>(w, h)); }

// BMP fields are little-endian, low byte first. The string must already reach past the field, as
// nothing is appended here.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
// Goes from the highest byte down. The cast to uint8_t keeps a byte of 0x80 or more from being
// sign-extended and flooding the upper bits.
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}
// A pixel is stored low byte first, so 0x80102030 becomes the bytes 30 20 10 80: blue, green, red,
// alpha.
std::string Pixels(std::initializer_list<uint32_t> values) {
  std::string s(values.size() * 4, '\0');
  size_t i = 0;
  for (uint32_t v : values) Put32(s, 4 * i++, v);
  return s;
}

// A BMP file: header of HeaderSize bytes, masks where the form puts them, Gap filler bytes
// between the headers and the pixels (the offset field accounts for them).
struct TBmpLayout {
  // The sign of Height gives the row order of Data: positive means the bottom row comes first,
  // negative the top row.
  int32_t Width = 1, Height = 1;
  uint16_t BitCount = 32;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;
  // In the order red, green, blue and, where there is one, alpha.
  std::vector<uint32_t> Masks;
  uint32_t Gap = 0;
  std::string Data;
};
std::string MakeBmp(const TBmpLayout& layout) {
  std::string h(14 + layout.HeaderSize, '\0');
  h[0] = 'B';
  h[1] = 'M';
  Put32(h, 14, layout.HeaderSize);
  Put32(h, 18, uint32_t(layout.Width));
  Put32(h, 22, uint32_t(layout.Height));
  Put16(h, 26, 1);
  Put16(h, 28, layout.BitCount);
  Put32(h, 30, layout.Compression);
  Put32(h, 34, uint32_t(layout.Data.size()));
  std::string masks;
  for (uint32_t m : layout.Masks) {
    std::string four(4, '\0');
    Put32(four, 0, m);
    masks += four;
  }
  // A header longer than 40 bytes holds the masks itself from file offset 54 (14 + 40) on; equal
  // lengths are swapped, so the header keeps its size. After a 40-byte header they are appended,
  // and four of them move the pixels from offset 54 to 70.
  if (layout.HeaderSize > 40)
    h.replace(54, std::min<size_t>(masks.size(), layout.HeaderSize - 40), masks.substr(0, layout.HeaderSize - 40));
  else
    h += masks;
  // The filler is not zero, so a reader that ignores the offset field picks up 0xEE bytes and
  // gives visibly wrong pixels.
  const std::string gap(layout.Gap, char(0xEE));
  // Can only be filled in once masks and gap are known. A 124-byte header with a gap of 10 gives
  // 14 + 124 + 10 = 148.
  Put32(h, 10, uint32_t(h.size() + gap.size()));
  std::string file = h + gap + layout.Data;
  Put32(file, 2, uint32_t(file.size()));
  return file;
}

// With lead above 0 the file begins in the middle of the stream, so offsets taken from the start
// of the stream instead of the current position would miss the pixels.
void Load(TCustomBitmap32& b, const std::string& bytes, size_t lead = 0) {
  TMemoryStream s;
  const std::string prefix(lead, 'x');
  s.WriteBuffer(prefix.data(), int64_t(prefix.size()));
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(int64_t(lead));
  b.LoadFromStream(s);
}

std::string Save(TCustomBitmap32& b, bool topDown) {
  TMemoryStream s;
  b.SaveToStream(s, topDown);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

std::vector<TColor32> Contents(const TCustomBitmap32& b) {
  return std::vector<TColor32>(b.Bits(), b.Bits() + size_t(b.Width()) * size_t(b.Height()));
}

TEST(Bitmap32Bmp, WritesTheHeaderAndBothRowOrders) {
  auto b = NewBitmap(2, 1);
  b->SetPixel(0, 0, 0x80102030u);
  b->SetPixel(1, 0, 0x00FFEEDDu);
  const std::string bottom = Save(*b, false);
  // 14 bytes of file header, 40 of info header and 2 pixels of 4 bytes.
  ASSERT_EQ(bottom.size(), 62u);
  EXPECT_EQ(bottom.substr(0, 2), "BM");
  EXPECT_EQ(Get32(bottom, 2), 62u);
  EXPECT_EQ(Get32(bottom, 6), 0u);
  EXPECT_EQ(Get32(bottom, 10), 54u);
  EXPECT_EQ(Get32(bottom, 14), 40u);
  EXPECT_EQ(Get32(bottom, 18), 2u);
  // With topDown false the height is written negative and the rows follow in memory order; with
  // true it is positive and the last row comes first.
  EXPECT_EQ(int32_t(Get32(bottom, 22)), -1);
  EXPECT_EQ(Get32(bottom, 26), 1u | (32u << 16));  // planes, bits per pixel
  EXPECT_EQ(Get32(bottom, 30), 0u);
  EXPECT_EQ(Get32(bottom, 34), 8u);
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(Get32(bottom, at), 0u);
  EXPECT_EQ(bottom.substr(54), Pixels({0x80102030u, 0x00FFEEDDu}));

  const std::string top = Save(*b, true);
  EXPECT_EQ(int32_t(Get32(top, 22)), 1);
  // A single row has no order to reverse, so only the height differs between the two files here.
  EXPECT_EQ(top.substr(54), bottom.substr(54));

  auto c = NewBitmap(0, 0);
  Load(*c, bottom);
  EXPECT_EQ(Contents(*c), Contents(*b));
  Load(*c, top);
  EXPECT_EQ(Contents(*c), Contents(*b));
}

TEST(Bitmap32Bmp, PositiveHeightStoresTheLastRowFirst) {
  auto b = NewBitmap(3, 2);
  // Pixel i gets the digit i + 1 repeated, so the second row starts with 0x44444444 and its three
  // pixels have to be the first 12 bytes behind the headers.
  for (int32_t i = 0; i < 6; ++i) b->Bits()[i] = 0x11111111u * uint32_t(i + 1);
  const std::string top = Save(*b, true);
  EXPECT_EQ(top.substr(54, 12), Pixels({0x44444444u, 0x55555555u, 0x66666666u}));
  auto c = NewBitmap(0, 0);
  Load(*c, top, 5);  // from the stream's position, not its start
  EXPECT_EQ(c->BoundsRect(), MakeRect(0, 0, 3, 2));
  EXPECT_EQ(Contents(*c), Contents(*b));
}

// Each case: a file form and the pixels it must give (top row first).
struct TBmpCase {
  const char* Name;
  TBmpLayout Layout;
  std::vector<TColor32> Expected;
};

TEST(Bitmap32Bmp, ReadsFromTheOffsetTheHeaderGives) {
  const std::string rgba = Pixels({0x01020304u, 0x05060708u});
  const std::vector<TColor32> asIs = {0x01020304u, 0x05060708u};
  // The fourth mask counts only where the form has room for alpha. After a plain header,
  // compression 3 takes three masks and gives alpha 0xFF, so 0x01020304 reads as 0xFF020304;
  // compression 6 takes the fourth too and keeps 0x01.
  const std::vector<uint32_t> bgra = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  // Fields of other widths are scaled to 8 bits. In the 10-bit case 0x3FF80001 holds red 1023,
  // green 512 and blue 1, which become 0xFF, 0x80 and 0x00.
  const TBmpCase cases[] = {
      {"gap after a plain header", {2, -1, 32, 0, 40, {}, 6, rgba}, asIs},
      {"V4 header", {2, 1, 32, 0, 108, {}, 0, rgba}, asIs},
      {"V5 header with a gap", {2, -1, 32, 0, 124, {}, 10, rgba}, asIs},
      {"V5 bit fields", {2, -1, 32, 3, 124, bgra, 0, rgba}, asIs},
      {"V4 bit fields in RGBA byte order",
       {1, 1, 32, 3, 108, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u}, 0, Pixels({0x80332211u})},
       {0x80112233u}},
      {"plain header, three masks after it", {2, 1, 32, 3, 40, bgra, 0, rgba}, {0xFF020304u, 0xFF060708u}},
      {"alpha bit fields after a plain header", {2, 1, 32, 6, 40, bgra, 0, rgba}, asIs},
      {"10-bit fields", {1, 1, 32, 3, 40, {0x3FF00000u, 0x000FFC00u, 0x000003FFu}, 0, Pixels({0x3FF80001u})},
       {0xFFFF8000u}},
      {"offset inside the headers", {2, -1, 32, 0, 40, {}, 0, rgba}, asIs},
  };
  for (const auto& c : cases) {
    std::string file = MakeBmp(c.Layout);
    // MakeBmp writes a correct offset, so it is overwritten afterwards. An offset of 0 would point
    // at the file header itself; the reader has to take the pixels from right behind the headers
    // instead.
    if (std::string(c.Name) == "offset inside the headers") Put32(file, 10, 0);
    auto b = NewBitmap(0, 0);
    Load(*b, file);
    EXPECT_EQ(Contents(*b), c.Expected) << c.Name;
  }
}

TEST(Bitmap32Bmp, Reads24BitRowsWithPadding) {
  // Bottom-up, 3 x 2: rows of 9 bytes padded to 12.
  std::string data;
  // The length is passed because the padding zeros would otherwise end the literal. The first row
  // stored is the bottom one, and its bytes 01 02 03 are blue, green, red, giving 0xFF030201.
  data += std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\0\0\0", 12);
  data += std::string("\x11\x12\x13\x14\x15\x16\x17\x18\x19\0\0\0", 12);
  auto b = NewBitmap(0, 0);
  Load(*b, MakeBmp({3, 2, 24, 0, 40, {}, 0, data}));
  EXPECT_EQ(Contents(*b), (std::vector<TColor32>{0xFF131211u, 0xFF161514u, 0xFF191817u, 0xFF030201u, 0xFF060504u,
                                                  0xFF090807u}));
}

TEST(Bitmap32Bmp, BadStreamsEndInClearErrorsWithoutAllocating) {
  struct TBad {
    const char* Name;
    std::string Bytes;
    bool ReadError;
  };
  TBmpLayout huge{INT32_MAX, INT32_MAX, 32, 0, 40, {}, 0, std::string(16, '\0')};
  TBmpLayout truncated{100, 100, 32, 0, 40, {}, 0, std::string(10, '\0')};
  TBmpLayout negative{-2, 1, 32, 0, 40, {}, 0, std::string(8, '\0')};
  // INT32_MIN has no positive counterpart in 32 bits, so the height cannot simply be negated to
  // get the row count.
  TBmpLayout minHeight{1, INT32_MIN, 32, 0, 40, {}, 0, std::string(8, '\0')};
  TBmpLayout palette{4, 1, 8, 0, 40, {}, 0, std::string(4, '\0')};
  TBmpLayout rle{4, 1, 32, 1, 40, {}, 0, std::string(16, '\0')};
  // The 64 data bytes keep the stream long enough, so the refusal comes from the header size and
  // not from a lack of bytes.
  std::string core = MakeBmp({1, 1, 32, 0, 40, {}, 0, std::string(64, '\0')});
  Put32(core, 14, 12);  // the 12-byte core header of the oldest form
  // The red mask has two separate runs of bits, which a single shift and scale cannot turn into
  // one value.
  TBmpLayout scattered{1, 1, 32, 3, 40, {0x00FF00FFu, 0x0000FF00u, 0x000000FFu}, 0, std::string(4, '\0')};
  TBmpLayout noMasks{1, 1, 32, 3, 40, {0, 0, 0}, 0, std::string(4, '\0')};
  TBmpLayout onlyAlphaMask{1, 1, 32, 6, 40, {0, 0, 0, 0xFF000000u}, 0, std::string(4, '\0')};
  std::string twoPlanes = MakeBmp({1, 1, 32, 0, 40, {}, 0, std::string(4, '\0')});
  Put16(twoPlanes, 26, 2);
  std::string noPlanes = MakeBmp({1, 1, 24, 0, 40, {}, 0, std::string(4, '\0')});
  Put16(noPlanes, 26, 0);
  // ReadError tells the two kinds of failure apart: true where the stream ends too early, false
  // where the header asks for something unsupported or impossible. The last case is padded beyond
  // the 54 header bytes, so its signature is what gets it refused.
  const TBad cases[] = {
      {"huge size, tiny stream", MakeBmp(huge), true},
      {"truncated pixels", MakeBmp(truncated), true},
      {"short header", MakeBmp(truncated).substr(0, 30), true},
      {"negative width", MakeBmp(negative), false},
      {"smallest height", MakeBmp(minHeight), false},
      {"8-bit palette", MakeBmp(palette), false},
      {"run-length coded", MakeBmp(rle), false},
      {"core header", core, false},
      {"scattered mask bits", MakeBmp(scattered), false},
      {"all colour masks zero", MakeBmp(noMasks), false},
      {"only an alpha mask", MakeBmp(onlyAlphaMask), false},
      {"two planes", twoPlanes, false},
      {"no planes", noPlanes, false},
      {"not a BMP", std::string("\x89PNG") + std::string(80, '\0'), false},
  };
  for (const auto& c : cases) {
    auto b = NewBitmap(2, 2);
    int changes = 0;
    b->OnChange = [&](TObject*) { ++changes; };
    try {
      Load(*b, c.Bytes);
      ADD_FAILURE() << c.Name;
    } catch (const EReadError& e) {
      EXPECT_TRUE(c.ReadError) << c.Name;
      EXPECT_EQ(e.Message(), RTLConsts::SReadError);
    } catch (const EBitmapException& e) {
      EXPECT_FALSE(c.ReadError) << c.Name << ": " << e.Message();
    }
    EXPECT_EQ(b->BoundsRect(), MakeRect(0, 0, 2, 2)) << c.Name;
    // OnChange fires exactly once even though the load failed, and the 2 x 2 size from before
    // stays.
    EXPECT_EQ(changes, 1) << c.Name;
  }
}

// Every header byte set to each of a few hostile values, and every truncation: the
// reader either loads a bitmap the bytes can hold or raises one of its two errors.
TEST(Bitmap32Bmp, MutatedHeadersLoadOrFailCleanly) {
  const std::string rgba = Pixels({1, 2, 3, 4, 5, 6});
  const std::vector<uint32_t> bgra = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  const std::string seeds[] = {
      MakeBmp({3, 2, 32, 0, 40, {}, 0, rgba}),
      MakeBmp({3, -2, 32, 3, 40, bgra, 4, rgba}),
      MakeBmp({2, 2, 32, 6, 124, bgra, 0, rgba}),
      MakeBmp({3, 2, 24, 0, 40, {}, 0, std::string(24, '\x5A')}),
  };
  const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  // Exceptions of other types leave the lambda and fail the test. For a load that succeeds, 3
  // bytes a pixel is the smallest supported form, so width times height times 3 bounds what the
  // stream can hold; the product is taken in 64 bits so that it cannot wrap.
  auto tryLoad = [](const std::string& bytes) {
    auto b = NewBitmap(1, 1);
    try {
      Load(*b, bytes);
    } catch (const EReadError&) {
      return;
    } catch (const EBitmapException&) {
      return;
    }
    // What loaded fits in the bytes that were there.
    EXPECT_LE(uint64_t(b->Width()) * uint64_t(b->Height()) * 3, bytes.size());
  };
  for (const std::string& seed : seeds) {
    for (size_t at = 0; at < std::min<size_t>(seed.size(), 80); ++at)
      for (uint8_t v : values) {
        // A new copy each time, so exactly one byte differs from the seed.
        std::string bytes = seed;
        bytes[at] = char(v);
        tryLoad(bytes);
      }
    for (size_t n = 0; n < seed.size(); ++n) tryLoad(seed.substr(0, n));
  }
}

TEST(Bitmap32Bmp, FilesAreReplacedWholeAndOtherFormatsRefused) {
  testsupport::TempDir dir;
  const std::string name = dir.File("picture.bmp");
  auto b = NewBitmap(3, 3);
  b->Clear(0x7F336699u);
  b->SaveToFile(name, true);
  b->Clear(0xFF000000u);
  // The second file is smaller, 58 bytes against 90, so writing over the old one without cutting
  // it would leave a stale tail.
  b->SetSize(1, 1);
  b->SaveToFile(name);  // replaces the file
  std::vector<std::string> entries;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) entries.push_back(e.path().filename().string());
  // Nothing but the picture may remain in the folder, so a temporary file used while saving has to
  // be gone.
  EXPECT_EQ(entries, std::vector<std::string>{"picture.bmp"});
  auto c = NewBitmap(5, 5);
  c->LoadFromFile(name);
  EXPECT_EQ(c->BoundsRect(), MakeRect(0, 0, 1, 1));
  EXPECT_EQ(c->GetPixel(0, 0), 0xFF000000u);

  testsupport::WriteFile(dir.File("text.bmp"), "just some text, not a bitmap at all");
  // The text has 35 characters, fewer than the 54 header bytes, yet the format error is expected
  // and not the read error: the wrong signature takes precedence.
  EXPECT_THROW(c->LoadFromFile(dir.File("text.bmp")), EBitmapException);
  EXPECT_THROW(c->LoadFromFile(dir.File("missing.bmp")), EFOpenError);
  EXPECT_THROW(b->SaveToFile(dir.File("no/such/folder.bmp")), EFCreateError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

TEST(Bitmap32Bmp, AFailedWriteNamesTheFileAndTheCauseAndKeepsTheOldFile) {
  testsupport::TempDir dir;
  const std::string name = dir.File("big.bmp");
  testsupport::WriteFile(name, "the old file");
  auto b = NewBitmap(64, 64);
  b->Clear(0xFF102030u);
  // Every write past 4 KiB fails (EFBIG, the signal ignored) while the 16 KiB picture is
  // written; the limit is the process's own and is put back at once.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, as an unprivileged process could not
  // raise it again.
  small.rlim_cur = 4096;
  // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG, which the save
  // can report.
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is only collected here and judged after the limit is back, so that the test's own
  // output is not cut off by it. The wide catch makes sure the restoring lines are reached.
  std::string message;
  try {
    b->SaveToFile(name);
  } catch (const EFCreateError& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = std::string("not EFCreateError: ") + e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_NE(message.find(name), std::string::npos) << message;
  EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
  EXPECT_EQ(testsupport::ReadFile(name), "the old file");
  std::vector<std::string> entries;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"big.bmp"});
}

TEST(Bitmap32Bmp, ReplacingAFileKeepsItsLinkAndMode) {
  testsupport::TempDir dir;
  const std::string target = dir.File("real.bmp"), link = dir.File("link.bmp");
  testsupport::WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // The relative target resolves against the folder of the link, not the working directory.
  std::filesystem::create_symlink("real.bmp", link);
  auto b = NewBitmap(2, 2);
  b->Clear(0xFF102030u);
  b->SaveToFile(link);
  // Saving through the link must write to the file it points to; replacing the link itself would
  // leave real.bmp with its old text.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  auto c = NewBitmap(1, 1);
  c->LoadFromFile(target);
  EXPECT_EQ(c->GetPixel(1, 1), 0xFF102030u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Bitmap32Bmp, MissingResourceFailsAndStillNotifies) {
  auto b = NewBitmap(2, 2);
  int changes = 0;
  b->OnChange = [&](TObject*) { ++changes; };
  try {
    b->LoadFromResourceName(HInstance, "NO_SUCH_BITMAP_RESOURCE");
    ADD_FAILURE();
  } catch (const EBitmapException& e) {
    EXPECT_EQ(e.Message(), "Ressource NO_SUCH_BITMAP_RESOURCE wurde nicht gefunden");
  }
  EXPECT_THROW(b->LoadFromResourceID(HInstance, 987654), EBitmapException);
  // One notification for each of the two failed loads.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(b->BoundsRect(), MakeRect(0, 0, 2, 2));
}

TEST(Bitmap32DataProperty, RoundTripAndStoredness) {
  auto b = NewBitmap(2, 3);
  for (int32_t i = 0; i < 6; ++i) b->Bits()[i] = 0x01000001u * uint32_t(i + 1);
  TMemoryStream s;
  b->WriteDataProperty(s);
  // Width and height take 4 bytes each, followed by 6 pixels of 4 bytes.
  ASSERT_EQ(s.GetSize(), 8 + 24);
  s.SetPosition(0);
  auto c = NewBitmap(0, 0);
  c->ReadDataProperty(s);
  EXPECT_TRUE(c->EqualContent(b.get()));
  EXPECT_EQ(Contents(*c), Contents(*b));

  auto empty = NewBitmap(0, 7);
  // Without an ancestor the property is stored unless the bitmap is empty; with one it is stored
  // only when the content differs.
  EXPECT_TRUE(b->DataPropertyStored(nullptr));
  EXPECT_FALSE(empty->DataPropertyStored(nullptr));
  EXPECT_FALSE(c->DataPropertyStored(b.get()));
  c->SetPixel(0, 0, 0);
  EXPECT_TRUE(c->DataPropertyStored(b.get()));
  auto otherEmpty = NewBitmap(3, 0);
  // 0 x 7 and 3 x 0 both hold no pixels and count as equal in spite of their different sizes.
  EXPECT_TRUE(empty->EqualContent(otherEmpty.get()));
  std::unique_ptr<TBitmap32, TBitmapDeleter> platform(New<TBitmap32>(2, 3));
  // The pixels are made equal so that the class is the only difference left.
  b->CopyPixelsTo(platform.get());
  EXPECT_FALSE(b->EqualContent(platform.get()));  // another class
  EXPECT_TRUE(b->DataPropertyStored(platform.get()));

  // Sizes that the stream cannot hold are refused before the store is touched.
  std::string hostile(8, '\0');
  Put32(hostile, 0, 0x7FFFFFFFu);
  Put32(hostile, 4, 0x7FFFFFFFu);
  TMemoryStream h;
  h.WriteBuffer(hostile.data(), 8);
  h.SetPosition(0);
  EXPECT_THROW(c->ReadDataProperty(h), EReadError);
  // c still has the size from the round trip, so the refused read did not resize it.
  EXPECT_EQ(c->BoundsRect(), MakeRect(0, 0, 2, 3));
}

}  // namespace

}  // namespace bitmap32_streams_test
