/*
 * Reads Windows metafiles, WMF (with or without the placeable header) and EMF, and replays them
 * onto a canvas. Loading checks the header, works out the picture's size and source box, and keeps
 * a copy of the bytes. Play walks the records by their stated sizes and gives each one's
 * parameters, through a bounds-checked reader, to the WMF or EMF switch. The switches drive one
 * player, which holds the drawing state, saved states and object table and maps logical
 * coordinates to device pixels. Lines, text and bitmaps go through the canvas, while filled shapes
 * are written straight into the surface's pixels.
 */
#include "platform/Metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "platform/Fonts.h"

namespace PlatformMetafile {

using PlatformCanvas::HDC;
using PlatformCanvas::TClip;
using PlatformFonts::TSurface;

namespace {

// Used only for the reported width and height. Playing stretches the source box over the
// destination, whatever this value is.
constexpr double ScreenDPI = 96.0;
constexpr uint32_t MaxObjects = 65536;
// Bounds the memory a file can claim by repeating the save record; Save ignores calls beyond it.
constexpr size_t MaxSaveLevels = 1024;
// Compared with a count before the count is multiplied by the point size or used to reserve
// memory, so neither can overflow or grow without limit.
constexpr size_t MaxPoints = 1u << 20;
// Device coordinates are kept within this range, so no integer overflows whatever the
// transform; the canvas clips them to the surface.
constexpr double CoordLimit = double(1 << 28);

// Builds the value byte by byte, low byte first, so it works at odd addresses and on any host byte
// order: 34 12 gives 0x1234. There is no bounds check here; the caller must have made one.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int16_t I16(const uint8_t* p) { return int16_t(U16(p)); }
// Each byte is widened before its shift; a top byte of 0x80 or more shifted by 24 as a plain int
// would run into the sign bit.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

// One record's parameters with checked reads: a read past them gives 0 and marks the
// record as short, so a caller draws nothing from it.
class TParams {
 public:
  // Borrows the bytes without copying, so the buffer must outlive this object. During Play they
  // lie in the metafile's own data.
  TParams(const uint8_t* Data, size_t Size) : fData(Data), fSize(Size) {}
  size_t Size() const { return fSize; }
  const uint8_t* Data() const { return fData; }
  // Subtracts instead of adding At and Count, so huge values cannot wrap round. With 10 bytes, At
  // 8 and Count 2 fit, Count 3 does not. A false answer does not mark the record as short; only a
  // failed read does.
  bool Has(size_t At, size_t Count) const { return At <= fSize && Count <= fSize - At; }
  int16_t I16At(size_t At) {
    // The comma expression first sets the short flag and then yields 0 as the result.
    if (!Has(At, 2)) return fail(), 0;
    return I16(fData + At);
  }
  uint16_t U16At(size_t At) {
    if (!Has(At, 2)) return fail(), 0;
    return U16(fData + At);
  }
  int32_t I32At(size_t At) {
    if (!Has(At, 4)) return fail(), 0;
    return I32(fData + At);
  }
  uint32_t U32At(size_t At) {
    if (!Has(At, 4)) return fail(), 0;
    return U32(fData + At);
  }
  uint8_t U8At(size_t At) {
    if (!Has(At, 1)) return fail(), 0;
    return fData[At];
  }
  // Stays true once a read has failed, so a record handler can read all its fields first and test
  // once before it uses them.
  bool Short() const { return fShort; }

 private:
  void fail() { fShort = true; }
  const uint8_t* fData;
  size_t fSize;
  bool fShort = false;
};

// The characters 0x80..0x9F of Windows-1252 (0 where the code page has none).
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes outside 0x80..0x9F equal their Unicode code point. Inside that range 0x80 becomes U+20AC,
// and 0x81, which has no character, becomes U+FFFD. A zero byte does not end the string: n bytes
// give n characters.
std::u32string FromAnsi(const uint8_t* p, size_t n) {
  std::u32string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c >= 0x80 && c < 0xA0) s.push_back(kCp1252High[c - 0x80] ? char32_t(kCp1252High[c - 0x80]) : U'\uFFFD');
    else s.push_back(char32_t(c));
  }
  return s;
}

// Here n counts 16-bit units, so the caller must have checked 2 * n bytes.
std::u32string FromUtf16(const uint8_t* p, size_t n) {
  std::u16string u;
  u.reserve(n);
  for (size_t i = 0; i < n; ++i) u.push_back(char16_t(U16(p + 2 * i)));
  return PlatformFonts::DecodeUtf16(u);
}

// ---- drawing state ------------------------------------------------------------------------

enum : int32_t { PS_SOLID = 0, PS_NULL = 5 };
// BS_HATCHED is the highest style that is played; the create-brush records turn greater ones into
// BS_NULL.
enum : int32_t { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2 };
enum : int32_t { ALTERNATE = 1, WINDING = 2 };
enum : int32_t { MM_TEXT = 1, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8 };
// TA_CENTER (6) contains the bit of TA_RIGHT (2), and TA_BASELINE (24) that of TA_BOTTOM (8). Text
// therefore masks with the larger value and compares the whole result; testing single bits would
// confuse the two.
enum : uint32_t { TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24 };
constexpr uint32_t SRCCOPY = 0x00CC0020;

// Of the styles only PS_NULL changes the drawing; a dashed pen draws a solid line. Color has red
// in its low byte, as in a COLORREF.
struct TPen {
  int32_t Style = PS_SOLID;
  double Width = 0;  // logical units; 0 is one pixel
  uint32_t Color = 0;
};
struct TBrush {
  int32_t Style = BS_SOLID;
  uint32_t Color = 0xFFFFFF;
  int32_t Hatch = 0;
};
struct TFont {
  PlatformFonts::TLogFont Log;
};
// Kind tells which of the three parts counts. None marks a free slot; Other occupies a slot but
// changes nothing when selected.
struct TObject {
  enum TKind : uint8_t { None, Pen, Brush, Font, Other } Kind = None;
  TPen P;
  TBrush B;
  TFont F;
};

// Everything that Save and Restore copy, including the current position. Selected objects are held
// by value, so deleting one from the table does not disturb a state that uses it.
struct TState {
  TPen Pen;
  TBrush Brush;
  TFont Font;
  bool HasFont = false;
  uint32_t TextColor = 0, BkColor = 0xFFFFFF;
  int32_t BkMode = PlatformCanvas::OPAQUE;
  uint32_t TextAlign = 0;
  int32_t FillMode = ALTERNATE;
  int32_t MapMode = MM_TEXT;
  double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
  double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
  double CurX = 0, CurY = 0;  // device pixels
};

struct TPoint {
  double X = 0, Y = 0;
};

// NaN fails the comparison with itself and becomes 0, since lround has no defined answer for it.
// Infinities end at the limit. Two clamped values differ by at most 2^29, so their difference
// still fits an int32_t.
int32_t Clamp(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::lround(std::clamp(v, -CoordLimit, CoordLimit)));
}

// Swaps red and blue, because the surface keeps blue in the low byte: 0x0000FF (red) becomes
// 0xFF0000.
uint32_t SurfacePixel(uint32_t ColorRGB) {
  return ((ColorRGB & 0xFF) << 16) | (ColorRGB & 0xFF00) | ((ColorRGB >> 16) & 0xFF);
}

// Fills the pixels [X0, X1) of row Y with the brush (hatches keep one line in eight).
class TFiller {
 public:
  // Keeps a reference to the surface, which must outlive the filler. The colours are converted
  // once here and not for each pixel.
  TFiller(const TSurface& S, const TBrush& B, uint32_t BkColor, bool Opaque)
      : fS(S), fStyle(B.Style), fHatch(B.Hatch), fPixel(SurfacePixel(B.Color)), fBk(SurfacePixel(BkColor)),
        fOpaque(Opaque) {}
  // The solid form, used for pen outlines; hatch and background play no part in it.
  explicit TFiller(const TSurface& S, uint32_t ColorRGB) : fS(S), fStyle(BS_SOLID), fPixel(SurfacePixel(ColorRGB)) {}
  bool Paints() const { return fStyle == BS_SOLID || fStyle == BS_HATCHED; }
  // All clipping to the surface happens here, so callers may pass any range. X0 = -5 and X1 = 3
  // paint pixels 0, 1 and 2.
  void Span(int64_t Y, int64_t X0, int64_t X1) const {
    if (!Paints() || Y < 0 || Y >= fS.Height) return;
    X0 = std::max<int64_t>(X0, 0);
    X1 = std::min<int64_t>(X1, fS.Width);
    if (X0 >= X1) return;
    // Rows lie one after another, exactly Width pixels apart, without padding.
    uint32_t* row = fS.Bits + Y * fS.Width;
    if (fStyle == BS_SOLID) {
      std::fill(row + X0, row + X1, fPixel);
      return;
    }
    // Between the hatch lines an opaque background is painted, and a transparent one leaves the
    // old pixel.
    for (int64_t x = X0; x < X1; ++x) {
      if (OnHatch(x, Y)) row[x] = fPixel;
      else if (fOpaque) row[x] = fBk;
    }
  }

