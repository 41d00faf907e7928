// The image view's merges: the two-layer merge (an upper layer, optionally shaped by its
// mask, put over a lower one into a 24-bit picture with alpha), the list merges built on
// it, and flattening every layer through the compositor at 100 %.
#include <algorithm>
#include <cmath>
#include <memory>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

namespace {

// The layer's picture as the merge reads it: 24-bit, at the layer's display size. A copy
// only when the bitmap is neither; null for a layer without pixels to show.
TIEBitmap* MergeSource(TIELayer* L, TResampleFilter Filter, std::unique_ptr<TIEBitmap>& Owned) {
  // A missing or empty bitmap, or a display size of zero, gives null. MergeLayerPair then treats
  // the layer as zero pixels wide and high, so it covers nothing.
  TIEBitmap* b = L ? L->Bitmap : nullptr;
  if (!b || b->IsEmpty()) return nullptr;
  const int32_t w = L->Width(), h = L->Height();
  if (w <= 0 || h <= 0) return nullptr;
  // The layer's own bitmap is handed out and Owned stays empty, so the result may be read but not
  // changed or freed. In the other cases the pointer lives only as long as Owned does.
  if (b->PixelFormat() == ie24RGB && b->Width() == w && b->Height() == h) return b;
  if (!IEImageSizeAllowed(w, h, 32)) throw EOutOfMemory("The layer's display size exceeds the image size limit");
  Owned = std::make_unique<TIEBitmap>();
  if (b->PixelFormat() == ie24RGB) {
    Owned->Assign(b);
  } else {
    Owned->Allocate(b->Width(), b->Height(), ie24RGB);
    Owned->CopyAndConvertFormat(b);
  }
  if (Owned->Width() != w || Owned->Height() != h) Owned->Resample(w, h, Filter, false);
  // The size is checked again after resampling because the merge relies on the picture filling the
  // layer's display box; a picture of another size would be laid out wrongly.
  if (Owned->Width() != w || Owned->Height() != h) throw EOutOfMemory("The layer could not be resampled for merging");
  return Owned.get();
}

// A mask layer's values at its display size: 8-bit grey, scaled by nearest neighbour.
TIEBitmap* MaskSource(TIELayer* M, std::unique_ptr<TIEBitmap>& Owned) {
  TIEBitmap* b = M ? M->Bitmap : nullptr;
  if (!b || b->IsEmpty()) return nullptr;
  const int32_t w = M->Width(), h = M->Height();
  if (w <= 0 || h <= 0) return nullptr;
  // As in MergeSource, a bitmap that already fits is lent from the layer itself and not copied.
  if (b->PixelFormat() == ie8g && b->Width() == w && b->Height() == h) return b;
  if (!IEImageSizeAllowed(w, h, 8)) throw EOutOfMemory("The mask's display size exceeds the image size limit");
  TIEBitmap grey;
  if (b->PixelFormat() == ie8g) {
    grey.Assign(b);
  } else {
    grey.Allocate(b->Width(), b->Height(), ie8g);
    grey.CopyAndConvertFormat(b);
  }
  Owned = std::make_unique<TIEBitmap>(w, h, ie8g);
  const int64_t sw = grey.Width(), sh = grey.Height();
  for (int32_t y = 0; y < h; ++y) {
    // The source row is y * sh / h, multiplied in 64 bits so that large sizes do not overflow.
    // With 100 source rows shown on 300, y = 299 reads row 99; as y stays below h, the index stays
    // below sh. Columns work the same way.
    const uint8_t* s = grey.ScanLine(int32_t(int64_t(y) * sh / h));
    uint8_t* d = Owned->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) d[x] = s[int64_t(x) * sw / w];
  }
  return Owned.get();
}

// The test is written as a negation so that NaN ends up as 0 along with the negative values. The
// cast cuts off the fraction, so callers that want rounding must round before the call.
uint8_t Clamp255(double V) {
  if (!(V > 0)) return 0;
  if (V >= 255) return 255;
  return uint8_t(V);
}

