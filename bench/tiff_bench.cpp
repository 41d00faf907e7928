// The TIFF codecs beside libtiff's tiffcp, one run each: LZW compression and decompression
// of a 6000 x 4000 RGB photo-like image, and G4 of a dithered 1-bit version of it. Ours
// work on the strips in memory; tiffcp's times include reading and writing its files, so
// the ratios (ours / tiffcp, goal: at most 1.2) lean in our favour by the file traffic,
// which on a warm page cache is small beside the coding. Needs /usr/bin/tiffcp.
// Then the whole reader: the same photo written by tiffcp uncompressed, -c lzw:2 and
// -c zip:2, decoded by DecodeTIFFStream from the file beside vips avg (one thread; its time
// includes the process start) and PIL's load() (timed inside Python), one run each; the
// goal is 1.2 x the faster of the two, and for Deflate also 1.2 x bare zlib inflating the
// same strips (no predictor, no conversion). Then the whole writer: the photo as a bitmap
// written to a file uncompressed, LZW with predictor and Deflate, beside tiffcp
// -c none|lzw:2|zip:2:s0 and vips tiffsave (when present). Last, files of many strips
// written by tiffcp and PIL (LZW with and without predictor, Deflate, a G4 page), read from
// disk beside PIL's load() (goal: at most 1.0; TIFF_BENCH_ONLY=strips runs these alone).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "framework/Classes.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/tiff/tifffilt.h"
#include "imaging/io/tiff/IECCITT.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "imaging/io/imagingio.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000, kRowsPerStrip = 16;

struct TStrips {
  int32_t width = 0, height = 0, lineSize = 0;
  std::vector<std::vector<uint8_t>> strips;
};

// A smooth, photo-like field with fine noise: LZW finds what it finds in photos.
std::vector<uint8_t> Photo() {
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  uint32_t seed = 1;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double v = 128 + 60 * std::sin(x * 0.004 + std::sin(y * 0.003) * 3) + 40 * std::cos(y * 0.006 - x * 0.001);
      for (int c = 0; c < 3; ++c) {
        const int n = int(v * (0.8 + 0.1 * c)) + int((seed >> (8 + 4 * c)) & 3);
        px[(size_t(y) * kW + x) * 3 + c] = uint8_t(std::clamp(n, 0, 255));
      }
    }
  return px;
}

// Ordered dither of the photo's green channel: 1 bit per pixel, set for black.
std::vector<uint8_t> Dithered(const std::vector<uint8_t>& photo) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int32_t rb = (kW + 7) / 8;
  std::vector<uint8_t> bits(size_t(rb) * kH, 0);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      if (photo[(size_t(y) * kW + x) * 3 + 1] < (bayer[y & 3][x & 3] * 16 + 8))
        bits[size_t(y) * rb + size_t(x / 8)] |= uint8_t(0x80 >> (x & 7));
  return bits;
}

void WriteTiff(const std::string& path, const TStrips& s, int32_t spp, int32_t bps, int32_t compression) {
  TFileStream f(path, fmCreate);
  std::atomic<bool> aborting{false};
  f.WriteBuffer("II*\0\0\0\0\0", 8);
  std::vector<uint32_t> offs, counts;
  for (const auto& st : s.strips) {
    offs.push_back(uint32_t(f.GetPosition()));
    f.WriteBuffer(st.data(), int64_t(st.size()));
    counts.push_back(uint32_t(st.size()));
  }
  TIETIFFIFDWriter w;
  w.WriteSingleLong(256, uint32_t(s.width));
  w.WriteSingleLong(257, uint32_t(s.height));
  const std::vector<uint16_t> b(static_cast<size_t>(spp), static_cast<uint16_t>(bps));
  if (spp == 1) w.WriteSingleShort(258, uint16_t(bps));
  else w.WriteMultiShort(f, 258, b, aborting);
  w.WriteSingleShort(259, uint16_t(compression));
  w.WriteSingleShort(262, uint16_t(spp == 3 ? 2 : 0));
  w.WriteSingleShort(277, uint16_t(spp));
  w.WriteSingleLong(278, kRowsPerStrip);
  w.WriteMultiLongEx(f, 273, offs.data(), int32_t(offs.size()), aborting);
  w.WriteMultiLongEx(f, 279, counts.data(), int32_t(counts.size()), aborting);
  const uint32_t at = uint32_t(w.WriteIFD(f, aborting));
  f.SetPosition(4);
  f.WriteBuffer(&at, 4);
}

