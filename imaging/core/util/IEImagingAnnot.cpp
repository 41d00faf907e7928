#include "imaging/core/util/IEImagingAnnot.h"

void TIEImagingAnnot::Assign(TIEImagingAnnot* Source) {
  if (!Source || Source == this) return;
  Clear();
  if (Source->fData.GetSize()) fData.WriteBuffer(Source->fData.Memory(), Source->fData.GetSize());
}
