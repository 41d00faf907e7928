// Drop targets: the component that makes controls (or a bare window) accept drops. It
// registers itself as the drop target of its controls, through an invisible child window in
// each so that the registration follows the control's window when it is made again; decides
// the drop effect from the allowed effects and the keys; reads the dropped data into its data
// formats; scrolls the control while the pointer rests near its edge; shows the drag image
// over it and answers the source's drop descriptions; and reads the data on a transfer thread
// of its own when the source allows an asynchronous transfer, ending it on the main thread.
// Everything but the transfer thread runs on the main thread (the thread of the controls).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dragdrop/DragDrop.h"
#include "framework/SysUtils.h"
#include "platform/Windows.h"

namespace PlatformUI {
class TComponent;
class TWinControl;
class TTimer;
}  // namespace PlatformUI

// A failure of the data-transfer layer, with its result code.
class EOleSysError : public Exception {
 public:
  EOleSysError(std::string Message, Ole::HRESULT Code) : Exception(std::move(Message)), FErrorCode(Code) {}
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  Ole::HRESULT ErrorCode() const { return FErrorCode; }

 private:
  Ole::HRESULT FErrorCode;
};

class TDropTargetNotifier;
class TWinControlProxy;

enum TScrollDirection { sdUp = 0, sdDown = 1, sdLeft = 2, sdRight = 3 };
using TScrollDirections = TSmallSet<TScrollDirection>;
enum TScrollBarKind { sbHorizontal = 0, sbVertical = 1 };
using TScrollBars = TSmallSet<TScrollBarKind>;
enum TDropDescriptionStyle { ddsText, ddsCursor };

using TDropTargetEvent =
    std::function<void(TObject* Sender, TShiftState ShiftState, PlatformUI::TPoint APoint, int32_t& Effect)>;
using TDropTargetScrollEvent =
    std::function<void(TObject* Sender, PlatformUI::TPoint Point, TScrollDirections& Scroll, int32_t& Interval)>;
using TDropNotifyEvent = std::function<void(TObject* Sender)>;
using TOnDropDescription =
    std::function<void(int32_t dwEffect, TDropDescriptionStyle& DescriptionStyle, int32_t& NewDropImage,
                       std::string& NewDropDescription, std::string& NewDropInsert)>;

// The desktop's drag-image object on the target side: there is none unless one is installed
// (tests record with one); the factory answers a new counted object or nil.
struct IDropTargetHelper : Ole::IUnknown {
  static constexpr Ole::TGUID IID{0x4657278B, 0x411B, 0x11D2, {0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};
  virtual Ole::HRESULT DragEnter(PlatformUI::HWND Target, Ole::IDataObject* DataObject, const Ole::TPoint& Pt,
                                 int32_t Effect) = 0;
  virtual Ole::HRESULT DragLeave() = 0;
  virtual Ole::HRESULT DragOver(const Ole::TPoint& Pt, int32_t Effect) = 0;
  virtual Ole::HRESULT Drop(Ole::IDataObject* DataObject, const Ole::TPoint& Pt, int32_t Effect) = 0;
  virtual Ole::HRESULT Show(bool Show) = 0;
};
void SetDropTargetHelperFactory(std::function<IDropTargetHelper*()> Factory);

// Process-wide tuning of auto-scrolling, shared by all drop targets (milliseconds; pixels
// per second).
struct TDropTargetScrollTuning {
  static std::atomic<uint32_t> ScrollDelay;       // before the first step: 50
  static std::atomic<uint32_t> ScrollInterval;    // between steps: 50
  static std::atomic<uint32_t> ScrollMaxSpeed;    // the pointer must move slower: 20
  static std::atomic<uint32_t> SampleTime;        // minimum age of a speed sample: 10
};

// A client point of the window relative to the window's outer rectangle, as the image-list
// drag calls expect.
void ClientToWindowPoint(PlatformUI::HWND Wnd, const PlatformUI::TPoint& ClientPoint, PlatformUI::TPoint& WindowPoint);

// The registered controls, in registration order (a control behind its registered ancestor).
class TControlList {
 public:
  int32_t Count() const { return int32_t(FList.size()); }
  PlatformUI::TWinControl* GetControl(int32_t AIndex) const { return FList.at(size_t(AIndex)); }
  int32_t IndexOf(const PlatformUI::TWinControl* AControl) const;
  void Add(PlatformUI::TWinControl* AControl) { FList.push_back(AControl); }
  void Insert(int32_t Index, PlatformUI::TWinControl* AControl);
  void Remove(PlatformUI::TWinControl* AControl);