TStrips Split(const std::vector<uint8_t>& rows, int32_t lineSize) {
  TStrips s;
  s.width = kW;
  s.height = kH;
  s.lineSize = lineSize;
  for (int32_t y = 0; y < kH; y += kRowsPerStrip) {
    const size_t n = size_t(std::min(kRowsPerStrip, kH - y)) * size_t(lineSize);
    s.strips.emplace_back(rows.begin() + int64_t(size_t(y) * size_t(lineSize)),
                          rows.begin() + int64_t(size_t(y) * size_t(lineSize) + n));
  }
  return s;
}

TStrips LZWCompress(const TStrips& plain) {
  TStrips out = plain;
  for (size_t i = 0; i < plain.strips.size(); ++i) {
    TMemoryStream m;
    void* id = nullptr;
    const auto& st = plain.strips[i];
    for (size_t off = 0; off < st.size(); off += size_t(plain.lineSize))
      TIFFLZWCompress(st.data() + off, plain.lineSize, &m, id);
    TIFFLZWCompress(nullptr, 0, &m, id);
    const uint8_t* p = static_cast<const uint8_t*>(m.Memory());
    out.strips[i].assign(p, p + m.GetSize());
  }
  return out;
}

int64_t LZWDecompress(const TStrips& lzw) {
  int64_t sum = 0;
  for (size_t i = 0; i < lzw.strips.size(); ++i) {
    void* id = nullptr;
    const int32_t rows = std::min(kRowsPerStrip, kH - int32_t(i) * kRowsPerStrip);
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* r = TIFFLZWDecompress(lzw.strips[i].data(), int64_t(lzw.strips[i].size()), lzw.lineSize, id, 1);
      if (r) sum += r[0];
    }
    TIFFLZWDecompress(nullptr, 0, 0, id, 1);
  }
  return sum;
}

TStrips G4Compress(const TStrips& plain) {
  TStrips out = plain;
  for (size_t i = 0; i < plain.strips.size(); ++i) {
    TMemoryStream m;
    std::atomic<bool> aborting{false};
    TCCITTEncoderState st;
    const auto& s = plain.strips[i];
    for (size_t off = 0; off < s.size(); off += size_t(plain.lineSize))
      EncodeG4Row(s.data() + off, plain.width, m, 1, aborting, st);
    EncodeG4Row(nullptr, 0, m, 1, aborting, st);
    const uint8_t* p = static_cast<const uint8_t*>(m.Memory());
    out.strips[i].assign(p, p + m.GetSize());
  }
  return out;
}

int64_t G4Decompress(const TStrips& g4) {
  int64_t sum = 0;
  std::vector<uint8_t> row(size_t(g4.lineSize));
  TCCITT2DState state;
  for (size_t i = 0; i < g4.strips.size(); ++i) {
    state.Reset();
    int64_t pos = 0;
    const int32_t rows = std::min(kRowsPerStrip, kH - int32_t(i) * kRowsPerStrip);
    for (int32_t y = 0; y < rows; ++y) {
      pos = DecodeG3G4Row2D(row.data(), g4.strips[i].data(), int32_t(g4.strips[i].size()), false, 1, pos, state,
                            g4.width);
      sum += row[0];
    }
  }
  return sum;
}

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Tiffcp(const std::string& args) {
  return Seconds([&] {
    if (std::system(("/usr/bin/tiffcp " + args).c_str()) != 0) std::fprintf(stderr, "tiffcp %s failed\n", args.c_str());
  });
}

// ---- Writing whole pages ----

