// Block and stretch transfer (declared in Raster32.Resamplers.h) and the bitmap's Draw and
// DrawTo, which pass their arguments to them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "raster/MultiThreadScalers.h"
#include "raster/Raster32.Resamplers.h"

namespace {

// The overlap of A and B; empty (all zeros) when they do not share a pixel.
bool Overlap(TRect& R, const TRect& A, const TRect& B) { return IntersectRects(R, A, B) && !RectIsEmpty(R); }

int32_t ClampInt64(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool Assigned(const TPixelCombineEvent& Callback) { return static_cast<bool>(Callback); }

// Writes one computed source colour into the destination by mode.
struct TPixelCombiner {
  TDrawMode Mode;
  TBlendMemEx BlendMemEx;
  TColor32 MasterAlpha;
  TColor32 OuterColor;
  const TPixelCombineEvent* Callback;

  // Looks up the blend function and the source's settings once for a whole transfer. Only the
  // address of CombineCallBack is kept, so the event must outlive the combiner.
  TPixelCombiner(TCustomBitmap32* Src, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack)
      : Mode(CombineOp),
        BlendMemEx(BlendMemExOf(Src->CombineMode())),
        MasterAlpha(Src->MasterAlpha()),
        OuterColor(Src->OuterColor()),
        Callback(&CombineCallBack) {
    // With this replacement the call operator never invokes an unassigned event.
    if (Mode == dmCustom && !Assigned(CombineCallBack)) Mode = dmOpaque;
  }
  void operator()(TColor32 C, TColor32& D) const {
    switch (Mode) {
      case dmOpaque:
        D = C;
        break;
      case dmBlend:
        BlendMemEx(C, D, MasterAlpha);
        break;
      case dmCustom:
        (*Callback)(C, D, MasterAlpha);
        break;
      case dmTransparent:
        if (C != OuterColor) D = C;
        break;
    }
  }
};

// The block core: W x H pixels from (SrcX, SrcY) of Src onto (DstX, DstY) of Dst, all inside.
void BlockTransfer(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY, int32_t W, int32_t H, TCustomBitmap32* Src,
                   int32_t SrcX, int32_t SrcY, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  // Callers clip beforehand; the pixel pointers are not checked again, so a rectangle reaching
  // outside either bitmap would touch foreign memory.
  if (W <= 0 || H <= 0) return;
  const TColor32* s = Src->GetPixelPtr(SrcX, SrcY);
  TColor32* d = Dst->GetPixelPtr(DstX, DstY);
  const int32_t sw = Src->Width(), dw = Dst->Width();
  const uint32_t ma = Src->MasterAlpha();
  switch (CombineOp) {
    case dmOpaque:
      if (ma == 255) {
        CopyPixelRowsAligned(s, d, W, dw * 4, sw * 4, H);
      } else {
        TMultiThreadedBlender blender;
        // The cap comes before the narrowing cast: a master alpha of 300 would otherwise turn into
        // 44.
        blender.BlendEx(s, d, W, H, sw, dw, CombineRow, static_cast<uint8_t>(std::min<uint32_t>(ma, 255)));
      }
      break;
    case dmBlend: {
      TMultiThreadedBlender blender;
      if (ma == 255)
        blender.Blend(s, d, W, H, sw, dw, BlendLineOf(Src->CombineMode()));
      else
        blender.BlendEx(s, d, W, H, sw, dw, BlendLineExOf(Src->CombineMode()),
                        static_cast<uint8_t>(std::min<uint32_t>(ma, 255)));
      break;
    }
    case dmTransparent: {
      // The key is compared as a whole 32-bit value, so a pixel equal in colour but different in
      // alpha is copied.
      const TColor32 key = Src->OuterColor();
      for (int32_t y = 0; y < H; ++y, s += sw, d += dw)
        for (int32_t x = 0; x < W; ++x)
          if (s[x] != key) d[x] = s[x];
      break;
    }
    case dmCustom:
      // The event must be assigned here; TransferBlock and TransferStretched replace dmCustom by
      // dmOpaque when it is not. Pixels arrive row by row on the calling thread.
      for (int32_t y = 0; y < H; ++y, s += sw, d += dw)
        for (int32_t x = 0; x < W; ++x) CombineCallBack(s[x], d[x], ma);
      break;
  }
}

// Runs before either pointer is used, so DrawTo can pass a null destination on and rely on the
// exception.
void CheckBitmaps(TCustomBitmap32* Dst, TCustomBitmap32* Src) {
  if (!Dst) throw EBitmapException("Destination bitmap is nil");
  if (!Src) throw EBitmapException("Source bitmap is nil");
}

}  // namespace

// Both pitches are in bytes, while Count is in pixels of four bytes. A zero or negative Count or
// Rows copies nothing.
void CopyPixelRowsAligned(const TColor32* Src, TColor32* Dst, int32_t Count, int32_t DstPitch, int32_t SrcPitch,
                          int32_t Rows) {
  if (Count <= 0) return;
  const auto* s = reinterpret_cast<const uint8_t*>(Src);
  auto* d = reinterpret_cast<uint8_t*>(Dst);
  // memmove: a bitmap may be drawn onto itself.
  for (int32_t y = 0; y < Rows; ++y, s += SrcPitch, d += DstPitch) std::memmove(d, s, size_t(Count) * 4);
}

void TransferBlock(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY, TRect DstClip, TCustomBitmap32* Src,
                   TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  CheckBitmaps(Dst, Src);
  if (Dst->Empty() || Src->Empty() || (CombineOp == dmBlend && Src->MasterAlpha() == 0)) return;
  IntersectRects(DstClip, DstClip, Dst->BoundsRect());
  // The origin is saved before SrcRect is cut, so the offset still belongs to the uncut rectangle.
  // With SrcRect.Left = -3 and DstX = 10, dx is 13 and source column 0 lands on destination column
  // 13; taken after the cut it would land on 10.
  const int64_t l0 = SrcRect.Left, t0 = SrcRect.Top;
  if (!IntersectRects(SrcRect, SrcRect, Src->BoundsRect())) return;
  // Into destination coordinates, in 64 bits: far-off rectangles must not wrap around.
  const int64_t dx = int64_t(DstX) - l0, dy = int64_t(DstY) - t0;
  TRect moved{ClampInt64(SrcRect.Left + dx), ClampInt64(SrcRect.Top + dy), ClampInt64(SrcRect.Right + dx),
              ClampInt64(SrcRect.Bottom + dy)};
  TRect clip;
  if (!Overlap(clip, moved, DstClip)) return;
  const int32_t srcX = ClampInt64(clip.Left - dx), srcY = ClampInt64(clip.Top - dy);
  if (!Dst->MeasuringMode()) {
    if (CombineOp == dmCustom && !Assigned(CombineCallBack)) CombineOp = dmOpaque;
    BlockTransfer(Dst, clip.Left, clip.Top, clip.Width(), clip.Height(), Src, srcX, srcY, CombineOp,
                  CombineCallBack);
    ClearMMXState();
  }
  // Only the clipped area is reported, and also in measuring mode, where no pixel was written.
  Dst->Changed(clip, AreaInfoRect);
}

void TransferStretched(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                       TCustomResampler* Resampler, TDrawMode CombineOp,
                       const TPixelCombineEvent& CombineCallBack) {
  CheckBitmaps(Dst, Src);
  // Extents beyond the integer range are no drawing anyone can mean.
  const auto fits = [](const TRect& r) {
    const int64_t w = int64_t(r.Right) - r.Left, h = int64_t(r.Bottom) - r.Top;
    return w >= INT32_MIN && w <= INT32_MAX && h >= INT32_MIN && h <= INT32_MAX;
  };
  if (RectIsEmpty(SrcRect) || !fits(SrcRect) || !fits(DstRect)) return;
  // The scales come from the rectangles as given. The cuts below must all use them, since each cut
  // changes the extents.
  const double sx = double(DstRect.Width()) / SrcRect.Width(), sy = double(DstRect.Height()) / SrcRect.Height();
  // Converting a double outside the 64-bit range is undefined, so the value is bounded first; 4e9
  // still lies beyond the 32-bit range and is then saturated by ClampInt64.
  const auto cut = [](double v) { return ClampInt64(static_cast<int64_t>(std::clamp(v, -4e9, 4e9))); };
  // A source from -10 to 90 drawn 50 wide has sx = 0.5: ten missing columns move the left edge in
  // by 5. Left and top round up while right and bottom round down, so three surplus columns on the
  // right take off only 1, not 2.
  if (SrcRect.Left < 0) {
    DstRect.Left = ClampInt64(int64_t(DstRect.Left) + cut(std::ceil(-double(SrcRect.Left) * sx)));
    SrcRect.Left = 0;
  }
  if (SrcRect.Top < 0) {
    DstRect.Top = ClampInt64(int64_t(DstRect.Top) + cut(std::ceil(-double(SrcRect.Top) * sy)));
    SrcRect.Top = 0;
  }
  if (SrcRect.Right > Src->Width()) {
    DstRect.Right = ClampInt64(int64_t(DstRect.Right) - cut(std::floor(double(SrcRect.Right - Src->Width()) * sx)));
    SrcRect.Right = Src->Width();
  }
  if (SrcRect.Bottom > Src->Height()) {
    DstRect.Bottom =
        ClampInt64(int64_t(DstRect.Bottom) - cut(std::floor(double(SrcRect.Bottom - Src->Height()) * sy)));
    SrcRect.Bottom = Src->Height();
  }
  // DstRect is tested again because the cuts moved its edges; the source may have been cut to
  // nothing.
  if (Src->Empty() || Dst->Empty() || (CombineOp == dmBlend && Src->MasterAlpha() == 0) || RectIsEmpty(SrcRect) ||
      !fits(DstRect))
    return;
  if (!Dst->MeasuringMode()) {
    TRect clip;
    // Outside the clip nothing is drawn or reported, but measuring mode skips this test.
    if (!Overlap(clip, DstClip, Dst->BoundsRect()) || !Overlap(clip, clip, DstRect)) return;
    if (CombineOp == dmCustom && !Assigned(CombineCallBack)) CombineOp = dmOpaque;
    // Equal sizes need no filtering; the source start moves by as much as the clip cut off the
    // destination.
    if (DstRect.Width() == SrcRect.Width() && DstRect.Height() == SrcRect.Height()) {
      BlockTransfer(Dst, clip.Left, clip.Top, clip.Width(), clip.Height(), Src,
                    SrcRect.Left + clip.Left - DstRect.Left, SrcRect.Top + clip.Top - DstRect.Top, CombineOp,
                    CombineCallBack);
    } else {
      // A null Resampler means the source's own; if that is missing too, no pixel is written.
      if (!Resampler) Resampler = Src->Resampler();
      if (Resampler) Resampler->Resample(Dst, DstRect, clip, Src, SrcRect, CombineOp, CombineCallBack);
    }
    ClearMMXState();
  }
  // Unlike TransferBlock this reports the whole destination rectangle, not just its clipped part.
  Dst->Changed(DstRect, AreaInfoRect);
}

void StretchNearestNeighbour(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                             TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  // DstClip is result and operand at once: it ends as the part to paint inside bitmap, clip and
  // destination. Changed is not raised here; TransferStretched does that after its resampler
  // returns.
  if (!Overlap(DstClip, DstClip, Dst->BoundsRect()) || !Overlap(DstClip, DstClip, DstRect)) return;
  if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src->Width() || SrcRect.Bottom > Src->Height())
    throw Exception("Invalid SrcRect");
  if (RectIsEmpty(SrcRect)) return;
  struct TClearState {
    ~TClearState() { ClearMMXState(); }
  } finally;
  if (DstRect.Width() == SrcRect.Width() && DstRect.Height() == SrcRect.Height()) {
    BlockTransfer(Dst, DstClip.Left, DstClip.Top, DstClip.Width(), DstClip.Height(), Src,
                  SrcRect.Left + DstClip.Left - DstRect.Left, SrcRect.Top + DstClip.Top - DstRect.Top, CombineOp,
                  CombineCallBack);
  } else {
    TMultiThreadedNearestScaler scaler;
    scaler.DoScale(Src, Dst, SrcRect, DstRect, DstClip);
  }
}

