/*
 * Keeps the levels of a running job and turns changes in them into events, one combined fraction,
 * one caption line and time estimates. A setter on a level stores the value under the level's own
 * mutex, copies the matching handler and calls it after unlocking. The handlers put there by
 * Attach lead into the progress object, which may run queued main-thread calls, feeds the taskbar
 * hook and then tells its listeners. The level list has a separate lock; combined values take that
 * one first and each level's mutex inside it.
 */
#include "framework/ProgressImp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/AsyncCalls.h"
#include "platform/MainThread.h"

namespace {
// One hook for the whole process, atomic because UpdateTaskbar reads it without a lock. Null means
// no display, and UpdateTaskbar then stops before it computes anything.
std::atomic<TTaskbarProgressHook> gTaskbarHook{nullptr};

// Turns milliseconds into the days of TDateTime: 43200000 ms is 0.5.
constexpr double MillisecondsPerDay = 86400000.0;
// The message-queue delay counts in 0.1 ms.
constexpr int64_t DelayUnitTicks = 100000;

// "%s (%s: %.2d:%.2d:%.2d)": the text, the label and the remaining time, each part cut
// off (not rounded); the hours may exceed 99.
std::string WithRemainingTime(const std::string& text, TDateTime estimate) {
  // 0.0625 days is 1.5 hours: 1 whole hour, 0.5 * 60 = 30 minutes, 0 seconds, so "01:30:00". Days
  // are not split off: 4.5 days gives "108:00:00".
  const double hours = estimate * 24;
  const double wholeHours = std::trunc(hours);
  const double minutes = (hours - wholeHours) * 60;
  const double wholeMinutes = std::trunc(minutes);
  const double wholeSeconds = std::trunc((minutes - wholeMinutes) * 60);
  char time[64];
  std::snprintf(time, sizeof time, "%.2lld:%.2lld:%.2lld", static_cast<long long>(wholeHours),
                static_cast<long long>(wholeMinutes), static_cast<long long>(wholeSeconds));
  return text + " (" + ProgressConsts::SRemainingTime + ": " + time + ")";
}
}  // namespace

void SetTaskbarProgressHook(TTaskbarProgressHook Hook) { gTaskbarHook.store(Hook); }

// ---------------------------------------------------------------------------------------
// TSingleProgress

TSingleProgress::TSingleProgress(int32_t AMin, int32_t AMax, const std::string& ATitle)
    : FMin(AMin), FMax(AMax), FTitle(ATitle), FStopWatch(TStopwatch::StartNew()) {}

void TSingleProgress::Next(const std::string& ACaption, int32_t Steps) {
  // The caption goes first, so a listener of the position event already sees the new text. When
  // both values differ, two events fire; SetPositionAndCaption fires one.
  SetCaption(ACaption);
  SetProgress(GetProgress() + Steps);
}

void TSingleProgress::Ready() { SetProgress(GetMax()); }

void TSingleProgress::SetPositionAndCaption(int32_t Position, const std::string& ACaption) {
  TNotifyEvent event;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (Position == FProgress && ACaption == FCaption) return;
    FProgress = Position;
    FCaption = ACaption;
    // Copied under the lock but called after it. The handler comes back to this level, for example
    // through GetCombinedProgressInPercent and GetPercent, and std::mutex is not recursive: firing
    // inside the block would deadlock. The other setters with events follow the same pattern.
    event = FOnProgress;
  }
  Fire(event, this);
}

void TSingleProgress::SetProgress(int32_t Progress) {
  TNotifyEvent event;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Setting the same position again ends here, so it runs no queued calls and reaches no
    // listener.
    if (Progress == FProgress) return;
    // Stored as given, not limited to FMin..FMax, so GetPercent can fall below 0 or exceed 100.
    FProgress = Progress;
    event = FOnProgress;
  }
  Fire(event, this);
}

void TSingleProgress::SetProgress(int32_t Progress, const std::string& Caption) {
  SetPositionAndCaption(Progress, Caption);
}

int32_t TSingleProgress::GetProgress() {
  std::lock_guard<std::mutex> lock(FLock);
  return FProgress;
}

std::string TSingleProgress::GetPlainCaption() {
  std::lock_guard<std::mutex> lock(FLock);
  return FCaption;
}

