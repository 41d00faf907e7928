// One layer of a layered image: a bitmap placed at a position over the background, with its
// visibility, opacity, blending and the other display settings a view uses. Here the
// detached form: readers (the PSD reader) create layers with no owner view, fill their
// bitmaps and properties, and hand them to whoever shows them.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Guid.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/util/IEGlobalSettings.h"

enum TIEMagnifyStyle : uint8_t { iemRectangle, iemEllipse };
enum TIEMagnifySource : uint8_t { iemBackgroundLayer, iemCanvas };

struct TIELayerMagnification {
  bool Enabled = false;
  double Rate = 2.0;  // the lens works only from 1 up
  TIEMagnifyStyle Style = iemRectangle;
  TIEMagnifySource Source = iemCanvas;
};

struct TIEDrawingPoint {
  int32_t X = 0, Y = 0;
};

// Where the layer was last drawn: the screen rectangle, the part of the bitmap, and the
// corners top-left, top-right, bottom-right, bottom-left when rotated.
struct TIEDrawingInfo {
  int32_t XDst = 0, YDst = 0, WidthDst = 0, HeightDst = 0;
  int32_t XSrc = 0, YSrc = 0, WidthSrc = 0, HeightSrc = 0;
  TIEDrawingPoint RotatedDest[4];
};

struct TIELayerRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TIELayer {
 public:
  // With JustAssign the layer takes TemplateBitmap itself; otherwise a new bitmap, allocated
  // with the template's size, format and storage location when a template is given (no
  // pixels are copied), empty without one. The layer owns its bitmap in both cases.
  TIELayer(TObject* Owner, TIEBitmap* TemplateBitmap, bool JustAssign);
  ~TIELayer();
  TIELayer(const TIELayer&) = delete;
  TIELayer& operator=(const TIELayer&) = delete;

  // Display settings back to their defaults; the bitmap, name, resample filter, ownership,
  // GUID and owner stay.
  void SetDefaults();

  // The display size: the resized size when set, else the bitmap's.
  int32_t Width() const;
  int32_t Height() const;
  void SetWidth(int32_t Value) { ResizedWidth = Value; }
  void SetHeight(int32_t Value) { ResizedHeight = Value; }
  double Rotate() const { return fRotate; }
  // Whole multiples of 360 degrees are stored as 0; other angles as they are.
  void SetRotate(double Angle);
  TObject* Owner() const { return fOwner; }

  int32_t ResizedWidth = 0, ResizedHeight = 0;
  TIEBitmap* Bitmap = nullptr;
  bool Visible = true;
  bool VisibleBox = true;
  int32_t Transparency = 255;
  double Opacity = 1.0;
  int32_t PosX = 0, PosY = 0;
  TIELayerRect ClientAreaBox;
  bool Cropped = false;
  bool Locked = false;
  bool Selectable = true;
  TIELayerMagnification Magnify;
  TIERenderOperation Operation = ielNormal;
  void* UserData = nullptr;   // owned when UserDataLen > 0 (allocated with malloc)
  int32_t UserDataLen = 0;
  bool FreeBitmapOnDestroy = true;
  TResampleFilter ResampleFilter = rfNone;
  bool UseResampleFilter = false;
  std::string Name;
  bool IsMask = false;
  TIEDrawingInfo DrawingInfo;
  bool DrawOuter = false;
  TGUID GUID{};
  double RotateCenterX = 0.5, RotateCenterY = 0.5;

 private:
  void ReleaseUserData();
  double fRotate = 0;
  TIEBitmap* fCachedLayerMask = nullptr;
  TObject* fOwner = nullptr;
};
