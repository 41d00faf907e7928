/*
 * Paints vector objects onto a bitmap. DrawObjects chooses a route for each handle: straight onto
 * the target, through a cache of the target's size, or through a cache of twice that size which is
 * then averaged down. The routes meet in PaintObject, which maps the object's box, sets up the pen
 * and hands over to DrawByKind. The cached routes paint most objects twice, first in opaque
 * colours and then as grays of the opacity into the cache's alpha plane, and merge the result.
 * PaintObject leaves the painted extent (plim) and pen width (pwidth) in the object, and the
 * cached routes read them afterwards to know which area to merge.
 */
#include "imaging/view/IEVectPainter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/proc/IEGaussian.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectArrows.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"
#include "framework/EncodingTools.h"
#include "platform/Canvas.h"
#include "platform/Fonts.h"

namespace {

using IEVectMath::Pi;
using IEVectMath::Coord;
using IEVectMath::Sat;
using IEVectMath::Grow;

// Corners may come in any order, as with a line drawn from right to left: (9, 2)-(4, 7) becomes
// {4, 2, 9, 7}. The edges stay inclusive.
TIERect Ordered(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Edges are inclusive, so a box ending at column 10 meets one starting at 10 but not one starting
// at 11. Both boxes must be ordered first, as an inverted one fails the comparisons.
bool Meets(const TIERect& A, const TIERect& B) {
  return A.Left <= B.Right && B.Left <= A.Right && A.Top <= B.Bottom && B.Top <= A.Bottom;
}

// The gray of an opacity, as the alpha pass paints it (palette-relative).
TColor AlphaGray(int32_t t) {
  // The clamp keeps an opacity outside 0..255 from spilling into the neighbouring channels. An
  // opacity of 128 gives 0x02808080.
  const uint32_t v = uint32_t(std::clamp(t, 0, 255));
  return 0x02000000u | v | v << 8 | v << 16;
}

// Coverage drawing straight on the canvas's surface with the geometry in doubles (the
// canvas's shape calls take integer points, too coarse for round caps). False when the
// canvas does not draw with the anti-aliased layer; the caller then uses the canvas.
// Prepare gets the offset from the caller's coordinates to the surface's (pixel centres
// on integer coordinates, the viewport origin) and gives the shape to fill.
template <class F>
bool RasterPaint(TIECanvas* C, IERaster::TFillRule Rule, TColor Color, int32_t Alpha, bool AntiAlias, F&& Prepare) {
  // Each refusal comes before Prepare runs, so on False nothing has been drawn and nothing the
  // caller captured has been moved from. The fallback can start afresh.
  if (!C->UsesGDIPlus()) return false;
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  PlatformFonts::TSurface s;
  if (!pc || !PlatformCanvas::GetSurface(pc->Handle(), s) || !s.Bits) return false;
  int32_t ox = 0, oy = 0;
  PlatformCanvas::GetViewportOrgEx(pc->Handle(), ox, oy);
  IERaster::TPaint paint;
  // Drops the top byte, where AlphaGray puts its palette marker, and keeps the three colour
  // channels.
  paint.Color = Color & 0xFFFFFF;
  paint.Alpha = uint8_t(std::clamp(Alpha, 0, 255));
  // The fill writes the surface without going through the canvas's drawing calls, so the change
  // hooks are raised by hand around it: OnChanging before the first pixel and OnChange after the
  // last.
  if (pc->OnChanging) pc->OnChanging(pc);
  // Integer coordinates mean pixel centres here: with no viewport offset, x = 10 becomes 10.5, the
  // middle of pixel 10.
  Prepare(0.5 + ox, 0.5 + oy, [&](const IERaster::TShape& Shape) {
    IERaster::FillShape(IERaster::WholeSurface(s.Bits, s.Width, s.Height), Shape, Rule, paint, AntiAlias);
  });
  if (pc->OnChange) pc->OnChange(pc);
  return true;
}

// Takes the contours by value because they are transformed in place.
bool RasterFill(TIECanvas* C, std::vector<IERaster::TContour> Contours, IERaster::TFillRule Rule, TColor Color,
                int32_t Alpha, bool AntiAlias) {
  return RasterPaint(C, Rule, Color, Alpha, AntiAlias, [&](double AddX, double AddY, auto&& Fill) {
    for (IERaster::TContour& c : Contours)
      for (IERaster::TPointF& q : c) {
        // The canvas transform comes first and the surface offset second. The other way round, a
        // scaling or rotating transform would also act on the half pixel and the viewport origin.
        q = C->Transform().Apply(q);
        q.X += AddX;
        q.Y += AddY;
      }
    Fill(IERaster::TContourShape(Contours));
  });
}

// A solid stroke through Points with round joins (and, with RoundCaps, round ends), its
// width W: the stroke's pieces and a disc at every end, filled as one shape, so a
// translucent pen covers each pixel once. The pieces are made as the fill reaches them.
// MakeShape(pen) gives the stroke's outline; First and Last are its ends (for the caps).
template <class F>
bool RasterStrokeShape(TIECanvas* C, IERaster::TPointF First, IERaster::TPointF Last, bool Closed, bool RoundCaps,
                       double W, TColor Color, int32_t Alpha, bool AntiAlias, F&& MakeShape) {
  // The pieces and discs of a stroke overlap at joins and ends. The winding rule keeps such
  // overlaps filled, where the alternate rule would leave holes in them.
  return RasterPaint(C, IERaster::frWinding, Color, Alpha, AntiAlias, [&](double AddX, double AddY, auto&& Fill) {
    IERaster::TStroke st;
    st.Width = W;
    // A round join of a pen this thin differs from a bevel by under a fifth of a pixel.
    st.Join = W > 2 ? IERaster::ljRound : IERaster::ljBevel;
    // The shape is built inside Prepare, hence only once the surface is known to be usable.
    IERaster::TStrokeShape shape = MakeShape(st);
    // The discs wind as the stroke pieces do, so the union is filled.
    if (RoundCaps && !Closed && W > 1)
      for (const IERaster::TPointF& e : {First, Last})
        shape.AddPiece(IERaster::EllipseContour(e.X - W / 2, e.Y - W / 2, W, W));
    // The pieces and end discs are given in the caller's coordinates. The shape receives the
    // transform and the offset together, so the caps follow the stroke.
    shape.SetTransform(C->Transform(), AddX, AddY);
    Fill(shape);
  });
}

// The path is taken over by the shape.
bool RasterStroke(TIECanvas* C, IERaster::TContour path, bool Closed, bool RoundCaps, double W, TColor Color,
                  int32_t Alpha, bool AntiAlias) {
  // An empty path counts as done, so the caller does not fall back to the canvas. It also keeps
  // front() and back() from being called on an empty vector.
  if (path.empty()) return true;
  // The end points are copied now because the lambda below moves the path into the shape.
  const IERaster::TPointF first = path.front(), last = path.back();
  return RasterStrokeShape(C, first, last, Closed, RoundCaps, W, Color, Alpha, AntiAlias,
                           [&](const IERaster::TStroke& St) { return IERaster::TStrokeShape(std::move(path), Closed, St); });
}

// The points are read in place (a long polyline's are not copied).
bool RasterStroke(TIECanvas* C, const std::vector<TIEPoint>& Points, bool Closed, bool RoundCaps, double W,
                  TColor Color, int32_t Alpha, bool AntiAlias) {
  if (Points.empty()) return true;
  // Only the two end points are converted here, for the caps. The shape refers to the points
  // themselves, so they must stay unchanged until the fill returns.
  const IERaster::TPointF first{double(Points.front().x), double(Points.front().y)},
      last{double(Points.back().x), double(Points.back().y)};
  return RasterStrokeShape(C, first, last, Closed, RoundCaps, W, Color, Alpha, AntiAlias,
                           [&](const IERaster::TStroke& St) { return IERaster::TStrokeShape(Points, Closed, St); });
}

}  // namespace

// ---- the plain mapper

int32_t TIEVectViewport::XBmp2Scr(int32_t X, int32_t Layer) const {
  // The layer position is added before zooming, the view offset and scroll after it. With X = 15,
  // PosX = 10, zoom 150, OffsetX = 5 and ViewX = 20: 25 * 1.5 = 37.5, cut to 37, then 5 + 37 - 20
  // = 22. An invalid layer counts as position 0.
  const int64_t lx = IsLayerValid(Layer) ? Layers[Layer].PosX : 0;
  return Coord(OffsetX + std::trunc(double(lx + X) * Zoom / 100) - ViewX);
}

int32_t TIEVectViewport::YBmp2Scr(int32_t Y, int32_t Layer) const {
  const int64_t ly = IsLayerValid(Layer) ? Layers[Layer].PosY : 0;
  return Coord(OffsetY + std::trunc(double(ly + Y) * Zoom / 100) - ViewY);
}

// The area in screen coordinates with inclusive edges. A valid layer gives its whole zoomed
// rectangle, not limited to the client area; any other value gives the shown part of the image.
TIERect TIEVectViewport::VisibleArea(int32_t Layer) const {
  if (IsLayerValid(Layer)) {
    const TLayer& l = Layers[Layer];
    const int32_t x1 = XBmp2Scr(0, Layer), y1 = YBmp2Scr(0, Layer);
    // The -1 makes the edge inclusive: a layer 100 wide at zoom 50 starting at x1 = 10 ends at 59.
    // A layer of width 0 ends left of its start, so no point falls inside it.
    return {x1, y1, Coord(x1 + std::trunc(double(l.Width) * Zoom / 100) - 1),
            Coord(y1 + std::trunc(double(l.Height) * Zoom / 100) - 1)};
  }
  // The zoomed image is limited to the client size: 800 pixels at zoom 200 in a client 1000 wide
  // give 1000, hence a right edge of OffsetX + 999.
  const int32_t ex = Coord(std::min(std::trunc(double(ImageWidth) * Zoom / 100), double(ClientWidth)));
  const int32_t ey = Coord(std::min(std::trunc(double(ImageHeight) * Zoom / 100), double(ClientHeight)));
  return {OffsetX, OffsetY, Sat(int64_t(OffsetX) + ex - 1), Sat(int64_t(OffsetY) + ey - 1)};
}

// The inverse of XBmp2Scr, except that both directions cut fractions off. With the same numbers as
// there, screen 22 gives 37 * 100 / 150 = 24.67, cut to 24, less 10 = 14, one below the 15 it came
// from. Do not count on an exact round trip.
int32_t TIEVectViewport::XScr2Bmp(int32_t X, int32_t Layer) const {
  const int64_t lx = IsLayerValid(Layer) ? Layers[Layer].PosX : 0;
  // A zoom of zero or less gives 0 instead of a division by zero.
  return Coord(Zoom > 0 ? std::trunc((double(X) - OffsetX + ViewX) * 100 / Zoom) - lx : 0);
}

int32_t TIEVectViewport::YScr2Bmp(int32_t Y, int32_t Layer) const {
  const int64_t ly = IsLayerValid(Layer) ? Layers[Layer].PosY : 0;
  return Coord(Zoom > 0 ? std::trunc((double(Y) - OffsetY + ViewY) * 100 / Zoom) - ly : 0);
}

// Runs from the highest index down, so where layers overlap the later one wins. The result is -1
// when no layer holds the point.
int32_t TIEVectViewport::FindLayerAt(int32_t X, int32_t Y) const {
  for (int32_t l = LayersCount - 1; l >= 0; --l) {
    const TIERect r = VisibleArea(l);
    if (X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom) return l;
  }
  return -1;
}

// ---- painter

TIEVectPainter::TIEVectPainter(TIEVectObjects& Objects) : BitmapResampleFilter(rfNone), fObjects(Objects) {
  // The object store cannot be copied and is held by reference, so it must outlive the painter.
  // The load here is paired with the unload in the destructor.
  LoadGDIPlus();
}

TIEVectPainter::~TIEVectPainter() { UnloadGDIPlus(); }

// With ZoomObjectsWidth the pen follows the smaller of the two zooms, rounded up and at least 1:
// width 3 at 0.5 gives 1.5, drawn as 2. Without it the stored width is returned unchanged.
int32_t TIEVectPainter::DrawnPenWidth(int32_t PenWidth, double ZoomX, double ZoomY) const {
  if (!ZoomObjectsWidth) return PenWidth;
  const double w = std::ceil(std::max(std::min(ZoomX, ZoomY) * PenWidth, 1.0));
  // The limit is applied before the cast, since converting an out-of-range double to an integer is
  // undefined. A width that is not finite becomes 1.
  return std::isfinite(w) ? int32_t(std::min(w, 2147483647.0)) : 1;
}

// Takes a point of the object to target pixels. Without a mapper, or when drawing in bitmap
// coordinates, only Scale is applied; the product is formed in 64 bits and then saturated.
TIEPoint TIEVectPainter::MapPoint(int32_t X, int32_t Y, int32_t Layer, bool ToScreen, int32_t Scale) const {
  int64_t x = X, y = Y;
  if (ToScreen && Mapper) {
    // An object follows its layer only with ObjAnchorToLayers and a valid layer. Otherwise -1
    // selects the plain image mapping. The visibility tests must choose the layer by the same
    // rule, or box and visible area would be in different frames.
    const int32_t l = ObjAnchorToLayers && Mapper->IsLayerValid(Layer) ? Layer : -1;
    x = Mapper->XBmp2Scr(X, l);
    y = Mapper->YBmp2Scr(Y, l);
  }
  return {Sat(x * Scale), Sat(y * Scale)};
}

bool TIEVectPainter::ObjIsVisible(int32_t hobj) {
  if (AllObjectsHidden) return false;
  const TIEVObject& o = fObjects.GetObj(hobj);
  if (!o.HasStyle(ievsVisible)) return false;
  const TIEPoint a = MapPoint(o.x1, o.y1, o.Layer, true, 1), b = MapPoint(o.x2, o.y2, o.Layer, true, 1);
  // Without a mapper there is no view to fall outside of, so the style flag alone decides.
  if (!Mapper) return true;
  const int32_t l = ObjAnchorToLayers && Mapper->IsLayerValid(o.Layer) ? o.Layer : -1;
  return Meets(Ordered(a.x, a.y, b.x, b.y), Mapper->VisibleArea(l));
}

// Draws one object in one pass and tells whether it got as far as drawing. On True, plim and
// pwidth describe the area touched, in target pixels multiplied by Scale. True is also returned
// when the OnBeforeDrawObject hook did the drawing itself.
bool TIEVectPainter::PaintObject(TIEVObject& Obj, int32_t hobj, bool UseROICanvas, bool BlendBitmap, int32_t Layer,
                                 bool AlphaPass, int32_t Scale, bool ToScreen, bool OnlyVisible, TIEBitmap* Target) {
  if (AllObjectsHidden || !Target || Target->Width() <= 0 || Target->Height() <= 0) return false;
  if (ObjAnchorToLayers) {
    // Layer -1 stands for the object's own layer and so lets it through. Any other value keeps
    // just the objects of that layer.
    if (Layer == -1) Layer = Obj.Layer;
    if (Obj.Layer != Layer) return false;
  }
  Scale = std::max(Scale, 1);
  // The mapper's zoom is a percentage, turned into a factor here. Scale goes into the factors as
  // well, so pens, fonts and arrow heads grow along with the coordinates.
  double zx = ToScreen && Mapper ? Mapper->ZoomX() / 100 : 1.0, zy = ToScreen && Mapper ? Mapper->ZoomY() / 100 : 1.0;
  if (Scale > 1) zx *= Scale, zy *= Scale;
  const TIEPoint p1 = MapPoint(Obj.x1, Obj.y1, Obj.Layer, ToScreen, Scale);
  const TIEPoint p2 = MapPoint(Obj.x2, Obj.y2, Obj.Layer, ToScreen, Scale);
  // The pixel after the far corner is mapped too, for zoomed bitmaps. A bitmap over columns 0..9
  // at zoom 200 would end at 18 by its own corner; mapping 10 to 20 and taking one off ends it at
  // 19, so the last source pixel gets its full width.
  const TIEPoint p2e = MapPoint(Sat(int64_t(Obj.x2) + 1), Sat(int64_t(Obj.y2) + 1), Obj.Layer, ToScreen, Scale);
  TIERect m{p1.x, p1.y, p2.x, p2.y};
  if (Obj.Kind == iekBITMAP && (zx != 1 || zy != 1)) m.Right = p2e.x - 1, m.Bottom = p2e.y - 1;

  // This changes the record itself, not a working copy: a highlighted box keeps pen width 1
  // afterwards.
  if (Obj.BoxHighlight) Obj.PenWidth = 1;
  // The cap of 1048576 keeps a huge pen at a high zoom from swamping the later sums made with the
  // pen width.
  const int32_t pw = std::min(DrawnPenWidth(Obj.PenWidth, zx, zy), 1 << 20);
  if (AlphaPass) Target->SetCanvasCurrentAlpha(-1);

  // Starts inside out so that the first point grown into it sets every side. It is reset before
  // the visibility exits, so an object that is turned down does not keep its former extent.
  Obj.plim = {2000000000, 2000000000, -2000000000, -2000000000};
  Obj.pwidth = pw;
  if (!Obj.HasStyle(ievsVisible)) return false;
  if (OnlyVisible && Mapper) {
    const int32_t l = ObjAnchorToLayers && Mapper->IsLayerValid(Obj.Layer) ? Obj.Layer : -1;
    TIERect v = Mapper->VisibleArea(l);
    // The box above is already multiplied by Scale, so the visible area has to be as well before
    // the two are compared.
    v = {Sat(int64_t(v.Left) * Scale), Sat(int64_t(v.Top) * Scale), Sat(int64_t(v.Right) * Scale),
         Sat(int64_t(v.Bottom) * Scale)};
    if (!Meets(Ordered(m.Left, m.Top, m.Right, m.Bottom), v)) return false;
  }

  const bool aa = fPassAntialias && !(FastDrawing && ObjEnableFastDrawing);
  std::unique_ptr<TIECanvas> canvas;
  // A canvas limited to the object's area suits the colour pass of shapes that draw through the
  // canvas and stay near their box. Highlights and bitmaps write the target's pixels themselves
  // and gain nothing from it.
  const bool roi = UseROICanvas && !AlphaPass && Target->PixelFormat() == ie24RGB && !Obj.BoxHighlight &&
                   Obj.Kind != iekBITMAP && Obj.Kind != iekLINELABEL && !Obj.MemoHasBitmap &&
                   // Texts, labels and measures reach beyond the box.
                   Obj.Kind != iekTEXT && Obj.Kind != iekMEMO && Obj.Kind != iekRULER && Obj.Kind != iekANGLE;
  if (roi) {
    TIERect box = Ordered(m.Left, m.Top, m.Right, m.Bottom);
    // Room for the pen and the arrow heads around the box.
    const double head = std::min(std::max(Obj.ShapeWidth, Obj.ShapeHeight) * std::max(zx, zy), 1e9);
    // The margin is twice the pen width plus the larger arrow head size. A pen of 3 and a 12 x 8
    // head at zoom 2 give 6 + 24 = 30 pixels on each side, then clipped to the target.
    const int64_t g = 2 * int64_t(pw) + (head > 0 ? int64_t(std::ceil(head)) : 0);
    box = {Sat(std::max<int64_t>(int64_t(box.Left) - g, 0)), Sat(std::max<int64_t>(int64_t(box.Top) - g, 0)),
           Sat(std::min<int64_t>(int64_t(box.Right) + g, Target->Width() - 1)),
           Sat(std::min<int64_t>(int64_t(box.Bottom) + g, Target->Height() - 1))};
    if (box.Left <= box.Right && box.Top <= box.Bottom)
      canvas.reset(CreateROICanvas(Target, box, aa, true));
  }
  // Reached when the limited canvas is not suitable, was not created, or its box fell wholly
  // outside the target.
  if (!canvas) canvas = std::make_unique<TIECanvas>(Target->Canvas(), aa, true);
  TIECanvas* c = canvas.get();
  c->Pen()->SetStyle(Obj.PenStyle);
  c->Pen()->SetWidth(float(pw));
  c->Pen()->SetMode(pmCopy);
  c->Pen()->SetColor(Obj.PenColor);
  // The opacity goes on both pen and brush. The cached routes set it to 255 for the time of their
  // passes, so it is not applied here and again in the merge.
  c->Pen()->SetTransparency(Obj.Transparency);
  c->Brush()->SetTransparency(Obj.Transparency);

  bool handled = false;
  // The hook sees the pen already set up and the box in target pixels. Setting handled replaces
  // the built-in drawing, but OnAfterDrawObject still runs.
  if (OnBeforeDrawObject) OnBeforeDrawObject(hobj, Target, c, m, AlphaPass, handled);
  // The box is part of the extent even when the hook drew the object; the cached routes would
  // otherwise find no area to merge.
  Grow(Obj.plim, m.Left, m.Top);
  Grow(Obj.plim, m.Right, m.Bottom);
  if (!handled) {
    // DrawByKind has no handle parameter; it passes this one on for text.
    fPaintingHandle = hobj;
    DrawByKind(Obj, c, m, zx, zy, BlendBitmap, AlphaPass, Scale, ToScreen, Obj.Layer, Target);
    ++ObjDrawed;
  }
  if (OnAfterDrawObject) OnAfterDrawObject(hobj, Target, c, m, AlphaPass, handled);
  return true;
}

// Draws the object into the mapped box M, whose right and bottom edges are inclusive. The colour
// pass and the alpha pass must trace the same geometry here, since the second supplies the
// coverage for the first. Parts that reach outside the box have to be grown into O.plim, or the
// cached routes cut them off.
void TIEVectPainter::DrawByKind(TIEVObject& O, TIECanvas* C, const TIERect& M, double ZoomX, double ZoomY,
                                bool BlendBitmap, bool AlphaPass, int32_t Scale, bool ToScreen, int32_t Layer,
                                TIEBitmap* Target) {
  const int32_t X1 = M.Left, Y1 = M.Top, X2 = M.Right, Y2 = M.Bottom;
  auto brush = [&] {
    C->Brush()->SetColor(O.BrushColor);
    C->Brush()->SetStyle(O.BrushStyle);
  };
  switch (O.Kind) {
    case iekLINE:
    case iekLINELABEL: {
      const int32_t pw = O.pwidth;
      C->Pen()->SetLineJoin(ieljRound);
      const bool aa = fPassAntialias && !(FastDrawing && ObjEnableFastDrawing);
      if (pw > 1) {
        // A wide line is a solid pen with round ends and joins.
        if (!RasterStroke(C, std::vector<TIEPoint>{{X1, Y1}, {X2, Y2}}, false, true, pw, O.PenColor, O.Transparency, aa)) {
          // The canvas fallback makes the pen solid for the line alone. The object's style is put
          // back because the arrow heads below are outlined with the same pen.
          const TIEPenStyle ps = C->Pen()->Style();
          C->Pen()->SetStyle(psSolid);
          C->DrawLine(X1, Y1, X2, Y2);
          C->Pen()->SetStyle(ps);
        }
      } else {
        C->DrawLine(X1, Y1, X2, Y2);
      }
      brush();
      // The heads take the line's colour for their outline at pen width 1, so a wide pen
      // does not blunt their tips.
      C->Pen()->SetWidth(1);
      // Head length follows the vertical zoom and head width the horizontal one: a ShapeHeight of
      // 10 at ZoomY 1.5 is drawn 15 long.
      const int32_t len = Coord(O.ShapeHeight * ZoomY), wid = Coord(O.ShapeWidth * ZoomX);
      // The same call serves both ends, with the two points swapped for the second one. O.plim
      // goes along because heads can reach outside the line's box.
      DrawArrowHead(C, O.plim, len, wid, O.BeginShape, {X1, Y1}, {X2, Y2});
      DrawArrowHead(C, O.plim, len, wid, O.EndShape, {X2, Y2}, {X1, Y1});
      if (O.Kind == iekLINELABEL) DrawLineLabel(O, C, M, ZoomY, ToScreen, Scale);
      break;
    }
    case iekBOX:
      brush();
      C->Pen()->SetLineJoin(ieljMiter);
      if (O.BoxHighlight) {
        // Every pixel of the box takes the brush colour's channels ANDed in (set in the
        // alpha pass); an 8-bit plane takes the red component.
        const int32_t l = std::max(std::min(X1, X2), 0), t = std::max(std::min(Y1, Y2), 0);
        // The rows and columns are clipped to the target because the loop writes scan lines
        // directly. A box wholly outside leaves the loops empty.
        const int32_t r = std::min(std::max(X1, X2), Target->Width() - 1);
        const int32_t b = std::min(std::max(Y1, Y2), Target->Height() - 1);
        const TColor bc = AlphaPass ? AlphaGray(O.Transparency) : O.BrushColor;
        const uint8_t cr = GetRValue(bc), cg = GetGValue(bc), cb = GetBValue(bc);
        for (int32_t y = t; y <= b; ++y) {
          uint8_t* row = Target->ScanLine(y);
          for (int32_t x = l; x <= r; ++x) {
            if (Target->PixelFormat() == ie24RGB) {
              // The bytes of a 24-bit pixel lie in the order blue, green, red.
              uint8_t* px = row + int64_t(x) * 3;
              // A yellow brush (255, 255, 0) turns white paper yellow and leaves black text black.
              // The alpha pass stores its gray outright, as there is nothing beneath to combine
              // with.
              if (AlphaPass) px[0] = cb, px[1] = cg, px[2] = cr;
              else px[0] &= cb, px[1] &= cg, px[2] &= cr;
            } else if (Target->PixelFormat() == ie8g) {
              row[x] = cr;
            }
          }
        }
      } else {
        // Rectangle leaves out its right and bottom edge while the box includes them, hence the
        // +1, saturated so a coordinate at the integer limit does not overflow.
        C->Rectangle(X1, Y1, Sat(int64_t(X2) + 1), Sat(int64_t(Y2) + 1));
      }
      break;
    case iekELLIPSE:
      brush();
      C->Ellipse(X1, Y1, Sat(int64_t(X2) + 1), Sat(int64_t(Y2) + 1));
      break;
    case iekARC: {
      brush();
      const double rx = (double(X2) - X1) / 2, ry = (double(Y2) - Y1) / 2;
      // The angles are in radians and y grows downwards. In a box from 0 to 100, angle 0 gives the
      // point (100, 50) and Pi / 2 gives (50, 100), the bottom.
      const int32_t sx = Coord(Coord(rx + std::cos(O.a1) * rx) + double(X1));
      const int32_t sy = Coord(Coord(ry + std::sin(O.a1) * ry) + double(Y1));
      const int32_t ex = Coord(Coord(rx + std::cos(O.a2) * rx) + double(X1));
      const int32_t ey = Coord(Coord(ry + std::sin(O.a2) * ry) + double(Y1));
      // An angle that is not finite has no direction, so no arc is drawn.
      if (!std::isfinite(O.a1) || !std::isfinite(O.a2)) break;
      bool done = false;
      if (O.PenStyle == psSolid && C->UsesGDIPlus()) {
        // Counter-clockwise on the screen from the start point's direction to the end
        // point's; the same point twice is the whole ellipse.
        const double cx = (double(X1) + X2) / 2, cy = (double(Y1) + Y2) / 2;
        // The directions are taken again from the rounded end points about the box centre, in
        // degrees.
        const double from = std::atan2(sy - cy, sx - cx) * 180 / Pi, to = std::atan2(ey - cy, ex - cx) * 180 / Pi;
        double sweep = std::fmod(from - to, 360.0);
        // Brings the sweep into the range above 0 up to 360. From 0 to 90 the difference is -90,
        // which becomes 270 and is drawn backwards as -270; equal directions give 0 and become the
        // full 360.
        if (sweep <= 0) sweep += 360;
        IERaster::TContour arc;
        IERaster::AppendArc(arc, X1, Y1, double(X2) - X1, double(Y2) - Y1, from, -sweep);
        const bool aa = fPassAntialias && !(FastDrawing && ObjEnableFastDrawing);
        done = RasterStroke(C, arc, false, false, O.pwidth, O.PenColor, O.Transparency, aa);
      }
      // Serves styled pens and canvases without the anti-aliased layer, or a surface the stroke
      // could not reach.
      if (!done) C->Arc(X1, Y1, Sat(int64_t(X2) + 1), Sat(int64_t(Y2) + 1), sx, sy, ex, ey);
      break;
    }
    case iekBITMAP:
      brush();
      DrawBitmapObject(O, C, M, BlendBitmap, Target);
      break;
    case iekPOLYLINE: {
      brush();
      C->Pen()->SetLineJoin(ieljRound);
      const int32_t n = O.PolyPointsCount();
      // A base box that is a single point in both directions gives no frame to map the vertices
      // from. One that is flat in a single direction is still drawn.
      if (n == 0 || (O.PolyBaseX1 == O.PolyBaseX2 && O.PolyBaseY1 == O.PolyBaseY2)) break;
      O.DrawnPoints.resize(size_t(n));
      for (int32_t i = 0; i < n; ++i) {
        const TIEPoint v = TIEVectObjects::PolylineVertex(O, i);
        // PolylineVertex places the vertex in the object's box in bitmap coordinates, then
        // MapPoint takes it to the target. The result stays in the object after painting.
        O.DrawnPoints[size_t(i)] = MapPoint(v.x, v.y, Layer, ToScreen, Scale);
        // Vertices can lie outside the object's box, so each one widens the painted extent.
        Grow(O.plim, O.DrawnPoints[size_t(i)].x, O.DrawnPoints[size_t(i)].y);
      }
      const bool aa = fPassAntialias && !(FastDrawing && ObjEnableFastDrawing);
      if (O.PenStyle == psSolid && C->UsesGDIPlus()) {
        // The fill first, then the whole pen over it with round joins.
        if (O.PolyClosed && O.BrushStyle == bsSolid) {
          IERaster::TContour c;
          for (const TIEPoint& q : O.DrawnPoints) c.push_back({double(q.x), double(q.y)});
          // The alternate rule leaves areas enclosed twice empty, such as the middle of a
          // five-pointed star drawn in one stroke.
          RasterFill(C, {c}, IERaster::frAlternate, O.BrushColor, O.Transparency, aa);
        } else if (O.PolyClosed && O.BrushStyle != bsClear) {
          // Patterned brushes need the canvas's polygon. Its pen is switched off meanwhile,
          // because the outline follows as a separate stroke and a translucent pen would otherwise
          // cover its pixels twice.
          const TIEPenStyle ps = C->Pen()->Style();
          C->Pen()->SetStyle(psClear);
          C->Polygon(O.DrawnPoints);
          C->Pen()->SetStyle(ps);
        }
        RasterStroke(C, O.DrawnPoints, O.PolyClosed, false, O.pwidth, O.PenColor, O.Transparency, aa);
      } else if (O.PolyClosed) {
        C->Polygon(O.DrawnPoints);
      } else {
        C->Polyline(O.DrawnPoints);
      }
      // Brings the stored points back to unscaled target pixels, so they read the same whichever
      // route painted the object: (41, 20) at scale 2 becomes (20, 10).
      if (Scale > 1)
        for (TIEPoint& p : O.DrawnPoints) p = {p.x / Scale, p.y / Scale};
      break;
    }
    case iekEXTENDED:
      brush();
      // An extended object gets the target bitmap rather than the canvas, along with the pass
      // flag, so it has to supply both its colours and its alpha.
      if (O.extendedObject.get()) O.extendedObject.get()->Draw(Target, X1, Y1, X2, Y2, AlphaPass, ZoomX, ZoomY);
      break;
    case iekTEXT:
    case iekMEMO: {
      C->Pen()->SetLineJoin(ieljMiter);
      brush();
      // The memo's background goes beneath the text, and in the colour pass only.
      if (O.Kind == iekMEMO && O.MemoHasBitmap && !AlphaPass) DrawBitmapObject(O, C, M, BlendBitmap, Target);
      DrawTextObject(C, O, fPaintingHandle, X1, Y1, X2, Y2, false, O.plim, AlphaPass, ZoomX, ZoomY);
      break;
    }
    case iekRULER: {
      C->Pen()->SetLineJoin(ieljMiter);
      brush();
      double cx = 0, cy = 0;
      IEMeasureCoefs(O.RulerUnit, DpiX, DpiY, ScaleFactor, cx, cy);
      // The length is measured on the stored coordinates, not the mapped ones, so zooming does not
      // change the figure shown. A ruler spanning 300 x 400 pixels at 0.1 unit per pixel measures
      // sqrt(30 * 30 + 40 * 40) = 50.
      const double len = std::sqrt(std::pow(std::abs(double(O.x2) - O.x1) * cx, 2) +
                                   std::pow(std::abs(double(O.y2) - O.y1) * cy, 2));
      DrawRuler(C, X1, Y1, X2, Y2, O.LogFont.value_or(TIELogFontW()), O.plim, ZoomX, ZoomY, O.RulerType, O.PenWidth,
                O.PenColor, O.RulerUnit, len);
      break;
    }
    case iekANGLE:
      C->Pen()->SetLineJoin(ieljMiter);
      brush();
      // The angle's points are passed unmapped, so the layer, the scale and the ToScreen flag have
      // to go with them.
      DrawAngle(C, O.AnglePoints, Layer, O.LogFont.value_or(TIELogFontW()), ZoomY, Scale, ToScreen, O.plim,
                O.PenWidth, O.PenColor);
      break;
    default:
      break;
  }
}

// Draws the text label at one end of the line and records its box for the hit test. The font must
// be selected before the text is measured, and the box placed before the alignment offsets are
// worked out.
void TIEVectPainter::DrawLineLabel(TIEVObject& O, TIECanvas* C, const TIERect& M, double ZoomY, bool ToScreen,
                                   int32_t Scale) {
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  if (!O.Text || O.Text->empty() || !pc) return;
  PlatformFonts::TLogFont lf;
  const TIELogFontW f = O.LogFont.value_or(TIELogFontW());
  lf.Height = Coord(f.lfHeight * ZoomY);
  lf.Width = f.lfWidth, lf.Escapement = f.lfEscapement, lf.Orientation = f.lfOrientation;
  lf.Weight = f.lfWeight, lf.Italic = f.lfItalic, lf.Underline = f.lfUnderline, lf.StrikeOut = f.lfStrikeOut;
  lf.CharSet = f.lfCharSet;
  static const uint8_t quality[] = {4, 5, 6, 0, 1, 3, 2};  // by TIEFontQuality
  // A value beyond the table falls back to 0 instead of reading past its end.
  lf.Quality = O.FontQuality < 7 ? quality[O.FontQuality] : 0;
  // A face name that fills all 32 units has no terminator, so the scan has to stop at 32.
  size_t n = 0;
  while (n < 32 && f.lfFaceName[n]) ++n;
  lf.FaceName = EncodingTools::UTF16ToUTF8(std::u16string_view(f.lfFaceName, n));
  // The platform canvas outlives this call and is shared by later drawing, so its font and colour
  // are kept here and put back at the end.
  const PlatformFonts::HFONT oldFont = pc->Font();
  const uint32_t oldColor = pc->FontColor();
  pc->SetFont(PlatformFonts::CreateFontIndirect(lf));
  pc->SetFontColor(O.PenColor & 0xFFFFFF);
  const std::string text = EncodingTools::UTF16ToUTF8(*O.Text);
  const TIEPoint ext = C->TextExtent(text);
  const int32_t cx = ext.x, cy = ext.y;
  const bool atEnd = O.LabelPosition == ielEnd;
  // The label hangs on point p, and o is the line's other end, which tells the side facing away
  // from the line.
  const int32_t px = atEnd ? M.Right : M.Left, py = atEnd ? M.Bottom : M.Top;
  const int32_t ox = atEnd ? M.Left : M.Right, oy = atEnd ? M.Top : M.Bottom;
  // For a line from (100, 50) to (300, 80) with a 40 x 12 label at its start, p lies left of and
  // above o, so the label goes to (60, 38) and its far corner meets the line at (100, 50).
  const int32_t left = Sat(int64_t(px) - (px < ox ? cx : 0)), top = Sat(int64_t(py) - (py < oy ? cy : 0));
  const int32_t right = Sat(int64_t(left) + cx), bottom = Sat(int64_t(top) + cy);
  // The font's escapement is in tenths of a degree: 450 means 45 degrees.
  const double r = f.lfEscapement / 10.0 * Pi / 180;
  // Half the difference between the label's height and the vertical reach of the turned text. At
  // angle 0 it is 0, as are the horizontal offsets below, because the label is exactly as large as
  // the text; they matter for turned text.
  const int32_t vOff = Coord((bottom - top) - std::cos(r) * cy + std::sin(r) * cx) / 2;
  int32_t hOff;
  switch (O.TextAlign) {
    case iejLeft: hOff = std::abs(Coord(std::sin(r) * cy)); break;
    case iejRight: hOff = Coord((right - left) - std::cos(r) * cx); break;
    default: hOff = Coord((right - left) - std::cos(r) * cx - std::sin(r) * cy) / 2; break;
  }
  C->Brush()->SetColor(O.LabelBrushColor);
  C->Brush()->SetStyle(O.LabelBrushStyle);
  // Without a border the shape is still drawn, with a clear pen, so the label keeps its
  // background.
  C->Pen()->SetStyle(O.LabelBorder != ielNone ? psSolid : psClear);
  C->Pen()->SetColor(O.PenColor);
  C->Pen()->SetWidth(1);
  if (O.LabelBorder == ielRoundRect) {
    C->RoundRect(left, top, right + 1, bottom + 1, 10, 10);
  } else if (O.LabelBorder == ielEllipse) {
    // The ellipse is extended by a text height above and below so that its curve leaves room for
    // the corners of the text. The extent is grown to match, as this goes beyond the label's box.
    C->Ellipse(left, top - cy, right + 1, bottom + cy + 1);
    Grow(O.plim, left, top - cy);
    Grow(O.plim, right, bottom + cy);
  } else {
    C->Rectangle(left, top, right + 1, bottom + 1);
  }
  // The background is already painted, so the text is drawn with a clear brush and does not cover
  // it or the border again.
  C->Brush()->SetStyle(bsClear);
  C->TextRectEx({left, top, right, bottom}, left + hOff, top + vOff, text);
  Grow(O.plim, left, top);
  Grow(O.plim, right, bottom);
  // The box in bitmap coordinates of the object's layer, for the hit test.
  auto back = [&](int32_t v, bool X) {
    // Undoes MapPoint in reverse order: first the scale, then the view mapping with the layer
    // chosen by the same rule.
    const int32_t s = v / std::max(Scale, 1);
    if (!ToScreen || !Mapper) return s;
    const int32_t l = ObjAnchorToLayers && Mapper->IsLayerValid(O.Layer) ? O.Layer : -1;
    return X ? Mapper->XScr2Bmp(s, l) : Mapper->YScr2Bmp(s, l);
  };
  O.DrawnLabelBox = {back(left, true), back(top, false), back(right, true), back(bottom, false)};
  pc->SetFont(oldFont);
  pc->SetFontColor(oldColor);
}

// Draws the object's border and then its bitmap inside it, writing the target's pixels directly.
// An object whose slot holds no usable bitmap draws nothing, not even the border.
void TIEVectPainter::DrawBitmapObject(TIEVObject& O, TIECanvas* C, TIERect Box, bool BlendBitmap,
                                      TIEBitmap* Target) {
  (void)C;
  TIEBitmap* bmp = fObjects.SlotBitmap(O.BitmapIdx);
  if (!bmp || bmp->Width() <= 0 || bmp->Height() <= 0) return;
  Box = Ordered(Box.Left, Box.Top, Box.Right, Box.Bottom);
  const bool rgb = Target->PixelFormat() == ie24RGB;
  if (O.BitmapBorder && O.pwidth > 0) {
    // Rings of the pen width just inside the box, the outermost on its edge.
    const int64_t w = O.pwidth;
    // Only the loop's range is clipped. The ring test uses the unclipped box, so a box partly
    // outside the target does not get a border along the target's edge.
    const int32_t l = std::max(Box.Left, 0), t = std::max(Box.Top, 0);
    const int32_t r = std::min(Box.Right, Target->Width() - 1), b = std::min(Box.Bottom, Target->Height() - 1);
    const TRGB pc = MakeRGB(GetRValue(O.PenColor), GetGValue(O.PenColor), GetBValue(O.PenColor));
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) {
        // With a box from 0 to 99 and a width of 3, columns 0..2 and 97..99 belong to the ring.
        const bool ring = x < Box.Left + w || x > Box.Right - w || y < Box.Top + w || y > Box.Bottom - w;
        if (!ring) continue;
        if (rgb) Target->SetPixels_ie24RGB(x, y, pc);
        else if (Target->PixelFormat() == ie8g) Target->SetPixels_ie8(x, y, GetRValue(O.PenColor));
        // Bitmap objects get no alpha pass in the caches, so the border has to make its own pixels
        // opaque.
        if (Target->HasAlphaChannel()) Target->AlphaChannel()->SetPixels_ie8(x, y, 255);
      }
    // The bitmap is fitted into what the border leaves free.
    Box = {Sat(Box.Left + w), Sat(Box.Top + w), Sat(Box.Right - w), Sat(Box.Bottom - w)};
    Grow(O.plim, Box.Left - int32_t(w), Box.Top - int32_t(w));
  }
  // A border thicker than half the box leaves no room for the bitmap. On a target that is not
  // 24-bit the work ends with the border.
  if (Box.Right < Box.Left || Box.Bottom < Box.Top || !rgb) return;
  const int32_t dw = Sat(int64_t(Box.Right) - Box.Left + 1), dh = Sat(int64_t(Box.Bottom) - Box.Top + 1);
  const int32_t filter = VStable > 0 ? int32_t(rfNone) : int32_t(BitmapResampleFilter);
  // Drawn straight, the bitmap is blended over what lies beneath. A bitmap object on its way into
  // a cache is stretched in instead, and the blending happens when the cache is merged.
  if (BlendBitmap)
    bmp->RenderToTIEBitmapEx(Target, Box.Left, Box.Top, dw, dh, 0, 0, bmp->Width(), bmp->Height(), O.Transparency,
                             filter, ielNormal, 1.0);
  else
    bmp->StretchRectTo(Target, Box.Left, Box.Top, dw, dh, 0, 0, bmp->Width(), bmp->Height(), filter, O.Transparency,
                       1.0);
}

