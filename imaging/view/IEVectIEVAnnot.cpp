// The annotation block's exchange with vector views: its data is an object stream.
#include "framework/SysUtils.h"
#include "imaging/core/util/IEImagingAnnot.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"

namespace {

// Carries vector objects between an annotation block and a vector view, with the block's data
// holding one object stream. When no target is given, the view is found through the block's parent
// parameters and their ImagingIO; a missing link or a view of another class raises EInvalidCast.
IEViews::TImagingVect* ResolveTarget(TIEImagingAnnot& Annot, IEViews::TImagingVect* Target) {
  if (Target) return Target;
  if (auto* params = dynamic_cast<TIOParamsVals*>(Annot.Parent()))
      if (TImagingIO* io = params->ImagingIO())
        if (TIEView* view = io->AttachedImaging()) {
          auto* vect = dynamic_cast<IEViews::TImagingVect*>(view);
          if (!vect) throw EInvalidCast("Invalid class typecast");
          return vect;
        }
  throw EInvalidCast("Invalid class typecast");
}

}  // namespace

void TIEImagingAnnot::CopyToTImagingVect(IEViews::TImagingVect* Target) {
  IEViews::TImagingVect* view = ResolveTarget(*this, Target);
  // The load starts at the stream's current position, hence the rewind; true keeps the objects the
  // view already has.
  Data().SetPosition(0);
  view->LoadFromStreamIEV(Data(), true);
}

void TIEImagingAnnot::CopyFromTImagingVect(IEViews::TImagingVect* Target) {
  IEViews::TImagingVect* view = ResolveTarget(*this, Target);
  // Comes after the lookup, so a failed cast raises before the block loses its data.
  Clear();
  view->SaveToStreamIEV(Data(), -3);
}

void TIEImagingAnnot::DrawToBitmap(TIEBitmap* Target, bool Antialias) {
  IEViews::TImagingVect view(nullptr);
  CopyToTImagingVect(&view);
  view.SetObjGraphicRender(true);
  view.Painter().DrawObjectsToBitmap(Target, Antialias, true);
}
