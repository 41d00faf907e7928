#include "tasks/Task.TreeEnumerator.h"

#include "framework/CustomTreeTools.h"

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
