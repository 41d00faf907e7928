// The processing component: attachment, the operation frame, undo and redo.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGlobalSettings.h"

// fIEBitmapCreated says whether the component owns fIEBitmap and must delete it. A new component
// starts with an empty bitmap of its own; attaching a bitmap or a view later swaps it for a
// borrowed one or reuses it as a wrapper, and the flag has to change together with the pointer.
// AutoUndo starts on just for a component with an owner.
TImagingProc::TImagingProc(TObject* Owner) : AutoUndo(Owner != nullptr) {
  fIEBitmap = new TIEBitmap();
  fIEBitmapCreated = true;
}

// The caller's bitmap is borrowed: SetAttachedIEBitmap deletes the empty bitmap made by the
// constructor and clears the ownership flag, so Bitmap must outlive the returned component. A null
// Bitmap leaves fIEBitmap null, and PrepareBitmap then refuses.
std::unique_ptr<TImagingProc> TImagingProc::CreateFromBitmap(TIEBitmap* Bitmap) {
  auto p = std::make_unique<TImagingProc>(nullptr);
  p->AutoUndo = false;
  p->SetAttachedIEBitmap(Bitmap);
  return p;
}

// Here the component keeps its own TIEBitmap and wraps the caller's TBitmap in it. The wrapper
// dies with the component.
std::unique_ptr<TImagingProc> TImagingProc::CreateFromBitmap(TBitmap* Bitmap) {
  auto p = std::make_unique<TImagingProc>(nullptr);
  p->AutoUndo = false;
  p->SetAttachedBitmap(Bitmap);
  return p;
}

// The registration goes first, because the callback held by the view captures this and must not
// outlive the component.
TImagingProc::~TImagingProc() {
  LeaveViewChangeList();
  fUndo.clear();
  fRedo.clear();
  FreeOwnBitmap();
}

// Format is a key for LoadResString, so the arguments have to match the specifiers of the string
// it returns. va_start still names Format, the last declared parameter. The result is cut at 511
// characters, the buffer less its terminator.
std::string TImagingProc::Caption(const char* Format, ...) {
  const std::string fmt = LoadResString(Format);
  char buf[512];
  va_list ap;
  va_start(ap, Format);
  std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
  va_end(ap);
  return buf;
}

// ---- attachment ---------------------------------------------------------------------------

void TImagingProc::LeaveViewChangeList() {
  // The handle is needed together with the view that issued it, so callers run this before they
  // overwrite fImagingView. A second call does nothing, since the handle is 0 by then.
  if (fImagingView && fImagingViewBitmapChangeHandle) fImagingView->RemoveBitmapChangeEvent(fImagingViewBitmapChangeHandle);
  fImagingViewBitmapChangeHandle = 0;
}

// Deletes an owned bitmap and merely forgets a borrowed one. It leaves fIEBitmap null, so a caller
// that goes on using the component must set a new one.
void TImagingProc::FreeOwnBitmap() {
  if (fIEBitmapCreated) delete fIEBitmap;
  fIEBitmap = nullptr;
  fIEBitmapCreated = false;
}

TImagingView* TImagingProc::FullView() const { return dynamic_cast<TImagingView*>(fImagingView); }
// TImagingVect is not derived from TIEView, so this is a cross cast on the runtime type of the
// view. Both casts give null for a null view too, which lets callers test the result alone.
TImagingVect* TImagingProc::VectView() const { return dynamic_cast<TImagingVect*>(fImagingView); }

void TImagingProc::SetAttachedIEBitmap(TIEBitmap* Value) {
  // Nil while a view is attached keeps the view (and its registration) as it is.
  if (!Value && fImagingView) return;
  LeaveViewChangeList();
  // The comparison keeps a bitmap that is attached a second time from being deleted just before it
  // is stored again.
  if (Value != fIEBitmap) FreeOwnBitmap();
  fIEBitmap = Value;
  fIEBitmapCreated = false;
  fBitmap = nullptr;
  if (Value) fImagingView = nullptr;
}

