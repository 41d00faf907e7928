// The codec library over libjpeg-turbo and its stream bridge: the provider's operations,
// raw rows against djpeg, encodings against cjpeg, and the failure paths.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/util/IEImagingAnnot.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace ie_lib_test {

using imagingtest::ParsePnm;
using imagingtest::Pnm;
using imagingtest::ReadFile;
using imagingtest::RunCommand;
using imagingtest::Sh;

namespace {

std::string Tmp(const std::string& name) { return ::testing::TempDir() + "/ielib_" + name; }


// A stream whose reads raise after the first Limit bytes.
class TRaisingStream : public TMemoryStream {
 public:
  explicit TRaisingStream(int64_t limit) : fLimit(limit) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (GetPosition() + count > fLimit) throw EReadError("Stream-Lesefehler");
    return TMemoryStream::Read(buffer, count);
  }

 private:
  int64_t fLimit;
};

struct Decoded {
  bool ok = false;
  bool aborting = false;
  int w = 0, h = 0, c = 0;
  std::string rgb;  // rows in R,G,B (or file) order
  std::string error;
};

Decoded DecodeRaw(TStream& s, int scale, int dct) {
  Decoded r;
  std::atomic<bool> aborting{false};
  IPtr<TIELib> lib;
  GetIELib(lib);
  auto h = lib->JpegErrorHandler(&aborting);
  auto d = lib->JpegDecompressor(h);
  try {
    d->SetSource(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&s)));
    d->ReadHeader(true);
    if (d->JpegColorSpace() != ielibGray && d->JpegColorSpace() != ielibCMYK && d->JpegColorSpace() != ielibYCCK)
      d->SetOutColorSpace(ielibRGB);
    d->SetScale(scale);
    d->SetDCTMethod(dct);
    d->Start();
    r.w = d->OutputWidth();
    r.h = d->OutputHeight();
    r.c = d->OutputComponents();
    std::vector<uint8_t> row(size_t(r.w * r.c));
    while (d->ReadRow(row.data()) == 1) {
      if (r.c == 3)
        for (int x = 0; x < r.w; ++x) std::swap(row[size_t(x * 3)], row[size_t(x * 3 + 2)]);
      r.rgb.append(reinterpret_cast<char*>(row.data()), row.size());
      if (int(r.rgb.size()) == r.w * r.h * r.c) break;
    }
    d->Finish();
    r.ok = true;
  } catch (const EIESafeCallException& e) {
    r.error = e.Message();
  }
  r.aborting = aborting;
  return r;
}

Decoded DecodeFile(const std::string& path, int scale, int dct) {
  TMemoryStream s;
  std::string b = ReadFile(path);
  s.WriteBuffer(b.data(), int64_t(b.size()));
  s.SetPosition(0);
  return DecodeRaw(s, scale, dct);
}

}  // namespace

