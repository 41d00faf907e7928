// The progress object and its levels.
//
// TProgress is a plain object (its creator frees it; interface references do not keep it
// alive). TProgressImp is the reference-counted progress the interface factory hands
// out, a new one per request (TIProgressCreator).
//
// Levels may be changed from any thread. The level list is guarded by its lock for
// adding, removing, indexing and every combined value; events fire outside that lock, on
// the thread that caused them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CacheTimeBase.h"
#include "framework/LockableElement.h"
#include "framework/ProgressInt.h"

namespace ProgressConsts {
// The label of the remaining time in a level's caption.
inline constexpr TResourceString SRemainingTime{"verbleibende Zeit"};
}  // namespace ProgressConsts

// Shows the combined fraction (0..1, 0 = no progress display) where the desktop has a
// progress display for the program; Linux has none, so by default nothing is set.
using TTaskbarProgressHook = void (*)(double Fraction);
void SetTaskbarProgressHook(TTaskbarProgressHook Hook);

class TSingleProgress : public TSwitchableReference, public ISingleProgress {
 public:
  TSingleProgress(int32_t AMin, int32_t AMax, const std::string& ATitle);

  PWK_QUERY_INTERFACES(TSwitchableReference, ISingleProgress)

  int32_t GetRefCount() override { return RefCount(); }
  void Next(const std::string& ACaption, int32_t Steps) override;
  // To the maximum.
  virtual void Ready();
  virtual void SetPositionAndCaption(int32_t Position, const std::string& ACaption);
  void SetProgress(int32_t Progress) override;
  void SetProgress(int32_t Progress, const std::string& Caption) override;
  int32_t GetProgress() override;
  std::string GetCaption() override;
  void SetCaption(const std::string& Value) override;
  int32_t GetMin() override;
  void SetMin(int32_t Value) override;
  int32_t GetMax() override;
  void SetMax(int32_t Value) override;
  void* GetUserData() override;
  void SetUserData(void* Value) override;
  void SetTitle(const std::string& Value) override;
  std::string GetTitle() override;
  float GetPercent() override;
  // 100 / (Max - Min); 0 for an empty range.
  float OneStepInPercent();
  void SetOnProgress(const TNotifyEvent& Value) override;
  void SetOnMinMaxChanged(const TNotifyEvent& Value) override;
  void SetOnCaptionChanged(const TNotifyEvent& Value) override;
  TNotifyEvent GetOnProgress() override;
  TNotifyEvent GetOnMinMaxChanged() override;
  TNotifyEvent GetOnCaptionChanged() override;
  TDateTime GetEstimatedTime() override;
  bool GetShowEstimatedTime() override;
  void SetShowEstimatedTime(bool Value) override;
  void SetProgressStartTime() override;
  // Milliseconds since the level was made (or its start time was set).
  int64_t ElapsedMilliseconds();
  // The caption's own text, without title and time.
  std::string GetPlainCaption();

 private:
  TDateTime EstimatedTimeLocked() const;
  static void Fire(const TNotifyEvent& Event, TObject* Sender) {
    if (Event) Event(Sender);
  }

  mutable std::mutex FLock;  // the fields below
  int32_t FProgress = 0;
  int32_t FMin, FMax;
  TNotifyEvent FOnProgress, FOnMinMaxChanged;
  std::string FCaption;
  TNotifyEvent FOnCaptionChanged;
  std::string FTitle;
  void* FUserData = nullptr;
  bool FShowEstimatedTime = false;
  TStopwatch FStopWatch;
};

// The levels in order, the outermost first. An owning list frees a level it lets go;
// a level that still has references then lives on by them instead.
class TProgressList : public TObject {
 public:
  explicit TProgressList(bool AOwnsObjects = true) : OwnsObjects(AOwnsObjects) {}
  ~TProgressList() override;

  int Count() const { return int(FItems.size()); }
  TSingleProgress* Items(int Index) const { return FItems.at(size_t(Index)); }
  TSingleProgress* First() const { return FItems.empty() ? nullptr : FItems.front(); }
  int IndexOf(const TSingleProgress* Item) const;
  int Add(TSingleProgress* Item);
  // Takes the level out; frees it when FreeIt and the list owns its levels.
  void Remove(TSingleProgress* Item, bool FreeIt);
  // The first level whose user data is AUserData; nil when none.
  IPtr<ISingleProgress> findByUserData(void* AUserData) const;