// Paints the object on its own into a cache with an alpha plane, then merges the touched area into
// the target with the object's blend operation. The cache is kept between objects and calls;
// fCacheDirty records which part has to be cleared before the next use.
void TIEVectPainter::DrawThroughCache(TIEVObject& O, int32_t hobj, bool UseROICanvas, int32_t Layer, bool ToScreen,
                                      bool OnlyVisible, TIEBitmap* Target) {
  const int32_t W = Target->Width(), H = Target->Height();
  if (!fCache || fCache->Width() != W || fCache->Height() != H || fCache->PixelFormat() != ie24RGB) {
    fCache = std::make_unique<TIEBitmap>();
    // When there is no memory for the cache the object is left out, and the next one tries the
    // allocation again.
    if (!fCache->Allocate(W, H, ie24RGB)) {
      fCache.reset();
      return;
    }
    fCache->Fill(0);
    fCache->AlphaChannel()->Fill(0);
    // A left edge beyond the right one means nothing is dirty. A fresh cache has just been filled
    // with zeros.
    fCacheDirty = {0, 0, -1, -1};
  }
  TIEBitmap* alpha = fCache->AlphaChannel();
  // Only where the last object left paint needs clearing.
  if (fCacheDirty.Left <= fCacheDirty.Right && fCacheDirty.Top <= fCacheDirty.Bottom) {
    fCache->FillRect(fCacheDirty.Left, fCacheDirty.Top, fCacheDirty.Right, fCacheDirty.Bottom, 0);
    alpha->FillRect(fCacheDirty.Left, fCacheDirty.Top, fCacheDirty.Right, fCacheDirty.Bottom, 0);
  }
  fCacheDirty = {0, 0, -1, -1};

  if (O.BoxHighlight && Target->PixelFormat() == ie24RGB) {
    // The highlighter works on the image beneath: that part of the target goes first.
    const TIEPoint a = MapPoint(O.x1, O.y1, O.Layer, ToScreen, 1), b = MapPoint(O.x2, O.y2, O.Layer, ToScreen, 1);
    // Both corners are clamped into the target, so the copy below stays within the two bitmaps,
    // which are of equal size.
    const TIERect r = Ordered(std::clamp(a.x, 0, W - 1), std::clamp(a.y, 0, H - 1), std::clamp(b.x, 0, W - 1),
                              std::clamp(b.y, 0, H - 1));
    Target->CopyRectTo(fCache.get(), r.Left, r.Top, r.Left, r.Top, r.Right - r.Left + 1, r.Bottom - r.Top + 1);
    fCacheDirty = r;
  }

  const int32_t t = O.Transparency;
  // The colour pass runs fully opaque. The real opacity reaches the result through the alpha
  // plane, and the field is restored at the end.
  O.Transparency = 255;
  const bool isBitmap = O.Kind == iekBITMAP && fObjects.SlotBitmap(O.BitmapIdx);
  const bool drew = PaintObject(O, hobj, UseROICanvas, !isBitmap, Layer, false, 1, ToScreen, OnlyVisible, fCache.get());
  if (drew) {
    // The extent holds outline coordinates, and the pen spreads around them: 20..60 with a pen of
    // 3 becomes 17..63, then clamped to the target.
    TIERect area{O.plim.Left - O.pwidth, O.plim.Top - O.pwidth, Sat(int64_t(O.plim.Right) + O.pwidth),
                 Sat(int64_t(O.plim.Bottom) + O.pwidth)};
    area = Ordered(std::clamp(area.Left, 0, W - 1), std::clamp(area.Top, 0, H - 1), std::clamp(area.Right, 0, W - 1),
                   std::clamp(area.Bottom, 0, H - 1));
    if (!isBitmap) {
      // The plane may carry traces of the colour pass; it must hold just what the alpha pass puts
      // there.
      alpha->FillRect(area.Left, area.Top, area.Right, area.Bottom, 0);
      const TColor pc = O.PenColor, bc = O.BrushColor, lc = O.LabelBrushColor, mc = O.MemoBorderColor;
      // With each colour replaced by the gray of the opacity, painting the object again writes its
      // coverage times its opacity. The real colours are put back straight afterwards.
      O.PenColor = O.BrushColor = O.LabelBrushColor = O.MemoBorderColor = AlphaGray(t);
      PaintObject(O, hobj, false, false, Layer, true, 1, ToScreen, OnlyVisible, alpha);
      O.PenColor = pc, O.BrushColor = bc, O.LabelBrushColor = lc, O.MemoBorderColor = mc;
      ClearFaintAlpha(alpha, area);
    } else if (t < 255) {
      // The bitmap brought its own alpha; the object's opacity scales it.
      for (int32_t y = area.Top; y <= area.Bottom; ++y) {
        uint8_t* row = alpha->ScanLine(y);
        // Adding 127 rounds the division to the nearest value: an alpha of 200 at opacity 128
        // gives (25600 + 127) / 255 = 100.
        for (int32_t x = area.Left; x <= area.Right; ++x) row[x] = uint8_t((row[x] * std::max(t, 0) + 127) / 255);
      }
    }
    // The shadow comes after the alpha plane is complete, since it is made for the finished
    // object. The margin returned widens the area to be merged and later cleared.
    if (O.softShadow.Enabled) {
      const TRGB& sc = O.softShadow.ShadowColor;
      const int32_t m = AddSoftShadowRect(fCache.get(), O.softShadow.OffsetX, O.softShadow.OffsetY,
                                          O.softShadow.Radius, O.softShadow.Intensity,
                                          uint32_t(sc.r) << 16 | uint32_t(sc.g) << 8 | sc.b, area.Left, area.Top,
                                          area.Right, area.Bottom);
      area = {std::max(area.Left - m, 0), std::max(area.Top - m, 0), std::min(Sat(int64_t(area.Right) + m), W - 1),
              std::min(Sat(int64_t(area.Bottom) + m), H - 1)};
    }
    // The plane now holds partial values, so it must not pass for fully opaque in the merge.
    alpha->SetFull(false);
    const int32_t aw = area.Right - area.Left + 1, ah = area.Bottom - area.Top + 1;
    // A target with an alpha channel of its own needs the merge that takes both alphas into
    // account; for others the cache is simply rendered over it.
    if (Target->HasAlphaChannel())
      Target->MergeWithAlpha(fCache.get(), area.Left, area.Top, aw, ah, 255, O.BlendOperation, area.Left, area.Top,
                             1.0);
    else
      fCache->RenderToTIEBitmapEx(Target, area.Left, area.Top, aw, ah, area.Left, area.Top, aw, ah, 255, 0,
                                  O.BlendOperation, 1.0);
    // Image pixels copied in for a highlight have to be cleared as well, so the dirty area is the
    // union of both.
    if (fCacheDirty.Left <= fCacheDirty.Right)
      area = {std::min(area.Left, fCacheDirty.Left), std::min(area.Top, fCacheDirty.Top),
              std::max(area.Right, fCacheDirty.Right), std::max(area.Bottom, fCacheDirty.Bottom)};
    fCacheDirty = area;
  } else if (fCacheDirty.Left > fCacheDirty.Right) {
    // Nothing known about where it drew: clear everything next time.
    fCacheDirty = {0, 0, W - 1, H - 1};
  }
  O.Transparency = t;
  if (!drew) fCacheDirty = {0, 0, W - 1, H - 1};
}