// trunc(min(a, T) * O) as the alpha of a pixel only one layer covers.
uint8_t SingleAlpha(int32_t A, int32_t T, double O) { return Clamp255(std::trunc(double(std::min(A, T)) * O)); }

// What the layer of a merged pair keeps: the top-left of the two (unless it is the
// background, which stays where it is) and the lower layer's lock, box and selectability.
void KeepPairSettings(TIELayer& Merged, const TIELayer& Lower, const TIELayer& Upper, bool Placed) {
  if (Placed) {
    Merged.PosX = std::min(Lower.PosX, Upper.PosX);
    Merged.PosY = std::min(Lower.PosY, Upper.PosY);
  }
  Merged.Locked = Lower.Locked;
  Merged.VisibleBox = Lower.VisibleBox;
  Merged.Selectable = Lower.Selectable;
}

}  // namespace

// Writes the merged picture into Dest and leaves both layers and the mask unchanged. Both layers
// are first shifted into a common frame without negative positions, the size of the result is
// worked out there, and then each pixel is composed from what covers it. KeepExtents makes the
// result span just the two layers, otherwise it starts at the frame's origin.
void TImagingView::MergeLayerPair(TIELayer* Lower, TIELayer* Upper, TIELayer* Mask, bool KeepExtents, TColor Background,
                                  TResampleFilter Filter, TIEBitmap* Dest) {
  if (!Lower || !Upper || !Dest) throw EInvalidOperation("MergeLayerPair needs two layers and a destination");
  // These hold the converted copies that lb, ub and mb may point into, so they must live until the
  // pixel loop is done.
  std::unique_ptr<TIEBitmap> ownLower, ownUpper, ownMask;
  TIEBitmap* lb = MergeSource(Lower, Filter, ownLower);
  TIEBitmap* ub = MergeSource(Upper, Filter, ownUpper);
  TIEBitmap* mb = Mask ? MaskSource(Mask, ownMask) : nullptr;
  // An absent picture gets size 0. The row tests below then fail for it, which keeps its null
  // pointer from being used.
  const int64_t W1 = lb ? lb->Width() : 0, H1 = lb ? lb->Height() : 0;
  const int64_t W2 = ub ? ub->Width() : 0, H2 = ub ? ub->Height() : 0;
  const int64_t MW = mb ? mb->Width() : 0, MH = mb ? mb->Height() : 0;
  // Positions in 64 bits: layers near the ends of the 32-bit range shift each other.
  int64_t x1 = Lower->PosX, y1 = Lower->PosY, x2 = Upper->PosX, y2 = Upper->PosY;
  int64_t mx = Mask ? Mask->PosX : 0, my = Mask ? Mask->PosY : 0;
  // A lower layer left of the origin moves to 0 and the others move by the same amount. With x1 =
  // -30 and x2 = 10 the upper layer lands at 40, and the mask also moves 30 to the right.
  if (x1 < 0) { x2 -= x1; mx -= x1; x1 = 0; }
  if (y1 < 0) { y2 -= y1; my -= y1; y1 = 0; }
  // A cropped upper layer must not enlarge the picture: the size then comes from the lower layer
  // alone, and parts of the upper one beyond it are dropped. Its position may stay negative in
  // this case.
  const bool cut = Upper->Cropped && !KeepExtents;
  if (!cut) {
    // The same shift for the upper layer. It can only push the lower one further right, so x1
    // stays at 0 or above.
    if (x2 < 0) { x1 -= x2; mx -= x2; x2 = 0; }
    if (y2 < 0) { y1 -= y2; my -= y2; y2 = 0; }
  }
  int64_t right, bottom;
  if (cut) {
    right = W1 + x1;
    bottom = H1 + y1;
  } else {
    right = std::max(W1 + x1, W2 + x2);
    bottom = std::max(H1 + y1, H2 + y2);
  }
  int64_t ox = 0, oy = 0;
  // Cuts off the empty strip left of and above both layers. With x1 = 50 and x2 = 80 the picture
  // starts at 50, which fits the smaller position that KeepPairSettings gives the merged layer.
  if (KeepExtents && !cut) {
    ox = std::min(x1, x2);
    oy = std::min(y1, y2);
  }
  const int64_t w = right - ox, h = bottom - oy;
  // Width and height are still 64-bit here; this check has to come before the casts to int32_t
  // below.
  if (w <= 0 || h <= 0 || !IEImageSizeAllowed(w, h, 32))
    throw EOutOfMemory("The merged image would be empty or exceed the image size limit");
  // A destination of the right size and format is reused as it is. Its old pixels do not matter,
  // because the loop writes colour and alpha for every one of them.
  if (Dest->Width() != w || Dest->Height() != h || Dest->PixelFormat() != ie24RGB)
    if (!Dest->Allocate(int32_t(w), int32_t(h), ie24RGB)) throw EOutOfMemory("Out of memory");
  TIEBitmap* da = Dest->AlphaChannel();
  if (!da) throw EOutOfMemory("Out of memory");
  da->SetFull(false);

  TIEBitmap* la = lb ? lb->AlphaChannelOpt() : nullptr;
  TIEBitmap* ua = ub ? ub->AlphaChannelOpt() : nullptr;
  const int32_t T1 = Lower->Transparency, T2 = Upper->Transparency;
  const double O1 = Lower->Opacity, O2 = Upper->Opacity;
  const TRGB bg = ViewColor(Background);
  const TIERenderOperation op = Upper->Operation;
  // x and y run in the shifted frame, so the layers are addressed by subtracting their positions
  // and the destination by subtracting ox and oy.
  for (int64_t y = oy; y < oy + h; ++y) {
    TRGB* d = reinterpret_cast<TRGB*>(Dest->ScanLine(int32_t(y - oy)));
    uint8_t* dA = da->ScanLine(int32_t(y - oy));
    const int64_t ly = y - y1, uy = y - y2, mY = y - my;
    const bool lRow = ly >= 0 && ly < H1, uRow = uy >= 0 && uy < H2, mRow = mY >= 0 && mY < MH;
    const TRGB* lp = lRow ? reinterpret_cast<const TRGB*>(lb->ScanLine(int32_t(ly))) : nullptr;
    const uint8_t* lap = lRow && la ? la->ScanLine(int32_t(ly)) : nullptr;
    const TRGB* up = uRow ? reinterpret_cast<const TRGB*>(ub->ScanLine(int32_t(uy))) : nullptr;
    const uint8_t* uap = uRow && ua ? ua->ScanLine(int32_t(uy)) : nullptr;
    const uint8_t* mp = mRow ? mb->ScanLine(int32_t(mY)) : nullptr;
    for (int64_t x = ox; x < ox + w; ++x) {
      const int64_t lx = x - x1, ux = x - x2, mX = x - mx;
      const bool lc = lRow && lx >= 0 && lx < W1, uc = uRow && ux >= 0 && ux < W2;
      TRGB& out = d[x - ox];
      uint8_t& outA = dA[x - ox];
      // Pixels outside both layers take the background colour but stay fully transparent.
      if (!lc && !uc) {
        out = bg;
        outA = 0;
        continue;
      }
      // A layer without an alpha channel counts as opaque, 255, wherever it has pixels.
      const int32_t a1 = lc ? (lap ? lap[lx] : 255) : 0;
      int32_t a2 = uc ? (uap ? uap[ux] : 255) : 0;
      // The mask limits the alpha and does not multiply it: alpha 200 under mask value 128 becomes
      // 128. Outside the mask's area the upper layer vanishes. A mask layer without pixels leaves
      // mb null and has no effect.
      if (uc && mb) a2 = (mp && mX >= 0 && mX < MW) ? std::min<int32_t>(a2, mp[mX]) : 0;
      if (!uc) {
        out = lp[lx];
        outA = SingleAlpha(a1, T1, O1);
        continue;
      }
      if (!lc) {
        out = up[ux];
        outA = SingleAlpha(a2, T2, O2);
        continue;
      }
      // The effective alphas as fractions, capped by Transparency and scaled by Opacity. Alpha 255
      // with T = 255 and O = 0.5 gives 0.5.
      const double A1 = O1 * double(std::min(a1, T1)) / 255;
      const double A2 = O2 * double(std::min(a2, T2)) / 255;
      TRGB B = up[ux];
      const TRGB lower = lp[lx];
      // BlendPixelRGB works in place, so B goes in as the lower pixel and comes out as the blended
      // colour. This applies only where both layers have a pixel; elsewhere the operation has
      // nothing to act on.
      if (op != ielNormal) {
        B = lower;
        BlendPixelRGB(&up[ux], &B, op, int32_t(y));
      }
      // k is the share of the lower layer that still shows through the upper one. With A1 = A2 =
      // 0.5, k is 0.25 and total 0.75; an upper value of 200 over a lower 100 gives (100 + 25) /
      // 0.75, rounded to 167, and an alpha of 191.
      const double k = (1 - A2) * A1;
      const double total = A2 + k;
      // When both pixels are fully transparent the total is 0 and must not be divided by; the
      // pixel keeps a colour but gets alpha 0.
      if (total != 0) {
        out.r = Clamp255(std::nearbyint((B.r * A2 + lower.r * k) / total));
        out.g = Clamp255(std::nearbyint((B.g * A2 + lower.g * k) / total));
        out.b = Clamp255(std::nearbyint((B.b * A2 + lower.b * k) / total));
      } else {
        out = B;
      }
      outA = Clamp255(std::nearbyint(total * 255));
    }
  }
  // The flag was cleared before the alpha rows were written directly, so it is worked out anew
  // here. A result that is opaque throughout loses its alpha channel.
  da->SyncFull();
  if (da->Full()) Dest->RemoveAlphaChannel(false, Background);
}

