// An annotation block: the vector objects of an object view as an object stream, stored in
// TIFF and JPEG files behind the signature "IMAGINGANNOT". An I/O parameter set owns one.
#pragma once

#include "framework/Classes.h"

class TIEImagingAnnot : public TObject {
 public:
  // parent: the owning parameter set, or null.
  explicit TIEImagingAnnot(TObject* parent) : fParent(parent) {}

  TObject* Parent() const { return fParent; }
  // The object stream without the signature; empty when there is no annotation.
  TMemoryStream& Data() { return fData; }
  bool IsEmpty() { return fData.GetSize() == 0; }
  void Clear() { fData.Clear(); }
  // Clear, then a copy of Source's whole data.
  void Assign(TIEImagingAnnot* Source);
  // True when the block is at least 12 bytes long and starts with "IMAGINGANNOT".
  static bool BufferContainsImagingAnnot(const void* buffer, int32_t buflen);
  // Clear; a block with the signature gives the bytes after it as the data.
  void LoadFromBuffer(const void* buffer, int32_t buflen);

 private:
  TObject* fParent;
  TMemoryStream fData;
};
