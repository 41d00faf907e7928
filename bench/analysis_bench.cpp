// The analysis operations on the 24 MP synthetic photo beside their peers in the same run,
// one thread each (VIPS_CONCURRENCY=1, MAGICK_THREAD_LIMIT=1): Sobel beside vips sobel,
// Shen-Castan edges beside vips canny, UnsharpMask beside convert -unsharp (convert's own
// read and write of the file subtracted), the skew detection of a 300 dpi A4 page of
// DejaVu text turned by 3 degrees beside convert -deskew, the scrambling in MB/s, and
// SeparateObjects on speckled pages (10 % of the pixels black at random, some 0.04 objects a
// pixel) of 600 x 600 and 1500 x 1500 beside OpenCV's 8-connected components with their boxes
// (python3, the import subtracted).
// SeparateObjects also on pages of 3000 x 3000 with large boxes: 500 parallel slanted lines,
// 500 slanted lines at random, 200 frames crossing along the diagonal and 500 nested rings,
// merging by overlap and by nesting.
// Goals: Sobel within 1.5x of vips, Shen-Castan within 2x of canny; SeparateObjects near-linear
// in the objects (the large page's time per pixel within 2x of the small one's) and the
// 1500 x 1500 page in under a second.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchPhoto.h"
#include "imaging/core/imagingproc.h"
#include "tests/support/InkShapes.h"