// A linked navigator shows the current layer's bitmap without owning it; merging frees
// that bitmap, so the navigator lets go for the merge and takes the new current one after.
TImagingView::TNavigatorDetached::TNavigatorDetached(TImagingView* View) : fView(View), fNavigator(View->fNavigator) {
  if (!fNavigator) return;
  // The options must be read before the navigator is unlinked, since that call passes 0 in their
  // place.
  fOptions = fNavigator->fNavigatorOptions;
  fView->SetNavigator(nullptr, 0);
}

// Runs when the merge ends, also when it ends by an exception, so the link comes back either way.
TImagingView::TNavigatorDetached::~TNavigatorDetached() {
  if (!fNavigator) return;
  try {
    fView->SetNavigator(fNavigator, fOptions);
  } catch (...) {
    // A navigator that cannot show the result stays unlinked rather than ending the program.
  }
}

void TImagingView::LayersMergeTo(int32_t Layer1, int32_t Layer2, TIEBitmap* Destination) {
  CommitCurrentBitmap();
  const int32_t lo = std::min(Layer1, Layer2), hi = std::max(Layer1, Layer2);
  TIELayer* lower = Layer(lo);
  TIELayer* upper = Layer(hi);
  // A mask belongs to the layer directly below it in the list. Only the upper layer's mask is
  // applied here.
  TIELayer* mask = hi + 1 < LayersCount() && fLayers[size_t(hi) + 1]->IsMask ? fLayers[size_t(hi) + 1].get() : nullptr;
  MergeLayerPair(lower, upper, mask, lo > 0, Background(), fZoomFilter, Destination);
}

