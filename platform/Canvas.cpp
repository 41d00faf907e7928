#include "platform/Canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace PlatformCanvas {

namespace {

struct TContext {
  bool InUse = false;
  uint32_t Generation = 0;
  TSurface Surface;
  HFONT Font = 0;
  uint32_t TextColor = 0;
  uint32_t BkColor = 0x00FFFFFF;
  int32_t BkMode = OPAQUE;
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

  HDC Create() {
    std::lock_guard<std::mutex> g(FLock);
    size_t i = 0;
    while (i < FContexts.size() && FContexts[i].InUse) ++i;
    if (i == FContexts.size()) {
      if (FContexts.size() >= MaxContexts) return HDC::None;
      FContexts.emplace_back();
    }
    TContext& c = FContexts[i];
    const uint32_t generation = c.Generation;
    c = TContext{};
    c.InUse = true;
    c.Generation = generation;
    c.Font = PlatformFonts::StockSystemFont();
    return static_cast<HDC>((generation << SlotBits) | static_cast<uint32_t>(i + 1));
  }

  void Delete(TContext& C) {
    const uint32_t next = (C.Generation + 1) & GenerationMask;
    C = TContext{};
    C.Generation = next;
  }

  // Runs F on the context of DC under the table's lock; False for an unknown handle.
  template <class F>
  bool With(HDC DC, F&& Fn) {
    std::lock_guard<std::mutex> g(FLock);
    const uint32_t v = static_cast<uint32_t>(DC);
    const size_t i = v & SlotMask;
    if (i == 0 || i > FContexts.size()) return false;
    TContext& c = FContexts[i - 1];
    if (!c.InUse || c.Generation != (v >> SlotBits)) return false;
    Fn(c);
    return true;
  }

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
  return table.With(DC, [&](TContext& c) { table.Delete(c); });
}

bool SelectSurface(HDC DC, const TSurface& Surface) {
  return TContextTable::Instance().With(DC, [&](TContext& c) { c.Surface = HasPixels(Surface) ? Surface : TSurface{}; });
}

bool GetSurface(HDC DC, TSurface& Surface) {
  Surface = {};
  return TContextTable::Instance().With(DC, [&](TContext& c) { Surface = c.Surface; });
}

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
  if (!table.Snapshot(Dst, d) || !table.Snapshot(Src, s)) return false;
  Blit(d.Surface, X, Y, W, H, s.Surface, XSrc, YSrc);
  return true;
}

bool StretchBlt(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, HDC Src, int32_t XSrc, int32_t YSrc,
                int32_t WSrc, int32_t HSrc) {
  TContext d, s;
  auto& table = TContextTable::Instance();
  if (!table.Snapshot(Dst, d) || !table.Snapshot(Src, s)) return false;
  if (W <= 0 || H <= 0 || WSrc <= 0 || HSrc <= 0) return true;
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

bool FillRect(HDC DC, const TClip& Rect, uint32_t ColorRGB) {
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return false;
  const TSurface& s = c.Surface;
  if (!HasPixels(s)) return true;
  const TClip r = Intersect(Rect, {0, 0, s.Width, s.Height});
  // $00BBGGRR to the surface's blue, green, red order.
  const uint32_t v = ((ColorRGB & 0xFF) << 16) | (ColorRGB & 0xFF00) | ((ColorRGB >> 16) & 0xFF);
  for (int64_t y = r.Top; y < r.Bottom; ++y) std::fill_n(s.Bits + y * s.Width + r.Left, std::max(0, r.Right - r.Left), v);
  return true;
}

bool ExtTextOut(HDC DC, int32_t X, int32_t Y, const TClip* Clip, std::u32string_view Text) {
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return false;
  const TClip whole{0, 0, c.Surface.Width, c.Surface.Height};
  const TClip clip = Clip ? Intersect(*Clip, whole) : whole;
  if (c.BkMode == OPAQUE) {
    int32_t w = 0, h = 0;
    PlatformFonts::TextExtent(c.Font, Text, w, h);
    const int64_t right = std::min<int64_t>(int64_t(X) + w, INT32_MAX), bottom = std::min<int64_t>(int64_t(Y) + h, INT32_MAX);
    FillRect(DC, Intersect({X, Y, static_cast<int32_t>(right), static_cast<int32_t>(bottom)}, clip), c.BkColor);
  }
  if (HasPixels(c.Surface)) PlatformFonts::DrawTextLine(c.Font, c.Surface, clip, X, Y, Text, c.TextColor);
  return true;
}

int32_t DrawText(HDC DC, TClip& Rect, std::u32string_view Text, uint32_t Flags) {
  TContext c;
  if (!TContextTable::Instance().Snapshot(DC, c)) return 0;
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
  const HFONT old = FFont ? SelectFont(FHandle, FFont) : GetCurrentFont(FHandle);
  SetTextColor(FHandle, FFontColor);
  SetBkMode(FHandle, TRANSPARENT);
  return old;
}

void TCanvas::FillRect(const TClip& Rect) {
  Changing();
  PlatformCanvas::FillRect(FHandle, Rect, FBrushColor);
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
    const int64_t e = int64_t(b) - a;
    return e > 0 && e <= INT32_MAX ? static_cast<int32_t>(e) : 0;
  };
  Changing();
  StretchBlt(FHandle, Dest.Left, Dest.Top, extent(Dest.Left, Dest.Right), extent(Dest.Top, Dest.Bottom), Source.Handle(),
             Src.Left, Src.Top, extent(Src.Left, Src.Right), extent(Src.Top, Src.Bottom));
  Changed();
}

}  // namespace PlatformCanvas
