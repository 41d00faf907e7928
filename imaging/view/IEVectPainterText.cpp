// Text objects: straight, turned and auto-sized single-line texts, texts laid along a
// curve (one character at a time, each turned along the curve), memos laid out and painted
// by the text control, the box fitted to a text, and the curves texts follow.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "framework/EncodingTools.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ietextc.h"
#include "platform/Canvas.h"
#include "platform/Fonts.h"

namespace {

using IEVectMath::Pi;
using IEVectMath::Coord;
using IEVectMath::Sat;
using IEVectMath::Grow;

// lfQuality by TIEFontQuality.
uint8_t QualityOf(TIEFontQuality Q) {
  static const uint8_t quality[] = {4, 5, 6, 0, 1, 3, 2};
  // A value past the seven entries gets 0, so the table is not read beyond its end.
  return Q < 7 ? quality[Q] : 0;
}

// The scan stops at the first zero or after 32 units, so a name that fills the field without a
// terminator still ends there.
std::string FaceOf(const TIELogFontW& F) {
  size_t n = 0;
  while (n < 32 && F.lfFaceName[n]) ++n;
  return EncodingTools::UTF16ToUTF8(std::u16string_view(F.lfFaceName, n));
}

// The object's font height at a zoom: the stored height scaled, or the box's height for 0.
int32_t TextHeight(const TIELogFontW& F, double ZoomY, int32_t BoxHeight) {
  // At least 1, so a flat box does not hand on a height of 0.
  if (F.lfHeight == 0) return std::max(BoxHeight, 1);
  // The sign is kept: a stored -12 at zoom 1.5 gives -18.
  return Coord(std::clamp(double(F.lfHeight) * ZoomY, -1e5, 1e5));
}

// Selects a font into the platform canvas and restores the previous one and its colour.
class TFontScope {
 public:
  // A null canvas turns the whole scope into a no-op, including the later restore.
  TFontScope(PlatformCanvas::TCanvas* C, PlatformFonts::HFONT Font, TColor Color) : fC(C) {
    if (!fC) return;
    fOld = fC->Font();
    fOldColor = fC->FontColor();
    fC->SetFont(Font);
    fC->SetFontColor(Color & 0xFFFFFF);
  }
  // Replaces the font only. The saved font is left alone, so the destructor still restores what
  // was selected before the scope began.
  void Set(PlatformFonts::HFONT Font) {
    if (fC) fC->SetFont(Font);
  }
  ~TFontScope() {
    if (!fC) return;
    fC->SetFont(fOld);
    fC->SetFontColor(fOldColor);
  }
  TFontScope(const TFontScope&) = delete;
  TFontScope& operator=(const TFontScope&) = delete;

 private:
  PlatformCanvas::TCanvas* fC;
  PlatformFonts::HFONT fOld = 0;
  uint32_t fOldColor = 0;
};

}  // namespace

// Height and angle come from the caller, not from F: the height is already zoomed, and a curved
// text needs a different angle for each turn. Escapement is in tenths of a degree.
uint32_t IEVectCreateFont(const TIELogFontW& F, int32_t Height, int32_t Escapement, uint8_t Quality) {
  PlatformFonts::TLogFont lf;
  lf.Height = Height;
  lf.Width = F.lfWidth;
  lf.Escapement = Escapement;
  lf.Orientation = Escapement;
  lf.Weight = F.lfWeight;
  lf.Italic = F.lfItalic, lf.Underline = F.lfUnderline, lf.StrikeOut = F.lfStrikeOut;
  lf.CharSet = F.lfCharSet;
  lf.Quality = Quality;
  lf.FaceName = FaceOf(F);
  return PlatformFonts::CreateFontIndirect(lf);
}

