// viewtool vectors OUT.png [--aliased]: a gallery of vector objects drawn into a bitmap:
// every geometric kind, arrow heads in and out in eight directions, a highlighter box, a
// translucent box, a soft shadow, a framed bitmap object, a line label and the grips of
// two selected objects; along the bottom texts (straight, turned, curved), a memo, a graduated
// ruler, a quote and an angle. Prints one line per object
// (kind, corners, colours as RRGGBB, pen width, opacity, arrow shapes) for the oracle.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ietextc.h"

bool WriteViewtoolPNG(const std::string& File, const std::vector<uint32_t>& Pixels, int32_t W, int32_t H);

namespace {

constexpr int32_t VW = 720, VH = 700;
constexpr double Pi = 3.14159265358979323846;

std::string Hex(TColor C) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X%02X%02X", GetRValue(C), GetGValue(C), GetBValue(C));
  return b;
}

void Describe(TIEVectObjects& V, int32_t h, const char* Name) {
  const TIEVObject& o = V.GetObj(h);
  std::cout << "object " << Name << " " << o.x1 << " " << o.y1 << " " << o.x2 << " " << o.y2 << " pen "
            << Hex(o.PenColor) << " width " << o.PenWidth << " brush "
            << (o.BrushStyle == bsClear ? std::string("none") : Hex(o.BrushColor)) << " opacity " << o.Transparency
            << "\n";
}

int32_t Add(TIEVectObjects& V, TIEVObjectKind K, TIERect R, TColor Pen, int32_t Width, TColor Brush, bool Filled) {
  const int32_t h = V.AddNewObject(K, R, Pen, false);
  V.SetObjPenWidth(h, Width);
  V.SetObjBrushColor(h, Brush);
  V.SetObjBrushStyle(h, Filled ? bsSolid : bsClear);
  return h;
}

}  // namespace