 private:
  bool OnHatch(int64_t x, int64_t y) const {
    // The pattern is anchored to the surface's corner and not to the shape, so hatches of
    // neighbouring shapes line up. The mask also works for a negative x - y: x = 0, y = 8 gives
    // -8, whose low three bits are 0.
    const bool h = (y & 7) == 0, v = (x & 7) == 0, f = ((x - y) & 7) == 0, b = ((x + y) & 7) == 0;
    switch (fHatch) {
      case 0: return h;
      case 1: return v;
      case 2: return f;
      case 3: return b;
      case 4: return h || v;
      case 5: return f || b;
      default: return false;
    }
  }
  const TSurface& fS;
  int32_t fStyle;
  int32_t fHatch = 0;
  uint32_t fPixel;
  uint32_t fBk = 0;
  bool fOpaque = false;
};

// The pixels whose centres lie inside the polygons (one or several closed rings).
void FillPolygons(const TSurface& S, const std::vector<std::vector<TPoint>>& Rings, bool Winding, const TFiller& F) {
  if (!F.Paints()) return;
  // An edge is stored from top to bottom, so Y0 < Y1. Dir keeps the direction it had in the ring,
  // 1 down and -1 up, for the winding count.
  struct TEdge {
    double X0, Y0, X1, Y1;
    int Dir;
  };
  // A scanline fill: collect the edges, then for each pixel row find where they cross the row's
  // centre line, sort the crossings and paint between them.
  std::vector<TEdge> edges;
  double top = std::numeric_limits<double>::infinity(), bottom = -top;
  for (const auto& r : Rings) {
    // Fewer than three points enclose no area. Polygons still strokes a ring of two.
    if (r.size() < 3) continue;
    for (size_t i = 0; i < r.size(); ++i) {
      const TPoint& a = r[i];
      const TPoint& b = r[(i + 1) % r.size()];
      // A horizontal edge adds no crossing, and its zero height would be a divisor further down.
      if (a.Y == b.Y) continue;
      if (a.Y < b.Y) edges.push_back({a.X, a.Y, b.X, b.Y, 1});
      else edges.push_back({b.X, b.Y, a.X, a.Y, -1});
      top = std::min(top, std::min(a.Y, b.Y));
      bottom = std::max(bottom, std::max(a.Y, b.Y));
    }
  }
  // Without edges top and bottom are still infinite and must not be converted to integers.
  if (edges.empty()) return;
  // Ordered by upper end, so that next only moves forward as the rows go down.
  std::sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) { return a.Y0 < b.Y0; });
  // Rows whose centres y + 0.5 lie in [top, bottom).
  const int64_t y0 = std::max<int64_t>(0, int64_t(std::ceil(top - 0.5)));
  // Example: top 1.2 and bottom 3.5 give rows 1 and 2, with centres 1.5 and 2.5. The centre 3.5
  // lies on the bottom edge and is left to a shape below.
  const int64_t y1 = std::min<int64_t>(S.Height, int64_t(std::ceil(bottom - 0.5)));
  std::vector<size_t> active;
  std::vector<std::pair<double, int>> xs;
  size_t next = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const double yc = double(y) + 0.5;
    while (next < edges.size() && edges[next].Y0 <= yc) active.push_back(next++);
    xs.clear();
    size_t keep = 0;
    for (size_t k = 0; k < active.size(); ++k) {
      const TEdge& e = edges[active[k]];
      if (e.Y1 <= yc) continue;  // ended above this row: dropped
      // Closes up the list in place while it is read; keep never passes k, so no unread entry is
      // overwritten.
      active[keep++] = active[k];
      // Where the edge crosses the row's centre. For an edge from (0, 0) to (4, 8), the centre 2.5
      // gives 0 + 2.5 * 4 / 8 = 1.25.
      xs.push_back({e.X0 + (yc - e.Y0) * (e.X1 - e.X0) / (e.Y1 - e.Y0), e.Dir});
    }
    active.resize(keep);
    std::sort(xs.begin(), xs.end());
    int winding = 0;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      winding += xs[k].second;
      // Winding fills where the directions passed so far do not cancel; otherwise every second gap
      // is filled. For two nested rings of the same direction the inner sum is 2, so winding fills
      // the middle and the alternate rule leaves a hole.
      const bool inside = Winding ? winding != 0 : (k % 2) == 0;
      if (!inside) continue;
      // Pixel centres x + 0.5 in [xa, xb).
      const double xa = std::clamp(xs[k].first, -1.0, double(S.Width) + 1);
      // Clamped before the conversion, since a crossing may lie beyond the integer range. The
      // limits are just outside the surface, so no visible pixel changes.
      const double xb = std::clamp(xs[k + 1].first, -1.0, double(S.Width) + 1);
      // Example: xa = 1.25 and xb = 4.5 give the range [1, 4), pixels 1 to 3. As the right end is
      // excluded, shapes that share an edge do not both paint a pixel on it.
      F.Span(y, int64_t(std::ceil(xa - 0.5)), int64_t(std::ceil(xb - 0.5)));
    }
  }
}

// The box's ellipse, filled with F; Ring > 0 keeps only the band of that width inside it.
void FillEllipse(const TSurface& S, double L, double T, double R, double B, double Ring, const TFiller& F) {
  // An empty box would give a zero radius, which is a divisor below.
  if (!F.Paints() || R <= L || B <= T) return;
  const double cx = (L + R) / 2, cy = (T + B) / 2, rx = (R - L) / 2, ry = (B - T) / 2;
  const double irx = rx - Ring, iry = ry - Ring;
  const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(T))), y1 = std::min<int64_t>(S.Height, int64_t(std::ceil(B)));
  for (int64_t y = y0; y < y1; ++y) {
    const double dy = (double(y) + 0.5 - cy) / ry;
    // The row's centre misses the ellipse, and the square root would get a negative number.
    if (dy * dy > 1) continue;
    // Example: in the box 0..10 row 2 has dy = -0.5, so half = 5 * sqrt(0.75) = 4.33, and the span
    // is [1, 9), pixels 1 to 8.
    const double half = rx * std::sqrt(1 - dy * dy);
    // Centres x + 0.5 in [cx - half, cx + half].
    const int64_t a = int64_t(std::ceil(cx - half - 0.5)), b = int64_t(std::floor(cx + half - 0.5)) + 1;
    // No ring was asked for, or the ring is as thick as a radius and leaves no hole: the whole
    // span is painted.
    if (Ring <= 0 || irx <= 0 || iry <= 0) {
      F.Span(y, a, b);
      continue;
    }
    const double idy = (double(y) + 0.5 - cy) / iry;
    // This row crosses the band above or below the inner ellipse, so there is no gap in it.
    if (idy * idy > 1) {
      F.Span(y, a, b);
      continue;
    }
    const double ihalf = irx * std::sqrt(1 - idy * idy);
    const int64_t ia = int64_t(std::ceil(cx - ihalf - 0.5)), ib = int64_t(std::floor(cx + ihalf - 0.5)) + 1;
    // The part left of the hole, then the part right of it. Min and max keep both inside the outer
    // span where the inner one reaches past it through rounding.
    F.Span(y, a, std::min(ia, b));
    F.Span(y, std::max(ib, a), b);
  }
}

// Right and bottom are excluded. The rows are clipped before the loop, so a huge box costs no more
// than the surface's height.
void FillBox(const TSurface& S, int64_t L, int64_t T, int64_t R, int64_t B, const TFiller& F) {
  for (int64_t y = std::max<int64_t>(T, 0); y < std::min<int64_t>(B, S.Height); ++y) F.Span(y, L, R);
}

// ---- the player -----------------------------------------------------------------------------

class TPlayer {
 public:
  // Keeps a reference to S, so the surface description must stay alive as long as the player.
  TPlayer(HDC DC, const TSurface& S, bool Enhanced) : fDC(DC), fS(S), fEnhanced(Enhanced) {}

  // Logical to device: the window and viewport, then the picture's frame onto Dest.
  void SetFrame(double L, double T, double R, double B, const TClip& Dest) {
    // Chosen so that L lands on Dest.Left and R on Dest.Right. A frame of 0..200 on a destination
    // of 50..150 gives scale 0.5 and offset 50, so 100 maps to 100. An empty side uses scale 1 to
    // avoid dividing by zero.
    fFX = (R - L) != 0 ? double(Dest.Right - Dest.Left) / (R - L) : 1;
    fFY = (B - T) != 0 ? double(Dest.Bottom - Dest.Top) / (B - T) : 1;
    fFOX = Dest.Left - L * fFX;
    fFOY = Dest.Top - T * fFY;
  }
  // The live state, not a copy. The reference stays valid across Save and Restore, because Restore
  // assigns into the same object.
  TState& State() { return fState; }