// The photo as the library's bitmap (rows B, G, R).
std::unique_ptr<TIEBitmap> PhotoBitmap(const std::vector<uint8_t>& photo) {
  auto b = std::make_unique<TIEBitmap>(kW, kH, ie24RGB);
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* d = b->ScanLine(y);
    const uint8_t* s = photo.data() + size_t(y) * kW * 3;
    for (int32_t x = 0; x < kW; ++x) d[x * 3] = s[x * 3 + 2], d[x * 3 + 1] = s[x * 3 + 1], d[x * 3 + 2] = s[x * 3];
  }
  return b;
}

// EncodeTIFFStream into a file; the seconds it took.
double EncodeToFile(TIEBitmap& bmp, TIOTIFFCompression c, const std::string& path) {
  return Seconds([&] {
    TIEWideFileStream f(path, fmCreate);
    TIOParamsVals p;
    p.TIFF_Compression = c;
    p.TIFF_ZIPCompression = 1;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    if (EncodeTIFFStream(f, false, &bmp, p, pr) != 1 || aborting) std::fprintf(stderr, "writing %s failed\n", path.c_str());
  });
}

// The 24 MP photo written uncompressed, LZW with predictor and Deflate, beside tiffcp
// (which also reads its uncompressed source) and vips tiffsave when vips is there.
void WriteSection(const std::string& dir, const std::vector<uint8_t>& photo) {
  auto bmp = PhotoBitmap(photo);
  struct Row {
    const char* name;
    TIOTIFFCompression c;
    const char* tiffcp;
    const char* vips;
  };
  const Row rows[] = {{"write uncompressed", ioTIFF_UNCOMPRESSED, "none", "none"},
                      {"write LZW + predictor", ioTIFF_LZW, "lzw:2", "lzw --predictor horizontal"},
                      {"write Deflate", ioTIFF_ZIP, "zip:2:s0", "deflate"}};
  const bool vips = std::system("command -v vips > /dev/null 2>&1") == 0;
  std::printf("\n%-30s %10s %10s %8s %10s\n", "6000x4000 RGB page", "ours ms", "tiffcp ms", "ratio", "vips ms");
  for (const Row& r : rows) {
    const double ours = EncodeToFile(*bmp, r.c, dir + "/ours_page.tif");
    const double theirs = Tiffcp(std::string("-c ") + r.tiffcp + " " + dir + "/rgb.tif " + dir + "/tiffcp_page.tif");
    double v = 0;
    if (vips)
      v = Seconds([&] {
        const std::string cmd = "vips tiffsave " + dir + "/rgb.tif " + dir + "/vips_page.tif --compression " + r.vips;
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "vips failed\n");
      });
    std::printf("%-30s %10.1f %10.1f %8.2f %10s %s\n", r.name, ours * 1e3, theirs * 1e3, ours / theirs,
                vips ? std::to_string(int(v * 1e3)).c_str() : "-", ours / theirs <= 1.2 ? "" : "(goal 1.2 not met)");
  }
}

double DecodeOurs(const std::string& path) {
  TFileStream f(path, fmOpenRead | fmShareDenyWrite);
  TIEBitmap bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  int32_t pages = 0;
  const double t = Seconds([&] {
    DecodeTIFFStream(&bmp, f, pages, params, progress, false, mask, false, false, false, false, nullptr);
  });
  if (aborting || bmp.Width() != kW) std::fprintf(stderr, "our reader failed on %s\n", path.c_str());
  return t;
}

double Vips(const std::string& path) {
  if (access("/usr/bin/vips", X_OK) != 0) return 0;
  return Seconds([&] {
    if (std::system(("VIPS_CONCURRENCY=1 /usr/bin/vips avg " + path + " > /dev/null").c_str()) != 0)
      std::fprintf(stderr, "vips failed on %s\n", path.c_str());
  });
}

double Pil(const std::string& path) {
  const std::string cmd = "/usr/bin/python3 -c \"import sys, time; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "t = time.perf_counter(); im.load(); print(time.perf_counter() - t)\" " + path;
  FILE* p = ::popen(cmd.c_str(), "r");
  double t = 0;
  if (!p || std::fscanf(p, "%lf", &t) != 1) t = 0;
  if (p) ::pclose(p);
  return t;
}