namespace {
// Index is the left or upper pixel of a pair, in coordinates of the bitmap; Weight is its share in
// 256ths, so 256 takes it alone and 0 takes its neighbour alone.
struct TBilinearEntry {
  int32_t Index;
  int32_t Weight;
};

// One map entry per clipped target position (see StretchBilinear).
std::vector<TBilinearEntry> BuildBilinearMap(int32_t ClipLo, int32_t ClipHi, int32_t DstLo, int32_t DstExtent,
                                             int32_t SrcLo, int32_t SrcHi, int32_t SrcSize) {
  std::vector<TBilinearEntry> map(static_cast<size_t>(ClipHi - ClipLo));
  const float s = static_cast<float>(SrcHi - SrcLo) / static_cast<float>(DstExtent);
  for (int32_t x = ClipLo; x < ClipHi; ++x) {
    // Target centres map to source centres. Four columns onto eight give s = 0.5: x = 3 gives t =
    // 1.25, so Index 1 with Weight 192, while x = 0 gives -0.25 and is held at 0 with Weight 256.
    float t = static_cast<float>(SrcLo) - 0.5f + (static_cast<float>(x - DstLo) + 0.5f) * s;
    t = std::clamp(t, 0.0f, static_cast<float>(SrcSize - 1));
    const float f = std::floor(t);
    map[static_cast<size_t>(x - ClipLo)] = {static_cast<int32_t>(f), 256 - RoundToInt((t - f) * 256.0f)};
  }
  // The last column is only ever the right member of a pair.
  for (size_t i = map.size(); i-- > 0;)
    if (map[i].Index + 1 == SrcHi) {
      // In a bitmap four columns wide, four onto eight, x = 7 gives t = 3.25, held at 3, whose
      // right neighbour lies outside; as Index 2 with Weight 0 it still shows column 3. The caller
      // guarantees a source extent of at least 2, so this step does not take Index below SrcLo.
      map[i].Index -= 1;
      map[i].Weight = 0;
    }
  return map;
}
}  // namespace

