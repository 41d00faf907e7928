// The vector view's object files, clipboard and undo: thin members over the object stream
// (IEVectIEV.h) and the clipboard block and undo list (IEVectClipboard.h).
#include <algorithm>
#include <memory>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/IEVectClipboard.h"
#include "imaging/view/IEVectIEV.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/ImagingVect.h"

namespace IEViews {

// Connects a vector view's object store with object streams, files, the clipboard and undo.
// Loading and undoing both pass the scale through a local into fScale and then update the view.
// Cut and paste first call SaveUndoIfAuto and keep its result in fSavedUndo, which DropUnusedUndo
// later reads to take back a step. ObjUndoMode decides whether steps go to the view's own list or
// to the image processor's shared one.
void TImagingVect::SaveToStreamIEV(TStream& Stream, int32_t hobj) {
  ::SaveToStreamIEV(*fObjects, Stream, hobj, fScale);
}

bool TImagingVect::LoadFromStreamIEV(TStream& Stream, bool AppendObjects) {
  // The stored scale goes into the field alone: measures are recomputed on the next use.
  double scale = fScale;
  bool ok = false;
  try {
    ok = ::LoadFromStreamIEV(*fObjects, Stream, AppendObjects, scale, this);
  } catch (...) {
    // Objects read before the failure stay in the store, so the view takes over the scale and
    // updates before the error travels on. If the failure came before the scale was read, the
    // local still holds the old value.
    fScale = scale;
    Update();
    throw;
  }
  fScale = scale;
  Update();
  return ok;
}

void TImagingVect::SaveToFileIEV(const std::string& FileName, int32_t hobj) {
  if (FileName.empty()) return;
  TSaveFile::Save(FileName, [&](TStream& f) { SaveToStreamIEV(f, hobj); });
}

bool TImagingVect::LoadFromFileIEV(const std::string& FileName, bool AppendObjects) {
  if (FileName.empty()) return false;
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  bool ok = false;
  try {
    ok = LoadFromStreamIEV(f, AppendObjects);
  } catch (...) {
    // The name and type are recorded for a failed load too, but not when opening the file raises,
    // since that happens outside the try.
    if (TImagingIO* io = IO()) io->Params().FileName = FileName, io->Params().FileType = ioIEV;
    throw;
  }
  if (TImagingIO* io = IO()) io->Params().FileName = FileName, io->Params().FileType = ioIEV;
  return ok;
}

void TImagingVect::ObjCopyToClipboard() { ::ObjCopyToClipboard(*fObjects); }

void TImagingVect::ObjCutToClipboard() {
  fSavedUndo = SaveUndoIfAuto();
  ::ObjCutToClipboard(*fObjects);
}

void TImagingVect::ObjPasteFromClipboard(int32_t OffsetX, int32_t OffsetY) {
  if (::ObjIsClipboardAvailable()) {
    fSavedUndo = SaveUndoIfAuto();
    ::ObjPasteFromClipboard(*fObjects, OffsetX, OffsetY, [this](int32_t h) {
      if (OnNewObject) OnNewObject(Self(), h);
    });
    Update();
    return;
  }
  // A plain image becomes a new bitmap object, read before the selected objects go.
  TIEBitmap image;
  std::unique_ptr<TImagingProc> reader = TImagingProc::CreateFromBitmap(&image);
  if (!reader->IsClipboardAvailable()) return;
  fSavedUndo = SaveUndoIfAuto();
  reader->PasteFromClipboard();
  // An empty image returns here, before the selected objects are removed.
  if (image.Width() <= 0 || image.Height() <= 0) return;
  fObjects->RemoveObject(IEV_SELECTED);
  const int32_t h = fObjects->AddNewObject(false);
  fObjects->SetObjKind(h, iekBITMAP);
  TIEVObject& o = fObjects->GetObj(h);
  // A -1 in either offset centres both axes, so -1 cannot serve as a shift of one pixel.
  if (OffsetX == -1 || OffsetY == -1) {
    // Centred on the image, at most half its size on each axis.
    const int32_t bw = IEBitmap()->Width(), bh = IEBitmap()->Height();
    // Each axis is limited separately, so proportions can change: a 300 x 600 image pasted on 1000
    // x 800 becomes 300 x 400, with x from 350 to 650 and y from 200 to 600.
    const int32_t w = std::min(image.Width(), bw / 2), ht = std::min(image.Height(), bh / 2);
    o.x1 = (bw - w) / 2, o.x2 = o.x1 + w;
    o.y1 = (bh - ht) / 2, o.y2 = o.y1 + ht;
  } else {
    using IEVectMath::Sat;
    // The sums are formed in 64 bits so that they cannot overflow before Sat narrows them.
    o.x1 = Sat(int64_t(o.x1) + OffsetX), o.x2 = Sat(int64_t(o.x2) + OffsetX);
    o.y1 = Sat(int64_t(o.y1) + OffsetY), o.y2 = Sat(int64_t(o.y2) + OffsetY);
  }
  fObjects->SetObjBitmap(h, &image);
  // It joins the selection quietly, as pasted objects do.
  auto hook = std::move(fObjects->OnSelectObject);
  // A moved-from callback is not guaranteed to be empty, so it is cleared explicitly.
  fObjects->OnSelectObject = nullptr;
  if (o.HasStyle(ievsSelectable)) fObjects->AddSelObject(h);
  fObjects->OnSelectObject = std::move(hook);
  Update();
}

bool TImagingVect::ObjIsClipboardAvailable(bool bIncludeImages) {
  if (::ObjIsClipboardAvailable()) return true;
  if (!bIncludeImages) return false;
  TIEBitmap probe;
  return TImagingProc::CreateFromBitmap(&probe)->IsClipboardAvailable();
}

bool TImagingVect::SaveUndoIfAuto() {
  if (!ObjAutoUndo) return false;
  if (ObjUndoMode == ieumSeparated) ObjSaveUndo();
  else Proc()->SaveUndo(ieuObject);
  return true;
}

void TImagingVect::DropUnusedUndo() {
  if (!ObjAutoUndo || !fSavedUndo) return;
  // Reset first, so a second call does not drop another step.
  fSavedUndo = false;
  if (ObjUndoMode == ieumSeparated) {
    ObjClearUndo();
    return;
  }
  // The shared list may hold newer steps of other kinds: drop the newest object step.
  TImagingProc* p = Proc();
  const int32_t n = p->UndoCount();
  // The position is mirrored for the peek only: with n = 3, pos 0 peeks at 2 and clears at 0. The
  // search ends at the first object step.
  for (int32_t pos = 0; pos < n; ++pos)
    if (p->UndoPeekAt(n - 1 - pos) == ieuObject) {
      p->ClearUndoAt(pos);
      return;
    }
}

void TImagingVect::ObjSaveUndo() {
  if (ObjUndoLimit <= 0) return;
  if (!fObjUndoList) fObjUndoList = std::make_unique<TIEVectUndoList>();
  // Copied on each save, so a changed ObjUndoLimit reaches the list with the next step.
  fObjUndoList->Limit = ObjUndoLimit;
  fObjUndoList->Save(*fObjects, fScale);
}

void TImagingVect::ObjUndoAt(int32_t Position) {
  // Checked before the list test, so a negative position raises even when nothing was ever saved.
  if (Position < 0) throw EListError("List index out of bounds (" + std::to_string(Position) + ")");
  if (!fObjUndoList) return;
  double scale = fScale;
  fObjUndoList->UndoAt(*fObjects, Position, scale);
  fScale = scale;
  Update();
}

void TImagingVect::ObjClearUndo() {
  if (fObjUndoList) fObjUndoList->Clear();
}

void TImagingVect::ObjClearAllUndo() {
  if (fObjUndoList) fObjUndoList->ClearAll();
}

bool TImagingVect::ObjCanUndo() const { return fObjUndoList && fObjUndoList->CanUndo(); }

// The list exists only after the first save, so its absence counts as zero steps.
int32_t TImagingVect::ObjUndoCount() const { return fObjUndoList ? fObjUndoList->Count() : 0; }

}  // namespace IEViews
