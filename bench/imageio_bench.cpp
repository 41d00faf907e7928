// The image loaders and the JPEG saver on a 6000 x 4000 photo-like JPEG made at run time,
// beside the command-line tools of the JPEG library on the same file in the same run:
//   thumbnail load at 256 x 256   vs  djpeg -scale 1/8   (goal: within 1.2x; vipsthumbnail
//                                      -s 256 with VIPS_CONCURRENCY=1 shown beside it)
//   full load                     vs  djpeg              (goal: within 1.1x)
//   save at quality 0.9           vs  cjpeg -quality 90 -dct float -optimize (goal: 1.1x)
//   the saved file's size         vs  jpegtran -optimize of it (goal: no smaller: the
//                                      tables are optimal) and cjpeg's file
//   the save's peak memory        vs  the quantised coefficients the optimal tables are
//                                      counted from (3 bytes a pixel; goal: within 1.2x of
//                                      them, the rows composed on demand), and cjpeg's peak
// Each figure is the best and the median of several runs; the tools run as processes
// writing to /dev/null, ours in this process. A full load also fills the bitmap's fresh
// memory (the system zeroes every page on first touch, which djpeg, streaming its rows,
// never pays): the load into a buffer used before shows the decoding alone. Prints every
// time and ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/InterfaceFactory.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "vfs/FileAccessTools.h"

