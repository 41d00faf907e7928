// Layer merging and layers files on 24 MP layers: MergeLayerPair of two RGBA layers beside
// python3-pil's Image.alpha_composite of the same pixels (goal within 1.5x), and a layers
// file with zlib-compressed raw images (format -1) written and read beside Python's
// zlib.compress / zlib.decompress of the same raw bytes (goal within 1.2x). One run, best
// of three each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchTiming.h"
#include "framework/Classes.h"
#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/view/imagingview.h"

namespace {

using benchtiming::BestMs;

// Python's figures for the same work, in ms (two numbers for the zlib pair); -1 on failure.
void Python(const std::string& Script, const std::string& Arg, double& A, double& B) {
  const std::string path = "/tmp/layers_bench_peer.py";
  // Both early returns leave A and B untouched, so the caller has to set them to -1 beforehand.
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fputs(Script.c_str(), f);
  std::fclose(f);
  FILE* p = popen(("/usr/bin/python3 " + path + " " + Arg).c_str(), "r");
  if (!p) return;
  // A script that fails before printing gives end of file, which is below 1 and sets A to -1. B
  // then keeps the value the caller gave it.
  if (std::fscanf(p, "%lf %lf", &A, &B) < 1) A = -1;
  pclose(p);
}

void Pattern(TIEBitmap* B, uint32_t Seed) {
  for (int32_t y = 0; y < B->Height(); ++y) {
    uint8_t* r = B->ScanLine(y);
    // x counts bytes, not pixels, and the sum is cut to 8 bits. With Seed 1, x = 40 and y = 2, 280
    // + 26 + 1 = 307, 307 ^ 1 = 306, stored as 50. The Python script in main repeats this formula
    // and the alpha one below, so they must change together.
    for (int32_t x = 0; x < B->Width() * 3; ++x) r[x] = uint8_t((x * 7 + y * 13 + Seed) ^ (x >> 5));
  }
  TIEBitmap* a = B->AlphaChannel();
  for (int32_t y = 0; y < a->Height(); ++y) {
    uint8_t* r = a->ScanLine(y);
    for (int32_t x = 0; x < a->Width(); ++x) r[x] = uint8_t((x + y * 3 + Seed) & 0xFF);
  }
  a->SetFull(false);
}

}  // namespace

int main() {
  const int32_t W = 6000, H = 4000;
  TIELayer lower(nullptr, new TIEBitmap(W, H, ie24RGB), true), upper(nullptr, new TIEBitmap(W, H, ie24RGB), true);
  Pattern(lower.Bitmap, 1);
  Pattern(upper.Bitmap, 2);
  TIEBitmap dest;
  // dest lives outside the timed lambda: its construction is not counted, and the second and third
  // runs start with the result of the one before.
  const double mergeMs =
      BestMs([&] { IEViews::TImagingView::MergeLayerPair(&lower, &upper, nullptr, false, 0, rfNone, &dest); }, 3);
  double pilMs = -1, unused = -1;
  // The two images are built before the script's clock starts. The second number it prints is a
  // filler for Python's B.
  Python("import time, numpy as np\nfrom PIL import Image\nW,H=6000,4000\n"
         "y,x=np.mgrid[0:H,0:W*3]\n"
         "def img(s):\n a=np.zeros((H,W,4),np.uint8)\n a[...,:3]=(((x*7+y*13+s)^(x>>5))&255).reshape(H,W,3)\n"
         " yy,xx=np.mgrid[0:H,0:W]\n a[...,3]=(xx+yy*3+s)&255\n return Image.fromarray(a,'RGBA')\n"
         "l,u=img(1),img(2)\nbest=1e9\nfor _ in range(3):\n t=time.perf_counter();Image.alpha_composite(l,u);"
         "best=min(best,time.perf_counter()-t)\nprint(best*1000, 0)\n",
         "", pilMs, unused);
  std::printf("MergeLayerPair 24 MP RGBA: %.1f ms; PIL alpha_composite: %.1f ms; ratio %.2f (goal 1.5)\n", mergeMs, pilMs,
              pilMs > 0 ? mergeMs / pilMs : 0.0);

  IEViews::TImagingView view(nullptr);
  // The view gets the same pixels that are later saved as raw bytes for Python, so both sides
  // compress the same picture.
  view.IEBitmap()->Assign(upper.Bitmap);
  TMemoryStream file;
  const double writeMs = BestMs([&] {
    // Without this reset the second and third runs would write after the first. As it is, the
    // stream ends up holding one layers file, which the reading test below uses.
    file.SetSize(0);
    file.SetPosition(0);
    view.LayersSaveToStream(file, -1);
  }, 3);
  const double readMs = BestMs([&] {
    // A new stream for every run starts reading at the beginning again.
    TIEMemStream in(file.Memory(), file.GetSize());
    view.LayersLoadFromStream(in);
  }, 3);
  TMemoryStream raw;
  upper.Bitmap->SaveRAWToBufferOrStream(nullptr, &raw, true);
  const std::string rawPath = "/tmp/layers_bench.raw";
  // If the raw file cannot be written, the script fails on opening it and zc and zd stay at -1.
  if (FILE* f = std::fopen(rawPath.c_str(), "wb")) {
    std::fwrite(raw.Memory(), 1, size_t(raw.GetSize()), f);
    std::fclose(f);
  }
  double zc = -1, zd = -1;
  Python("import sys, time, zlib\nd=open(sys.argv[1],'rb').read()\nbc=bd=1e9\nfor _ in range(3):\n"
         " t=time.perf_counter();c=zlib.compress(d);bc=min(bc,time.perf_counter()-t)\n"
         " t=time.perf_counter();zlib.decompress(c);bd=min(bd,time.perf_counter()-t)\nprint(bc*1000, bd*1000)\n",
         rawPath, zc, zd);
  std::remove(rawPath.c_str());
  // A ratio of 0.00 means that Python gave no figure, not that our side took no time.
  std::printf("layers file (-1) 24 MP: write %.1f ms, read %.1f ms; Python zlib compress %.1f ms, decompress %.1f ms; "
              "ratios %.2f and %.2f (goal 1.2)\n",
              writeMs, readMs, zc, zd, zc > 0 ? writeMs / zc : 0.0, zd > 0 ? readMs / zd : 0.0);
  return 0;
}
