// AVI frames read and written through TImagingIOAVI, judged by ffprobe and ffmpeg: our files
// must play there frame for frame, and files ffmpeg makes must read here exactly (or, for
// Motion JPEG, within 40 dB of ffmpeg's own decoding).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/codeclib/IELib.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOAVI.h"
#include "imaging/io/imagingio.h"
#include "platform/AviFile.h"
#include "tests/support/TestSupport.h"

namespace avi_file_test {

namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// ffmpeg's decoding of every frame as packed rows of PixFmt.
std::string Decode(const std::string& file, const std::string& pixFmt) {
  return Shell("/usr/bin/ffmpeg -v error -i '" + file + "' -sws_flags accurate_rnd+full_chroma_int+bicubic -f rawvideo -pix_fmt " + pixFmt + " -");
}

std::string Probe(const std::string& file, const std::string& entries) {
  return Shell("/usr/bin/ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + entries +
             " -of default=nw=1 '" + file + "'");
}

// A 24-bit picture whose every pixel depends on its place and on Seed.
void Paint(TIEBitmap& b, int w, int h, int seed) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      r[3 * x] = uint8_t(x * 7 + seed * 31);
      r[3 * x + 1] = uint8_t(y * 5 + seed);
      r[3 * x + 2] = uint8_t((x ^ y) + seed * 3);
    }
  }
}

// The bitmap's rows as packed RGB (or RGBA with its alpha), top row first.
std::string Packed(TIEBitmap& b, bool alpha) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      s += char(r[3 * x + 2]);
      s += char(r[3 * x + 1]);
      s += char(r[3 * x]);
      if (alpha) s += char(b.AlphaChannel()->ScanLine(y)[x]);
    }
  }
  return s;
}

double Psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    se += d * d;
  }
  const double mse = se / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// Our files in ffprobe and ffmpeg: frame count, the 29.97 rate as 2997/100, the pixel
// format, and each frame's pixels; then read back here.
TEST(AviFile, WrittenFilesPlayInFfmpegAndReadBack) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    bool alpha, gray;
    const char* pixFmt;
    const char* outFmt;
  } cases[] = {
      {"rgb24", false, false, "bgr24", "rgb24"},
      {"alpha", true, false, "bgra", "rgba"},
      {"gray8", false, true, "pal8", "rgb24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".avi");
    TImagingIO io;
    TImagingIOAVI avi(io);
    const int w = 37, h = 21;
    io.Params().Width = w;
    io.Params().Height = h;
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = c.gray ? 1 : 3;
    ASSERT_EQ(avi.CreateAVIFile(file, 29.97, "DIB "), ieaviOK);
    EXPECT_EQ(avi.StreamInfo().dwRate, 2997u);
    EXPECT_EQ(avi.StreamInfo().dwScale, 100u);
    std::string expected;
    for (int f = 0; f < 3; ++f) {
      TIEBitmap* b = io.IEBitmap();
      Paint(*b, w, h, f);
      if (c.gray)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = p[1] = p[2] = uint8_t((x * 3 + y * 11 + f * 50) % 200);
          }
      if (c.alpha)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) b->AlphaChannel()->ScanLine(y)[x] = uint8_t(x * 6 + y + f);
      expected += Packed(*b, c.alpha);
      avi.SaveToAVI();
      ASSERT_FALSE(io.Aborting());
    }
    avi.CloseAVIFile();
    EXPECT_EQ(Probe(file, "nb_read_frames,r_frame_rate,pix_fmt"),
              std::string("pix_fmt=") + c.pixFmt + "\nr_frame_rate=2997/100\nnb_read_frames=3\n");
    EXPECT_TRUE(Decode(file, c.outFmt) == expected) << "ffmpeg's frames differ";

    TImagingIO back;
    TImagingIOAVI in(back);
    ASSERT_EQ(in.OpenAVIFile(file), 3);
    EXPECT_NEAR(back.Params().AVI_FrameDelayTime, 1000.0 / 29.97, 1e-9);
    std::string got;
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(in.LoadFromAVI(f));
      EXPECT_EQ(back.IEBitmap()->Width(), w);
      EXPECT_EQ(back.Params().SamplesPerPixel, c.gray ? 1 : 3);
      got += Packed(*back.IEBitmap(), false);
    }
    if (!c.alpha) { EXPECT_TRUE(got == expected) << "read-back frames differ"; }
  }
}