  // For a WMF the window gives a fraction that the frame spreads over the destination, and the map
  // mode is not consulted. With window origin 100, extent 400 and a destination 80 pixels wide
  // from 0, X = 200 gives 0.25 and so pixel 20. A zero extent counts as 1.
  TPoint Map(double X, double Y) const {
    const TState& s = fState;
    double dx, dy;
    if (!fEnhanced) {
      // A WMF's logical space is its window, stretched over the frame.
      dx = (X - s.WinOrgX) / (s.WinExtX != 0 ? s.WinExtX : 1);
      dy = (Y - s.WinOrgY) / (s.WinExtY != 0 ? s.WinExtY : 1);
      return {fFOX + dx * fFX, fFOY + dy * fFY};
    }
    // Only these two modes scale by the ratio of viewport to window extent; in the others a unit
    // is one reference pixel and only the origins shift it.
    if (s.MapMode == MM_ISOTROPIC || s.MapMode == MM_ANISOTROPIC) {
      dx = (X - s.WinOrgX) * (s.WinExtX != 0 ? s.VpExtX / s.WinExtX : 1) + s.VpOrgX;
      dy = (Y - s.WinOrgY) * (s.WinExtY != 0 ? s.VpExtY / s.WinExtY : 1) + s.VpOrgY;
    } else {
      dx = X - s.WinOrgX + s.VpOrgX;
      dy = Y - s.WinOrgY + s.VpOrgY;
    }
    return {fFOX + dx * fFX, fFOY + dy * fFY};
  }
  // A logical length in device pixels (the horizontal scale).
  double ScaleX() const {
    // The difference of two mapped points cancels all origins. The absolute value is taken because
    // a negative extent mirrors the axis.
    const TPoint a = Map(0, 0), b = Map(1, 0);
    return std::fabs(b.X - a.X);
  }
  double ScaleY() const {
    const TPoint a = Map(0, 0), b = Map(0, 1);
    return std::fabs(b.Y - a.Y);
  }
  // WMF: the logical rectangle (window before any record) that fills the frame.
  void SetWmfWindow(double L, double T, double W, double H) {
    fState.WinOrgX = L;
    fState.WinOrgY = T;
    fState.WinExtX = W;
    fState.WinExtY = H;
  }

  // ---- objects ----
  void SetObjectCount(uint32_t N) { fObjects.assign(std::min(N, MaxObjects), TObject{}); }
  // WMF: the lowest free slot.
  void AddObject(const TObject& O) {
    // WMF create records carry no index; later records name an object by the slot it got here. So
    // each create record must take a slot, even for an object that is not played, or the following
    // indexes would shift. When the table is full the object is dropped.
    for (TObject& slot : fObjects)
      if (slot.Kind == TObject::None) {
        slot = O;
        return;
      }
  }
  // An EMF record states its own index. Index 0 is reserved, and indexes outside the table are
  // ignored; an occupied slot is overwritten.
  void PutObject(uint32_t Index, const TObject& O) {
    if (Index < fObjects.size() && Index > 0) fObjects[Index] = O;
  }
  // Copies the object into the state. A free slot, or one of kind Other, leaves the current
  // selection as it is.
  void Select(uint32_t Index) {
    if (Index >= fObjects.size()) return;
    const TObject& o = fObjects[Index];
    switch (o.Kind) {
      case TObject::Pen: fState.Pen = o.P; break;
      case TObject::Brush: fState.Brush = o.B; break;
      case TObject::Font:
        fState.Font = o.F;
        fState.HasFont = true;
        break;
      default: break;
    }
  }
  void SelectStock(uint32_t N) {
    switch (N) {
      case 0: fState.Brush = {BS_SOLID, 0xFFFFFF, 0}; break;
      case 1: fState.Brush = {BS_SOLID, 0xC0C0C0, 0}; break;
      case 2: fState.Brush = {BS_SOLID, 0x808080, 0}; break;
      case 3: fState.Brush = {BS_SOLID, 0x404040, 0}; break;
      case 4: fState.Brush = {BS_SOLID, 0x000000, 0}; break;
      case 5: fState.Brush = {BS_NULL, 0, 0}; break;
      case 6: fState.Pen = {PS_SOLID, 0, 0xFFFFFF}; break;
      case 7: fState.Pen = {PS_SOLID, 0, 0x000000}; break;
      case 8: fState.Pen = {PS_NULL, 0, 0}; break;
      default:
        // Without HasFont, Text falls back to the system stock font.
        if (N >= 10 && N <= 17) fState.HasFont = false;
        break;
    }
  }
  // The slot becomes free, so the next WMF create record can take it again.
  void Delete(uint32_t Index) {
    if (Index < fObjects.size()) fObjects[Index] = TObject{};
  }
  void Save() {
    if (fSaved.size() < MaxSaveLevels) fSaved.push_back(fState);
  }
  // A negative N counts back from the newest saved state, a positive one is a level counted from
  // 1. With three saved, -1 restores the third, 1 the first, and -5 also the first. The restored
  // level and all above it are dropped.
  void Restore(int32_t N) {
    if (fSaved.empty()) return;
    size_t keep;
    // Widened before the negation, as the lowest int32_t has no positive counterpart.
    if (N < 0) keep = size_t(-int64_t(N)) >= fSaved.size() ? 0 : fSaved.size() - size_t(-int64_t(N));
    else if (N == 0) return;
    else keep = std::min(fSaved.size(), size_t(N) - 1);
    // A positive level that was never saved, such as 4 of 3, is ignored.
    if (keep >= fSaved.size()) return;
    fState = fSaved[keep];
    fSaved.resize(keep);
  }

  // ---- drawing ----
  int32_t PenPixels() const {
    // Uses the horizontal scale for lines in all directions. A width of 3 at scale 0.5 gives 1.5,
    // rounded to 2. Width 0, or anything that rounds to less than one pixel, draws one pixel.
    const double w = fState.Pen.Width * ScaleX();
    return std::max(1, Clamp(std::min(w, 4096.0)));
  }
  bool PenDraws() const { return fState.Pen.Style != PS_NULL; }

  void MoveTo(double X, double Y) {
    // The position is kept in device pixels, so a later change of window or viewport does not move
    // it.
    const TPoint p = Map(X, Y);
    fState.CurX = p.X;
    fState.CurY = p.Y;
  }
  void LineTo(double X, double Y) {
    const TPoint p = Map(X, Y);
    if (PenDraws()) {
      PlatformCanvas::SetPen(fDC, fState.Pen.Color, PenPixels());
      // The canvas has a position of its own, which Stroke also moves and Restore does not reset,
      // so it is set afresh before each line.
      PlatformCanvas::MoveToEx(fDC, Clamp(fState.CurX), Clamp(fState.CurY));
      PlatformCanvas::LineTo(fDC, Clamp(p.X), Clamp(p.Y));
    }
    // The position advances even when the null pen draws nothing.
    fState.CurX = p.X;
    fState.CurY = p.Y;
  }
  // Device points joined by the pen; Close joins the last to the first.
  void Stroke(const std::vector<TPoint>& Pts, bool Close) {
    // Leaves the player's current position alone; the PolylineTo records update it themselves.
    if (!PenDraws() || Pts.size() < 2) return;
    PlatformCanvas::SetPen(fDC, fState.Pen.Color, PenPixels());
    PlatformCanvas::MoveToEx(fDC, Clamp(Pts[0].X), Clamp(Pts[0].Y));
    for (size_t i = 1; i < Pts.size(); ++i) PlatformCanvas::LineTo(fDC, Clamp(Pts[i].X), Clamp(Pts[i].Y));
    if (Close) PlatformCanvas::LineTo(fDC, Clamp(Pts[0].X), Clamp(Pts[0].Y));
  }
  TFiller Brush() const {
    return TFiller(fS, fState.Brush, fState.BkColor, fState.BkMode == PlatformCanvas::OPAQUE);
  }
  void Polygons(const std::vector<std::vector<TPoint>>& Rings) {
    // All rings are filled together, so an inner ring can cut a hole. The outlines follow the
    // fill, which would otherwise cover their inner half.
    FillPolygons(fS, Rings, fState.FillMode == WINDING, Brush());
    for (const auto& r : Rings) Stroke(r, true);
  }
  void Polyline(const std::vector<TPoint>& Pts) { Stroke(Pts, false); }

