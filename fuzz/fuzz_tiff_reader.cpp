// The TIFF directory reader on arbitrary bytes: the main chain, every sub-directory the
// pointer rule accepts (below a bound, each directory once),
// every tag's data, the tag lookups and the EXIF thumbnail. Besides not crashing: entries
// and their data lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "metadata/Vesk.Exif.TiffUtils.h"

namespace fuzz_tiff_reader {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class TSink : public TInterfacedObject, public IStreamPersist {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersist)
  void LoadFromStream(TStream& s) override { Size = s.GetSize() - s.GetPosition(); }
  void SaveToStream(TStream&) override {}
  int64_t Size = 0;
};

void Walk(ITiffParser& parser, IFoundTiffDirectory& dir, std::set<int64_t>& seen, int depth, int64_t size) {
  IPtr<ITiffDirectory> self(static_cast<ITiffDirectory*>(&dir));
  for (const TTiffTagInfo& t : dir.TagInfo()) {
    Check(int64_t(t.HeaderOffset) + 12 <= size);
    if (t.IsWellFormed()) Check(int64_t(t.DataOffset) + t.DataSize() <= size);
  }
  IPtr<ITiffDirectoryEnumerator> e = dir.GetEnumerator();
  while (e->MoveNext()) {
    IPtr<ITiffTag> tag = e->Current();
    Check(tag->Data().GetSize() <= size);
    IPtr<ITiffTag> found;
    if (dir.FindTag(tag->ID(), found)) Check(found->ID() == tag->ID());
    dir.TagExists(tag->ID(), 0xFFFF, 0, 4);
    tag->IsIPTCBlock();
    tag->IsXMPBlock();
    if (!IsSubDirectoryPointer(TTiffTagInfo{0, 0, tag->ID(), tag->DataType(), tag->ElementCount()})) continue;
    uint32_t target = 0;
    if (tag->Data().GetSize() >= 4) std::memcpy(&target, tag->Data().Bytes(), 4);
    if (seen.count(target) || depth >= MaxTiffSubDirectoryDepth) continue;
    IPtr<IFoundTiffDirectory> sub;
    if (!parser.ParseSubDirectory(*tag, sub)) continue;
    seen.insert(target);
    Walk(parser, *sub, seen, depth + 1, size);
  }
  dir.IsExifThumbnailDirectory();
  TSink sink;
  if (dir.TryLoadExifThumbnail(sink)) Check(sink.Size <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream mem(data, int32_t(size));
  try {
    IPtr<ITiffParser> parser = CreateTiffParser(&mem);
    TTiffParserEnumerator e = parser->GetEnumerator();
    int dirs = 0;
    std::set<int64_t> seen;
    while (e.MoveNext()) {
      Check(++dirs <= int(size));  // a chain never visits one offset twice
      IPtr<IFoundTiffDirectory> dir = e.Current();
      auto* obj = dynamic_cast<TFoundTiffDirectory*>(dir.get());
      seen.insert(obj->Offset());
      Walk(*parser, *dir, seen, 0, int64_t(size));
    }
  } catch (const Exception&) {
  }
  // Maker-note style: directories at a base without a header.
  if (size > 8) {
    try {
      IPtr<IFoundTiffDirectory> d = ParseTiffDirectory(mem, data[0] & 1 ? BigEndian : SmallEndian, 2, data[1], -int64_t(data[2]));
      for (const TTiffTagInfo& t : d->TagInfo())
        if (t.IsWellFormed()) Check(2 + int64_t(t.DataOffset) + t.DataSize() <= int64_t(size));
    } catch (const Exception&) {
    }
  }
  return 0;
}

}  // namespace fuzz_tiff_reader
