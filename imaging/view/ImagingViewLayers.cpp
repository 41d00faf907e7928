// The image view's layer list: reading it, choosing the current layer, adding, inserting,
// removing, clearing and reordering (a mask layer stays directly above its layer), hit
// tests, size synchronisation, and a layer's screen/bitmap conversions.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

#include "framework/SysUtils.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

using namespace PlatformUI;

namespace {

// Truncates toward zero and saturates at the int32_t limits, since an out-of-range cast is
// undefined. NaN, the one value not equal to itself, gives 0.
int32_t Clamp32(double V) {
  if (!(V == V)) return 0;
  const double t = std::trunc(V);
  if (t <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (t >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(t);
}

}  // namespace

// Throws EListError for a bad index rather than returning null, so callers can use the result
// directly. The list keeps ownership, and the pointer lasts only as long as the layer stays in it.
TIELayer* TImagingView::Layer(int32_t Index) {
  if (Index < 0 || Index >= int32_t(fLayers.size()))
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return fLayers[size_t(Index)].get();
}

// Searches by address and returns -1 if the layer is not in the list. LayersRemove and LayersMove
// use it to find the current layer again after positions have shifted.
int32_t TImagingView::LayerIndex(const TIELayer* L) const {
  for (size_t i = 0; i < fLayers.size(); ++i)
    if (fLayers[i].get() == L) return int32_t(i);
  return -1;
}

// Makes the layer that holds B current without committing the old bitmap, touching the selection
// or raising change events. If no layer holds B, nothing changes.
void TImagingView::TakeLayerWorkingBitmap(TIEBitmap* B) {
  for (size_t i = 0; i < fLayers.size(); ++i)
    if (fLayers[i]->Bitmap == B) {
      fLayersCurrent = int32_t(i);
      fIEBitmap = B;
      return;
    }
}

// fIEBitmap is the working pointer and may have been replaced since the layer became current.
// Writing it back before the list or the current index changes keeps the layer's own pointer up to
// date; without that, switching away would lose the replacement. With no valid current index it
// does nothing.
void TImagingView::CommitCurrentBitmap() {
  if (fLayersCurrent >= 0 && fLayersCurrent < int32_t(fLayers.size())) fLayers[size_t(fLayersCurrent)]->Bitmap = fIEBitmap;
}

// Called before the current layer is erased, while the selection can still be saved against it.
// The flag tells the following SetLayersCurrent that a saved selection is waiting, and also stops
// a second call from saving again.
void TImagingView::HoldSelectionForLayerChange() {
  if (!fSel || fSelectionHeld || !HasCurrentLayer()) return;
  SaveSelection();
  fSelectionHeld = true;
}

// Switches the working bitmap, selection and current index together. An index out of range is
// ignored. Asking for the current index returns early only while a current layer exists, so
// LayersRemove and LayersClear set the index to -1 first to force a full switch.
void TImagingView::SetLayersCurrent(int32_t Index) {
  if (Index < 0 || Index >= int32_t(fLayers.size())) return;
  const bool hadCurrent = HasCurrentLayer();
  if (hadCurrent && Index == fLayersCurrent) return;
  if (hadCurrent) CommitCurrentBitmap();
  // The selection keeps its place over the image across the change of layer. It is saved
  // against the old layer while that exists; when the old layer is already gone it was
  // held before (HoldSelectionForLayerChange), or its place is unknown and it is dropped.
  bool restore = false;
  if (hadCurrent && fSel) {
    SaveSelection();
    restore = true;
  } else if (!hadCurrent && fSelectionHeld) {
    restore = true;
  }
  // One hold serves one switch, so the flag is cleared whether or not it was used.
  fSelectionHeld = false;
  int32_t i = Index;
  // Walks down to the nearest selectable layer, so the layer made current can be lower than the
  // one asked for. Layer 0 ends the walk and is accepted even when it is not selectable.
  if (LayersSelectConstrains)
    while (i > 0 && !fLayers[size_t(i)]->Selectable) --i;
  // The working bitmap follows the layer before anything can throw: the old one may be freed.
  fLayersCurrent = i;
  fIEBitmap = fLayers[size_t(i)]->Bitmap;
  // Must follow the assignment of fIEBitmap, so that the selection is laid over the new layer's
  // bitmap and not the old one.
  if (restore) RestoreSelection(true, iersSyncLayers);
  else if (!hadCurrent && fSel) DeSelect();
  CallBitmapChangeEvents();
  Update();
}

// The layer is appended and made current before Clear runs, because Clear takes no layer argument
// and would otherwise act on the layer that was being edited.
int32_t TImagingView::LayersAdd() {
  CommitCurrentBitmap();
  fLayers.push_back(std::make_unique<TIELayer>(LayerOwner(), fIEBitmap, false));
  const int32_t idx = int32_t(fLayers.size()) - 1;
  SetLayersCurrent(idx);
  Clear();
  return idx;
}

int32_t TImagingView::LayersAdd(int32_t W, int32_t H, TIEPixelFormat PixelFormat, int32_t PosX, int32_t PosY) {
  CommitCurrentBitmap();
  auto* bmp = new TIEBitmap();
  bmp->Allocate(W, H, PixelFormat);
  // New storage holds what the memory held before: a layer shows, merges and saves its
  // pixels, so every one of them starts defined (all bytes 0).
  for (int32_t y = 0; y < bmp->Height(); ++y) std::memset(bmp->ScanLine(y), 0, size_t(bmp->Rowlen()));
  auto layer = std::make_unique<TIELayer>(LayerOwner(), bmp, true);
  layer->FreeBitmapOnDestroy = true;
  layer->PosX = PosX;
  layer->PosY = PosY;
  fLayers.push_back(std::move(layer));
  const int32_t idx = int32_t(fLayers.size()) - 1;
  SetLayersCurrent(idx);
  return idx;
}

// With DoCopy the layer gets its own bitmap, left empty if Bitmap is null. Without it the layer
// uses the caller's object directly. FreeBitmapOnDestroy is set in both cases, so the caller hands
// over ownership and must not delete the bitmap afterwards.
int32_t TImagingView::LayersAdd(TIEBitmap* Bitmap, bool DoCopy) {
  CommitCurrentBitmap();
  TIEBitmap* bmp = Bitmap;
  if (DoCopy) {
    bmp = new TIEBitmap();
    if (Bitmap) bmp->Assign(Bitmap);
  }
  auto layer = std::make_unique<TIELayer>(LayerOwner(), bmp, true);
  layer->FreeBitmapOnDestroy = true;
  fLayers.push_back(std::move(layer));
  const int32_t idx = int32_t(fLayers.size()) - 1;
  SetLayersCurrent(idx);
  return idx;
}

int32_t TImagingView::LayersInsert(int32_t Position) {
  CommitCurrentBitmap();
  // Only existing positions; the end is reached through LayersAdd.
  TIELayer* at = Layer(Position);
  // Inserting at a mask's position would separate it from the layer below, so the new layer goes
  // under that layer. With a layer at 2 and its mask at 3, a request for 3 inserts at 2, and 2 is
  // returned.
  if (at->IsMask && Position > 0) --Position;
  fLayers.insert(fLayers.begin() + Position, std::make_unique<TIELayer>(LayerOwner(), fIEBitmap, false));
  // The old current layer has moved up by one if it was at or above the insertion point. The index
  // must follow before SetLayersCurrent, which commits the working bitmap to whatever layer the
  // index names.
  if (fLayersCurrent >= Position) ++fLayersCurrent;
  SetLayersCurrent(Position);
  return Position;
}

// Removes a layer together with the mask above it, but never empties the list: a single layer
// stays, and when only a layer and its mask are left, just the layer goes. A bad index is ignored.
void TImagingView::LayersRemove(int32_t Index) {
  if (fLayers.size() < 2 || Index < 0 || Index >= int32_t(fLayers.size())) return;
  CommitCurrentBitmap();
  // Remembered by address because the erasures below shift the indices.
  TIELayer* current = HasCurrentLayer() ? fLayers[size_t(fLayersCurrent)].get() : nullptr;
  const bool wasCurrent = Index == fLayersCurrent;
  // The mask above the layer goes with it.
  const bool withMask = Index + 1 < int32_t(fLayers.size()) && fLayers[size_t(Index) + 1]->IsMask && fLayers.size() > 2;
  const bool currentGoes = !current || wasCurrent || (withMask && fLayers[size_t(Index) + 1].get() == current);
  if (currentGoes) HoldSelectionForLayerChange();
  // The mask is erased first because it has the higher index; Index still names the right layer
  // afterwards.
  if (withMask) fLayers.erase(fLayers.begin() + Index + 1);
  fLayers.erase(fLayers.begin() + Index);
  fLayerHandles.clear();
  if (!currentGoes) {
    // The current layer stays current, at its new place, with its selection.
    fLayersCurrent = LayerIndex(current);
    fIEBitmap = current->Bitmap;
    CallBitmapChangeEvents();
    Update();
    return;
  }
  // The old current layer no longer exists, so the index is invalidated to keep SetLayersCurrent
  // from committing the working bitmap into whichever layer took its place. The clamp picks the
  // layer that moved into the gap, or the new top one: removing 3 of 0 to 3 selects 2.
  fLayersCurrent = -1;
  SetLayersCurrent(std::clamp(Index, 0, int32_t(fLayers.size()) - 1));
}

// Reduces the list to layer 0, resets that layer's settings and clears its image. The selection is
// held only when another layer was current, because layer 0 survives and needs no switch if it
// already was.
void TImagingView::LayersClear() {
  CommitCurrentBitmap();
  if (fLayersCurrent != 0) HoldSelectionForLayerChange();
  while (fLayers.size() > 1) fLayers.pop_back();
  fLayerHandles.clear();
  if (fLayersCurrent != 0) {
    fLayersCurrent = -1;
    SetLayersCurrent(0);
  } else {
    CallBitmapChangeEvents();
  }
  TIELayer* l = fLayers[0].get();
  l->SetDefaults();
  l->VisibleBox = false;
  l->Locked = true;
  Clear();
}

// Moves a layer, with its mask if it has one, to NewIndex. The values -9 to -6 stand for the
// bottom, one down, one up and the top. A target that is out of range after this translation, such
// as one down from 0, leaves the list unchanged.
void TImagingView::LayersMove(int32_t CurIndex, int32_t NewIndex) {
  const int32_t n = int32_t(fLayers.size());
  if (CurIndex < 0 || CurIndex >= n) return;
  switch (NewIndex) {
    case -9: NewIndex = 0; break;
    case -8: NewIndex = CurIndex - 1; break;
    case -7: NewIndex = CurIndex + 1; break;
    case -6: NewIndex = n - 1; break;
    default: break;
  }
  if (NewIndex < 0 || NewIndex >= n || NewIndex == CurIndex) return;
  CommitCurrentBitmap();
  TIELayer* current = fLayers[size_t(fLayersCurrent)].get();
  const bool hasMask = CurIndex + 1 < n && fLayers[size_t(CurIndex) + 1]->IsMask;
  // One step up would only reach the layer's own mask, so the target becomes the next place above
  // it. In A, mask, B, C, moving A from 0 to 1 is treated as a move to 2 and gives B, A, mask, C.
  if (hasMask && NewIndex == CurIndex + 1) NewIndex = std::min(CurIndex + 2, n - 1);
  // Take the layer and its mask out, then put them back at the target.
  std::vector<std::unique_ptr<TIELayer>> moving;
  moving.push_back(std::move(fLayers[size_t(CurIndex)]));
  if (hasMask) moving.push_back(std::move(fLayers[size_t(CurIndex) + 1]));
  // Only empty pointers are erased here, as the layers themselves are now owned by the moving
  // vector.
  fLayers.erase(fLayers.begin() + CurIndex, fLayers.begin() + CurIndex + int32_t(moving.size()));
  int32_t at = NewIndex;
  // Taking out two entries shifts the places above by two. On an upward move the mask therefore
  // ends at NewIndex and its layer just below: in the example above, at is 1.
  if (hasMask && NewIndex > CurIndex) at = NewIndex - 1;
  at = std::clamp(at, 0, int32_t(fLayers.size()));
  for (size_t k = 0; k < moving.size(); ++k) fLayers.insert(fLayers.begin() + at + int32_t(k), std::move(moving[k]));
  // The same layer stays current at its new place, so its index is looked up again and no
  // selection change is needed.
  fLayersCurrent = LayerIndex(current);
  fIEBitmap = current->Bitmap;
  Update();
}

// Searches from the top layer down, so the uppermost match wins; returns -1 if there is none.
// Unselectable layers are passed over only when both SelectablesOnly and LayersSelectConstrains
// are set.
int32_t TImagingView::FindLayerAt(int32_t X, int32_t Y, bool SelectablesOnly) {
  for (int32_t i = int32_t(fLayers.size()) - 1; i >= 0; --i) {
    TIELayer* l = fLayers[size_t(i)].get();
    if (!l->Visible) continue;
    const TIELayerRect& b = l->ClientAreaBox;
    if (X < b.Left || X > b.Right || Y < b.Top || Y > b.Bottom) continue;
    if (!l->Selectable && LayersSelectConstrains && SelectablesOnly) continue;
    // Transparent pixels hide a layer from the pointer unless the options pick them too.
    if (!l->Bitmap || !l->Bitmap->HasAlphaChannel() || (fSelectionOptions & iesoSelectTranspLayers)) return i;
    TIEBitmap* a = l->Bitmap->AlphaChannel();
    // The box test includes its right and bottom edges, where the conversion can land one pixel
    // past the image. The clamp keeps the alpha lookup inside the row.
    const int32_t bx = std::clamp(LayerConvXScr2Bmp(l, X), 0, std::max(a->Width() - 1, 0));
    const int32_t by = std::clamp(LayerConvYScr2Bmp(l, Y), 0, std::max(a->Height() - 1, 0));
    if (a->Width() > 0 && a->Height() > 0 && a->GetScanLine(by) &&
        static_cast<const uint8_t*>(a->GetScanLine(by))[bx] > 0)
      return i;
  }
  return -1;
}

// A purely geometric test: unlike FindLayerAt it ignores transparency and the Selectable flag. A
// bad index or a hidden layer gives false.
bool TImagingView::IsPointInsideLayer(int32_t X, int32_t Y, int32_t Index) {
  if (Index < 0 || Index >= int32_t(fLayers.size())) return false;
  TIELayer* l = fLayers[size_t(Index)].get();
  if (!l->Visible) return false;
  if (l->Rotate() != 0) {
    // Even-odd test against the rotated corners.
    bool inside = false;
    const TIEDrawingPoint* p = l->DrawingInfo.RotatedDest;
    for (int i = 0, j = 3; i < 4; j = i++) {
      // An edge counts only when its ends lie on different sides of Y. This also protects the
      // division below, since the two Y values then differ. An odd number of crossings to the
      // right of X means the point is inside.
      if ((p[i].Y > Y) != (p[j].Y > Y) &&
          X < double(p[j].X - p[i].X) * (Y - p[i].Y) / double(p[j].Y - p[i].Y) + p[i].X)
        inside = !inside;
    }
    return inside;
  }
  const TIELayerRect& b = l->ClientAreaBox;
  return X >= b.Left && X <= b.Right && Y >= b.Top && Y <= b.Bottom;
}

// Records the largest layer size and, with synchronisation on, enlarges smaller bitmaps to it;
// nothing shrinks. Layers of 100 x 50 and 80 x 60 both become 100 x 60. With synchronisation off
// or a single layer, the recorded size is that of layer 0.
void TImagingView::SyncLayers() {
  CommitCurrentBitmap();
  TIEBitmap* b0 = fLayers[0]->Bitmap;
  fMaxLayerWidth = b0 ? b0->Width() : 0;
  fMaxLayerHeight = b0 ? b0->Height() : 0;
  if (!fLayersSync || fLayers.size() < 2) return;
  for (auto& l : fLayers) {
    if (!l->Bitmap) continue;
    fMaxLayerWidth = std::max(fMaxLayerWidth, l->Bitmap->Width());
    fMaxLayerHeight = std::max(fMaxLayerHeight, l->Bitmap->Height());
  }
  for (auto& l : fLayers) {
    TIEBitmap* b = l->Bitmap;
    if (!b) continue;
    if (b->Width() != fMaxLayerWidth || b->Height() != fMaxLayerHeight) {
      // Asked for before the resize, with the result unused, so that the alpha channel takes part
      // in it and can mark the added area for the fill below.
      b->AlphaChannel();
      b->Resize(fMaxLayerWidth, fMaxLayerHeight, 0, 0, iehLeft, ievTop);
      if (b->PixelFormat() == ie24RGB) {
        // The new area takes the background colour.
        const TRGB bg = ViewColor(Background());
        TIEBitmap* a = b->AlphaChannel();
        for (int32_t y = 0; y < b->Height(); ++y) {
          TRGB* row = reinterpret_cast<TRGB*>(b->ScanLine(y));
          const uint8_t* ar = a->ScanLine(y);
          for (int32_t x = 0; x < b->Width(); ++x)
            if (ar[x] == 0) row[x] = bg;
        }
      }
    } else if (b->HasAlphaChannel()) {
      // The image already has the common size but its alpha channel may not, so that is brought
      // into line separately.
      TIEBitmap* a = b->AlphaChannel();
      if (a->Width() != fMaxLayerWidth || a->Height() != fMaxLayerHeight)
        a->Resize(fMaxLayerWidth, fMaxLayerHeight, 0, 0, iehLeft, ievTop);
    }
  }
}

// Switching synchronisation on resizes the layers at once; switching it off leaves the sizes they
// have reached.
void TImagingView::SetLayersSync(bool Value) {
  if (fLayersSync == Value) return;
  fLayersSync = Value;
  if (!Value) return;
  SyncLayers();
  // The current layer may have grown: its selection mask with it.
  FitSelectionMask();
  Update();
}

void TImagingView::SetLayersDrawBox(bool Value) {
  if (LayersDrawBox == Value) return;
  LayersDrawBox = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

// ---- a layer's conversions -------------------------------------------------------------

int32_t TImagingView::LayerConvXScr2Bmp(TIELayer* L, int32_t X) {
  const int32_t w = L->Width();
  if (w == 0 || !L->Bitmap) return 0;
  // Subtracting in 64 bits avoids overflow when both numbers are near the int32_t limits.
  const int64_t shifted = int64_t(X) - Clamp32(L->PosX * fZoomX / 100);
  const int32_t sx = XScr2Bmp(int32_t(std::clamp<int64_t>(shifted, INT32_MIN, INT32_MAX)));
  return Clamp32(double(sx) * L->Bitmap->Width() / w);
}

int32_t TImagingView::LayerConvYScr2Bmp(TIELayer* L, int32_t Y) {
  const int32_t h = L->Height();
  if (h == 0 || !L->Bitmap) return 0;
  const int64_t shifted = int64_t(Y) - Clamp32(L->PosY * fZoomY / 100);
  const int32_t sy = YScr2Bmp(int32_t(std::clamp<int64_t>(shifted, INT32_MIN, INT32_MAX)));
  return Clamp32(double(sy) * L->Bitmap->Height() / h);
}

// The reverse of LayerConvXScr2Bmp: scale to the drawn width first, then apply the view, then add
// the zoomed offset. For a 200 pixel bitmap drawn 100 wide, column 50 is scaled to 25 before
// XBmp2Scr. Fractions are cut off on the way, so a round trip need not return the exact starting
// value.
int32_t TImagingView::LayerConvXBmp2Scr(TIELayer* L, int32_t X) {
  // A layer with an empty bitmap has no scale: its scaled position counts as 0.
  const int32_t bw = L->Bitmap ? L->Bitmap->Width() : 0;
  const int32_t scaled = bw == 0 ? 0 : Clamp32(double(L->Width()) * X / bw);
  const int64_t r = int64_t(XBmp2Scr(scaled)) + Clamp32(L->PosX * fZoomX / 100);
  return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

int32_t TImagingView::LayerConvYBmp2Scr(TIELayer* L, int32_t Y) {
  const int32_t bh = L->Bitmap ? L->Bitmap->Height() : 0;
  const int32_t scaled = bh == 0 ? 0 : Clamp32(double(L->Height()) * Y / bh);
  const int64_t r = int64_t(YBmp2Scr(scaled)) + Clamp32(L->PosY * fZoomY / 100);
  return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

}  // namespace IEViews