TEST(IEVCLStreamProvider, Operations) {
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  m.SetPosition(0);
  auto p = Make<TIEVCLStreamProvider>(&m);
  int64_t v = 0;
  int32_t c = 0;
  ASSERT_TRUE(p->size(v));
  EXPECT_EQ(v, 10);
  struct SeekCase {
    int64_t off;
    int32_t origin;
    int64_t pos;
  } seeks[] = {{4, 0, 4}, {2, 1, 6}, {-3, 2, 7}, {1, 3, 7}, {5, -1, 7}};
  for (const auto& s : seeks) {
    EXPECT_TRUE(p->seek(s.off, s.origin));
    ASSERT_TRUE(p->tell(v));
    EXPECT_EQ(v, s.pos) << s.origin;
  }
  ASSERT_TRUE(p->eof(c));
  EXPECT_EQ(c, 0);
  ASSERT_TRUE(p->silent_getc(c));
  EXPECT_EQ(c, '7');
  char buf[16] = {};
  ASSERT_TRUE(p->silent_read(buf, 8, v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  ASSERT_TRUE(p->silent_getc(c));
  EXPECT_EQ(c, -1);
  ASSERT_TRUE(p->eof(c));
  EXPECT_EQ(c, -1);

  TMemoryStream empty;
  auto pe = Make<TIEVCLStreamProvider>(&empty);
  ASSERT_TRUE(pe->eof(c));
  EXPECT_EQ(c, -1);
  ASSERT_TRUE(pe->silent_write("abc", 3, v));
  EXPECT_EQ(v, 3);
  EXPECT_EQ(empty.GetSize(), 3);
}

TEST(IEVCLStreamProvider, CountsAbove32BitsAndPieceWiseStreamsAreReadWhole) {
  // A count with low 32 bits of 5 must not turn into a read of 5 bytes.
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  m.SetPosition(0);
  auto p = Make<TIEVCLStreamProvider>(&m);
  char buf[16] = {};
  int64_t got = 0;
  ASSERT_TRUE(p->silent_read(buf, (int64_t(1) << 32) + 5, got));
  EXPECT_EQ(got, 10);
}

TEST(IEVCLStreamProvider, RaisingReadIsAFailureNotZeroBytes) {
  TRaisingStream s(4);
  s.WriteBuffer("0123456789", 10);
  s.SetPosition(0);
  auto p = Make<TIEVCLStreamProvider>(&s);
  char buf[16];
  int64_t got = -1;
  EXPECT_FALSE(p->silent_read(buf, 8, got));
  s.SetPosition(4);
  int32_t c = 0;
  EXPECT_TRUE(p->silent_getc(c));
  EXPECT_EQ(c, -1);
}

TEST(IELib, AvailabilityAndUnload) {
  EXPECT_TRUE(IsIELibAvailable());
  IPtr<TIELib> a, b;
  GetIELib(a);
  UnloadIELib();
  GetIELib(b);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  IESetIELibEnabled(false);
  EXPECT_FALSE(IsIELibAvailable());
  GetIELib(a);
  EXPECT_FALSE(a);
  IESetIELibEnabled(true);
  EXPECT_TRUE(IsIELibAvailable());
  IPtr<IInterface> v;
  GetIEExtraLibrary(v);
  EXPECT_FALSE(v);
}

TEST(IELib, DecodesLikeDjpeg) {
  const std::string ppm = Tmp("src.ppm");
  Sh("/usr/bin/convert -size 77x53 plasma:fractal -seed 3 " + ppm);
  struct File {
    std::string name, make;
  } files[] = {
      {"s444", "cjpeg -quality 90 -sample 1x1 " + ppm},
      {"s422", "cjpeg -quality 85 -sample 2x1 " + ppm},
      {"s420", "cjpeg -quality 75 -sample 2x2 " + ppm},
      {"s411", "cjpeg -quality 75 -sample 4x1 " + ppm},
      {"prog", "cjpeg -progressive -quality 90 " + ppm},
      {"gray", "cjpeg -grayscale " + ppm},
      {"rst", "cjpeg -restart 1 " + ppm},
      {"im", "/usr/bin/convert " + ppm + " -quality 92 jpg:-"},
  };
  for (const auto& f : files) {
    const std::string jpg = Tmp(f.name + ".jpg");
    Sh(f.make + " > " + jpg);
    for (int scale : {1, 2, 4, 8})
      for (int dct : {0, 2}) {
        Pnm ref = ParsePnm(Sh(std::string("djpeg -dct ") + (dct == 2 ? "float" : "int") + " -scale 1/" +
                              std::to_string(scale) + " " + jpg));
        Decoded got = DecodeFile(jpg, scale, dct);
        ASSERT_TRUE(got.ok) << f.name << " " << got.error;
        EXPECT_EQ(got.w, ref.w) << f.name << scale;
        EXPECT_EQ(got.h, ref.h) << f.name << scale;
        EXPECT_EQ(got.c, ref.c) << f.name << scale;
        EXPECT_TRUE(got.rgb == ref.px) << f.name << " 1/" << scale << " dct " << dct;
      }
  }
}

TEST(IELib, CutFileGivesItsRowsAndLibjpegsGreyBelow) {
  const std::string ppm = Tmp("cut.ppm"), jpg = Tmp("cut.jpg"), cut = Tmp("cut_short.jpg");
  Sh("/usr/bin/convert -size 64x256 plasma:fractal -seed 5 " + ppm);
  Sh("cjpeg -quality 90 -sample 1x1 " + ppm + " > " + jpg);
  std::string b = ReadFile(jpg);
  std::ofstream(cut, std::ios::binary) << b.substr(0, b.size() / 2);
  int st = 0;  // djpeg warns (status 2) and writes every row: the decoded ones, then grey
  Pnm ref = ParsePnm(RunCommand("djpeg " + cut + " 2>/dev/null", st));
  Decoded got = DecodeFile(cut, 1, 0);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_FALSE(got.aborting);
  ASSERT_EQ(got.rgb.size(), size_t(64 * 256 * 3));
  EXPECT_TRUE(got.rgb == ref.px);
  EXPECT_EQ(got.rgb.substr(got.rgb.size() - 64 * 3), std::string(64 * 3, '\x80'));
  EXPECT_NE(got.rgb.substr(0, 64 * 3), std::string(64 * 3, '\x80'));

  // Without its end marker the image is whole, with a warning.
  const std::string noeoi = Tmp("noeoi.jpg");
  std::ofstream(noeoi, std::ios::binary) << b.substr(0, b.size() - 2);
  Decoded whole = DecodeFile(noeoi, 1, 0);
  EXPECT_TRUE(whole.ok) << whole.error;
  EXPECT_FALSE(whole.aborting);
  EXPECT_TRUE(whole.rgb == ParsePnm(Sh("djpeg " + jpg)).px);
}

TEST(IELib, BadInputRaisesAndSetsAborting) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a jpeg", "GIF89a......"},
      {"SOI only", "\xFF\xD8"},
      {"marker length 0", std::string("\xFF\xD8\xFF\xE0\x00\x00", 6)},
      {"marker length 1", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6)},
      {"marker past the end", std::string("\xFF\xD8\xFF\xE0\x40\x00JFIF", 10)},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    if (!c.bytes.empty()) s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(0);
    Decoded d = DecodeRaw(s, 1, 0);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_TRUE(d.aborting) << c.name;
    EXPECT_FALSE(d.error.empty()) << c.name;
  }
}

