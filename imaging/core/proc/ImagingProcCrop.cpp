// The operations of the processing component that turn the image or change its size to
// its content: rotation, crops (by rectangle, border colour, brightness, transparency),
// rotate-and-crop, tiles, the reflection below the picture, rounded transparent corners
// and the polynomial radial stretch.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IERotate.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"

namespace {

bool AllFinite(std::initializer_list<double> v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

// The rectangle an operation gives when it returns at once: empty.
TIERect NoRect() { return TIERect{0, 0, -1, -1}; }

}  // namespace

TIERect GetOpaqueBounds(TIEBitmap* Bitmap, int32_t, int32_t, int32_t) {
  if (!Bitmap || Bitmap->IsEmpty()) return NoRect();
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TIERect r{0, 0, W - 1, H - 1};
  TIEBitmap* a = Bitmap->AlphaChannelOpt();
  if (!a || a->Width() != W || a->Height() != H) return r;
  std::vector<uint8_t> colSeen(size_t(W), 0), rowSeen(size_t(H), 0);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = a->ScanLine(y);
    for (int32_t x = 0; x < W; ++x)
      if (row[x]) colSeen[size_t(x)] = rowSeen[size_t(y)] = 1;
  }
  while (r.Left < W && !colSeen[size_t(r.Left)]) ++r.Left;
  while (r.Right >= 0 && !colSeen[size_t(r.Right)]) --r.Right;
  while (r.Top < H && !rowSeen[size_t(r.Top)]) ++r.Top;
  while (r.Bottom >= 0 && !rowSeen[size_t(r.Bottom)]) --r.Bottom;
  return r;
}

void TImagingProc::Rotate(double Angle, TIEAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  // An angle that is no usable number changes nothing and records nothing.
  if (!std::isfinite(Angle) || std::fabs(Angle) > 1e15) return Refuse();
  if (Angle == 0 || !PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("Rotate %f", Angle), ieuImage);
  if (BackgroundColor == TColor(-1)) BackgroundColor = GetBackground();
  fIEBitmap->RotateEx(Angle, AntiAliasMode, BackgroundColor, OnProgress, this);
  Update();
  DoFinishWork();
}

void TImagingProc::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!PrepareBitmap(0) || fIEBitmap->IsEmpty()) return;
  const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
  // The image's own rectangle is no change.
  if (x1 == 0 && y1 == 0 && x2 == W - 1 && y2 == H - 1) return;
  // Clipped to the image. A rectangle that misses it, is reversed, or holds the whole image
  // and more names no crop: refused, nothing recorded.
  const int32_t cx1 = std::max(x1, 0), cy1 = std::max(y1, 0), cx2 = std::min(x2, W - 1), cy2 = std::min(y2, H - 1);
  if (cx1 > cx2 || cy1 > cy2) return Refuse();
  if (cx1 == 0 && cy1 == 0 && cx2 == W - 1 && cy2 == H - 1) return Refuse();
  if (AutoUndo) SaveUndoCaptioned(Caption("Crop %d, %d, %d, %d", x1, y1, x2, y2), ieuImage);
  const int32_t w = cx2 - cx1 + 1, h = cy2 - cy1 + 1;
  TIEBitmap n;
  n.SetLocation(ieMemory);
  if (!n.Allocate(w, h, fIEBitmap->PixelFormat())) return Refuse();
  fIEBitmap->CopyPaletteTo(&n);
  fIEBitmap->CopyRectTo(&n, cx1, cy1, 0, 0, w, h);
  if (TIEBitmap* a = fIEBitmap->AlphaChannelOpt()) {
    TIEBitmap na;
    na.SetLocation(ieMemory);
    if (na.Allocate(w, h, a->PixelFormat())) {
      a->CopyRectTo(&na, cx1, cy1, 0, 0, w, h);
      fIEBitmap->AssignImage(&n);
      fIEBitmap->AlphaChannel()->AssignImage(&na);
      fIEBitmap->AlphaChannel()->SyncFull();
    }
  } else {
    fIEBitmap->AssignImage(&n);
  }
  Update();
  DoFinishWork();
}

