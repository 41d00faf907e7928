/*
 * Draws in software into 32-bit pixel surfaces through handles in the manner of GDI device
 * contexts. The free functions look a handle up in one process-wide table under a mutex and either
 * change the context there or copy it out, so that pixel work runs on the copy after the lock is
 * released. Drawing calls with a bool result return true for a live handle even when nothing was
 * visible. The viewport origin moves FillRect, LineTo and ExtTextOut; the blits, GradientFill and
 * DrawText take surface coordinates. TCanvas hands its own font, pen and colours down to these
 * functions.
 */
#include "platform/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace PlatformCanvas {

namespace {

// The state behind one handle. Colours are held as $00BBGGRR and turned into the surface's order
// only when drawn. The pen position is logical: the origin is added when a line is drawn, so
// moving the origin between MoveToEx and LineTo also moves the line's start. BkMode starts as
// OPAQUE, so ExtTextOut paints a background until SetBkMode changes it.
struct TContext {
  bool InUse = false;
  uint32_t Generation = 0;
  TSurface Surface;
  HFONT Font = 0;
  uint32_t TextColor = 0;
  uint32_t BkColor = 0x00FFFFFF;
  int32_t BkMode = OPAQUE;
  uint32_t PenColor = 0;
  int32_t PenWidth = 1;
  int32_t PenX = 0, PenY = 0;
  int32_t OrgX = 0, OrgY = 0;
};

// Live contexts. A handle holds the slot (index + 1, low bits) and the slot's generation
// (high bits), which every deletion advances: a deleted handle is refused even after its
// slot was reused, until the generation wraps around.
class TContextTable {
 public:
  static TContextTable& Instance() {
    static TContextTable* table = new TContextTable();  // lives to the end of the process
    return *table;
  }

  // Takes the first free slot, or grows the table by one. Slot index 0 at generation 0 gives
  // handle 1; after one deletion the same slot gives (1 << 20) | 1 = 0x100001, so the old handle 1
  // no longer matches.
  HDC Create() {
    std::lock_guard<std::mutex> g(FLock);
    size_t i = 0;
    while (i < FContexts.size() && FContexts[i].InUse) ++i;
    if (i == FContexts.size()) {
      if (FContexts.size() >= MaxContexts) return HDC::None;
      FContexts.emplace_back();
    }
    TContext& c = FContexts[i];
    // The generation must outlive the reset below; starting again at 0 would make handles from the
    // slot's earlier lives valid again.
    const uint32_t generation = c.Generation;
    c = TContext{};
    c.InUse = true;
    c.Generation = generation;
    c.Font = PlatformFonts::StockSystemFont();
    return static_cast<HDC>((generation << SlotBits) | static_cast<uint32_t>(i + 1));
  }

  // Expects the table's lock to be held already, as it is inside With; taking it here would
  // deadlock on the non-recursive mutex. The reset also clears InUse, which frees the slot for
  // Create.
  void Delete(TContext& C) {
    const uint32_t next = (C.Generation + 1) & GenerationMask;
    C = TContext{};
    C.Generation = next;
  }

  // Runs F on the context of DC under the table's lock; False for an unknown handle.
  template <class F>
  bool With(HDC DC, F&& Fn) {
    // Held while Fn runs, so Fn must not call anything that goes through With, Create or Snapshot
    // again. The reference passed to Fn must not be kept either: Create may grow the vector and
    // move the contexts.
    std::lock_guard<std::mutex> g(FLock);
    const uint32_t v = static_cast<uint32_t>(DC);
    const size_t i = v & SlotMask;
    if (i == 0 || i > FContexts.size()) return false;
    TContext& c = FContexts[i - 1];
    if (!c.InUse || c.Generation != (v >> SlotBits)) return false;
    Fn(c);
    return true;
  }

  // Copies the context out so that long pixel loops run without the lock, and so that calls with
  // two handles need not nest With. The copied surface still refers to the same pixels, which
  // therefore have to stay alive until the drawing call ends.
  bool Snapshot(HDC DC, TContext& Out) {
    return With(DC, [&](TContext& c) { Out = c; });
  }

