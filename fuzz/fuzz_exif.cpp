// The EXIF data object on arbitrary bytes: loaded as a JPEG, PSD or TIFF file, else as a
// bare EXIF block and as the EXIF segment of a JPEG; then every section (the maker note's
// too) with every tag's text and typed reads, the date-times and the thumbnail's decoding.
// Besides not crashing: no tag holds more bytes than the input, and a decoded thumbnail
// fills its rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metadata/Vesk.Exif.Data.h"

namespace fuzz_exif {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Walk(TExifData& d, int64_t limit) {
  for (int k = esGeneral; k <= esMakerNote; ++k) {
    TExifSection& s = d.Sections(TExifSectionKind(k));
    for (TExifTag* t : s.Tags()) {
      Check(t->DataSize() <= limit);
      Check(int64_t(t->GetElementCount()) * (t->GetDataType() >= 1 && t->GetDataType() <= 13 ? TiffElementSizes[t->GetDataType()] : 0) ==
            t->DataSize());
      t->AsString();
      for (int32_t i = 0; i < t->GetElementCount() && i < 4; ++i) t->ElementAsString(i);
      uint32_t v;
      s.TryGetLongWordValue(t->GetID(), 0, v);
      s.GetFractionValue(t->GetID(), 0);
      std::string text;
      s.TryGetStringValue(t->GetID(), text);
      s.TryGetWindowsStringValue(t->GetID(), text);
      t->IsIPTCBlock();
    }
  }
  d[esGeneral].GetDateTimeValue(0x0132, 0x9290);
  d[esDetails].GetDateTimeValue(0x9003, 0x9291);
  if (d.HasThumbnail()) {
    TRGBPixels px;
    if (d.Thumbnail().Decode(px)) Check(px.Data.size() == size_t(px.Width) * size_t(px.Height) * 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t limit = int64_t(size);
  TUserMemoryStream mem(data, int32_t(size));
  TExifData d;
  bool graphic = false;
  try {
    graphic = d.LoadFromGraphic(mem);
  } catch (const Exception&) {
  }
  if (graphic) {
    Walk(d, limit);
    return 0;
  }
  try {
    mem.SetPosition(0);
    d.LoadFromStream(mem);
    Walk(d, limit);
  } catch (const Exception&) {
  }
  // The same bytes as the EXIF segment of a JPEG, when they fit one.
  if (size + 8 <= 65533) {
    std::string jpeg("\xFF\xD8\xFF\xE1", 4);
    size_t len = size + 8;
    jpeg.push_back(char(len >> 8));
    jpeg.push_back(char(len));
    jpeg.append("Exif\0\0", 6);
    jpeg.append(reinterpret_cast<const char*>(data), size);
    jpeg.append("\xFF\xD9", 2);
    TUserMemoryStream js(jpeg.data(), int32_t(jpeg.size()));
    TExifData e;
    try {
      Check(e.LoadFromGraphic(js));
      Walk(e, limit);
    } catch (const Exception&) {
    }
  }
  return 0;
}

}  // namespace fuzz_exif
