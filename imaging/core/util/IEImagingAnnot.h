// An annotation block: the vector objects of an object view as an object stream, stored in
// TIFF and JPEG files behind the signature "IMAGINGANNOT". An I/O parameter set owns one.
#pragma once

#include <string>

#include "framework/Classes.h"

namespace IEViews {
class TImagingVect;
}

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
  // The block as stored in files: null and 0 when empty, else a malloc block (the caller
  // frees it with std::free) of the signature and the data.
  void SaveToBuffer(void*& Buffer, int32_t& BufferLength);
  // The form inside saved parameters: a little-endian Int32 byte count, then the data.
  void SaveToStream(TStream& Stream);
  // Clear, then the count and exactly that many bytes. A count that is negative or larger
  // than the bytes left raises EReadError before anything is allocated or read.
  void LoadFromStream(TStream& Stream);
  // True when image ImageIndex of the TIFF holds an annotation in the tag the global
  // settings name (ObjectsTIFFTag). The stream's position is restored. Defined by the TIFF
  // codec (imaging/io/tiff); the file form opens the file read-only and raises when it
  // cannot be opened.
  static bool TIFFContainsImagingAnnot(TStream& Stream, int32_t ImageIndex);
  static bool TIFFContainsImagingAnnot(const std::string& FileName, int32_t ImageIndex);

  // Objects of a vector view (defined with the view, imaging/view/IEVectIEVAnnot.cpp). A
  // null Target means the view attached to the I/O component that owns the parent
  // parameter set; an attached view that is not a vector view, or none, raises
  // EInvalidCast. CopyTo adds the annotation's objects to the view's; CopyFrom replaces
  // the data with all of the view's objects.
  void CopyToTImagingVect(IEViews::TImagingVect* Target = nullptr);
  void CopyFromTImagingVect(IEViews::TImagingVect* Target = nullptr);
  // Draws the objects into Target (made 24-bit), through a vector view of its own.
  void DrawToBitmap(class TIEBitmap* Target, bool Antialias);

 private:
  TObject* fParent;
  TMemoryStream fData;
};
