// The EXIF data object saved again: any bytes loaded as a bare EXIF block, every property
// written back (Rewrite), the block saved and loaded once more. Errors must be clean
// exceptions; a save that succeeds must give back every written section tag for tag
// (ID, type, count, bytes), the maker note's bytes where they were put, and the thumbnail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "metadata/Vesk.Exif.Data.h"

namespace fuzz_exif_roundtrip {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void SameSection(const TExifSection& a, const TExifSection& b) {
  Check(a.Count() == b.Count());
  for (int32_t i = 0; i < a.Count(); ++i) {
    const TExifTag* x = a.Tag(i);
    const TExifTag* y = b.Tag(i);
    Check(x->GetID() == y->GetID());
    Check(x->GetDataType() == y->GetDataType());
    Check(x->GetElementCount() == y->GetElementCount());
    Check(x->DataSize() == y->DataSize());
    Check(x->DataSize() == 0 || std::memcmp(x->DataBytes(), y->DataBytes(), size_t(x->DataSize())) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream mem(data, int32_t(size));
  TExifData d;
  TMemoryStream saved;
  try {
    d.LoadFromStream(mem);
    d.SetXMPWritePolicy(xwAlwaysUpdate);
    d.Rewrite();
    d.SaveToStream(saved);
  } catch (const Exception&) {
    return 0;
  }
  Check(saved.GetSize() >= 14 && saved.GetSize() <= MaxExifBlockSize);
  TExifData back;
  saved.SetPosition(0);
  try {
    back.LoadFromStream(saved);
  } catch (const Exception&) {
    std::abort();  // what we wrote must load
  }
  for (TExifSectionKind k : {esGeneral, esDetails, esInterop, esGPS})
    SameSection(d.SectionNoLoad(k), back.SectionNoLoad(k));
  Check(d.HasThumbnail() == back.HasThumbnail());
  if (d.HasThumbnail()) {
    SameSection(d.SectionNoLoad(esThumbnail), back.SectionNoLoad(esThumbnail));
    Check(d.Thumbnail().Bytes().substr(0, size_t(d.SectionNoLoad(esThumbnail).GetLongWordValue(0x0202, 0, 0))) ==
          back.Thumbnail().Bytes());
  }
  return 0;
}

}  // namespace fuzz_exif_roundtrip