  // Frees a level that nothing else holds; one that is still referenced lives on by its
  // references, with its events detached.
  static void ReleaseLevel(TSingleProgress* Level);

  bool OwnsObjects;

 private:
  std::vector<TSingleProgress*> FItems;
};

using TLockedProgressList = TLockableObject<TProgressList>;

using TOnProgressNotifyEvent = std::function<void(TObject* Sender, TSingleProgress* Progress)>;

class TProgress : public TObject, public IProgress {
 public:
  TProgress();
  ~TProgress() override;

  // Answers from the class's interfaces; the count does nothing here.
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // The level handlers: a change of position runs the message queue when that is due,
  // updates the taskbar and reports OnProgress and OnIntfProgress.
  virtual void ProgressChanged(TSingleProgress* Level);
  virtual void MinMaxChanged(TSingleProgress* Level);
  virtual void CaptionChanged(TSingleProgress* Level);
  virtual void NotifyProgress(const IPtr<ISingleProgress>& Level);

  // Adds a new level (owned by the list) and answers it.
  virtual TSingleProgress* AddProgress(int32_t Min, int32_t Max, const std::string& Title);
  virtual TSingleProgress* AddProgressObject(TSingleProgress* Progress);
  // Detaches the level's events and takes it out; frees it only when FreeProgress.
  virtual void DeleteProgress(TSingleProgress* Progress, bool FreeProgress);
  virtual void DeleteAllProgresses(bool FreeProgress);
  virtual void DeleteAndNilProgress(TSingleProgress*& Progress);
  int GetProgressIndex(TSingleProgress* Progress);
  void Finished();
  // The outermost level's position in percent of its maximum (measured from 0); 0
  // without levels or with a maximum of 0.
  double GetMainProgressPositioninPercent();

  TLockedProgressList* Progresses() { return FProgresses; }

  // IProgress
  IPtr<ISingleProgress> AddProgress(int32_t Min, int32_t Max, const std::string& Title, void* UserData) override;
  void DeleteProgress(const IPtr<ISingleProgress>& Progress) override;
  TNotifyEvent GetOnCancel() override { return OnCancel; }
  double GetCombinedProgressInPercent() override;
  void Cancel() override;
  bool GetCanceled() override { return FCanceled; }
  void SetCanceled(bool Value) override { FCanceled = Value; }
  void SetOnCancel(const TNotifyEvent& Value) override { OnCancel = Value; }
  TDateTime GetEstimatedTime() override;
  std::string GetCombinedCaptions(const std::string& Separator) override;
  TDateTime GetCombinedEstimatedTime() override;
  TOnIntfProgressNotifyEvent GetOnIntfProgress() override { return OnIntfProgress; }
  void SetOnIntfProgress(const TOnIntfProgressNotifyEvent& Value) override { OnIntfProgress = Value; }
  TCalcMode GetCombinedCalcMode() override { return FCombinedCalcMode; }
  void SetCombinedCalcMode(TCalcMode Value) override { FCombinedCalcMode = Value; }

  TOnProgressNotifyEvent OnProgress;
  TOnIntfProgressNotifyEvent OnIntfProgress;
  TOnProgressNotifyEvent OnProgressAdded, OnProgressDelete;
  TNotifyEvent OnProgressDeleted;
  TOnProgressNotifyEvent OnCaptionChanged, OnMinMaxChanged;
  TNotifyEvent OnFinished, OnCancel;

  // Whether changes let the main thread's queued calls run (on the main thread only).
  bool ProcessMessages = false;
  // The least time between two such runs, in units of 0.1 ms (500 = 50 ms).
  int32_t MinProcessMessagesDelay = 500;
  bool ShowProgressOnTaskBar = false;

 private:
  void ProcessMessagesIfDue(bool Always);
  void UpdateTaskbar();
  void Attach(TSingleProgress* Level);
  static void Detach(TSingleProgress* Level);

  std::atomic<bool> FCanceled{false};
  TLockedProgressList* FProgresses;
  std::atomic<int64_t> LastProcessMessages;
  std::atomic<TCalcMode> FCombinedCalcMode{TCalcMode::STACK};
};

// The progress that lives by its references: the count is 1 while it is constructed
// (use New<TProgressImp>()), 0 afterwards, and the release that reaches 0 frees it.
// Free() while references remain raises "Interface wird noch referenziert! " with the
// count and the class name.
class TProgressImp : public TCountedImp<TProgress> {};

// Registered on demand for IProgress: a new TProgressImp per request.
class TIProgressCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};
