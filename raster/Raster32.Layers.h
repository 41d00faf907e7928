// Layers: an ordered collection of layers drawn over a bitmap buffer (index 0 at the back),
// with change brackets, list notifications, viewport mapping, mouse capture, clicks and
// double clicks. The collection owns its layers; a layer leaving it (freed or moved to
// another collection) is removed, loses the mouse capture and is announced.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ShiftState.h"
#include "raster/Raster32.h"

class TLayerCollection;
class TCustomLayer;

enum TLayerListNotification : uint8_t { lnLayerAdded, lnLayerInserted, lnLayerDeleted, lnCleared };
enum TLayerMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
// Shift-state bits of a mouse event: ssShift .. ssDouble of platform/ShiftState.h.
// Layer states: the buttons held down on the layer.
enum : uint32_t { lsMouseLeft = 1, lsMouseRight = 2, lsMouseMiddle = 4 };

// Layer option bits.
inline constexpr uint32_t LOB_VISIBLE = 0x80000000u;
inline constexpr uint32_t LOB_GDI_OVERLAY = 0x40000000u;
inline constexpr uint32_t LOB_MOUSE_EVENTS = 0x20000000u;
inline constexpr uint32_t LOB_NO_UPDATE = 0x10000000u;
inline constexpr uint32_t LOB_INVALID = 0x04000000u;
inline constexpr uint32_t LOB_FORCE_UPDATE = 0x02000000u;

using TLayerListNotifyEvent =
    std::function<void(TLayerCollection* Sender, TLayerListNotification Action, TCustomLayer* Layer, int32_t Index)>;
using TLayerUpdateEvent = std::function<void(TObject* Sender, TCustomLayer* Layer)>;
using TLayerMouseEvent =
    std::function<void(TObject* Sender, TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y)>;
using TLayerMouseMoveEvent = std::function<void(TObject* Sender, uint32_t Shift, int32_t X, int32_t Y)>;
using TLayerHitTestEvent = std::function<void(TObject* Sender, int32_t X, int32_t Y, bool& Passed)>;
using TLayerPaintEvent = std::function<void(TObject* Sender, TBitmap32* Buffer)>;
using TGetScaleEvent = std::function<void(TObject* Sender, float& ScaleX, float& ScaleY)>;
using TGetShiftEvent = std::function<void(TObject* Sender, float& ShiftX, float& ShiftY)>;

class TLayerCollection : public TObject {
 public:
  explicit TLayerCollection(TObject* Owner = nullptr) : FOwner(Owner) {}
  ~TLayerCollection() override;

