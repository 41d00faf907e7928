// ieconv canvas-gallery OUT
//   draws every shape of the library's canvas twice, through the platform canvas (left
//   half) and through the anti-aliased layer (right half), and writes .png or .ppm.
// ieconv transition A B EFFECT N DIR [-seed S] [-size WxH] [-background RRGGBB]
//                  [-panzoom TYPE [-zoom Z]]
//   prepares a transition from picture A to picture B (EFFECT: number 1..31, value name
//   such as iettCrossDissolve, or display name such as "Cross Fade") and writes N frames,
//   progress 0 to 100 in equal steps, as DIR/frame0000.png ... With -panzoom (TYPE 0..45
//   or a display name such as "Zoom in to Center"; Z the zoom level, default 20) the
//   effect is pan-zoom over A along that path, its areas fitted to the frame's shape.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/canvas/IETransitions.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/ImagingProcTransition.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/iexTransitions.h"
#include "tools/tool_usage.h"
#include "platform/Canvas.h"
#include "platform/PlatformBitmap.h"

bool IeconvReadPicture(const std::string& In, TIEBitmap& Bmp);
bool IeconvWriteCanvas(const std::string& Out, const std::vector<uint32_t>& Pixels, int32_t W, int32_t H);
bool IeconvWritePNG24(const std::string& Out, TIEBitmap& Bitmap);

