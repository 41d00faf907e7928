// The JPEG metadata creator on arbitrary bytes named as a JPEG. Besides not crashing: every
// container it keeps lists at least one tag, the EXIF container drops its thumbnail as the
// file sink has it do, and injecting the containers in turn into the same bytes either
// fails (leaving them as they were) or rewrites them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/StreamImp.h"
#include "metadata/JPEGMetaData.h"
#include "vfs/VFS.Tools.h"

namespace fuzz_metadata_creator {

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}

IPtr<TMemoryStreamImp> Memory(const void* data, size_t size) {
  IPtr<TMemoryStreamImp> s = Make<TMemoryStreamImp>();
  if (size) s->WriteBuffer(data, int64_t(size));
  s->SetPosition(0);
  return s;
}

IPtr<IInterfaceList> Loaded(const IPtr<TMemoryStreamImp>& stream) {
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  IPtr<IVFSFile> file(New<TVFSStreamFile>(IPtr<IStream>(stream), "fuzz.jpg"));
  Make<TJPEGMetaDataCreator>()->Load(file, list);
  return list;
}

std::string Bytes(TMemoryStreamImp& s) {
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  IPtr<IInterfaceList> list = Loaded(Memory(data, size));
  // The containers go into one target in turn, as the file sink writes them into its file.
  IPtr<TMemoryStreamImp> target = Memory(data, size);
  for (int i = 0; i < list->GetCount(); ++i) {
    IPtr<IMetaDataContainer> c = Supports<IMetaDataContainer>(list->Get(i));
    Check(bool(c));
    IPtr<IInterfaceList> lists = c->MetaDataTagLists();
    bool tagged = false;
    for (int j = 0; j < lists->GetCount(); ++j) tagged = tagged || Supports<IInterfaceList>(lists->Get(j))->GetCount() > 0;
    Check(tagged);
    IPtr<IInjectableMetaDataContainer> inject = Supports<IInjectableMetaDataContainer>(c);
    if (!inject) continue;
    // What the file sink does before the injection (the other changes are the DNF target's).
    if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(c)) exif->RemoveThumbnail();
    const std::string before = Bytes(*target);
    if (!inject->InjectToStream(IPtr<IStream>(target))) Check(Bytes(*target) == before);
  }
  return 0;
}

}  // namespace fuzz_metadata_creator
