// The image library's resampling engine on a 24-megapixel photo (6000 x 4000 ie24RGB)
// reduced to 1224 x 816 with every filter, one thread (the engine's thread count set to 1),
// against PIL's resize with the closest filter and, where it does the same work, OpenCV's
// resize with one thread (cv2.setNumThreads(1)): INTER_AREA for the area resamplers (which
// average the source pixels under each result pixel when reducing, as INTER_AREA does) and
// INTER_NEAREST for nearest. vips is left out: its command-line tool costs more to start
// than the operations take, and pyvips is not installed.
//
// The peers run in one Python process started once and kept for the whole run, which times
// each operation alone (time.perf_counter around the call; start-up and the file read are
// outside): our run and the peers' runs of each line alternate, ROUNDS times (5 unless the
// environment says otherwise), and every figure is the median of its runs.
//
// Goals (our time over PIL's): at most 1.0x for Lanczos3 (PIL LANCZOS), the cubic filters
// (Mitchell and the area bicubic against PIL BICUBIC) and the projections (rfProjectBW and
// rfProjectWB: they read every source pixel, as PIL's box filter does, which is the
// closest PIL has to them); at most 1.2x for the others.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchPeer.h"
#include "bench/BenchPhoto.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000, kDstW = 1224, kDstH = 816;

// Smooth gradients, soft blobs and fine texture: the mix of a photo.
TIEBitmap& Photo() {
  static TIEBitmap* photo = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie24RGB);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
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
    return b;
  }();
  return *photo;
}

struct TFilterRow {
  const char* Name;
  TResampleFilter Filter;
  const char* Pil;  // closest PIL filter
  const char* Cv;   // OpenCV interpolation doing the same work; null: none
  double Goal;
};

const TFilterRow kFilters[] = {
    {"Triangle", rfTriangle, "BILINEAR", nullptr, 1.2},
    {"Hermite", rfHermite, "BILINEAR", nullptr, 1.2},
    {"Bell", rfBell, "BICUBIC", nullptr, 1.2},
    {"BSpline", rfBSpline, "BICUBIC", nullptr, 1.2},
    {"Lanczos3", rfLanczos3, "LANCZOS", nullptr, 1.0},
    {"Mitchell", rfMitchell, "BICUBIC", nullptr, 1.0},
    {"Nearest (box kernel)", rfNearest, "BOX", nullptr, 1.2},
    {"Linear", rfLinear, "BILINEAR", nullptr, 1.2},
    {"FastLinear", rfFastLinear, "BOX", nullptr, 1.2},
    {"Bilinear (area)", rfBilinear, "BILINEAR", "INTER_AREA", 1.2},
    {"Bicubic (area)", rfBicubic, "BICUBIC", "INTER_AREA", 1.0},
    {"ProjectBW", rfProjectBW, "BOX", nullptr, 1.0},
    {"ProjectWB", rfProjectWB, "BOX", nullptr, 1.0},
    {"None (nearest)", rfNone, "NEAREST", "INTER_NEAREST", 1.2},
};

// The peers' Python process: reads "pil FILTER" or "cv INTERPOLATION" lines and answers
// each with the seconds that one resize took.
const char* kPeerScript =
    "import sys,time\n"
    "from PIL import Image\n"
    "im=Image.open(sys.argv[1]).convert('RGB'); im.load()\n"
    "W,H=int(sys.argv[2]),int(sys.argv[3])\n"
    "try:\n"
    "  import cv2; cv2.setNumThreads(1); arr=cv2.imread(sys.argv[1])\n"
    "except Exception:\n"
    "  cv2=None\n"
    "for line in sys.stdin:\n"
    "  kind,name=line.split()\n"
    "  if kind=='pil':\n"
    "    flt=getattr(Image,name); t=time.perf_counter(); im.resize((W,H),flt); s=time.perf_counter()-t\n"
    "  elif cv2 is not None:\n"
    "    f=getattr(cv2,name); t=time.perf_counter(); cv2.resize(arr,(W,H),interpolation=f); s=time.perf_counter()-t\n"
    "  else:\n"
    "    s=-1\n"
    "  print(s,flush=True)\n";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  if (const char* r = std::getenv("ROUNDS")) rounds = std::max(1, std::atoi(r));
  // Lines whose name holds one of the arguments (all without arguments).
  std::vector<const TFilterRow*> rows;
  for (const TFilterRow& f : kFilters) {
    bool take = argc < 2;
    for (int i = 1; i < argc; ++i) take = take || std::string(f.Name).find(argv[i]) != std::string::npos;
    if (take) rows.push_back(&f);
  }
  std::signal(SIGPIPE, SIG_IGN);
  GetIEGlobalSettings().DefaultCoresCount = 1;
  TIEBitmap& src = Photo();
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("ieresample_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/photo.ppm", py = dir + "/peer.py";
  benchphoto::WritePPM(src, ppm);
  if (FILE* f = std::fopen(py.c_str(), "w")) {
    std::fputs(kPeerScript, f);
    std::fclose(f);
  }
  std::vector<std::vector<double>> ours(rows.size()), pil(rows.size()), cv(rows.size());
  {
    benchpeer::TPythonPeer peer(py, {ppm, std::to_string(kDstW), std::to_string(kDstH)});
    TIEBitmap dst(kDstW, kDstH, ie24RGB);
    for (int round = 0; round < rounds; ++round)
      for (size_t i = 0; i < rows.size(); ++i) {
        if (!dst.Allocate(kDstW, kDstH, ie24RGB)) return 1;
        const auto t0 = std::chrono::steady_clock::now();
        ResampleIEBitmap(&src, &dst, rows[i]->Filter, nullptr, nullptr);
        ours[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        pil[i].push_back(peer.Time(std::string("pil ") + rows[i]->Pil));
        if (rows[i]->Cv) cv[i].push_back(peer.Time(std::string("cv ") + rows[i]->Cv));
      }
  }
  std::filesystem::remove_all(dir);

  std::printf("6000 x 4000 -> 1224 x 816, one thread; milliseconds, medians of %d interleaved runs\n", rounds);
  std::printf("%-22s %9s %9s %-9s %9s %-14s %8s %6s\n", "", "ours", "PIL", "filter", "OpenCV", "interpolation",
              "ratio", "goal");
  for (size_t i = 0; i < rows.size(); ++i) {
    const double o = benchpeer::Median(ours[i]), p = benchpeer::Median(pil[i]), c = benchpeer::Median(cv[i]);
    std::printf("%-22s %9.1f %9.1f %-9s %9.1f %-14s %7.2fx %5.1fx%s\n", rows[i]->Name, o * 1e3, p * 1e3,
                rows[i]->Pil, c * 1e3, rows[i]->Cv ? rows[i]->Cv : "-", o > 0 && p > 0 ? o / p : 0.0, rows[i]->Goal,
                o > 0 && p > 0 && o / p > rows[i]->Goal ? "  MISSED" : "");
  }
  std::printf("(ratio: our time over PIL's; OpenCV for reference where it does the same work)\n");
  return 0;
}
