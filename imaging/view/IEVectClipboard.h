// Objects on the clipboard and the object undo list.
//
// The clipboard block (format "IMAGING VECT", not compressed): an int32 count, then per
// object its record in the current object-stream version, followed by its picture as PNG
// when it is a bitmap object or a memo that shows one. Pasting reads the whole block into a
// scratch store before it touches the target: a bad block leaves the target as it was.
//
// The undo list keeps object-stream snapshots of a whole store, oldest first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIEVectObjects;
class TMemoryStream;

// The block of the selected objects in selection order.
std::string BuildObjectClipboardBlock(TIEVectObjects& Store);
// Reads Block completely, then removes the selected objects and adds the read ones, each
// moved by (OffsetX, OffsetY) when both differ from -1, each joining the selection when it
// is selectable; OnNewObject hears every new handle. Returns the number added. A bad block
// raises EReadError and changes nothing.
int32_t PasteObjectClipboardBlock(TIEVectObjects& Store, const std::string& Block, int32_t OffsetX, int32_t OffsetY,
                                  const std::function<void(int32_t)>& OnNewObject = {});

// The process clipboard: False when it stays busy (10 attempts 20 ms apart) or, for paste,
// when it holds no objects.
bool ObjCopyToClipboard(TIEVectObjects& Store);
// Copy, then remove the selected objects.
bool ObjCutToClipboard(TIEVectObjects& Store);
bool ObjPasteFromClipboard(TIEVectObjects& Store, int32_t OffsetX, int32_t OffsetY,
                           const std::function<void(int32_t)>& OnNewObject = {});
bool ObjIsClipboardAvailable();

class TIEVectUndoList {
 public:
  TIEVectUndoList();
  ~TIEVectUndoList();
  // 0 stores nothing; at the limit the oldest snapshot goes.
  int32_t Limit = 1;
  // A snapshot of every object of Store. False when Limit is 0.
  bool Save(TIEVectObjects& Store, double ScaleFactor);
  // Loads snapshot Position counted from the newest (0); it stays in the list. Nothing for
  // an empty list or a Position beyond it; a negative Position raises EListError.
  void UndoAt(TIEVectObjects& Store, int32_t Position, double& ScaleFactor);
  void Undo(TIEVectObjects& Store, double& ScaleFactor) { UndoAt(Store, 0, ScaleFactor); }
  // Drops the newest snapshot, or all.
  void Clear();
  void ClearAll();
  bool CanUndo() const { return !fList.empty(); }
  int32_t Count() const { return int32_t(fList.size()); }

 private:
  std::vector<std::unique_ptr<TMemoryStream>> fList;
};