TEST(IELib, LibraryMemoryIsCapped) {
  const std::string ppm = Tmp("big.ppm"), jpg = Tmp("big.jpg");
  Sh("/usr/bin/convert -size 1500x1000 xc:gray " + ppm);
  Sh("cjpeg -progressive " + ppm + " > " + jpg);
  IESetImageLimits(0, 1 << 20);
  Decoded d = DecodeFile(jpg, 1, 0);
  IEResetImageLimits();
  EXPECT_FALSE(d.ok);
  EXPECT_TRUE(d.aborting);
  EXPECT_TRUE(DecodeFile(jpg, 1, 0).ok);
}

TEST(IELib, Quality90EncodingDecodesLikeCjpegs) {
  const std::string ppm = Tmp("enc.ppm");
  Sh("/usr/bin/convert -size 67x45 plasma:fractal -seed 9 -depth 8 " + ppm);
  Pnm src = ParsePnm(ReadFile(ppm));
  struct Case {
    const char* name;
    int h, v;
    bool progressive;
    std::string switches;
  } cases[] = {
      {"420", 2, 2, false, "-sample 2x2"},
      {"444", 1, 1, false, "-sample 1x1"},
      {"422 progressive", 2, 1, true, "-sample 2x1 -progressive"},
  };
  for (const auto& c : cases) {
    TMemoryStream out;
    std::atomic<bool> aborting{false};
    IPtr<TIELib> lib;
    GetIELib(lib);
    auto e = lib->JpegCompressor(lib->JpegErrorHandler(&aborting));
    e->SetDestination(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&out)));
    e->SetImage(src.w, src.h, 3, ielibRGB);
    e->SetDefaults();
    e->SetQuality(90);
    e->SetSampling(0, c.h, c.v);
    if (c.progressive) e->SimpleProgression();
    e->Start();
    std::vector<uint8_t> row(size_t(src.w * 3));
    for (int y = 0; y < src.h; ++y) {
      for (int x = 0; x < src.w; ++x)
        for (int k = 0; k < 3; ++k) row[size_t(x * 3 + k)] = uint8_t(src.px[size_t((y * src.w + x) * 3 + 2 - k)]);
      uint8_t* rows[1] = {row.data()};
      e->WriteRows(rows, 1);
    }
    e->Finish();
    EXPECT_FALSE(aborting);
    const std::string ours = Tmp("ours.jpg"), theirs = Tmp("theirs.jpg");
    std::ofstream(ours, std::ios::binary) << imagingtest::MemBytes(out);
    Sh("cjpeg -quality 90 " + c.switches + " " + ppm + " > " + theirs);
    EXPECT_TRUE(Sh("djpeg " + ours) == Sh("djpeg " + theirs)) << c.name;
    std::string info = Sh("exiftool -s3 -YCbCrSubSampling -EncodingProcess " + ours);
    EXPECT_NE(info.find(c.progressive ? "Progressive" : "Baseline"), std::string::npos) << info;
  }
}

