// Steps of viewtool steps (see viewtool_steps.cpp for the view's own):
//   format FMT             the current layer's pixel format (ie24RGB, ie32RGB, ie8g, ...)
//   masked-fill RRGGBB     the view's processor fills the picture inside the selection; prints
//                          how many pixels changed inside the selection's box and outside it
//   rotate-crop A          the processor turns the picture by A degrees and crops it to the
//                          largest upright rectangle; prints how many pixels differ from the
//                          picture's first colour by more than 48 in a channel (background)
//   quantize N             a palette of N colours for the picture: the quantiser's method and,
//                          for the neural network, its sampling factor
//   pens                   the canvas's pens on memory surfaces: a new pen's mode, a "not"
//                          line over a known colour, a dashed path of millions of dashes, a
//                          brush bitmap fill, right-to-left TextRect, the view unit's grid pen
//   print X Y W H          the picture printed at (X, Y) W x H inches on a 100-dpi page of
//                          400 x 300 dots (any number: nan, inf); prints the inked box
//   print-pos X Y W H      the same at the page canvas's own resolution (the screen's)
//   print-fit              the picture fitted onto that page; prints the inked box
//   param NAME [VALUE]     the load/save parameters' NAME by name (set to VALUE first)
//   aborting [0|1]         the load/save component's own abort flag (set first)
//   paste-dib FILE.bmp     the DIB of a BMP file (its 14-byte file header left out) imported
//                          into the current layer as the clipboard does; prints its pixels
//                          (up to 64) as RRGGBB, row by row from the top
//   magnify I RATE         layer I's lens: enabled, RATE, ellipse, from the background layer (a
//                          rate that is not a finite number is refused: files keep the rate)
//   swap-magnify I J       exchanges the lenses of layers I and J; prints both
//   grips STYLE            the layer grips drawn as boxes with brush STYLE (solid clear
//                          horizontal vertical fdiagonal bdiagonal cross diagcross); prints how
//                          many inner pixels of the first grip have the fill colour
//   cells W H X1 Y1 X2 Y2  the cell renderer (VPR2X) fills the rectangle on a W x H bitmap;
//                          prints the painted box and how many pixels lie past 32767
//   preview-keys [NAME...] the number of preview parameter keys, then each NAME's index (-1:
//                          not a key)
#include "tools/viewtool_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/layer/IELayer.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/startup/IELibServices.h"
#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOPrint.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/imagingview.h"
#include "platform/Canvas.h"
#include "platform/Fonts.h"
#include "raster/Raster32.Polygons.Cells.h"
#include "raster/Raster32.Polygons.h"
#include "raster/Raster32.h"
#include "tools/tool_usage.h"

