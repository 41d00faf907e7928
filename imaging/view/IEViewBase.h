// The base of the image view controls: a windowed custom control of the toolkit that is
// also the processing and load/save components' view (imaging/core/proc/IEView.h). It adds
// a background colour, a resolution, a one-pixel border style, mouse enter and leave
// events, the bitmap and paint-lock operations the concrete views fill in, and the
// registry of bitmap-change callbacks through which attached components learn that the
// view replaced its bitmap or is going away.
//
// Callbacks: each registration is its own record and handle (one method registered twice
// has two handles and is called twice). A handle is never given out twice in a process,
// so a stale one removes nothing. At destruction every record still listed is taken
// off the list first and then told Destroying = true, once, in registration order; a
// registrant that removes itself from inside that call finds nothing to remove.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/proc/IEView.h"
#include "platform/Controls.h"

namespace IEViews {

using PlatformUI::TBorderStyle;

class TIEView : public PlatformUI::TCustomControl, public ::TIEView {
 public:
  explicit TIEView(PlatformUI::TComponent* Owner);
  ~TIEView() override;

  // ---- the operations the concrete views fill in -------------------------------------
  void SetBackground(TColor Value) override;
  TColor Background() override { return fBackGround; }
  // The platform bitmap and the TIEBitmap behind the view: none here.
  virtual TBitmap* GetBitmap() { return nullptr; }
  virtual TIEBitmap* GetIEBitmap() { return nullptr; }
  // Abstract here: calling them raises EAbstractError.
  virtual TIEBitmap* GetAlphaChannel();
  virtual bool GetHasAlphaChannel();
  virtual void RemoveAlphaChannel(bool Merge);
  virtual void LockPaint();
  virtual int32_t UnLockPaint();
  virtual int32_t NPUnLockPaint();
  // A resolution of 0 is ignored.
  virtual void SetDPIX(int32_t dpiX);
  virtual void SetDPIY(int32_t dpiY);
  virtual void SetDPI(int32_t dpiX, int32_t dpiY);
  void ImageChange() override {}
  virtual void CallBitmapChangeEvents();

  // ---- the component's view interface -----------------------------------------------
  TIEBitmap* IEBitmap() override { return GetIEBitmap(); }
  TBitmap* Bitmap() override { return GetBitmap(); }
  int32_t DPIX() override { return fDPIX; }
  int32_t DPIY() override { return fDPIY; }
  // Paints what is invalid now.
  void Update() override;
  intptr_t RegisterBitmapChangeEvent(TIEBitmapChangeEvent Callback) override;
  void RemoveBitmapChangeEvent(intptr_t Handle) override;
  size_t BitmapChangeEventCount() const { return fBmpChange.size(); }

  int32_t DpiX() const { return fDPIX; }
  int32_t DpiY() const { return fDPIY; }
  PlatformCanvas::TCanvas& GetCanvas() { return Canvas(); }

  TBorderStyle BorderStyle() const { return FBorderStyle; }
  // A change recreates the window.
  void SetBorderStyle(TBorderStyle Value);
  bool GetCtl3D() const { return PlatformUI::TCustomControl::Ctl3D(); }
  // A change recreates the window.
  void SetCtl3D(bool Value) override;

 protected:
  void CreateParams(PlatformUI::TCreateParams& Params) override;

 private:
  struct TCallbackRecord {
    TIEBitmapChangeEvent Method;
    intptr_t Handle = 0;  // from a process-wide count: never reused, never another view's
  };
  TBorderStyle FBorderStyle = PlatformUI::bsSingle;
  std::vector<std::shared_ptr<TCallbackRecord>> fBmpChange;
  int32_t fDPIX = 0;
  int32_t fDPIY = 0;
  TColor fBackGround = PlatformUI::clBtnFace;
};

}  // namespace IEViews