 private:
  static constexpr uint32_t SlotBits = 20;
  static constexpr uint32_t SlotMask = (1u << SlotBits) - 1;
  static constexpr uint32_t GenerationMask = (1u << (32 - SlotBits)) - 1;
  // Slot numbers run from 1 to SlotMask.
  static constexpr size_t MaxContexts = SlotMask;
  std::mutex FLock;
  std::vector<TContext> FContexts;
};

bool HasPixels(const TSurface& S) { return S.Bits && S.Width > 0 && S.Height > 0; }

// Rectangles that do not overlap give an inverted result (Left >= Right or Top >= Bottom), so
// callers have to test for that or limit the counts they derive from it.
TClip Intersect(const TClip& A, const TClip& B) {
  return {std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
}

// The copy of BitBlt between two surfaces; the same surface copies through a buffer.
void Blit(const TSurface& Dst, int64_t X, int64_t Y, int64_t W, int64_t H, const TSurface& Src, int64_t XSrc,
          int64_t YSrc) {
  if (!HasPixels(Dst) || !HasPixels(Src) || W <= 0 || H <= 0) return;
  // Clip the source rectangle to the source, moving the destination with it, then the
  // destination to its surface, moving the source with it (all in 64 bits).
  int64_t dx = X, dy = Y, sx = XSrc, sy = YSrc, w = W, h = H;
  // Works on one axis. With d = -3, s = -2, len = 10 the first step gives d = -1, s = 0, len = 8
  // and the second d = 0, s = 1, len = 7: source pixel 1 still lands on destination 0, as before
  // clipping. Nothing left shows as len <= 0.
  auto clipAxis = [](int64_t& d, int64_t& s, int64_t& len, int64_t srcExt, int64_t dstExt) {
    if (s < 0) {
      d -= s;
      len += s;
      s = 0;
    }
    if (d < 0) {
      s -= d;
      len += d;
      d = 0;
    }
    len = std::min({len, srcExt - s, dstExt - d});
  };
  clipAxis(dx, sx, w, Src.Width, Dst.Width);
  clipAxis(dy, sy, h, Src.Height, Dst.Height);
  if (w <= 0 || h <= 0) return;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  auto src = [&](int64_t r) { return Src.Bits + (sy + r) * Src.Width + sx; };
  auto dst = [&](int64_t r) { return Dst.Bits + (dy + r) * Dst.Width + dx; };
  // One surface is recognised by its pixel pointer. Row order matters here: when copying down by
  // one row from the top, row 1 would be overwritten before it was read as the source of row 2.
  if (Src.Bits == Dst.Bits) {
    // Rows from the far end when the destination lies below; memmove within a row.
    if (dy > sy)
      for (int64_t r = h - 1; r >= 0; --r) std::memmove(dst(r), src(r), rowBytes);
    else
      for (int64_t r = 0; r < h; ++r) std::memmove(dst(r), src(r), rowBytes);
  } else {
    for (int64_t r = 0; r < h; ++r) std::memcpy(dst(r), src(r), rowBytes);
  }
}

// Nearest source index for destination index i of n over a source span of m starting at
// s0: the source pixel under the destination pixel's centre.
inline int64_t SourceIndex(int64_t i, int64_t n, int64_t m, int64_t s0) { return s0 + ((2 * i + 1) * m) / (2 * n); }

}  // namespace

HDC CreateMemoryDC() { return TContextTable::Instance().Create(); }

bool DeleteDC(HDC DC) {
  auto& table = TContextTable::Instance();
  // Delete runs inside With, so checking the handle and retiring it are one step under the lock;
  // of two threads deleting the same handle, one gets false.
  return table.With(DC, [&](TContext& c) { table.Delete(c); });
}

bool SelectSurface(HDC DC, const TSurface& Surface) {
  // A surface without pixels is stored as an empty one, which deselects the former surface;
  // drawing then succeeds without effect.
  return TContextTable::Instance().With(DC, [&](TContext& c) { c.Surface = HasPixels(Surface) ? Surface : TSurface{}; });
}

bool GetSurface(HDC DC, TSurface& Surface) {
  Surface = {};
  return TContextTable::Instance().With(DC, [&](TContext& c) { Surface = c.Surface; });
}

// Returns the font selected before, so a caller can put it back afterwards; an unknown handle
// gives 0.
HFONT SelectFont(HDC DC, HFONT Font) {
  HFONT old = 0;
  TContextTable::Instance().With(DC, [&](TContext& c) {
    old = c.Font;
    c.Font = Font;
  });
  return old;
}

HFONT GetCurrentFont(HDC DC) {
  HFONT f = 0;
  TContextTable::Instance().With(DC, [&](TContext& c) { f = c.Font; });
  return f;
}

uint32_t SetTextColor(HDC DC, uint32_t ColorRGB) {
  uint32_t old = 0;
  TContextTable::Instance().With(DC, [&](TContext& c) {
    old = c.TextColor;
    c.TextColor = ColorRGB & 0x00FFFFFF;
  });
  return old;
}

uint32_t GetTextColor(HDC DC) {
  uint32_t v = 0;
  TContextTable::Instance().With(DC, [&](TContext& c) { v = c.TextColor; });
  return v;
}

int32_t SetBkMode(HDC DC, int32_t Mode) {
  int32_t old = 0;
  // Another mode is refused before the lookup and leaves the context as it was; the result 0 is
  // the same as for an unknown handle.
  if (Mode != TRANSPARENT && Mode != OPAQUE) return 0;
  TContextTable::Instance().With(DC, [&](TContext& c) {
    old = c.BkMode;
    c.BkMode = Mode;
  });
  return old;
}

uint32_t SetBkColor(HDC DC, uint32_t ColorRGB) {
  uint32_t old = 0;
  TContextTable::Instance().With(DC, [&](TContext& c) {
    old = c.BkColor;
    c.BkColor = ColorRGB & 0x00FFFFFF;
  });
  return old;
}

bool BitBlt(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, HDC Src, int32_t XSrc, int32_t YSrc) {
  TContext d, s;
  auto& table = TContextTable::Instance();
  // Both contexts are copied one after the other, each under its own locking, so the same handle
  // may serve as source and destination.
  if (!table.Snapshot(Dst, d) || !table.Snapshot(Src, s)) return false;
  Blit(d.Surface, X, Y, W, H, s.Surface, XSrc, YSrc);
  return true;
}

bool StretchBlt(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, HDC Src, int32_t XSrc, int32_t YSrc,
                int32_t WSrc, int32_t HSrc) {
  TContext d, s;
  auto& table = TContextTable::Instance();
  if (!table.Snapshot(Dst, d) || !table.Snapshot(Src, s)) return false;
  // Empty or negative extents draw nothing; there is no mirroring. The check also keeps
  // SourceIndex from dividing by zero.
  if (W <= 0 || H <= 0 || WSrc <= 0 || HSrc <= 0) return true;
  // At equal size SourceIndex would yield XSrc + i for each column, so the row copy of Blit gives
  // the same pixels faster and handles overlap without copying the whole surface.
  if (W == WSrc && H == HSrc) {
    Blit(d.Surface, X, Y, W, H, s.Surface, XSrc, YSrc);
    return true;
  }
  const TSurface& ds = d.Surface;
  const TSurface& ss = s.Surface;
  if (!HasPixels(ds) || !HasPixels(ss)) return true;
  // The destination rows and columns inside the surface; each takes the source pixel
  // under its centre, and one lying outside the source is left as it is.
  const int64_t x0 = std::max<int64_t>(X, 0), x1 = std::min<int64_t>(int64_t(X) + W, ds.Width);
  const int64_t y0 = std::max<int64_t>(Y, 0), y1 = std::min<int64_t>(int64_t(Y) + H, ds.Height);
  if (x0 >= x1 || y0 >= y1) return true;
  // The source column depends on x alone, so it is worked out once and reused for every row. For W
  // = 2 and WSrc = 4 the columns are 1 * 4 / 4 = 1 and 3 * 4 / 4 = 3, added to XSrc.
  std::vector<int64_t> cols(static_cast<size_t>(x1 - x0));
  for (int64_t x = x0; x < x1; ++x) cols[static_cast<size_t>(x - x0)] = SourceIndex(x - X, W, WSrc, XSrc);
  // A copy of the source rows first when both are one surface, so no pixel is read after
  // it was overwritten.
  std::vector<uint32_t> copy;
  const uint32_t* srcBits = ss.Bits;
  if (ss.Bits == ds.Bits) {
    copy.assign(ss.Bits, ss.Bits + static_cast<size_t>(ss.Width) * static_cast<size_t>(ss.Height));
    srcBits = copy.data();
  }
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = SourceIndex(y - Y, H, HSrc, YSrc);
    if (sy < 0 || sy >= ss.Height) continue;
    const uint32_t* srow = srcBits + sy * ss.Width;
    uint32_t* drow = ds.Bits + y * ds.Width;
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t sx = cols[static_cast<size_t>(x - x0)];
      if (sx >= 0 && sx < ss.Width) drow[x] = srow[sx];
    }
  }
  return true;
}