 private:
  std::vector<PlatformUI::TWinControl*> FList;
};

struct TMouseSample {
  uint32_t Time = 0;
  PlatformUI::TPoint Pos;
};

class TCustomDropTarget : public TDragDropComponent, public Ole::IDropTarget {
 public:
  TCustomDropTarget();
  ~TCustomDropTarget() override;

  // Not counted: the drop target lives until it is freed.
  Ole::HRESULT QueryInterface(const Ole::TGUID& IID, void** Obj) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  Ole::HRESULT DragEnter(Ole::IDataObject* DataObj, int32_t KeyState, Ole::TPoint Pt, int32_t& Effect) override;
  Ole::HRESULT DragOver(int32_t KeyState, Ole::TPoint Pt, int32_t& Effect) override;
  Ole::HRESULT DragLeave() override;
  Ole::HRESULT Drop(Ole::IDataObject* DataObj, int32_t KeyState, Ole::TPoint Pt, int32_t& Effect) override;

  void GetCompatibleClipboardFormats(TDataFormatClass DataFormatClass, TClipboardFormats& ClipboardFormats) override;

  // Reads a data object's data (it stands for the drop's data object during the call);
  // raises "Cannot assign ..." when nothing can be read.
  void Assign(Ole::IUnknown* Source);

  void Register(PlatformUI::TWinControl* ATarget);
  // Nil: every registered control, from the last to the first.
  void Unregister(PlatformUI::TWinControl* ATarget = nullptr);
  // The registered control under the screen point (or an ancestor of the control there).
  PlatformUI::TWinControl* FindTarget(PlatformUI::TPoint P) const;
  // The registered control nearest to the screen point (the first on ties); nil without any.
  PlatformUI::TWinControl* FindNearestTarget(PlatformUI::TPoint P) const;
  int32_t PasteFromClipboard();
  bool CanPasteFromClipboard();