std::string TSingleProgress::GetCaption() {
  std::lock_guard<std::mutex> lock(FLock);
  std::string text = FTitle.empty() ? FCaption : FTitle + " " + FCaption;
  if (FShowEstimatedTime) {
    // FLock is already held here; the public GetEstimatedTime would lock it a second time.
    TDateTime estimate = EstimatedTimeLocked();
    // A negative estimate comes from the start position (-1) or from a position past the maximum;
    // the caption then carries no time.
    if (estimate >= 0) text = WithRemainingTime(text, estimate);
  }
  return text;
}

void TSingleProgress::SetCaption(const std::string& Value) {
  TNotifyEvent event;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (Value == FCaption) return;
    FCaption = Value;
    event = FOnCaptionChanged;
  }
  Fire(event, this);
}

int32_t TSingleProgress::GetMin() {
  std::lock_guard<std::mutex> lock(FLock);
  return FMin;
}

void TSingleProgress::SetMin(int32_t Value) {
  TNotifyEvent event;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (Value == FMin) return;
    FMin = Value;
    // Both ends of the range share this event. The position is not adjusted, even when it now lies
    // outside the range.
    event = FOnMinMaxChanged;
  }
  Fire(event, this);
}

int32_t TSingleProgress::GetMax() {
  std::lock_guard<std::mutex> lock(FLock);
  return FMax;
}

void TSingleProgress::SetMax(int32_t Value) {
  TNotifyEvent event;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (Value == FMax) return;
    FMax = Value;
    event = FOnMinMaxChanged;
  }
  Fire(event, this);
}

void* TSingleProgress::GetUserData() {
  std::lock_guard<std::mutex> lock(FLock);
  return FUserData;
}

void TSingleProgress::SetUserData(void* Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FUserData = Value;
}

void TSingleProgress::SetTitle(const std::string& Value) {
  TNotifyEvent event;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (Value == FTitle) return;
    FTitle = Value;
    // The title is part of what GetCaption returns, so a new title counts as a caption change.
    event = FOnCaptionChanged;
  }
  Fire(event, this);
}

std::string TSingleProgress::GetTitle() {
  std::lock_guard<std::mutex> lock(FLock);
  return FTitle;
}

float TSingleProgress::GetPercent() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FMax == FMin) return 0;
  // Range 10..30 at position 15 gives 5 / 20 * 100 = 25. The differences are taken in double,
  // because a range such as -2000000000..2000000000 would overflow int32_t.
  return float((double(FProgress) - FMin) / (double(FMax) - FMin) * 100);
}

float TSingleProgress::OneStepInPercent() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FMax == FMin) return 0;
  return float(100 / (double(FMax) - FMin));
}

void TSingleProgress::SetOnProgress(const TNotifyEvent& Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnProgress = Value;
}

void TSingleProgress::SetOnMinMaxChanged(const TNotifyEvent& Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnMinMaxChanged = Value;
}

void TSingleProgress::SetOnCaptionChanged(const TNotifyEvent& Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnCaptionChanged = Value;
}

TNotifyEvent TSingleProgress::GetOnProgress() {
  std::lock_guard<std::mutex> lock(FLock);
  return FOnProgress;
}

TNotifyEvent TSingleProgress::GetOnMinMaxChanged() {
  std::lock_guard<std::mutex> lock(FLock);
  return FOnMinMaxChanged;
}

TNotifyEvent TSingleProgress::GetOnCaptionChanged() {
  std::lock_guard<std::mutex> lock(FLock);
  return FOnCaptionChanged;
}

TDateTime TSingleProgress::EstimatedTimeLocked() const {
  // The caller must hold FLock. At the start position nothing is done yet, and the division below
  // would be by zero.
  if (FProgress == FMin) return -1;
  // Assumes the rest goes at the speed so far: range 0..100, position 25 after 60 seconds gives 60
  // * (100 / 25 - 1) = 180 seconds, expressed in days.
  return double(FStopWatch.ElapsedMilliseconds()) / MillisecondsPerDay *
         ((double(FMax) - FMin) / (double(FProgress) - FMin) - 1);
}

TDateTime TSingleProgress::GetEstimatedTime() {
  std::lock_guard<std::mutex> lock(FLock);
  return EstimatedTimeLocked();
}

bool TSingleProgress::GetShowEstimatedTime() {
  std::lock_guard<std::mutex> lock(FLock);
  return FShowEstimatedTime;
}

void TSingleProgress::SetShowEstimatedTime(bool Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FShowEstimatedTime = Value;
}

