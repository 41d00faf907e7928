// The bitmap's rotation on a 24-megapixel photo (6000 x 4000 ie24RGB) turned by 10 degrees
// with ierFast (three smoothed shears), ierBilinear and ierNone (nearest pixel), beside vips
// rotate (bilinear and nearest interpolation; VIPS_CONCURRENCY = our thread count; the time
// of a plain "vips copy" of the same file is subtracted) and ImageMagick's convert -rotate
// (a plain convert of the same file subtracted), in the same run. Each time is the best of
// three. The summary prints our time as a multiple of the peer's. Goal: within 1.5x of vips.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;
constexpr double kAngle = 10;

// Smooth gradients and fine texture: the mix of a photo.
void MakePhoto(TIEBitmap& b) {
  b.Allocate(kWidth, kHeight, ie24RGB);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int((seed >> 24) & 15) - 8;
      const double fx = x / double(kWidth), fy = y / double(kHeight);
      row[x * 3] = uint8_t(std::clamp(int(128 + 70 * std::cos(fx * 13.0 * fy + 0.5) + noise), 0, 255));
      row[x * 3 + 1] = uint8_t(std::clamp(int(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0) + noise), 0, 255));
      row[x * 3 + 2] = uint8_t(std::clamp(int(128 + 90 * std::sin(fx * 9.1 + fy * 3.3) + noise), 0, 255));
    }
  }
}

double Ours(TIEBitmap& Photo, TIEAntialiasMode Mode) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    TIEBitmap b;
    b.SetLocation(ieMemory);
    b.Assign(&Photo);
    const auto t0 = std::chrono::steady_clock::now();
    b.RotateEx(kAngle, Mode, 0, nullptr, nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (best < 0 || s < best) best = s;
  }
  return best;
}

double BestOf(const std::string& Command) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(Command.c_str()) != 0) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  TIEBitmap photo;
  photo.SetLocation(ieMemory);
  MakePhoto(photo);
  const int threads = int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 16));
  const double fast = Ours(photo, ierFast), bilinear = Ours(photo, ierBilinear), none = Ours(photo, ierNone);

  const std::string dir =
      (std::filesystem::temp_directory_path() / ("geometry_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/photo.ppm", v = dir + "/photo.v";
  {
    FILE* f = std::fopen(ppm.c_str(), "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
      const uint8_t* row = photo.ScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint8_t px[3] = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
        std::fwrite(px, 1, 3, f);
      }
    }
    std::fclose(f);
  }
  const std::string vips = "VIPS_CONCURRENCY=" + std::to_string(threads) + " /usr/bin/vips ";
  double vBil = -1, vNear = -1, im = -1;
  if (std::system((vips + "copy " + ppm + " " + v + " >/dev/null 2>&1").c_str()) == 0) {
    const double base = BestOf(vips + "copy " + v + " " + dir + "/c.v");
    // vips turns clockwise for a positive angle: the negated angle is our turn.
    const std::string rot = vips + "rotate " + v + " " + dir + "/o.v --interpolate ";
    const double b = BestOf(rot + "bilinear -- " + std::to_string(-kAngle) + " >/dev/null 2>&1");
    const double n = BestOf(rot + "nearest -- " + std::to_string(-kAngle) + " >/dev/null 2>&1");
    if (b > 0) vBil = std::max(b - base, 1e-4);
    if (n > 0) vNear = std::max(n - base, 1e-4);
  }
  {
    const double base = BestOf("/usr/bin/convert " + ppm + " " + dir + "/c.ppm >/dev/null 2>&1");
    const double r = BestOf("/usr/bin/convert " + ppm + " -rotate " + std::to_string(-kAngle) + " " + dir +
                            "/r.ppm >/dev/null 2>&1");
    if (r > 0 && base > 0) im = std::max(r - base, 1e-4);
  }
  std::filesystem::remove_all(dir);

  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("6000 x 4000 ie24RGB turned by %.0f degrees, %d threads (ours and vips)\n", kAngle, threads);
  std::printf("%-12s %9s %9s %-9s %7s %9s %7s %6s\n", "", "ours s", "vips s", "interp", "ratio", "convert s", "ratio",
              "goal");
  std::printf("%-12s %9.3f %9.3f %-9s %7.2f %9.3f %7.2f %6s\n", "ierFast", fast, vBil, "bilinear", ratio(fast, vBil), im,
              ratio(fast, im), "1.5x");
  std::printf("%-12s %9.3f %9.3f %-9s %7.2f %9.3f %7.2f %6s\n", "ierBilinear", bilinear, vBil, "bilinear",
              ratio(bilinear, vBil), im, ratio(bilinear, im), "1.5x");
  std::printf("%-12s %9.3f %9.3f %-9s %7.2f %9s %7s %6s\n", "ierNone", none, vNear, "nearest", ratio(none, vNear), "",
              "", "1.5x");
  std::printf("(ratio: our time over the peer's; vips: rotate --interpolate K minus a vips copy of the same file;\n"
              " convert: -rotate minus a plain convert of the same file)\n");
  return 0;
}