bool SetDIBitsToDevice(HDC Dst, int32_t X, int32_t Y, const TSurface& Src) {
  TContext d;
  if (!TContextTable::Instance().Snapshot(Dst, d)) return false;
  Blit(d.Surface, X, Y, Src.Width, Src.Height, Src, 0, 0);
  return true;
}

namespace {
// A logical rectangle moved by the viewport origin, clipped to the surface.
TClip DeviceRect(const TClip& R, int32_t OrgX, int32_t OrgY, const TSurface& S) {
  // Adding in 64 bits keeps a large origin from overflowing. With OrgX = 2 on a surface 200 wide,
  // Left = -5 becomes 0 and Right = 300 becomes 200. std::clamp requires the extent to be at least
  // 0. An inverted rectangle may stay inverted.
  auto clamp = [](int64_t v, int64_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
  return {clamp(int64_t(R.Left) + OrgX, S.Width), clamp(int64_t(R.Top) + OrgY, S.Height),
          clamp(int64_t(R.Right) + OrgX, S.Width), clamp(int64_t(R.Bottom) + OrgY, S.Height)};
}
}  // namespace

bool FillRect(HDC DC, const TClip& Rect, uint32_t ColorRGB) {
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return false;
  const TSurface& s = c.Surface;
  if (!HasPixels(s)) return true;
  const TClip r = DeviceRect(Rect, c.OrgX, c.OrgY, s);
  // $00BBGGRR to the surface's blue, green, red order.
  const uint32_t v = ((ColorRGB & 0xFF) << 16) | (ColorRGB & 0xFF00) | ((ColorRGB >> 16) & 0xFF);
  for (int64_t y = r.Top; y < r.Bottom; ++y) std::fill_n(s.Bits + y * s.Width + r.Left, std::max(0, r.Right - r.Left), v);
  return true;
}

bool SetPen(HDC DC, uint32_t ColorRGB, int32_t Width) {
  return TContextTable::Instance().With(DC, [&](TContext& c) {
    c.PenColor = ColorRGB & 0x00FFFFFF;
    // Widths of 0 or less count as 1, which LineTo draws with ThinLine.
    c.PenWidth = std::max(Width, 1);
  });
}

bool MoveToEx(HDC DC, int32_t X, int32_t Y) {
  return TContextTable::Instance().With(DC, [&](TContext& c) {
    c.PenX = X;
    c.PenY = Y;
  });
}

bool GetPenPos(HDC DC, int32_t& X, int32_t& Y) {
  X = Y = 0;
  return TContextTable::Instance().With(DC, [&](TContext& c) {
    X = c.PenX;
    Y = c.PenY;
  });
}

namespace {

inline uint32_t SurfacePixel(uint32_t ColorRGB) {
  return ((ColorRGB & 0xFF) << 16) | (ColorRGB & 0xFF00) | ((ColorRGB >> 16) & 0xFF);
}

// The first and last k of [Lo, Hi] with Min <= F(k) <= Max, for F monotonic in k; False
// when there is none.
template <class F>
bool MonotonicRange(int64_t Lo, int64_t Hi, int64_t Min, int64_t Max, F&& Fn, int64_t& First, int64_t& Last) {
  if (Lo > Hi) return false;
  const bool rising = Fn(Hi) >= Fn(Lo);
  auto inside = [&](int64_t k) {
    const int64_t v = Fn(k);
    return v >= Min && v <= Max;
  };
  // Rising: the part below Min comes first; falling: the part above Max comes first.
  auto before = [&](int64_t k) { return rising ? Fn(k) < Min : Fn(k) > Max; };
  int64_t a = Lo, b = Hi + 1;
  while (a < b) {
    const int64_t m = a + (b - a) / 2;
    if (before(m)) a = m + 1;
    else b = m;
  }
  // The test of inside is needed because Fn may jump over [Min, Max] without a value in it.
  if (a > Hi || !inside(a)) return false;
  First = a;
  int64_t c = a, d = Hi;
  while (c < d) {
    // Rounded up, since with d = c + 1 a midpoint rounded down would be c again and the loop would
    // not end.
    const int64_t m = c + (d - c + 1) / 2;
    if (inside(m)) c = m;
    else d = m - 1;
  }
  Last = c;
  return true;
}

// A one-pixel line from (X0, Y0) towards (X1, Y1), the end point left out: one pixel per
// step along the longer axis, the other coordinate rounded (halves away from the start).
// Only the steps that land inside the surface are walked.
void ThinLine(const TSurface& S, int64_t X0, int64_t Y0, int64_t X1, int64_t Y1, uint32_t Pixel) {
  const int64_t dx = X1 - X0, dy = Y1 - Y0;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const int64_t steps = std::max(adx, ady);
  if (steps == 0) return;
  const bool xMajor = adx >= ady;
  const int64_t major0 = xMajor ? X0 : Y0, minor0 = xMajor ? Y0 : X0;
  const int64_t smaj = (xMajor ? dx : dy) < 0 ? -1 : 1, smin = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t amin = xMajor ? ady : adx;
  const int64_t majExt = xMajor ? S.Width : S.Height, minExt = xMajor ? S.Height : S.Width;
  auto major = [&](int64_t k) { return major0 + smaj * k; };
  auto minor = [&](int64_t k) {
    // Rounds k * amin / steps to the nearest whole number. From (0,0) to (4,2) the minor values
    // are 0, 1, 1, 2, so the pixels are (0,0), (1,1), (2,1), (3,2). Coordinates with the origin
    // added can differ by about 2^33, so the doubled product needs more than 64 bits.
    const __int128 q = (__int128(2) * k * amin + steps) / (__int128(2) * steps);
    return minor0 + smin * int64_t(q);
  };
  int64_t k0, k1, m0, m1;
  // The steps are first narrowed along the major axis, then within that part along the minor one.
  // The loop below writes without a bounds check and relies on both ranges.
  if (!MonotonicRange(0, steps - 1, 0, majExt - 1, major, k0, k1)) return;
  if (!MonotonicRange(k0, k1, 0, minExt - 1, minor, m0, m1)) return;
  for (int64_t k = m0; k <= m1; ++k) {
    const int64_t a = major(k), b = minor(k);
    const int64_t x = xMajor ? a : b, y = xMajor ? b : a;
    S.Bits[y * S.Width + x] = Pixel;
  }
}

// A line of a wide pen: the pixels whose centres lie within Width / 2 (in both axes) of a
// point of the segment between the pixel centres of both ends. Row by row, so the work is
// bounded by the surface.
void WideLine(const TSurface& S, int64_t X0, int64_t Y0, int64_t X1, int64_t Y1, int64_t Width, uint32_t Pixel) {
  // Unlike ThinLine this covers the end point too. A line from (2,5) to (6,5) of width 3 has r =
  // 1.5: rows 4 to 6 pass, and in each lo = 0.5 and hi = 7.5 give the pixels 1 to 7.
  const double r = double(Width) / 2;
  const double ax = double(X0) + 0.5, ay = double(Y0) + 0.5, bx = double(X1) + 0.5, by = double(Y1) + 0.5;
  const double top = std::max(std::min(ay, by) - r, 0.0), bottom = std::min(std::max(ay, by) + r, double(S.Height));
  for (int64_t y = int64_t(std::floor(top)); y < int64_t(std::ceil(bottom)) && y < S.Height; ++y) {
    if (y < 0) continue;
    const double py = double(y) + 0.5;
    // The part of the segment (parameter t in 0..1) within r of the row's centre line.
    double t0 = 0, t1 = 1;
    if (by != ay) {
      // The parameters at which the segment enters and leaves the band of this row. They come out
      // reversed when the line runs upwards, hence the swap.
      double u = (py - r - ay) / (by - ay), v = (py + r - ay) / (by - ay);
      if (u > v) std::swap(u, v);
      t0 = std::max(t0, u);
      t1 = std::min(t1, v);
    } else if (std::fabs(py - ay) > r) {
      continue;
    }
    if (t0 > t1) continue;
    const double xa = ax + (bx - ax) * t0, xb = ax + (bx - ax) * t1;
    // Pixel centres x + 0.5 in [min - r, max + r].
    const double lo = std::min(xa, xb) - r - 0.5, hi = std::max(xa, xb) + r - 0.5;
    const int64_t x0 = std::max<int64_t>(0, int64_t(std::ceil(std::max(lo, -1.0)))),
                  x1 = std::min<int64_t>(S.Width - 1, int64_t(std::floor(std::min(hi, double(S.Width)))));
    if (x0 <= x1) std::fill_n(S.Bits + y * S.Width + x0, x1 - x0 + 1, Pixel);
  }
}

}  // namespace

bool LineTo(HDC DC, int32_t X, int32_t Y) {
  TContext c;
  auto& table = TContextTable::Instance();
  // Reading the old position and storing the new one happen under one lock, so the next line
  // starts where this one ended. The position moves even when no surface is selected.
  if (!table.With(DC, [&](TContext& ctx) {
        c = ctx;
        ctx.PenX = X;
        ctx.PenY = Y;
      }))
    return false;
  if (!HasPixels(c.Surface)) return true;
  const uint32_t pixel = SurfacePixel(c.PenColor);
  const int64_t ox = c.OrgX, oy = c.OrgY;
  if (c.PenWidth <= 1) ThinLine(c.Surface, c.PenX + ox, c.PenY + oy, X + ox, Y + oy, pixel);
  else WideLine(c.Surface, c.PenX + ox, c.PenY + oy, X + ox, Y + oy, c.PenWidth, pixel);
  return true;
}

bool SetViewportOrgEx(HDC DC, int32_t X, int32_t Y, int32_t* OldX, int32_t* OldY) {
  return TContextTable::Instance().With(DC, [&](TContext& c) {
    // The old origin is optional: null pointers are skipped, and for an unknown handle nothing is
    // written.
    if (OldX) *OldX = c.OrgX;
    if (OldY) *OldY = c.OrgY;
    c.OrgX = X;
    c.OrgY = Y;
  });
}

bool OffsetViewportOrgEx(HDC DC, int32_t DX, int32_t DY) {
  auto add = [](int32_t a, int32_t b) {
    // The sum saturates at the 32-bit limits instead of overflowing.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
  };
  return TContextTable::Instance().With(DC, [&](TContext& c) {
    c.OrgX = add(c.OrgX, DX);
    c.OrgY = add(c.OrgY, DY);
  });
}

bool GetViewportOrgEx(HDC DC, int32_t& X, int32_t& Y) {
  X = Y = 0;
  return TContextTable::Instance().With(DC, [&](TContext& c) {
    X = c.OrgX;
    Y = c.OrgY;
  });
}

bool HalftoneStretchBlt(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, HDC Src, int32_t XSrc, int32_t YSrc,
                        int32_t WSrc, int32_t HSrc) {
  TContext d, s;
  auto& table = TContextTable::Instance();
  if (!table.Snapshot(Dst, d) || !table.Snapshot(Src, s)) return false;
  const TSurface& ds = d.Surface;
  const TSurface& ss = s.Surface;
  if (W <= 0 || H <= 0 || WSrc <= 0 || HSrc <= 0 || !HasPixels(ds) || !HasPixels(ss)) return true;
  // The averaging loops read the source without bounds checks, so a source rectangle not wholly
  // inside its surface draws nothing. StretchBlt differs here: it skips just the pixels that fall
  // outside.
  if (XSrc < 0 || YSrc < 0 || int64_t(XSrc) + WSrc > ss.Width || int64_t(YSrc) + HSrc > ss.Height) return true;
  const int64_t x0 = std::max<int64_t>(X, 0), x1 = std::min<int64_t>(int64_t(X) + W, ds.Width);
  const int64_t y0 = std::max<int64_t>(Y, 0), y1 = std::min<int64_t>(int64_t(Y) + H, ds.Height);
  if (x0 >= x1 || y0 >= y1) return true;
  // The half-open range of source pixels that destination pixel i touches, relative to the source
  // rectangle. Shrinking 5 to 2 gives [0,3) and [2,5): pixel 2 is split by the border and counts
  // fully in both. When enlarging 2 to 4, each range is a single pixel. The end stays within m, as
  // i is at most n - 1.
  auto span = [](int64_t i, int64_t n, int64_t m, int64_t& a, int64_t& b) {
    a = i * m / n;
    b = std::max(a + 1, ((i + 1) * m + n - 1) / n);
  };
  std::vector<uint32_t> copy;
  const uint32_t* srcBits = ss.Bits;
  // With one surface for both, averages would otherwise take in pixels that this call had already
  // replaced.
  if (ss.Bits == ds.Bits) {
    copy.assign(ss.Bits, ss.Bits + static_cast<size_t>(ss.Width) * static_cast<size_t>(ss.Height));
    srcBits = copy.data();
  }
  for (int64_t y = y0; y < y1; ++y) {
    int64_t ra, rb;
    span(y - Y, H, HSrc, ra, rb);
    for (int64_t x = x0; x < x1; ++x) {
      int64_t ca, cb;
      span(x - X, W, WSrc, ca, cb);
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t sy = ra; sy < rb; ++sy) {
        const uint32_t* row = srcBits + (YSrc + sy) * ss.Width + XSrc;
        for (int64_t sx = ca; sx < cb; ++sx) {
          sum[0] += row[sx] & 0xFF;
          sum[1] += (row[sx] >> 8) & 0xFF;
          sum[2] += (row[sx] >> 16) & 0xFF;
        }
      }
      const uint64_t n = uint64_t((rb - ra) * (cb - ca));
      // Adding n / 2 rounds to nearest: 10 and 11 sum to 21, and (21 + 1) / 2 = 11. The top byte
      // is written as 0.
      ds.Bits[y * ds.Width + x] = uint32_t((sum[0] + n / 2) / n) | uint32_t((sum[1] + n / 2) / n) << 8 |
                                  uint32_t((sum[2] + n / 2) / n) << 16;
    }
  }
  return true;
}

