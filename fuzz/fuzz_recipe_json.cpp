// Fuzz target for recipe JSON: the input is parsed as JSON and read with DeserializeTree
// (both with and without sfIgnoreUnknownEffects); whatever was read is written back with
// SerializeTree, stored and reloaded as a tree stream, and walked over a small bitmap with
// the pending matrix baked. Sinks are switched off before the walk so that the harness never
// writes files the input names; sources find no files (no file system is registered). A
// crash, a huge allocation or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "fuzz/FuzzEffects.h"
#include "json/jsonobject.h"
#include "vfs/VFS.h"

namespace fuzz_recipe_json {

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzeffects::RegisterEffectCoreServices();
  // Mask and overlay nodes resolve their files in an environment of their own; with no file
  // system registered no name resolves (masks change nothing, overlays are placeholders).
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  RegisterBitmapFXJSONSerializers();
  return 0;
}

namespace {
void SilenceSinks(const IPtr<ITreeItemList>& Items, int Depth) {
  for (int i = 0; Items && Depth < 1000 && i < Items->Count(); ++i) {
    IPtr<ITreeItem> item = Items->GetItem(i);
    IPtr<IHasProperty> has = Supports<IHasProperty>(item);
    if (has)
      if (IPtr<IFXFileSinkProperty> p = Supports<IFXFileSinkProperty>(has->GetProperty())) p->SetWriteOutput(false);
    if (item) SilenceSinks(item->GetItems(), Depth + 1);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IPtr<IJsonObject> json = ParseJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
  IPtr<IBitmapFXTree> strict;
  TBitmapFXJSONSerializerRegistry::DeserializeTree(json, 0, strict);
  IPtr<IBitmapFXTree> tree;
  TBitmapFXJSONSerializerRegistry::DeserializeTree(json, SerializerFlag(sfIgnoreUnknownEffects), tree);
  if (!tree) return 0;
  IPtr<IJsonObject> written;
  TBitmapFXJSONSerializerRegistry::SerializeTree(tree, 0, written);
  if (written) written->AsJSon();

  // The stream forms of whatever was read.
  if (IPtr<IBitmapFXTreeStreaming> stored = Supports<IBitmapFXTreeStreaming>(tree)) {
    IPtr<IMemoryStream> memory(New<TMemoryStreamImp>());
    stored->SaveToStream(IPtr<IStream>(memory), nullptr);
    memory->SetPosition(0);
    IPtr<TBitmapFXTree> again(New<TBitmapFXTree>());
    again->LoadFromStream(IPtr<IStream>(memory), nullptr);
  }

  SilenceSinks(Supports<ITree>(tree)->GetItems(), 0);
  if (IPtr<IRandomSeed> s = Supports<IRandomSeed>(tree)) s->SetSeed(int64_t(size) * 7919 + 1);
  TFXApplyEffectData apply;
  InitApplyEffectData(apply);
  apply.Bitmap = NewBitmap32();
  apply.Bitmap->SetSize(6, 5);
  apply.Bitmap->Clear(0xC0336699u);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(tree), run);
  run.Flags = FXFlag(afApplyTransformation);
  try {
    ApplyBitmapFXTree(IPtr<IInterface>(tree), apply, run);
  } catch (const EBitmapFXError&) {
  }
  return 0;
}

}  // namespace fuzz_recipe_json
