// Fuzz target for the effect editor property's stream form: the input is read as
// header-less DNF content by TBitmapFXEditorBaseProperty::LoadFromStream (a property header,
// then the simple effect's tree and the effect tree, each in a sub-chunk). Damaged input
// answers false without raising; what it accepts is written again and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "effects/BitmapFX.Effect.ToolboxPreset.Imp.h"
#include "fuzz/FuzzEffects.h"

namespace fuzz_editor_property {

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzeffects::RegisterEffectCoreServices();
  return 0;
}

namespace {

IPtr<IDNFStream> Over(const IPtr<IMemoryStream>& M, TStreamStatus State) {
  IPtr<IDNFStream> dnf(New<TDNFStreamImp>());
  dnf->SetBaseStream(IPtr<IStream>(M), State);
  return dnf;
}

int TopCount(const IPtr<IBitmapFXTree>& T) { return Supports<ITree>(T)->GetItems()->Count(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IPtr<IMemoryStream> in(New<TMemoryStreamImp>());
  if (size) in->WriteBuffer(data, int64_t(size));
  in->SetPosition(0);
  // One property object serves every run: loading empties both trees first, so what an
  // earlier input left must not show through either.
  static IPtr<TBitmapFXEditorBaseProperty> p(New<TBitmapFXEditorBaseProperty>());
  static IPtr<TBitmapFXEditorBaseProperty> back(New<TBitmapFXEditorBaseProperty>());
  if (!p->LoadFromStream(Over(in, ssSimpleStreamReadOnly))) return 0;
  IPtr<IMemoryStream> out(New<TMemoryStreamImp>());
  if (!p->SaveToStream(Over(out, ssSimpleStream))) return 0;
  out->SetPosition(0);
  if (!back->LoadFromStream(Over(out, ssSimpleStreamReadOnly))) std::abort();
  if (TopCount(back->GetSimpleFX()) != TopCount(p->GetSimpleFX()) || TopCount(back->GetFXTree()) != TopCount(p->GetFXTree()))
    std::abort();
  return 0;
}

}  // namespace fuzz_editor_property