// Takes one of three paths: a memo goes to a text control, a text without a curve is placed in its
// rectangle, and a curved text is walked along its points. With MeasureOnly only the curved path
// does any work, growing Box without painting.
void TIEVectPainter::DrawTextObject(TIECanvas* C, TIEVObject& O, int32_t hobj, int32_t X1, int32_t Y1, int32_t X2,
                                    int32_t Y2, bool MeasureOnly, TIERect& Box, bool AlphaPass, double ZoomX,
                                    double ZoomY) {
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  if (!pc) return;
  const TIELogFontW f = O.LogFont.value_or(TIELogFontW());

  if (O.Kind == iekMEMO) {
    if (MeasureOnly || hobj == TextEditing) return;
    IEViews::TIETextControl tc(nullptr);
    const std::u16string text = O.Text.value_or(std::u16string());
    tc.SetText(text);
    // The memo's formats go to the control and come back afterwards; references that do
    // not fit the text or the list are not used (the control starts from its defaults).
    std::vector<TIECharInfo> formats = std::move(O.TextFormat);
    // Both vectors are moved out, so O has no formatting until the end of this branch puts it
    // back. A return added in between would lose it.
    std::vector<int32_t> refs = std::move(O.TextFormatRef);
    // One reference is needed for each UTF-16 unit, and each must index the list: with two
    // formats, a single reference of 2 rejects them all.
    bool usable = refs.size() == text.size() && !formats.empty();
    for (int32_t r : refs) usable = usable && r >= 0 && size_t(r) < formats.size();
    if (usable) {
      tc.SetTextFormat(formats);
      tc.SetTextFormatRef(refs);
    }
    tc.SetZoom(ZoomY);
    tc.MarginLeft = O.MemoMarginLeft, tc.MarginTop = O.MemoMarginTop;
    tc.MarginRight = O.MemoMarginRight, tc.MarginBottom = O.MemoMarginBottom;
    tc.DefaultFont().Name = FaceOf(f);
    tc.DefaultFont().Height = f.lfHeight;
    tc.DefaultFont().Style = LogFontToFontStyles(&f);
    tc.DefaultFont().Color = O.PenColor;
    tc.DefaultFontBrush() = {O.BrushColor, O.MemoCharsBrushStyle};
    tc.SetDefaultAlign(IEViews::TIEAlignment(O.TextAlign));
    tc.Brush() = {O.BrushColor, O.BrushStyle};
    tc.ForceDefaultColors = AlphaPass;
    tc.IsDrawingAlpha = AlphaPass;
    tc.SetIsFontLocked(O.FontLocked);
    tc.SetAutoSize(O.TextAutoSize);
    tc.SetGlobalLineSpace(O.LineSpace);
    tc.BorderPen() = {O.MemoBorderColor, O.MemoBorderStyle};
    tc.SetGlobalFixedHeight(O.MemoFixedHeight);
    // Only the memo that GetMemoFormattedString is asking about builds its string; ordinary paints
    // skip it.
    tc.WriteFormattedString = hobj == MemoWriteFormattedString;
    tc.Init();
    // The size comes from the stored corners, not the zoomed ones, because the control gets the
    // zoom separately. Corners 10 and 109 give 100. The 64-bit difference cannot overflow.
    const int64_t w = std::abs(int64_t(O.x2) - O.x1) + 1, h = std::abs(int64_t(O.y2) - O.y1) + 1;
    tc.PaintTo(C, std::min(X1, X2), std::min(Y1, Y2), Sat(w), Sat(h));
    if (tc.WriteFormattedString) MemoFormattedString = tc.FormattedString();
    if (usable) {
      O.TextFormat = std::move(tc.TextFormat());
      O.TextFormatRef = std::move(tc.TextFormatRef());
    } else {
      // The control never received these, so the object keeps them unchanged even though they did
      // not fit its text.
      O.TextFormat = std::move(formats);
      O.TextFormatRef = std::move(refs);
    }
    Grow(Box, std::min(X1, X2), std::min(Y1, Y2));
    // Here the size is zoomed: 100 wide at zoom 0.5 from left 20 reaches 70. The cap keeps the
    // rounding within 64 bits before Sat narrows the sum.
    Grow(Box, Sat(std::min(X1, X2) + int64_t(std::llround(std::min(double(w) * std::abs(ZoomX), 4e9)))),
         Sat(std::min(Y1, Y2) + int64_t(std::llround(std::min(double(h) * std::abs(ZoomY), 4e9)))));
    return;
  }

  // The conditional yields a temporary whose life the reference extends, so text16 stays valid to
  // the end of the function.
  const std::u16string& text16 = O.Text ? *O.Text : std::u16string();
  const uint8_t quality = QualityOf(O.FontQuality);
  const int32_t height = TextHeight(f, ZoomY, std::abs(Y2 - Y1));

  if (O.CurvedLen() == 0) {
    if (hobj == TextEditing) {
      // The editor shows the text: only a frame around where it goes.
      if (MeasureOnly) return;
      C->Brush()->SetStyle(bsClear);
      C->Rectangle(X1 - 1, Y1 - 1, Sat(int64_t(X2) + 2), Sat(int64_t(Y2) + 2));
      return;
    }
    if (MeasureOnly) return;
    const std::string text = EncodingTools::UTF16ToUTF8(text16);
    TFontScope font(pc, IEVectCreateFont(f, height, f.lfEscapement, quality), O.PenColor);
    // Measured after the font scope is set up, since the extent depends on the selected font.
    const TIEPoint ext = C->TextExtent(text);
    const double cx = ext.x, cy = ext.y;
    const double r = f.lfEscapement / 10.0 * Pi / 180, cr = std::cos(r), sr = std::sin(r);
    int32_t right = X2, bottom = Y2;
    if (O.TextAutoSize) {
      // The upright box around the turned text: a text of 100 by 20 turned by 90 degrees needs 20
      // across and 100 down.
      right = Coord(X1 + std::abs(cr * cx) + std::abs(sr * cy));
      bottom = Coord(Y1 + std::abs(sr * cx) + std::abs(cr * cy));
    }
    // Centres the turned text vertically. The sine term moves the origin down because a
    // counterclockwise turn makes the text climb from it. In a box 100 high, a text of 60 by 20
    // starts at 40 unturned, and at 80 when turned by 90 degrees, covering 80 up to 20.
    const int32_t vOff = Coord((double(bottom) - Y1) - cr * cy + sr * cx) / 2;
    // Keeps left and right aligned text clear of the frame's pen: width 1 at zoom 2 gives 4. It is
    // 0 without a pen or when widths do not zoom.
    const int32_t penTerm =
        O.PenStyle != psClear && ZoomObjectsWidth ? int32_t(std::lround(std::min(ZoomX * (double(O.PenWidth) + 1), 1e6))) : 0;
    int32_t hOff;
    switch (O.TextAlign) {
      case iejLeft:
        hOff = std::abs(Coord(sr * cy)) + penTerm;
        // True only when the cosine reaches -1, as at an escapement of 1800. The text then runs
        // leftwards from its origin, so the offset is taken from the right edge.
        if (O.MaintainTextAlignmentOnRotate && int32_t(std::trunc(sr)) == 0 && int32_t(std::trunc(cr)) == -1)
          hOff = (right - X1) - hOff;
        break;
      case iejRight: hOff = Coord((double(right) - X1) - cr * cx) - penTerm; break;
      default: hOff = Coord((double(right) - X1) - cr * cx - sr * cy) / 2; break;
    }
    if (O.BrushStyle != bsClear || O.PenStyle != psClear)
      C->Rectangle(X1, Y1, Sat(int64_t(right) + 1), Sat(int64_t(bottom) + 1));
    // Cleared only after the rectangle has used the brush for its fill.
    C->Brush()->SetStyle(bsClear);
    C->TextRectEx({X1, Y1, right, bottom}, Sat(int64_t(X1) + hOff), Sat(int64_t(Y1) + vOff), text);
    Grow(Box, X1, Y1);
    Grow(Box, right, bottom);
    return;
  }

  // Along the curve; the editor of a curved text does not show over it.
  if (hobj == TextEditing && !MeasureOnly) return;
  // Whole code points, so a surrogate pair takes one step on the curve and is drawn as one
  // character.
  const std::u32string text = PlatformFonts::DecodeUtf16(text16);
  if (text.empty()) return;  // nothing to place (and no step to divide the curve by)
  const double W = std::abs(double(X2) - X1), H = std::abs(double(Y2) - Y1);
  const int32_t left = std::min(X1, X2), top = std::min(Y1, Y2);
  double total = 0;
  for (size_t i = 1; i < O.CurvedPos.size(); ++i)
    total += std::hypot(std::abs(O.CurvedPos[i].X - O.CurvedPos[i - 1].X) * W,
                        std::abs(O.CurvedPos[i].Y - O.CurvedPos[i - 1].Y) * H);
  if (!std::isfinite(total)) return;
  // Rounded down so the steps fit the curve: a length of 205 for 12 characters gives 17. If the
  // curve has less than one unit per character the step is 0, and the characters all land on the
  // first point.
  const double step = std::trunc(total / double(text.size()));

  TFontScope font(pc, 0, O.PenColor);
  // A start value outside the usual turns makes the first character create and select a font;
  // until then the scope holds font 0.
  int32_t selectedRot = INT32_MIN;
  PlatformFonts::HFONT hf = 0;
  PlatformFonts::TTextMetrics tm;
  size_t next = 0;
  // Each call consumes one character, so callers must check that next is still inside the text.
  auto place = [&](double px, double py, int32_t rot) {
    if (rot != selectedRot) {
      // A new font only when the turn changes.
      hf = IEVectCreateFont(f, height, rot, quality);
      font.Set(hf);
      PlatformFonts::GetTextMetrics(hf, tm);
      selectedRot = rot;
    }
    const char32_t ch = text[next++];
    const double w = double(PlatformFonts::CharAdvance64(hf, ch)) / 64;
    const double a = rot * Pi / 1800, ca = std::cos(a), sa = std::sin(a);
    // The character is centred on the point with its baseline through it.
    const double x = left + px, y = top + py;
    // From the point, goes back half the width along the baseline and up by the ascent. With width
    // 10, ascent 12 and point (50, 40), this gives (45, 28) unturned and (38, 45) at 900.
    const double tlx = x - w / 2 * ca - tm.Ascent * sa, tly = y + w / 2 * sa - tm.Ascent * ca;
    if (!MeasureOnly) {
      std::u16string one;
      if (ch >= 0x10000) one = {char16_t(0xD800 + ((ch - 0x10000) >> 10)), char16_t(0xDC00 + ((ch - 0x10000) & 0x3FF))};
      else one = {char16_t(ch)};
      const std::string s = EncodingTools::UTF16ToUTF8(one);
      // The huge rectangle keeps characters from being clipped to the object's box, which they may
      // overhang.
      C->TextRectEx({-1000000000, -1000000000, 1000000000, 1000000000}, Coord(std::round(tlx)),
                    Coord(std::round(tly)), s);
    }
    // A square around the point, the same for every turn, instead of the exact turned outline.
    const double reach = std::max(w, double(tm.Height));
    Grow(Box, Coord(x - reach), Coord(y - reach));
    Grow(Box, Coord(x + reach), Coord(y + reach));
  };
  double cxp = O.CurvedPos[0].X * W, cyp = O.CurvedPos[0].Y * H;
  double avail = 0;
  for (size_t i = 1; i < O.CurvedPos.size() && next < text.size(); ++i) {
    const double ex = O.CurvedPos[i].X * W, ey = O.CurvedPos[i].Y * H;
    // Length not yet used carries over, so one step can span several segments shorter than itself.
    avail += std::hypot(std::abs(O.CurvedPos[i].X - O.CurvedPos[i - 1].X) * W,
                        std::abs(O.CurvedPos[i].Y - O.CurvedPos[i - 1].Y) * H);
    while (step <= avail && next < text.size()) {
      // Divides by avail, not the segment's length, because avail includes that carried rest. With
      // 5 left over, a segment of 20 and a step of 10, the point moves 0.4 of the way.
      const double t = avail > 0 ? step / avail : 0;
      const double nx = cxp + (ex - cxp) * t, ny = cyp + (ey - cyp) * t;
      int32_t rot = O.CurvedCharRot;
      // -10 selects turning along the curve; any other value is a fixed angle in tenths of a
      // degree.
      if (rot == -10) {
        const double dX = nx - cxp, dY = ny - cyp;
        // Handles near-vertical steps without dividing by a tiny dX. Screen Y grows downwards, so
        // a negative dY points up and gives 900.
        if (std::abs(dX) < 0.01) rot = dY < 0 ? 900 : 2700;
        else {
          rot = Coord(std::atan(-dY / dX) * 1800 / Pi + 0.5);
          // The arctangent covers only the right half plane, so a leftward step needs another half
          // turn: dX -10 with dY 0 gives about 1800.
          if (dX < 0) rot += 1800;
        }
      }
      place(cxp, cyp, rot);
      cxp = nx, cyp = ny;
      avail -= step;
    }
    cxp = ex, cyp = ey;
  }
}

