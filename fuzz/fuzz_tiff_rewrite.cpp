// RewriteTiff on arbitrary bytes into memory, with a callback that adds a tag to the first
// directory and drops another everywhere. Besides not crashing or allocating without
// bound: the output, when there is one, reads back as a TIFF with no more directories in
// its chain than the input had, and its size stays near the input's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/Vesk.Exif.TiffUtils.h"

namespace fuzz_tiff_rewrite {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class TBlock : public TInterfacedObject, public IStreamPersistEx {
 public:
  TBlock() : Callback(this, 33723) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersistEx)
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream& s) override { s.WriteBuffer("\x1C\x02\x19\x00\x01\x61", 6); }
  bool Empty() override { return false; }
  TSimpleTiffRewriteCallbackImpl Callback;
};

class TDrop : public TInterfacedObject, public ITiffRewriteCallback {
 public:
  explicit TDrop(IPtr<TBlock> b) : Block(std::move(b)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ITiffRewriteCallback)
  void AddTagsToWrite(TTiffDirectoryRewriter& r) override { Block->Callback.AddTagsToWrite(r); }
  void ShouldWriteTag(const IPtr<ITiffDirectory>& s, TTiffTagID id, uint16_t t, bool& w) override {
    if (id == 270) w = false;
    Block->Callback.ShouldWriteTag(s, id, t, w);
  }
  IPtr<TBlock> Block;
};

int CountDirectories(TStream& s) {
  IPtr<ITiffParser> p = CreateTiffParser(&s);
  TTiffParserEnumerator e = p->GetEnumerator();
  int n = 0;
  while (e.MoveNext()) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, int32_t(size));
  IPtr<TDrop> cb(New<TDrop>(IPtr<TBlock>(New<TBlock>())));
  for (bool withCallback : {false, true}) {
    TMemoryStream out;
    in.SetPosition(0);
    try {
      RewriteTiff(in, out, withCallback ? IPtr<ITiffRewriteCallback>(cb.get()) : nullptr);
    } catch (const Exception&) {
      continue;
    }
    in.SetPosition(0);
    int before = 0;
    try {
      before = CountDirectories(in);
    } catch (const Exception&) {
      std::abort();  // the rewrite read the header, so the parser must too
    }
    // Every byte of the output is a directory, a value, an image block or the kept maker
    // note: none is larger than the input, and each directory adds at most one tag.
    Check(out.GetSize() <= 8 + int64_t(size) * 16 + 64);
    out.SetPosition(0);
    try {
      Check(CountDirectories(out) <= before);
    } catch (const Exception&) {
      std::abort();
    }
  }
  return 0;
}

}  // namespace fuzz_tiff_rewrite
