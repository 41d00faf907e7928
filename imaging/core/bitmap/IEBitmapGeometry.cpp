// Geometry of a TIEBitmap that keeps its content: a new width or height, the canvas
// resize with alignment, region moves and flips.
#include <algorithm>
#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"

// ---- width and height -----------------------------------------------------------------

void TIEBitmap::SetWidth(int32_t Value) {
  if (Value == Width()) return;
  ChangeSize(Value, fHeight);
}

void TIEBitmap::SetHeight(int32_t Value) {
  if (Value == Height()) return;
  ChangeSize(fWidth, Value);
}

void TIEBitmap::StoreSize(int32_t NewWidth, int32_t NewHeight) {
  if (IsVirtual()) {
    // The provider keeps supplying the rows; only the size it is asked for changes.
    fWidth = NewWidth;
    fHeight = NewHeight;
    if (fBitCount > 0) fRowLen = ComputeRowLen(fWidth, fBitCount, fBitAlignment);
    return;
  }
  if (!IsEmpty() || fMemory || fFragmentsCount > 0 || fmemmap->IsAllocated()) {
    // Storage of the old size would no longer match the recorded one.
    TIEPixelFormat pf = fPixelFormat;
    FreeImage(false);
    fPixelFormat = pf;
  }
  fWidth = NewWidth;
  fHeight = NewHeight;
  UpdateFast();
}

bool TIEBitmap::MakeResized(int32_t NewWidth, int32_t NewHeight, TIEBitmap& N) {
  N.fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
  N.MinFileSize = MinFileSize;
  N.fBitAlignment = fBitAlignment;
  N.MemoryAllocator = MemoryAllocator;
  N.DefaultDitherMethod = DefaultDitherMethod;
  N.fIsAlpha = fIsAlpha;
  N.fOrigin = fOrigin;
  if (!N.Allocate(NewWidth, NewHeight, fPixelFormat)) return false;
  N.fOrigin = fOrigin;
  N.UpdateFast();
  if (!IsEmpty()) N.CopyRowsFrom(this);
  N.fFull = false;
  return true;
}

void TIEBitmap::TakeResized(TIEBitmap& N) {
  TIEBitmap* alpha = fAlphaChannel;
  fAlphaChannel = nullptr;
  std::vector<TRGB> palette = std::move(fRGBPalette);
  int32_t used = fPaletteUsed;
  TIEICC profile;
  profile.Assign(&fColorProfile);
  N.SwitchTo(this);
  fAlphaChannel = alpha;
  if (!palette.empty()) fRGBPalette = std::move(palette);
  fPaletteUsed = used;
  fColorProfile.Assign(&profile);
  fFull = false;
  UpdateFast();
}

void TIEBitmap::ChangeSize(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth < 0 || NewHeight < 0) return;
  if (IsVirtual()) {
    if (fAlphaChannel) fAlphaChannel->ChangeSize(NewWidth, NewHeight);
    StoreSize(NewWidth, NewHeight);
    return;
  }
  // The alpha channel's new storage is made first but taken over only once the image's
  // own is there too, so a failure leaves both as they were.
  TIEBitmap* alpha = fIsAlpha ? nullptr : fAlphaChannel;
  TIEBitmap newAlpha;
  bool alphaStorage = alpha && !alpha->IsVirtual() && alpha->HoldsStorageFor(NewWidth, NewHeight);
  if (alphaStorage && !alpha->MakeResized(NewWidth, NewHeight, newAlpha)) return;
  auto commitAlpha = [&] {
    if (!alpha) return;
    if (alphaStorage) alpha->TakeResized(newAlpha);
    else alpha->ChangeSize(NewWidth, NewHeight);
  };

  if (fLocation == ieTBitmap) {
    bool created = false;
    if (!fBitmap) {
      int32_t bits = 24;
      switch (fPixelFormat) {
        case ie1g: bits = 1; break;
        case ie8p: case ie8g: case ie16g: bits = 8; break;
        case ie32RGB: bits = 32; break;
        default: break;
      }
      fBitmap = new TBitmap();
      fEncapsulatedFromTBitmap = false;
      created = true;
      if (!fBitmap->SetSize(1, 1) || !fBitmap->SetBitCount(bits)) {
        delete fBitmap;
        fBitmap = nullptr;
        return;
      }
      if (bits == 8 && fPixelFormat != ie8p) {
        auto& t = fBitmap->ColorTable();
        for (uint32_t i = 0; i < t.size(); ++i) t[i] = (i << 16) | (i << 8) | i;
      }
    }
    // The platform bitmap keeps the pixels of the area both sizes share, whatever its depth.
    if (!IEImageSizeAllowed(std::max(NewWidth, 1), std::max(NewHeight, 1), fBitmap->BitCount()) ||
        !fBitmap->SetSize(NewWidth, NewHeight)) {
      if (created) {
        delete fBitmap;
        fBitmap = nullptr;
      }
      return;
    }
    commitAlpha();
    fFull = false;
    UpdateFromTBitmap();
    RebuildScanlineCache();
    UpdateFast();
    return;
  }

  if (!HoldsStorageFor(NewWidth, NewHeight)) {
    commitAlpha();
    StoreSize(NewWidth, NewHeight);
    return;
  }
  TIEBitmap N;
  if (!MakeResized(NewWidth, NewHeight, N)) return;
  commitAlpha();
  TakeResized(N);
}