// Obtains the string as a by-product of painting: the member set here makes DrawTextObject store
// it. The result is empty for other kinds, a failed allocation or a memo being edited.
std::u16string TIEVectPainter::GetMemoFormattedString(int32_t hobj) {
  TIEVObject& o = fObjects.GetObj(hobj);
  MemoWriteFormattedString = hobj;
  MemoFormattedString.clear();
  // Laid out once at zoom 1 on a scratch canvas as large as the memo.
  TIEBitmap scratch;
  // The cap limits only the scratch bitmap; the layout takes its size from the object's own
  // corners.
  const int64_t w = std::min<int64_t>(std::abs(int64_t(o.x2) - o.x1) + 2, 8192);
  const int64_t h = std::min<int64_t>(std::abs(int64_t(o.y2) - o.y1) + 2, 8192);
  std::u16string result;
  if (o.Kind == iekMEMO && scratch.Allocate(int32_t(w), int32_t(h), ie24RGB)) {
    TIECanvas c(scratch.Canvas(), false, false);
    TIERect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    DrawTextObject(&c, o, hobj, 0, 0, int32_t(w) - 2, int32_t(h) - 2, false, box, false, 1, 1);
    result = MemoFormattedString;
  }
  MemoWriteFormattedString = -1;
  MemoFormattedString.clear();
  return result;
}