namespace {

constexpr uint32_t White = 0xFFFFFF;

int32_t Int(const std::vector<std::string>& A, size_t I) { return StepInt(A, I); }

double Num(const std::vector<std::string>& A, size_t I) { return StepNum(A, I); }

std::string StepText(const std::vector<std::string>& A) {
  std::string text;
  for (const std::string& w : A) text += (text.empty() ? "" : " ") + w;
  return "steps: \"" + text + "\":";
}

// The arguments each step takes, one letter an argument: i a whole number, u a whole number
// of 0 or more (a size, a byte count), r any number, c a
// colour RRGGBB, s a word, n a whole number or "current"; a trailing * repeats the letter
// before it any number of times (none too). Each step lists the shapes it accepts.
const std::map<std::string, std::vector<std::string>>& StepShapes() {
  static const std::map<std::string, std::vector<std::string>> shapes{
      // viewtool_steps.cpp
      {"image", {"uu"}}, {"load", {"s"}}, {"async-load", {"s"}}, {"layer", {"uuii"}}, {"fill", {"c"}},
      {"rotate", {"r", "rrr"}}, {"current", {"i"}}, {"select", {"iiii"}}, {"deselect", {""}}, {"remove", {"n"}},
      {"clear-layers", {""}}, {"merge", {"ii"}}, {"merge-all", {""}}, {"merge-list", {"i*"}}, {"save-undo", {"s"}},
      {"undo", {""}}, {"save-layers", {"s"}}, {"load-layers", {"s"}}, {"save-state", {"s"}}, {"load-state", {"s"}},
      {"cut", {"su"}}, {"assign", {""}}, {"post-frames-destroy", {""}}, {"preview", {"i"}}, {"callbacks", {""}},
      {"dpi", {""}}, {"paint", {"s"}},
      // this file's
      {"format", {"s"}}, {"masked-fill", {"c"}}, {"rotate-crop", {"r"}}, {"quantize", {"i"}}, {"pens", {""}},
      {"print", {"rrrr"}}, {"print-pos", {"rrrr"}}, {"print-fit", {""}}, {"param", {"s", "ss"}},
      {"aborting", {"", "i"}}, {"paste-dib", {"s"}}, {"magnify", {"ir"}}, {"swap-magnify", {"ii"}}, {"grips", {"s"}},
      {"cells", {"iirrrr"}}, {"preview-keys", {"s*"}}};
  return shapes;
}

// True when the arguments after the step's name have Shape; the numbers are read as the
// step reads them (raising EWrongArgument for one that is none).
bool HasShape(const std::vector<std::string>& A, const std::string& Shape) {
  const bool repeat = !Shape.empty() && Shape.back() == '*';
  const std::string letters = repeat ? Shape.substr(0, Shape.size() - 1) : Shape;
  // The starred letter may stand any number of times, none included.
  const size_t given = A.size() - 1;
  if (repeat ? given + 1 < letters.size() : given != letters.size()) return false;
  for (size_t i = 1; i < A.size(); ++i) {
    const char kind = i - 1 < letters.size() ? letters[i - 1] : letters.back();
    if (kind == 'i' || (kind == 'n' && A[i] != "current")) (void)StepInt(A, i);
    else if (kind == 'u') (void)StepCount(A, i);
    else if (kind == 'r') (void)StepNum(A, i);
    else if (kind == 'c') (void)StepColour(A, i);
  }
  return true;
}

std::string Hex(uint32_t V) {
  char b[8];
  std::snprintf(b, sizeof b, "%06X", V & 0xFFFFFF);
  return b;
}

// A white W x H surface of the platform canvas (pixels $00RRGGBB).
struct TSurface {
  int32_t W, H;
  std::vector<uint32_t> Px;
  PlatformCanvas::TCanvas Canvas;
  TSurface(int32_t AW, int32_t AH, uint32_t Fill = White)
      : W(AW), H(AH), Px(size_t(AW) * size_t(AH), Fill), Canvas(PlatformCanvas::CreateMemoryDC()) {
    PlatformCanvas::SelectSurface(Canvas.Handle(), {Px.data(), W, H});
  }
  ~TSurface() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
  TSurface(const TSurface&) = delete;
  TSurface& operator=(const TSurface&) = delete;
  uint32_t At(int32_t x, int32_t y) const { return Px[size_t(y) * size_t(W) + size_t(x)] & 0xFFFFFF; }
  // "inked L,T-R,B (N pixels)" over the pixels not of colour Bg, or "nothing inked".
  std::string Ink(uint32_t Bg = White) const {
    int32_t l = W, t = H, r = -1, b = -1;
    int64_t n = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (At(x, y) != Bg) {
          ++n;
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        }
    if (!n) return "nothing inked";
    return "inked " + std::to_string(l) + "," + std::to_string(t) + "-" + std::to_string(r) + "," +
           std::to_string(b) + " (" + std::to_string(n) + " pixels)";
  }
};

const char* ModeName(TIEPenMode M) {
  static const char* const names[] = {"black", "white", "nop", "not", "copy", "notcopy"};
  return M <= pmNotCopy ? names[M] : "?";
}

// The pen lines: each a sentence a person can check by eye.
std::string Pens() {
  std::ostringstream o;
  {
    TIEPen none(nullptr);
    o << " new pen mode " << ModeName(none.Mode()) << ";";
  }
  {
    // A "not" line over 123456 leaves EDCBA9 under it (the pen's colour, red, plays no part).
    TSurface s(20, 5, 0x123456);
    {
      TIECanvas c(&s.Canvas, false, false);
      c.Pen()->SetColor(0x0000FF);
      c.Pen()->SetMode(pmNot);
      c.MoveTo(2, 2);
      c.LineTo(18, 2);
    }
    o << " not line over 123456 gives " << Hex(s.At(10, 2)) << ", beside it " << Hex(s.At(10, 0)) << ";";
  }
  {
    // A dashed line from -10^9 to +10^9 (hundreds of millions of dashes) across 100 pixels.
    LoadGDIPlus();
    {
      TSurface s(100, 5);
      {
        TIECanvas c(&s.Canvas, false, true);
        c.Pen()->SetColor(0);
        c.Pen()->SetStyle(psDash);
        c.Polyline({{-1000000000, 2}, {1000000000, 2}});
      }
      int32_t ink = 0, gaps = 0, longest = 0, run = 0;
      for (int32_t x = 0; x < 100; ++x) {
        if (s.At(x, 2) != White) {
          ++ink, longest = std::max(longest, ++run);
        } else {
          ++gaps, run = 0;
        }
      }
      o << " dashed line of 2e9 pixels: " << ink << " inked, " << gaps << " gaps, longest dash " << longest << ";";
    }
    UnloadGDIPlus();
  }
  {
    // A 2 x 1 brush bitmap (red, blue) tiles from the surface's origin.
    TIEBitmap pattern(2, 1, ie24RGB);
    pattern.SetPixels_ie24RGB(0, 0, TRGB{0, 0, 255});
    pattern.SetPixels_ie24RGB(1, 0, TRGB{255, 0, 0});
    TSurface s(10, 4);
    {
      TIECanvas c(&s.Canvas, false, false);
      c.Brush()->SetBitmap(&pattern);
      c.Pen()->SetStyle(psClear);
      c.FillRect({2, 1, 8, 3});
    }
    o << " brush bitmap row 1:";
    for (int32_t x = 0; x < 10; ++x) o << " " << Hex(s.At(x, 1));
    o << ";";
  }
  {
    // "Lwk" read right to left: laid out from the right, its letters in their own order,
    // so the pixels of "Lwk" drawn one pixel to the right (never those of "kwL").
    PlatformFonts::TLogFont lf;
    lf.Height = -20;
    lf.FaceName = "DejaVu Sans";
    auto draw = [&](const char* Text, int32_t X, bool Rtl) {
      auto s = std::make_unique<TSurface>(80, 30);
      s->Canvas.SetFont(PlatformFonts::CreateFontIndirect(lf));
      TIECanvas c(&s->Canvas, false, false);
      c.Brush()->SetStyle(bsClear);
      c.SetTextFlags(Rtl ? TIECanvas::ieRTLReading : 0);
      c.SetRightToLeft(Rtl);
      c.TextRect({0, 0, 80, 30}, X, 3, Text);
      return s->Px;
    };
    const auto rtl = draw("Lwk", 20, true);
    o << " right-to-left TextRect of Lwk " << (rtl == draw("Lwk", 21, false) ? "is" : "is NOT")
      << " Lwk drawn left to right one pixel on, " << (rtl == draw("kwL", 21, false) ? "is" : "is not")
      << " kwL, and " << (rtl == draw("Lwk", 20, false) ? "is" : "is not") << " Lwk in place;";
  }
  {
    const TIEGridPen* g = IEGridPen();
    o << " grid pen " << (g ? (g->Mode == 1 ? "mode not" : g->Mode == 0 ? "mode copy" : "another mode") : "missing");
  }
  return o.str();
}

TIEPixelFormat FormatByName(const std::string& N) {
  static const char* const names[] = {"ienull", "ie1g",   "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
                                      "ie32f",  "ieCMYK", "ie48RGB", "ieCIELab", "ie32RGB"};
  for (int i = 1; i <= 10; ++i)
    if (N == names[i]) return TIEPixelFormat(i);
  throw Exception("unknown pixel format " + N);
}

// The bytes of pixel (x, y) of a bitmap of 8 or more bits per pixel.
std::string PixelBytes(TIEBitmap* B, int32_t x, int32_t y) {
  const int32_t n = B->BitCount() / 8;
  const uint8_t* p = B->ScanLine(y) + size_t(x) * size_t(n);
  return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

// A 24-bit copy of a non-empty bitmap of any pixel format.
std::unique_ptr<TIEBitmap> As24(TIEBitmap* B) {
  auto c = std::make_unique<TIEBitmap>(B->Width(), B->Height(), ie24RGB);
  if (B->PixelFormat() == ie24RGB) c->Assign(B);
  else c->CopyAndConvertFormat(B);
  return c;
}

PlatformUI::TBrushStyle BrushByName(const std::string& N) {
  static const char* const names[] = {"solid",     "clear",     "horizontal", "vertical",
                                      "fdiagonal", "bdiagonal", "cross",      "diagcross"};
  for (int i = 0; i < 8; ++i)
    if (N == names[i]) return PlatformUI::TBrushStyle(i);
  throw Exception("unknown brush style " + N);
}

std::string Lens(const TIELayerMagnification& M) {
  std::ostringstream o;
  o << (M.Enabled ? "on" : "off") << " rate " << M.Rate << (M.Style == iemEllipse ? " ellipse" : " rectangle")
    << (M.Source == iemBackgroundLayer ? " from the background layer" : " from the canvas");
  return o.str();
}

}  // namespace

bool ViewCheckStep(IEViews::TImagingView* View, const std::vector<std::string>& A, std::string& Extra) {
  const std::string& op = A[0];
  TIEBitmap* bmp = View->IEBitmap();
  if (op == "format") {
    bmp->SetPixelFormat(FormatByName(A.size() > 1 ? A[1] : ""));
    View->Update();
    Extra = " pixel format " + A[1];
  } else if (op == "masked-fill") {
    if (!View->Selected()) throw Exception("no selection");
    if (bmp->BitCount() < 8) throw Exception("pixels of less than 8 bits");
    const uint32_t rgb = StepColour(A, 1);
    const int32_t w = bmp->Width(), h = bmp->Height();
    std::vector<std::string> before;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) before.push_back(PixelBytes(bmp, x, y));
    View->Proc()->Fill(TRGB{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
    bmp = View->IEBitmap();
    if (bmp->Width() != w || bmp->Height() != h || bmp->BitCount() < 8)
      throw Exception("the fill changed the picture's size");
    const int32_t x1 = View->GetSelX1(), y1 = View->GetSelY1(), x2 = View->GetSelX2(), y2 = View->GetSelY2();
    int64_t inside = 0, outside = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (PixelBytes(bmp, x, y) != before[size_t(y) * size_t(w) + size_t(x)])
          ++((x >= x1 && x <= x2 && y >= y1 && y <= y2) ? inside : outside);
    Extra = " changed " + std::to_string(inside) + " pixels inside the selection's box, " + std::to_string(outside) +
            " outside";
  } else if (op == "rotate-crop") {
    // An empty picture has no first colour: every pixel of the result counts as unlike it.
    const bool hadPixels = !bmp->IsEmpty();
    const TRGB first = hadPixels ? As24(bmp)->GetPixels_ie24RGB(0, 0) : TRGB{};
    View->Proc()->RotateAndCrop(Num(A, 1), ierFast);
    bmp = View->IEBitmap();
    int64_t far = 0;
    if (!bmp->IsEmpty()) {
      const std::unique_ptr<TIEBitmap> rgb = As24(bmp);
      for (int32_t y = 0; y < rgb->Height(); ++y)
        for (int32_t x = 0; x < rgb->Width(); ++x) {
          const TRGB c = rgb->GetPixels_ie24RGB(x, y);
          far += !hadPixels || std::abs(c.r - first.r) > 48 || std::abs(c.g - first.g) > 48 ||
                 std::abs(c.b - first.b) > 48;
        }
    }
    Extra = " pixels unlike the picture " + std::to_string(far);
  } else if (op == "quantize") {
    std::vector<TRGB> map(size_t(std::clamp(Int(A, 1), 1, MaxQuantizerColors)));
    TIEQuantizer q(bmp, map.data(), int32_t(map.size()));
    const int64_t n = int64_t(bmp->Width()) * bmp->Height();
    Extra = q.Method() == 0 ? " neural network over " + std::to_string(n) + " pixels, sampling factor " +
                                  std::to_string(NeuralSampleFactor(n))
                            : " box splitting";
  } else if (op == "pens") {
    Extra = Pens();
  } else if (op == "print" || op == "print-fit" || op == "print-pos") {
    TSurface page(400, 300);
    if (op == "print")
      PrintImagePosEx(*View->IO(), &page.Canvas, 100, 100, Num(A, 1), Num(A, 2), Num(A, 3), Num(A, 4), 1);
    else if (op == "print-pos")
      PrintImagePos(*View->IO(), &page.Canvas, Num(A, 1), Num(A, 2), Num(A, 3), Num(A, 4), 1);
    else
      PrintImageEx(*View->IO(), &page.Canvas, 100, 100, 4, 3, TIEPrintMargins{0, 0, 0, 0}, ievpCenter, iehpCenter,
                   iesFitToPage, 0, 0, 1);
    Extra = " page " + page.Ink();
  } else if (op == "param") {
    TIOParamsVals& p = View->IO()->Params();
    if (A.size() < 2) throw Exception("missing argument 1");
    if (A.size() > 2) p.SetProperty(A[1], A[2]);
    Extra = " " + A[1] + " = " + p.GetProperty(A[1]);
  } else if (op == "aborting") {
    if (A.size() > 1) View->IO()->SetAborting(Int(A, 1) != 0);
    Extra = std::string(" the component's flag ") + (View->IO()->Aborting() ? "1" : "0");
  } else if (op == "paste-dib") {
    std::ifstream in(A.size() > 1 ? A[1] : "", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 14) throw Exception("not a BMP file");
    const uint16_t bits = CopyDIBToIEBitmap(bytes.data() + 14, bytes.size() - 14, bmp);
    View->Update();
    std::ostringstream o;
    o << " dib of " << bits << " bits";
    if (bits) {
      o << ", pixels";
      for (int32_t i = 0; i < std::min<int64_t>(64, int64_t(bmp->Width()) * bmp->Height()); ++i) {
        const int32_t x = i % bmp->Width(), y = i / bmp->Width();
        const TRGB c = bmp->PixelFormat() == ie1g ? (bmp->GetPixels_ie1g(x, y) ? TRGB{255, 255, 255} : TRGB{0, 0, 0})
                                                  : bmp->GetPixels_ie24RGB(x, y);
        o << (x == 0 && y ? " /" : "") << " " << Hex(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
      }
    }
    Extra = o.str();
  } else if (op == "magnify") {
    TIELayer* L = View->Layer(Int(A, 1));
    const double rate = Num(A, 2);
    if (!std::isfinite(rate)) throw Exception("a lens rate that is not a finite number");
    L->Magnify = TIELayerMagnification{true, rate, iemEllipse, iemBackgroundLayer};
    View->Update();
    Extra = " layer " + A[1] + " lens " + Lens(L->Magnify);
  } else if (op == "swap-magnify") {
    TIELayer* a = View->Layer(Int(A, 1));
    TIELayer* b = View->Layer(Int(A, 2));
    SwapLayerMagnification(a->Magnify, b->Magnify);
    View->Update();
    Extra = " layer " + A[1] + " lens " + Lens(a->Magnify) + "; layer " + A[2] + " lens " + Lens(b->Magnify);
  } else if (op == "grips") {
    View->LyrGripBrushStyle = BrushByName(A.size() > 1 ? A[1] : "");
    View->LyrGripShape = IEViews::TImagingView::iegsBox;
    View->LyrGripColor1 = 0x000000;
    View->LyrGripColor2 = 0x00FF00;  // $00BBGGRR: green
    View->SetMouseInteract(uint16_t(View->MouseInteract | IEViews::miResizeLayers));
    TIEBitmap frame(View->GetClientWidth(), View->GetClientHeight(), ie24RGB);
    View->PaintToEx(&frame, nullptr, true, true);
    PlatformUI::TRect g[9];
    View->CalcLayerGripCoords(View->LayersCurrent(), g);
    int64_t fill = 0, inner = 0;
    for (int32_t y = g[0].Top + 1; y < g[0].Bottom; ++y)
      for (int32_t x = g[0].Left + 1; x < g[0].Right; ++x) {
        if (x < 0 || y < 0 || x >= frame.Width() || y >= frame.Height()) continue;
        ++inner;
        const TRGB c = frame.GetPixels_ie24RGB(x, y);
        fill += c.r == 0 && c.g == 255 && c.b == 0;
      }
    Extra = " first grip " + std::to_string(g[0].Left) + "," + std::to_string(g[0].Top) + "-" +
            std::to_string(g[0].Right) + "," + std::to_string(g[0].Bottom) + ": " + std::to_string(fill) + " of " +
            std::to_string(inner) + " inner pixels in the fill colour";
  } else if (op == "cells") {
    const int32_t w = Int(A, 1), h = Int(A, 2);
    const float x1 = float(Num(A, 3)), y1 = float(Num(A, 4)), x2 = float(Num(A, 5)), y2 = float(Num(A, 6));
    if (w <= 0 || h <= 0 || int64_t(w) * h > (1 << 24)) throw Exception("bitmap size out of range");
    std::unique_ptr<TCustomBitmap32> b(New<TCustomBitmap32>(w, h));
    b->Clear(0);
    {
      std::unique_ptr<TPolygonRenderer32> r(New<TPolygonRenderer32VPR2X>(b.get(), pfWinding));
      r->SetColor(0xFFFF0000);
      r->PolygonFS({{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}, TFloatRect{0, 0, float(w), float(h)});
    }
    int32_t l = w, t = h, rt = -1, bt = -1;
    int64_t past = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (b->GetPixel(x, y) != 0) {
          l = std::min(l, x), t = std::min(t, y), rt = std::max(rt, x), bt = std::max(bt, y);
          past += x > 32767 || y > 32767;
        }
    Extra = rt < 0 ? " nothing painted"
                   : " painted " + std::to_string(l) + "," + std::to_string(t) + "-" + std::to_string(rt) + "," +
                         std::to_string(bt) + ", " + std::to_string(past) + " pixels past column or row 32767";
  } else if (op == "preview-keys") {
    Extra = " " + std::to_string(iepkCount) + " keys";
    for (size_t i = 1; i < A.size(); ++i) Extra += ", " + A[i] + " " + std::to_string(IEPreviewParamKeyIndex(A[i]));
  } else {
    return false;
  }
  return true;
}

int32_t StepInt(const std::vector<std::string>& A, size_t I) {
  if (I >= A.size()) throw Exception("missing argument " + std::to_string(I));
  return int32_t(toolusage::IntArg(StepText(A), A[I], INT32_MIN, INT32_MAX));
}

int32_t StepCount(const std::vector<std::string>& A, size_t I) {
  if (I >= A.size()) throw Exception("missing argument " + std::to_string(I));
  return int32_t(toolusage::IntArg(StepText(A), A[I], 0, INT32_MAX));
}

double StepNum(const std::vector<std::string>& A, size_t I) {
  if (I >= A.size()) throw Exception("missing argument " + std::to_string(I));
  return toolusage::AnyRealArg(StepText(A), A[I]);
}

uint32_t StepColour(const std::vector<std::string>& A, size_t I) {
  if (I >= A.size()) throw Exception("missing argument " + std::to_string(I));
  return uint32_t(toolusage::HexColour(StepText(A), A[I]));
}

void CheckSteps(const std::vector<std::vector<std::string>>& Steps) {
  for (const std::vector<std::string>& a : Steps) {
    const auto it = StepShapes().find(a[0]);
    if (it == StepShapes().end()) throw toolusage::EWrongArgument{"steps: unknown step '" + a[0] + "'"};
    bool fits = false;
    for (const std::string& shape : it->second) fits = fits || HasShape(a, shape);
    if (!fits) throw toolusage::EWrongArgument{StepText(a) + " not the arguments this step takes"};
  }
}
