// The image view's layer operations beyond the list itself: layers from files and from
// the alpha channel, baking a layer's size, border and rotation into its pixels, showing
// an external bitmap, and handing the whole content to another view.
#include <algorithm>
#include <cmath>

#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

using namespace PlatformUI;

int32_t TImagingView::LayersAdd(const std::string& FileName, int32_t PosX, int32_t PosY) {
  const int32_t idx = LayersAdd();
  IO()->LoadFromFile(FileName, -1);
  CurrentLayer()->PosX = PosX;
  CurrentLayer()->PosY = PosY;
  Update();
  return idx;
}

int32_t TImagingView::LayersCreateFromFile(const std::string& FileName) {
  const int32_t idx = LayersAdd();
  bool ok = false;
  try {
    ok = IO()->LoadFromFile(FileName, -1) && !IO()->Aborting();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    LayersRemove(idx);
    return -1;
  }
  Update();
  return idx;
}

int32_t TImagingView::LayersCreateFromAlpha() {
  TIEBitmap* a = fIEBitmap->AlphaChannel();
  return LayersAdd(a, true);
}

void TImagingView::LayersCopyToAlpha(int32_t DestLayer) {
  TIELayer* d = Layer(DestLayer);
  TIEBitmap* target = d->Bitmap->AlphaChannel();
  if (!target) return;
  TIEBitmap copy;
  copy.Assign(fIEBitmap);
  copy.RemoveAlphaChannel(false, 0);
  copy.Resize(d->Bitmap->Width(), d->Bitmap->Height(), 0, 0, iehLeft, ievTop);
  copy.SetPixelFormat(ie8g);
  target->Assign(&copy);
  target->SyncFull();
  Update();
}

namespace {

// The angle the compositor turns a layer by: whole turns taken off (a huge angle is a
// number of turns too), an angle that is no number drawn unturned.
double DrawnAngle(double Angle) { return std::isfinite(Angle) ? std::fmod(Angle, 360.0) : 0; }

// A rotation centre as the compositor takes it: no number is the middle, an absurdly far one
// is held to what the arithmetic can carry.
double DrawnCentre(double F) { return std::isfinite(F) ? std::clamp(F, -1e6, 1e6) : 0.5; }

// The rotated corner points of a W x H box around (trunc(W * CX), trunc(H * CY)), turned
// counter-clockwise on the screen by Angle (within a turn), to the nearest integer.
void RotatedCorners(double W, double H, double CX, double CY, double Angle, double (&X)[4], double (&Y)[4]) {
  const double cx = std::trunc(W * CX), cy = std::trunc(H * CY);
  double s = std::sin(Angle * M_PI / 180), c = std::cos(Angle * M_PI / 180);
  if (std::fmod(Angle, 90.0) == 0) {
    const int64_t k = ((int64_t(Angle / 90) % 4) + 4) % 4;
    const double cs[4] = {1, 0, -1, 0}, sn[4] = {0, 1, 0, -1};
    c = cs[k];
    s = sn[k];
  }
  const double px[4] = {0, W, W, 0}, py[4] = {0, 0, H, H};
  for (int i = 0; i < 4; ++i) {
    const double dx = px[i] - cx, dy = py[i] - cy;
    X[i] = std::nearbyint(cx + dx * c + dy * s);
    Y[i] = std::nearbyint(cy - dx * s + dy * c);
  }
}

// A position moved by a whole number of pixels, held to the 32-bit range.
int32_t MovedPosition(int32_t Pos, double By) {
  const double v = std::clamp(double(Pos) + By, double(INT32_MIN), double(INT32_MAX));
  return v == v ? int32_t(v) : Pos;
}

}  // namespace

void TImagingView::LayersFixSizes(int32_t LayerIndex) {
  const int32_t saved = fLayersCurrent;
  for (int32_t i = 0; i < int32_t(fLayers.size()); ++i) {
    if (LayerIndex != -1 && i != LayerIndex) continue;
    TIELayer* L = fLayers[size_t(i)].get();
    if (L->ResizedWidth == 0 && L->ResizedHeight == 0) continue;
    SetLayersCurrent(i);
    const int32_t w = L->Width(), h = L->Height();
    if (w > 0 && h > 0 && int64_t(w) * h <= (int64_t(1) << 28)) {
      auto proc = TImagingProc::CreateFromBitmap(L->Bitmap);
      proc->Resample(w, h, L->UseResampleFilter ? L->ResampleFilter : fZoomFilter, false);
    }
    L->ResizedWidth = L->ResizedHeight = 0;
  }
  fLayersCurrent = std::min(fLayersCurrent, int32_t(fLayers.size()) - 1);
  SetLayersCurrent(std::clamp(saved, 0, int32_t(fLayers.size()) - 1));
  Update();
}

void TImagingView::LayersFixBorders(int32_t LayerIndex) {
  for (int32_t i = 0; i < int32_t(fLayers.size()); ++i) {
    if (LayerIndex != -1 && i != LayerIndex) continue;
    auto proc = TImagingProc::CreateFromBitmap(fLayers[size_t(i)]->Bitmap);
    proc->CropTransparentBorder();
  }
  Update();
}

