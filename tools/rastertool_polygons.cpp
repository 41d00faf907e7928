// rastertool polygons: fills rings read from standard input with one polygon renderer.
//
//   first line: WIDTH HEIGHT RENDERER RULE COLOR (RENDERER one of VPR LCD LCD2 VPR2 VPR2X,
//   RULE evenodd or nonzero, COLOR hexadecimal), optionally followed by a clip rectangle
//   LEFT TOP RIGHT BOTTOM; then one ring per line: "N X1 Y1 ... XN YN".
//   The rings are filled together onto a transparent black bitmap; prints "WIDTH HEIGHT\n"
//   and the pixels as raw bytes in memory order (blue, green, red, alpha), top row first.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "raster/Raster32.Polygons.Cells.h"
#include "raster/Raster32.Polygons.h"
#include "raster/Raster32.h"

TPolygonRenderer32* NewPolygonRenderer(const std::string& Name, TCustomBitmap32* Bitmap, TPolyFillMode Mode) {
  if (Name == "VPR") return New<TPolygonRenderer32VPR>(Bitmap, Mode);
  if (Name == "LCD") return New<TPolygonRenderer32LCD>(Bitmap, Mode);
  if (Name == "LCD2") return New<TPolygonRenderer32LCD2>(Bitmap, Mode);
  if (Name == "VPR2") return New<TPolygonRenderer32VPR2>(Bitmap, Mode);
  if (Name == "VPR2X") return New<TPolygonRenderer32VPR2X>(Bitmap, Mode);
  return nullptr;
}

int PolygonsMode() {
  int32_t w = 0, h = 0;
  std::string kind, rule, color;
  std::string header;
  if (!std::getline(std::cin, header)) return 2;
  std::istringstream hs(header);
  if (!(hs >> w >> h >> kind >> rule >> color) || w <= 0 || h <= 0 || int64_t(w) * h > (1 << 26)) return 2;
  if (rule != "evenodd" && rule != "nonzero") return 2;
  TFloatRect clip{0, 0, float(w), float(h)};
  float c[4];
  if (hs >> c[0]) {
    if (!(hs >> c[1] >> c[2] >> c[3])) return 2;
    clip = {c[0], c[1], c[2], c[3]};
  }
  TArrayOfArrayOfFloatPoint polys;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream ls(line);
    size_t n = 0;
    if (!(ls >> n)) continue;
    TArrayOfFloatPoint ring;
    for (size_t i = 0; i < n; ++i) {
      TFloatPoint p;
      if (!(ls >> p.X >> p.Y)) return 2;
      ring.push_back(p);
    }
    polys.push_back(std::move(ring));
  }
  std::unique_ptr<TCustomBitmap32> b(New<TCustomBitmap32>(w, h));
  b->Clear(0);
  std::unique_ptr<TPolygonRenderer32> r(
      NewPolygonRenderer(kind, b.get(), rule == "evenodd" ? pfAlternate : pfWinding));
  if (!r) return 2;
  r->SetColor(static_cast<TColor32>(std::stoul(color, nullptr, 16)));
  r->PolyPolygonFS(polys, clip);
  std::printf("%d %d\n", w, h);
  std::fflush(stdout);
  std::fwrite(b->Bits(), sizeof(TColor32), static_cast<size_t>(w) * h, stdout);
  return 0;
}

// The gallery's polygon panel from Top down: one column per renderer and rule (VPR, LCD,
// LCD2, VPR2, VPR2X, each even-odd then non-zero), rows of a star, two nested rings and
// three overlapping squares.
void DrawPolygonGallery(TCustomBitmap32* Bitmap, int32_t Top) {
  const char* kinds[] = {"VPR", "LCD", "LCD2", "VPR2", "VPR2X"};
  const float cell = 64;
  auto star = [](float cx, float cy) {
    TArrayOfFloatPoint p;
    for (int i = 0; i < 5; ++i) {
      const float a = -1.5707964f + i * 4 * 3.1415927f / 5;
      p.push_back({cx + 28 * std::cos(a), cy + 28 * std::sin(a)});
    }
    return TArrayOfArrayOfFloatPoint{p};
  };
  auto rings = [](float cx, float cy) {
    TArrayOfArrayOfFloatPoint r(2);
    for (int i = 0; i < 48; ++i) {
      const float a = i * 2 * 3.1415927f / 48;
      r[0].push_back({cx + 27.5f * std::cos(a), cy + 27.5f * std::sin(a)});
      r[1].push_back({cx + 15.3f * std::cos(a), cy + 15.3f * std::sin(a)});
    }
    return r;
  };
  auto squares = [](float cx, float cy) {
    auto sq = [](float l, float t, float s) { return TArrayOfFloatPoint{{l, t}, {l + s, t}, {l + s, t + s}, {l, t + s}}; };
    return TArrayOfArrayOfFloatPoint{sq(cx - 27.3f, cy - 27.3f, 34), sq(cx - 12.6f, cy - 20.1f, 34),
                                     sq(cx - 20.2f, cy - 6.4f, 34)};
  };
  for (int k = 0; k < 5; ++k)
    for (int rule = 0; rule < 2; ++rule) {
      const float cx = (2 * k + rule) * cell + cell / 2;
      std::unique_ptr<TPolygonRenderer32> r(
          NewPolygonRenderer(kinds[k], Bitmap, rule ? pfWinding : pfAlternate));
      r->SetColor(rule ? 0xE0803010u : 0xE0104090u);
      r->PolyPolygonFS(star(cx, Top + 32.0f));
      r->PolyPolygonFS(rings(cx, Top + 32.0f + 70));
      r->PolyPolygonFS(squares(cx, Top + 32.0f + 140));
    }
}