int VectorsGallery(const std::string& OutFile, bool Aliased) {
  TIEVectObjects v;
  TIEVectPainter painter(v);
  // Kinds, left to right.
  Describe(v, Add(v, iekLINE, {20, 30, 100, 90}, 0x0000C0, 1, 0, false), "line");
  Describe(v, Add(v, iekLINE, {120, 30, 200, 90}, 0x008000, 8, 0, false), "thickline");
  Describe(v, Add(v, iekBOX, {220, 30, 300, 90}, 0x000000, 3, 0xC0C000, true), "box");
  Describe(v, Add(v, iekELLIPSE, {320, 30, 400, 90}, 0x800000, 2, 0x00E0E0, true), "ellipse");
  int32_t h = Add(v, iekARC, {420, 30, 500, 90}, 0xC000C0, 3, 0, false);
  v.SetObjArcStartingAngle(h, 0);
  v.SetObjArcEndingAngle(h, Pi);
  Describe(v, h, "arc");
  h = Add(v, iekPOLYLINE, {0, 0, 0, 0}, 0x404040, 2, 0x80C0FF, true);
  v.SetObjPolylinePoints(h, {{520, 90}, {560, 30}, {600, 90}});
  v.SetObjPolylineClosed(h, true);
  Describe(v, h, "polygon");
  h = Add(v, iekPOLYLINE, {0, 0, 0, 0}, 0x004080, 3, 0, false);
  v.SetObjPolylinePoints(h, {{620, 90}, {640, 30}, {660, 90}, {680, 30}, {700, 90}});
  Describe(v, h, "polyline");

  // Arrow heads: out (tip on the end point) around one centre, in around another.
  const char* dirs[8] = {"E", "SE", "S", "SW", "W", "NW", "N", "NE"};
  for (int32_t set = 0; set < 2; ++set) {
    const int32_t cx = set == 0 ? 120 : 360, cy = 230;
    for (int32_t d = 0; d < 8; ++d) {
      const double a = d * Pi / 4;
      const int32_t ex = cx + int32_t(std::lround(90 * std::cos(a))), ey = cy + int32_t(std::lround(90 * std::sin(a)));
      h = Add(v, iekLINE, {cx, cy, ex, ey}, 0xC00000, 1, 0xC00000, true);
      v.SetObjEndShape(h, set == 0 ? iesOUTARROW : iesINARROW);
      std::cout << "arrow " << (set == 0 ? "out " : "in ") << dirs[d] << " " << ex << " " << ey << " " << cx << " "
                << cy << " " << v.GetObjShapeWidth(h) << " " << v.GetObjShapeHeight(h) << "\n";
    }
  }

  // The highlighter over a black bar: white turns yellow, black stays black.
  Describe(v, Add(v, iekBOX, {520, 150, 560, 310}, 0x000000, 1, 0x000000, true), "bar");
  h = Add(v, iekBOX, {480, 180, 700, 220}, 0x00FFFF, 1, 0x00FFFF, true);
  v.SetObjBoxHighLight(h, true);
  Describe(v, h, "highlight");

  // A translucent red box over an opaque blue one.
  Describe(v, Add(v, iekBOX, {40, 340, 140, 440}, 0xFF0000, 1, 0xFF0000, true), "under");
  h = Add(v, iekBOX, {90, 360, 190, 460}, 0x0000FF, 1, 0x0000FF, true);
  v.SetObjTransparency(h, 128);
  Describe(v, h, "translucent");

  // A soft shadow behind a box.
  h = Add(v, iekBOX, {260, 340, 360, 420}, 0x000000, 1, 0x00A000, true);
  TIEVSoftShadow& s = v.GetObjSoftShadow(h);
  s.Enabled = true;
  s.Radius = 4;
  s.OffsetX = 8;
  s.OffsetY = 8;
  Describe(v, h, "shadowed");

  // A framed bitmap object: a 20 x 20 checker scaled into 80 x 80.
  TIEBitmap checker;
  checker.Allocate(20, 20, ie24RGB);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x)
      checker.SetPixels_ie24RGB(x, y, ((x / 5 + y / 5) & 1) ? MakeRGB(255, 128, 0) : MakeRGB(0, 0, 0));
  h = Add(v, iekBITMAP, {420, 340, 499, 419}, 0x0000FF, 2, 0, false);
  v.SetObjBitmap(h, &checker);
  v.SetObjBitmapBorder(h, true);
  Describe(v, h, "bitmap");

  // A line with a label at its end.
  const int32_t label = Add(v, iekLINELABEL, {700, 310, 640, 240}, 0x000000, 1, 0, false);
  v.SetObjFontName(label, u"DejaVu Sans");
  v.SetObjFontHeight(label, -14);
  v.SetObjText(label, u"Label");
  v.SetObjLabelBrushColor(label, 0xFFC0C0);

  // Two objects that show their grips.
  const int32_t gripped = Add(v, iekBOX, {560, 360, 690, 440}, 0x606060, 1, 0, false);
  Describe(v, gripped, "gripped");
  const int32_t gripline = Add(v, iekLINE, {560, 340, 690, 340}, 0x606060, 1, 0, false);
  Describe(v, gripline, "gripline");

  // Texts, a memo, a curved text, rulers and an angle along the bottom.
  auto texty = [&](TIEVObjectKind K, TIERect R, const std::u16string& Text, int32_t Height, TColor Color) {
    const int32_t t = Add(v, K, R, Color, 1, 0xFFFFE0, false);
    v.SetObjPenStyle(t, psClear);
    v.SetObjFontName(t, u"DejaVu Sans");
    v.SetObjFontHeight(t, Height);
    v.SetObjText(t, Text);
    return t;
  };
  h = texty(iekTEXT, {20, 490, 230, 520}, u"Straight text", -20, 0x000000);
  Describe(v, h, "text");
  h = texty(iekTEXT, {250, 490, 251, 491}, u"Turned 30", -18, 0x800000);
  v.SetObjFontAngle(h, 30);
  v.SetObjTextAutoSize(h, true);
  Describe(v, h, "turned");
  h = texty(iekTEXT, {20, 540, 200, 690}, u"Text along an elliptic curve ", -16, 0x004000);
  painter.SetObjTextCurveShape(h, iecEllipse, 180, true);
  Describe(v, h, "curved");
  h = texty(iekMEMO, {220, 540, 400, 690}, u"A memo laid out by the text control, in two colours", -16, 0);
  v.SetObjMemoBorderColor(h, 0x808080);
  v.SetObjFontLocked(h, false);
  {
    TIEVObject& m = v.GetObj(h);
    TIECharInfo ink, red;
    ink.name = red.name = "DejaVu Sans";
    ink.height = red.height = -16;
    red.color = 0x0000C0;
    ink.brushStyle = red.brushStyle = bsClear;
    m.TextFormat = {ink, red};
    m.TextFormatRef.assign(m.Text->size(), 0);
    for (size_t i = 2; i < 6; ++i) m.TextFormatRef[i] = 1;
  }
  Describe(v, h, "memo");
  painter.DpiX = painter.DpiY = 96;
  h = Add(v, iekRULER, {420, 520, 700, 520}, 0x000000, 1, 0, false);
  v.SetObjFontName(h, u"DejaVu Sans");
  v.SetObjFontHeight(h, -11);
  v.SetObjRulerUnit(h, TIEUnits(1));  // inches
  v.SetObjRulerType(h, iertRULER);
  Describe(v, h, "ruler");
  h = Add(v, iekRULER, {700, 600, 420, 560}, 0x0000A0, 1, 0, false);
  v.SetObjFontName(h, u"DejaVu Sans");
  v.SetObjFontHeight(h, -13);
  v.SetObjRulerUnit(h, TIEUnits(4));  // centimetres
  v.SetObjRulerType(h, iertQUOTECENTER);
  Describe(v, h, "quote");
  h = Add(v, iekANGLE, {0, 0, 1, 1}, 0x600060, 1, 0, false);
  v.SetObjFontName(h, u"DejaVu Sans");
  v.SetObjFontHeight(h, -13);
  painter.SetObjAnglePoints(h, {{560, 670}, {440, 670}, {520, 600}});
  {
    char value[40];
    std::snprintf(value, sizeof value, "%.9f", painter.GetAngleValue(h));
    std::cout << "angle " << value << "\n";
  }
  Describe(v, h, "angle");

  TIEBitmap target;
  target.Allocate(VW, VH, ie24RGB);
  target.Fill(0xFFFFFF);
  painter.DrawObjectsToBitmap(&target, !Aliased, true);

  const TIERect lb = v.GetObj(label).DrawnLabelBox;
  std::cout << "label " << lb.Left << " " << lb.Top << " " << lb.Right << " " << lb.Bottom << " brush "
            << Hex(v.GetObjLabelBrushColor(label)) << " point 640 240\n";

  // The grips of a selected box (circles) and of a selected line (boxes).
  TIEVectGrips grips(v, painter);
  v.AddSelObject(gripped);
  grips.DrawSelectionGrips(&target);
  v.UnSelAllObjects();
  v.AddSelObject(gripline);
  grips.ObjGripShape = iegsBox;
  grips.DrawSelectionGrips(&target);
  std::cout << "grips size " << grips.ObjGripSize << " brush " << Hex(grips.ObjGripBrushColor) << " opacity 180\n";

  std::vector<uint32_t> px(size_t(VW) * VH);
  for (int32_t y = 0; y < VH; ++y)
    for (int32_t x = 0; x < VW; ++x) {
      const TRGB c = target.GetPixels_ie24RGB(x, y);
      px[size_t(y) * VW + x] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    }
  if (!WriteViewtoolPNG(OutFile, px, VW, VH)) return 1;  // the cause is said there
  return 0;
}