// Files ffmpeg makes: raw 24-bit, 32-bit and paletted frames read exactly; Motion JPEG
// within 40 dB of ffmpeg's decoding; the frame delay from the rate.
TEST(AviFile, FfmpegFilesReadExactly) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    const char* args;
    double minPsnr;  // 0: exact
  } cases[] = {
      {"bgr24", "-c:v rawvideo -pix_fmt bgr24", 0},
      {"bgra", "-c:v rawvideo -pix_fmt bgra", 0},
      {"pal8", "-c:v rawvideo -pix_fmt pal8", 0},
      {"mjpg", "-c:v mjpeg -q:v 2 -pix_fmt yuvj444p", 40},
      // ffmpeg widens subsampled chroma otherwise than the JPEG library: a looser bound.
      {"mjpg420", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(std::string(c.name) + ".avi");
    Shell(std::string("/usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=66x34:rate=30000/1001 -frames:v 4 ") +
        c.args + " -y '" + file + "'");
    const std::string ref = Decode(file, "rgb24");
    ASSERT_EQ(ref.size(), size_t(66 * 34 * 3 * 4));
    TImagingIO io;
    TImagingIOAVI avi(io);
    ASSERT_EQ(avi.OpenAVIFile(file), 4);
    EXPECT_NEAR(io.Params().AVI_FrameDelayTime, 33.3667, 1e-3);
    std::string got;
    for (int f = 0; f < 4; ++f) {
      ASSERT_TRUE(avi.LoadFromAVI(f));
      got += Packed(*io.IEBitmap(), false);
    }
    if (c.minPsnr == 0)
      { EXPECT_TRUE(got == ref) << "frames differ from ffmpeg's"; }
    else
      EXPECT_GE(Psnr(got, ref), c.minPsnr);
    // The general entry point reads the frame the parameters' index names.
    TImagingIO general;
    general.Params().SetImageIndex(2);
    ASSERT_TRUE(general.LoadFromFile(file));
    EXPECT_TRUE(Packed(*general.IEBitmap(), false) == got.substr(got.size() / 4 * 2, got.size() / 4));
  }
}

// Frame indexes past the frames, streams without video, codes without a decoder, the
// compressor choices and frames of another size.
TEST(AviFile, RefusalsAndFaults) {
  testsupport::TempDir dir;
  const std::string file = dir.File("a.avi");
  TImagingIO io;
  TImagingIOAVI avi(io);
  io.Params().Width = 8;
  io.Params().Height = 4;
  EXPECT_EQ(avi.CreateAVIFile(file, 25, ""), ieaviNOCOMPRESSOR);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(avi.CreateAVIFile(file, 25, "XVID"), ieaviNOCOMPRESSOR);
  EXPECT_THROW(avi.CreateAVIFile(dir.File("no/such/folder.avi"), 25, "DIB "), EInvalidGraphic);
  ASSERT_EQ(avi.CreateAVIFile(file, 25, "dib "), ieaviOK);
  EXPECT_FALSE(io.Aborting());
  Paint(*io.IEBitmap(), 8, 4, 1);
  avi.SaveToAVI();
  Paint(*io.IEBitmap(), 9, 4, 2);  // another size: refused, the file stays sound
  avi.SaveToAVI();
  EXPECT_TRUE(io.Aborting());
  avi.CloseAVIFile();
  EXPECT_EQ(Probe(file, "nb_read_frames"), "nb_read_frames=1\n");

  TImagingIOAVI in(io);
  ASSERT_EQ(in.OpenAVIFile(file), 1);
  EXPECT_DOUBLE_EQ(io.Params().AVI_FrameDelayTime, 40);
  EXPECT_FALSE(in.LoadFromAVI(1));
  EXPECT_FALSE(in.LoadFromAVI(-1));
  EXPECT_TRUE(in.LoadFromAVI(0));
  in.CloseAVIFile();

  // A rate of 0 in the stream header: no timing rather than a division by zero.
  std::string bytes = testsupport::ReadFile(file);
  const size_t strh = bytes.find("strh");
  ASSERT_NE(strh, std::string::npos);
  std::memset(&bytes[strh + 8 + 24], 0, 4);  // dwRate
  testsupport::WriteFile(dir.File("rate0.avi"), bytes);
  ASSERT_EQ(in.OpenAVIFile(dir.File("rate0.avi")), 1);
  EXPECT_EQ(io.Params().AVI_FrameDelayTime, 0);

  // Audio only: no video stream.
  const std::string audio = dir.File("audio.avi");
  Shell("/usr/bin/ffmpeg -v error -f lavfi -i sine=duration=0.1 -c:a pcm_s16le -y '" + audio + "'");
  EXPECT_EQ(in.OpenAVIFile(audio), 0);
  EXPECT_TRUE(io.Aborting());
  // A code we cannot decode.
  const std::string mpeg4 = dir.File("mpeg4.avi");
  Shell("/usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=32x32 -frames:v 2 -c:v mpeg4 -y '" + mpeg4 + "'");
  EXPECT_EQ(in.OpenAVIFile(mpeg4), 0);
  EXPECT_TRUE(io.Aborting());
}

