// One layer of a layered image: a bitmap placed at a position over the background, with its
// visibility, opacity, blending and the other display settings a view uses. A layer lives in
// a view's layer list (its owner) or detached: readers (the PSD reader) create layers with no
// owner, fill their bitmaps and properties, and hand them to a view with Swap or Assign.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Guid.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/util/IEGlobalSettings.h"

class TStream;
class TIELayer;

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

// What a layer needs of the view that owns it. The view implements this beside TObject; a
// layer whose owner does not implement it behaves as a detached one.
class TIELayerOwner {
 public:
  // The view's mappings between client (screen) and view bitmap coordinates.
  virtual int32_t XScr2Bmp(int32_t x) = 0;
  virtual int32_t YScr2Bmp(int32_t y) = 0;
  virtual int32_t XBmp2Scr(int32_t x) = 0;
  virtual int32_t YBmp2Scr(int32_t y) = 0;
  // Zoom in percent per axis.
  virtual double GetZoomX() = 0;
  virtual double GetZoomY() = 0;
  virtual int32_t GetLayersCount() = 0;
  // The layer at idx (0 <= idx < GetLayersCount()).
  virtual TIELayer* GetLayer(int32_t idx) = 0;
  // The view's working bitmap, and the hand-over of it (with the platform bitmap it wraps,
  // null for none) when a layer takes over the image of the working bitmap's layer.
  virtual TIEBitmap* IEBitmap() = 0;
  virtual void SetLayerWorkingBitmap(TIEBitmap* IEBitmap, TBitmap* Bitmap) = 0;

 protected:
  ~TIELayerOwner() = default;
};

class TIELayer : public TObject {
 public:
  // With JustAssign the layer takes TemplateBitmap itself; otherwise a new bitmap, allocated
  // with the template's size, format and storage location when a template is given (no
  // pixels are copied), empty without one. The layer owns its bitmap in both cases.
  TIELayer(TObject* Owner, TIEBitmap* TemplateBitmap, bool JustAssign);
  ~TIELayer() override;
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

  // Copies the image (pixels into this layer's own bitmap) and the display settings; keeps
  // this layer's GUID, rotation, bitmap ownership, drawing info and owner.
  void Assign(TIELayer* Source);
  // Exchanges the display settings, user data, ownership flag and GUID with OtherLayer and
  // moves OtherLayer's image into this layer's bitmap (OtherLayer's is left empty). When the
  // owner view worked on OtherLayer's bitmap, it works on this layer's now.
  void Swap(TIELayer* OtherLayer);

  // Owner-view client coordinates to a column (row) of this layer's bitmap and back. Without
  // an owner the view mapping is the identity at 100 %. Results are not clamped to the
  // bitmap; they saturate at the 32-bit range.
  int32_t ConvXScr2Bmp(int32_t x);
  int32_t ConvYScr2Bmp(int32_t y);
  int32_t ConvXBmp2Scr(int32_t x);
  int32_t ConvYBmp2Scr(int32_t y);

  // The layer directly above in the owner's list when it is a mask, else null.
  TIELayer* GetLayerMask();
  // The position in the owner's list; -1 when detached or not in it.
  int32_t GetIndex();

  // The layer record: length, GUID, settings, user data, name, rotation and, with
  // saveBitmap, the image as a raw bitmap. The stream ends up after the record.
  void SaveInfo(TStream& Stream, bool saveBitmap);
  // Reads a record written by SaveInfo. Every count and length is checked against the bytes
  // left; a truncated or inconsistent record raises EReadError and leaves the layer as it was.
  void LoadInfo(TStream& Stream);

  // Drops the kept mask-combined alpha (the view does on every update).
  void FreeCachedLayerMask();
  TIEBitmap* CachedLayerMask() const { return fCachedLayerMask; }
  void SetCachedLayerMask(TIEBitmap* Mask);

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
  TIELayerOwner* OwnerView() const;
  double fRotate = 0;
  TIEBitmap* fCachedLayerMask = nullptr;
  TObject* fOwner = nullptr;
};