bool StretchDIBits(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t XSrc, int32_t YSrc, int32_t WSrc,
                   int32_t HSrc, const TDIBSource& Src) {
  TContext d;
  if (!TContextTable::Instance().Snapshot(Dst, d)) return false;
  const int32_t bits = Src.BitCount;
  // Checked before anything else about the source, so an unsupported depth is reported as false
  // even if nothing would be drawn.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const TSurface& ds = d.Surface;
  if (!HasPixels(ds) || W <= 0 || H <= 0 || WSrc <= 0 || HSrc <= 0 || !Src.Bits || Src.Width <= 0 ||
      Src.Height == 0 || Src.Height == INT32_MIN)
    return true;
  // A negative height marks rows stored from the top down. INT32_MIN was turned away above, so the
  // height always has a positive 32-bit counterpart.
  const int64_t sw = Src.Width, sh = Src.Height < 0 ? -int64_t(Src.Height) : Src.Height;
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes.
  const int64_t stride = (sw * bits + 31) / 32 * 4;
  const int64_t x0 = std::max<int64_t>(X, 0), x1 = std::min<int64_t>(int64_t(X) + W, ds.Width);
  const int64_t y0 = std::max<int64_t>(Y, 0), y1 = std::min<int64_t>(int64_t(Y) + H, ds.Height);
  if (x0 >= x1 || y0 >= y1) return true;
  std::vector<int64_t> cols(static_cast<size_t>(x1 - x0));
  for (int64_t x = x0; x < x1; ++x) cols[static_cast<size_t>(x - x0)] = SourceIndex(x - X, W, WSrc, XSrc);
  // Whole rows can be converted without a test per pixel only when columns map one to one and both
  // the first and the last visible column lie in the source. Rows may still be stretched
  // vertically.
  const bool direct = bits == 24 && W == WSrc && int64_t(XSrc) + (x0 - X) >= 0 &&
                      int64_t(XSrc) + (x1 - 1 - X) < sw;
  // False for a missing colour table or an index past its end; the destination pixel then keeps
  // its value. A negative ColorCount counts as 0.
  auto color = [&](uint32_t index, uint32_t& out) {
    if (!Src.Colors || index >= uint32_t(std::max(Src.ColorCount, 0))) return false;
    const uint32_t c = Src.Colors[index];
    out = c & 0x00FFFFFF;  // $00RRGGBB is the surface's blue, green, red order
    return true;
  };
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = SourceIndex(y - Y, H, HSrc, YSrc);
    if (sy < 0 || sy >= sh) continue;
    // sy counts from the image's top, so in a bottom-up block of 10 rows sy = 0 is stored row 9.
    // With 100 bytes and a stride of 16, only the stored rows 0 to 5 are complete; later ones are
    // skipped.
    const int64_t phys = Src.Height > 0 ? sh - 1 - sy : sy;
    // A row past the block's end (compared by division: rows times a wide stride overflow).
    if (phys + 1 > int64_t(Src.BitsSize) / stride) continue;
    const uint8_t* row = Src.Bits + phys * stride;
    uint32_t* out = ds.Bits + y * ds.Width;
    if (direct) {
      const uint8_t* p = row + (int64_t(XSrc) + (x0 - X)) * 3;
      for (int64_t x = x0; x < x1; ++x, p += 3) out[x] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
      continue;
    }
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t sx = cols[static_cast<size_t>(x - x0)];
      if (sx < 0 || sx >= sw) continue;
      uint32_t v = 0;
      switch (bits) {
        case 1:
          // The leftmost pixel is the highest bit: sx = 10 reads byte 1 shifted right by 5. The
          // continue goes on with the next pixel of the for loop, past the store after the switch.
          if (!color((row[sx >> 3] >> (7 - (sx & 7))) & 1, v)) continue;
          break;
        case 4:
          // Two pixels share a byte, the even column in the high half.
          if (!color((row[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 15, v)) continue;
          break;
        case 8:
          if (!color(row[sx], v)) continue;
          break;
        case 24: {
          const uint8_t* p = row + sx * 3;
          v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
          break;
        }
        // Only 32 bits can get here; the fourth byte of the pixel is ignored.
        default: {
          const uint8_t* p = row + sx * 4;
          v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
          break;
        }
      }
      out[x] = v;
    }
  }
  return true;
}

