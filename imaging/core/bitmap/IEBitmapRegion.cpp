// Region copies of a bitmap: a rectangle copied out (of a bitmap or a platform bitmap), and
// the region-of-interest copy that writes itself back when freed.
#include <algorithm>
#include <memory>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEUtils.h"

namespace {
int64_t Side(int32_t A, int32_t B) { return int64_t(B) - int64_t(A) + 1; }

// Copies the part of the Src rectangle at (SrcX, SrcY) of size W x H that lies inside Src
// to the same offset from (DstX, DstY) in Dst, so a rectangle reaching outside keeps its
// pixels where they belong (CopyRectTo itself pulls a negative origin onto the edge).
void CopyAligned(TIEBitmap* Src, TIEBitmap* Dst, int64_t SrcX, int64_t SrcY, int64_t DstX, int64_t DstY, int64_t W,
                 int64_t H) {
  const int64_t sx = std::max<int64_t>(SrcX, 0), sy = std::max<int64_t>(SrcY, 0);
  const int64_t dx = DstX + (sx - SrcX), dy = DstY + (sy - SrcY);
  const int64_t w = std::min<int64_t>(W - (sx - SrcX), Src->Width() - sx);
  const int64_t h = std::min<int64_t>(H - (sy - SrcY), Src->Height() - sy);
  if (w <= 0 || h <= 0 || dx < 0 || dy < 0 || dx >= Dst->Width() || dy >= Dst->Height()) return;
  Src->CopyRectTo(Dst, int32_t(sx), int32_t(sy), int32_t(dx), int32_t(dy), int32_t(w), int32_t(h));
}
}  // namespace

TIEBitmap::TIEBitmap(TIEBitmap* Image, const TIERect& Rect) : TIEBitmap() {
  if (!Image) return;
  const int64_t w = Side(Rect.Left, Rect.Right), h = Side(Rect.Top, Rect.Bottom);
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return;
  if (!Allocate(int32_t(w), int32_t(h), Image->PixelFormat())) return;
  if (Image->PixelFormat() == ie8p) Image->CopyPaletteTo(this);
  CopyAligned(Image, this, Rect.Left, Rect.Top, 0, 0, w, h);
  if (Image->HasAlphaChannel()) CopyAligned(Image->AlphaChannelOpt(), AlphaChannel(), Rect.Left, Rect.Top, 0, 0, w, h);
}

TIEBitmap::TIEBitmap(TBitmap* Image, const TIERect& Rect) : TIEBitmap() {
  if (!Image) return;
  const int64_t w = Side(Rect.Left, Rect.Right), h = Side(Rect.Top, Rect.Bottom);
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return;
  const int32_t bits = Image->BitCount();
  const TIEPixelFormat pf = bits == 1 ? ie1g : bits == 4 || bits == 8 ? ie8p : ie24RGB;
  if (!Allocate(int32_t(w), int32_t(h), pf)) return;
  TIEBitmap wrapped;
  wrapped.EncapsulateTBitmap(Image, false);
  CopyAligned(&wrapped, this, Rect.Left, Rect.Top, 0, 0, w, h);
}

TIEBitmap* TIEBitmap::CreateROIBitmap(const TIERect& Rect, TIEPixelFormat ROIPixelFormat) {
  TIERect r = Rect;
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  auto roi = std::make_unique<TIEBitmap>(this, r);
  roi->fROIOriginalBitmap = this;
  roi->fROIOriginalRect = r;
  if (ROIPixelFormat != ienull && roi->PixelFormat() != ienull && roi->PixelFormat() != ROIPixelFormat)
    roi->SetPixelFormat(ROIPixelFormat);
  return roi.release();
}

void TIEBitmap::WriteBackROI() {
  TIEBitmap* origin = fROIOriginalBitmap;
  fROIOriginalBitmap = nullptr;
  if (!origin || Width() <= 0 || Height() <= 0) return;
  if (PixelFormat() != origin->PixelFormat() && origin->PixelFormat() != ienull) {
    // The alpha channel is kept across the conversion.
    std::unique_ptr<TIEBitmap> alpha;
    if (HasAlphaChannel()) alpha = std::make_unique<TIEBitmap>(AlphaChannelOpt());
    SetPixelFormat(origin->PixelFormat());
    if (alpha) AlphaChannel()->Assign(alpha.get());
  }
  const TIERect& r = fROIOriginalRect;
  // The part of the copy that lies inside the origin goes back to its place.
  const int64_t ox = std::max<int64_t>(r.Left, 0), oy = std::max<int64_t>(r.Top, 0);
  CopyAligned(this, origin, ox - r.Left, oy - r.Top, ox, oy, Width() - (ox - r.Left), Height() - (oy - r.Top));
  if (HasAlphaChannel())
    CopyAligned(AlphaChannelOpt(), origin->AlphaChannel(), ox - r.Left, oy - r.Top, ox, oy, Width() - (ox - r.Left),
                Height() - (oy - r.Top));
}
