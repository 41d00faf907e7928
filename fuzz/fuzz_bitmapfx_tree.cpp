// Fuzz target for stored effect trees: the input is loaded as a tree file
// (TBitmapFXTree.LoadFromStream), and whatever loaded is walked over a small bitmap with the
// pending matrix baked at the end. Loading reports failure by its result; the walk may raise
// only the engine's own refusals. A crash, a huge allocation or a hang is a finding.
#include <cstddef>
#include <cstdint>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "fuzz/FuzzEffects.h"
#include "vfs/VFS.h"

namespace fuzz_bitmapfx_tree {

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzeffects::RegisterEffectCoreServices();
  // Mask and overlay nodes resolve their files in an environment of their own; with no file
  // system registered no name resolves (masks change nothing, overlays are placeholders).
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  return 0;
}

// Sinks stored in the input would write files under names the input chooses; the walk runs
// with them switched off.
static void SilenceSinks(const IPtr<ITreeItemList>& Items, int Depth) {
  for (int i = 0; Items && Depth < 1000 && i < Items->Count(); ++i) {
    IPtr<ITreeItem> item = Items->GetItem(i);
    IPtr<IHasProperty> has = Supports<IHasProperty>(item);
    if (has)
      if (IPtr<IFXFileSinkProperty> p = Supports<IFXFileSinkProperty>(has->GetProperty())) p->SetWriteOutput(false);
    if (item) SilenceSinks(item->GetItems(), Depth + 1);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IPtr<IMemoryStream> memory(New<TMemoryStreamImp>());
  if (size) memory->WriteBuffer(data, int64_t(size));
  memory->SetPosition(0);
  IPtr<TBitmapFXTree> tree(New<TBitmapFXTree>());
  IPtr<IErrorCounter> errors;
  GetInterfaceFactory()->CreateInterface(errors, HInstance);
  tree->LoadFromStream(IPtr<IStream>(memory), errors);
  // The seed of the walk comes from the input too, so the random choices vary.
  int64_t seed = 1;
  for (size_t i = 0; i < size && i < 8; ++i) seed = seed * 131 + data[i];
  tree->SetSeed(seed);
  SilenceSinks(tree->GetItems(), 0);

  TFXApplyEffectData apply;
  InitApplyEffectData(apply);
  apply.Bitmap = NewBitmap32();
  apply.Bitmap->SetSize(6, 5);
  apply.Bitmap->Clear(0xC0336699u);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(ToIInterface(tree.get())), run);
  run.Flags = FXFlag(afApplyTransformation) | (seed & 1 ? FXFlag(afPassthroughIfDisabled) : 0);
  try {
    ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(tree.get())), apply, run);
  } catch (const EBitmapFXError&) {
  }
  // Whatever loaded saves again.
  IPtr<IMemoryStream> again(New<TMemoryStreamImp>());
  tree->SaveToStream(IPtr<IStream>(again), nullptr);
  return 0;
}

}  // namespace fuzz_bitmapfx_tree