bool GradientFill(HDC DC, const TClip& Rect, uint32_t Color1, uint32_t Color2, bool Vertical) {
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return false;
  const TSurface& s = c.Surface;
  if (!HasPixels(s)) return true;
  const TClip r = Intersect(Rect, {0, 0, s.Width, s.Height});
  if (r.Right <= r.Left || r.Bottom <= r.Top) return true;
  // Steps across the whole rectangle, also where it leaves the surface.
  const int64_t span = Vertical ? int64_t(Rect.Bottom) - Rect.Top : int64_t(Rect.Right) - Rect.Left;
  const int64_t start = Vertical ? Rect.Top : Rect.Left;
  // Channels carry 8 fraction bits. From 0 to 255 over a span of 5, position 2 gives 65280 * 2 / 4
  // = 32640, and 32640 >> 8 = 127. Dividing by span - 1 makes the last line exactly Color2; a span
  // of 1 takes Color1.
  auto channel = [](uint32_t c, int shift) { return int64_t((c >> shift) & 0xFF) << 8; };
  auto at = [&](int64_t pos) {
    uint32_t v = 0;
    for (int shift : {0, 8, 16}) {
      const int64_t a = channel(Color1, shift), b = channel(Color2, shift);
      const int64_t ch = span > 1 ? a + (b - a) * (pos - start) / (span - 1) : a;
      v |= uint32_t(ch >> 8) << shift;
    }
    return SurfacePixel(v);
  };
  if (Vertical) {
    for (int64_t y = r.Top; y < r.Bottom; ++y) std::fill_n(s.Bits + y * s.Width + r.Left, r.Right - r.Left, at(y));
  } else {
    // Every row of a horizontal gradient is alike, so one is computed and copied.
    std::vector<uint32_t> row(static_cast<size_t>(r.Right - r.Left));
    for (int64_t x = r.Left; x < r.Right; ++x) row[static_cast<size_t>(x - r.Left)] = at(x);
    for (int64_t y = r.Top; y < r.Bottom; ++y) std::copy(row.begin(), row.end(), s.Bits + y * s.Width + r.Left);
  }
  return true;
}