namespace {

double Seconds(const std::function<void()>& Run, int Times = 3) {
  double best = 1e30;
  for (int i = 0; i < Times; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    Run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double Command(const std::string& Cmd, int Times = 3) {
  return Seconds([&] {
    if (std::system((Cmd + " >/dev/null 2>&1").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", Cmd.c_str());
  }, Times);
}

void Row(const char* Name, double Ours, const char* Peer, double Theirs, const char* Goal) {
  std::printf("%-26s %9.1f ms   %-22s %9.1f ms   ratio %5.2f   %s\n", Name, Ours * 1000, Peer, Theirs * 1000,
              Theirs > 0 ? Ours / Theirs : 0.0, Goal);
}

// Reads a binary PPM (P6, 8 bits) into an ie24RGB bitmap.
bool ReadPPM(const std::string& Path, TIEBitmap& B) {
  FILE* f = std::fopen(Path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, m = 0;
  if (std::fscanf(f, "P6 %d %d %d", &w, &h, &m) != 3 || m != 255 || !B.Allocate(w, h, ie24RGB)) {
    std::fclose(f);
    return false;
  }
  std::fgetc(f);
  std::string row(size_t(w) * 3, '\0');
  for (int y = 0; y < h; ++y) {
    if (std::fread(row.data(), 1, row.size(), f) != row.size()) break;
    TRGB* p = reinterpret_cast<TRGB*>(B.ScanLine(y));
    for (int x = 0; x < w; ++x) p[x] = MakeRGB(uint8_t(row[size_t(x) * 3]), uint8_t(row[size_t(x) * 3 + 1]),
                                               uint8_t(row[size_t(x) * 3 + 2]));
  }
  std::fclose(f);
  return true;
}

}  // namespace

int main() {
  InitImagingProcUnit();
  char tmpl[] = "/tmp/analysis_bench.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::unique_ptr<TIEBitmap> photo(benchphoto::MakePhoto(20261213));
  const std::string ppm = dir + "/photo.ppm", v = dir + "/photo.v";
  benchphoto::WritePPM(*photo, ppm);
  const std::string vips = "VIPS_CONCURRENCY=1 /usr/bin/vips ";
  const std::string convert = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert ";
  Command(vips + "copy " + ppm + " " + v, 1);
  Command(vips + "colourspace " + v + " " + dir + "/gray.v b-w", 1);
  std::printf("analysis_bench: %dx%d photo, one thread each\n", photo->Width(), photo->Height());

  TIEBitmap work;
  work.SetLocation(ieMemory);
  auto fresh = [&] { work.Assign(photo.get()); };
  auto proc = TImagingProc::CreateFromBitmap(&work);

  const double sobel = Seconds([&] {
    fresh();
    proc->EdgeDetect_Sobel();
  }) - Seconds(fresh);
  const double vipsSobel = Command(vips + "sobel " + dir + "/gray.v " + dir + "/sobel.v");
  Row("EdgeDetect_Sobel", sobel, "vips sobel", vipsSobel, "goal 1.5");

  const double shen = Seconds([&] {
    fresh();
    proc->EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true);
  }, 2) - Seconds(fresh);
  const double canny = Command(vips + "canny " + dir + "/gray.v " + dir + "/canny.v --sigma 1.4");
  Row("EdgeDetect_ShenCastan", shen, "vips canny", canny, "goal 2");

  const double unsharp = Seconds([&] {
    fresh();
    proc->UnsharpMask(2, 1.5, 0.05);
  }) - Seconds(fresh);
  const double im = Command(convert + ppm + " -unsharp 0x2+1.5+0.05 " + dir + "/u.ppm") -
                    Command(convert + ppm + " " + dir + "/c.ppm");
  Row("UnsharpMask", unsharp, "convert -unsharp", im, "");

  // A 300 dpi A4 page of text, turned by 3 degrees.
  std::string text;
  for (int i = 0; i < 60; ++i) text += "Scanned pages are deskewed and split into objects before they are filed\\n";
  const std::string page = dir + "/page.ppm";
  Command("/usr/bin/convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 40 -fill black -annotate +200+250 "
          "\"$(printf '" + text + "')\" -background white -rotate 3 -crop 2480x3508+0+0 +repage -depth 8 " + page, 1);
  TIEBitmap a4;
  if (ReadPPM(page, a4)) {
    auto p4 = TImagingProc::CreateFromBitmap(&a4);
    double angle = 0;
    const double skew = Seconds([&] { angle = p4->SkewDetection(1000, 30, 0.1, true); });
    const double deskew = Command(convert + page + " -deskew 40% " + dir + "/d.ppm") -
                          Command(convert + page + " " + dir + "/c2.ppm");
    Row("SkewDetection A4 300 dpi", skew, "convert -deskew 40%", deskew, "");
    std::printf("%-26s found %.2f degrees (page turned by 3)\n", "", angle);
  }

  // Speckled pages: each pixel black with probability 1/10 (a fixed generator).
  double perPixel[2] = {0, 0};
  int sizeIndex = 0;
  for (int32_t side : {600, 1500}) {
    TIEBitmap speckle;
    speckle.Allocate(side, side, ie24RGB);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string pgm = "P5 " + std::to_string(side) + " " + std::to_string(side) + " 255\n";
    for (int32_t y = 0; y < side; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(speckle.ScanLine(y));
      for (int32_t x = 0; x < side; ++x) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint8_t v = (state >> 33) % 10 == 0 ? 0 : 255;
        row[x] = MakeRGB(v, v, v);
        pgm += char(v);
      }
    }
    const std::string pgmPath = dir + "/speckle.pgm";
    if (FILE* f = std::fopen(pgmPath.c_str(), "wb")) {
      std::fwrite(pgm.data(), 1, pgm.size(), f);
      std::fclose(f);
    }
    auto ps = TImagingProc::CreateFromBitmap(&speckle);
    size_t objects = 0;
    const double ours = Seconds([&] { objects = ps->SeparateObjects(1, true).size(); }, side > 1000 ? 1 : 3);
    const std::string cv = "/usr/bin/python3 -c \"import cv2, sys; im = cv2.imread(sys.argv[1], 0); "
                           "cv2.connectedComponentsWithStats((im == 0).astype('uint8'), connectivity=8)\" " + pgmPath;
    const double opencv = Command(cv) - Command("/usr/bin/python3 -c 'import cv2'");
    const std::string name = "SeparateObjects " + std::to_string(side) + "^2";
    Row(name.c_str(), ours, "OpenCV components", opencv, side > 1000 ? "goal: below 1000 ms" : "");
    std::printf("%-26s %zu boxes\n", "", objects);
    perPixel[sizeIndex++] = ours / (double(side) * side);
  }
  std::printf("%-26s time per pixel, 1500^2 / 600^2: %.2f (goal: at most 2)\n", "SeparateObjects",
              perPixel[0] > 0 ? perPixel[1] / perPixel[0] : 0.0);

  // Pages of 3000 x 3000 whose objects have large boxes that overlap without nesting, or
  // nest: the merging's cost must follow the objects and the pixels, as the speckle's does.
  {
    constexpr int32_t S = 3000;
    auto page = [](TIEBitmap& B) {
      B.Allocate(S, S, ie1g);
      for (int32_t y = 0; y < S; ++y) std::memset(B.ScanLine(y), 0xFF, size_t((S + 7) / 8));
    };
    // Ink on the 1-bit page: a cleared bit is black.
    auto ink = [](TIEBitmap& B) {
      return [&B](int32_t x, int32_t y) { B.ScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7))); };
    };
    using namespace inkshapes;
    struct Shape {
      const char* Name;
      std::function<void(TIEBitmap&)> Draw;
    };
    const Shape shapes[] = {
        {"500 parallel slanted lines", [&](TIEBitmap& B) { for (int32_t i = 0; i < 500; ++i) Line(ink(B), 5 * i, 0, 5 * i + 500, S - 1); }},
        {"500 slanted lines at random", [&](TIEBitmap& B) { RandomLines(ink(B), S, S, 500, 60, 450); }},
        {"200 crossing frames", [&](TIEBitmap& B) { for (int32_t i = 0; i < 200; ++i) Frame(ink(B), 7 * i, 3 + 7 * i, 7 * i + 1500, 7 * i + 1400); }},
        {"500 nested rings", [&](TIEBitmap& B) { for (int32_t i = 0; i < 500; ++i) Frame(ink(B), 3 * i, 3 * i, S - 1 - 3 * i, S - 1 - 3 * i); }},
    };
    for (const Shape& shape : shapes) {
      TIEBitmap b;
      page(b);
      shape.Draw(b);
      auto ps = TImagingProc::CreateFromBitmap(&b);
      for (bool merge : {true, false}) {
        size_t objects = 0;
        const double t = Seconds([&] { objects = ps->SeparateObjects(1, merge).size(); }, 1);
        std::printf("%-32s merge %d %9.1f ms   %zu boxes   goal: about the speckled 1500^2 page's time a pixel\n",
                    shape.Name, int(merge), t * 1000, objects);
      }
    }
  }

  const std::vector<uint8_t> key(16, 0x5A);
  const double mb = double(photo->Width()) * photo->Height() * 3 / 1e6;
  for (TIEEncryptionAlgorithm a : {ieeaTEA, ieeaTEA2}) {
    fresh();
    const double enc = Seconds([&] { proc->Encrypt(key, a); });
    std::printf("%-26s %9.1f ms   %7.1f MB/s\n", a == ieeaTEA ? "Encrypt ieeaTEA" : "Encrypt ieeaTEA2", enc * 1000,
                mb / enc);
  }
  Command("rm -rf " + dir, 1);
  return 0;
}
