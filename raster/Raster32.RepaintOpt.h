// Repaint optimisation: which parts of a buffer need repainting after layers or the buffer
// changed. The micro-tiles optimiser keeps, for every layer, the tiles the layer covered
// when last measured (its paint run with the buffer in measuring mode); an updated layer
// invalidates its old and its new tiles, a changed area of the buffer its own tiles. In
// adaptive mode it compares the time of optimised repaints with a full repaint and, when
// optimising does not pay, rounds to whole tiles (level 1) or repaints fully (level 2).
// The timing reads Clock (milliseconds), which tests may replace.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "raster/Raster32.Layers.h"
#include "raster/Raster32.MicroTiles.h"

class TCustomRepaintOptimizer : public TObject {
 public:
  TCustomRepaintOptimizer(TBitmap32* Buffer, TRectList* InvalidRects) : FBuffer(Buffer), FInvalidRects(InvalidRects) {}
  ~TCustomRepaintOptimizer() override;

  virtual void RegisterLayerCollection(TLayerCollection* Layers);
  virtual void UnregisterLayerCollection(TLayerCollection* Layers);
  virtual void BeginPaint() {}
  virtual void EndPaint() {}
  virtual void BeginPaintBuffer() {}
  virtual void EndPaintBuffer() {}

  virtual void Reset() = 0;
  virtual bool UpdatesAvailable() = 0;
  virtual void PerformOptimization() = 0;
  virtual void AreaUpdateHandler(TObject* Sender, const TRect& Area, uint32_t Info) = 0;
  virtual void LayerUpdateHandler(TObject* Sender, TCustomLayer* Layer) = 0;
  virtual void BufferResizedHandler(int32_t NewWidth, int32_t NewHeight) = 0;

  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool Value);
  TBitmap32* Buffer() const { return FBuffer; }
  TRectList* InvalidRects() const { return FInvalidRects; }

 protected:
  // Routes the collection's layer and list notifications here while enabled (chaining the
  // handlers it had), and restores them.
  void Hook(TLayerCollection* Layers);
  void Unhook(TLayerCollection* Layers);
  virtual void LayerListNotify(TCustomLayer* /*Layer*/, TLayerListNotification /*Action*/) {}

  bool FEnabled = false;
  std::vector<TLayerCollection*> FLayerCollections;
  TBitmap32* FBuffer;
  TRectList* FInvalidRects;

 private:
  struct TSaved {
    TLayerUpdateEvent OnLayerUpdated;
    TLayerListNotifyEvent OnListNotify;
  };
  std::map<TLayerCollection*, TSaved> FSaved;
};

class TMicroTilesRepaintOptimizer : public TCustomRepaintOptimizer {
 public:
  TMicroTilesRepaintOptimizer(TBitmap32* Buffer, TRectList* InvalidRects);

  void Reset() override;
  bool UpdatesAvailable() override;
  void PerformOptimization() override;
  void AreaUpdateHandler(TObject* Sender, const TRect& Area, uint32_t Info) override;
  void LayerUpdateHandler(TObject* Sender, TCustomLayer* Layer) override;
  void BufferResizedHandler(int32_t NewWidth, int32_t NewHeight) override;
  void BeginPaintBuffer() override;
  void EndPaintBuffer() override;

  bool AdaptiveMode() const { return FAdaptiveMode; }
  void SetAdaptiveMode(bool Value);
  int32_t PerformanceLevel() const { return FPerformanceLevel; }
  int64_t TimeDelta() const { return FTimeDelta; }
  // The tiles a layer covered when last measured (nil when never measured).
  const TMicroTiles* LayerTiles(TCustomLayer* Layer) const;

  // Milliseconds of a monotonic clock.
  std::function<int64_t()> Clock;

 protected:
  void LayerListNotify(TCustomLayer* Layer, TLayerListNotification Action) override;

 private:
  void MeasureLayer(TCustomLayer* Layer, TMicroTiles& Tiles);
  void AddArea(TMicroTiles& Tiles, const TRect& Area, uint32_t Info);

  TRect FBufferBounds;
  TMicroTiles FWorkingTiles, FInvalidTiles, FForcedInvalidTiles;
  std::map<TCustomLayer*, TMicroTiles> FOldTiles;
  std::vector<TCustomLayer*> FInvalidLayers;
  bool FAdaptiveMode = true;
  int32_t FPerformanceLevel = 0;
  int64_t FPaintStart = 0;
  int64_t FTimeDelta = 1000;
  int64_t FNextCheck = 0;
  int64_t FElapsedTimeForFullSceneRepaint = 0;
  int64_t FElapsedTimeOnLastPenalty = 0;
  int32_t FOldInvalidRectsCount = 0;
};
