// Format detection by content and by file: the fixed headers and their size limits, the
// order of the probes, streams tested in the middle of larger ones, failing streams, and
// the file form's reconciliation with the extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/raw/ieraw.h"
#include "imaging/io/IEInit.h"
#include "tests/support/TestSupport.h"

namespace format_detection_test {

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(char(v));
  return s;
}

std::string LE16(uint16_t v) { return Bytes({v & 0xFF, v >> 8}); }
std::string LE32(uint32_t v) { return LE16(uint16_t(v)) + LE16(uint16_t(v >> 16)); }

// A classic little-endian TIFF of one 1 x 1 directory; Extra adds one more tag entry
// (12 bytes, in tag order after 257).
std::string TinyTIFF(const std::string& extra = "") {
  const uint16_t count = extra.empty() ? 2 : 3;
  std::string t = std::string("II*\0", 4) + LE32(8) + LE16(count);
  t += LE16(256) + LE16(3) + LE32(1) + LE32(1);
  t += LE16(257) + LE16(3) + LE32(1) + LE32(1);
  t += extra;
  t += LE32(0) + std::string(8, '\0');
  return t;
}
// DNG version 1.4.0.0: a camera raw file in TIFF form.
std::string TinyDNG() { return TinyTIFF(LE16(50706) + LE16(1) + LE32(4) + Bytes({1, 4, 0, 0})); }

// An icon directory of one entry with its data right after it; Type 2 makes a cursor.
std::string TinyIcon(uint16_t type = 1) {
  std::string s = LE16(0) + LE16(type) + LE16(1);
  s += Bytes({1, 1, 0, 0}) + LE16(1) + LE16(32) + LE32(16) + LE32(22);
  return s + std::string(16, '\0');
}

const std::string kPNG = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + std::string(24, '\0');

int32_t Detect(const std::string& bytes) {
  TIEMemStream s(bytes.data(), int64_t(bytes.size()));
  const int32_t r = DetectStreamFormat(s);
  EXPECT_EQ(s.GetPosition(), 0);
  return r;
}

// Bytes inside a larger stream: tested at the position, thresholds over the whole size.
int32_t DetectAt(const std::string& before, const std::string& bytes, const std::string& after) {
  TMemoryStream s;
  const std::string all = before + bytes + after;
  s.WriteBuffer(all.data(), int64_t(all.size()));
  s.SetPosition(int64_t(before.size()));
  const int32_t r = DetectStreamFormat(s);
  EXPECT_EQ(s.GetPosition(), int64_t(before.size()));
  return r;
}

// A stream over bytes whose reads raise once ReadLimit bytes have been taken, and whose
// seeks raise from the SeekLimit-th on.
class TFailingStream : public TStream {
 public:
  TFailingStream(std::string b, int64_t readLimit, int32_t seekLimit)
      : fB(std::move(b)), fReadLimit(readLimit), fSeekLimit(seekLimit) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::min<int64_t>(count, int64_t(fB.size()) - fPos);
    if (n <= 0) return 0;
    if (fTaken + n > fReadLimit) throw EReadError("read failed");
    std::memcpy(buffer, fB.data() + fPos, size_t(n));
    fPos += n;
    fTaken += n;
    return int32_t(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (++fSeeks >= fSeekLimit) throw EReadError("seek failed");
    if (origin == soCurrent) offset += fPos;
    if (origin == soEnd) offset += int64_t(fB.size());
    if (offset >= 0) fPos = offset;
    return fPos;
  }
  void SetSize(int64_t) override {}
  int64_t Pos() const { return fPos; }

 private:
  std::string fB;
  int64_t fPos = 0, fReadLimit, fTaken = 0;
  int32_t fSeekLimit, fSeeks = 0;
};

class FormatDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeImageIOUnit();
    BuildFileFormatRegistry();
    CreateIOPluginList();
  }
  // Other suites of this program rely on the unit as the program's start left it
  // (started, the camera probe among its content tests); they may run after these in any
  // order.
  void TearDown() override {
    IESetCameraRawProbe(nullptr);
    FinalizeImageIOUnit();
    InitializeImageIOUnit();
  }
};

}  // namespace