void TSingleProgress::SetProgressStartTime() {
  std::lock_guard<std::mutex> lock(FLock);
  FStopWatch.Restart();
}

int64_t TSingleProgress::ElapsedMilliseconds() {
  std::lock_guard<std::mutex> lock(FLock);
  return FStopWatch.ElapsedMilliseconds();
}

// ---------------------------------------------------------------------------------------
// TProgressList

TProgressList::~TProgressList() {
  std::vector<TSingleProgress*> items;
  // The list is emptied before any level is released, so it holds no pointer to a level that is
  // already gone.
  items.swap(FItems);
  if (OwnsObjects)
    for (TSingleProgress* level : items) ReleaseLevel(level);
}

void TProgressList::ReleaseLevel(TSingleProgress* Level) {
  // The handlers go first, since the level may outlive the object they point to.
  Level->SetOnProgress(nullptr);
  Level->SetOnMinMaxChanged(nullptr);
  Level->SetOnCaptionChanged(nullptr);
  if (!Level->GetActAsinterface() && Level->RefCount() > 1) {
    // Somebody still holds the level: it ends with the last reference.
    Level->ActAsInterface();
    return;
  }
  // A level already switched to living by its references is left to them; freeing it here would
  // take it away from its holders.
  if (!Level->GetActAsinterface()) Level->Free();
}

int TProgressList::IndexOf(const TSingleProgress* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : int(it - FItems.begin());
}

int TProgressList::Add(TSingleProgress* Item) {
  // Duplicates are not looked for: a level added twice counts twice in the combined values, and
  // Remove takes out only the first entry.
  FItems.push_back(Item);
  return Count() - 1;
}

void TProgressList::Remove(TSingleProgress* Item, bool FreeIt) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  // A level that is not on the list is left alone, and not freed either.
  if (it == FItems.end()) return;
  FItems.erase(it);
  if (FreeIt && OwnsObjects) ReleaseLevel(Item);
}

IPtr<ISingleProgress> TProgressList::findByUserData(void* AUserData) const {
  for (TSingleProgress* level : FItems)
    if (level->GetUserData() == AUserData) return IPtr<ISingleProgress>(level);
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// TProgress

TProgress::TProgress()
    : FProgresses(New<TLockedProgressList>(new TProgressList(true), true)), LastProcessMessages(GetTimeStamp()) {}

TProgress::~TProgress() {
  // Levels that outlive the progress object must not report to it any more.
  {
    TAutoLock<TProgressList> lock = FProgresses->AutoLock();
    TProgressList* list = lock.Lock();
    for (int i = 0; i < list->Count(); ++i) Detach(list->Items(i));
  }
  // Outside the block above, so the lock is given back before the object it belongs to is deleted.
  delete FProgresses;
}

HRESULT TProgress::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (::QueryInterfaceTable<IInterface, IProgress>(this, IID, Obj)) return S_OK;
  *Obj = nullptr;
  return E_NOINTERFACE;
}

void TProgress::ProcessMessagesIfDue(bool Always) {
  // This switch also holds for Always, which skips only the waiting time.
  if (!ProcessMessages) return;
  const int64_t now = GetTimeStamp();
  // With the default of 500 the wait is 500 * 100000 = 50000000 ticks, or 50 ms. The product is
  // computed in 64 bits, as a delay of 30000 would already exceed int32_t.
  if (!Always && now - LastProcessMessages.load() <= int64_t(MinProcessMessagesDelay) * DelayUnitTicks) return;
  ProcessMainThreadCalls();
  // Stamped again after the calls have run, so the wait counts from their end and slow calls do
  // not follow each other without a pause.
  LastProcessMessages = GetTimeStamp();
}

void TProgress::UpdateTaskbar() {
  // A change made on another thread leaves the display as it is; the next one on the main thread
  // brings it up to date.
  if (!ShowProgressOnTaskBar || !TMainThread::Instance().IsMainThread()) return;
  TTaskbarProgressHook hook = gTaskbarHook.load();
  if (!hook) return;
  const double f = GetCombinedProgressInPercent();
  // A position below the minimum can make the fraction negative; the hook gets 0 for that. The
  // upper limit of 1 comes from GetCombinedProgressInPercent.
  hook(f <= 0 ? 0 : f);
}

