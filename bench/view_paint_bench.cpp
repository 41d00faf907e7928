// The image view's recomposition: a 24 MP photo in a 1920 x 1080 view at 25, 100 and
// 400 %, the back buffer recomposed (PaintToEx) unfiltered and bilinear beside python3-pil's
// Image.resize of the visible rectangle to the painted size (NEAREST and BILINEAR), and
// whole frames (update, recomposition, copy to the window). One run, best of five; goals:
// within 1.5x of PIL, unfiltered frames under 16.7 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchTiming.h"
#include "bench/BenchPhoto.h"
#include "imaging/view/imagingview.h"

using namespace PlatformUI;

namespace {

using benchtiming::BestMs;

// PIL's best of five for the box resized to W x H, in ms; -1 when python3-pil is missing.
double PilMs(const std::string& Ppm, int x0, int y0, int x1, int y1, int W, int H, const char* Filter) {
  const std::string script = "/tmp/view_paint_bench_pil.py";
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) return -1;
  std::fprintf(f,
               "import sys,time\nfrom PIL import Image\nim=Image.open(sys.argv[1]);im.load()\n"
               "b=tuple(int(v) for v in sys.argv[2:6]);s=(int(sys.argv[6]),int(sys.argv[7]))\n"
               "f=getattr(Image,sys.argv[8])\nbest=1e9\nfor _ in range(5):\n"
               " t=time.perf_counter();im.resize(s,f,box=b);best=min(best,time.perf_counter()-t)\n"
               "print(best*1000)\n");
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 " + script + " " + Ppm + " " + std::to_string(x0) + " " + std::to_string(y0) +
                          " " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(W) + " " +
                          std::to_string(H) + " " + Filter;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double ms = -1;
  if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
  pclose(p);
  return ms;
}

}  // namespace

int main() {
  TIEBitmap* photo = benchphoto::MakePhoto(77);
  const std::string ppm = "/tmp/view_paint_bench.ppm";
  benchphoto::WritePPM(*photo, ppm);
  TForm form(nullptr);
  form.SetBounds(0, 0, 1920, 1080);
  auto* view = new IEViews::TImagingView(&form);
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(IEViews::ssNone);
  view->SetBounds(0, 0, 1920, 1080);
  view->SetParent(&form);
  form.HandleNeeded();
  view->IEBitmap()->Assign(photo);
  view->Update();
  ProcessMessages();
  TIEBitmap buffer(1920, 1080, ie24RGB);
  std::printf("%-6s %-9s %10s %10s %7s %12s\n", "zoom", "filter", "ours ms", "PIL ms", "ratio", "frame ms");
  bool ok = true;
  for (double zoom : {25.0, 100.0, 400.0}) {
    for (TResampleFilter filter : {rfNone, rfBilinear}) {
      view->SetZoomFilter(filter);
      view->SetZoom(zoom);
      view->SetViewXY(view->ZoomedWidth() / 3, view->ZoomedHeight() / 3);
      ProcessMessages();
      const double ours = BestMs([&] { view->PaintToEx(&buffer, nullptr, true, false); });
      const double frame = BestMs([&] {
        view->Update();
        ProcessMessages();
      });
      int32_t o1x, o1y, o2x, o2y, rx, ry;
      view->PaintCoordinates(o1x, o1y, o2x, o2y, rx, ry);
      const double pil = PilMs(ppm, o1x, o1y, o1x + o2x, o1y + o2y, rx, ry, filter == rfNone ? "NEAREST" : "BILINEAR");
      const double ratio = pil > 0 ? ours / pil : 0;
      std::printf("%-6.0f %-9s %10.2f %10.2f %7.2f %12.2f\n", zoom, filter == rfNone ? "none" : "bilinear", ours, pil,
                  ratio, frame);
      if (pil > 0 && ratio > 1.5) ok = false;
      if (filter == rfNone && frame > 16.7) ok = false;
    }
  }
  std::printf("goals (within 1.5x of PIL, unfiltered frames under 16.7 ms): %s\n", ok ? "met" : "missed");
  delete photo;
  std::remove(ppm.c_str());
  return 0;
}