// Anti-aliasing without the platform layer: the object is painted at twice the size and each
// target pixel is averaged from four cache pixels. This cache is refilled completely for each
// object and therefore needs no dirty area.
void TIEVectPainter::DrawSupersampled(TIEVObject& O, int32_t hobj, int32_t Layer, bool ToScreen, bool OnlyVisible,
                                      TIEBitmap* Target) {
  // The doubled size is computed in 64 bits. A target too large to double gets no drawing by this
  // route.
  const int64_t W2 = int64_t(Target->Width()) * 2, H2 = int64_t(Target->Height()) * 2;
  if (W2 > INT32_MAX || H2 > INT32_MAX) return;
  if (!fCache2 || fCache2->Width() != W2 || fCache2->Height() != H2) {
    fCache2 = std::make_unique<TIEBitmap>();
    if (!fCache2->Allocate(int32_t(W2), int32_t(H2), ie24RGB)) {
      fCache2.reset();
      return;
    }
  }
  TIEBitmap* c = fCache2.get();
  TIEBitmap* alpha = c->AlphaChannel();
  // The pen colour under the whole plane, so partly covered pixels take no black in.
  c->Fill(O.PenColor & 0xFFFFFF);
  alpha->Fill(0);
  if (O.BoxHighlight && Target->PixelFormat() == ie24RGB) {
    const int32_t W = Target->Width(), H = Target->Height();
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const TRGB p = Target->GetPixels_ie24RGB(x, y);
        // The low bit of k picks the column and the high bit the row: k = 3 is the pixel (2x + 1,
        // 2y + 1). Each image pixel thus fills a 2 x 2 block for the highlighter to work on.
        for (int32_t k = 0; k < 4; ++k) c->SetPixels_ie24RGB(2 * x + (k & 1), 2 * y + (k >> 1), p);
      }
  }
  const int32_t t = O.Transparency;
  O.Transparency = 255;
  const bool isBitmap = O.Kind == iekBITMAP && fObjects.SlotBitmap(O.BitmapIdx);
  // Scale 2 makes PaintObject double coordinates, pen, fonts and heads alike, so extent and pen
  // width come back in cache pixels.
  const bool drew = PaintObject(O, hobj, false, !isBitmap, Layer, false, 2, ToScreen, OnlyVisible, c);
  if (drew) {
    const int32_t pw = O.pwidth;
    TIERect area{O.plim.Left - pw, O.plim.Top - pw, Sat(int64_t(O.plim.Right) + pw), Sat(int64_t(O.plim.Bottom) + pw)};
    if (!isBitmap) {
      const TColor pc = O.PenColor, bc = O.BrushColor, lc = O.LabelBrushColor, mc = O.MemoBorderColor;
      O.PenColor = O.BrushColor = O.LabelBrushColor = O.MemoBorderColor = AlphaGray(t);
      PaintObject(O, hobj, false, false, Layer, true, 2, ToScreen, OnlyVisible, alpha);
      O.PenColor = pc, O.BrushColor = bc, O.LabelBrushColor = lc, O.MemoBorderColor = mc;
    }
    if (O.softShadow.Enabled) {
      const TRGB& sc = O.softShadow.ShadowColor;
      // Offsets and radius are doubled to keep the shadow's size once the cache is halved.
      const int32_t m = AddSoftShadowRect(c, O.softShadow.OffsetX * 2, O.softShadow.OffsetY * 2,
                                          O.softShadow.Radius * 2, O.softShadow.Intensity,
                                          uint32_t(sc.r) << 16 | uint32_t(sc.g) << 8 | sc.b,
                                          std::max(area.Left, 0), std::max(area.Top, 0),
                                          std::min<int32_t>(area.Right, int32_t(W2) - 1),
                                          std::min<int32_t>(area.Bottom, int32_t(H2) - 1));
      area = {area.Left - m, area.Top - m, Sat(int64_t(area.Right) + m), Sat(int64_t(area.Bottom) + m)};
    }
    // Down by two: each target pixel of the area takes its four cache pixels, colours
    // weighted by their alpha.
    const int32_t W = Target->Width(), H = Target->Height();
    // Cache columns 41..80 become target columns 20..40, so a target pixel covered by half at an
    // edge is still included.
    const int32_t l = std::clamp(area.Left / 2, 0, W - 1), tp = std::clamp(area.Top / 2, 0, H - 1);
    const int32_t r = std::clamp(area.Right / 2, 0, W - 1), b = std::clamp(area.Bottom / 2, 0, H - 1);
    if (l <= r && tp <= b) {
      TIEBitmap half;
      if (half.Allocate(r - l + 1, b - tp + 1, ie24RGB)) {
        TIEBitmap* ha = half.AlphaChannel();
        for (int32_t y = tp; y <= b; ++y)
          for (int32_t x = l; x <= r; ++x) {
            int32_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (int32_t k = 0; k < 4; ++k) {
              const int32_t cx = 2 * x + (k & 1), cy = 2 * y + (k >> 1);
              const int32_t a = alpha->GetPixels_ie8(cx, cy);
              const TRGB p = c->GetPixels_ie24RGB(cx, cy);
              // At most 4 * 255 * 255 = 260100, well within 32 bits.
              sa += a, sr += p.r * a, sg += p.g * a, sb += p.b * a;
            }
            // Two opaque pixels with red 200 beside two empty ones give sa = 510 and sr = 102000,
            // hence red 200 and an alpha of 128: the empty ones thin the pixel out without tinting
            // it. With no alpha at all, a cache pixel is taken as it is, which avoids dividing by
            // zero.
            const TRGB q = sa ? MakeRGB(uint8_t((sr + sa / 2) / sa), uint8_t((sg + sa / 2) / sa), uint8_t((sb + sa / 2) / sa))
                              : c->GetPixels_ie24RGB(2 * x, 2 * y);
            half.SetPixels_ie24RGB(x - l, y - tp, q);
            ha->SetPixels_ie8(x - l, y - tp, uint8_t((sa + 2) / 4));
          }
        ha->SetFull(false);
        if (Target->HasAlphaChannel())
          Target->MergeWithAlpha(&half, l, tp, r - l + 1, b - tp + 1, 255, O.BlendOperation, 0, 0, 1.0);
        else
          half.RenderToTIEBitmapEx(Target, l, tp, r - l + 1, b - tp + 1, 0, 0, r - l + 1, b - tp + 1, 255, 0,
                                   O.BlendOperation, 1.0);
      }
    }
  }
  O.Transparency = t;
}