  // --- properties ---
  Ole::IDataObject* DataObject() const { return FDataObject.get(); }
  const TControlList& Targets() const { return FTargets; }
  PlatformUI::TWinControl* Target() const { return FTarget; }
  void SetTarget(PlatformUI::TWinControl* Value);
  PlatformUI::HWND WinTarget() const { return FWinTarget; }
  void SetWinTarget(PlatformUI::HWND Value);
  bool ShowImage() const { return FShowImage; }
  void SetShowImage(bool Value);
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool Value) { FAutoScroll = Value; }
  const PlatformUI::TRect& NoScrollZone() const { return FNoScrollZone; }
  void SetNoScrollZone(const PlatformUI::TRect& Value);
  bool AsyncTransfer() const { return FIsAsync.load(); }
  bool AllowAsyncTransfer() const { return FAllowAsync; }
  void SetAllowAsyncTransfer(bool Value) { FAllowAsync = Value; }
  bool AutoRegister() const { return FAutoRegister; }
  void SetAutoRegister(bool Value) { FAutoRegister = Value; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  // The scroll bars found on the current target control, and whether the scroll timer runs.
  TScrollBars ScrollBars() const { return FScrollBars; }
  bool ScrollTimerRunning() const;

  TDragTypes DragTypes;
  bool GetDataOnEnter = false;
  bool MultiTarget = false;
  bool OptimizedMove = false;
  TDropTargetEvent OnEnter, OnDragOver, OnDrop, OnGetDropEffect;
  TDropNotifyEvent OnLeave;
  TDropTargetScrollEvent OnScroll;
  TDropNotifyEvent OnStartAsyncTransfer, OnEndAsyncTransfer;
  TOnDropDescription OnDropDescription;

  // --- the protocol's steps, for descendants ---
  virtual void DoEnter(TShiftState ShiftState, PlatformUI::TPoint APoint, int32_t& Effect);
  virtual void DoDragOver(TShiftState ShiftState, PlatformUI::TPoint APoint, int32_t& Effect);
  virtual void DoDrop(TShiftState ShiftState, PlatformUI::TPoint APoint, int32_t& Effect);
  virtual void DoLeave();
  virtual void DoPaste(int32_t& Effect);
  virtual void DoScroll(PlatformUI::TPoint APoint, TScrollDirections& Scroll, int32_t& Interval);
  virtual void UpdateDropDescription(int32_t Effect);
  virtual bool StartGetData(int32_t Effect);
  virtual bool ReadDropData() = 0;
  virtual void ClearDropData() = 0;
  virtual int32_t GetValidDropEffect(TShiftState ShiftState, PlatformUI::TPoint APoint, int32_t Effect);
  virtual int32_t GetPreferredDropEffect();
  virtual bool SetPerformedDropEffect(int32_t Effect);
  virtual bool SetPasteSucceeded(int32_t Effect);
  virtual bool HasValidFormats(Ole::IDataObject* ADataObject) = 0;
  virtual void ResetScrollZone();

 protected:
  friend class TDropTargetNotifier;
  friend class TWinControlProxy;
  void ControlRemoved(PlatformUI::TWinControl* Control);
  // The cursor's speed test over the last 10 to 20 ms: true while it moves slowly enough.
  bool SampleMouse(PlatformUI::TPoint APoint, bool Reset);
  void ScrollTimerTick();
  void StopScrollTimer();
  void EndAsyncTransfer();

 private:
  PlatformUI::HWND TargetWindow() const;
  PlatformUI::TPoint ClientPointOf(Ole::TPoint Pt) const;
  PlatformUI::TPoint WindowPointOf(PlatformUI::TPoint Point) const;
  bool DropDescriptionAllowed();
  void ImageEnter(Ole::IDataObject* DataObj, Ole::TPoint Pt, int32_t Effect);
  void ImageOver(PlatformUI::TPoint Point, Ole::TPoint Pt, int32_t Effect);
  void ImageLeave(Ole::IDataObject* DataObj, Ole::TPoint Pt, int32_t Effect, bool Dropped);
  void HideImageForScroll(bool Show);
  bool EffectiveShowImage() const { return FShowImage && !FNoTargetDrag; }
  bool EffectiveAutoScroll() const { return FAutoScroll && !FNoTargetDrag; }

  Ole::ComPtr<Ole::IDataObject> FDataObject;
  TControlList FTargets;
  PlatformUI::TWinControl* FTarget = nullptr;
  PlatformUI::HWND FWinTarget = PlatformUI::HWND::None;
  bool FShowImage = true;
  uintptr_t FDragImageHandle = 0;
  PlatformUI::TPoint FImageHotSpot;
  Ole::ComPtr<IDropTargetHelper> FDropTargetHelper;
  PlatformUI::TPoint FLastPoint;
  TScrollBars FScrollBars;
  PlatformUI::TTimer* FScrollTimer = nullptr;
  bool FAutoScroll = true;
  PlatformUI::TRect FNoScrollZone;
  bool FCustomScrollZone = false;
  TMouseSample FMouseSample, FMouseNextSample;
  std::atomic<bool> FIsAsync{false};
  bool FAllowAsync = false;
  bool FAutoRegister = true;
  bool FEnabled = true;
  // The drag in progress found no target: no image and no scrolling for it alone.
  bool FNoTargetDrag = false;
  TDropTargetNotifier* FNotifier = nullptr;
  std::thread FTransferThread;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// A drop target that reads its data formats (those made with it as their owner): it accepts a
// data object that offers a format of one of them, and a drop fills every one it can.
class TDropMultiTarget : public TCustomDropTarget {
 public:
  TDropMultiTarget() = default;
  bool ReadDropData() override;
  void ClearDropData() override;
  bool HasValidFormats(Ole::IDataObject* ADataObject) override;
};