  // The device box of a logical rectangle, ordered.
  void Box(double L, double T, double R, double B, double& l, double& t, double& r, double& b) const {
    // The mapping may mirror an axis, so the corners are sorted again after it.
    const TPoint p = Map(L, T), q = Map(R, B);
    l = std::clamp(std::min(p.X, q.X), -CoordLimit, CoordLimit);
    r = std::clamp(std::max(p.X, q.X), -CoordLimit, CoordLimit);
    t = std::clamp(std::min(p.Y, q.Y), -CoordLimit, CoordLimit);
    b = std::clamp(std::max(p.Y, q.Y), -CoordLimit, CoordLimit);
  }
  void Rectangle(double L, double T, double R, double B) {
    double l, t, r, b;
    Box(L, T, R, B, l, t, r, b);
    const int64_t il = std::lround(l), it = std::lround(t), ir = std::lround(r), ib = std::lround(b);
    FillBox(fS, il, it, ir, ib, Brush());
    if (!PenDraws()) return;
    const int64_t w = PenPixels();
    const TFiller pen(fS, fState.Pen.Color);
    // Four bands inside the box: top, bottom, left, right. In a box from 10 to 20 a one-pixel pen
    // covers rows 10 and 19. Min and max stop a pen thicker than the box from leaving it.
    FillBox(fS, il, it, ir, std::min(ib, it + w), pen);
    FillBox(fS, il, std::max(it, ib - w), ir, ib, pen);
    FillBox(fS, il, it, std::min(ir, il + w), ib, pen);
    FillBox(fS, std::max(il, ir - w), it, ir, ib, pen);
  }
  void Ellipse(double L, double T, double R, double B) {
    double l, t, r, b;
    Box(L, T, R, B, l, t, r, b);
    // Rounded to whole pixels first, so the fill and the outline ring share one box, the same as a
    // rectangle would get.
    l = std::round(l), t = std::round(t), r = std::round(r), b = std::round(b);
    FillEllipse(fS, l, t, r, b, 0, Brush());
    if (PenDraws()) FillEllipse(fS, l, t, r, b, PenPixels(), TFiller(fS, fState.Pen.Color));
  }
  // Kind 0 arc, 1 chord, 2 pie: counter-clockwise on the screen from the start radial to
  // the end radial.
  void Arc(int Kind, double L, double T, double R, double B, double XS, double YS, double XE, double YE) {
    double l, t, r, b;
    Box(L, T, R, B, l, t, r, b);
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    if (rx <= 0 || ry <= 0) return;
    const TPoint s = Map(XS, YS), e = Map(XE, YE);
    // Device y grows downwards, so it is negated to make angles grow counter-clockwise on the
    // screen. The start and end points give only directions and need not lie on the curve.
    const double a0 = std::atan2(-(s.Y - cy), s.X - cx);
    // The loop below adds full turns until the end angle is greater than the start: from 90 to 0
    // degrees becomes 90 to 360, a sweep of 270. Equal angles give the full ellipse.
    double a1 = std::atan2(-(e.Y - cy), e.X - cx);
    while (a1 <= a0) a1 += 2 * M_PI;
    // About one segment per two pixels of the curve, bounded.
    const double length = (a1 - a0) * std::max(std::min(rx, 1e5), std::min(ry, 1e5));
    // Example: half a turn at radius 100 is about 314 pixels long and gets 157 segments. Small
    // arcs still get 8.
    const int n = int(std::clamp(length / 2, 8.0, 4096.0));
    std::vector<TPoint> pts;
    pts.reserve(size_t(n) + 2);
    for (int i = 0; i <= n; ++i) {
      const double a = a0 + (a1 - a0) * i / n;
      pts.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
    }
    // A plain arc is an open line and is not filled.
    if (Kind == 0) return Stroke(pts, false);
    // With the centre as first point, closing the ring draws both radii of the pie. A chord is
    // closed straight from its end to its start.
    if (Kind == 2) pts.insert(pts.begin(), TPoint{cx, cy});
    FillPolygons(fS, {pts}, false, Brush());
    Stroke(pts, true);
  }

  void Text(double X, double Y, bool UseCurrent, const std::u32string& Str) {
    if (Str.empty()) return;
    PlatformFonts::TLogFont lf;
    if (fState.HasFont) {
      lf = fState.Font.Log;
      // The sign is kept, because a negative height means the character height and a positive one
      // the cell height.
      const double h = std::clamp(double(lf.Height) * ScaleY(), -4096.0, 4096.0);
      lf.Height = int32_t(std::lround(h));
      // A height of 0 would ask for a default size, so text scaled to almost nothing keeps one
      // pixel: -12 at scale 0.02 rounds to 0 and becomes -1.
      if (lf.Height == 0 && fState.Font.Log.Height != 0) lf.Height = fState.Font.Log.Height < 0 ? -1 : 1;
      lf.Width = int32_t(std::lround(std::clamp(double(lf.Width) * ScaleX(), 0.0, 4096.0)));
    }
    const PlatformFonts::HFONT font = fState.HasFont ? PlatformFonts::CreateFontIndirect(lf) : PlatformFonts::StockSystemFont();
    PlatformCanvas::SelectFont(fDC, font);
    // Records change only the player's state, so the canvas gets font, colours and mode anew
    // before each text.
    PlatformCanvas::SetTextColor(fDC, fState.TextColor);
    PlatformCanvas::SetBkColor(fDC, fState.BkColor);
    PlatformCanvas::SetBkMode(fDC, fState.BkMode);
    // With TA_UPDATECP the text starts at the current position, and the record's own coordinates
    // are ignored.
    TPoint p = UseCurrent || (fState.TextAlign & TA_UPDATECP) ? TPoint{fState.CurX, fState.CurY} : Map(X, Y);
    int32_t w = 0, h = 0;
    PlatformCanvas::GetTextExtent(fDC, Str, w, h);
    const uint32_t ha = fState.TextAlign & TA_CENTER;
    // The canvas gets the left edge of the text, so the other alignments shift it: right-aligned
    // at 100 with a width of 30 starts at 70.
    double x = p.X;
    if (ha == TA_CENTER) x -= w / 2.0;
    else if (ha == TA_RIGHT) x -= w;
    double y = p.Y;
    const uint32_t va = fState.TextAlign & TA_BASELINE;
    if (va == TA_BASELINE) {
      PlatformFonts::TTextMetrics m;
      // The point names the baseline; going up by the ascent gives the top of the text. If the
      // metrics fail, y stays as it is.
      if (PlatformFonts::GetTextMetrics(font, m)) y -= m.Ascent;
    } else if (va == TA_BOTTOM) {
      y -= h;
    }
    PlatformCanvas::ExtTextOut(fDC, Clamp(x), Clamp(y), nullptr, Str);
    // Left-aligned text moves the position to its right end, right-aligned text to its left edge;
    // centred text leaves it.
    if (fState.TextAlign & TA_UPDATECP) {
      if (ha == TA_RIGHT) fState.CurX = x;
      else if (ha != TA_CENTER) fState.CurX = x + w;
    }
  }

  // A packed DIB (header, colour table, bits) drawn from its rectangle (XS, YS, WS, HS)
  // onto the logical rectangle (X, Y, W, H).
  void Blit(uint32_t Rop, const uint8_t* Bmi, size_t BmiSize, const uint8_t* Bits, size_t BitsSize, double X, double Y,
            double W, double H, int32_t XS, int32_t YS, int32_t WS, int32_t HS, bool PalColors) {
    // Only a plain copy with true colours in the table is played. Other raster operations, palette
    // indexes and headers under 40 bytes draw nothing.
    if (Rop != SRCCOPY || PalColors || BmiSize < 40 || !Bits) return;
    const uint32_t hsize = U32(Bmi);
    // The header states its own size, and the colour table begins behind it, so the size must fit
    // the block.
    if (hsize < 40 || hsize > BmiSize) return;
    PlatformCanvas::TDIBSource src;
    src.Width = I32(Bmi + 4);
    src.Height = I32(Bmi + 8);
    src.BitCount = U16(Bmi + 14);
    const uint32_t compression = U32(Bmi + 16);
    // Only uncompressed bitmaps pass. A negative height is allowed and means rows stored top
    // first, but INT32_MIN cannot be negated.
    if (compression != 0 || src.Width <= 0 || src.Height == 0 || src.Height == INT32_MIN) return;
    uint32_t colors = 0;
    if (src.BitCount <= 8) {
      colors = U32(Bmi + 32);
      // Zero stands for the full table of that depth, 256 entries at 8 bits; a greater count than
      // the depth can address is cut to the same number.
      if (colors == 0 || colors > (1u << src.BitCount)) colors = 1u << src.BitCount;
    }
    // The table as far as the header block holds it; missing entries draw nothing.
    const size_t have = (BmiSize - hsize) / 4;
    std::vector<uint32_t> table(std::min<size_t>(colors, have));
    for (size_t i = 0; i < table.size(); ++i) table[i] = U32(Bmi + hsize + 4 * i) & 0xFFFFFF;
    // The source only points at this local table, which therefore has to live until the stretch
    // call below has returned.
    src.Colors = table.data();
    src.ColorCount = int32_t(table.size());
    src.Bits = Bits;
    src.BitsSize = BitsSize;
    double l, t, r, b;
    Box(X, Y, X + W, Y + H, l, t, r, b);
    // The size is the difference of the rounded edges and not a rounded width, so pictures that
    // share an edge meet without gap or overlap. Edges 10.4 and 20.6 give 10 and a width of 11.
    const int32_t dl = Clamp(l), dt = Clamp(t), dw = Clamp(r) - dl, dh = Clamp(b) - dt;
    if (dw <= 0 || dh <= 0 || WS <= 0 || HS <= 0) return;
    PlatformCanvas::StretchDIBits(fDC, dl, dt, dw, dh, XS, YS, WS, HS, src);
  }

