#include "framework/AfterInitializationImp.h"

#include "framework/ChangeNotifierImp.h"

TAfterInitialization::TAfterInitialization() : FOnAfterRun(New<TChangeNotifier>()) {}

TAfterInitialization::~TAfterInitialization() { ReleaseList(); }

void TAfterInitialization::ReleaseList() {
  // Taken out first: an action's destructor that queues again finds no half-freed list.
  std::unique_ptr<TItemList> old = std::move(List);
  // Released by a running action: the running item must outlive its own call, so the
  // old list is freed when the run ends.
  if (FRunning && old) FRetired.push_back(std::move(old));
}

void TAfterInitialization::EnsureList() {
  if (!List) List = std::make_unique<TItemList>();
}

void TAfterInitialization::Append(std::unique_ptr<TListItemBase> item) {
  EnsureList();
  List->push_back(std::move(item));
}

void TAfterInitialization::AddProcedure(TProcPointer Proc) {
  Append(std::make_unique<TProcListItem>(nullptr, Proc));
}

void TAfterInitialization::AddMethod(TMethodPointer Method) {
  Append(std::make_unique<TMethodListItem>(nullptr, Method));
}

void TAfterInitialization::AddAnonymousProcedure(const TProcRefPointer& Proc) {
  Append(std::make_unique<TProcRefListItem>(nullptr, Proc));
}

void TAfterInitialization::AddAnonymousProcedure(const TCanFireFunc& Condition, const TProcRefPointer& Proc) {
  Append(std::make_unique<TProcRefListItem>(Condition, Proc));
}

void TAfterInitialization::RunList(bool FreeList) {
  if (!List || FRunning) return;
  // An action may drop the last outside reference to this list (finalisation); the
  // run finishes on a live object.
  IPtr<IInterface> self(static_cast<IInterface*>(static_cast<TInterfacedObject*>(this)));
  struct TRunning {
    TAfterInitialization& owner;
    explicit TRunning(TAfterInitialization& o) : owner(o) { owner.FRunning = true; }
    ~TRunning() {
      owner.FRunning = false;
      owner.FRetired.clear();
    }
  } running(*this);

  // An exception from an action or a condition leaves at once: the failing item stays
  // queued, later items do not run and OnAfterRun is not notified.
  bool anotherPass = !List->empty();
  while (anotherPass) {
    bool anyNotYet = false;
    bool anyDone = false;
    size_t index = 0;
    // Actions queued by a running action are appended and met later in this same pass.
    while (List && index < List->size()) {
      TItemList* current = List.get();
      TListItemBase* item = (*current)[index].get();
      // A condition or an action may release the list (and queue on a new one): the item
      // is then gone with the old list, and the new list's items are not touched here.
      // Otherwise items are only ever appended while running, so index still names it.
      switch (item->CanFire()) {
        case cfrYes:
          item->Execute();
          if (List.get() == current) List->erase(List->begin() + std::ptrdiff_t(index));
          anyDone = true;
          break;
        case cfrSkip:
          if (List.get() == current) List->erase(List->begin() + std::ptrdiff_t(index));
          anyDone = true;
          break;
        case cfrNotYet:
        default:
          anyNotYet = true;
          ++index;
          break;
      }
      // A new list is met from its start. (A released list is kept until the run ends,
      // so a new one never has the old one's address.)
      if (List.get() != current) index = 0;
    }
    anotherPass = List && anyNotYet && anyDone;
  }
  FOnAfterRun->Notify(nullptr, nullptr);
  if (FreeList) ReleaseList();
}