// Inflating every strip of a Deflate TIFF with zlib alone, the file already in memory.
double BareZlib(const std::string& path) {
  auto tags = TIETIFTagsReader::CreateFromFile(path, 0);
  std::vector<int64_t> offs, counts;
  tags->IFD().ReadArrayIntegers(offs, 273);
  tags->IFD().ReadArrayIntegers(counts, 279);
  const int64_t rps = tags->IFD().ReadInteger(278, 0, kH);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> file;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    file.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(file.data(), 1, file.size(), f) != file.size()) file.clear();
    std::fclose(f);
  }
  std::vector<uint8_t> out(size_t(rps) * kW * 3);
  return Seconds([&] {
    for (size_t i = 0; i < offs.size() && i < counts.size(); ++i) {
      uLongf n = uLongf(out.size());
      if (size_t(offs[i] + counts[i]) <= file.size())
        uncompress(out.data(), &n, file.data() + offs[i], uLong(counts[i]));
    }
  });
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The machine's load averages over 1, 5 and 15 minutes: figures taken while others work
// are slower on both sides.
std::string LoadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  double a = 0, b = 0, c = 0;
  const bool ok = f && std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3;
  if (f) std::fclose(f);
  if (!ok) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

// Files of many strips as the tools users meet write them, read from disk: ours against
// PIL's load() of the same file, five interleaved runs each, medians. Goal: at most 1.0.
void ManyStripsSection(const std::string& dir) {
  struct File {
    const char* name;
    std::string make;  // a shell command writing it from rgb.tif or bw.tif
    std::string path;
  };
  const std::string rgb = dir + "/rgb.tif", bw = dir + "/bw.tif";
  const auto pil = [&](const std::string& src, const std::string& out, const std::string& args) {
    return "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], " + args +
           ")\" " + src + " " + out;
  };
  std::vector<File> files = {
      {"tiffcp LZW, 16 rows/strip", "/usr/bin/tiffcp -c lzw -r 16 " + rgb + " ", dir + "/ms_lzw.tif"},
      {"tiffcp LZW, 1 row/strip", "/usr/bin/tiffcp -c lzw -r 1 " + rgb + " ", dir + "/ms_lzw1.tif"},
      {"PIL LZW", "", dir + "/ms_pil_lzw.tif"},
      {"tiffcp LZW + predictor", "/usr/bin/tiffcp -c lzw:2 -r 16 " + rgb + " ", dir + "/ms_lzw2.tif"},
      {"tiffcp Deflate + predictor", "/usr/bin/tiffcp -c zip:2 -r 16 " + rgb + " ", dir + "/ms_zip2.tif"},
      {"PIL Deflate", "", dir + "/ms_pil_zip.tif"},
      {"tiffcp G4 page", "/usr/bin/tiffcp -c g4 " + bw + " ", dir + "/ms_g4.tif"},
  };
  files[2].make = pil(rgb, files[2].path, "compression='tiff_lzw'");
  files[5].make = pil(rgb, files[5].path, "compression='tiff_adobe_deflate'");
  std::printf("\n%-30s %10s %10s %8s   (load %s)\n", "many strips, from disk", "ours ms", "PIL ms", "ratio",
              LoadAverage().c_str());
  for (File& f : files) {
    const std::string cmd = f.make.rfind("/usr/bin/python3", 0) == 0 ? f.make : f.make + f.path;
    if (std::system(cmd.c_str()) != 0) {
      std::printf("%-30s (could not be written)\n", f.name);
      continue;
    }
    std::vector<double> ours, theirs;
    for (int k = 0; k < 5; ++k) {
      ours.push_back(DecodeOurs(f.path));
      theirs.push_back(Pil(f.path));
    }
    const double o = Median(ours), t = Median(theirs);
    std::printf("%-30s %10.1f %10.1f %8.2f %s\n", f.name, o * 1e3, t * 1e3, t > 0 ? o / t : 0,
                t > 0 && o / t <= 1.0 ? "" : "(goal 1.0 not met)");
  }
  std::printf("%-30s (load %s)\n", "", LoadAverage().c_str());
}

}  // namespace