// ---- canvas resize and region moves ---------------------------------------------------

void TIEBitmap::MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY,
                           double BackgroundValue, bool FillSource) {
  if (IsVirtual() || IsEmpty()) return;
  // Only the part of the rectangle inside the image is taken; the destination moves with
  // a cut-off left or top edge. (Outside the image there is nothing to carry, and a huge
  // rectangle would otherwise cost a huge temporary.)
  int64_t X1 = x1, Y1 = y1, X2 = x2, Y2 = y2, DX = DstX, DY = DstY;
  if (X1 < 0) {
    DX -= X1;
    X1 = 0;
  }
  if (Y1 < 0) {
    DY -= Y1;
    Y1 = 0;
  }
  const int32_t W = Width(), H = Height();
  X2 = std::min<int64_t>(X2, W - 1);
  Y2 = std::min<int64_t>(Y2, H - 1);
  if (X2 < X1 || Y2 < Y1) return;
  const int32_t w = int32_t(X2 - X1 + 1), h = int32_t(Y2 - Y1 + 1);
  TIEBitmap T;
  T.MinFileSize = MinFileSize;
  T.fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
  if (!T.Allocate(w, h, PixelFormat())) return;
  CopyRectTo(&T, int32_t(X1), int32_t(Y1), 0, 0, w, h);
  if (FillSource) FillRect(int32_t(X1), int32_t(Y1), int32_t(X2), int32_t(Y2), BackgroundValue);
  // Nothing of the region lands inside the image when it starts past an edge or ends
  // before the other one.
  if (DX >= W || DY >= H || DX + w <= 0 || DY + h <= 0) return;
  T.CopyRectTo(this, 0, 0, int32_t(DX), int32_t(DY), w, h);
}

void TIEBitmap::Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t AlphaValue,
                       TIEHAlign HorizAlign, TIEVAlign VertAlign) {
  if (IsVirtual()) {
    SetWidth(NewWidth);
    SetHeight(NewHeight);
    return;
  }
  if (NewWidth < 0 || NewHeight < 0) return;
  const int32_t W = Width(), H = Height();
  if (NewWidth == W && NewHeight == H) return;
  // A size the storage can never hold is refused before any pixel moves.
  if (NewWidth > 0 && NewHeight > 0 && fPixelFormat != ienull && !IEImageSizeAllowed(NewWidth, NewHeight, BitCount()))
    return;

  // Shrinking: the part that stays goes to the top-left corner first.
  auto before = [&](TIEBitmap* B, double Value) {
    if (NewWidth < W && HorizAlign != iehLeft) {
      int32_t x = HorizAlign == iehCenter ? (W - NewWidth) / 2 : W - NewWidth;
      B->MoveRegion(x, 0, x + NewWidth - 1, H - 1, 0, 0, Value, true);
    }
    if (NewHeight < H && VertAlign != ievTop) {
      int32_t y = VertAlign == ievCenter ? (H - NewHeight) / 2 : H - NewHeight;
      B->MoveRegion(0, y, W - 1, y + NewHeight - 1, 0, 0, Value, true);
    }
  };
  // Growing: the new area is filled, then the old content moves to its place.
  auto after = [&](TIEBitmap* B, double Value) {
    if (NewWidth > W) {
      B->FillRect(W, 0, NewWidth - 1, NewHeight - 1, Value);
      if (HorizAlign != iehLeft) {
        int32_t x = HorizAlign == iehCenter ? (NewWidth - W) / 2 : NewWidth - W;
        B->MoveRegion(0, 0, W - 1, H - 1, x, 0, Value, true);
      }
    }
    if (NewHeight > H) {
      B->FillRect(0, H, NewWidth - 1, NewHeight - 1, Value);
      if (VertAlign != ievTop) {
        int32_t y = VertAlign == ievCenter ? (NewHeight - H) / 2 : NewHeight - H;
        B->MoveRegion(0, 0, NewWidth - 1, H - 1, 0, y, Value, true);
      }
    }
  };
  TIEBitmap* alpha = fIsAlpha ? nullptr : fAlphaChannel;
  before(this, BackgroundValue);
  if (alpha) before(alpha, AlphaValue);
  SetWidth(NewWidth);
  SetHeight(NewHeight);
  if (Width() != NewWidth || Height() != NewHeight) return;
  after(this, BackgroundValue);
  alpha = fIsAlpha ? nullptr : fAlphaChannel;
  if (alpha) after(alpha, AlphaValue);
}

void TIEBitmap::Flip(TFlipDir Dir) { FlipIEBitmap(this, Dir); }

void TIEBitmap::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool bMaintainAspectRatio) {
  if (IsEmpty() || (NewWidth == Width() && NewHeight == Height())) return;
  ComputeResampleSize(NewWidth, NewHeight, Width(), Height(), bMaintainAspectRatio);
  if (NewWidth <= 0 || NewHeight <= 0 || (NewWidth == Width() && NewHeight == Height())) return;
  ResampleIEBitmapInPlace(this, FilterType, NewWidth, NewHeight, nullptr, nullptr);
}
