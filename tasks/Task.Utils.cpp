/*
 * Finds nodes in an effect tree and sets up their parameter objects for one rendering pass.
 * Searches walk the tree in pre-order and compare class GUIDs; settings are then reached through
 * the node's parameter object. The binding changes the tree itself, first the file source and then
 * the sinks, so it has to run before the pass is rendered.
 */
#include "tasks/Task.Utils.h"

#include "effects/App.Folders.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "framework/CustomTreeTools.h"
#include "framework/FileTools.h"

namespace {

TGUID ClassGUIDOf(const IPtr<IInterface>& Item) {
  IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(Item);
  return ident ? ident->InterfaceIdent() : TGUID();
}

}  // namespace

IPtr<IProperty> GetEffectProperty(const IPtr<IInterface>& Effect) {
  if (!Effect) return nullptr;
  if (IPtr<IProperty> own = Supports<IProperty>(Effect)) return own;
  if (IPtr<IHasProperty> has = Supports<IHasProperty>(Effect)) return has->GetProperty();
  return nullptr;
}

IPtr<IBitmapFX> FindEffectByClassGUID(const IPtr<IInterface>& Tree, const TGUID& ClassGUID) {
  IPtr<ITree> tree = Supports<ITree>(Tree);
  if (!tree) return nullptr;
  // The first item with the GUID ends the search, even if it turns out to be no effect and the
  // answer is nil.
  for (IPtr<ITreeItem> item = TTreeImplement::First(tree); item; item = TTreeImplement::GetNextItem(tree, item, true))
    if (ClassGUIDOf(IPtr<IInterface>(item)) == ClassGUID) return Supports<IBitmapFX>(item);
  return nullptr;
}

IPtr<IFXPlenwickFileSource> FindPlenwickFileSource(const IPtr<IInterface>& Tree) {
  return Supports<IFXPlenwickFileSource>(FindEffectByClassGUID(Tree, IFXPlenwickFileSource::IID));
}

std::string DefaultSourceImagePath() { return CombinePath({GetDataDir(), DefaultSourceImageName}); }

bool BindSourceAndSinks(const IPtr<IInterface>& Tree, const std::string& SourceFile, bool UseDefaultSource,
                        float& DPI, bool Product713) {
  // Set before anything can return, so the caller has a usable DPI even when Tree is no tree.
  DPI = 96.0f;
  bool explicitResolution = false;
  IPtr<IFXPlenwickFileSource> source = FindPlenwickFileSource(Tree);
  if (Supports<IFXSource>(source)) {
    if (IPtr<IFXFileSourceProperty> p = Supports<IFXFileSourceProperty>(GetEffectProperty(source))) {
      if (!UseDefaultSource)
        p->SetFileName(SourceFile);
      else if (p->GetFileName().empty())
        p->SetFileName(DefaultSourceImagePath());
    }
  }
  IPtr<ITree> tree = Supports<ITree>(Tree);
  if (!tree) return false;
  for (IPtr<ITreeItem> item = TTreeImplement::First(tree); item; item = TTreeImplement::GetNextItem(tree, item, true)) {
    IPtr<IFXFileSinkProperty> sink = Supports<IFXFileSinkProperty>(GetEffectProperty(IPtr<IInterface>(item)));
    if (!sink) continue;
    // Sinks fixed at 150 and then 300 leave DPI at 300; one with automatic resolution changes
    // nothing.
    if (ClassGUIDOf(IPtr<IInterface>(item)) == StaticFileSinkClassGUID && Product713 && !sink->GetAutoResolution()) {
      DPI = sink->GetResolution();
      explicitResolution = true;
    }
    // Reached for each sink, whatever its class, and set both ways: a tree bound for a preview
    // writes again once it is bound to a real photo.
    sink->SetWriteOutput(!UseDefaultSource);
  }
  return explicitResolution;
}
