#include "imaging/io/tiff/IETIFFTags.h"

void TIETagsHandler::Clear() {
  fUnparsedData.clear();
  fData.Clear();
  fLittleEndian = true;
}

void TIETagsHandler::Assign(const TIETagsHandler* Source) {
  if (!Source || Source == this) return;
  Clear();
  TMemoryStream& src = const_cast<TMemoryStream&>(Source->fData);
  if (src.GetSize()) fData.WriteBuffer(src.Memory(), src.GetSize());
  fData.SetPosition(0);
  fLittleEndian = Source->fLittleEndian;
  fUnparsedData = Source->fUnparsedData;
}
