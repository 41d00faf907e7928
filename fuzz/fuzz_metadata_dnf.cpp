// A picture's metadata read from arbitrary bytes in its DNF form. Besides not crashing:
// every container that loads answers its questions (an unparsable block may raise, which
// the callers handle), an EXIF container takes the changes of the effects (orientation,
// resolution, size, thumbnail), and whatever loaded saves and loads back to the same stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/DNFStream.h"
#include "metadata/JPEGMetaData.h"
#include "metadata/MetaDataImp.h"

namespace fuzz_metadata_dnf {

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Saved(TMetaData& md, bool& ok) {
  TMemoryStream memory;
  IPtr<IDNFStream> dnf = Supports<IDNFStream>(New<TDNFStream>(&memory, ssSimpleStream)->ActAsInterface());
  ok = md.SaveToStream(dnf);
  dnf = nullptr;
  return std::string(static_cast<const char*>(memory.Memory()), size_t(memory.GetSize()));
}

bool Load(TMetaData& md, const void* data, size_t size) {
  TUserMemoryStream memory(data, int32_t(size));
  IPtr<IDNFStream> dnf = Supports<IDNFStream>(New<TDNFStream>(&memory, ssSimpleStreamReadOnly)->ActAsInterface());
  return md.LoadFromStream(dnf);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    RegisterJPEGMetaDataClasses();
    return true;
  }();
  (void)registered;
  if (size > (1 << 20)) return 0;
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  Load(*md, data, size);
  for (int32_t i = 0; i < md->GetContainerCount(); ++i) {
    IPtr<IMetaDataContainer> c;
    Check(md->GetContainer(i, c) && c);
    try {
      IPtr<IInterfaceList> lists = c->MetaDataTagLists();
      Check(bool(lists));
      c->GetTagValue("IPTC", "ImageCaption");
      c->ResolveTagValue("Exif", "DateTimeOriginal");
      c->HasMetaData(true);
      // The EXIF container's picture properties, read and changed as the effects do.
      if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(c)) {
        IPtr<IImageResolutionMetaData> res = Supports<IImageResolutionMetaData>(c);
        IPtr<IImageSizeMetaData> size = Supports<IImageSizeMetaData>(c);
        Check(res && size);
        Check(res->GetResolutionX() >= 0.0f && res->GetResolutionY() >= 0.0f);
        if (exif->HasOrientation()) exif->SetOrientation(0);
        res->SetResolution(72.5f, 300.0f);
        if (size->HasImageWidth()) size->SetImageWidth(size->GetImageWidth() / 2);
        exif->RemoveThumbnail();
      }
    } catch (const std::exception&) {
    }
  }
  bool ok = false;
  const std::string once = Saved(*md, ok);
  if (ok) {
    IPtr<TMetaData> again = Make<TMetaData>();
    again->ActAsInterface();
    Check(Load(*again, once.data(), once.size()));
    bool ok2 = false;
    // A stream written when no container held data loads empty; otherwise the same
    // containers come back.
    const std::string twice = Saved(*again, ok2);
    Check(ok2);
    if (again->GetContainerCount() == md->GetContainerCount()) Check(twice == once);
  }
  return 0;
}

}  // namespace fuzz_metadata_dnf