  void SetWmfExtent(double W, double H) {
    fState.WinExtX = W;
    fState.WinExtY = H;
  }

 private:
  HDC fDC;
  const TSurface& fS;
  bool fEnhanced;
  TState fState;
  // Oldest first; the index plus one is the level that a positive Restore names.
  std::vector<TState> fSaved;
  // Sized once from the header's count. In an EMF slot 0 stays empty, since PutObject refuses it.
  std::vector<TObject> fObjects;
  // Last step of the mapping: device = offset + value * scale, for each axis.
  double fFX = 1, fFY = 1, fFOX = 0, fFOY = 0;
};

// ---- WMF --------------------------------------------------------------------------------------

constexpr uint32_t PlaceableKey = 0x9AC6CDD7;

// The points of a WMF record: Count pairs from At.
bool WmfPoints(TParams& P, size_t At, size_t Count, const TPlayer& Pl, std::vector<TPoint>& Out) {
  // Has covers the whole block, so the loop can read without further checks. The points come out
  // already mapped through the window in force now. On failure Out is left unchanged.
  if (Count > MaxPoints || !P.Has(At, Count * 4)) return false;
  Out.clear();
  Out.reserve(Count);
  for (size_t i = 0; i < Count; ++i)
    Out.push_back(Pl.Map(I16(P.Data() + At + 4 * i), I16(P.Data() + At + 4 * i + 2)));
  return true;
}

// Reads the font structure with 16-bit fields. The fixed fields mark a short record, which the
// caller must test before it uses the object.
void WmfFont(TParams& P, TObject& O) {
  O.Kind = TObject::Font;
  auto& f = O.F.Log;
  f.Height = P.I16At(0);
  f.Width = std::abs(P.I16At(2));
  f.Escapement = P.I16At(4);
  f.Orientation = P.I16At(6);
  f.Weight = P.I16At(8);
  f.Italic = P.U8At(10) != 0;
  f.Underline = P.U8At(11) != 0;
  f.StrikeOut = P.U8At(12) != 0;
  f.CharSet = P.U8At(13);
  f.Quality = P.U8At(16);
  f.PitchAndFamily = P.U8At(17);
  f.FaceName.clear();
  // The face name ends at a zero byte, after 32 bytes or with the record. A record that stops
  // inside the name is not short.
  for (size_t i = 18; i < P.Size() && i < 18 + 32 && P.Data()[i]; ++i) f.FaceName.push_back(char(P.Data()[i]));
}

// WMF parameters stand in the reverse order of the drawing call's arguments, so y comes before x
// and bottom before left. Function numbers without a case are skipped.
void PlayWmfRecord(TPlayer& Pl, uint16_t Fn, TParams& P) {
  TState& s = Pl.State();
  std::vector<TPoint> pts;
  switch (Fn) {
    case 0x0201: s.BkColor = P.U32At(0) & 0xFFFFFF; break;
    case 0x0209: s.TextColor = P.U32At(0) & 0xFFFFFF; break;
    case 0x0102: s.BkMode = P.U16At(0) == 1 ? PlatformCanvas::TRANSPARENT : PlatformCanvas::OPAQUE; break;
    case 0x0106: s.FillMode = P.U16At(0) == WINDING ? WINDING : ALTERNATE; break;
    case 0x012E: s.TextAlign = P.U16At(0); break;
    case 0x0103: s.MapMode = P.U16At(0); break;
    case 0x020B:  // SetWindowOrg (y, x)
      s.WinOrgY = P.I16At(0);
      s.WinOrgX = P.I16At(2);
      break;
    case 0x020C:  // SetWindowExt (y, x)
      // A short record must not set the extent, as its missing values would read as 0.
      if (P.Has(0, 4)) Pl.SetWmfExtent(P.I16At(2), P.I16At(0));
      break;
    case 0x001E: Pl.Save(); break;
    case 0x0127: Pl.Restore(P.I16At(0)); break;
    case 0x0214: Pl.MoveTo(P.I16At(2), P.I16At(0)); break;
    case 0x0213:
      // Without this check a short record would draw a line to the logical origin.
      if (P.Has(0, 4)) Pl.LineTo(P.I16At(2), P.I16At(0));
      break;
    case 0x041B:  // Rectangle (bottom, right, top, left)
    case 0x061C:  // RoundRect (height, width, bottom, right, top, left): as a rectangle
    case 0x0418: {
      // RoundRect begins with the two corner sizes, which are skipped, so its box starts 4 bytes
      // later.
      const size_t o = Fn == 0x061C ? 4 : 0;
      if (!P.Has(o, 8)) break;
      const double b = P.I16At(o), r = P.I16At(o + 2), t = P.I16At(o + 4), l = P.I16At(o + 6);
      if (Fn == 0x0418) Pl.Ellipse(l, t, r, b);
      else Pl.Rectangle(l, t, r, b);
      break;
    }
    case 0x0817:  // Arc
    case 0x0830:  // Chord
    case 0x081A: {  // Pie: (yEnd, xEnd, yStart, xStart, bottom, right, top, left)
      if (!P.Has(0, 16)) break;
      const int kind = Fn == 0x0817 ? 0 : Fn == 0x0830 ? 1 : 2;
      Pl.Arc(kind, P.I16At(14), P.I16At(12), P.I16At(10), P.I16At(8), P.I16At(6), P.I16At(4), P.I16At(2),
             P.I16At(0));
      break;
    }
    case 0x0324:  // Polygon
    case 0x0325: {  // Polyline
      const size_t n = P.U16At(0);
      if (P.Short() || !WmfPoints(P, 2, n, Pl, pts)) break;
      if (Fn == 0x0324) Pl.Polygons({pts});
      else Pl.Polyline(pts);
      break;
    }
    case 0x0538: {  // PolyPolygon: count, counts, points
      const size_t rings = P.U16At(0);
      if (P.Short() || !P.Has(2, rings * 2)) break;
      std::vector<std::vector<TPoint>> all;
      size_t at = 2 + rings * 2, total = 0;
      for (size_t i = 0; i < rings; ++i) {
        // An unchecked read is enough, as the whole list of counts was tested above.
        const size_t n = U16(P.Data() + 2 + 2 * i);
        total += n;
        // The limit holds for all rings together. A bad ring drops the whole record, and nothing
        // of it has been drawn by then.
        if (total > MaxPoints || !WmfPoints(P, at, n, Pl, pts)) return;
        all.push_back(pts);
        at += n * 4;
      }
      Pl.Polygons(all);
      break;
    }
    case 0x02FA: {  // CreatePenIndirect: style, width (x, y), colour
      TObject o;
      o.Kind = TObject::Pen;
      // Keeps only the line style; the higher bits describe line ends and joins.
      o.P.Style = P.U16At(0) & 0x0F;
      o.P.Width = P.I16At(2);
      o.P.Color = P.U32At(6) & 0xFFFFFF;
      // A broken record still takes its slot, so that the indexes of later objects stay right.
      if (!P.Short()) Pl.AddObject(o);
      else Pl.AddObject(TObject{TObject::Other, {}, {}, {}});
      break;
    }
    case 0x02FC: {  // CreateBrushIndirect: style, colour, hatch
      TObject o;
      o.Kind = TObject::Brush;
      o.B.Style = P.U16At(0);
      o.B.Color = P.U32At(2) & 0xFFFFFF;
      o.B.Hatch = P.U16At(6);
      if (o.B.Style > BS_HATCHED) o.B.Style = BS_NULL;  // patterns are not played
      Pl.AddObject(P.Short() ? TObject{TObject::Other, {}, {}, {}} : o);
      break;
    }
    case 0x02FB: {
      TObject o;
      WmfFont(P, o);
      Pl.AddObject(P.Short() ? TObject{TObject::Other, {}, {}, {}} : o);
      break;
    }
    // Objects that take a slot without being played: palettes, regions, pattern brushes.
    case 0x00F7:
    case 0x06FF:
    case 0x0142:
    case 0x01F9: {
      TObject o;
      // A pattern brush becomes a null brush, so selecting it stops the filling instead of leaving
      // the former brush in force. Palettes and regions leave the state alone.
      o.Kind = Fn == 0x0142 || Fn == 0x01F9 ? TObject::Brush : TObject::Other;
      o.B.Style = BS_NULL;
      Pl.AddObject(o);
      break;
    }
    case 0x012D: Pl.Select(P.U16At(0)); break;
    case 0x01F0: Pl.Delete(P.U16At(0)); break;
    case 0x0521: {  // TextOut: count, string (even length), y, x
      const size_t n = P.U16At(0);
      // The string is padded to an even length and the position follows it: n = 5 takes 6 bytes,
      // so y is at 8 and x at 10.
      const size_t padded = (n + 1) & ~size_t(1);
      if (P.Short() || !P.Has(2, padded + 4)) break;
      Pl.Text(P.I16At(2 + padded + 2), P.I16At(2 + padded), false, FromAnsi(P.Data() + 2, n));
      break;
    }
    case 0x0A32: {  // ExtTextOut: y, x, count, options, [rectangle], string
      const double y = P.I16At(0), x = P.I16At(2);
      const size_t n = P.U16At(4);
      const uint16_t opts = P.U16At(6);
      // Either option bit means that a rectangle of 8 bytes stands before the string. It is
      // stepped over and not used.
      const size_t at = (opts & 0x06) ? 16 : 8;
      if (P.Short() || !P.Has(at, n)) break;
      Pl.Text(x, y, false, FromAnsi(P.Data() + at, n));
      break;
    }
    case 0x0F43: {  // StretchDIB: rop, usage, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst, DIB
      if (!P.Has(0, 22)) break;
      const uint8_t* bmi = P.Data() + 22;
      const size_t bsize = P.Size() - 22;
      if (bsize < 40) break;
      const size_t hdr = std::min<size_t>(U32(bmi), bsize);
      const int32_t bits = U16(bmi + 14);
      size_t colors = 0;
      if (bits <= 8 && bits > 0) {
        colors = U32(bmi + 32);
        if (colors == 0 || colors > (1u << bits)) colors = 1u << bits;
      }
      // The pixels follow the header and colour table directly. A 40-byte header with 8 bits and a
      // count of 0 has 256 colours, so the pixels start at 40 + 1024 = 1064.
      const size_t tableEnd = std::min(bsize, hdr + colors * 4);
      Pl.Blit(P.U32At(0), bmi, tableEnd, bmi + tableEnd, bsize - tableEnd, P.I16At(20), P.I16At(18), P.I16At(16),
              P.I16At(14), P.I16At(12), P.I16At(10), P.I16At(8), P.I16At(6), P.U16At(4) == 1);
      break;
    }
    case 0x0B41:    // DIBStretchBlt: rop, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst, DIB
    case 0x0940: {  // DIBBitBlt: rop, ySrc, xSrc, h, w, yDst, xDst, DIB
      const size_t fixed = Fn == 0x0B41 ? 20 : 16;
      // Besides the fixed fields a full 40-byte bitmap header must be there, since its fields are
      // read below without checks.
      if (!P.Has(0, fixed + 40)) break;  // the forms without a bitmap paint a pattern: skipped
      const uint8_t* bmi = P.Data() + fixed;
      const size_t bsize = P.Size() - fixed;
      const size_t hdr = std::min<size_t>(U32(bmi), bsize);
      const int32_t bits = U16(bmi + 14);
      size_t colors = 0;
      if (bits <= 8 && bits > 0) {
        colors = U32(bmi + 32);
        if (colors == 0 || colors > (1u << bits)) colors = 1u << bits;
      }
      const size_t tableEnd = std::min(bsize, hdr + colors * 4);
      if (Fn == 0x0B41)
        Pl.Blit(P.U32At(0), bmi, tableEnd, bmi + tableEnd, bsize - tableEnd, P.I16At(18), P.I16At(16), P.I16At(14),
                P.I16At(12), P.I16At(10), P.I16At(8), P.I16At(6), P.I16At(4), false);
      else
        Pl.Blit(P.U32At(0), bmi, tableEnd, bmi + tableEnd, bsize - tableEnd, P.I16At(14), P.I16At(12), P.I16At(10),
                P.I16At(8), P.I16At(6), P.I16At(4), P.I16At(10), P.I16At(8), false);
      break;
    }
    default: break;
  }
}

