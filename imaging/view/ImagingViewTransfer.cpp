// Pixels in and out of the view: taking another view, a platform bitmap or a bitmap;
// handing the selected area to a view, a platform bitmap or an image control; polygon
// copies; and recolouring or re-alphaing the selected pixels.
#include <algorithm>

#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

// Sorts the source by its run-time type. The view test comes first and passes on to the overload
// that copies layers and settings; a TIEBitmap replaces just the current image. Null clears the
// view and its objects, and an object of neither type leaves the view as it was.
void TImagingView::Assign(TObject* Source) {
  if (!Source) {
    Clear();
    AssignObjects(nullptr);
    return;
  }
  if (auto* v = dynamic_cast<TImagingView*>(Source)) {
    Assign(v);
    return;
  }
  if (auto* b = dynamic_cast<TIEBitmap*>(Source)) Assign(b);
}

void TImagingView::Assign(TImagingView* Source) {
  if (!Source) {
    Clear();
    AssignObjects(nullptr);
    return;
  }
  // Copying a view onto itself must stop here: the steps below remove layers before they read the
  // source's, so the image would be lost.
  if (Source == this) return;
  ViewBase::SetBackground(Source->Background());
  SetDPI(Source->DpiX(), Source->DpiY());
  IO()->Params().Assign(Source->IO()->Params());
  // Layer 0 is reused, the others added; each then copies its source layer.
  LockUpdate();
  while (fLayers.size() > 1) LayersRemove(int32_t(fLayers.size()) - 1);
  // With one layer left, index 0 is the one valid choice. For a source of three layers, the loop
  // below fills this layer first and then adds and fills layers 1 and 2.
  SetLayersCurrent(0);
  for (int32_t i = 0; i < Source->LayersCount(); ++i) {
    if (i > 0) LayersAdd();
    fLayers[size_t(i)]->Assign(Source->Layer(i));
  }
  // The source's current index is held within the layers that now exist, so the two lookups by cur
  // stay in range.
  const int32_t cur = std::clamp(Source->LayersCurrent(), 0, int32_t(fLayers.size()) - 1);
  fLayersCurrent = cur;
  // fIEBitmap is a plain pointer to the current layer's bitmap. It has to be set again whenever
  // fLayersCurrent changes, or the other methods here would go on working on a different layer.
  fIEBitmap = fLayers[size_t(cur)]->Bitmap;
  UnLockUpdate();
  // Objects are taken over after the layers are complete and the lock is released; the repaint and
  // the change notice follow last, so both meet the finished state.
  AssignObjects(Source);
  Update();
  ImageChange();
}

void TImagingView::Assign(TBitmap* Source) {
  if (!Source) {
    Clear();
    return;
  }
  fIEBitmap->CopyFromTBitmap(Source);
  // One-bit and 24-bit images are kept as they come; anything else is converted to 24-bit RGB, the
  // format that the recolouring methods below insist on.
  if (fIEBitmap->PixelFormat() != ie1g && fIEBitmap->PixelFormat() != ie24RGB) fIEBitmap->SetPixelFormat(ie24RGB);
  Update();
  ImageChange();
}

void TImagingView::Assign(TIEBitmap* Source) {
  if (!Source) {
    Clear();
    return;
  }
  // Handing the view its own bitmap is allowed: the copy is skipped, but the repaint and the
  // change notice still run. A caller can use this after editing the pixels directly.
  if (Source != fIEBitmap) fIEBitmap->Assign(Source);
  Update();
  ImageChange();
}

void TImagingView::CopySelectionToIEBitmap(TIEBitmap* DestBitmap, bool FillBackground) {
  if (!DestBitmap) return;
  // A selection drag or resize still under way is closed first. The mask is emptied before
  // EndSelect, and the copy below reads the mask as it stands after that call.
  if (fRectResizing != ieNone || fSelectMoving != -1 || fRectSelecting) {
    fSelectionMask->Empty();
    EndSelect();
  }
  if (FillBackground) fIEBitmap->CopyWithMask1(DestBitmap, fSelectionMask.get(), Background());
  else fIEBitmap->CopyWithMask1(DestBitmap, fSelectionMask.get());
}

