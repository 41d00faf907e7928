// rastertool: the bitmap's drawing primitives from the command line.
//
//   rastertool gallery OUT.bmp
//       draws every primitive (spans, lines of each accuracy, fills, frames, bevels,
//       stipples, the whole-image operations) and some text into OUT.bmp to look at
//   rastertool extent FAMILY PIXELS TEXT
//       prints the width and height of TEXT (UTF-8) in the font FAMILY with a character
//       height of PIXELS, as TextExtent measures it
//   rastertool lines
//       reads "WIDTH HEIGHT CLIPLEFT CLIPTOP CLIPRIGHT CLIPBOTTOM" and then lines
//       "FORM X1 Y1 X2 Y2 COLOR L" (FORM one of Line LineS LineT LineTS LineA LineAS;
//       COLOR in hexadecimal; L 0 or 1) from standard input, draws them in order onto a
//       bitmap of opaque black and prints "WIDTH HEIGHT\n" and the pixels as raw bytes in
//       memory order (blue, green, red, alpha), top row first
//
// Exit code 0 on success, 1 on a failure (the message goes to stderr), 2 on wrong usage.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "framework/InterfaceImp.h"
#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: rastertool gallery OUT.bmp | extent FAMILY PIXELS TEXT | lines < SPEC\n");
  return 2;
}

struct TDelete {
  void operator()(TCustomBitmap32* b) const { delete b; }
};

int Lines() {
  int32_t w, h;
  TRect clip;
  if (!(std::cin >> w >> h >> clip.Left >> clip.Top >> clip.Right >> clip.Bottom) || w <= 0 || h <= 0 ||
      int64_t(w) * h > (1 << 26))
    return Usage();
  std::unique_ptr<TCustomBitmap32, TDelete> b(New<TCustomBitmap32>(w, h));
  b->Clear(0xFF000000u);
  b->SetClipRect(clip);
  std::string form;
  int32_t x1, y1, x2, y2;
  std::string color;
  int l;
  while (std::cin >> form >> x1 >> y1 >> x2 >> y2 >> color >> l) {
    const TColor32 c = static_cast<TColor32>(std::stoul(color, nullptr, 16));
    if (form == "Line")
      b->Line(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineS")
      b->LineS(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineT")
      b->LineT(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineTS")
      b->LineTS(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineA")
      b->LineA(x1, y1, x2, y2, c, l != 0);
    else if (form == "LineAS")
      b->LineAS(x1, y1, x2, y2, c, l != 0);
    else
      return Usage();
  }
  std::printf("%d %d\n", w, h);
  std::fflush(stdout);
  std::fwrite(b->Bits(), sizeof(TColor32), static_cast<size_t>(w) * h, stdout);
  return 0;
}

void Gallery(const std::string& FileName) {
  std::unique_ptr<TBitmap32, TDelete> b(New<TBitmap32>(640, 480));
  b->Clear(0xFFF4F1EAu);
  // Spans and fills.
  b->FillRectS(10, 10, 110, 60, 0xFF3060C0u);
  b->FillRectTS(60, 35, 160, 85, 0x80E04020u);
  b->FrameRectS(10, 95, 110, 145, 0xFF202020u);
  b->FrameRectTS(20, 105, 100, 135, 0x80008000u);
  b->RaiseRectTS(120, 95, 220, 145, 60);
  b->RaiseRectTS(230, 95, 330, 145, -60);
  for (int i = 0; i < 10; ++i) {
    b->HorzLineS(180, 10 + i * 5, 320, 0xFF000000u | (i * 25) << 16);
    b->VertLineTS(330 + i * 5, 10, 80, 0x80000000u | (i * 25));
  }
  // A fan of lines in each accuracy.
  const int32_t cx[4] = {90, 250, 410, 570};
  for (int i = 0; i < 24; ++i) {
    const double a = i * 3.14159265358979 / 12;
    const int32_t dx = static_cast<int32_t>(70 * std::cos(a)), dy = static_cast<int32_t>(70 * std::sin(a));
    b->LineS(cx[0], 240, cx[0] + dx, 240 + dy, 0xFF802020u, true);
    b->LineAS(cx[1], 240, cx[1] + dx, 240 + dy, 0xFF202080u, true);
    b->LineFS(cx[2], 240, cx[2] + 70 * std::cos(a), 240 + 70 * std::sin(a), 0xFF208020u, true);
    b->SetStipple({0xFF000000u, 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu});
    b->LineFSP(cx[3], 240, cx[3] + 70 * std::cos(a), 240 + 70 * std::sin(a), true);
  }
  // Anti-aliased spans, a stippled frame and a clipped line from far outside.
  b->HorzLineXS(IntToFixed(20) + 0x4000, IntToFixed(330) + 0x8000, IntToFixed(300), 0xFF000000u);
  b->VertLineXS(IntToFixed(320) + 0xC000, IntToFixed(320), IntToFixed(400), 0xFF000000u);
  b->SetStipple({0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu});
  b->FrameRectTSP(340, 320, 460, 400);
  b->LineAS(-100000, -30000, 700, 470, 0xFF000000u, true);
  b->LineS(-2000000000, 470, 2000000000, 350, 0xFF0080FFu, true);
  // Text, when fonts are available.
  {
    TBitmap32* text = b.get();
    try {
      text->Font()->SetName("DejaVu Sans");
      text->Font()->SetSize(12);
      text->Font()->SetColor(0x00000000);
      text->Textout(480, 320, "Textout");
      text->RenderText(480, 345, "RenderText -1", -1, 0xFF204080u);
      text->RenderText(480, 370, "RenderText 2", 2, 0xC0802040u);
      text->RenderText(480, 395, "RenderText 0", 0, 0xFF000000u);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rastertool: text skipped: %s\n", e.what());
    }
  }
  // A corner of the picture rolled, flipped and turned.
  std::unique_ptr<TCustomBitmap32, TDelete> corner(New<TCustomBitmap32>(80, 60));
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) corner->SetPixel(x, y, b->GetPixel(10 + x, 10 + y));
  std::unique_ptr<TCustomBitmap32, TDelete> turned(New<TCustomBitmap32>());
  corner->Rotate90(turned.get());
  for (int32_t y = 0; y < turned->Height(); ++y)
    for (int32_t x = 0; x < turned->Width(); ++x) b->SetPixel(20 + x, 400 + y - 80 + 0, turned->GetPixel(x, y));
  corner->FlipHorz();
  corner->Roll(10, 5, true, 0xFFFFFFFFu);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) b->SetPixel(100 + x, 400 + y, corner->GetPixel(x, y));
  b->SaveToFile(FileName);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  try {
    if (mode == "gallery" && argc == 3) {
      Gallery(argv[2]);
      return 0;
    }
    if (mode == "lines" && argc == 2) return Lines();
    if (mode == "extent" && argc == 5) {
      std::unique_ptr<TBitmap32, TDelete> b(New<TBitmap32>());
      b->Font()->SetName(argv[2]);
      b->Font()->SetHeight(-std::stoi(argv[3]));
      const TSize s = b->TextExtent(argv[4]);
      std::printf("%d %d\n", s.cx, s.cy);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rastertool: %s\n", e.what());
    return 1;
  }
  return Usage();
}