namespace {

void DrawPanel(TIECanvas& C, int32_t Ox) {
  TIEPen& pen = *C.Pen();
  TIEBrush& brush = *C.Brush();
  pen.SetColor(0x000000);
  pen.SetWidth(1);
  brush.SetColor(0x40C0F0);
  brush.SetStyle(bsSolid);
  // Lines: LineTo, DrawLine, widths 1..5, dashes.
  for (int32_t i = 0; i < 5; ++i) {
    pen.SetWidth(float(i + 1));
    C.MoveTo(Ox + 10, 10 + i * 12);
    C.LineTo(Ox + 190, 20 + i * 12);
  }
  pen.SetWidth(2);
  const TIEPenStyle styles[] = {psDash, psDot, psDashDot, psDashDotDot};
  for (int32_t i = 0; i < 4; ++i) {
    pen.SetStyle(styles[i]);
    C.DrawLine(Ox + 210, 10 + i * 14, Ox + 390, 10 + i * 14);
  }
  pen.SetStyle(psSolid);
  pen.SetWidth(1);
  // Boxes.
  C.Rectangle(Ox + 10, 80, Ox + 90, 140);
  brush.SetColor(0xF08040);
  C.FillRect({Ox + 100, 80, Ox + 180, 140});
  pen.SetWidth(3);
  C.RoundRect(Ox + 190, 80, Ox + 290, 140, 20, 20);
  C.RoundRect(Ox + 300, 80, Ox + 390, 140, 200, 200);
  // Ellipses, arcs, pies.
  brush.SetColor(0x60E060);
  pen.SetWidth(1);
  C.Ellipse(Ox + 10, 150, Ox + 110, 230);
  pen.SetWidth(4);
  C.Ellipse(Ox + 120, 150, Ox + 200, 230);
  pen.SetWidth(2);
  C.Arc(Ox + 210, 150, Ox + 290, 230, Ox + 290, 150, Ox + 210, 230);
  C.Pie(Ox + 300, 150, Ox + 390, 230, Ox + 390, 190, Ox + 345, 150);
  C.Pie(float(Ox + 300), 240.f, 80.f, 80.f, 30.f, 250.f);
  // Polygons and polylines, joins.
  pen.SetWidth(1);
  brush.SetColor(0xC060C0);
  C.Polygon({{Ox + 10, 250}, {Ox + 90, 240}, {Ox + 60, 320}, {Ox + 40, 270}, {Ox + 20, 330}});
  const TIECanvasPenLineJoin joins[] = {ieljMiter, ieljBevel, ieljRound};
  pen.SetWidth(8);
  for (int32_t i = 0; i < 3; ++i) {
    pen.SetLineJoin(joins[i]);
    C.Polyline({{Ox + 110 + i * 60, 330}, {Ox + 130 + i * 60, 250}, {Ox + 160 + i * 60, 330}});
  }
  C.DrawLinesPath({{Ox + 10, 350}, {Ox + 100, 380}, {Ox + 10, 410}});
  // Hatches on a transparent background, transparency.
  pen.SetWidth(1);
  const TIEBrushStyle hatches[] = {bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross};
  for (int32_t i = 0; i < 6; ++i) {
    brush.SetStyle(hatches[i]);
    brush.SetColor(0x800000);
    C.Rectangle(Ox + 110 + i * 46, 350, Ox + 150 + i * 46, 400);
  }
  brush.SetStyle(bsSolid);
  brush.SetColor(0x0000FF);
  brush.SetTransparency(128);
  pen.SetStyle(psClear);
  C.Ellipse(Ox + 20, 420, Ox + 120, 500);
  brush.SetColor(0xFF0000);
  C.Ellipse(Ox + 70, 420, Ox + 170, 500);
  brush.SetTransparency(255);
  pen.SetStyle(psSolid);
  // A turned box (the layer only) and text.
  C.Translate(float(Ox + 300), 470);
  C.Rotate(30);
  brush.SetColor(0x00A0FF);
  C.Rectangle(-40, -25, 40, 25);
  C.ResetTransform();
  C.Translate(float(-Ox - 300), -470);
  C.TextOut(Ox + 10, 520, C.UsesGDIPlus() ? "anti-aliased layer" : "platform canvas");
}

int GalleryUsage() {
  std::fprintf(stderr, "usage: ieconv canvas-gallery OUT(.png|.ppm)\n");
  return 2;
}

int TransitionUsage() {
  std::fprintf(stderr,
               "usage: ieconv transition A B EFFECT N DIR [-seed S] [-size WxH] [-background RRGGBB]\n"
               "                         [-panzoom TYPE [-zoom Z]]\n"
               "  EFFECT: 1..31, a value name (iettCrossDissolve) or a display name (\"Cross Fade\")\n");
  return 2;
}

bool EffectByName(const std::string& S, TIETransitionType& E) {
  static const char* const values[] = {
      "iettNone", "iettCrossDissolve", "iettFadeOut", "iettFadeIn", "iettFadeOutIn", "iettLeftRight1",
      "iettLeftRight2", "iettRightLeft1", "iettRightLeft2", "iettUpDown1", "iettUpDown2", "iettDownUp1",
      "iettDownUp2", "iettFromUpLeft", "iettFromUpRight", "iettFromBottomLeft", "iettFromBottomRight",
      "iettMoveLeftRight1", "iettMoveLeftRight2", "iettMoveRightLeft1", "iettMoveRightLeft2", "iettMoveUpDown1",
      "iettMoveUpDown2", "iettMoveDownUp1", "iettMoveDownUp2", "iettRandomPoints", "iettRandomBoxes",
      "iettCenter1", "iettCenter2", "iettCenterZoom1", "iettCenterZoom2", "iettPanZoom"};
  char* end = nullptr;
  const long n = std::strtol(S.c_str(), &end, 10);
  if (!S.empty() && end && !*end) {
    if (n < 1 || n > 31) return false;
    E = TIETransitionType(n);
    return true;
  }
  for (int32_t i = 1; i <= 31; ++i)
    if (S == values[i] || (i <= 30 && S == IETransitionEffectNames[i - 1].Name)) {
      E = TIETransitionType(i);
      return true;
    }
  return false;
}

// A 24-bit frame as PNG, its rows read in place (no copy of the frame).
bool WriteFramePNG(const std::string& Out, Platform::TPlatformBitmap& Frame) {
  TIEBitmap rows;
  rows.EncapsulateTBitmap(&Frame, false);
  return IeconvWritePNG24(Out, rows);
}

}  // namespace

int IeconvCanvasGalleryCommand(int argc, char** argv) {
  if (argc != 3) return GalleryUsage();
  const int32_t W = 800, H = 560;
  std::vector<uint32_t> pixels(size_t(W) * H, 0x00FFFFFF);
  PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
  PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), W, H});
  PlatformFonts::TLogFont lf;
  lf.Height = -16;
  lf.FaceName = "DejaVu Sans";
  lf.Quality = PlatformFonts::fqAntialiased;
  canvas.SetFont(PlatformFonts::CreateFontIndirect(lf));
  try {
    {
      TIECanvas plain(&canvas, false, false);
      DrawPanel(plain, 0);
    }
    LoadGDIPlus();
    {
      TIECanvas smooth(&canvas, true, true);
      DrawPanel(smooth, 400);
    }
    UnloadGDIPlus();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    PlatformCanvas::DeleteDC(canvas.Handle());
    return 1;
  }
  PlatformCanvas::DeleteDC(canvas.Handle());
  if (!IeconvWriteCanvas(argv[2], pixels, W, H)) return 1;  // the cause is said there
  return 0;
}