void TProgress::ProgressChanged(TSingleProgress* Level) {
  ProcessMessagesIfDue(false);
  UpdateTaskbar();
  NotifyProgress(IPtr<ISingleProgress>(Level));
}

void TProgress::MinMaxChanged(TSingleProgress* Level) {
  if (OnMinMaxChanged) OnMinMaxChanged(this, Level);
}

void TProgress::CaptionChanged(TSingleProgress* Level) {
  if (OnCaptionChanged) OnCaptionChanged(this, Level);
}

void TProgress::NotifyProgress(const IPtr<ISingleProgress>& Level) {
  // A level implemented by some other class arrives as null in OnProgress, while OnIntfProgress
  // still gets it.
  if (OnProgress) OnProgress(this, dynamic_cast<TSingleProgress*>(Level.get()));
  // On a plain TProgress the count calls do nothing, so a listener that keeps the sender does not
  // keep the object alive.
  if (OnIntfProgress) OnIntfProgress(IPtr<IProgress>(this), Level);
}

void TProgress::Attach(TSingleProgress* Level) {
  // The lambdas hold a bare this, which is why Detach must run before the progress object goes.
  // The cast relies on Fire passing the level itself as the sender. Handlers set on the level
  // earlier are replaced.
  Level->SetOnProgress([this](TObject* Sender) { ProgressChanged(static_cast<TSingleProgress*>(Sender)); });
  Level->SetOnMinMaxChanged([this](TObject* Sender) { MinMaxChanged(static_cast<TSingleProgress*>(Sender)); });
  Level->SetOnCaptionChanged([this](TObject* Sender) { CaptionChanged(static_cast<TSingleProgress*>(Sender)); });
}

void TProgress::Detach(TSingleProgress* Level) {
  Level->SetOnProgress(nullptr);
  Level->SetOnMinMaxChanged(nullptr);
  Level->SetOnCaptionChanged(nullptr);
}

TSingleProgress* TProgress::AddProgressObject(TSingleProgress* Progress) {
  {
    TAutoLock<TProgressList> lock = FProgresses->AutoLock();
    lock.Lock()->Add(Progress);
  }
  Attach(Progress);
  if (OnProgressAdded) OnProgressAdded(this, Progress);
  return Progress;
}

TSingleProgress* TProgress::AddProgress(int32_t Min, int32_t Max, const std::string& Title) {
  return AddProgressObject(New<TSingleProgress>(Min, Max, Title));
}

IPtr<ISingleProgress> TProgress::AddProgress(int32_t Min, int32_t Max, const std::string& Title, void* UserData) {
  auto* level = New<TSingleProgress>(Min, Max, Title);
  // Set before the level is added, so that OnProgressAdded and findByUserData already find it.
  level->SetUserData(UserData);
  return IPtr<ISingleProgress>(AddProgressObject(level));
}

void TProgress::DeleteProgress(TSingleProgress* Progress, bool FreeProgress) {
  // Calls still queued run now, without the usual wait, while the level is on the list.
  // OnProgressDelete then also gets a level that is still listed and attached.
  ProcessMessagesIfDue(true);
  if (OnProgressDelete) OnProgressDelete(this, Progress);
  Detach(Progress);
  {
    TAutoLock<TProgressList> lock = FProgresses->AutoLock();
    lock.Lock()->Remove(Progress, FreeProgress);
  }
  // The level may be freed by now, so this event names only the sender.
  if (OnProgressDeleted) OnProgressDeleted(this);
  // With one level fewer the fraction differs; when none is left it is 0, which switches the
  // display off.
  UpdateTaskbar();
}

void TProgress::DeleteProgress(const IPtr<ISingleProgress>& Progress) {
  auto* level = dynamic_cast<TSingleProgress*>(Progress.get());
  // A level of another progress object is none of ours.
  if (!level || GetProgressIndex(level) < 0) return;
  DeleteProgress(level, false);
  // Off the list it lives by its references, the caller's among them.
  if (!level->GetActAsinterface()) level->ActAsInterface();
}

void TProgress::DeleteAllProgresses(bool FreeProgress) {
  // Held across the whole loop, while DeleteProgress takes it again on the same thread, so the
  // lock has to be re-entrant. Asking for the first level each time also catches levels that a
  // listener adds meanwhile.
  TAutoLock<TProgressList> lock = FProgresses->AutoLock();
  TProgressList* list = lock.Lock();
  while (TSingleProgress* first = list->First()) DeleteProgress(first, FreeProgress);
}