void TImagingView::LayersFixRotations(int32_t LayerIndex) {
  const int32_t saved = fLayersCurrent;
  for (int32_t i = 0; i < int32_t(fLayers.size()); ++i) {
    if (LayerIndex != -1 && i != LayerIndex) continue;
    TIELayer* L = fLayers[size_t(i)].get();
    if (L->Rotate() == 0) continue;
    // The pixels take the turn the layer is drawn with: none for an angle that is no number.
    const double angle = DrawnAngle(L->Rotate());
    if (angle == 0) {
      L->SetRotate(0);
      continue;
    }
    LayersFixSizes(i);
    SetLayersCurrent(i);
    double rx[4], ry[4];
    RotatedCorners(L->Width(), L->Height(), DrawnCentre(L->RotateCenterX), DrawnCentre(L->RotateCenterY), angle, rx, ry);
    L->Bitmap->AlphaChannel();
    auto proc = TImagingProc::CreateFromBitmap(L->Bitmap);
    proc->SetBackground(Background());
    proc->Rotate(angle, fLayersRotationAntialias ? fLayersRotationFilter : ierNone, Background());
    const double minX = *std::min_element(rx, rx + 4), minY = *std::min_element(ry, ry + 4);
    L->PosX = MovedPosition(L->PosX, minX);
    L->PosY = MovedPosition(L->PosY, minY);
    L->ResizedWidth = L->ResizedHeight = 0;
    L->SetRotate(0);
    if (i > 0) {
      // Only the layer's visible pixels stay; the position follows the crop.
      const TIERect box = GetOpaqueBounds(L->Bitmap);
      if (box.Right >= box.Left && box.Bottom >= box.Top && box.Right >= 0) {
        proc->CropTransparentBorder();
        L->PosX = MovedPosition(L->PosX, box.Left);
        L->PosY = MovedPosition(L->PosY, box.Top);
      }
    }
  }
  SetLayersCurrent(std::clamp(saved, 0, int32_t(fLayers.size()) - 1));
  Update();
}

void TImagingView::SetExternalBitmap(TIEBitmap* Bmp) {
  if (fLayersCurrent < 0 || fLayersCurrent >= int32_t(fLayers.size())) return;
  TIELayer* L = fLayers[size_t(fLayersCurrent)].get();
  if (!Bmp) {
    auto* own = new TIEBitmap();
    if (L->FreeBitmapOnDestroy && L->Bitmap != fIEBitmap) delete L->Bitmap;
    L->Bitmap = own;
    L->FreeBitmapOnDestroy = true;
    fIEBitmap = own;
    return;
  }
  if (L->FreeBitmapOnDestroy && L->Bitmap && L->Bitmap != Bmp) delete L->Bitmap;
  L->Bitmap = Bmp;
  L->FreeBitmapOnDestroy = false;
  fIEBitmap = Bmp;
  CallBitmapChangeEvents();
  Update();
}

void TImagingView::MoveContentTo(TImagingView* Destination) {
  if (!Destination || Destination == this) return;
  CommitCurrentBitmap();
  Destination->fLayerHandles.clear();
  // Each layer moves into a layer owned by the destination (its conversions, index and
  // mask lookups then go through that view): the image, the settings and the identity.
  std::vector<std::unique_ptr<TIELayer>> moved;
  for (auto& old : fLayers) {
    auto l = std::make_unique<TIELayer>(Destination->LayerOwner(), new TIEBitmap(), true);
    const bool oldOwns = old->FreeBitmapOnDestroy;
    l->Swap(old.get());
    // Each keeps the ownership of its own bitmap object.
    l->FreeBitmapOnDestroy = true;
    old->FreeBitmapOnDestroy = oldOwns;
    l->SetRotate(old->Rotate());
    l->RotateCenterX = old->RotateCenterX;
    l->RotateCenterY = old->RotateCenterY;
    l->ClientAreaBox = old->ClientAreaBox;
    l->DrawingInfo = old->DrawingInfo;
    moved.push_back(std::move(l));
  }
  Destination->fLayers = std::move(moved);
  Destination->fLayersCurrent = std::clamp(fLayersCurrent, 0, int32_t(Destination->fLayers.size()) - 1);
  Destination->fIEBitmap = Destination->fLayers[size_t(Destination->fLayersCurrent)]->Bitmap;
  // This view starts again with one empty layer.
  fLayers.clear();
  fLayerHandles.clear();
  auto* bmp = new TIEBitmap();
  if (fLegacyBitmap) bmp->SetLocation(ieTBitmap);
  fLayers.push_back(std::make_unique<TIELayer>(LayerOwner(), bmp, true));
  fLayers[0]->FreeBitmapOnDestroy = true;
  fLayers[0]->VisibleBox = false;
  fLayers[0]->Locked = true;
  fLayersCurrent = 0;
  fIEBitmap = bmp;
  Destination->CallBitmapChangeEvents();
  Destination->Update();
  CallBitmapChangeEvents();
  Update();
}

}  // namespace IEViews