void TImagingProc::SetAttachedBitmap(TBitmap* Value) {
  if (!Value && fImagingView) return;
  LeaveViewChangeList();
  // The wrapper is always our own: wrapping inside a borrowed bitmap would replace the
  // caller's image.
  if (!fIEBitmapCreated) {
    // The old pointer is borrowed or null at this point, so overwriting it loses nothing the
    // component owns.
    fIEBitmap = new TIEBitmap();
    fIEBitmapCreated = true;
  }
  fBitmap = Value;
  if (Value) {
    fIEBitmap->EncapsulateTBitmap(Value, true);
    fImagingView = nullptr;
  } else {
    fIEBitmap->FreeImage(true);
  }
}

// Attaches a view, or with null detaches and falls back to an empty bitmap of its own. A view that
// has a TIEBitmap lends it directly; otherwise its platform bitmap is wrapped in an owned
// TIEBitmap, and fBitmap being set marks that case for the other methods.
void TImagingProc::SetAttachedImaging(TIEView* View) {
  LeaveViewChangeList();
  fImagingView = View;
  FreeOwnBitmap();
  fBitmap = nullptr;
  if (!View) {
    fIEBitmap = new TIEBitmap();
    fIEBitmapCreated = true;
    return;
  }
  if (TIEBitmap* b = View->IEBitmap()) {
    fIEBitmap = b;
  } else {
    fBitmap = View->Bitmap();
    fIEBitmap = new TIEBitmap();
    fIEBitmapCreated = true;
    if (fBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
  }
  // Registered last, when the bitmap fields already describe the new view, so a notification finds
  // a consistent state.
  fImagingViewBitmapChangeHandle =
      View->RegisterBitmapChangeEvent([this](TObject* Sender, bool Destroying) { BitmapChangeHandler(Sender, Destroying); });
}

// Follows the view when it swaps its bitmap, possibly changing between the borrowed and the
// wrapped case, and returns to an empty owned bitmap when the view is destroyed.
void TImagingProc::BitmapChangeHandler(TObject* /*Sender*/, bool Destroying) {
  if (!fImagingView) return;
  if (Destroying) {
    // The view takes its bitmap with it: nothing of it may stay referenced.
    fImagingView = nullptr;
    // The handle is just dropped here, with no call back into a view that is being destroyed.
    fImagingViewBitmapChangeHandle = 0;
    FreeOwnBitmap();
    fBitmap = nullptr;
    fIEBitmap = new TIEBitmap();
    fIEBitmapCreated = true;
    return;
  }
  if (TIEBitmap* b = fImagingView->IEBitmap()) {
    // Frees the wrapper left from an earlier wrapped state; a borrowed bitmap is not deleted, as
    // FreeOwnBitmap checks the flag.
    if (b != fIEBitmap) FreeOwnBitmap();
    fIEBitmap = b;
    fIEBitmapCreated = false;
    fBitmap = nullptr;
  } else {
    fBitmap = fImagingView->Bitmap();
    if (!fIEBitmapCreated) {
      fIEBitmap = new TIEBitmap();
      fIEBitmapCreated = true;
    }
    if (fBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
    else fIEBitmap->FreeImage(true);
  }
}

// Deregisters while the view can still be called, then reuses the Destroying path of the change
// handler to let go of its bitmap.
void TImagingProc::Notification(TObject* Component) {
  if (Component && Component == fImagingView) {
    LeaveViewChangeList();
    BitmapChangeHandler(Component, true);
  }
}

TColor TImagingProc::GetBackground() { return fImagingView ? fImagingView->Background() : fBackground; }

// While a view is attached the colour goes to the view and fBackground stays untouched, so the
// component's own value applies again after detaching.
void TImagingProc::SetBackground(TColor Value) {
  if (fImagingView) fImagingView->SetBackground(Value);
  else fBackground = Value;
}

int32_t TImagingProc::GetDPIX() { return fImagingView ? fImagingView->DPIX() : GetIEGlobalSettings().DefaultDPIX; }
int32_t TImagingProc::GetDPIY() { return fImagingView ? fImagingView->DPIY() : GetIEGlobalSettings().DefaultDPIY; }

// ---- the frame ---------------------------------------------------------------------------

bool TImagingProc::PrepareBitmap(TIEPixelFormatSet AllowedFormats) {
  if (!fIEBitmap) return Refuse(), false;
  // The platform bitmap can change between operations, so it is wrapped afresh before its format
  // is checked or its pixels are used.
  if (fBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
  if (!fIEBitmap->CheckFormat(AllowedFormats, AutoConvertFormat)) return Refuse(), false;
  return true;
}

// Gives the area to work on as a half-open box, X2 and Y2 exclusive, which is the whole image
// unless a selection narrows it. The result is true just for an active selection. Mask may be set
// even when the result is false, so callers must clear it themselves in that case.
bool TImagingProc::GetReSel(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, std::vector<TIEPoint>& PolySel,
                            int32_t& PolySelCount, TIEMask*& Mask) {
  if (fBitmap && fIEBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
  PolySel.clear();
  PolySelCount = 0;
  Mask = nullptr;
  const int32_t W = fIEBitmap ? fIEBitmap->Width() : 0, H = fIEBitmap ? fIEBitmap->Height() : 0;
  X1 = Y1 = 0;
  X2 = W;
  Y2 = H;
  TImagingView* v = FullView();
  if (!v) return false;
  Mask = v->SelectionMask();
  if (!v->Selected()) return false;
  if (Mask && !Mask->IsEmpty()) {
    // The box, limited to the image (a mask may be larger than the image).
    X1 = std::clamp(Mask->X1(), 0, W);
    Y1 = std::clamp(Mask->Y1(), 0, H);
    // The mask's corner is inclusive, hence the + 1, done in 64 bits so the largest int32_t cannot
    // overflow. With W = 8 and a mask from 3 to 9, min(10, 8) gives X2 = 8 and a box 5 pixels
    // wide. The lower bound X1 keeps the width from going negative.
    X2 = std::clamp(int32_t(std::min<int64_t>(int64_t(Mask->X2()) + 1, W)), X1, W);
    Y2 = std::clamp(int32_t(std::min<int64_t>(int64_t(Mask->Y2()) + 1, H)), Y1, H);
  }
  const TIEPoint* pts = v->PolySelPoints();
  const int32_t n = v->PolySelCount();
  if (pts && n > 0) PolySel.assign(pts, pts + n);
  PolySelCount = int32_t(PolySel.size());
  return true;
}

namespace {

// A copy of the box of Image (its pixel format and palette).
TIEBitmap* CopyOfBox(TIEBitmap* Image, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, bool WithAlpha) {
  // The caller owns the copy; EndImageProcessing or EndImageAnalysis deletes it.
  auto* copy = new TIEBitmap();
  copy->SetLocation(ieMemory);
  const int32_t w = X2 - X1, h = Y2 - Y1;
  if (!copy->Allocate(w, h, Image->PixelFormat())) return copy;
  Image->CopyPaletteTo(copy);
  Image->CopyRectTo(copy, X1, Y1, 0, 0, w, h);
  if (WithAlpha && Image->HasAlphaChannel()) {
    TIEBitmap* a = copy->AlphaChannel();
    Image->AlphaChannel()->CopyRectTo(a, X1, Y1, 0, 0, w, h);
    // The Full flag is carried over because EndImageProcessing reads it to decide whether alpha
    // has to be written back.
    a->SetFull(Image->AlphaChannel()->Full());
  }
  return copy;
}

}  // namespace

// Opens an operation and must be paired with EndImageProcessing when it returns true. Without a
// usable selection ProcBitmap is the image itself and is edited in place; with one it is a copy of
// the selection's box, and the mask takes effect when the copy is written back.
bool TImagingProc::BeginImageProcessing(TIEPixelFormatSet AllowedFormats, int32_t& X1, int32_t& Y1, int32_t& X2,
                                        int32_t& Y2, const std::string& OpName, TIEBitmap*& ProcBitmap,
                                        TIEMask*& Mask) {
  ProcBitmap = nullptr;
  Mask = nullptr;
  // The snapshot comes before PrepareBitmap checks the allowed formats, so undo holds the image as
  // it was before a conversion made for this operation.
  if (AutoUndo) SaveUndoCaptioned(OpName, ieuImage);
  if (!PrepareBitmap(AllowedFormats)) return false;
  std::vector<TIEPoint> poly;
  int32_t n;
  // A mask left over without an active selection limits nothing.
  if (!GetReSel(X1, Y1, X2, Y2, poly, n, Mask)) Mask = nullptr;
  if (!Mask || Mask->IsEmpty() || X2 <= X1 || Y2 <= Y1) {
    ProcBitmap = fIEBitmap;
    return true;
  }
  ProcBitmap = CopyOfBox(fIEBitmap, X1, Y1, X2, Y2, true);
  // The coordinates now refer to the copy: a box from (10, 20) to (50, 60) becomes (0, 0) to (40,
  // 40).
  X1 = Y1 = 0;
  X2 = ProcBitmap->Width();
  Y2 = ProcBitmap->Height();
  return true;
}

// Comparing with fIEBitmap tells a temporary copy from the image itself. A copy is merged through
// the mask and deleted, so ProcBitmap must not be used afterwards. Update runs in both cases.
void TImagingProc::EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* Mask) {
  if (ProcBitmap && ProcBitmap != fIEBitmap) {
    if (Mask) {
      Mask->CopyIEBitmap(fIEBitmap, ProcBitmap, false, true, false);
      if (ProcBitmap->HasAlphaChannel() && !ProcBitmap->AlphaChannel()->Full()) {
        Mask->CopyIEBitmap(fIEBitmap->AlphaChannel(), ProcBitmap->AlphaChannel(), false, true, false);
        fIEBitmap->AlphaChannel()->SetFull(false);
      }
    }
    delete ProcBitmap;
  }
  Update();
}

// The read-only counterpart of BeginImageProcessing: it saves no undo and copies no alpha, and
// EndImageAnalysis writes nothing back and sends no update.
bool TImagingProc::BeginImageAnalysis(TIEPixelFormatSet AllowedFormats, int32_t& X1, int32_t& Y1, int32_t& X2,
                                      int32_t& Y2, TIEBitmap*& ProcBitmap, TIEMask*& Mask) {
  ProcBitmap = nullptr;
  Mask = nullptr;
  if (!PrepareBitmap(AllowedFormats)) return false;
  std::vector<TIEPoint> poly;
  int32_t n;
  // A mask left over without an active selection limits nothing.
  if (!GetReSel(X1, Y1, X2, Y2, poly, n, Mask)) Mask = nullptr;
  if (!Mask || Mask->IsEmpty() || X2 <= X1 || Y2 <= Y1) {
    ProcBitmap = fIEBitmap;
    return true;
  }
  ProcBitmap = CopyOfBox(fIEBitmap, X1, Y1, X2, Y2, false);
  X1 = Y1 = 0;
  X2 = ProcBitmap->Width();
  Y2 = ProcBitmap->Height();
  return true;
}

void TImagingProc::EndImageAnalysis(TIEBitmap* ProcBitmap) {
  if (ProcBitmap && ProcBitmap != fIEBitmap) delete ProcBitmap;
}

void TImagingProc::Update() {
  if (fBitmap && fIEBitmap) fIEBitmap->RemoveAlphaChannel(false, 0);
  if (fImagingView) {
    fImagingView->Update();
    fImagingView->ImageChange();
  } else if (fBitmap) {
    // The bitmap's holder shows it again when it finds it changed.
    fBitmap->Modified = true;
  }
}

void TImagingProc::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

// Switches legacy mode off for the listed formats and never switches it on; other formats leave
// the view as it is.
void TImagingProc::CheckLegacyBitmap(TIEPixelFormat PixelFormat) {
  TImagingView* v = FullView();
  if (!v || !v->LegacyBitmap()) return;
  switch (PixelFormat) {
    case ie8p: case ie16g: case ie32f: case ieCMYK: case ie48RGB: case ieCIELab: v->SetLegacyBitmap(false); break;
    default: break;
  }
}

// ---- undo and redo ------------------------------------------------------------------------

bool TImagingProc::MakeSnapshot(TIEUndoSource Source, TUndoEntry& Entry, bool& Saved) {
  Saved = false;
  Entry.Source = Source;
  Entry.Tag = fMViewIndex;
  TImagingView* full = FullView();
  TImagingVect* vect = VectView();
  auto stream = [&] {
    Entry.Obj.Stream = std::make_unique<TMemoryStream>();
    return Entry.Obj.Stream.get();
  };
  switch (Source) {
    case ieuImage: {
      if (!PrepareBitmap(0)) return false;
      if (fIEBitmap->Width() >= 2 && fIEBitmap->Height() >= 2) {
        auto b = std::make_unique<TIEBitmap>();
        b->MinFileSize = 0;
        // Storage settings are made before Assign, which brings in the pixels.
        b->SetLocation(UndoLocation);
        b->Assign(fIEBitmap);
        // Remembers which layer the pixels came from, so Restore can put them back there even if
        // another layer is current by then; -1 stands for no full view.
        Entry.LayerInfo = full ? full->LayersCurrent() : -1;
        Entry.Obj.Bitmap = std::move(b);
        Saved = true;
      }
      break;
    }
    case ieuSelection:
      if (full) {
        full->SaveSelectionToStream(*stream());
        Saved = true;
      }
      break;
    case ieuObject:
      if (vect) {
        vect->SaveToStreamIEV(*stream(), -3);
        Saved = true;
      }
      break;
    case ieuLayer:
    case ieuFullLayer:
      if (full) {
        TMemoryStream* s = stream();
        const int32_t n = full->LayersCount(), cur = full->LayersCurrent();
        // The records are written back to back with no count in front; RestoreLayers finds its way
        // by the length each one starts with. With ieuFullLayer just the current layer adds its
        // image.
        for (int32_t i = 0; i < n; ++i)
          if (TIEViewLayer* l = full->GetLayer(i)) l->SaveInfo(*s, Source == ieuFullLayer && i == cur);
        Saved = true;
      }
      break;
    case ieuObjectsAndLayers:
      // The vector view takes precedence here, and Restore tests in the same order, so the stream
      // is read by the counterpart of the method that wrote it.
      if (vect) {
        vect->SaveToStreamAll(*stream(), -1);
        Saved = true;
      } else if (full) {
        full->LayersSaveToStream(*stream(), -2);
        Saved = true;
      }
      break;
    default: break;
  }
  return true;
}

// The oldest entry is at the front and the newest at the back. With UndoLimit 3 and three entries
// stored, the first is erased and the new one makes three again. Callers have already turned away
// a limit of 0 or less.
void TImagingProc::Append(TUndoList& List, TUndoEntry&& Entry) {
  while (!List.empty() && int32_t(List.size()) >= UndoLimit) List.erase(List.begin());
  List.push_back(std::move(Entry));
}

void TImagingProc::SaveUndo(TIEUndoSource Source) {
  fLastSaved = false;
  if (UndoLimit <= 0) return;
  TUndoEntry e;
  bool saved;
  if (!MakeSnapshot(Source, e, saved)) return;
  if (saved) {
    Append(fUndo, std::move(e));
    fLastSaved = true;
  }
  // The event follows even when there was nothing to store, but not when the limit or MakeSnapshot
  // stopped the call.
  if (OnSaveUndo) OnSaveUndo(this, Source);
}

void TImagingProc::SaveUndoCaptioned(const std::string& Caption, TIEUndoSource Source) {
  fLastSaved = false;
  if (!PrepareBitmap(0) || fIEBitmap->Width() < 2 || fIEBitmap->Height() < 2) return;
  SaveUndo(Source);
  // Only an entry this call added takes the caption.
  if (fLastSaved) fUndo.back().Caption = Caption;
}

void TImagingProc::SaveRedo(TIEUndoSource Source) {
  fLastSaved = false;
  if (UndoLimit <= 0) return;
  TUndoEntry e;
  bool saved;
  if (!MakeSnapshot(Source, e, saved) || !saved) return;
  Append(fRedo, std::move(e));
  fLastSaved = true;
}

void TImagingProc::SaveRedoCaptioned(const std::string& Caption, TIEUndoSource Source) {
  fLastSaved = false;
  if (!PrepareBitmap(0) || fIEBitmap->Width() < 2 || fIEBitmap->Height() < 2) return;
  SaveRedo(Source);
  if (fLastSaved) fRedo.back().Caption = Caption;
}

void TImagingProc::ClearUndo() {
  if (!fUndo.empty()) fUndo.pop_back();
}
void TImagingProc::ClearAllUndo() { fUndo.clear(); }
void TImagingProc::ClearRedo() {
  if (!fRedo.empty()) fRedo.pop_back();
}
void TImagingProc::ClearAllRedo() { fRedo.clear(); }

void TImagingProc::ClearUndoAt(int32_t Position) {
  const int32_t n = UndoCount();
  if (Position < 0 || Position >= n) return;
  // Position 0 is the newest entry: with n = 5 it erases index 4, and position 4 erases index 0.
  fUndo.erase(fUndo.begin() + (n - 1 - Position));
}

namespace {

template <class L>
std::string CaptionAt(const L& List, int32_t Index) {
  // Index counts back from the newest entry, as in ClearUndoAt; an index out of range gives an
  // empty string.
  const int32_t n = int32_t(List.size());
  return Index >= 0 && Index < n ? List[size_t(n - 1 - Index)].Caption : std::string();
}

}  // namespace

std::string TImagingProc::UndoCaptions(int32_t Index) const { return CaptionAt(fUndo, Index); }
std::string TImagingProc::RedoCaptions(int32_t Index) const { return CaptionAt(fRedo, Index); }

void TImagingProc::SetUndoCaptions(int32_t Index, const std::string& Value) {
  const int32_t n = UndoCount();
  if (Index >= 0 && Index < n) fUndo[size_t(n - 1 - Index)].Caption = Value;
}

void TImagingProc::SetRedoCaptions(int32_t Index, const std::string& Value) {
  const int32_t n = RedoCount();
  if (Index >= 0 && Index < n) fRedo[size_t(n - 1 - Index)].Caption = Value;
}

int32_t TImagingProc::UndoTag(int32_t Index) const {
  const int32_t n = UndoCount();
  return Index >= 0 && Index < n ? fUndo[size_t(n - 1 - Index)].Tag : -1;
}

int32_t TImagingProc::RedoTag(int32_t Index) const {
  const int32_t n = RedoCount();
  return Index >= 0 && Index < n ? fRedo[size_t(n - 1 - Index)].Tag : -1;
}

TIEUndoSource TImagingProc::UndoPeekAt(int32_t Position) const {
  return Position >= 0 && Position < UndoCount() ? fUndo[size_t(Position)].Source : ieuUnknown;
}

TIEUndoSource TImagingProc::RedoPeekAt(int32_t Position) const {
  return Position >= 0 && Position < RedoCount() ? fRedo[size_t(Position)].Source : ieuUnknown;
}

// Restoring does not remove the entry from the list, so stepping further back takes a ClearUndo or
// a higher Position.
void TImagingProc::UndoAt(int32_t Position, bool AutoRedo) {
  if (!PrepareBitmap(0)) return;
  Restore(fUndo, Position, true, AutoRedo);
}

void TImagingProc::RedoAt(int32_t Position) {
  if (!PrepareBitmap(0)) return;
  Restore(fRedo, Position, false, false);
}

void TImagingProc::Restore(TUndoList& List, int32_t Position, bool IsUndo, bool AutoRedo) {
  const int32_t n = int32_t(List.size());
  if (Position < 0 || Position >= n) return;
  const size_t idx = size_t(n - 1 - Position);
  if (AutoRedo) {
    // The present state is saved with the same Source before it is overwritten, so a redo can
    // bring back the same kind of data. The new entry takes over the tag of the undone one in
    // place of the current fMViewIndex.
    SaveRedo(List[idx].Source);
    if (fLastSaved) fRedo.back().Tag = List[idx].Tag;
  }
  TUndoEntry& e = List[idx];
  if (OnUndoRedoEvent) {
    bool handled = false;
    OnUndoRedoEvent(this, IsUndo, e.Source, &e.Obj, e.Tag, handled);
    // A handler that reports the entry as handled replaces the built-in restore entirely; a redo
    // entry saved above stays.
    if (handled) return;
  }
  TImagingView* full = FullView();
  TImagingVect* vect = VectView();
  TMemoryStream* s = e.Obj.Stream.get();
  // Writing left the stream at its end, and an entry may be restored more than once, so reading
  // has to start from the beginning each time.
  if (s) s->Seek(0, soBeginning);
  switch (e.Source) {
    case ieuImage:
      if (e.Obj.Bitmap) {
        TIEBitmap* target = fIEBitmap;
        if (full && e.LayerInfo >= 0 && full->LayersCount() > 0) {
          // Layers may have been removed since the snapshot, so the index is limited: LayerInfo 4
          // with three layers left gives layer 2. If that layer has no bitmap, the target stays
          // fIEBitmap.
          TIEViewLayer* l = full->GetLayer(std::min(std::max(e.LayerInfo, 0), full->LayersCount() - 1));
          if (l && l->Bitmap()) target = l->Bitmap();
        }
        if (target) target->Assign(e.Obj.Bitmap.get());
        Update();
      }
      break;
    case ieuSelection:
      if (full && s) full->LoadSelectionFromStream(*s, iersMoveToAdapt);
      break;
    case ieuObject:
      if (vect && s) vect->LoadFromStreamIEV(*s, false);
      break;
    case ieuLayer:
    case ieuFullLayer:
      if (full && s) {
        RestoreLayers(*s);
        full->Update();
      }
      break;
    case ieuObjectsAndLayers:
      if (vect && s) vect->LoadFromStreamAll(*s);
      else if (full && s) full->LayersLoadFromStream(*s);
      break;
    default: break;
  }
}

// Gives each record to the layer with the same GUID, so reordered layers still get their own data.
// Records without a matching layer are skipped, and no layer is added, removed or moved. The
// caller has checked that a full view exists.
void TImagingProc::RestoreLayers(TMemoryStream& Stream) {
  TImagingView* full = FullView();
  const int64_t size = Stream.GetSize();
  const uint8_t* mem = static_cast<const uint8_t*>(Stream.Memory());
  int64_t pos = 0;
  // Each record: its length (the whole record), the GUID, the rest. A record that claims
  // less than its own head or more than the stream holds ends the walk.
  while (mem && pos + 20 <= size) {
    uint32_t len;
    std::memcpy(&len, mem + pos, 4);
    // Requiring at least 20 bytes, length plus GUID, also guarantees that pos advances, so a
    // length of 0 cannot loop forever.
    if (len < 20 || int64_t(len) > size - pos) break;
    std::array<uint8_t, 16> guid;
    std::memcpy(guid.data(), mem + pos + 4, 16);
    const int32_t n = full->LayersCount();
    for (int32_t i = 0; i < n; ++i) {
      TIEViewLayer* l = full->GetLayer(i);
      if (l && l->GUID() == guid) {
        Stream.Seek(pos, soBeginning);
        l->LoadInfo(Stream);
        break;
      }
    }
    // Steps by the stored length, whatever LoadInfo consumed. In a 100-byte stream with records of
    // 60 and 40, pos goes 0, 60, 100 and the walk ends.
    pos += len;
  }
}

// Copies one rectangle back from the newest undo entry, which must be an image, and keeps the
// entry, so it can be called repeatedly against the same snapshot.
void TImagingProc::UndoRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (!PrepareBitmap(0) || fUndo.empty()) return;
  TUndoEntry& e = fUndo.back();
  if (e.Source != ieuImage || !e.Obj.Bitmap) return;
  OrderRectCoords(X1, Y1, X2, Y2);
  TIEBitmap* snap = e.Obj.Bitmap.get();
  // Inclusive corners, limited to the snapshot so the sizes cannot overflow.
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, snap->Width() - 1);
  Y2 = std::min(Y2, snap->Height() - 1);
  if (X2 < X1 || Y2 < Y1) return;
  // Source and target positions are the same, and the + 1 turns inclusive corners into sizes: X1 =
  // 2 and X2 = 5 copy 4 columns, or 2 columns if the snapshot is 4 pixels wide and X2 was cut to
  // 3.
  snap->CopyRectTo(fIEBitmap, X1, Y1, X1, Y1, X2 - X1 + 1, Y2 - Y1 + 1);
  if (snap->HasAlphaChannel())
    snap->AlphaChannel()->CopyRectTo(fIEBitmap->AlphaChannel(), X1, Y1, X1, Y1, X2 - X1 + 1, Y2 - Y1 + 1);
  Update();
}