// A file cut inside its third frame keeps the two before it; dwLength still counts three,
// and asking for the third fails. A huge dwLength allocates nothing.
TEST(AviFile, CutShortAndHugeLength) {
  testsupport::TempDir dir;
  const std::string file = dir.File("cut.avi");
  Shell("/usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=40x30 -frames:v 3 -c:v rawvideo -pix_fmt bgr24 -y '" +
      file + "'");
  std::string bytes = testsupport::ReadFile(file);
  size_t third = bytes.find("movi");
  for (int i = 0; i < 3; ++i) third = bytes.find("00dc", third + 1);
  ASSERT_NE(third, std::string::npos);
  bytes.resize(third + 100);
  testsupport::WriteFile(file, bytes);
  TAviReader r;
  ASSERT_TRUE(r.Open(file));
  EXPECT_EQ(r.FrameCount(), 2u);
  TImagingIO io;
  TImagingIOAVI avi(io);
  ASSERT_EQ(avi.OpenAVIFile(file), 3);
  EXPECT_TRUE(avi.LoadFromAVI(1));
  EXPECT_FALSE(avi.LoadFromAVI(2));

  const size_t strh = bytes.find("strh");
  std::memset(&bytes[strh + 8 + 32], 0xFF, 4);  // dwLength
  ASSERT_TRUE(r.OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(r.StreamInfo().dwLength, 0xFFFFFFFFu);
  EXPECT_EQ(r.FrameCount(), 2u);
}

// Motion JPEG frames of ours play in ffmpeg close to the pictures written.
TEST(AviFile, WritesMotionJpeg) {
  testsupport::TempDir dir;
  const std::string file = dir.File("m.avi");
  TImagingIO io;
  TImagingIOAVI avi(io);
  io.Params().Width = 64;
  io.Params().Height = 48;
  ASSERT_EQ(avi.CreateAVIFile(file, 25, "MJPG"), ieaviOK);
  std::string expected;
  for (int f = 0; f < 2; ++f) {
    TIEBitmap* b = io.IEBitmap();
    b->Allocate(64, 48, ie24RGB);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = b->ScanLine(y) + 3 * x;
        p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = uint8_t(100 + f * 50);
      }
    expected += Packed(*b, false);
    avi.SaveToAVI();
  }
  avi.CloseAVIFile();
  EXPECT_EQ(Probe(file, "codec_name,nb_read_frames"), "codec_name=mjpeg\nnb_read_frames=2\n");
  EXPECT_GE(Psnr(Decode(file, "rgb24"), expected), 30);
}

}  // namespace avi_file_test