// ---- EMF --------------------------------------------------------------------------------------

bool EmfPoints(TParams& P, size_t At, size_t Count, bool Small, const TPlayer& Pl, std::vector<TPoint>& Out) {
  // The 16-bit record types pack a point into 4 bytes, the others use two 32-bit values.
  const size_t each = Small ? 4 : 8;
  if (Count > MaxPoints || !P.Has(At, Count * each)) return false;
  Out.clear();
  Out.reserve(Count);
  for (size_t i = 0; i < Count; ++i) {
    const uint8_t* p = P.Data() + At + each * i;
    Out.push_back(Small ? Pl.Map(I16(p), I16(p + 2)) : Pl.Map(I32(p), I32(p + 4)));
  }
  return true;
}

void EmfBlit(TPlayer& Pl, TParams& P, double X, double Y, double W, double H, int32_t XS, int32_t YS,
             int32_t WS, int32_t HS, uint32_t Rop, uint32_t Usage, size_t OffBmi) {
  // Offsets count from the record's start, 8 bytes before the parameters.
  const uint32_t offBmi = P.U32At(OffBmi), cbBmi = P.U32At(OffBmi + 4), offBits = P.U32At(OffBmi + 8),
                 cbBits = P.U32At(OffBmi + 12);
  // An offset below 8 would point into the record's type and size fields and make the subtraction
  // below go negative.
  if (P.Short() || cbBmi == 0 || offBmi < 8 || offBits < 8) return;
  const size_t total = P.Size() + 8;
  // Each length is compared with what is left behind its offset, so no sum can overflow. An offset
  // of 80 is Data() + 72.
  if (offBmi > total || cbBmi > total - offBmi || offBits > total || cbBits > total - offBits) return;
  Pl.Blit(Rop, P.Data() + offBmi - 8, cbBmi, P.Data() + offBits - 8, cbBits, X, Y, W, H, XS, YS, WS, HS, Usage == 1);
}

