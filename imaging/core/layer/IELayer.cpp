#include "imaging/core/layer/IELayer.h"

#include <cmath>
#include <cstdlib>

#include "framework/GUIDTools.h"

TIELayer::TIELayer(TObject* Owner, TIEBitmap* TemplateBitmap, bool JustAssign) : fOwner(Owner) {
  NewGUID(GUID);
  if (JustAssign) {
    Bitmap = TemplateBitmap;
  } else {
    Bitmap = new TIEBitmap();
    if (TemplateBitmap) {
      if (TemplateBitmap->EncapsulatedFromTBitmap() && TemplateBitmap->VclBitmap()) {
        // A platform bitmap of the template's size and format that the new bitmap owns.
        Bitmap->SetLocation(ieTBitmap);
      } else {
        Bitmap->SetLocation(TemplateBitmap->Location());
      }
      Bitmap->Allocate(TemplateBitmap->Width(), TemplateBitmap->Height(), TemplateBitmap->PixelFormat());
    }
  }
  FreeBitmapOnDestroy = true;
  SetDefaults();
}

TIELayer::~TIELayer() {
  if (FreeBitmapOnDestroy) delete Bitmap;
  ReleaseUserData();
  delete fCachedLayerMask;
}

void TIELayer::ReleaseUserData() {
  if (UserDataLen > 0) std::free(UserData);
  UserData = nullptr;
  UserDataLen = 0;
}

void TIELayer::SetDefaults() {
  Visible = true;
  Transparency = 255;
  Opacity = 1.0;
  PosX = PosY = 0;
  ClientAreaBox = TIELayerRect{};
  ResizedWidth = ResizedHeight = 0;
  Cropped = false;
  VisibleBox = true;
  Selectable = true;
  Locked = false;
  Magnify = TIELayerMagnification{};
  Operation = ielNormal;
  ReleaseUserData();
  IsMask = false;
  DrawOuter = false;
  DrawingInfo = TIEDrawingInfo{};
  SetRotate(0);
  RotateCenterX = RotateCenterY = 0.5;
}

int32_t TIELayer::Width() const { return ResizedWidth != 0 ? ResizedWidth : Bitmap ? Bitmap->Width() : 0; }
int32_t TIELayer::Height() const { return ResizedHeight != 0 ? ResizedHeight : Bitmap ? Bitmap->Height() : 0; }

void TIELayer::SetRotate(double Angle) {
  const double whole = std::trunc(Angle);
  if (whole == Angle && std::fmod(whole, 360.0) == 0) fRotate = 0;
  else fRotate = Angle;
}