// The fixed headers and their size limits, and what the probes decide for short streams.
TEST_F(FormatDetection, FixedHeadersAndLimits) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t type;
  } const cases[] = {
      {"JFIF stream header", std::string("JFIF\0", 5) + std::string(8, 'x'), 3},
      {"JFIF header of 12 bytes", std::string("JFIF\0", 5) + std::string(7, 'x'), 0},
      {"JFIF with a fifth letter", "JFIFX" + std::string(20, '\0'), 0},
      {"GIF of 14 bytes", "GIF" + std::string(11, '\0'), 2},
      {"GIF of 13 bytes", "GIF" + std::string(10, '\0'), 0},
      {"PCX2 stream header", std::string("PCX2\0", 5) + std::string(8, '\0'), 4},
      {"older PCX header", std::string("PCX\0\1", 5), 4},
      {"older PCX header of 4 bytes", std::string("PCX\0", 4), 0},
      {"BM of 15 bytes", "BM" + std::string(13, '\0'), 5},
      {"BM of 14 bytes", "BM" + std::string(12, '\0'), 0},
      {"PCX version 5, 129 bytes", Bytes({0x0A, 5}) + std::string(127, '\0'), 4},
      {"PCX version 5, 128 bytes", Bytes({0x0A, 5}) + std::string(126, '\0'), 0},
      {"PCX version 6, 129 bytes", Bytes({0x0A, 6}) + std::string(127, '\0'), 0},
      {"TIFF stream header", std::string("TIFF\0", 5) + std::string(8, '\0'), 1},
      {"AVI", "RIFF" + LE32(100) + "AVI LIST" + std::string(8, '\0'), 15},
      {"RIFF WAVE", "RIFF" + LE32(100) + "WAVEfmt " + std::string(8, '\0'), 0},
      {"4 bytes of JPEG start", Bytes({0xFF, 0xD8, 0xFF, 0xE0}), 3},
      {"4 bytes BM", "BM\0\0", 0},
      {"JPEG start at byte 140", std::string(140, 'x') + Bytes({0xFF, 0xD8, 0xFF, 0xE1}), 3},
      {"JPEG start at byte 150", std::string(150, 'x') + Bytes({0xFF, 0xD8, 0xFF, 0xE1}), 0},
      {"JFIF JPEG file", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + std::string("JFIF\0", 5) + std::string(40, 0), 3},
      {"tiny TIFF", TinyTIFF(), 1},
      {"PNG signature", kPNG, 8},
      {"icon", TinyIcon(1), 6},
      {"cursor", TinyIcon(2), 7},
      {"JP2 signature box", LE32(0x0C000000) + "jP  " + Bytes({0x0D, 0x0A, 0x87, 0x0A}) + std::string(20, 0), 13},
      {"J2K markers", Bytes({0xFF, 0x4F, 0xFF, 0x51}) + std::string(40, 0), 14},
      {"empty", "", 0},
      {"zeros", std::string(300, '\0'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes), c.type) << c.what;
}

// In the middle of a larger stream the tests start at the position and the limits count
// the whole stream: a 14-byte BM at the end of 100 bytes is a bitmap, a 4-byte GIF too.
TEST_F(FormatDetection, PositionInsideLargerStream) {
  const std::string junk(86, '\x01');
  EXPECT_EQ(DetectAt(junk, "BM" + std::string(12, '\0'), ""), 5);
  EXPECT_EQ(DetectAt(junk, "GIF", std::string(1, '\0')), 2);
  EXPECT_EQ(DetectAt(junk, std::string("PCX\0", 4), ""), 4);
  EXPECT_EQ(DetectAt(junk, TinyTIFF(), junk), 1);
  EXPECT_EQ(DetectAt(junk, kPNG, junk), 8);
  EXPECT_EQ(DetectAt(junk, TinyIcon(2), junk), 7);
  EXPECT_EQ(DetectAt(std::string(3, 'x'), Bytes({0xFF, 0xD8, 0xFF}), ""), 3);
  // The stream header cut short by the end of the stream is no header.
  EXPECT_EQ(DetectAt(junk, "JFIF", ""), 0);
}

