// Colour reduction of a 24-megapixel photo (6000 x 4000 ie24RGB) to 256 colours.
//
// Error diffusion: ConvertTo(256, ieDithering) against "convert IN -dither FloydSteinberg
// -colors 256 OUT" (PPM in and out; the time of a plain "convert IN OUT" subtracted, so
// both sides are the reduction alone). Runs alternate, ours then ImageMagick's, and the
// medians are printed with the ratio. The colour error of both results is the mean squared
// difference per channel against the photo, by the same code (ImageMagick's read back from
// its PPM). Goal: at most 0.8x ImageMagick's time, with an error no higher.
//
// Then the in-place reduction (QuantizeIEBitmap, the neural network) beside "convert
// +dither -colors 256" and PIL's quantize(256), best of a few runs each, with the same error.
//
// iequant_bench [RUNS]: RUNS alternating runs of the dithering pair (default 5).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchTiming.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEColorReduce.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

// Smooth gradients, soft blobs and fine texture: the mix of a photo.
void MakePhoto(TIEBitmap& b) {
  b.Allocate(kWidth, kHeight, ie24RGB);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int((seed >> 24) & 15) - 8;
      const double fx = x / double(kWidth), fy = y / double(kHeight);
      const int r = int(128 + 90 * std::sin(fx * 9.1 + fy * 3.3) + noise);
      const int g = int(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0) + noise);
      const int bl = int(128 + 70 * std::cos(fx * 13.0 * fy + 0.5) + noise);
      row[x * 3] = uint8_t(std::clamp(bl, 0, 255));
      row[x * 3 + 1] = uint8_t(std::clamp(g, 0, 255));
      row[x * 3 + 2] = uint8_t(std::clamp(r, 0, 255));
    }
  }
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A picture as r, g, b bytes, row after row: ours (24-bit or paletted) or a PPM's.
std::vector<uint8_t> RgbOf(TIEBitmap& B) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* s = B.ScanLine(y);
    uint8_t* d = out.data() + size_t(y) * kWidth * 3;
    for (int32_t x = 0; x < kWidth; ++x) {
      const TRGB c = B.PixelFormat() == ie8p ? B.GetPalette(s[x]) : reinterpret_cast<const TRGB*>(s)[x];
      d[3 * x] = c.r, d[3 * x + 1] = c.g, d[3 * x + 2] = c.b;
    }
  }
  return out;
}

std::vector<uint8_t> RgbOfPpm(const std::string& File) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(File.c_str(), "rb");
  if (!f) return out;
  int w = 0, h = 0, mx = 0;
  if (std::fscanf(f, "P6 %d %d %d", &w, &h, &mx) == 3 && w == kWidth && h == kHeight && mx == 255) {
    std::fgetc(f);
    out.resize(size_t(kWidth) * kHeight * 3);
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  }
  std::fclose(f);
  return out;
}