void TImagingView::LayersMerge(int32_t Layer1, int32_t Layer2, bool RemoveUpperLayer) {
  // Declared first and therefore destroyed last, after SetLayersCurrent has chosen the merged
  // layer that the navigator is to show.
  const TNavigatorDetached detached(this);
  CommitCurrentBitmap();
  const int32_t lo = std::min(Layer1, Layer2), hi = std::max(Layer1, Layer2);
  TIELayer* lower = Layer(lo);
  TIELayer* upper = Layer(hi);
  auto merged = std::make_unique<TIELayer>(LayerOwner(), Layer(Layer1)->Bitmap, false);
  // The merge goes into a layer that is not yet in the list, so an exception here leaves the list
  // as it was.
  LayersMergeTo(Layer1, Layer2, merged->Bitmap);
  KeepPairSettings(*merged, *lower, *upper, lo > 0);
  HoldSelectionForLayerChange();
  // A layer merged with itself is only replaced: removing "both" would take a second one.
  if (RemoveUpperLayer && hi != lo) {
    // Erasing goes from the highest index down so that the lower ones stay valid. With lo = 1, hi
    // = 3 and a mask at 4, the order is 4, 3, 1, and the merged layer goes in at 1.
    if (hi + 1 < LayersCount() && fLayers[size_t(hi) + 1]->IsMask) fLayers.erase(fLayers.begin() + hi + 1);
    fLayers.erase(fLayers.begin() + hi);
  }
  fLayers.erase(fLayers.begin() + lo);
  fLayers.insert(fLayers.begin() + lo, std::move(merged));
  fLayerHandles.clear();
  fLayersCurrent = -1;
  // The bitmap that fIEBitmap pointed to may have been freed with its layer. It is set to the new
  // one, and the current index to none, before SetLayersCurrent runs.
  fIEBitmap = fLayers[size_t(lo)]->Bitmap;
  SetLayersCurrent(lo);
}