void StretchBilinear(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                     TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  if (!Overlap(DstClip, DstClip, Dst->BoundsRect()) || !Overlap(DstClip, DstClip, DstRect)) return;
  if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src->Width() || SrcRect.Bottom > Src->Height() ||
      RectIsEmpty(SrcRect))
    return;
  if (SrcRect.Width() < 2 || SrcRect.Height() < 2) {
    // A pair needs two columns and two rows of source.
    TLinearKernel* kernel = New<TLinearKernel>();
    std::unique_ptr<TLinearKernel> owner(kernel);
    ResampleWithKernel(Dst, DstRect, DstClip, Src, SrcRect, kernel, CombineOp, CombineCallBack);
    return;
  }
  // Columns and rows are mapped once, so the pixel loop only looks up entries. Both maps and the
  // pointer d start at the clip's corner and share its offsets.
  const auto mapX = BuildBilinearMap(DstClip.Left, DstClip.Right, DstRect.Left, DstRect.Width(), SrcRect.Left,
                                     SrcRect.Right, Src->Width());
  const auto mapY = BuildBilinearMap(DstClip.Top, DstClip.Bottom, DstRect.Top, DstRect.Height(), SrcRect.Top,
                                     SrcRect.Bottom, Src->Height());
  const TPixelCombiner combine(Src, CombineOp, CombineCallBack);
  for (int32_t y = DstClip.Top; y < DstClip.Bottom; ++y) {
    const TBilinearEntry& ry = mapY[static_cast<size_t>(y - DstClip.Top)];
    const TColor32* row0 = Src->GetScanLine(ry.Index);
    // Rows lie one bitmap width apart, and the map keeps ry.Index at or below SrcRect.Bottom - 2,
    // so row1 is still a row of the source rectangle.
    const TColor32* row1 = row0 + Src->Width();
    TColor32* d = Dst->GetPixelPtr(DstClip.Left, y);
    for (size_t i = 0; i < mapX.size(); ++i) {
      const TBilinearEntry& cx = mapX[i];
      combine(InterpolateBilinear(cx.Weight, ry.Weight, row0 + cx.Index, row1 + cx.Index), d[i]);
    }
  }
  ClearMMXState();
}