  // Creates a layer of class T, which appends itself; announces lnLayerAdded.
  template <class T>
  T* Add() {
    T* layer = New<T>(this);
    Notify(lnLayerAdded, layer, layer->Index());
    return layer;
  }
  // Creates a layer of class T at Index (clamped) inside one change bracket; announces
  // lnLayerInserted.
  template <class T>
  T* Insert(int32_t Index) {
    BeginUpdate();
    T* layer = nullptr;
    try {
      layer = New<T>(this);
      layer->SetIndex(Index);
      Notify(lnLayerInserted, layer, layer->Index());
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return layer;
  }
  // Frees the layer at Index.
  void Delete(int32_t Index);
  // Frees every layer (each announced as it leaves), then announces lnCleared.
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TCustomLayer* Items(int32_t Index) const;
  int32_t IndexOf(const TCustomLayer* Layer) const;

  // The first BeginUpdate fires OnChanging, the last EndUpdate OnChange.
  void BeginUpdate();
  void EndUpdate();
  // OnChange unless updating.
  void Changed();
  int32_t UpdateCount() const { return FUpdateCount; }

  // P * scale + shift when Scaled, else P.
  TFloatPoint LocalToViewport(const TFloatPoint& P, bool Scaled) const;
  TFloatPoint ViewportToLocal(const TFloatPoint& P, bool Scaled) const;

  // The topmost visible layer taking mouse events whose hit test passes at (X, Y).
  TCustomLayer* FindLayerAtPos(int32_t X, int32_t Y, uint32_t OptionsMask = LOB_MOUSE_EVENTS) const;
  // Mouse dispatch: to the capturing layer, or the layer under the pointer (which then
  // captures the mouse until the last button is released).
  TCustomLayer* MouseDown(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
  TCustomLayer* MouseMove(uint32_t Shift, int32_t X, int32_t Y);
  TCustomLayer* MouseUp(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);

  TCustomLayer* MouseListener() const { return FMouseListener; }
  // The previous listener's mouse states are cleared.
  void SetMouseListener(TCustomLayer* Value);
  bool MouseEvents() const { return FMouseEvents; }
  void SetMouseEvents(bool Value) { FMouseEvents = Value; }
  TObject* Owner() const { return FOwner; }

  TNotifyEvent OnChanging, OnChange, OnGDIUpdate;
  TLayerListNotifyEvent OnListNotify;
  TLayerUpdateEvent OnLayerUpdated;
  TAreaChangedEvent OnAreaUpdated;
  TGetScaleEvent OnGetViewportScale;
  TGetShiftEvent OnGetViewportShift;

 private:
  friend class TCustomLayer;
  void InsertItem(TCustomLayer* Layer);
  void RemoveItem(TCustomLayer* Layer);
  void Notify(TLayerListNotification Action, TCustomLayer* Layer, int32_t Index);

  std::vector<TCustomLayer*> FItems;
  bool FMouseEvents = true;
  TCustomLayer* FMouseListener = nullptr;
  int32_t FUpdateCount = 0;
  TObject* FOwner;
};

class TCustomLayer : public TNotifiablePersistent {
 public:
  // Visible; appended to Collection when one is given.
  explicit TCustomLayer(TLayerCollection* Collection);
  // Tells the free-notification listeners (last added first), then leaves the collection.
  ~TCustomLayer() override;

  int32_t Index() const;
  // Clamped to the collection's range; a visible layer's move is one collection change.
  void SetIndex(int32_t Value);
  void BringToFront();
  void SendToBack();

  // Nothing while updating, without a collection or with LOB_NO_UPDATE; otherwise the
  // collection's OnLayerUpdated (visible or forced), then its OnChange (visible) or its
  // OnGDIUpdate (invisible GDI overlay), then the layer's own OnChange.
  void Changed() override;
  // The area form reports to the collection's OnAreaUpdated first.
  void Changed(const TRect& Area, uint32_t Info);

  bool Visible() const { return (FLayerOptions & LOB_VISIBLE) != 0; }
  // Hiding forces one update so that the area the layer leaves is repainted.
  void SetVisible(bool Value);
  uint32_t LayerOptions() const { return FLayerOptions; }
  void SetLayerOptions(uint32_t Value);
  // The repaint optimiser's mark (LOB_INVALID); no notification.
  void SetInvalidFlag(bool Value) { FLayerOptions = Value ? FLayerOptions | LOB_INVALID : FLayerOptions & ~LOB_INVALID; }
  uint32_t LayerStates() const { return FLayerStates; }
  TLayerCollection* LayerCollection() const { return FLayerCollection; }
  void SetLayerCollection(TLayerCollection* Value);
  int32_t Cursor() const { return FCursor; }
  void SetCursor(int32_t Value) { FCursor = Value; }
  intptr_t Tag = 0;

  // Layers told (Notification) when this one is freed.
  void AddNotification(TCustomLayer* Layer);
  void RemoveNotification(TCustomLayer* Layer);
  virtual void Notification(TCustomLayer* /*Layer*/) {}

  bool HitTest(int32_t X, int32_t Y);
  virtual void MouseDown(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
  virtual void MouseMove(uint32_t Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
  virtual void Paint(TBitmap32* Buffer);
  virtual void Click();
  virtual void DblClick();

  TLayerHitTestEvent OnHitTest;
  TLayerMouseEvent OnMouseDown, OnMouseUp;
  TLayerMouseMoveEvent OnMouseMove;
  TLayerPaintEvent OnPaint;
  TNotifyEvent OnDestroy, OnClick, OnDblClick;

 protected:
  virtual bool DoHitTest(int32_t /*X*/, int32_t /*Y*/) { return Visible(); }

 private:
  friend class TLayerCollection;
  int32_t FCursor = 0;
  std::vector<TCustomLayer*> FFreeNotifies;
  TLayerCollection* FLayerCollection = nullptr;
  uint32_t FLayerStates = 0;
  uint32_t FLayerOptions = LOB_VISIBLE;
  bool FClicked = false;
};