// An empty list means all layers, and a list of one has nothing to merge.
void TImagingView::LayersMerge(const std::vector<int32_t>& LayerList) {
  if (LayerList.size() == 1) return;
  // A list that names a layer outside the list, or one layer twice, is refused before
  // anything changes.
  std::vector<bool> listed(fLayers.size(), false);
  for (int32_t i : LayerList) {
    (void)Layer(i);
    if (listed[size_t(i)]) throw EListError("Layer " + std::to_string(i) + " is listed twice for merging");
    listed[size_t(i)] = true;
  }
  const TNavigatorDetached detached(this);
  CommitCurrentBitmap();
  // The layers to merge, in list order, each with its mask as the list stands now.
  std::vector<TIELayer*> collected, masks;
  // Mask layers named in the list are skipped as pictures; they count only through the layer they
  // lie above.
  auto collect = [&](int32_t i) {
    TIELayer* l = fLayers[size_t(i)].get();
    if (l->IsMask) return;
    collected.push_back(l);
    masks.push_back(i + 1 < LayersCount() && fLayers[size_t(i) + 1]->IsMask ? fLayers[size_t(i) + 1].get() : nullptr);
  };
  if (LayerList.empty()) {
    for (int32_t i = 0; i < LayersCount(); ++i) collect(i);
  } else {
    for (int32_t i : LayerList) collect(i);
  }
  const int32_t target = LayerList.empty() ? 0 : LayerList[0];
  // With fewer than two picture layers nothing is merged, and only the current layer changes.
  if (collected.size() < 2) {
    SetLayersCurrent(target);
    return;
  }
  // Every pair is merged aside, the result of one being the lower layer of the next; the
  // list changes only once all of them are done, so a refused pair leaves it as it was.
  std::unique_ptr<TIELayer> acc;
  // The list order decides what lies on top, not the stacking order: {3, 1} puts layer 1 over
  // layer 3.
  TIELayer* lower = collected[0];
  for (size_t k = 1; k < collected.size(); ++k) {
    TIELayer* upper = collected[k];
    auto merged = std::make_unique<TIELayer>(LayerOwner(), lower->Bitmap, false);
    MergeLayerPair(lower, upper, masks[k], target > 0, Background(), fZoomFilter, merged->Bitmap);
    KeepPairSettings(*merged, *lower, *upper, target > 0);
    // The move frees the previous result, which lower still pointed to. That is why it comes after
    // the pair is merged and why lower is set again at once.
    acc = std::move(merged);
    lower = acc.get();
  }
  // The merged layer takes the place of the first one: the merged layers and their masks go.
  std::vector<bool> goes(fLayers.size(), false);
  for (size_t k = 0; k < collected.size(); ++k) {
    goes[size_t(LayerIndex(collected[k]))] = true;
    if (masks[k]) goes[size_t(LayerIndex(masks[k]))] = true;
  }
  const int32_t first = LayerIndex(collected[0]);
  int32_t at = first;
  // The insert position is counted among the layers that stay. With six layers and the list {4,
  // 1}, first is 4, layer 1 before it goes, and at becomes 3: the new order is 0, 2, 3, merged, 5.
  for (int32_t i = 0; i < first; ++i) at -= goes[size_t(i)] ? 1 : 0;
  HoldSelectionForLayerChange();
  std::vector<std::unique_ptr<TIELayer>> kept;
  kept.reserve(fLayers.size());
  for (size_t i = 0; i < fLayers.size(); ++i)
    if (!goes[i]) kept.push_back(std::move(fLayers[i]));
  kept.insert(kept.begin() + at, std::move(acc));
  fLayers.swap(kept);
  fLayerHandles.clear();
  fLayersCurrent = -1;
  fIEBitmap = fLayers[size_t(at)]->Bitmap;
  // After the swap, kept holds the old list with the merged layers still alive. They are freed
  // only now that fIEBitmap points to the new bitmap.
  kept.clear();
  SetLayersCurrent(at);
}

