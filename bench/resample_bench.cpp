// Resampling on a 24-megapixel photo (6000 x 4000): shrunk to 25 % with the Lanczos kernel
// and with the draft resampler, enlarged 2x with the linear resampler, and rotated 20
// degrees through Transform with the linear resampler, with our thread pool. The peers are
// PIL (one thread: resize LANCZOS, reduce(4), resize BILINEAR, rotate BILINEAR with expand)
// and OpenCV with its own threads (resize INTER_AREA for the draft shrink, which averages
// 4 x 4 blocks as it does; resize INTER_LINEAR for the enlargement; warpAffine INTER_LINEAR
// for the rotation; it has no widened Lanczos for shrinking, so that line has none). vips
// is left out: its command-line tool costs more to start than the operations take, and
// pyvips is not installed.
//
// The peers run in one Python process started once, which times each operation alone
// (start-up and the file read are outside); our run and the peers' runs of each line
// alternate, ROUNDS times (5 unless the environment says otherwise), and every figure is
// the median of its runs. The summary prints megapixels per second (of the source), our
// time over PIL's (the ratio the goal is about) and over OpenCV's. The goal: every line at
// most 1.0x PIL's time.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchPeer.h"
#include "raster/MultiThreadImp.h"
#include "raster/Raster32.Resamplers.h"
#include "raster/Raster32.Transforms.h"
#include "raster/Raster32.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr double kSourceMP = kWidth * double(kHeight) / 1e6;

struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TBitmapDeleter>;

// Smooth gradients, soft blobs and fine texture: the mix of a photo.
TCustomBitmap32& Photo() {
  static TBitmapPtr photo = [] {
    TBitmapPtr b(New<TCustomBitmap32>(kWidth, kHeight));
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      TColor32* row = b->GetScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>((seed >> 24) & 15) - 8;
        const double fx = x / double(kWidth), fy = y / double(kHeight);
        const int r = static_cast<int>(128 + 90 * std::sin(fx * 9.1 + fy * 3.3) + noise);
        const int g = static_cast<int>(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0) + noise);
        const int bl = static_cast<int>(128 + 70 * std::cos(fx * 13.0 * fy + 0.5) + noise);
        row[x] = 0xFF000000u | uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 |
                 uint32_t(std::clamp(bl, 0, 255));
      }
    }
    return b;
  }();
  return *photo;
}

// Installs the resampler named on the photo (the Lanczos kernel, the draft or the linear
// resampler).
void UseResampler(const char* Filter) {
  TCustomBitmap32& src = Photo();
  if (std::string(Filter) == "draft") {
    New<TDraftResampler>(&src);
  } else if (std::string(Filter) == "linear") {
    New<TLinearResampler>(&src);
  } else {
    TKernelResampler* r = New<TKernelResampler>(&src);
    r->SetKernelClassName(Filter);
  }
}

struct TOp {
  const char* Name;
  const char* Resampler;
  int32_t W, H;  // 0: the rotation
  const char* Cv;  // null: no OpenCV line
};

const TOp kOps[] = {
    {"Lanczos shrink 25%", "TLanczosKernel", kWidth / 4, kHeight / 4, nullptr},
    {"Draft shrink 25%", "draft", kWidth / 4, kHeight / 4, "area"},
    {"Linear enlarge 2x", "linear", kWidth * 2, kHeight * 2, "linear"},
    {"Rotate 20 linear", "linear", 0, 0, "rotate"},
};

