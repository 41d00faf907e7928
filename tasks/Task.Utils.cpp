#include "tasks/Task.Utils.h"

#include "effects/App.Folders.h"
#include "framework/CustomTreeTools.h"
#include "framework/FileTools.h"

namespace {

IPtr<ITree> AsTree(const IPtr<IBitmapFXTree>& Tree) { return Tree ? Supports<ITree>(Tree) : nullptr; }

}  // namespace

bool TBitmapFXTreeEnumerator::MoveNext() {
  if (FDone) return false;
  IPtr<ITree> tree = AsTree(FTree);
  IPtr<ITreeItem> current = FCurrent ? Supports<ITreeItem>(FCurrent) : nullptr;
  IPtr<ITreeItem> next = tree ? TTreeImplement::GetNextItem(tree, current, true) : nullptr;
  FCurrent = next ? Supports<IBitmapFX>(next) : nullptr;
  // An item that is no effect node ends the walk as the end of the tree does: the walk
  // could not go on from a node it does not hold.
  if (!FCurrent) FDone = true;
  return FCurrent != nullptr;
}

IPtr<IBitmapFXTreeEnumerator> TBitmapFXTreeEnumerable::GetEnumerator() {
  return IPtr<IBitmapFXTreeEnumerator>(New<TBitmapFXTreeEnumerator>(FTree));
}

int32_t TBitmapFXTreeEnumerable::NodeCount() {
  IPtr<ITree> tree = AsTree(FTree);
  return tree ? TTreeImplement::TotalCount(tree) : 0;
}

IPtr<IBitmapFX> TBitmapFXTreeEnumerable::GetNode(int32_t Index) {
  IPtr<ITree> tree = AsTree(FTree);
  if (!tree) return nullptr;
  IPtr<ITreeItem> item = TTreeImplement::First(tree);
  for (int32_t i = 0; item && i < Index; ++i) item = TTreeImplement::GetNextItem(tree, item, true);
  return item ? Supports<IBitmapFX>(item) : nullptr;
}

void GetEffectProperty(const IPtr<IInterface>& Effect, IPtr<IProperty>& Prop) {
  Prop = nullptr;
  if (!Effect) return;
  if ((Prop = Supports<IProperty>(Effect))) return;
  if (IPtr<IHasProperty> has = Supports<IHasProperty>(Effect)) Prop = has->GetProperty();
}

void FindEffectByClassGUID(const IPtr<IBitmapFXTree>& Tree, const TGUID& ClassGUID, IPtr<IBitmapFX>& Effect) {
  Effect = nullptr;
  for (const IPtr<ITreeItem>& item : TreeItems(AsTree(Tree))) {
    IPtr<IInterfaceIdent> ident = item ? Supports<IInterfaceIdent>(item) : nullptr;
    if (ident && ident->InterfaceIdent() == ClassGUID) {
      Effect = Supports<IBitmapFX>(item);
      return;
    }
  }
}

void FindPlenwickFileSource(const IPtr<IBitmapFXTree>& Tree, IPtr<IFXPlenwickFileSource>& Source) {
  IPtr<IBitmapFX> fx;
  FindEffectByClassGUID(Tree, PlenwickFileSourceClassGUID, fx);
  Source = fx ? Supports<IFXPlenwickFileSource>(fx) : nullptr;
}

std::string DefaultSourceImagePath() { return CombinePath({GetDataDir(), DefaultSourceImageName}); }

bool BindSourceAndSinks(const IPtr<IBitmapFXTree>& Tree, const std::string& SourceFile, bool UseDefaultSource,
                        float& DPI, bool Product713) {
  DPI = 96.0f;
  bool explicitResolution = false;
  IPtr<IFXPlenwickFileSource> source;
  FindPlenwickFileSource(Tree, source);
  IPtr<IFXFileSourceProperty> sourceProp;
  if (source && Supports<IFXSource>(source) && SupportsEffectProperty(IPtr<IInterface>(source), sourceProp)) {
    if (!UseDefaultSource)
      sourceProp->SetFileName(SourceFile);
    else if (sourceProp->GetFileName().empty())
      sourceProp->SetFileName(DefaultSourceImagePath());
  }
  for (const IPtr<ITreeItem>& item : TreeItems(AsTree(Tree))) {
    if (!item) continue;
    IPtr<IFXFileSinkProperty> sink;
    if (!SupportsEffectProperty(IPtr<IInterface>(item), sink)) continue;
    IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(item);
    if (ident && ident->InterfaceIdent() == StaticFileSinkClassGUID && Product713 && !sink->GetAutoResolution()) {
      DPI = sink->GetResolution();
      explicitResolution = true;
    }
    sink->SetWriteOutput(!UseDefaultSource);
  }
  return explicitResolution;
}