bool ExtTextOut(HDC DC, int32_t X, int32_t Y, const TClip* Clip, std::u32string_view Text) {
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return false;
  const TClip whole{0, 0, c.Surface.Width, c.Surface.Height};
  // A given clip is logical and moves with the origin; without one the whole surface is the limit.
  const TClip clip = Clip ? DeviceRect(*Clip, c.OrgX, c.OrgY, c.Surface) : whole;
  // Text positions are logical: moved by the viewport origin (saturating).
  X = static_cast<int32_t>(std::clamp<int64_t>(int64_t(X) + c.OrgX, INT32_MIN, INT32_MAX));
  Y = static_cast<int32_t>(std::clamp<int64_t>(int64_t(Y) + c.OrgY, INT32_MIN, INT32_MAX));
  if (c.BkMode == OPAQUE) {
    int32_t w = 0, h = 0;
    PlatformFonts::TextExtent(c.Font, Text, w, h);
    // The far edges are summed in 64 bits and capped, since the text position may already sit at
    // the 32-bit limit. The cell is filled before the glyphs are drawn, which it would otherwise
    // cover.
    const int64_t right = std::min<int64_t>(int64_t(X) + w, INT32_MAX), bottom = std::min<int64_t>(int64_t(Y) + h, INT32_MAX);
    const TClip cell = Intersect({X, Y, static_cast<int32_t>(right), static_cast<int32_t>(bottom)}, clip);
    if (HasPixels(c.Surface))
      for (int64_t y = cell.Top; y < cell.Bottom; ++y)
        std::fill_n(c.Surface.Bits + y * c.Surface.Width + cell.Left, std::max(0, cell.Right - cell.Left),
                    SurfacePixel(c.BkColor));
  }
  if (HasPixels(c.Surface)) PlatformFonts::DrawTextLine(c.Font, c.Surface, clip, X, Y, Text, c.TextColor);
  return true;
}

