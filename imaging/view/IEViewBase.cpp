#include "imaging/view/IEViewBase.h"

#include <algorithm>
#include <atomic>

#include "framework/SysUtils.h"
#include "platform/SystemMetrics.h"

namespace IEViews {

using namespace PlatformUI;

TIEView::TIEView(PlatformUI::TComponent* Owner) : TCustomControl(Owner) {
  ControlStyle |= csAcceptsControls | csOpaque | csReplicatable | csNeedsBorderPaint;
  if (!PlatformMetrics::NewStyleControls) ControlStyle |= csFramed;
  OnMouseEnter = nullptr;
  OnMouseLeave = nullptr;
  fBackGround = clBtnFace;
  FBorderStyle = bsSingle;
  FCtl3D = true;
}

TIEView::~TIEView() {
  // Each record leaves the list before its call, so a registrant that removes itself
  // from inside finds nothing, and no record is freed twice.
  while (!fBmpChange.empty()) {
    std::shared_ptr<TCallbackRecord> record = fBmpChange.front();
    fBmpChange.erase(fBmpChange.begin());
    if (record && record->Method) record->Method(this, true);
  }
}

void TIEView::SetBackground(TColor Value) { fBackGround = Value; }

TIEBitmap* TIEView::GetAlphaChannel() { throw EAbstractError(RTLConsts::SAbstractError); }
bool TIEView::GetHasAlphaChannel() { throw EAbstractError(RTLConsts::SAbstractError); }
void TIEView::RemoveAlphaChannel(bool) { throw EAbstractError(RTLConsts::SAbstractError); }
void TIEView::LockPaint() { throw EAbstractError(RTLConsts::SAbstractError); }
int32_t TIEView::UnLockPaint() { throw EAbstractError(RTLConsts::SAbstractError); }
int32_t TIEView::NPUnLockPaint() { throw EAbstractError(RTLConsts::SAbstractError); }

void TIEView::SetDPIX(int32_t dpiX) {
  if (dpiX != 0) fDPIX = dpiX;
}

void TIEView::SetDPIY(int32_t dpiY) {
  if (dpiY != 0) fDPIY = dpiY;
}

void TIEView::SetDPI(int32_t dpiX, int32_t dpiY) {
  SetDPIX(dpiX);
  SetDPIY(dpiY);
}

void TIEView::CallBitmapChangeEvents() {
  // A callback may remove records (its own too): each one still listed is called once,
  // and a record stays alive while it runs.
  const std::vector<std::shared_ptr<TCallbackRecord>> snapshot = fBmpChange;
  for (const auto& record : snapshot) {
    if (std::find(fBmpChange.begin(), fBmpChange.end(), record) == fBmpChange.end()) continue;
    if (record->Method) record->Method(this, false);
  }
}

void TIEView::Update() {
  if (HandleAllocated()) UpdateWindow(Handle());
}

intptr_t TIEView::RegisterBitmapChangeEvent(TIEBitmapChangeEvent Callback) {
  // Addresses of records come back after a record is freed; a count does not.
  static std::atomic<intptr_t> lastHandle{0};
  auto record = std::make_shared<TCallbackRecord>(TCallbackRecord{std::move(Callback), ++lastHandle});
  fBmpChange.push_back(record);
  return record->Handle;
}

void TIEView::RemoveBitmapChangeEvent(intptr_t Handle) {
  if (Handle == 0) return;
  auto it = std::find_if(fBmpChange.begin(), fBmpChange.end(),
                         [&](const std::shared_ptr<TCallbackRecord>& r) { return r->Handle == Handle; });
  if (it != fBmpChange.end()) fBmpChange.erase(it);
}

void TIEView::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TIEView::SetCtl3D(bool Value) {
  if (GetCtl3D() == Value) return;
  TCustomControl::SetCtl3D(Value);
  RecreateWnd();
}

void TIEView::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  if (FBorderStyle == bsSingle) {
    if (PlatformMetrics::NewStyleControls && Ctl3D())
      Params.ExStyle |= WS_EX_CLIENTEDGE;
    else
      Params.Style |= WS_BORDER;
  }
  // Resizing does not force a full repaint.
  Params.WindowClassStyle &= ~(CS_VREDRAW | CS_HREDRAW);
}

}  // namespace IEViews