int IeconvTransitionCommand(int argc, char** argv) {
  if (argc < 7) return TransitionUsage();
  TIETransitionType effect;
  if (!EffectByName(argv[4], effect)) return TransitionUsage();
  char* end = nullptr;
  const long n = std::strtol(argv[5], &end, 10);
  if (!end || *end || n < 1 || n > 100000) return TransitionUsage();
  std::string dir = argv[6];
  if (!dir.empty() && dir.back() != '/') dir += '/';
  uint32_t seed = 0;
  int32_t w = -1, h = -1;
  TColor background = 0;
  int32_t panZoom = -1;
  long zoomLevel = 20;
  for (int i = 7; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return TransitionUsage();
    const std::string v = argv[++i];
    char tail = 0;
    if (a == "-seed") seed = uint32_t(toolusage::IntArg(a, v, 0, UINT32_MAX));
    else if (a == "-size") {
      if (std::sscanf(v.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) return TransitionUsage();
    } else if (a == "-panzoom") {
      panZoom = -1;
      char* e = nullptr;
      const long t = std::strtol(v.c_str(), &e, 10);
      if (!v.empty() && e && !*e && t >= 0 && t < IEPanZoomTypeCount) panZoom = int32_t(t);
      for (int32_t k = 0; k < IEPanZoomTypeCount && panZoom < 0; ++k)
        if (v == IEPanZoomEffectNames[k]) panZoom = k;
      if (panZoom < 0) return TransitionUsage();
    } else if (a == "-zoom") {
      char* e = nullptr;
      zoomLevel = std::strtol(v.c_str(), &e, 10);
      if (v.empty() || !e || *e || zoomLevel < -1000 || zoomLevel > 1000) return TransitionUsage();
    } else if (a == "-background") {
      const unsigned long rgb = toolusage::HexColour(a, v);
      background = RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    } else {
      return TransitionUsage();
    }
  }
  // Frames larger than a picture may be are refused before any is made: the preparation
  // would leave the pictures at their own sizes and the frames would come out wrong.
  if (w > 0 && h > 0 && !IEImageSizeAllowed(w, h, 24)) {
    std::fprintf(stderr, "ieconv: a %dx%d frame exceeds the image size limit\n", w, h);
    return 1;
  }
  try {
    TIEBitmap a, b;
    if (!IeconvReadPicture(argv[2], a) || !IeconvReadPicture(argv[3], b)) {
      std::fprintf(stderr, "ieconv: cannot read %s or %s\n", argv[2], argv[3]);
      return 1;
    }
    if (a.PixelFormat() != ie24RGB) a.SetPixelFormat(ie24RGB);
    if (b.PixelFormat() != ie24RGB) b.SetPixelFormat(ie24RGB);
    // The processor's preparation, done here on the engine itself so that the fitted
    // pictures stay at their own sizes: the frame being composed is the one frame-size
    // block, written out row by row.
    const bool pz = panZoom >= 0;
    if (w <= 0 || h <= 0) {
      w = pz ? a.Width() : std::max(a.Width(), b.Width());
      h = pz ? a.Height() : std::max(a.Height(), b.Height());
    }
    Platform::TPlatformBitmap start, finish;
    a.CopyToTBitmap(&start);
    if (!pz) {
      b.CopyToTBitmap(&finish);
      a.FreeImage(true);
    }
    b.FreeImage(true);
    TIETransitionEffects engine;
    engine.SetTransition(pz ? iettPanZoom : effect);
    engine.SetTiming(iettLinear);
    engine.SetBackground(background);
    if (pz) {
      // The path's areas for a display of the frame's size over picture A.
      TIERect sr{}, er{}, s{}, t{};
      GetPanZoomRects(w, h, a.Width(), a.Height(), TIEPanZoomType(panZoom), int32_t(zoomLevel), sr, er);
      std::printf("panzoom %d %d %d %d -> %d %d %d %d\n", sr.Left, sr.Top, sr.Right, sr.Bottom, er.Left, er.Top, er.Right,
                  er.Bottom);
      CoverRectWithAspect(sr, w, h, a.Width(), a.Height(), s);
      CoverRectWithAspect(er, w, h, a.Width(), a.Height(), t);
      engine.SetStartRect(s);
      engine.SetEndRect(t);
      engine.SetFullImage(&a);
    }
    TIEPoint startAt{}, finishAt{};
    if (!FitTBitmapPlaced(&start, w, h, rfTriangle, false, startAt) ||
        (!pz && !FitTBitmapPlaced(&finish, w, h, rfTriangle, false, finishAt))) {
      std::fprintf(stderr, "ieconv: transition frames of %dx%d cannot be made: the size is refused\n", w, h);
      return 1;
    }
    engine.PreparePlaced(start, startAt, pz ? nullptr : &finish, finishAt, w, h, background);
    engine.SetRandomSeed(seed);
    for (long i = 0; i < n; ++i) {
      const float progress = n == 1 ? 100.f : float(double(i) * 100 / double(n - 1));
      Platform::TPlatformBitmap* frame = engine.ComposeFrame(progress);
      // A frame of another size than asked is a failed frame, not a result.
      if (!frame || frame->Width() != w || frame->Height() != h) {
        std::fprintf(stderr, "ieconv: frame %ld came out %dx%d instead of %dx%d\n", i, frame ? frame->Width() : 0,
                     frame ? frame->Height() : 0, w, h);
        return 1;
      }
      char name[32];
      std::snprintf(name, sizeof name, "frame%04ld.png", i);
      if (!WriteFramePNG(dir + name, *frame)) return 1;  // the cause is said there
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}

// ieconv canvas-shape MODE W H PEN SHAPE ARG... OUT
//   one shape on a white W x H canvas, black pen PEN pixels wide (0: no pen), red brush;
//   MODE plain (platform canvas), layer (the layer without smoothing) or smooth (the layer
//   anti-aliased); SHAPE rect|fillrect|ellipse X1 Y1 X2 Y2, roundrect X1 Y1 X2 Y2 X3 Y3,
//   arc|pie X1 Y1 X2 Y2 X3 Y3 X4 Y4, line X1 Y1 X2 Y2, polygon|polyline X Y X Y ...
int IeconvCanvasShapeCommand(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr, "usage: ieconv canvas-shape plain|layer|smooth W H PEN SHAPE ARG... OUT\n");
    return 2;
  };
  if (argc < 8) return usage();
  const std::string mode = argv[2], shape = argv[6], out = argv[argc - 1];
  if (mode != "plain" && mode != "layer" && mode != "smooth") return usage();
  const int32_t W = int32_t(toolusage::IntArg("W", argv[3], 1, 1 << 16)), H = int32_t(toolusage::IntArg("H", argv[4], 1, 1 << 16));
  const double pen = toolusage::RealArg("PEN", argv[5], 0, 1 << 16);
  if (int64_t(W) * H > (int64_t(1) << 26)) {
    const std::string line = "W x H " + std::to_string(W) + "x" + std::to_string(H) + ": above 2^26 pixels";
    return toolusage::WrongArgument("ieconv", line.c_str());
  }
  std::vector<int32_t> a;
  for (int i = 7; i < argc - 1; ++i) a.push_back(int32_t(toolusage::IntArg(shape + " ARG", argv[i], INT32_MIN, INT32_MAX)));
  std::vector<uint32_t> pixels(size_t(W) * H, 0x00FFFFFF);
  PlatformCanvas::TCanvas canvas(PlatformCanvas::CreateMemoryDC());
  PlatformCanvas::SelectSurface(canvas.Handle(), {pixels.data(), W, H});
  if (mode != "plain") LoadGDIPlus();
  int rc = 0;
  {
    TIECanvas c(&canvas, mode == "smooth", mode != "plain");
    c.Pen()->SetColor(0);
    if (pen <= 0) c.Pen()->SetStyle(psClear);
    else c.Pen()->SetWidth(float(pen));
    c.Brush()->SetColor(0x0000FF);
    auto need = [&](size_t n) { return a.size() == n; };
    std::vector<TIEPoint> pts;
    for (size_t i = 0; i + 1 < a.size(); i += 2) pts.push_back({a[i], a[i + 1]});
    if (shape == "rect" && need(4)) c.Rectangle(a[0], a[1], a[2], a[3]);
    else if (shape == "fillrect" && need(4)) c.FillRect({a[0], a[1], a[2], a[3]});
    else if (shape == "ellipse" && need(4)) c.Ellipse(a[0], a[1], a[2], a[3]);
    else if (shape == "roundrect" && need(6)) c.RoundRect(a[0], a[1], a[2], a[3], a[4], a[5]);
    else if (shape == "arc" && need(8)) c.Arc(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    else if (shape == "pie" && need(8)) c.Pie(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    else if (shape == "line" && need(4)) c.DrawLine(a[0], a[1], a[2], a[3]);
    else if (shape == "polygon" && a.size() >= 4 && a.size() % 2 == 0) c.Polygon(pts);
    else if (shape == "polyline" && a.size() >= 4 && a.size() % 2 == 0) c.Polyline(pts);
    else rc = usage();
  }
  if (mode != "plain") UnloadGDIPlus();
  PlatformCanvas::DeleteDC(canvas.Handle());
  if (rc) return rc;
  if (!IeconvWriteCanvas(out, pixels, W, H)) return 1;  // the cause is said there
  return 0;
}