int main(int, char**) {
  InitializeImageIOUnit();
  const std::string dir = "/tmp/pwk_tiff_bench";
  std::system(("mkdir -p " + dir).c_str());
  const auto photo = Photo();
  const TStrips rgb = Split(photo, kW * 3);
  const TStrips bw = Split(Dithered(photo), (kW + 7) / 8);
  WriteTiff(dir + "/rgb.tif", rgb, 3, 8, 1);
  WriteTiff(dir + "/bw.tif", bw, 1, 1, 1);
  // TIFF_BENCH_ONLY=strips runs the many-strips readers alone.
  if (const char* only = std::getenv("TIFF_BENCH_ONLY"); only && std::string(only) == "strips") {
    ManyStripsSection(dir);
    std::system(("rm -rf " + dir).c_str());
    return 0;
  }

  struct Row {
    const char* name;
    double ours, theirs;
  };
  std::vector<Row> rows;
  TStrips lzw;
  double t = Seconds([&] { lzw = LZWCompress(rgb); });
  rows.push_back({"LZW compress 6000x4000 RGB", t, Tiffcp("-c lzw -r 16 " + dir + "/rgb.tif " + dir + "/rgb_lzw.tif")});
  int64_t sink = 0;
  t = Seconds([&] { sink += LZWDecompress(lzw); });
  WriteTiff(dir + "/ours_lzw.tif", lzw, 3, 8, 5);
  rows.push_back({"LZW decompress", t, Tiffcp("-c none " + dir + "/ours_lzw.tif " + dir + "/rgb_back.tif")});
  TStrips g4;
  t = Seconds([&] { g4 = G4Compress(bw); });
  rows.push_back({"G4 compress 6000x4000 1-bit", t, Tiffcp("-c g4 -r 16 " + dir + "/bw.tif " + dir + "/bw_g4.tif")});
  t = Seconds([&] { sink += G4Decompress(g4); });
  WriteTiff(dir + "/ours_g4.tif", g4, 1, 1, 4);
  rows.push_back({"G4 decompress", t, Tiffcp("-c none " + dir + "/ours_g4.tif " + dir + "/bw_back.tif")});
  benchmark::DoNotOptimize(sink);

  std::printf("%-30s %10s %10s %8s\n", "", "ours ms", "tiffcp ms", "ratio");
  for (const auto& r : rows)
    std::printf("%-30s %10.1f %10.1f %8.2f %s\n", r.name, r.ours * 1e3, r.theirs * 1e3, r.ours / r.theirs,
                r.ours / r.theirs <= 1.2 ? "" : "(goal 1.2 not met)");
  WriteSection(dir, photo);

  std::printf("\n%-30s %10s %10s %10s %10s %8s\n", "DecodeTIFFStream 6000x4000", "ours ms", "vips ms", "PIL ms",
              "zlib ms", "ratio");
  for (const char* comp : {"none", "lzw:2", "zip:2"}) {
    const std::string file = dir + "/photo_" + std::string(comp).substr(0, 3) + ".tif";
    Tiffcp(std::string("-c ") + comp + " " + dir + "/rgb.tif " + file);
    const double ours = DecodeOurs(file), vips = Vips(file), pil = Pil(file);
    const double zlib = std::string(comp) == "zip:2" ? BareZlib(file) : 0;
    const double faster = vips > 0 && pil > 0 ? std::min(vips, pil) : std::max(vips, pil);
    std::printf("%-30s %10.1f %10.1f %10.1f %10.1f %8.2f %s", comp, ours * 1e3, vips * 1e3, pil * 1e3, zlib * 1e3,
                faster > 0 ? ours / faster : 0, faster > 0 && ours / faster <= 1.2 ? "" : "(goal 1.2 not met)");
    if (zlib > 0)
      std::printf(" zlib ratio %.2f %s", ours / zlib, ours / zlib <= 1.2 ? "" : "(goal 1.2 not met)");
    std::printf("\n");
  }
  ManyStripsSection(dir);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
