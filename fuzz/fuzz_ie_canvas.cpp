// The library's canvas driven by bytes: each command is an operation byte and four to
// eight 32-bit arguments (coordinates near the integer limits, NaN and huge floats as
// they come), run in platform mode and through the anti-aliased layer on a small surface
// with guard rows; the tail is drawn as text. Nothing may be written outside the surface
// and every command must finish in bounded time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/canvas/IECanvas.h"
#include "platform/Canvas.h"

namespace fuzz_ie_canvas {

namespace {

struct TReader {
  const uint8_t* P;
  size_t N;
  int32_t Int() {
    int32_t v = 0;
    const size_t k = N < 4 ? N : 4;
    std::memcpy(&v, P, k);
    P += k;
    N -= k;
    // Small values most of the time, so shapes land on the surface too.
    return (v & 0x40000000) ? v : (v % 64);
  }
  float Real() {
    const int32_t i = Int();
    float f;
    std::memcpy(&f, &i, 4);
    return (i & 0x20000000) ? f : float(i % 64);
  }
};

void Run(const uint8_t* Data, size_t Size, bool Layer) {
  constexpr int32_t W = 32, H = 24, G = 2;
  std::vector<uint32_t> buf(size_t(W) * (H + 2 * G), 0xA5A5A5A5u);
  PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
  PlatformCanvas::SelectSurface(canvas.Handle(), {buf.data() + G * W, W, H});
  if (Layer) LoadGDIPlus();
  {
    TIECanvas c(&canvas, (Size & 1) != 0, Layer);
    TReader r{Data, Size};
    for (int step = 0; step < 64 && r.N > 0; ++step) {
      const uint8_t op = *r.P++;
      --r.N;
      switch (op % 20) {
        case 0: c.MoveTo(r.Int(), r.Int()); break;
        case 1: c.LineTo(r.Int(), r.Int()); break;
        case 2: c.DrawLine(r.Int(), r.Int(), r.Int(), r.Int()); break;
        case 3: c.FillRect({r.Int(), r.Int(), r.Int(), r.Int()}); break;
        case 4: c.Rectangle(r.Int(), r.Int(), r.Int(), r.Int()); break;
        case 5: c.Ellipse(r.Int(), r.Int(), r.Int(), r.Int()); break;
        case 6: c.RoundRect(r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int()); break;
        case 7: c.Arc(r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int()); break;
        case 8: c.Pie(r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int()); break;
        case 9: c.Pie(r.Real(), r.Real(), r.Real(), r.Real(), r.Real(), r.Real()); break;
        case 10: {
          std::vector<TIEPoint> pts(size_t(r.Int() & 7) + 1);
          for (TIEPoint& p : pts) p = {r.Int(), r.Int()};
          if (op & 0x80) c.Polygon(pts);
          else if (op & 0x40) c.Polyline(pts);
          else c.DrawLinesPath(pts);
          break;
        }
        case 11: c.Pen()->SetWidth(r.Real()); break;
        case 12: c.Pen()->SetStyle(TIEPenStyle(uint32_t(r.Int()) % 9)); break;
        case 13: c.Brush()->SetStyle(TIEBrushStyle(uint32_t(r.Int()) % 8)); break;
        case 14: c.Pen()->SetLineJoin(TIECanvasPenLineJoin(uint32_t(r.Int()) % 4)); break;
        case 15: c.Rotate(r.Real()); break;
        case 16: c.Translate(r.Real(), r.Real()); break;
        case 17: c.ResetTransform(); break;
        case 18: c.Brush()->SetTransparency(r.Int()); break;
        default: c.SetSmoothingMode(TIECanvasSmoothingMode(uint32_t(r.Int()) % 6)); break;
      }
    }
    c.TextOut(r.Int(), r.Int(), std::string(reinterpret_cast<const char*>(r.P), r.N));
  }
  if (Layer) UnloadGDIPlus();
  PlatformCanvas::DeleteDC(canvas.Handle());
  for (int32_t i = 0; i < G * W; ++i)
    if (buf[size_t(i)] != 0xA5A5A5A5u || buf[buf.size() - 1 - size_t(i)] != 0xA5A5A5A5u) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size, false);
  Run(data, size, true);
  return 0;
}

}  // namespace fuzz_ie_canvas