void TIEVectPainter::StretchTextRect(int32_t hobj) {
  TIEVObject& o = fObjects.GetObj(hobj);
  // Memos and curved texts keep their box.
  if (o.Kind != iekTEXT || o.CurvedLen() > 0) return;
  const TIELogFontW f = o.LogFont.value_or(TIELogFontW());
  const PlatformFonts::HFONT hf =
      IEVectCreateFont(f, TextHeight(f, 1, std::abs(o.y2 - o.y1)), f.lfEscapement, QualityOf(o.FontQuality));
  int32_t cx = 0, cy = 0;
  PlatformFonts::TextExtent(hf, PlatformFonts::DecodeUtf16(o.Text.value_or(std::u16string())), cx, cy);
  o.x2 = Sat(int64_t(o.x1) + cx);
  o.y2 = Sat(int64_t(o.y1) + cy);
  if (hobj != IEV_TEMPLATE && fObjects.OnUpdate) fObjects.OnUpdate();
}

void TIEVectPainter::SetObjTextCurve(int32_t hobj, double x, double y) {
  // Points are fractions of the object's box, which painting multiplies by its width and height.
  fObjects.GetObj(hobj).CurvedPos.push_back({x, y});
  if (hobj != IEV_TEMPLATE && fObjects.OnUpdate) fObjects.OnUpdate();
}