namespace {

// Best and median of Runs timings: on a machine shared with other work the best run shows
// the cost of the code, the median what a caller sees.
struct TTiming {
  double Best, Median;
};

TTiming Time(int Runs, const std::function<void()>& F) {
  std::vector<double> t;
  for (int i = 0; i < Runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    F();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

void Shell(const std::string& Cmd) {
  if (std::system(Cmd.c_str()) != 0) {
    std::fprintf(stderr, "imageio_bench: failed: %s\n", Cmd.c_str());
    std::exit(1);
  }
}

// A photo-like picture: smooth gradients, a few shapes and sensor-like noise.
void WritePhoto(const std::string& Ppm, int W, int H) {
  FILE* f = std::fopen(Ppm.c_str(), "wb");
  if (!f) std::exit(1);
  std::fprintf(f, "P6\n%d %d\n255\n", W, H);
  std::mt19937 rng(42);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  std::vector<uint8_t> row(size_t(W) * 3);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const float fx = float(x) / float(W), fy = float(y) / float(H);
      const float sky = 120 + 100 * fy, ring = 60 * std::sin(fx * 23.0f + fy * 7.0f) * std::cos(fy * 11.0f);
      const bool disc = (fx - 0.6f) * (fx - 0.6f) + (fy - 0.4f) * (fy - 0.4f) < 0.02f;
      float r = sky + ring + noise(rng), g = 90 + 120 * fx + noise(rng), b = disc ? 230 + noise(rng) : 200 - ring;
      row[size_t(x) * 3] = uint8_t(std::clamp(r, 0.0f, 255.0f));
      row[size_t(x) * 3 + 1] = uint8_t(std::clamp(g, 0.0f, 255.0f));
      row[size_t(x) * 3 + 2] = uint8_t(std::clamp(b, 0.0f, 255.0f));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pwk-imageio-bench";
  std::filesystem::create_directories(dir);
  const std::string ppm = (dir / "photo.ppm").string(), jpg = (dir / "photo.jpg").string();
  const std::string out = (dir / "out.jpg").string(), thumb = (dir / "thumb.jpg").string();
  WritePhoto(ppm, 6000, 4000);
  Shell("cjpeg -quality 90 '" + ppm + "' > '" + jpg + "'");

  InitializeInterfaceFactories();
  RegisterFileAccessService();
  RegisterBitmap32Classes();
  InitializeImageLoaders();
  InitializeImageSavers();

  IPtr<IBitmap32> full;
  auto load = [&](int32_t W, int32_t H) {
    TImageLoader l;
    l.SetFilename(jpg, nullptr);
    l.SetDesiredSize(W, H);
    full = l.LoadAsBitmap32();
    if (!full) std::exit(1);
  };
  const TTiming oursThumb = Time(runs, [&] { load(256, 256); });
  std::printf("thumbnail: %dx%d\n", full->GetWidth(), full->GetHeight());
  const TTiming djpegThumb = Time(runs, [&] { Shell("djpeg -scale 1/8 '" + jpg + "' > /dev/null"); });
  const TTiming vips = Time(runs, [&] {
    Shell("VIPS_CONCURRENCY=1 vipsthumbnail -s 256 '" + jpg + "' -o '" + thumb + "' 2>/dev/null");
  });
  const TTiming oursFull = Time(runs, [&] { load(0, 0); });
  std::vector<uint32_t> buffer;
  const TTiming oursReused = Time(runs, [&] {
    TImageLoader l;
    l.SetFilename(jpg, nullptr);
    if (!l.LoadInAllocator([&](const TImageAllocatorOptions& o, void*& Bits) {
          buffer.resize(size_t(o.PitchBytes / 4) * size_t(o.Height));
          Bits = buffer.data();
          return true;
        }))
      std::exit(1);
  });
  const TTiming djpegFull = Time(runs, [&] { Shell("djpeg '" + jpg + "' > /dev/null"); });
  const TTiming oursSave = Time(runs, [&] {
    TImageSaver s;
    s.SetFileName(out);
    s.SetOptions(std::string("{\"quality\": 0.9}"));
    if (!s.SaveBitmap32(full)) std::exit(1);
  });
  const TTiming cjpegSave =
      Time(runs, [&] { Shell("cjpeg -quality 90 -dct float -optimize '" + ppm + "' > /dev/null"); });

  // Size and memory of one save: the peak resident set above the level before it (the
  // kernel's high-water mark reset first), against the coefficient buffer.
  auto statusBytes = [](const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key)) * 1024LL;
    return 0LL;
  };
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long long rssBefore = statusBytes("VmRSS:");
  {
    TImageSaver s;
    s.SetFileName(out);
    s.SetOptions(std::string("{\"quality\": 0.9}"));
    if (!s.SaveBitmap32(full)) std::exit(1);
  }
  const double saveMB = double(statusBytes("VmHWM:") - rssBefore) / 1048576.0;
  const double coefMB = double(full->GetWidth()) * full->GetHeight() * 3 / 1048576.0;
  const std::string optimised = (dir / "optimised.jpg").string(), cjpegOut = (dir / "cjpeg.jpg").string();
  Shell("jpegtran -optimize -copy all '" + out + "' > '" + optimised + "'");
  const std::string cjpegPeak = (dir / "cjpeg.peak").string();
  Shell("/usr/bin/time -f %M -o '" + cjpegPeak + "' cjpeg -quality 90 -dct float -optimize '" + ppm + "' > '" +
        cjpegOut + "'");
  double cjpegMB = 0;
  {
    std::ifstream f(cjpegPeak);
    f >> cjpegMB;
    cjpegMB /= 1024.0;
  }
  const auto bytes = [](const std::string& p) { return (long long)std::filesystem::file_size(p); };

  auto line = [](const char* what, TTiming ours, TTiming ref, const char* refName, double goal) {
    const double ratio = ours.Best / ref.Best, mratio = ours.Median / ref.Median;
    std::printf("%-26s ours %7.1f ms (median %7.1f)  %-40s %7.1f ms (median %7.1f)  ratio %.2f, medians %.2f "
                "(goal <= %.1f: %s)\n",
                what, ours.Best, ours.Median, refName, ref.Best, ref.Median, ratio, mratio, goal,
                ratio <= goal ? "met" : "MISSED");
  };
  std::printf("6000 x 4000 JPEG, best and median of %d runs\n", runs);
  line("load at 256x256", oursThumb, djpegThumb, "djpeg -scale 1/8", 1.2);
  std::printf("%-26s ours/vipsthumbnail -s 256 (VIPS_CONCURRENCY=1, %.1f ms): %.2f\n", "", vips.Best,
              oursThumb.Best / vips.Best);
  line("full load", oursFull, djpegFull, "djpeg", 1.1);
  line("full load, buffer reused", oursReused, djpegFull, "djpeg", 1.1);
  line("save at quality 0.9", oursSave, cjpegSave, "cjpeg -quality 90 -dct float -optimize", 1.1);
  std::printf("%-26s ours %lld bytes, jpegtran -optimize of it %lld (goal: no smaller: %s), cjpeg -optimize %lld\n",
              "saved file", bytes(out), bytes(optimised), bytes(optimised) >= bytes(out) ? "met" : "MISSED",
              bytes(cjpegOut));
  std::printf("%-26s ours %.1f MB, coefficients %.1f MB (goal <= 1.2x: %s), cjpeg -optimize %.1f MB peak\n",
              "save peak memory", saveMB, coefMB, saveMB <= coefMB * 1.2 ? "met" : "MISSED", cjpegMB);
  std::filesystem::remove_all(dir);
  return 0;
}
