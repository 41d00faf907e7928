// What the processing component needs of the image views: the view base (its bitmap,
// background, resolution, repaint and bitmap-change registrations), the full view (layers,
// selections, coordinates) and, beside it, the vector view's objects. The views implement
// these; the component holds the view it is attached to, never owns it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"

class TIELayer;

// What the component needs of one layer of a full view (its bitmap, identity and undo
// record); the views' layers implement it.
class TIEViewLayer {
 public:
  virtual ~TIEViewLayer() = default;
  virtual TIEBitmap* Bitmap() = 0;
  virtual std::array<uint8_t, 16> GUID() = 0;
  // One layer record: a 32-bit length (the whole record, this field included), the GUID,
  // the layer's properties and, with SaveBitmap, its image.
  virtual void SaveInfo(TStream& Stream, bool SaveBitmap) = 0;
  // Reads one such record (the stream stands at its start).
  virtual void LoadInfo(TStream& Stream) = 0;
};

// Called by a view when its bitmap changes or the view goes away (Destroying).
using TIEBitmapChangeEvent = std::function<void(TObject* Sender, bool Destroying)>;

class TIEView : public TObject {
 public:
  // The view's TIEBitmap, or null when it keeps its image in a platform bitmap.
  virtual TIEBitmap* IEBitmap() = 0;
  virtual TBitmap* Bitmap() = 0;
  virtual TColor Background() = 0;
  virtual void SetBackground(TColor Value) = 0;
  virtual int32_t DPIX() = 0;
  virtual int32_t DPIY() = 0;
  virtual void Update() = 0;
  virtual void ImageChange() = 0;
  // A handle (never 0) for RemoveBitmapChangeEvent.
  virtual intptr_t RegisterBitmapChangeEvent(TIEBitmapChangeEvent Callback) = 0;
  // 0 is ignored.
  virtual void RemoveBitmapChangeEvent(intptr_t Handle) = 0;
};

enum TIERestoreSelectionOptions : uint8_t { iersNone, iersMoveToAdapt, iersSyncLayers };

class TImagingView : public TIEView {
 public:
  // Always present.
  virtual TIEMask* SelectionMask() = 0;
  // True while a selection exists.
  virtual bool Selected() = 0;
  virtual const TIEPoint* PolySelPoints() = 0;
  virtual int32_t PolySelCount() = 0;
  virtual bool SelectionsInScreenCoords() = 0;
  virtual bool LegacyBitmap() = 0;
  virtual void SetLegacyBitmap(bool Value) = 0;
  virtual int32_t LayersCurrent() = 0;
  virtual int32_t LayersCount() = 0;
  virtual TIEViewLayer* GetLayer(int32_t Index) = 0;
  virtual void LayersSaveToStream(TStream& Stream, int32_t CompressionFormat) = 0;
  virtual bool LayersLoadFromStream(TStream& Stream) = 0;
  virtual void SaveSelectionToStream(TStream& Stream) = 0;
  virtual bool LoadSelectionFromStream(TStream& Stream, TIERestoreSelectionOptions Options) = 0;
  virtual int32_t XBmp2Scr(int32_t X) = 0;
  virtual int32_t YBmp2Scr(int32_t Y) = 0;
  virtual int32_t XScr2Bmp(int32_t X) = 0;
  virtual int32_t YScr2Bmp(int32_t Y) = 0;
  virtual double ZoomX() = 0;
  // Invalidates a client rectangle (right and bottom exclusive).
  virtual void UpdateRect(const TIERect& Rect) = 0;
  // Layers files and flattening, for the load/save component.
  // Every layer flattened into Destination (grown to hold them all).
  virtual void LayersDrawTo(TIEBitmap* Destination) = 0;
  virtual void LayersSaveToFile(const std::string& FileName, int32_t CompressionFormat) = 0;
  virtual bool LayersLoadFromFile(const std::string& FileName) = 0;
  virtual TIELayer* LayerAt(int32_t Index) = 0;
  // Layers a reader hands over: before reading (with Replace the list is cleared, layer 0
  // current) and after it (detached layers moved into the list; Width x Height is the
  // canvas). The view takes the layers' images; the caller still frees the layers.
  virtual void BeginReaderLayers(bool Replace) = 0;
  virtual void TakeReaderLayers(std::vector<TIELayer*>& Layers, bool Replace, int32_t Width, int32_t Height) = 0;
};

// The vector view's objects, an interface of its own beside the full view's: a vector view
// class derives from its full view class and from this, and the component finds it by a
// cross cast from the attached view.
class TImagingVect {
 public:
  virtual ~TImagingVect() = default;
  // Obj -3: every object.
  virtual void SaveToStreamIEV(TStream& Stream, int32_t Obj) = 0;
  virtual bool LoadFromStreamIEV(TStream& Stream, bool AppendObjects) = 0;
  virtual void SaveToStreamAll(TStream& Stream, int32_t ImageCompression) = 0;
  virtual bool LoadFromStreamAll(TStream& Stream) = 0;
};