int32_t DrawText(HDC DC, TClip& Rect, std::u32string_view Text, uint32_t Flags) {
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return 0;
  // Without pixels only a DT_CALCRECT call goes on, as measuring needs no surface. The context's
  // background mode and colour play no part in this function.
  if (!HasPixels(c.Surface) && !(Flags & PlatformFonts::DT_CALCRECT)) return 0;
  return PlatformFonts::DrawTextFormatted(c.Font, c.Surface, {0, 0, c.Surface.Width, c.Surface.Height}, Rect, Text,
                                          Flags, c.TextColor);
}

bool GetTextExtent(HDC DC, std::u32string_view Text, int32_t& Width, int32_t& Height) {
  Width = Height = 0;
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return false;
  PlatformFonts::TextExtent(c.Font, Text, Width, Height);
  return true;
}

// ---------------------------------------------------------------------------------------
// TCanvas

HFONT TCanvas::PrepareText() {
  // Callers select the returned font again when done. With no FFont set, the current font is
  // returned and selecting it again changes nothing. Text colour and background mode are not put
  // back; TRANSPARENT keeps ExtTextOut from filling the cell behind the text.
  const HFONT old = FFont ? SelectFont(FHandle, FFont) : GetCurrentFont(FHandle);
  SetTextColor(FHandle, FFontColor);
  SetBkMode(FHandle, TRANSPARENT);
  return old;
}