void TProgress::DeleteAndNilProgress(TSingleProgress*& Progress) {
  DeleteProgress(Progress, true);
  Progress = nullptr;
}

int TProgress::GetProgressIndex(TSingleProgress* Progress) {
  TAutoLock<TProgressList> lock = FProgresses->AutoLock();
  return lock.Lock()->IndexOf(Progress);
}

void TProgress::Cancel() {
  // The listener runs before the flag is set: GetCanceled can still answer false inside it, and a
  // SetCanceled(false) made there is overwritten.
  if (OnCancel) OnCancel(this);
  FCanceled = true;
}

void TProgress::Finished() {
  if (OnFinished) OnFinished(this);
}

TDateTime TProgress::GetEstimatedTime() {
  TAutoLock<TProgressList> lock = FProgresses->AutoLock();
  TSingleProgress* first = lock.Lock()->First();
  return first ? first->GetEstimatedTime() : -1;
}

double TProgress::GetMainProgressPositioninPercent() {
  TAutoLock<TProgressList> lock = FProgresses->AutoLock();
  TSingleProgress* first = lock.Lock()->First();
  if (!first) return 0;
  const int32_t max = first->GetMax();
  if (max == 0) return 0;
  // Range 10..20 at position 15 gives 75 here, where GetPercent gives 50.
  return double(first->GetProgress()) * 100 / max;
}

double TProgress::GetCombinedProgressInPercent() {
  TAutoLock<TProgressList> lock = FProgresses->AutoLock();
  TProgressList* list = lock.Lock();
  double combined = 0;
  switch (FCombinedCalcMode.load()) {
    case TCalcMode::STACK:
      // Each level refines the current step of the level above it.
      for (int i = list->Count() - 1; i >= 0; --i) {
        TSingleProgress* level = list->Items(i);
        // Runs from the innermost level outwards. With an outer level 0..4 at 2 and an inner one
        // 0..10 at 5, the inner gives 0.5, and the outer 0.5 + 0.25 * 0.5 = 0.625.
        combined = level->GetPercent() / 100.0 + level->OneStepInPercent() / 100.0 * combined;
      }
      break;
    case TCalcMode::AVERAGE:
      if (list->Count() == 0) break;
      // All levels weigh the same: the two levels of the example above give (0.5 + 0.5) / 2 = 0.5.
      for (int i = 0; i < list->Count(); ++i) combined += list->Items(i)->GetPercent() / 100.0;
      combined /= list->Count();
      break;
  }
  // An outer level already at its maximum would pass 1 through its inner level: 1 + 0.25 * 0.5 =
  // 1.125. There is no lower limit.
  return std::min(combined, 1.0);
}

std::string TProgress::GetCombinedCaptions(const std::string& Separator) {
  TAutoLock<TProgressList> lock = FProgresses->AutoLock();
  TProgressList* list = lock.Lock();
  std::string text;
  for (int i = 0; i < list->Count(); ++i) {
    std::string caption = list->Items(i)->GetCaption();
    // Empty only when the level has no title, no caption and no time to show. Skipping it avoids
    // two separators in a row.
    if (caption.empty()) continue;
    text += text.empty() ? caption : Separator + caption;
  }
  return text;
}

TDateTime TProgress::GetCombinedEstimatedTime() {
  double elapsedDays = 0;
  {
    TAutoLock<TProgressList> lock = FProgresses->AutoLock();
    if (TSingleProgress* first = lock.Lock()->First())
      elapsedDays = double(first->ElapsedMilliseconds()) / MillisecondsPerDay;
  }
  const float fraction = float(GetCombinedProgressInPercent());
  // After 10 minutes at a fraction of 0.25, 10 * (1 / 0.25 - 1) = 30 minutes remain. A fraction of
  // 0 would divide by zero, and an elapsed time of 0 would claim that nothing remains, so both
  // give -1.
  if (fraction != 0 && elapsedDays != 0) return elapsedDays * (1 / double(fraction) - 1);
  return -1;
}

// ---------------------------------------------------------------------------------------
// TProgressImp

IPtr<IInterface> TIProgressCreator::CreateInterface() {
  // The returned pointer holds the first reference; the progress ends with the last one.
  return IPtr<IInterface>(static_cast<IInterface*>(static_cast<IProgress*>(New<TProgressImp>())));
}
