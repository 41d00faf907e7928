// The deferred start-up list: actions (plain procedures, methods, function objects), each
// optionally guarded by a condition, run in passes until each has run or been skipped or
// no pass makes progress.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "framework/AfterInitializationInt.h"

class TListItemBase : public TObject {
 public:
  explicit TListItemBase(TCanFireFunc Condition) : FCondition(std::move(Condition)) {}
  // cfrYes without a condition, else the condition's answer.
  virtual TCanFireResult CanFire() { return FCondition ? FCondition() : cfrYes; }
  virtual void Execute() = 0;

 protected:
  TCanFireFunc FCondition;
};

// A nil procedure runs as nothing.
class TProcListItem : public TListItemBase {
 public:
  TProcListItem(TCanFireFunc Condition, TProcPointer APointer)
      : TListItemBase(std::move(Condition)), ProcPointer(APointer) {}
  void Execute() override {
    if (ProcPointer) ProcPointer();
  }
  TProcPointer ProcPointer;
};

class TMethodListItem : public TListItemBase {
 public:
  TMethodListItem(TCanFireFunc Condition, TMethodPointer APointer)
      : TListItemBase(std::move(Condition)), ProcPointer(APointer) {}
  void Execute() override {
    if (ProcPointer) ProcPointer();
  }
  TMethodPointer ProcPointer;
};

class TProcRefListItem : public TListItemBase {
 public:
  TProcRefListItem(TCanFireFunc Condition, TProcRefPointer APointer)
      : TListItemBase(std::move(Condition)), ProcPointer(std::move(APointer)) {}
  void Execute() override {
    if (ProcPointer) ProcPointer();
  }
  TProcRefPointer ProcPointer;
};

class TAfterInitialization : public TInterfacedObject, public IAfterInitialization {
 public:
  TAfterInitialization();
  ~TAfterInitialization() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IAfterInitialization)

  // A RunList called from inside a running action returns at once: the running pass
  // goes on with everything queued meanwhile.
  void RunList(bool FreeList) override;
  void AddProcedure(TProcPointer Proc) override;
  IPtr<IChangeNotifier> OnAfterRun() override { return FOnAfterRun; }
  void AddAnonymousProcedure(const TProcRefPointer& Proc) override;
  void AddAnonymousProcedure(const TCanFireFunc& Condition, const TProcRefPointer& Proc) override;
  virtual void AddMethod(TMethodPointer Method);

  // Frees the list with every pending action, unrun.
  virtual void ReleaseList();
  virtual void EnsureList();
  // Pending actions; -1 while there is no list.
  int PendingCount() const { return List ? int(List->size()) : -1; }

 private:
  void Append(std::unique_ptr<TListItemBase> item);

  using TItemList = std::vector<std::unique_ptr<TListItemBase>>;
  std::unique_ptr<TItemList> List;
  IPtr<IChangeNotifier> FOnAfterRun;
  bool FRunning = false;
  std::vector<std::unique_ptr<TItemList>> FRetired;  // lists released during a run
};
