// rastertool polygons: fills rings read from standard input with one polygon renderer.
//
//   first line: WIDTH HEIGHT RENDERER RULE COLOR (RENDERER one of VPR LCD LCD2 VPR2 VPR2X,
//   RULE evenodd or nonzero, COLOR hexadecimal); then one ring per line: "N X1 Y1 ... XN YN".
//   The rings are filled together onto a transparent black bitmap; prints "WIDTH HEIGHT\n"
//   and the pixels as raw bytes in memory order (blue, green, red, alpha), top row first.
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
  r->PolyPolygonFS(polys);
  std::printf("%d %d\n", w, h);
  std::fflush(stdout);
  std::fwrite(b->Bits(), sizeof(TColor32), static_cast<size_t>(w) * h, stdout);
  return 0;
}