// Unlike in a WMF, the parameters stand in the order of the drawing call, x before y, mostly as
// 32-bit values.
void PlayEmfRecord(TPlayer& Pl, uint32_t Type, TParams& P) {
  TState& s = Pl.State();
  std::vector<TPoint> pts;
  switch (Type) {
    case 3:    // Polygon
    case 4:    // Polyline
    case 6:    // PolylineTo
    case 86:   // Polygon16
    case 87:   // Polyline16
    case 89: {  // PolylineTo16: bounds, count, points
      const bool small = Type >= 86;
      const size_t n = P.U32At(16);
      if (P.Short() || !EmfPoints(P, 20, n, small, Pl, pts)) break;
      if (Type == 3 || Type == 86) Pl.Polygons({pts});
      else if (Type == 4 || Type == 87) Pl.Polyline(pts);
      else if (!pts.empty()) {
        // The current position is in device pixels, as are the mapped points, so it goes in front
        // without mapping. The last point then becomes the new position.
        pts.insert(pts.begin(), TPoint{s.CurX, s.CurY});
        Pl.Polyline(pts);
        s.CurX = pts.back().X;
        s.CurY = pts.back().Y;
      }
      break;
    }
    case 7:    // PolyPolyline
    case 8:    // PolyPolygon
    case 90:   // PolyPolyline16
    case 91: {  // PolyPolygon16: bounds, rings, total, counts, points
      const bool small = Type >= 90;
      const size_t rings = P.U32At(16), total = P.U32At(20);
      // Both counts are limited before the multiplication and before anything is allocated.
      if (P.Short() || rings > MaxPoints || total > MaxPoints || !P.Has(24, rings * 4)) break;
      size_t at = 24 + rings * 4, sum = 0;
      std::vector<std::vector<TPoint>> all;
      for (size_t i = 0; i < rings; ++i) {
        const size_t n = U32(P.Data() + 24 + 4 * i);
        sum += n;
        // The rings together may not hold more points than the record's stated total. Drawing
        // starts after the loop, so a bad ring drops the whole record.
        if (n > MaxPoints || sum > total || !EmfPoints(P, at, n, small, Pl, pts)) return;
        all.push_back(pts);
        at += n * (small ? 4 : 8);
      }
      // Polygon rings are filled as one shape so they can form holes; polylines are independent of
      // each other.
      if (Type == 8 || Type == 91) Pl.Polygons(all);
      else
        for (const auto& r : all) Pl.Polyline(r);
      break;
    }
    case 9:  // SetWindowExtEx
      s.WinExtX = P.I32At(0);
      s.WinExtY = P.I32At(4);
      break;
    case 10:
      s.WinOrgX = P.I32At(0);
      s.WinOrgY = P.I32At(4);
      break;
    case 11:
      s.VpExtX = P.I32At(0);
      s.VpExtY = P.I32At(4);
      break;
    case 12:
      s.VpOrgX = P.I32At(0);
      s.VpOrgY = P.I32At(4);
      break;
    case 17: s.MapMode = P.I32At(0); break;
    case 18: s.BkMode = P.U32At(0) == 1 ? PlatformCanvas::TRANSPARENT : PlatformCanvas::OPAQUE; break;
    case 19: s.FillMode = P.U32At(0) == WINDING ? WINDING : ALTERNATE; break;
    case 22: s.TextAlign = P.U32At(0); break;
    case 24: s.TextColor = P.U32At(0) & 0xFFFFFF; break;
    case 25: s.BkColor = P.U32At(0) & 0xFFFFFF; break;
    case 27: Pl.MoveTo(P.I32At(0), P.I32At(4)); break;
    case 54:
      if (P.Has(0, 8)) Pl.LineTo(P.I32At(0), P.I32At(4));
      break;
    case 33: Pl.Save(); break;
    case 34: Pl.Restore(P.I32At(0)); break;
    case 37: {
      const uint32_t ih = P.U32At(0);
      // The top bit marks a stock object: 0x80000005 selects stock number 5, the null brush.
      // Otherwise the value is a slot in the table.
      if (ih & 0x80000000u) Pl.SelectStock(ih & 0x7FFFFFFF);
      else Pl.Select(ih);
      break;
    }
    case 38: {  // CreatePen: ih, style, width (x, y), colour
      TObject o;
      o.Kind = TObject::Pen;
      const uint32_t ih = P.U32At(0);
      o.P.Style = int32_t(P.U32At(4) & 0x0F);
      o.P.Width = P.I32At(8);
      o.P.Color = P.U32At(16) & 0xFFFFFF;
      if (!P.Short()) Pl.PutObject(ih, o);
      break;
    }
    case 95: {  // ExtCreatePen: ih, offBmi, cbBmi, offBits, cbBits, style, width, brush style, colour
      TObject o;
      o.Kind = TObject::Pen;
      const uint32_t ih = P.U32At(0);
      o.P.Style = int32_t(P.U32At(20) & 0x0F);
      o.P.Width = P.U32At(24);
      o.P.Color = P.U32At(32) & 0xFFFFFF;
      // A geometric pen paints with a brush; with a null brush it draws nothing, so it is stored
      // as a null pen.
      if (P.U32At(28) == BS_NULL) o.P.Style = PS_NULL;
      if (!P.Short()) Pl.PutObject(ih, o);
      break;
    }
    case 39: {  // CreateBrushIndirect: ih, style, colour, hatch
      TObject o;
      o.Kind = TObject::Brush;
      const uint32_t ih = P.U32At(0);
      o.B.Style = int32_t(P.U32At(4));
      o.B.Color = P.U32At(8) & 0xFFFFFF;
      o.B.Hatch = int32_t(P.U32At(12));
      // The style is a full 32-bit value here and may turn negative, so both ends are checked.
      if (o.B.Style > BS_HATCHED || o.B.Style < 0) o.B.Style = BS_NULL;
      if (!P.Short()) Pl.PutObject(ih, o);
      break;
    }
    case 93:    // CreateMonoBrush
    case 94: {  // CreateDIBPatternBrushPt: patterns are not played
      TObject o;
      o.Kind = TObject::Brush;
      o.B.Style = BS_NULL;
      // A missing index reads as 0, which PutObject ignores, so no test for a short record is
      // needed.
      Pl.PutObject(P.U32At(0), o);
      break;
    }
    case 82: {  // ExtCreateFontIndirectW: ih, LOGFONTW
      TObject o;
      o.Kind = TObject::Font;
      const uint32_t ih = P.U32At(0);
      auto& f = o.F.Log;
      f.Height = P.I32At(4);
      f.Width = std::abs(P.I32At(8));
      f.Escapement = P.I32At(12);
      f.Orientation = P.I32At(16);
      f.Weight = P.I32At(20);
      f.Italic = P.U8At(24) != 0;
      f.Underline = P.U8At(25) != 0;
      f.StrikeOut = P.U8At(26) != 0;
      f.CharSet = P.U8At(27);
      f.Quality = P.U8At(30);
      f.PitchAndFamily = P.U8At(31);
      // Tested before the face name, which may end early with the record. The name has at most 32
      // units, 64 bytes.
      if (P.Short()) break;
      std::u16string face;
      for (size_t i = 32; i + 1 < P.Size() && i < 32 + 64; i += 2) {
        const char16_t c = char16_t(U16(P.Data() + i));
        if (!c) break;
        face.push_back(c);
      }
      const std::u32string wide = PlatformFonts::DecodeUtf16(face);
      // Characters outside ASCII become a question mark, one for each code point.
      for (char32_t c : wide) f.FaceName.push_back(c < 0x80 ? char(c) : '?');
      Pl.PutObject(ih, o);
      break;
    }
    case 40: Pl.Delete(P.U32At(0)); break;
    case 42:  // Ellipse
    case 43:  // Rectangle
    case 44: {  // RoundRect: as a rectangle
      if (!P.Has(0, 16)) break;
      const double l = P.I32At(0), t = P.I32At(4), r = P.I32At(8), b = P.I32At(12);
      if (Type == 42) Pl.Ellipse(l, t, r, b);
      else Pl.Rectangle(l, t, r, b);
      break;
    }
    case 45:  // Arc
    case 46:  // Chord
    case 47: {  // Pie: box, start, end
      if (!P.Has(0, 32)) break;
      const int kind = Type == 45 ? 0 : Type == 46 ? 1 : 2;
      Pl.Arc(kind, P.I32At(0), P.I32At(4), P.I32At(8), P.I32At(12), P.I32At(16), P.I32At(20), P.I32At(24),
             P.I32At(28));
      break;
    }
    case 83:    // ExtTextOutA
    case 84: {  // ExtTextOutW: bounds, mode, scales, then the text record
      // Bounds (16 bytes), mode (4) and the two scales (8) come before the text record.
      const size_t t = 28;
      const double x = P.I32At(t), y = P.I32At(t + 4);
      const size_t n = P.U32At(t + 8), off = P.U32At(t + 12);
      // The string's offset counts from the record's start, so it cannot be less than 8. Limiting
      // n here keeps the doubling for wide text small.
      if (P.Short() || off < 8 || n > MaxPoints) break;
      const size_t at = off - 8, bytes = Type == 84 ? n * 2 : n;
      if (!P.Has(at, bytes)) break;
      Pl.Text(x, y, false, Type == 84 ? FromUtf16(P.Data() + at, n) : FromAnsi(P.Data() + at, n));
      break;
    }
    case 76:    // BitBlt: bounds, xDest, yDest, cxDest, cyDest, rop, xSrc, ySrc, xform, bk, usage, bitmap
    case 77: {  // StretchBlt: the same and cxSrc, cySrc
      // BitBlt's fixed fields end at 92, StretchBlt's at 100, because of its separate source size.
      if (!P.Has(0, Type == 77 ? 100 : 92)) break;  // without a bitmap it paints a pattern: skipped
      const int32_t w = P.I32At(24), h = P.I32At(28);
      // BitBlt copies without its own source size, so the destination's numbers are used.
      const int32_t ws = Type == 77 ? P.I32At(92) : w, hs = Type == 77 ? P.I32At(96) : h;
      EmfBlit(Pl, P, P.I32At(16), P.I32At(20), w, h, P.I32At(36), P.I32At(40), ws, hs, P.U32At(32), P.U32At(72), 76);
      break;
    }
    case 81: {  // StretchDIBits: bounds, xDest, yDest, xSrc, ySrc, cxSrc, cySrc, bmi.., usage, rop, cxDest, cyDest
      if (!P.Has(0, 72)) break;
      EmfBlit(Pl, P, P.I32At(16), P.I32At(20), P.I32At(64), P.I32At(68), P.I32At(24), P.I32At(28), P.I32At(32),
              P.I32At(36), P.U32At(60), P.U32At(56), 40);
      break;
    }
    default: break;
  }
}

}  // namespace

// ---- loading ---------------------------------------------------------------------------------