// The mean squared difference per channel; -1 when a picture is missing.
double MeanSquaredError(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  if (A.size() != B.size() || A.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    const int d = int(A[i]) - int(B[i]);
    sum += double(d * d);
  }
  return sum / double(A.size());
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The best of Runs runs of a command, in seconds; -1 when a run failed.
double BestOf(const std::string& Command, int Runs = 1) {
  const double ms = benchtiming::BestCommandMs(Command, Runs);
  return ms < 0 ? -1 : ms / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  InitImagingProcUnit();
  TIEBitmap photo;
  MakePhoto(photo);
  const std::string dir = (std::filesystem::temp_directory_path() / ("iequant_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/photo.ppm";
  {
    FILE* f = std::fopen(ppm.c_str(), "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (int32_t y = 0; y < kHeight; ++y) {
      const uint8_t* s = photo.ScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        row[size_t(x) * 3] = s[x * 3 + 2];
        row[size_t(x) * 3 + 1] = s[x * 3 + 1];
        row[size_t(x) * 3 + 2] = s[x * 3];
      }
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
  }

  const std::vector<uint8_t> source = RgbOf(photo);
  const std::string convert = "/usr/bin/convert ";

  // Error diffusion, ours and ImageMagick's in turn.
  std::vector<double> ours, theirs, bases;
  double oursErr = -1, imErr = -1;
  for (int i = 0; i < runs; ++i) {
    TIEBitmap work;
    work.Assign(&photo);
    auto proc = TImagingProc::CreateFromBitmap(&work);
    const auto t0 = std::chrono::steady_clock::now();
    proc->ConvertTo(256, ieDithering);
    ours.push_back(Seconds(t0));
    if (i == 0) oursErr = MeanSquaredError(source, RgbOf(work));
    const double base = BestOf(convert + ppm + " " + dir + "/plain.ppm");
    const double im = BestOf(convert + ppm + " -dither FloydSteinberg -colors 256 " + dir + "/d.ppm");
    if (base > 0 && im > 0) {
      theirs.push_back(im - base);
      bases.push_back(base);
    }
    if (i == 0) imErr = MeanSquaredError(source, RgbOfPpm(dir + "/d.ppm"));
  }
  const double oursS = Median(ours), imS = Median(theirs);

  // The in-place reduction: best of two.
  double quantS = -1, quantErr = -1;
  for (int i = 0; i < 2; ++i) {
    TIEBitmap work;
    work.Assign(&photo);
    const auto t0 = std::chrono::steady_clock::now();
    QuantizeIEBitmap(&work, 256, nullptr, nullptr, nullptr);
    const double s = Seconds(t0);
    if (quantS < 0 || s < quantS) quantS = s;
    quantErr = MeanSquaredError(source, RgbOf(work));
  }
  const double base = BestOf(convert + ppm + " " + dir + "/plain.ppm", 2);
  const double imQ = BestOf(convert + ppm + " +dither -colors 256 " + dir + "/q.ppm", 2);
  const double imQErr = MeanSquaredError(source, RgbOfPpm(dir + "/q.ppm"));
  // PIL: its own process, the quantisation alone timed (median cut, its default).
  const std::string pil = dir + "/pil.txt";
  const std::string script =
      "import time\nfrom PIL import Image\nimport numpy as np\nim = Image.open('" + ppm +
      "'); im.load()\nbest = 1e9\nfor i in range(2):\n    t = time.perf_counter(); q = im.quantize(256); "
      "best = min(best, time.perf_counter() - t)\na = np.asarray(im).astype(np.float64); b = "
      "np.asarray(q.convert('RGB')).astype(np.float64)\nprint(best, ((a - b) ** 2).mean())\n";
  {
    FILE* f = std::fopen((dir + "/pil.py").c_str(), "w");
    if (f) {
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
  }
  double pilS = -1, pilErr = -1;
  if (std::system(("/usr/bin/python3 " + dir + "/pil.py > " + pil).c_str()) == 0) {
    if (FILE* f = std::fopen(pil.c_str(), "r")) {
      if (std::fscanf(f, "%lf %lf", &pilS, &pilErr) != 2) pilS = -1;
      std::fclose(f);
    }
  }
  std::filesystem::remove_all(dir);

  // The same error diffusion with the settings' ColorReductionQuality raised: the network
  // then learns from more of the pixels (one in SampleFactor; automatic on this photo: one
  // in 30; quality 97 and above: every pixel, so the last row shows the least error the
  // method reaches on this photo). Best of two each; the default stays as measured above.
  struct TQualityRow {
    int Quality;
    double Seconds, Error;
  };
  std::vector<TQualityRow> qualityRows;
  for (int quality : {50, 70, 80, 90, 100}) {
    GetIEGlobalSettings().ColorReductionQuality = quality;
    TQualityRow row{quality, -1, -1};
    for (int i = 0; i < 2; ++i) {
      TIEBitmap work;
      work.Assign(&photo);
      auto proc = TImagingProc::CreateFromBitmap(&work);
      const auto t0 = std::chrono::steady_clock::now();
      proc->ConvertTo(256, ieDithering);
      const double s = Seconds(t0);
      if (row.Seconds < 0 || s < row.Seconds) row.Seconds = s;
      row.Error = MeanSquaredError(source, RgbOf(work));
    }
    qualityRows.push_back(row);
  }
  GetIEGlobalSettings().ColorReductionQuality = -1;

  std::printf("\n6000 x 4000 photo to 256 colours; error = mean squared difference per channel\n");
  std::printf("error diffusion, medians of %d alternating runs (PPM read and write, %.3f s, subtracted from ImageMagick's)\n",
              runs, Median(bases));
  std::printf("%-34s %9s %9s\n", "", "time (s)", "error");
  std::printf("%-34s %9.3f %9.3f\n", "ours ConvertTo(256, ieDithering)", oursS, oursErr);
  std::printf("%-34s %9.3f %9.3f\n", "convert -dither FloydSteinberg", imS, imErr);
  if (imS > 0)
    std::printf("ratio ours / ImageMagick: %.2fx time, %.2fx error (goal: <= 0.80x time, <= 1.00x error)\n",
                oursS / imS, imErr > 0 ? oursErr / imErr : 0.0);
  std::printf("\nerror diffusion with ColorReductionQuality raised (default -1: automatic), best of 2\n");
  for (const TQualityRow& row : qualityRows)
    std::printf("quality %3d: %6.3f s, error %8.3f; against ImageMagick %.2fx time, %.2fx error\n", row.Quality,
                row.Seconds, row.Error, imS > 0 ? row.Seconds / imS : 0.0, imErr > 0 ? row.Error / imErr : 0.0);
  std::printf("\nin-place reduction, best of 2\n");
  std::printf("%-34s %9.3f %9.3f\n", "QuantizeIEBitmap (network)", quantS, quantErr);
  std::printf("%-34s %9.3f %9.3f\n", "convert +dither -colors 256", imQ - base, imQErr);
  std::printf("%-34s %9.3f %9.3f\n", "PIL quantize(256)", pilS, pilErr);
  if (imQ > base) std::printf("ratio QuantizeIEBitmap / convert +dither: %.2fx\n", quantS / (imQ - base));
  if (pilS > 0) std::printf("ratio QuantizeIEBitmap / PIL quantize:    %.2fx\n", quantS / pilS);
  return 0;
}