// Draws one object, or the whole drawing order from the bottom up, choosing the route for each.
// Objects outside the view are skipped when drawing to the screen; in bitmap coordinates that test
// is off.
void TIEVectPainter::DrawObjects(bool ToBitmapCoords, TIEBitmap* Target, bool UseROICanvas, int32_t Layer,
                                 int32_t hobj, bool Antialias) {
  if (AllObjectsHidden || !Target || Target->Width() <= 0 || Target->Height() <= 0) return;
  // PaintObject and DrawByKind read this instead of taking a parameter, so it must be set before
  // the loop.
  fPassAntialias = Antialias;
  const bool toScreen = !ToBitmapCoords;
  // Without the anti-aliased layer the platform pens know no opacity: a translucent object
  // always goes through the cache, whose alpha pass carries it, and with ObjGraphicRender
  // every object does.
  const bool layer = IsGDIPlusAvailable();
  const bool noLayer = ObjGraphicRender && !layer;
  std::vector<int32_t> handles;
  // The order is copied, so a drawing hook that rearranges the objects does not upset the loop. A
  // handle removed in the meantime makes GetObj raise.
  if (hobj == IEV_ALL) handles = fObjects.DrawOrder();
  else handles.push_back(hobj == IEV_LAST ? fObjects.HeapCount() - 1 : hobj);
  // Shapes drawn straight share one exchange between the bitmap and its drawing surface
  // (the surface is brought up to date once and written back once), instead of one per
  // drawing call. Objects that write the bitmap's pixels themselves end the batch first.
  PlatformCanvas::TCanvas* batch = nullptr;
  auto endBatch = [&] {
    if (batch && batch->OnChange) batch->OnChange(batch);
    batch = nullptr;
  };
  // Closes an open batch on each way out, an exception from GetObj included. endBatch clears the
  // pointer, so running it again does no harm.
  struct TEnd {
    std::function<void()> F;
    ~TEnd() { F(); }
  } atEnd{endBatch};
  for (int32_t h : handles) {
    TIEVObject& o = fObjects.GetObj(h);
    // Straight drawing suits plain objects on a target without alpha: no shadow, highlight or
    // special blending, and no translucent text. Fast drawing and targets that are not 24-bit go
    // straight regardless, as the caches are merged as 24-bit images.
    bool direct = (!o.softShadow.Enabled && !o.BoxHighlight &&
                         (o.Transparency >= 255 || (o.Kind != iekTEXT && o.Kind != iekMEMO)) &&
                         o.BlendOperation == ielNormal && !Target->HasAlphaChannel()) ||
                        (FastDrawing && ObjEnableFastDrawing) || Target->PixelFormat() != ie24RGB;
    if ((noLayer || (!layer && o.Transparency < 255)) && !(FastDrawing && ObjEnableFastDrawing) &&
        Target->PixelFormat() == ie24RGB)
      direct = false;
    const bool ownPixels = o.BoxHighlight || o.Kind == iekBITMAP || o.Kind == iekEXTENDED || o.MemoHasBitmap;
    if (direct && !UseROICanvas && !ownPixels) {
      if (!batch) {
        batch = Target->Canvas();
        if (batch->OnChanging) batch->OnChanging(batch);
      }
    } else {
      // Cached and limited-canvas drawing also ends the batch, since the shapes drawn so far must
      // be in the bitmap before something is merged over them.
      endBatch();
    }
    if (direct) PaintObject(o, h, UseROICanvas, true, Layer, false, 1, toScreen, toScreen, Target);
    else if (noLayer && Antialias && !(FastDrawing && ObjEnableFastDrawing))
      DrawSupersampled(o, h, Layer, toScreen, toScreen, Target);
    else DrawThroughCache(o, h, UseROICanvas, Layer, toScreen, toScreen, Target);
  }
}