void TMetafile::Clear() {
  // Empty data is what makes Play answer false. Both loaders clear first and fill it last, so
  // after a failed load nothing can be played.
  fData.clear();
  fEnhanced = false;
  fWidth = fHeight = 0;
  fRecords = 0;
  fLeft = fTop = fRight = fBottom = 0;
  fHasBox = false;
  fObjects = 0;
}

// Tests for the EMF signature first, then for the optional placeable header, then for the standard
// WMF header. The bytes are copied, so the caller may free its buffer afterwards.
bool TMetafile::LoadFromBytes(const uint8_t* Data, size_t Size) {
  Clear();
  if (!Data || Size > MaxMetafileBytes) return false;
  // Enhanced: the header record (type 1) with " EMF" at 40, its size at least 88.
  if (Size >= 88 && U32(Data) == 1 && U32(Data + 40) == 0x464D4520) {
    const uint32_t hsize = U32(Data + 4);
    // EMF records are whole multiples of 4 bytes.
    if (hsize < 88 || hsize > Size || (hsize & 3)) return false;
    const int32_t fl = I32(Data + 24), ft = I32(Data + 28), fr = I32(Data + 32), fb = I32(Data + 36);
    const int32_t devX = I32(Data + 72), devY = I32(Data + 76), mmX = I32(Data + 80), mmY = I32(Data + 84);
    const uint16_t handles = U16(Data + 56);
    // The millimetre sizes are divisors below.
    if (devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0) return false;
    // The frame (0.01 mm) in pixels at the system resolution, and in the reference
    // device's pixels for playing.
    const double w = (double(fr) - fl) * ScreenDPI / 2540.0, h = (double(fb) - ft) * ScreenDPI / 2540.0;
    // Reference pixels per 0.01 mm. A device 1920 pixels and 480 mm wide gives 0.04, so a frame
    // edge at 2540 (one inch) lies at 101.6, while the reported width for that inch is 96.
    const double kx = double(devX) / (double(mmX) * 100.0), ky = double(devY) / (double(mmY) * 100.0);
    fLeft = fl * kx;
    fTop = ft * ky;
    fRight = fr * kx;
    fBottom = fb * ky;
    // An empty, reversed or absurdly large frame reports size 0 instead of overflowing the
    // conversion.
    fWidth = w > 0 && w < 1e9 ? int32_t(std::lround(w)) : 0;
    fHeight = h > 0 && h < 1e9 ? int32_t(std::lround(h)) : 0;
    fHasBox = fRight > fLeft && fBottom > fTop;
    fEnhanced = true;
    fObjects = handles;
    // EMF records start with the header itself, so Play begins at 0 and steps over it.
    fRecords = 0;
    fData.assign(Data, Data + Size);
    return true;
  }
  size_t at = 0;
  double boxL = 0, boxT = 0, boxW = 0, boxH = 0;
  bool placeable = false;
  if (Size >= 22 && U32(Data) == PlaceableKey) {
    const int16_t l = I16(Data + 6), t = I16(Data + 8), r = I16(Data + 10), b = I16(Data + 12);
    const uint16_t inch = U16(Data + 14);
    // The units per inch are the divisor for the size below.
    if (inch == 0) return false;
    boxL = l;
    boxT = t;
    boxW = double(r) - l;
    boxH = double(b) - t;
    // Example: 2880 units at 1440 per inch are two inches, so 192 pixels. A reversed box still
    // gives a positive size, but keeps its sign for playing.
    fWidth = int32_t(std::lround(std::fabs(boxW) * ScreenDPI / inch));
    fHeight = int32_t(std::lround(std::fabs(boxH) * ScreenDPI / inch));
    placeable = true;
    at = 22;
  }
  // The standard header: type 1 or 2, header size 9 words, version 0x100 or 0x300.
  if (Size < at + 18) return false;
  const uint16_t type = U16(Data + at), words = U16(Data + at + 2), version = U16(Data + at + 4);
  if ((type != 1 && type != 2) || words != 9 || (version != 0x100 && version != 0x300)) return false;
  // The object count fixes the number of slots; the records begin right behind the 18-byte header.
  fObjects = U16(Data + at + 10);
  fRecords = at + 18;
  if (!placeable) {
    // Without the placeable header the first window extent gives the picture's size.
    for (size_t p = fRecords; p + 6 <= Size;) {
      // Record sizes count 16-bit words. In 64 bits the doubling cannot wrap round.
      const uint64_t rsize = uint64_t(U32(Data + p)) * 2;
      // A record has at least its size and function number, 6 bytes. This also ensures that the
      // loop always moves forward.
      if (rsize < 6 || rsize > Size - p) break;
      const uint16_t fn = U16(Data + p + 4);
      if (fn == 0) break;
      if (fn == 0x020B && rsize >= 10) {
        boxT = I16(Data + p + 6);
        boxL = I16(Data + p + 8);
      } else if (fn == 0x020C && rsize >= 10) {
        boxH = I16(Data + p + 6);
        boxW = I16(Data + p + 8);
        // The search ends at the first extent, so only an origin set before it counts.
        break;
      }
      p += size_t(rsize);
    }
    // With no resolution given, one logical unit is taken as one pixel.
    fWidth = int32_t(std::lround(std::fabs(boxW)));
    fHeight = int32_t(std::lround(std::fabs(boxH)));
  }
  fLeft = boxL;
  fTop = boxT;
  fRight = boxL + boxW;
  fBottom = boxT + boxH;
  // A negative extent is a mirrored window and is accepted. If no extent was found the box is
  // empty and Play draws nothing.
  fHasBox = boxW != 0 && boxH != 0;
  fEnhanced = false;
  fData.assign(Data, Data + Size);
  return true;
}

bool TMetafile::LoadFromFile(const std::string& FileName) {
  Clear();
  // Opened at its end, so the position there is the file's size, known before any memory is
  // allocated.
  std::ifstream f(FileName, std::ios::binary | std::ios::ate);
  if (!f) return false;
  const std::streamoff size = f.tellg();
  if (size < 0 || uint64_t(size) > MaxMetafileBytes) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  f.seekg(0);
  // An empty file skips the read; LoadFromBytes then refuses it.
  if (size > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  return LoadFromBytes(bytes.data(), bytes.size());
}

// ---- playing ---------------------------------------------------------------------------------

bool TMetafile::Play(HDC DC, const TClip& Dest) const {
  if (fData.empty()) return false;
  TSurface surface;
  if (!PlatformCanvas::GetSurface(DC, surface)) return false;
  // An empty box or surface is not a failure: there is just nothing to draw.
  if (!surface.Bits || surface.Width <= 0 || surface.Height <= 0 || !fHasBox) return true;
  int32_t ox = 0, oy = 0;
  PlatformCanvas::GetViewportOrgEx(DC, ox, oy);
  // The player works in surface coordinates, and Dest is taken in them too. Shapes go directly to
  // the pixels and ignore the canvas origin, so with another origin the lines and text would be
  // shifted against the fills.
  PlatformCanvas::SetViewportOrgEx(DC, 0, 0);
  TPlayer pl(DC, surface, fEnhanced);
  pl.SetObjectCount(fEnhanced ? std::max<uint32_t>(fObjects, 1) : fObjects);
  const uint8_t* d = fData.data();
  const size_t size = fData.size();
  if (fEnhanced) {
    pl.SetFrame(fLeft, fTop, fRight, fBottom, Dest);
    for (size_t p = 0; p + 8 <= size;) {
      const uint32_t type = U32(d + p), rsize = U32(d + p + 4);
      // A size below 8 could keep the loop in place, and one beyond the data would read past it.
      // What was drawn before a bad record stays.
      if (rsize < 8 || rsize > size - p) break;
      if (type == 14) break;  // EOF
      if (p > 0 && type == 1) break;  // a second header: not ours
      if (p > 0) {
        TParams params(d + p + 8, rsize - 8);
        PlayEmfRecord(pl, type, params);
      }
      p += rsize;
    }
  } else {
    // The frame is the unit square, because for a WMF the mapping already divides by the window
    // extent.
    pl.SetFrame(0, 0, 1, 1, Dest);
    // The box found by loading is the window until a record sets another.
    pl.SetWmfWindow(fLeft, fTop, fRight - fLeft, fBottom - fTop);
    for (size_t p = fRecords; p + 6 <= size;) {
      const uint64_t rsize = uint64_t(U32(d + p)) * 2;
      if (rsize < 6 || rsize > size - p) break;
      const uint16_t fn = U16(d + p + 4);
      if (fn == 0) break;  // EOF
      TParams params(d + p + 6, size_t(rsize) - 6);
      PlayWmfRecord(pl, fn, params);
      p += size_t(rsize);
    }
  }
  // The loops above end with break and not with return, so the caller's origin is put back for a
  // damaged file too.
  PlatformCanvas::SetViewportOrgEx(DC, ox, oy);
  return true;
}

}  // namespace PlatformMetafile