// A TIFF that is a camera raw file is passed over by the TIFF test and left to the camera
// RAW decoder, which comes last and only when nothing else matched.
TEST_F(FormatDetection, CameraRawTIFFGoesToTheRawDecoder) {
  EXPECT_EQ(Detect(TinyDNG()), 0);
  IESetCameraRawProbe([](TStream& s) {
    uint8_t b[2] = {};
    s.Read(b, 2);
    return b[0] == 'I' && b[1] == 'I';
  });
  EXPECT_EQ(Detect(TinyDNG()), 20);
  EXPECT_EQ(Detect(TinyTIFF()), 1);
  // A raising decoder (say, its library is missing) ends detection with no answer.
  IESetCameraRawProbe([](TStream&) -> bool { throw Exception("decoder library not found"); });
  EXPECT_EQ(Detect(TinyDNG()), 0);
  EXPECT_EQ(Detect(kPNG), 8);
}

// Formats registered from outside claim a stream after every built-in test, in
// registration order; a built-in format still wins.
TEST_F(FormatDetection, OutsideFormatsAfterBuiltIns) {
  auto abcd = [](TStream& s, int32_t) {
    char b[4] = {};
    return s.Read(b, 4) == 4 && std::memcmp(b, "ABCD", 4) == 0;
  };
  auto always = [](TStream&, int32_t) { return true; };
  RegisterFileFormat(new TIEFileFormatInfo(101, "First", "ABC", "", false, 0, nullptr, nullptr, abcd));
  RegisterFileFormat(new TIEFileFormatInfo(102, "Second", "DEF", "", false, 0, nullptr, nullptr, always));
  EXPECT_EQ(Detect("ABCD" + std::string(20, '\0')), 101);
  EXPECT_EQ(Detect("ABCE" + std::string(20, '\0')), 102);
  EXPECT_EQ(Detect(kPNG), 8);
  UnregisterFileFormat(102);
  EXPECT_EQ(Detect("ABCE" + std::string(20, '\0')), 0);
}

// Without the codec library an unknown stream is still 0 and nothing raises.
// The camera RAW decoder's own probe, installed, with the codec library missing: a camera
// raw TIFF (which only that probe could claim) gets no answer and no exception, the PNG
// test (which needs the library too) answers no quietly, and a plain TIFF is found as
// before. With the library back, PNG is found again.
TEST_F(FormatDetection, NoCodecLibrary) {
  RegisterCameraRawProbe();
  IESetIELibEnabled(false);
  EXPECT_EQ(Detect(std::string(64, '\x07')), 0);
  EXPECT_EQ(Detect(TinyDNG()), 0);
  EXPECT_EQ(Detect(TinyTIFF()), 1);
  EXPECT_EQ(Detect(kPNG), 0);
  IESetIELibEnabled(true);
  EXPECT_EQ(Detect(kPNG), 8);
  EXPECT_EQ(Detect(TinyTIFF()), 1);
}

// Any bytes of 0 to 200 at any position, and streams whose reads or seeks fail at any
// point: no exception, the position back where it was.
TEST_F(FormatDetection, AnyBytesAndFailingStreams) {
  std::mt19937 rng(60);
  const std::string seeds[] = {TinyTIFF(), TinyDNG(), kPNG, TinyIcon(1), TinyIcon(2),
                               "RIFF" + LE32(9) + "AVI ", Bytes({0x0A, 5}) + std::string(140, 0)};
  for (int round = 0; round < 400; ++round) {
    std::string b = seeds[size_t(round) % std::size(seeds)];
    b.resize(rng() % 201);
    for (size_t k = 0; k < b.size(); k += 1 + rng() % 8)
      if (rng() % 4 == 0) b[k] = char(rng());
    const size_t pos = rng() % (b.size() + 1);
    TIEMemStream s(b.data(), int64_t(b.size()));
    s.SetPosition(int64_t(pos));
    EXPECT_NO_THROW(DetectStreamFormat(s));
    EXPECT_EQ(s.GetPosition(), int64_t(pos));
  }
  for (const std::string& b : seeds) {
    for (int64_t limit = 0; limit <= int64_t(b.size()); ++limit) {
      TFailingStream s(b, limit, INT32_MAX);
      int32_t r = -1;
      EXPECT_NO_THROW(r = DetectStreamFormat(s));
      EXPECT_EQ(s.Pos(), 0) << limit;
      if (limit == 0) {
        EXPECT_EQ(r, 0);
      }
    }
    for (int32_t seeks = 1; seeks < 40; ++seeks) {
      TFailingStream s(b, INT64_MAX, seeks);
      EXPECT_NO_THROW(DetectStreamFormat(s));
    }
  }
}

