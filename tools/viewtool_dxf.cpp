// viewtool dxf IN.dxf OUT.png [W H]: imports a DXF drawing's lines, circles and arcs onto a
// white W x H bitmap (default 800 x 600) with a black pen, draws them anti-aliased and
// prints one line per object (kind, box, arc angles) and the import's result.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/view/IEVectDXF.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"

bool WriteViewtoolPNG(const std::string& File, const std::vector<uint32_t>& Pixels, int32_t W, int32_t H);

int DxfDrawing(const std::string& InFile, const std::string& OutFile, int32_t W, int32_t H) {
  if (W <= 0 || H <= 0 || W > 16384 || H > 16384) {
    std::cerr << "viewtool dxf: size out of range\n";
    return 2;
  }
  TIEVectObjects v;
  TIEVectPainter painter(v);
  v.Template().PenColor = 0x000000;
  const bool ok = ImportDXF(v, InFile, W, H);
  static const char* const kNames[] = {"none", "line", "box", "ellipse", "arc"};
  for (int32_t i = 0; i < v.ObjectsCount(); ++i) {
    const TIEVObject& o = v.GetObj(v.GetObjFromIndex(i));
    std::cout << (o.Kind <= iekARC ? kNames[o.Kind] : "other") << " " << o.x1 << " " << o.y1 << " " << o.x2 << " "
              << o.y2;
    if (o.Kind == iekARC) std::cout << " " << o.a1 << " " << o.a2;
    std::cout << "\n";
  }
  std::cout << "result " << (ok ? "ok" : "error") << "\n";
  TIEBitmap target;
  target.Allocate(W, H, ie24RGB);
  target.Fill(0xFFFFFF);
  painter.DrawObjectsToBitmap(&target, true, true);
  std::vector<uint32_t> px(size_t(W) * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c = target.GetPixels_ie24RGB(x, y);
      px[size_t(y) * W + x] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    }
  if (!WriteViewtoolPNG(OutFile, px, W, H)) return 1;  // the cause is said there
  return ok ? 0 : 1;
}