void TIEVectPainter::SetObjTextCurveShape(int32_t hobj, TIECurve Shape, int32_t Phase, bool DForward) {
  std::vector<TDPoint>& c = fObjects.GetObj(hobj).CurvedPos;
  c.clear();
  const double p = Phase * Pi / 180, st = 0.01745329252;
  // Angle 0 is the bottom middle (0.5, 1) and 90 degrees the right middle (1, 0.5), so a falling
  // angle runs clockwise on screen.
  auto round = [&](double t) { c.push_back({std::sin(t) / 2 + 0.5, std::cos(t) / 2 + 0.5}); };
  // Whole steps of one degree from a to b (either way), both ends included.
  auto walk = [&](double a, double b, auto&& put) {
    // st is slightly larger than pi/180, so a full turn rounds down to 359 and yields 360 points,
    // the last one a degree short of b.
    const int32_t n = int32_t(std::floor(std::abs(b - a) / st));
    const double dir = b >= a ? st : -st;
    for (int32_t i = 0; i <= n; ++i) put(a + i * dir, i);
  };
  switch (Shape) {
    case iecEllipse:
      if (DForward) walk(p + 2 * Pi, p, [&](double t, int32_t) { round(t); });
      else walk(p, p + 2 * Pi, [&](double t, int32_t) { round(t); });
      break;
    case iecArc:
      if (DForward) walk(p + Pi / 2, p - Pi / 2, [&](double t, int32_t) { round(t); });
      else walk(p - Pi / 2, p + Pi / 2, [&](double t, int32_t) { round(t); });
      break;
    case iecCosine:
      // The index runs from 0 to 359, so x goes from 1/360 to exactly 1. A different point count
      // from walk would need a different divisor. DForward has no effect here.
      walk(p + 2 * Pi, p, [&](double t, int32_t i) { c.push_back({(i + 1) / 360.0, std::cos(t) / 2 + 0.5}); });
      break;
    case iecVertical:
      c = DForward ? std::vector<TDPoint>{{0.5, 0}, {0.5, 1}} : std::vector<TDPoint>{{0.5, 1}, {0.5, 0}};
      break;
    case iecHorizontal:
      c = DForward ? std::vector<TDPoint>{{0, 0.5}, {1, 0.5}} : std::vector<TDPoint>{{1, 0.5}, {0, 0.5}};
      break;
    default:
      // Any other shape leaves the curve empty.
      break;
  }
  if (hobj != IEV_TEMPLATE && fObjects.OnUpdate) fObjects.OnUpdate();
}

void TIEVectPainter::SetObjTextCurveFromPolyline(int32_t hobj, int32_t Source) {
  TIEVObject& o = fObjects.GetObj(hobj);
  const TIEVObject& s = fObjects.GetObj(Source);
  const double bw = std::abs(double(s.PolyBaseX2) - s.PolyBaseX1), bh = std::abs(double(s.PolyBaseY2) - s.PolyBaseY1);
  // Thrown before the target changes, so its old curve survives.
  if (bw == 0 || bh == 0) throw EZeroDivide("Floating point division by zero");
  std::vector<TDPoint> c;
  c.reserve(s.PolyPoints.size());
  // Fractions of the polyline's base box: with a base from 100 to 300, x 150 becomes 0.25.
  for (const TIEPoint& q : s.PolyPoints) c.push_back({(q.x - double(s.PolyBaseX1)) / bw, (q.y - double(s.PolyBaseY1)) / bh});
  o.CurvedPos = std::move(c);
  if (hobj != IEV_TEMPLATE && fObjects.OnUpdate) fObjects.OnUpdate();
}