void StretchDraft(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                  TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  if (!Overlap(DstClip, DstClip, Dst->BoundsRect()) || !Overlap(DstClip, DstClip, DstRect)) return;
  if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src->Width() || SrcRect.Bottom > Src->Height() ||
      RectIsEmpty(SrcRect))
    return;
  const int32_t srcW = SrcRect.Width(), srcH = SrcRect.Height();
  const int32_t dstW = DstRect.Width(), dstH = DstRect.Height();
  // Averaging blocks suits shrinking only; one enlarged axis is enough to switch to linear
  // interpolation.
  if (dstW > srcW || dstH > srcH) {
    if (srcW < 2 || srcH < 2) {
      std::unique_ptr<TLinearKernel> kernel(New<TLinearKernel>());
      ResampleWithKernel(Dst, DstRect, DstClip, Src, SrcRect, kernel.get(), CombineOp, CombineCallBack);
    } else {
      StretchBilinear(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
    }
    return;
  }
  const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
  const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
  const int64_t cx = static_cast<int64_t>(static_cast<float>(DstClip.Left - DstRect.Left) * sx);
  const int64_t cy = static_cast<int64_t>(static_cast<float>(DstClip.Top - DstRect.Top) * sy);
  const int64_t stepX = static_cast<int64_t>(sx * 65536.0f), stepY = static_cast<int64_t>(sy * 65536.0f);
  // Offset of the n-th block edge, from the second on in 16.16 fixed point. Ten columns onto four
  // give s = 2.5 and a step of 163840, with edges 0, 2, 5, 7 and 10: blocks of 2, 3, 2 and 3
  // columns that neither overlap nor leave gaps.
  const auto edge = [](int64_t n, float s, int64_t step) -> int64_t {
    if (n == 0) return 0;
    if (n == 1) return static_cast<int64_t>(s);
    return (n * step) >> 16;
  };
  // Block bounds, cut to the source rectangle so that rounding never reads beyond it.
  const auto span = [&](int64_t k, int64_t c, float s, int64_t step, int32_t lo, int32_t hi, int32_t& a,
                        int32_t& b) {
    // The lower bound stops at hi - 1 and the upper starts at a + 1, so a block holds at least one
    // pixel and AverageBlock is never given an empty one.
    a = static_cast<int32_t>(std::clamp<int64_t>(lo + c + edge(k, s, step), lo, hi - 1));
    b = static_cast<int32_t>(std::clamp<int64_t>(lo + c + edge(k + 1, s, step), a + 1, hi));
  };
  const TPixelCombiner combine(Src, CombineOp, CombineCallBack);
  const int32_t pitch = Src->Width() * 4;
  for (int32_t y = DstClip.Top; y < DstClip.Bottom; ++y) {
    int32_t y0, y1;
    span(y - DstClip.Top, cy, sy, stepY, SrcRect.Top, SrcRect.Bottom, y0, y1);
    TColor32* d = Dst->GetPixelPtr(DstClip.Left, y);
    for (int32_t x = DstClip.Left; x < DstClip.Right; ++x) {
      int32_t x0, x1;
      span(x - DstClip.Left, cx, sx, stepX, SrcRect.Left, SrcRect.Right, x0, x1);
      combine(AverageBlock(x1 - x0, y1 - y0, Src->GetPixelPtr(x0, y0), pitch), d[x - DstClip.Left]);
    }
  }
  ClearMMXState();
}

