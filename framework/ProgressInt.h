// Progress of a job made of nested steps: each level has a range, a position, a title and
// a caption; the progress object combines its levels (the first is the outermost) into
// one fraction, one caption line and one remaining-time estimate, and tells listeners
// about every change.
//
//   IPtr<IProgress> progress;
//   GetInterfaceFactory()->CreateInterface(progress, HInstance);   // a new one each time
//   IPtr<ISingleProgress> files = progress->AddProgress(0, n, "Dateien", nullptr);
//   files->Next("bild.jpg", 1);
//   double done = progress->GetCombinedProgressInPercent();          // 0..1
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/InterfaceImp.h"

// An event that reports only its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// How the levels are combined.
enum class TCalcMode : uint8_t { STACK = 0, AVERAGE = 1 };

// A remaining time as a date-time value: days, with fractions.
using TDateTime = double;

struct ISingleProgress : virtual IInterface {
  PWK_INTERFACE(IInterface, "{EE94308E-DC97-4502-9A78-9CE71EAEE334}");
  virtual int32_t GetRefCount() = 0;
  // Sets the caption, then advances the position by Steps.
  virtual void Next(const std::string& ACaption, int32_t Steps) = 0;
  // A different position is stored and reported.
  virtual void SetProgress(int32_t Progress) = 0;
  // A different position or caption: both are stored and reported once, as a change of
  // position.
  virtual void SetProgress(int32_t Progress, const std::string& Caption) = 0;
  virtual int32_t GetProgress() = 0;
  // The title, a blank when there is one, the caption, and with ShowEstimatedTime the
  // remaining time.
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& Value) = 0;
  virtual int32_t GetMin() = 0;
  virtual void SetMin(int32_t Value) = 0;
  virtual int32_t GetMax() = 0;
  virtual void SetMax(int32_t Value) = 0;
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* Value) = 0;
  virtual void SetTitle(const std::string& Value) = 0;
  virtual std::string GetTitle() = 0;
  // (Position - Min) / (Max - Min) * 100; 0 for an empty range.
  virtual float GetPercent() = 0;
  virtual void SetOnProgress(const TNotifyEvent& Value) = 0;
  virtual void SetOnMinMaxChanged(const TNotifyEvent& Value) = 0;
  virtual void SetOnCaptionChanged(const TNotifyEvent& Value) = 0;
  virtual TNotifyEvent GetOnProgress() = 0;
  virtual TNotifyEvent GetOnMinMaxChanged() = 0;
  virtual TNotifyEvent GetOnCaptionChanged() = 0;
  // The remaining time in days; -1 at the start position.
  virtual TDateTime GetEstimatedTime() = 0;
  virtual bool GetShowEstimatedTime() = 0;
  virtual void SetShowEstimatedTime(bool Value) = 0;
  // The estimate measures from now on.
  virtual void SetProgressStartTime() = 0;
};

struct IProgress;
using TOnIntfProgressNotifyEvent = std::function<void(const IPtr<IProgress>& Sender, const IPtr<ISingleProgress>& Progress)>;

struct IProgress1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{9C22DCCC-F17E-4816-8332-01B2F60DC83F}");
  // A new innermost level.
  virtual IPtr<ISingleProgress> AddProgress(int32_t Min, int32_t Max, const std::string& Title, void* UserData) = 0;
  // Removes the level; it lives on as long as references to it remain.
  virtual void DeleteProgress(const IPtr<ISingleProgress>& Progress) = 0;
  virtual TNotifyEvent GetOnCancel() = 0;
  // The combined fraction, 0..1 (1 = done).
  virtual double GetCombinedProgressInPercent() = 0;
  // Reports OnCancel, then marks the job cancelled.
  virtual void Cancel() = 0;
  virtual bool GetCanceled() = 0;
  virtual void SetCanceled(bool Value) = 0;
  virtual void SetOnCancel(const TNotifyEvent& Value) = 0;
  // The outermost level's estimate; -1 without levels.
  virtual TDateTime GetEstimatedTime() = 0;
};

struct IProgress2 : virtual IProgress1 {
  PWK_INTERFACE(IProgress1, "{27336620-B834-4FB9-993D-FCBEFA0CE8AB}");
  // The non-empty captions of all levels, outermost first, joined by Separator.
  virtual std::string GetCombinedCaptions(const std::string& Separator) = 0;
  // The remaining time of the whole job in days, from the combined fraction; -1 when it
  // cannot be told yet.
  virtual TDateTime GetCombinedEstimatedTime() = 0;
};

struct IProgress3 : virtual IProgress2 {
  PWK_INTERFACE(IProgress2, "{CE09A38F-54B5-4222-80C7-A1EC25C91428}");
  virtual TOnIntfProgressNotifyEvent GetOnIntfProgress() = 0;
  virtual void SetOnIntfProgress(const TOnIntfProgressNotifyEvent& Value) = 0;
};

struct IProgress : virtual IProgress3 {
  PWK_INTERFACE(IProgress3, "{CC4D7F91-B3FE-45D9-906C-48F965C8A6ED}");
  virtual TCalcMode GetCombinedCalcMode() = 0;
  virtual void SetCombinedCalcMode(TCalcMode Value) = 0;
};