// Renders at full quality into a bitmap, in bitmap coordinates. The two view settings it changes
// on the way are restored on return and on an exception.
void TIEVectPainter::DrawOneObjectToBitmap(int32_t hobj, TIEBitmap* Target, bool Antialias,
                                           bool AdaptBitmapPixelFormat) {
  if (!Target) return;
  const bool render = ObjGraphicRender, fast = FastDrawing;
  // Makes a system without the anti-aliased layer use the supersampled route. Fast drawing is
  // switched off because it would bypass both caches.
  if (Antialias) ObjGraphicRender = true;
  FastDrawing = false;
  try {
    // A bitmap without a format yet is left alone here; the allocation below gives it one.
    if (AdaptBitmapPixelFormat && Target->PixelFormat() != ie24RGB && Target->PixelFormat() != ienull)
      Target->SetPixelFormat(ie24RGB);
    if (Target->Width() == 0 || Target->Height() == 0) {
      const TIERect e = fObjects.ObjectsExtents();
      const TIEPixelFormat pf = Target->PixelFormat() == ienull ? ie24RGB : Target->PixelFormat();
      // An empty target is sized by all objects, even when a single one is drawn. The extents
      // already lie one past the largest coordinate and one more is added: objects reaching x = 99
      // give a width of 101. Without objects the target stays empty and nothing is drawn.
      if (e.Right > 0 && e.Bottom > 0) Target->Allocate(Sat(int64_t(e.Right) + 1), Sat(int64_t(e.Bottom) + 1), pf);
    }
    DrawObjects(true, Target, true, -1, hobj, Antialias);
  } catch (...) {
    ObjGraphicRender = render;
    FastDrawing = fast;
    throw;
  }
  ObjGraphicRender = render;
  FastDrawing = fast;
}

void TIEVectPainter::DrawObjectsToBitmap(TIEBitmap* Target, bool Antialias, bool AdaptBitmapPixelFormat) {
  DrawOneObjectToBitmap(IEV_ALL, Target, Antialias, AdaptBitmapPixelFormat);
}