void TImagingView::CopySelectionToBitmap(TBitmap* DestBitmap) {
  if (!DestBitmap) return;
  // A one-bit destination keeps its depth; every other depth becomes 24 bits before the pixels
  // arrive.
  if (DestBitmap->BitCount() != 1) DestBitmap->SetBitCount(24);
  TIEBitmap tmp;
  CopySelectionToIEBitmap(&tmp, true);
  // An empty result is not copied, so the destination then keeps its old pixels, though its depth
  // may already have changed.
  if (tmp.Width() > 0 && tmp.Height() > 0) tmp.CopyToTBitmap(DestBitmap);
}

void TImagingView::AssignSelTo(TImagingView* Dest) {
  if (!Dest || Dest == this) return;
  // No selection means the whole image. This differs from CopySelectionToIEBitmap, which hands the
  // mask on whatever it holds.
  if (fSelectionMask->IsEmpty()) Dest->IEBitmap()->Assign(fIEBitmap);
  else CopySelectionToIEBitmap(Dest->IEBitmap(), true);
  Dest->ViewBase::SetBackground(Background());
  Dest->SetDPI(DpiX(), DpiY());
  Dest->Update();
  Dest->ImageChange();
}

void TImagingView::AssignSelTo(TBitmap* Dest) {
  if (!Dest) return;
  if (fSelectionMask->IsEmpty()) fIEBitmap->CopyToTBitmap(Dest);
  else CopySelectionToBitmap(Dest);
  Dest->Modified = true;
}

void TImagingView::AssignSelTo(PlatformUI::TImage* Dest) {
  if (!Dest) return;
  // The bitmap overload does the copying; the control is then invalidated so that it shows the new
  // pixels.
  AssignSelTo(&Dest->Bitmap());
  Dest->Invalidate();
}

void TImagingView::CopyToBitmapWithAlpha(TBitmap* Dest, int32_t DestX, int32_t DestY) {
  if (!Dest) return;
  // Conversion is tried first and a plain change of depth is the fallback. This happens before the
  // alpha test, so an image without an alpha channel draws nothing but still leaves Dest at 24
  // bits.
  if (Dest->BitCount() != 24 && !Dest->ConvertBitCount(24)) Dest->SetBitCount(24);
  if (!fIEBitmap->HasAlphaChannel()) return;
  const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  fIEBitmap->RenderToTBitmapEx(Dest, DestX, DestY, w, h, 0, 0, w, h, 0, rfNone, ielNormal, 1.0);
}

void TImagingView::CopyFromPolygon(TBitmap* Source, const TPoint* Polygon, int32_t PolygonLen,
                                   const TPoint& Position) {
  // Fewer than three points enclose no area, so such a call changes nothing.
  if (!Source || !Polygon || PolygonLen < 3) return;
  std::vector<TIEPoint> pts(static_cast<size_t>(PolygonLen));
  for (int32_t i = 0; i < PolygonLen; ++i) pts[size_t(i)] = TIEPoint{Polygon[i].X, Polygon[i].Y};
  TBitmap work;
  // The polygon routine works on platform bitmaps, so the image makes a round trip: out to a work
  // copy, drawn on there, and back. Without the copy back the view would not change.
  fIEBitmap->CopyToTBitmap(&work);
  CopyPolygonFromTBitmap(Source, pts.data(), PolygonLen, TIEPoint{Position.X, Position.Y}, &work);
  fIEBitmap->CopyFromTBitmap(&work);
  Update();
}

// The reverse of CopyFromPolygon: the view's image is the source and Dest receives the pixels. The
// view itself is not altered, hence no Update.
void TImagingView::CopyToPolygon(TBitmap* Dest, const TPoint* Polygon, int32_t PolygonLen, const TPoint& Position) {
  if (!Dest || !Polygon || PolygonLen < 3) return;
  std::vector<TIEPoint> pts(static_cast<size_t>(PolygonLen));
  for (int32_t i = 0; i < PolygonLen; ++i) pts[size_t(i)] = TIEPoint{Polygon[i].X, Polygon[i].Y};
  TBitmap work;
  fIEBitmap->CopyToTBitmap(&work);
  CopyTBitmapToPolygon(&work, pts.data(), PolygonLen, TIEPoint{Position.X, Position.Y}, Dest);
}