void ResampleWithKernel(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                        TCustomKernel* Kernel, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  TMultiThreadedKernelScaler scaler;
  scaler.DoScale(Dst, DstRect, DstClip, Src, SrcRect, Kernel, CombineOp, CombineCallBack);
}

// ---------------------------------------------------------------------------------------
// Drawing one bitmap onto another

void TCustomBitmap32::Draw(int32_t DstX, int32_t DstY, TCustomBitmap32* Src) {
  // A null source draws nothing, while a null destination in DrawTo raises an exception.
  if (Src) Src->DrawTo(this, DstX, DstY);
}

void TCustomBitmap32::Draw(int32_t DstX, int32_t DstY, const TRect& SrcRect, TCustomBitmap32* Src) {
  if (Src) Src->DrawTo(this, DstX, DstY, SrcRect);
}

void TCustomBitmap32::Draw(const TRect& DstRect, const TRect& SrcRect, TCustomBitmap32* Src) {
  if (Src) Src->DrawTo(this, DstRect, SrcRect);
}

void TCustomBitmap32::DrawTo(TCustomBitmap32* Dst) { DrawTo(Dst, 0, 0); }

void TCustomBitmap32::DrawTo(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY) {
  DrawTo(Dst, DstX, DstY, BoundsRect());
}

void TCustomBitmap32::DrawTo(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY, const TRect& SrcRect) {
  // Draw mode, master alpha and combine event are those of the source bitmap. An empty clip stands
  // in for a null Dst, so that CheckBitmaps raises the exception instead of a null access
  // happening here.
  TransferBlock(Dst, DstX, DstY, Dst ? Dst->ClipRect() : TRect{}, this, SrcRect, FDrawMode, OnPixelCombine);
}

void TCustomBitmap32::DrawTo(TCustomBitmap32* Dst, const TRect& DstRect) { DrawTo(Dst, DstRect, BoundsRect()); }

void TCustomBitmap32::DrawTo(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& SrcRect) {
  TransferStretched(Dst, DstRect, Dst ? Dst->ClipRect() : TRect{}, this, SrcRect, FResampler, FDrawMode,
                    OnPixelCombine);
}
