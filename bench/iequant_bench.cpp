// Colour reduction of a 24-megapixel photo (6000 x 4000 ie24RGB) to 256 colours: the
// in-place reduction (QuantizeIEBitmap, the neural network) beside "convert +dither
// -colors 256", and the error-diffused paletted image (ConvertTo 256 with ieDithering)
// beside "convert -dither FloydSteinberg -colors 256" (both read a PPM and write to
// null:, the time of a plain "convert PPM null:" subtracted), and PIL's quantize(256),
// in the same run. Each prints its time, its mean colour error (sum of the three channel
// differences per pixel) and our time as a multiple of theirs. Goal: faster than
// ImageMagick.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEColorReduce.h"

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

// Mean of |dr| + |dg| + |db| between the photo and a 24-bit or paletted result.
double MeanError(TIEBitmap& Photo, TIEBitmap& Result) {
  double sum = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* a = Photo.ScanLine(y);
    const uint8_t* b = Result.ScanLine(y);
    for (int32_t x = 0; x < kWidth; ++x) {
      TRGB c = Result.PixelFormat() == ie8p ? Result.GetPalette(b[x]) : reinterpret_cast<const TRGB*>(b)[x];
      sum += std::abs(a[3 * x] - c.b) + std::abs(a[3 * x + 1] - c.g) + std::abs(a[3 * x + 2] - c.r);
    }
  }
  return sum / (double(kWidth) * kHeight);
}

double TimeCommand(const std::string& Command) {
  const auto t0 = std::chrono::steady_clock::now();
  return std::system(Command.c_str()) == 0 ? Seconds(t0) : -1;
}

double BestOf(const std::string& Command, int Runs) {
  double best = -1;
  for (int i = 0; i < Runs; ++i) {
    const double s = TimeCommand(Command);
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

// The mean error of a PPM written by ImageMagick against ours.
double PpmError(TIEBitmap& Photo, const std::string& File) {
  FILE* f = std::fopen(File.c_str(), "rb");
  if (!f) return -1;
  int w = 0, h = 0, mx = 0;
  if (std::fscanf(f, "P6 %d %d %d", &w, &h, &mx) != 3 || w != kWidth || h != kHeight) {
    std::fclose(f);
    return -1;
  }
  std::fgetc(f);
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  double sum = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    if (std::fread(row.data(), 1, row.size(), f) != row.size()) break;
    const uint8_t* a = Photo.ScanLine(y);
    for (int32_t x = 0; x < kWidth; ++x)
      sum += std::abs(a[3 * x + 2] - row[3 * x]) + std::abs(a[3 * x + 1] - row[3 * x + 1]) +
             std::abs(a[3 * x] - row[3 * x + 2]);
  }
  std::fclose(f);
  return sum / (double(kWidth) * kHeight);
}

}  // namespace

int main() {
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

  // Ours: best of three.
  double quantS = -1, ditherS = -1, quantErr = 0, ditherErr = 0;
  for (int i = 0; i < 3; ++i) {
    TIEBitmap work;
    work.Assign(&photo);
    auto t0 = std::chrono::steady_clock::now();
    QuantizeIEBitmap(&work, 256, nullptr, nullptr, nullptr);
    const double s = Seconds(t0);
    if (quantS < 0 || s < quantS) quantS = s;
    quantErr = MeanError(photo, work);
    TIEBitmap w2;
    w2.Assign(&photo);
    auto proc = TImagingProc::CreateFromBitmap(&w2);
    t0 = std::chrono::steady_clock::now();
    proc->ConvertTo(256, ieDithering);
    const double s2 = Seconds(t0);
    if (ditherS < 0 || s2 < ditherS) ditherS = s2;
    ditherErr = MeanError(photo, w2);
  }

  const std::string convert = "/usr/bin/convert ";
  const double base = BestOf(convert + ppm + " null:", 3);
  const double imQ = BestOf(convert + ppm + " +dither -colors 256 null:", 2);
  const double imD = BestOf(convert + ppm + " -dither FloydSteinberg -colors 256 null:", 2);
  double imQErr = -1, imDErr = -1;
  if (std::system((convert + ppm + " +dither -colors 256 " + dir + "/q.ppm").c_str()) == 0)
    imQErr = PpmError(photo, dir + "/q.ppm");
  if (std::system((convert + ppm + " -dither FloydSteinberg -colors 256 " + dir + "/d.ppm").c_str()) == 0)
    imDErr = PpmError(photo, dir + "/d.ppm");
  // PIL: its own process, the quantisation alone timed (median cut, its default).
  const std::string pil = dir + "/pil.txt";
  const std::string script =
      "import time\nfrom PIL import Image\nimport numpy as np\nim = Image.open('" + ppm +
      "'); im.load()\nbest = 1e9\nfor i in range(2):\n    t = time.perf_counter(); q = im.quantize(256); "
      "best = min(best, time.perf_counter() - t)\na = np.asarray(im).astype(np.int32); b = "
      "np.asarray(q.convert('RGB')).astype(np.int32)\nprint(best, np.abs(a - b).sum(axis=2).mean())\n";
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

  std::printf("\n6000 x 4000 photo to 256 colours     time (s)   mean error\n");
  std::printf("QuantizeIEBitmap (network)          %8.3f   %8.3f\n", quantS, quantErr);
  std::printf("convert +dither -colors 256         %8.3f   %8.3f   (ppm read %.3f s subtracted)\n",
              imQ - base, imQErr, base);
  std::printf("PIL quantize(256)                   %8.3f   %8.3f\n", pilS, pilErr);
  std::printf("ConvertTo(256, ieDithering)         %8.3f   %8.3f\n", ditherS, ditherErr);
  std::printf("convert -dither FloydSteinberg      %8.3f   %8.3f\n", imD - base, imDErr);
  if (imQ > base) std::printf("ratio QuantizeIEBitmap / convert +dither:        %.2fx\n", quantS / (imQ - base));
  if (imD > base) std::printf("ratio ConvertTo dithering / convert FloydSteinberg: %.2fx\n", ditherS / (imD - base));
  if (pilS > 0) std::printf("ratio QuantizeIEBitmap / PIL quantize:           %.2fx\n", quantS / pilS);
  return 0;
}