void TCanvas::FillRect(const TClip& Rect) {
  Changing();
  // The qualified name is needed because the method hides the free function of the same name.
  // Changing and Changed enclose each method here that draws; MoveTo and TextExtent leave the
  // pixels alone and call neither.
  PlatformCanvas::FillRect(FHandle, Rect, FBrushColor);
  Changed();
}

void TCanvas::MoveTo(int32_t X, int32_t Y) { MoveToEx(FHandle, X, Y); }

void TCanvas::LineTo(int32_t X, int32_t Y) {
  Changing();
  // The pen is set anew before each line because the canvas holds colour and width itself, while
  // the position lives in the context, where MoveTo puts it.
  SetPen(FHandle, FPenColor, FPenWidth);
  PlatformCanvas::LineTo(FHandle, X, Y);
  Changed();
}

void TCanvas::TextOut(int32_t X, int32_t Y, std::string_view Text) {
  Changing();
  const HFONT old = PrepareText();
  ExtTextOut(FHandle, X, Y, nullptr, PlatformFonts::DecodeUtf8(Text));
  SelectFont(FHandle, old);
  Changed();
}

void TCanvas::TextExtent(std::string_view Text, int32_t& Width, int32_t& Height) {
  const HFONT old = PrepareText();
  GetTextExtent(FHandle, PlatformFonts::DecodeUtf8(Text), Width, Height);
  SelectFont(FHandle, old);
}

void TCanvas::CopyRect(const TClip& Dest, TCanvas& Source, const TClip& Src) {
  // Extents that do not fit 32 bits (rectangles with edges far apart) draw nothing.
  auto extent = [](int32_t a, int32_t b) {
    // Subtracted in 64 bits: edges at -2000000000 and 2000000000 are 4000000000 apart, which
    // becomes 0. Inverted rectangles give 0 too, and StretchBlt draws nothing for an extent of 0.
    const int64_t e = int64_t(b) - a;
    return e > 0 && e <= INT32_MAX ? static_cast<int32_t>(e) : 0;
  };
  Changing();
  StretchBlt(FHandle, Dest.Left, Dest.Top, extent(Dest.Left, Dest.Right), extent(Dest.Top, Dest.Bottom), Source.Handle(),
             Src.Left, Src.Top, extent(Src.Left, Src.Right), extent(Src.Top, Src.Bottom));
  Changed();
}

}  // namespace PlatformCanvas
