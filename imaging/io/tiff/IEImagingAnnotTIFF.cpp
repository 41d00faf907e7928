// The annotation block's look-up in TIFF files (it needs the TIFF directory reader, which
// lives above the bitmap core).
#include <memory>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImagingAnnot.h"
#include "imaging/io/tiff/IETIFFTags.h"

// Looks for the globally configured tag in the directory of image ImageIndex and tests its raw
// bytes; a directory that isn't loaded or lacks the tag gives false.
bool TIEImagingAnnot::TIFFContainsImagingAnnot(TStream& Stream, int32_t ImageIndex) {
  const int64_t at = Stream.GetPosition();
  bool found = false;
  try {
    std::unique_ptr<TIETIFTagsReader> r = TIETIFTagsReader::CreateFromStream(Stream, ImageIndex);
    const uint16_t tag = uint16_t(GetIEGlobalSettings().ObjectsTIFFTag);
    if (r->Loaded() && r->TagExists(tag)) {
      const std::vector<uint8_t> raw = r->GetRawData(tag);
      // Clamped first, since a size above INT32_MAX would not fit the int32_t length.
      found = BufferContainsImagingAnnot(raw.data(), int32_t(std::min<size_t>(raw.size(), INT32_MAX)));
    }
  } catch (...) {
    // The caller's stream position is restored on failure too, before the exception goes on.
    Stream.SetPosition(at);
    throw;
  }
  Stream.SetPosition(at);
  return found;
}

bool TIEImagingAnnot::TIFFContainsImagingAnnot(const std::string& FileName, int32_t ImageIndex) {
  // Opened read-only, denying writers while the look-up runs.
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return TIFFContainsImagingAnnot(f, ImageIndex);
}