TEST_F(FormatDetection, IsAVIStreamSkipsTheLength) {
  EXPECT_TRUE(Detect("RIFF" + LE32(0xFFFFFFFF) + "AVI ") == 15);
  const std::string b = "xxRIFFabcdAVI ";
  TIEMemStream s(b.data(), int64_t(b.size()));
  s.SetPosition(2);
  EXPECT_TRUE(IsAVIStream(s));
  EXPECT_EQ(s.GetPosition(), 2);
  s.SetPosition(3);
  EXPECT_FALSE(IsAVIStream(s));
  const std::string shortAvi = "RIFFabcdAVI";
  TIEMemStream t(shortAvi.data(), int64_t(shortAvi.size()));
  EXPECT_FALSE(IsAVIStream(t));
  EXPECT_EQ(t.GetPosition(), 0);
}

// The file form: content reconciled with the extension.
TEST_F(FormatDetection, FilesAndTheirExtensions) {
  RegisterFileFormat(new TIEFileFormatInfo(101, "Outside", "ABC", "", false, 0, nullptr, nullptr, nullptr));
  testsupport::TempDir dir;
  auto file = [&](const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(dir.File(name), bytes);
    return dir.File(name);
  };
  struct Case {
    std::string name;
    std::string bytes;
    int32_t plain, verified;
  } const cases[] = {
      {"a.png", kPNG, 8, 8},
      {"a.PNG", kPNG, 8, 8},
      {"png-as.jpg", kPNG, 8, 0},
      {"png-as.xyz", kPNG, 8, 0},
      {"png-without-extension", kPNG, 8, 0},
      {"icon.ico", TinyIcon(1), 6, 6},
      {"icon.cur", TinyIcon(1), 6, 7},
      {"cursor.ico", TinyIcon(2), 7, 6},
      {"icon-as.png", TinyIcon(1), 6, 0},
      {"raw.nef", TinyTIFF(), 20, 20},
      {"raw.tif", TinyTIFF(), 1, 1},
      {"dng.nef", TinyDNG(), 0, 0},
      {"png-as.abc", kPNG, 101, 101},
      {"unknown.abc", std::string(30, '\x07'), 101, 101},
      {"unknown.png", std::string(30, '\x07'), 0, 0},
      {"empty.tif", "", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = file(c.name, c.bytes);
    EXPECT_EQ(DetectFileFormat(path, false), c.plain) << c.name;
    EXPECT_EQ(DetectFileFormat(path, true), c.verified) << c.name << " verified";
  }
}

// Names that are no regular file give 0 at once: empty, missing, a folder, a FIFO, devices.
TEST_F(FormatDetection, NamesThatAreNoFile) {
  testsupport::TempDir dir;
  const std::string fifo = dir.File("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder.png"));
  for (const std::string& name : {std::string(), dir.File("missing.png"), dir.File("folder.png"), fifo,
                                  std::string("/dev/null"), std::string("/dev/zero")}) {
    EXPECT_EQ(DetectFileFormat(name, false), 0) << name;
    EXPECT_EQ(DetectFileFormat(name, true), 0) << name;
  }
  // A link to a file is the file.
  testsupport::WriteFile(dir.File("real.bin"), kPNG);
  std::filesystem::create_symlink(dir.File("real.bin"), dir.File("link.png"));
  EXPECT_EQ(DetectFileFormat(dir.File("link.png"), true), 8);
}

}  // namespace format_detection_test