// Paints all layers into Destination by running the view's own paint code with its zoom, scroll
// and offset fields set for the purpose. An empty Destination is created and filled with the
// background; one with pixels keeps them and is painted over.
void TImagingView::LayersDrawTo(TIEBitmap* Destination) {
  if (!Destination) return;
  CommitCurrentBitmap();
  TIELayer* l0 = fLayers[0].get();
  int64_t right = int64_t(l0->PosX) + l0->Width(), bottom = int64_t(l0->PosY) + l0->Height();
  int64_t a = 0, b = 0;
  for (auto& l : fLayers) {
    // Cropped layers do not enlarge the picture. For the others, a and b collect how far they
    // reach left of and above 0: an 800 pixel wide layer 0 at 0 and another layer at -50 give a =
    // 50 and a width of 850.
    if (l->Cropped) continue;
    right = std::max(right, int64_t(l->PosX) + l->Width());
    bottom = std::max(bottom, int64_t(l->PosY) + l->Height());
    if (l->PosX < 0) a = std::max(a, -int64_t(l->PosX));
    if (l->PosY < 0) b = std::max(b, -int64_t(l->PosY));
  }
  const int64_t W = right + a, H = bottom + b;
  if (W <= 0 || H <= 0 || !IEImageSizeAllowed(W, H, 32))
    throw EOutOfMemory("The flattened image would be empty or exceed the image size limit");
  const TRGB bg = ViewColor(Background());
  if (Destination->IsEmpty()) {
    if (!Destination->Allocate(int32_t(W), int32_t(H), ie24RGB)) throw EOutOfMemory("Out of memory");
    for (int32_t y = 0; y < int32_t(H); ++y) std::fill_n(reinterpret_cast<TRGB*>(Destination->ScanLine(y)), W, bg);
  } else {
    if (Destination->PixelFormat() != ie24RGB) Destination->SetPixelFormat(ie24RGB);
    const int32_t oldW = Destination->Width(), oldH = Destination->Height();
    if (oldW != W || oldH != H) {
      Destination->Resize(int32_t(W), int32_t(H), 0, 255, iehLeft, ievTop);
      for (int32_t y = 0; y < int32_t(H); ++y) {
        TRGB* r = reinterpret_cast<TRGB*>(Destination->ScanLine(y));
        // Only the added area is filled. Growing from 100 x 100 to 150 x 120, row 99 is filled
        // from column 100 and row 100 from column 0.
        for (int32_t x = y < oldH ? oldW : 0; x < int32_t(W); ++x) r[x] = bg;
      }
    }
  }
  if (Destination->PixelFormat() != ie24RGB || Destination->Width() != W || Destination->Height() != H)
    throw EOutOfMemory("Out of memory");

  // The compositor paints at 100 % without scrolling, layer 0 placed at (a, b).
  const double zx = fZoomX, zy = fZoomY;
  const int32_t vx = fViewX, vy = fViewY, offX = fOffX, offY = fOffY, extX = fExtX, extY = fExtY, zw = fZZWW, zh = fZZHH;
  const int32_t mlw = fMaxLayerWidth, mlh = fMaxLayerHeight;
  // Puts the saved fields back and derives the four zoom factors again from them, so these always
  // match the zoom. It is needed both after painting and when painting throws.
  auto restore = [&] {
    fZoomX = zx;
    fZoomY = zy;
    fZoomD100X = fZoomX / 100;
    f100DZoomX = 100 / fZoomX;
    fZoomD100Y = fZoomY / 100;
    f100DZoomY = 100 / fZoomY;
    fViewX = vx;
    fViewY = vy;
    fOffX = offX;
    fOffY = offY;
    fExtX = extX;
    fExtY = extY;
    fZZWW = zw;
    fZZHH = zh;
    fMaxLayerWidth = mlw;
    fMaxLayerHeight = mlh;
  };
  const int32_t bw = l0->Bitmap ? l0->Bitmap->Width() : 0, bh = l0->Bitmap ? l0->Bitmap->Height() : 0;
  fZoomX = fZoomY = 100;
  fZoomD100X = f100DZoomX = fZoomD100Y = f100DZoomY = 1;
  fViewX = fViewY = 0;
  fOffX = int32_t(a);
  fOffY = int32_t(b);
  fExtX = fZZWW = fMaxLayerWidth = bw;
  fExtY = fZZHH = fMaxLayerHeight = bh;
  try {
    PaintToEx(Destination, nullptr, false, false);
  } catch (...) {
    restore();
    UpdateNoPaint();
    throw;
  }
  restore();
  // Update runs with UpdateInvalidate switched off, and the earlier setting returns whether it
  // succeeds or throws.
  const bool inv = UpdateInvalidate;
  UpdateInvalidate = false;
  try {
    Update();
  } catch (...) {
    UpdateInvalidate = inv;
    throw;
  }
  UpdateInvalidate = inv;
  CalcPaintCoordinates();
  UpdateCoordinateTables();
}

