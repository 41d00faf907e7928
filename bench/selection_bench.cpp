// The image view's selections on a 6000 x 4000 photo: an ellipse and a 2,000-point lasso
// rasterised by EndSelect, a colour range and the exclusive magic wand, beside
// python3-opencv's fillPoly (the same polygons), inRange (the same range) and floodFill
// (4-connected, fixed range, the same seed and tolerance); and one outline pass of the
// ellipse's 24 MP mask drawn 1:1. One run, best of five; goals: within 1.5x of OpenCV, the
// outline pass under 42 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/BenchPhoto.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/view/imagingview.h"

namespace {

using benchtiming::BestMs;

void WritePoints(const std::string& Path, const std::vector<TIEPoint>& P) {
  FILE* f = std::fopen(Path.c_str(), "w");
  if (!f) return;
  for (const TIEPoint& q : P) std::fprintf(f, "%d %d\n", q.x, q.y);
  std::fclose(f);
}

// OpenCV's best-of-five times in ms: ellipse fill, lasso fill, inRange, floodFill.
std::vector<double> OpenCVMs(const std::string& Ppm, const std::string& Ellipse, const std::string& Lasso, int SeedX,
                             int SeedY, int Tol, const TRGB& Lo, const TRGB& Hi) {
  const std::string script = "/tmp/selection_bench_cv.py";
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) return {};
  std::fprintf(f,
               "import sys, time, numpy as np, cv2\n"
               "img = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)\nh, w = img.shape[:2]\n"
               "def pts(p):\n    return [np.loadtxt(p, dtype=np.int32).reshape(-1, 1, 2)]\n"
               "el, la = pts(sys.argv[2]), pts(sys.argv[3])\n"
               "sx, sy, t = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])\n"
               "lo = np.array([int(v) for v in sys.argv[7:10]], np.uint8)\n"
               "hi = np.array([int(v) for v in sys.argv[10:13]], np.uint8)\n"
               "def best(fn):\n    b = 1e9\n    for _ in range(5):\n"
               "        s = time.perf_counter(); fn(); b = min(b, time.perf_counter() - s)\n    return b * 1000\n"
               "def fill(p):\n    m = np.zeros((h, w), np.uint8); cv2.fillPoly(m, p, 1)\n"
               "def flood():\n    m = np.zeros((h + 2, w + 2), np.uint8)\n"
               "    cv2.floodFill(img, m, (sx, sy), 0, (t,) * 3, (t,) * 3,"
               " 4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (1 << 8))\n"
               "print(best(lambda: fill(el)), best(lambda: fill(la)), best(lambda: cv2.inRange(img, lo, hi)),"
               " best(flood))\n");
  std::fclose(f);
  char args[256];
  std::snprintf(args, sizeof args, " %d %d %d %d %d %d %d %d %d", SeedX, SeedY, Tol, Lo.b, Lo.g, Lo.r, Hi.b, Hi.g,
                Hi.r);
  const std::string cmd = "/usr/bin/python3 " + script + " " + Ppm + " " + Ellipse + " " + Lasso + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::vector<double> v(4, -1);
  if (std::fscanf(p, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4) v.assign(4, -1);
  pclose(p);
  return v;
}

void Row(const char* What, double Ours, double Peer) {
  if (Peer > 0) std::printf("%-34s %9.2f ms   opencv %9.2f ms   ratio %5.2f\n", What, Ours, Peer, Ours / Peer);
  else std::printf("%-34s %9.2f ms   opencv (missing)\n", What, Ours);
}

}  // namespace

int main() {
  TIEBitmap* photo = benchphoto::MakePhoto(78);
  const std::string ppm = "/tmp/selection_bench.ppm";
  benchphoto::WritePPM(*photo, ppm);
  IEViews::TImagingView view(nullptr);
  view.IEBitmap()->Assign(photo);
  view.Update();
  view.SelectionBase = IEViews::iesbBitmap;
  const int32_t W = photo->Width(), H = photo->Height();

  // The ellipse through SelectEllipse (points, mask emptied, EndSelect).
  const double ellipse = BestMs([&] { view.SelectEllipse(W / 2, H / 2, W - 400, H - 300); });
  std::vector<TIEPoint> ell(view.PolySelPoints(), view.PolySelPoints() + view.PolySelCount());
  TIEMask ellipseMask;
  ellipseMask.Assign(view.SelectionMask());

  // A 2,000-point star-shaped lasso, rasterised by EndSelect.
  std::vector<TIEPoint> lasso;
  for (int32_t k = 0; k < 2000; ++k) {
    const double a = 2 * M_PI * k / 2000, r = (k & 1) ? 0.45 : 0.30 + 0.1 * std::sin(a * 7);
    lasso.push_back(TIEPoint{int32_t(W / 2 + std::cos(a) * r * W), int32_t(H / 2 + std::sin(a) * r * H)});
  }
  view.DeSelect();
  auto* sel = view.SelectionPolygon();
  for (const TIEPoint& q : lasso) view.PolyAddPoint(sel, std::clamp(q.x, 0, W), std::clamp(q.y, 0, H));
  const double lassoMs = BestMs([&] {
    view.SelectionMask()->Empty();
    view.EndSelect();
  });

  // A colour range and the exclusive wand.
  const TRGB lo = MakeRGB(60, 60, 60), hi = MakeRGB(160, 150, 140);
  const double range = BestMs([&] { view.SelectColors(lo, hi); });
  const int32_t sx = 2900, sy = 2100, tol = 20;
  view.MagicWandMode = IEViews::iewExclusive;
  view.MagicWandTolerance = tol;
  const double wand = BestMs([&] { view.SelectMagicWand(sx, sy); });

  // One outline pass of the ellipse's mask, 1:1 into a 24 MP buffer.
  TIEBitmap dest(W, H, ie24RGB);
  const double outline =
      BestMs([&] { ellipseMask.DrawOutline(&dest, 0, 0, W, H, 0, 0, W, H, 3, 0x000000, 0xFFFFFF, nullptr); });

  WritePoints("/tmp/selection_bench_ellipse.txt", ell);
  WritePoints("/tmp/selection_bench_lasso.txt", lasso);
  const std::vector<double> cv = OpenCVMs(ppm, "/tmp/selection_bench_ellipse.txt", "/tmp/selection_bench_lasso.txt",
                                          sx, sy, tol, lo, hi);
  auto peer = [&](size_t i) { return i < cv.size() ? cv[i] : -1.0; };
  std::printf("selection_bench: 6000 x 4000, best of five (goal: within 1.5x of OpenCV)\n");
  Row("ellipse (SelectEllipse, EndSelect)", ellipse, peer(0));
  Row("2000-point lasso (EndSelect)", lassoMs, peer(1));
  Row("colour range (SelectColors)", range, peer(2));
  Row("exclusive wand (4-connected)", wand, peer(3));
  std::printf("%-34s %9.2f ms   (goal under 42 ms)\n", "outline pass, 24 MP ellipse", outline);
  delete photo;
  return 0;
}