// Seconds of one run of Op.
double RunOurs(const TOp& Op) {
  TCustomBitmap32& src = Photo();
  UseResampler(Op.Resampler);
  double s = 0;
  if (Op.W > 0) {
    TBitmapPtr dst(New<TCustomBitmap32>(Op.W, Op.H));
    const auto t0 = std::chrono::steady_clock::now();
    src.DrawTo(dst.get(), dst->BoundsRect());
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  } else {
    std::unique_ptr<TAffineTransformation> t(New<TAffineTransformation>());
    t->SetSrcRect(FloatRect(src.BoundsRect()));
    t->Rotate(20);
    const TFloatRect b = t->GetTransformedBounds();
    t->Translate(-b.Left, -b.Top);
    const TRect size = MakeRect(b, rrOutside);
    TBitmapPtr dst(New<TCustomBitmap32>(size.Width(), size.Height()));
    const auto t0 = std::chrono::steady_clock::now();
    Transform(dst.get(), &src, t.get());
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  src.SetDrawMode(dmOpaque);
  return s;
}

// The peers' Python process: reads "pil I" or "cv I" lines and answers each with the
// seconds that one run of operation I took.
const char* kPeerScript =
    "import sys,time,math\n"
    "from PIL import Image\n"
    "im=Image.open(sys.argv[1]).convert('RGB'); im.load(); w,h=im.size\n"
    "pil=[lambda: im.resize((w//4,h//4),Image.LANCZOS), lambda: im.reduce(4),\n"
    "     lambda: im.resize((w*2,h*2),Image.BILINEAR), lambda: im.rotate(20,Image.BILINEAR,expand=True)]\n"
    "try:\n"
    "  import cv2, numpy as np\n"
    "  arr=np.ascontiguousarray(np.asarray(im))\n"
    "  c,s=math.cos(math.radians(20)),math.sin(math.radians(20))\n"
    "  W2,H2=int(math.ceil(w*c+h*s)),int(math.ceil(w*s+h*c))\n"
    "  M=cv2.getRotationMatrix2D((w/2,h/2),20,1.0); M[0,2]+=W2/2-w/2; M[1,2]+=H2/2-h/2\n"
    "  cv=[None, lambda: cv2.resize(arr,(w//4,h//4),interpolation=cv2.INTER_AREA),\n"
    "      lambda: cv2.resize(arr,(w*2,h*2),interpolation=cv2.INTER_LINEAR),\n"
    "      lambda: cv2.warpAffine(arr,M,(W2,H2),flags=cv2.INTER_LINEAR)]\n"
    "except Exception:\n"
    "  cv=[None]*4\n"
    "for line in sys.stdin:\n"
    "  kind,i=line.split(); op=(pil if kind=='pil' else cv)[int(i)]\n"
    "  if op is None:\n"
    "    print(-1,flush=True); continue\n"
    "  t=time.perf_counter(); op(); print(time.perf_counter()-t,flush=True)\n";

}  // namespace

int main() {
  int rounds = 5;
  if (const char* r = std::getenv("ROUNDS")) rounds = std::max(1, std::atoi(r));
  std::signal(SIGPIPE, SIG_IGN);
  Photo();
  const std::string dir = (std::filesystem::temp_directory_path() / ("resample_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string bmp = dir + "/photo.bmp", py = dir + "/peer.py";
  Photo().SaveToFile(bmp);
  if (FILE* f = std::fopen(py.c_str(), "w")) {
    std::fputs(kPeerScript, f);
    std::fclose(f);
  }
  constexpr size_t kN = sizeof(kOps) / sizeof(kOps[0]);
  std::vector<double> ours[kN], pil[kN], cv[kN];
  {
    benchpeer::TPythonPeer peer(py, {bmp});
    for (int round = 0; round < rounds; ++round)
      for (size_t i = 0; i < kN; ++i) {
        ours[i].push_back(RunOurs(kOps[i]));
        pil[i].push_back(peer.Time("pil " + std::to_string(i)));
        if (kOps[i].Cv) cv[i].push_back(peer.Time("cv " + std::to_string(i)));
      }
  }
  std::filesystem::remove_all(dir);

  const int32_t threads = GetThreadPool().ProcessorCount();
  std::printf("24 MP source, our pool %d threads, OpenCV its own; MP/s of source pixels, medians of %d interleaved runs\n",
              threads, rounds);
  std::printf("%-22s %10s %10s %10s %10s %10s %6s\n", "", "ours", "PIL", "OpenCV", "ours/PIL", "ours/CV", "goal");
  for (size_t i = 0; i < kN; ++i) {
    const double o = benchpeer::Median(ours[i]), p = benchpeer::Median(pil[i]), c = benchpeer::Median(cv[i]);
    auto mps = [](double s) { return s > 0 ? kSourceMP / s : 0.0; };
    char vsCv[16] = "-";
    if (o > 0 && c > 0) std::snprintf(vsCv, sizeof vsCv, "%.2fx", o / c);
    std::printf("%-22s %10.1f %10.1f %10.1f %9.2fx %10s %5.1fx%s\n", kOps[i].Name, mps(o), mps(p), mps(c),
                o > 0 && p > 0 ? o / p : 0.0, vsCv, 1.0, o > 0 && p > 0 && o / p > 1.0 ? "  MISSED" : "");
  }
  std::printf("(ours/PIL, ours/CV: our time as a multiple of theirs; below 1 is faster)\n");
  return 0;
}