void TImagingView::LayersMergeAll() {
  CommitCurrentBitmap();
  // The picture is not empty, so LayersDrawTo keeps what is in it; that is why it is filled with
  // the background first. LayersDrawTo then resizes it where the layers need another size.
  auto flat = std::make_unique<TIEBitmap>(fIEBitmap->Width(), fIEBitmap->Height(), ie24RGB);
  const TRGB bg = ViewColor(Background());
  for (int32_t y = 0; y < flat->Height(); ++y) std::fill_n(reinterpret_cast<TRGB*>(flat->ScanLine(y)), flat->Width(), bg);
  LayersDrawTo(flat.get());
  // The layers are cleared only after the flattened picture is complete, so a failure while
  // drawing loses none of them. The picture is then copied into the bitmap that is current after
  // clearing.
  LayersClear();
  fIEBitmap->Assign(flat.get());
  CommitCurrentBitmap();
  Update();
}

// ---- layers from other sources ------------------------------------------------------------

int32_t TImagingView::LayersCreateFromClipboard() {
  const int32_t i = LayersAdd();
  // The result of the paste is not looked at: the index of the new layer is returned in either
  // case.
  Proc()->PasteFromClipboard();
  return i;
}

int32_t TImagingView::LayersCreateFromText(const std::string& sText, const std::string& sFontName, int32_t iFontSize,
                                           TColor cFontColor, TFontStyles Style, bool bAddShadow, int32_t iBlurRadius,
                                           int32_t iShadowOffset, int32_t Angle, bool bAntiAlias) {
  const int32_t i = LayersAdd();
  TImagingProc* p = Proc();
  // White serves as the key colour: the text is drawn on it, and then exactly the white pixels are
  // made transparent.
  p->Fill(TColor(0xFFFFFF));
  p->TextOutByFontName(0, 0, sText, sFontName, iFontSize, cFontColor, Style, Angle, bAntiAlias);
  p->SetTransparentColors(TRGB{255, 255, 255}, TRGB{255, 255, 255}, 0);
  if (bAddShadow) p->AddSoftShadow(iBlurRadius, iShadowOffset, iShadowOffset, true, TColor(0), 100);
  // Cropping comes last so that the border is measured with the shadow included.
  p->CropTransparentBorder();
  return i;
}

}  // namespace IEViews