void TImagingProc::CropRect(const TIERect& Rect) { Crop(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }

TIERect TImagingProc::AutoCrop(int32_t Tolerance, const TRGB& Background, bool DoCrop) {
  if (!PrepareBitmap(0) || fIEBitmap->IsEmpty()) return NoRect();
  TIEBitmap* b = fIEBitmap;
  const int32_t W = b->Width(), H = b->Height();
  const TColor bg = TRGBToColor(Background);
  auto isBg = [&](int32_t x, int32_t y) { return ColorsWithinTolerance(Tolerance, bg, TRGBToColor(b->GetPixels(x, y))); };
  int32_t Left = 0, Top = 0, Right, Bottom = H - 1;
  bool found = false;
  for (int32_t y = 0; y < H && !found; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (!isBg(x, y)) {
        Left = x;
        Top = y;
        found = true;
        break;
      }
  for (int32_t y = Top; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (!isBg(x, y)) {
        Left = std::min(Left, x);
        break;
      }
  Right = Left;
  for (int32_t y = Top; y < H; ++y)
    for (int32_t x = W - 1; x >= Left; --x)
      if (!isBg(x, y)) {
        Right = std::max(Right, x);
        break;
      }
  found = false;
  for (int32_t y = H - 1; y >= 0 && !found; --y)
    for (int32_t x = 0; x < W; ++x)
      if (!isBg(x, y)) {
        Bottom = y;
        found = true;
        break;
      }
  const TIERect r{Left, Top, Right, Bottom};
  if (DoCrop) Crop(Left, Top, Right, Bottom);
  return r;
}

TIERect TImagingProc::AutoCrop(int32_t Tolerance, TColor Background, bool DoCrop) {
  return AutoCrop(Tolerance, ColorToTRGB(Background), DoCrop);
}

TIERect TImagingProc::AutoCrop2(double BorderRate, bool DoCrop) {
  // A rate that is no number is refused; a rate of 0 or less finds no border.
  if (!std::isfinite(BorderRate)) return Refuse(), NoRect();
  if (!(BorderRate > 0) || !PrepareBitmap(0) || fIEBitmap->IsEmpty()) return NoRect();
  TIEBitmap* b = fIEBitmap;
  const int32_t W = b->Width(), H = b->Height();
  std::vector<int64_t> rowL(size_t(H), 0), colL(size_t(W), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c = b->GetPixels(x, y);
      const int32_t v = (int32_t(c.r) + c.g + c.b) / 3;
      rowL[size_t(y)] += v;
      colL[size_t(x)] += v;
    }
  auto mean = [](const std::vector<int64_t>& v) {
    double s = 0;
    for (int64_t e : v) s += double(e);
    return s / double(v.size());
  };
  const double Mr = mean(rowL), Mc = mean(colL);
  auto near = [](int64_t v, double M, double lim) { return std::fabs(double(v) - M) < lim; };
  const double lc = Mc / BorderRate, lr = Mr / BorderRate;
  TIERect r{W - 1, H - 1, 0, 0};
  for (int32_t c = 0; c <= W - 2; ++c)
    if (near(colL[size_t(c)], Mc, lc) && near(colL[size_t(c + 1)], Mc, lc)) {
      r.Left = c;
      break;
    }
  for (int32_t c = W - 1; c >= 1; --c)
    if (near(colL[size_t(c)], Mc, lc) && near(colL[size_t(c - 1)], Mc, lc)) {
      r.Right = c;
      break;
    }
  for (int32_t c = 0; c <= H - 2; ++c)
    if (near(rowL[size_t(c)], Mr, lr) && near(rowL[size_t(c + 1)], Mr, lr)) {
      r.Top = c;
      break;
    }
  for (int32_t c = H - 1; c >= 1; --c)
    if (near(rowL[size_t(c)], Mr, lr) && near(rowL[size_t(c - 1)], Mr, lr)) {
      r.Bottom = c;
      break;
    }
  if (DoCrop) CropRect(r);
  return r;
}

void TImagingProc::CropTransparentBorder() {
  if (!PrepareBitmap(0) || fIEBitmap->IsEmpty()) return;
  const TIERect r = GetOpaqueBounds(fIEBitmap, 0, 0, 0);
  // A fully transparent image has no bounds to crop to: it stays as it is.
  if (r.Left > r.Right || r.Top > r.Bottom) return;
  const bool saved = AutoUndo;
  AutoUndo = false;
  CropRect(r);
  AutoUndo = saved;
}

namespace {

// The size of the largest upright rectangle inside a W x H picture turned by Angle degrees.
void LargestUprightSize(double W, double H, double Angle, double& RW, double& RH) {
  RW = RH = 0;
  if (!(W > 0) || !(H > 0) || !std::isfinite(Angle)) return;
  const double a = std::fmod(std::fabs(Angle), 180) * std::numbers::pi / 180;
  const double s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
  const double lng = std::max(W, H), sht = std::min(W, H);
  if (s < 1e-12 || c < 1e-12) {
    // A quarter turn keeps the whole picture, sides swapped.
    RW = c < 1e-12 ? H : W;
    RH = c < 1e-12 ? W : H;
  } else if (sht <= 2 * s * c * lng || std::fabs(s - c) < 1e-12) {
    // Half the short side fixes two corners on the long sides of the turned picture.
    const double x = sht / 2;
    RW = W >= H ? x / s : x / c;
    RH = W >= H ? x / c : x / s;
  } else {
    // All four corners touch the turned picture's sides.
    const double c2 = c * c - s * s;
    RW = (W * c - H * s) / c2;
    RH = (H * c - W * s) / c2;
  }
}

// The value of a full pixel of the cover. The interpolating kernels' cover is worked out
// from their reach; the shearing and nearest kernels turn a plane of this value. Halfway up, no blend of the plane's kernels
// saturates either way: a turned pixel below it took some of the outside (0) in with positive
// weights, and a pixel above it took the outside in with negative ones (its weights on the
// picture add up to more than one, the overshoot of a bicubic kernel's lobes). Only a pixel
// that keeps the value exactly is made of the picture alone, within half a level of the
// plane's, which is within a level of a picture's.
constexpr uint8_t kFullCover = 128;

bool IsFull(uint8_t Cover) { return Cover == kFullCover; }

// The largest rectangle of about RW x RH pixels (shrunk as it must be, keeping its shape)
// whose every pixel is full in Cover, placed about the middle of Cover's full pixels.
// False when not even one pixel is full.
bool LargestFullRect(TIEBitmap& Cover, double RW, double RH, TIERect& R) {
  const int32_t W = Cover.Width(), H = Cover.Height();
  int32_t minX = W, minY = H, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Cover.ScanLine(y);
    for (int32_t x = 0; x < W; ++x)
      if (IsFull(row[x])) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  }
  if (maxX < 0) return false;
  auto full = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    for (int32_t y = y1; y <= y2; ++y) {
      const uint8_t* row = Cover.ScanLine(y);
      for (int32_t x = x1; x <= x2; ++x)
        if (!IsFull(row[x])) return false;
    }
    return true;
  };
  // The full pixels of a turned rectangle run without gaps along every row and column, so
  // a rectangle whose four sides are full is full inside; the whole is checked once more
  // for the one that is taken.
  auto fits = [&](int32_t x1, int32_t y1, int32_t w, int32_t h) {
    const int32_t x2 = x1 + w - 1, y2 = y1 + h - 1;
    return x1 >= minX && y1 >= minY && x2 <= maxX && y2 <= maxY && full(x1, y1, x2, y1) && full(x1, y2, x2, y2) &&
           full(x1, y1, x1, y2) && full(x2, y1, x2, y2) && full(x1, y1, x2, y2);
  };
  const double cx = (minX + maxX + 1) / 2.0, cy = (minY + maxY + 1) / 2.0;
  RW = std::min(RW, double(maxX - minX + 1));
  RH = std::min(RH, double(maxY - minY + 1));
  const double step = 1 / std::max({RW, RH, 1.0});
  for (double k = 1; k > 0; k -= step) {
    const int32_t w = std::max(1, int32_t(std::floor(RW * k + 1e-9)));
    const int32_t h = std::max(1, int32_t(std::floor(RH * k + 1e-9)));
    const int32_t left = int32_t(std::floor(cx - w / 2.0 + 0.5)), top = int32_t(std::floor(cy - h / 2.0 + 0.5));
    for (int32_t d = 0; d < 9; ++d) {
      // The middle place first, then its eight neighbours: rounding may put the best place
      // a pixel off the middle of the full pixels.
      static constexpr int32_t kDx[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1}, kDy[9] = {0, 0, 0, -1, 1, -1, 1, 1, -1};
      if (fits(left + kDx[d], top + kDy[d], w, h)) {
        R = TIERect{left + kDx[d], top + kDy[d], left + kDx[d] + w - 1, top + kDy[d] + h - 1};
        return true;
      }
    }
    if (w == 1 && h == 1) break;
  }
  // A lone full pixel away from the middle.
  for (int32_t y = minY; y <= maxY; ++y)
    for (int32_t x = minX; x <= maxX; ++x)
      if (IsFull(Cover.ScanLine(y)[x])) {
        R = TIERect{x, y, x, y};
        return true;
      }
  return false;
}

}  // namespace

void TImagingProc::RotateAndCrop(double Angle, TIEAntialiasMode AntiAliasMode) {
  if (!std::isfinite(Angle) || std::fabs(Angle) > 1e15) return Refuse();
  if (!PrepareBitmap(0) || fIEBitmap->IsEmpty()) return;
  const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
  // Where the turned picture lies: its full pixels are those made of the picture alone, by
  // the picture's own kernel and edge rule, also where a kernel sets the turned picture a
  // pixel off the middle or blends its edges.
  TIEBitmap cover;
  cover.SetLocation(ieMemory);
  if (!cover.Allocate(W, H, ie8g)) return Refuse();
  cover.Fill(kFullCover);
  if (Angle != 0 && !RotateCoverPlane(&cover, fIEBitmap->PixelFormat(), AntiAliasMode, Angle, kFullCover))
    return Refuse();
  double rw = 0, rh = 0;
  LargestUprightSize(double(W), double(H), Angle, rw, rh);
  TIERect r{};
  const bool inside = LargestFullRect(cover, rw, rh, r);
  if (AutoUndo) SaveUndoCaptioned(Caption("RotateAndCrop"), ieuImage);
  const bool saved = AutoUndo;
  AutoUndo = false;
  if (inside) {
    Rotate(Angle, AntiAliasMode, TColor(-1));
    if (fIEBitmap->Width() == cover.Width() && fIEBitmap->Height() == cover.Height()) CropRect(r);
  } else {
    // A picture too small for a whole pixel inside its turn: what lies inside is the
    // picture about its middle, which the turn keeps in place.
    Crop((W - 1) / 2, (H - 1) / 2, (W - 1) / 2, (H - 1) / 2);
  }
  AutoUndo = saved;
}

void TImagingProc::MakeTile(int32_t columns, int32_t rows) {
  if (columns <= 0 || rows <= 0 || !PrepareBitmap(0) || fIEBitmap->IsEmpty()) return;
  TIEBitmap* b = fIEBitmap;
  const int32_t W = b->Width(), H = b->Height();
  // The tiled size in 64 bits, checked before anything is allocated or recorded.
  const int64_t NW = int64_t(columns) * W, NH = int64_t(rows) * H;
  if (NW > INT32_MAX || NH > INT32_MAX || !IEImageSizeAllowed(NW, NH, b->BitCount())) return Refuse();
  if (AutoUndo) SaveUndoCaptioned(Caption("MakeTile %d, %d", columns, rows), ieuImage);
  TIEBitmap tile;
  tile.SetLocation(ieMemory);
  if (!tile.Allocate(W, H, b->PixelFormat())) return Refuse();
  b->CopyPaletteTo(&tile);
  b->CopyRectTo(&tile, 0, 0, 0, 0, W, H);
  TIEBitmap alphaTile;
  const bool hasAlpha = b->HasAlphaChannel();
  if (hasAlpha) {
    alphaTile.SetLocation(ieMemory);
    if (alphaTile.Allocate(W, H, ie8g)) b->AlphaChannel()->CopyRectTo(&alphaTile, 0, 0, 0, 0, W, H);
  }
  b->Resize(int32_t(NW), int32_t(NH), 0, 255, iehLeft, ievTop);
  if (b->Width() != NW || b->Height() != NH) return Refuse();
  for (int32_t cx = 0; cx < columns; ++cx)
    for (int32_t ry = 0; ry < rows; ++ry) {
      if (cx == 0 && ry == 0) continue;
      tile.CopyRectTo(b, 0, 0, cx * W, ry * H, W, H);
      if (hasAlpha && !alphaTile.IsEmpty()) alphaTile.CopyRectTo(b->AlphaChannel(), 0, 0, cx * W, ry * H, W, H);
    }
  Update();
  DoFinishWork();
}

void TImagingProc::Reflection(int32_t minAlpha, int32_t maxAlpha, int32_t percentage) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("Reflection %d, %d, %d", minAlpha, maxAlpha, percentage), bmp, mask))
    return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  if (W > 0 && H > 0 && IEImageSizeAllowed(W, int64_t(H) * 2, 24)) {
    bmp->AlphaChannel();
    bmp->Resize(W, H * 2, 0, 255, iehLeft, ievTop);
    TIEBitmap* a = bmp->AlphaChannelOpt();
    if (bmp->Height() == H * 2 && a && a->Height() == H * 2) {
      const double keep = double(100 - int64_t(percentage)) / 100;
      int32_t last = -1;
      for (int32_t y = 0; y < H; ++y) {
        std::memcpy(bmp->ScanLine(2 * H - 1 - y), bmp->ScanLine(y), size_t(int64_t(W) * 3));
        const double t = double(y) / H;
        const uint8_t* as = a->ScanLine(y);
        std::vector<uint8_t> src(as, as + W);
        uint8_t* ad = a->ScanLine(2 * H - 1 - y);
        for (int32_t x = 0; x < W; ++x) {
          const int64_t c = int64_t(std::trunc((t - keep) * src[size_t(x)]));
          const int64_t v = std::max<int64_t>(minAlpha, std::min<int64_t>(maxAlpha, std::min<int64_t>(src[size_t(x)], c)));
          ad[x] = uint8_t(std::clamp<int64_t>(v, 0, 255));
        }
        const int32_t p = int32_t(t * 100);
        if (OnProgress && p != last) {
          last = p;
          OnProgress(this, p);
        }
      }
      a->SetFull(false);
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::RoundImage(int32_t RoundWidth, int32_t RoundHeight) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(0, x1, y1, x2, y2, Caption("RoundImage %d, %d", RoundWidth, RoundHeight), bmp, mask))
    return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  const int64_t a = RoundWidth, b = RoundHeight, n = a + b;
  // Corners far larger than the picture would only cost points: they are refused.
  if (!bmp->IsEmpty() && a != 0 && b != 0 && n > 0 && n <= 64 * (int64_t(W) + H) + 4096) {
    TIEBitmap* alpha = bmp->AlphaChannel();
    std::vector<TIEPoint> pts(static_cast<size_t>(n));
    // Top corners: every point clears the rectangle between it and the corner. The union
    // is the depth reached in each column by a point at or right of it.
    ComputeBezierPoints(TIEPoint{0, int32_t(b)}, TIEPoint{0, 0}, TIEPoint{int32_t(a), 0}, TIEPoint{int32_t(a), 0},
                        pts.data(), int32_t(n));
    std::vector<int32_t> depth(size_t(W), -1);
    for (const TIEPoint& p : pts) {
      const int32_t kx = std::min(p.x, W - 1), jy = std::min(p.y, H - 1);
      if (kx >= 0 && jy >= 0) depth[size_t(kx)] = std::max(depth[size_t(kx)], jy);
    }
    for (int32_t k = W - 2; k >= 0; --k) depth[size_t(k)] = std::max(depth[size_t(k)], depth[size_t(k + 1)]);
    for (int32_t k = 0; k < W; ++k)
      for (int32_t j = 0; j <= depth[size_t(k)]; ++j) {
        alpha->SetPixels_ie8(k, j, 0);
        alpha->SetPixels_ie8(W - 1 - k, j, 0);
      }
    // Bottom corners: each point clears from (max(px, 1) - 1, max(py, 1) - 1) to the
    // bottom-right corner, and its mirror.
    ComputeBezierPoints(TIEPoint{W, int32_t(H - b)}, TIEPoint{W, H}, TIEPoint{int32_t(W - a), H},
                        TIEPoint{int32_t(W - a), H}, pts.data(), int32_t(n));
    std::vector<int64_t> top(size_t(W), INT64_MAX);
    for (const TIEPoint& p : pts) {
      const int64_t c = std::max<int64_t>(p.x, 1) - 1, d = std::max<int64_t>(p.y, 1) - 1;
      if (c <= W - 1 && d <= H - 1) {
        const size_t k = size_t(std::max<int64_t>(c, 0));
        top[k] = std::min(top[k], std::max<int64_t>(d, 0));
      }
    }
    for (int32_t k = 1; k < W; ++k) top[size_t(k)] = std::min(top[size_t(k)], top[size_t(k - 1)]);
    for (int32_t k = 0; k < W; ++k)
      for (int64_t j = top[size_t(k)]; j < H; ++j) {
        alpha->SetPixels_ie8(k, int32_t(j), 0);
        alpha->SetPixels_ie8(W - 1 - k, int32_t(j), 0);
      }
    alpha->SyncFull();
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen, double BGreen,
                                 double CGreen, double DGreen, double ABlue, double BBlue, double CBlue,
                                 double DBlue) {
  if (!AllFinite({ARed, BRed, CRed, DRed, AGreen, BGreen, CGreen, DGreen, ABlue, BBlue, CBlue, DBlue})) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("RadialStretch"), bmp, mask)) return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  TIEBitmap out;
  out.SetLocation(ieMemory);
  if (!bmp->IsEmpty() && out.Allocate(W, H, ie24RGB)) {
    TIEBitmap* sa = bmp->AlphaChannelOpt();
    TIEBitmap* da = sa ? out.AlphaChannel() : nullptr;
    const int32_t cx = W / 2, cy = H / 2;
    const double R = std::min(W, H) * 0.5;
    const double coef[3][4] = {{ABlue, BBlue, CBlue, DBlue}, {AGreen, BGreen, CGreen, DGreen}, {ARed, BRed, CRed, DRed}};
    int32_t last = -1;
    for (int pass = 0; pass < 3; ++pass) {
      const double* k = coef[pass];
      for (int32_t y = 0; y < H; ++y) {
        uint8_t* dr = out.ScanLine(y);
        for (int32_t x = 0; x < W; ++x) {
          const double dx = x - cx, dy = y - cy;
          const double d = std::sqrt(dx * dx + dy * dy) / R;
          const double f = k[0] * d * d * d + k[1] * d * d + k[2] * d + k[3];
          const double fx = std::nearbyint(dx * f), fy = std::nearbyint(dy * f);
          const bool inside = std::isfinite(fx) && std::isfinite(fy) && fx + cx >= 0 && fx + cx < W &&
                              fy + cy >= 0 && fy + cy < H;
          if (inside) {
            const int32_t sx = int32_t(fx) + cx, sy = int32_t(fy) + cy;
            dr[int64_t(x) * 3 + pass] = bmp->ScanLine(sy)[int64_t(sx) * 3 + pass];
            if (pass == 0 && da) da->SetPixels_ie8(x, y, sa->GetPixels_ie8(sx, sy));
          } else {
            dr[int64_t(x) * 3 + pass] = 0;
            if (pass == 0 && da) da->SetPixels_ie8(x, y, 0);
          }
        }
        const int32_t p = int32_t((double(y) / H / 3 + double(pass) / 3) * 100);
        if (OnProgress && p != last) {
          last = p;
          OnProgress(this, p);
        }
      }
    }
    bmp->Assign(&out);
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}
