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
      TListItemBase* item = (*List)[index].get();
      switch (item->CanFire()) {
        case cfrYes:
          item->Execute();
          // Items are only ever appended while running, so index still names this one.
          if (List) List->erase(List->begin() + std::ptrdiff_t(index));
          anyDone = true;
          break;
        case cfrSkip:
          List->erase(List->begin() + std::ptrdiff_t(index));
          anyDone = true;
          break;
        case cfrNotYet:
        default:
          anyNotYet = true;
          ++index;
          break;
      }
    }
    anotherPass = List && anyNotYet && anyDone;
  }
  FOnAfterRun->Notify(nullptr, nullptr);
  if (FreeList) ReleaseList();
}