TEST(IEImagingAnnot, BufferSignature) {
  struct Case {
    std::string bytes;
    bool contains;
    std::string data;
  } cases[] = {
      {"IMAGINGANNOTxyz", true, "xyz"},
      {"IMAGINGANNOT", true, ""},
      {"IMAGINGANNO", false, ""},
      {"imagingannotxyz", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TIEImagingAnnot::BufferContainsImagingAnnot(c.bytes.data(), int32_t(c.bytes.size())), c.contains)
        << c.bytes;
    TIEImagingAnnot a(nullptr);
    a.Data().WriteBuffer("old", 3);
    a.LoadFromBuffer(c.bytes.data(), int32_t(c.bytes.size()));
    EXPECT_EQ(imagingtest::MemBytes(a.Data()), c.data) << c.bytes;
  }
}

TEST(IELib, ProgressiveScansAreCounted) {
  // A progressive file whose last scan is repeated 1200 times: each repeat is a pass over
  // the coefficients, so the count is bounded.
  const std::string ppm = Tmp("scans.ppm"), jpg = Tmp("scans.jpg");
  Sh("/usr/bin/convert -size 32x32 plasma:fractal -seed 1 -depth 8 " + ppm);
  Sh("cjpeg -progressive " + ppm + " > " + jpg);
  const std::string b = ReadFile(jpg);
  size_t last = b.rfind(std::string("\xFF\xDA", 2));
  ASSERT_NE(last, std::string::npos);
  const std::string scan = b.substr(last, b.size() - 2 - last);
  std::string many = b.substr(0, b.size() - 2);
  for (int i = 0; i < 1200; ++i) many += scan;
  many += "\xFF\xD9";
  TMemoryStream s;
  s.WriteBuffer(many.data(), int64_t(many.size()));
  s.SetPosition(0);
  Decoded d = DecodeRaw(s, 1, 0);
  EXPECT_FALSE(d.ok);
  EXPECT_TRUE(d.aborting);
  EXPECT_EQ(d.error, "Too many progressive scans");
  TMemoryStream ok;
  ok.WriteBuffer(b.data(), int64_t(b.size()));
  ok.SetPosition(0);
  EXPECT_TRUE(DecodeRaw(ok, 1, 0).ok);
}

}  // namespace ie_lib_test