void TImagingView::SetSelectedAreaAlpha(int32_t Alpha) {
  TIEMask* m = fSelectionMask.get();
  TIEBitmap* a = fIEBitmap->AlphaChannel();
  // Out-of-range values are pulled to the nearest end instead of wrapping in the cast: 300 gives
  // 255 and -5 gives 0.
  const uint8_t v = uint8_t(std::clamp(Alpha, 0, 255));
  if (m->IsEmpty()) {
    for (int32_t y = 0; y < a->Height(); ++y) std::fill_n(a->ScanLine(y), a->Width(), v);
    // The full flag says that every alpha value is 255. Painting code such as PaintWallPaper skips
    // blending when it is set, so it has to follow each write to the channel.
    a->SetFull(v == 255);
  } else if (m->BitsPerPixel() == 1 || m->BitsPerPixel() == 8) {
    // The mask and the channel may differ in size; only the part they share is walked.
    const int32_t w = std::min(m->Width(), a->Width()), h = std::min(m->Height(), a->Height());
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* mr = m->GetScanLine(y);
      uint8_t* ar = a->ScanLine(y);
      // One-bit masks hold eight pixels a byte, leftmost in the top bit: x = 10 is byte 1, bit
      // 0x20. In 8-bit masks any non-zero byte counts as selected.
      if (m->BitsPerPixel() == 1) {
        for (int32_t x = 0; x < w; ++x)
          if (mr[x >> 3] & (0x80 >> (x & 7))) ar[x] = v;
      } else {
        for (int32_t x = 0; x < w; ++x)
          if (mr[x]) ar[x] = v;
      }
    }
    // Pixels outside the selection keep their old values, so even an Alpha of 255 does not prove
    // the channel opaque.
    a->SetFull(false);
  }
  Update();
}

void TImagingView::SetSelectedPixelsColor(TRGB color) {
  // The rows are addressed as TRGB records below, which fits only 24-bit pixels.
  if (fIEBitmap->PixelFormat() != ie24RGB) return;
  TIEMask* m = fSelectionMask.get();
  if (!m->IsEmpty() && (m->BitsPerPixel() == 1 || m->BitsPerPixel() == 8)) {
    // X2 and Y2 are the last selected column and row, not one past them, so they are limited to
    // width - 1 and height - 1. An empty mask recolours nothing here, whereas SetSelectedAreaAlpha
    // takes it as the whole image.
    const int32_t x2 = std::min(m->X2(), fIEBitmap->Width() - 1), y2 = std::min(m->Y2(), fIEBitmap->Height() - 1);
    for (int32_t y = m->Y1(); y <= y2; ++y) {
      const uint8_t* mr = m->GetScanLine(y);
      TRGB* row = reinterpret_cast<TRGB*>(fIEBitmap->ScanLine(y));
      for (int32_t x = m->X1(); x <= x2; ++x) {
        const bool on = m->BitsPerPixel() == 1 ? (mr[x >> 3] & (0x80 >> (x & 7))) != 0 : mr[x] != 0;
        if (on) row[x] = color;
      }
    }
  }
  Update();
}

void TImagingView::SetAlphaRangePixelsColor(int32_t alphaMin, int32_t alphaMax, TRGB color) {
  // Both ends of the range belong to it: 0 to 0 recolours the fully transparent pixels alone. If
  // alphaMin is above alphaMax, no pixel matches. The alpha values themselves stay unchanged.
  if (!fIEBitmap->HasAlphaChannel() || fIEBitmap->PixelFormat() != ie24RGB) return;
  TIEBitmap* a = fIEBitmap->AlphaChannel();
  const int32_t w = std::min(a->Width(), fIEBitmap->Width()), h = std::min(a->Height(), fIEBitmap->Height());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ar = a->ScanLine(y);
    TRGB* row = reinterpret_cast<TRGB*>(fIEBitmap->ScanLine(y));
    for (int32_t x = 0; x < w; ++x)
      if (ar[x] >= alphaMin && ar[x] <= alphaMax) row[x] = color;
  }
  Update();
}

}  // namespace IEViews
