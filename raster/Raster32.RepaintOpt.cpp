/*
 * Gathers changes between paints and turns them into rectangles to repaint. Events from hooked
 * layer collections queue layers in FInvalidLayers, while direct area changes, resets and deleted
 * layers mark FForcedInvalidTiles at once. PerformOptimization measures the queued layers, writes
 * both kinds of damage to the FInvalidRects list supplied at construction and empties the queue.
 * BeginPaintBuffer and EndPaintBuffer must then bracket the painting, because the time between
 * them sets FPerformanceLevel for the next pass.
 */
#include "raster/Raster32.RepaintOpt.h"

#include <algorithm>
#include <chrono>

// ---------------------------------------------------------------------------------------
// TCustomRepaintOptimizer

TCustomRepaintOptimizer::~TCustomRepaintOptimizer() {
  // Loops over a copy because UnregisterLayerCollection erases from FLayerCollections. Unhooking
  // here also removes handlers that captured this object.
  for (TLayerCollection* c : std::vector<TLayerCollection*>(FLayerCollections)) UnregisterLayerCollection(c);
}

void TCustomRepaintOptimizer::RegisterLayerCollection(TLayerCollection* Layers) {
  if (!Layers || std::find(FLayerCollections.begin(), FLayerCollections.end(), Layers) != FLayerCollections.end())
    return;
  FLayerCollections.push_back(Layers);
  if (FEnabled) Hook(Layers);
}

void TCustomRepaintOptimizer::UnregisterLayerCollection(TLayerCollection* Layers) {
  const auto it = std::find(FLayerCollections.begin(), FLayerCollections.end(), Layers);
  if (it == FLayerCollections.end()) return;
  if (FEnabled) Unhook(Layers);
  FLayerCollections.erase(it);
}

// Collections registered while disabled are only listed; they get their hooks here.
void TCustomRepaintOptimizer::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  for (TLayerCollection* c : FLayerCollections) {
    if (Value)
      Hook(c);
    else
      Unhook(c);
  }
}

void TCustomRepaintOptimizer::Hook(TLayerCollection* Layers) {
  TSaved saved{Layers->OnLayerUpdated, Layers->OnListNotify};
  FSaved[Layers] = saved;
  // The previous handler is captured by value and runs after this one, so existing listeners keep
  // receiving events.
  Layers->OnLayerUpdated = [this, prev = saved.OnLayerUpdated](TObject* Sender, TCustomLayer* Layer) {
    LayerUpdateHandler(Sender, Layer);
    if (prev) prev(Sender, Layer);
  };
  Layers->OnListNotify = [this, prev = saved.OnListNotify](TLayerCollection* Sender, TLayerListNotification Action,
                                                           TCustomLayer* Layer, int32_t Index) {
    LayerListNotify(Layer, Action);
    if (prev) prev(Sender, Action, Layer, Index);
  };
}

void TCustomRepaintOptimizer::Unhook(TLayerCollection* Layers) {
  const auto it = FSaved.find(Layers);
  if (it == FSaved.end()) return;
  Layers->OnLayerUpdated = it->second.OnLayerUpdated;
  Layers->OnListNotify = it->second.OnListNotify;
  FSaved.erase(it);
}

// ---------------------------------------------------------------------------------------
// TMicroTilesRepaintOptimizer

TMicroTilesRepaintOptimizer::TMicroTilesRepaintOptimizer(TBitmap32* Buffer, TRectList* InvalidRects)
    : TCustomRepaintOptimizer(Buffer, InvalidRects) {
  Clock = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  BufferResizedHandler(Buffer ? Buffer->Width() : 0, Buffer ? Buffer->Height() : 0);
}

void TMicroTilesRepaintOptimizer::BufferResizedHandler(int32_t NewWidth, int32_t NewHeight) {
  FBufferBounds = {0, 0, std::max(NewWidth, 0), std::max(NewHeight, 0)};
  MicroTilesSetSize(FWorkingTiles, FBufferBounds);
  MicroTilesSetSize(FInvalidTiles, FBufferBounds);
  MicroTilesSetSize(FForcedInvalidTiles, FBufferBounds);
  // Every layer is measured anew against the new size.
  for (auto& [layer, tiles] : FOldTiles) MicroTilesSetSize(tiles, FBufferBounds);
  Reset();
}

void TMicroTilesRepaintOptimizer::Reset() { MicroTilesAddRect(FForcedInvalidTiles, FBufferBounds); }

bool TMicroTilesRepaintOptimizer::UpdatesAvailable() {
  const TRect& u = FForcedInvalidTiles.BoundsUsedTiles;
  return !FInvalidLayers.empty() || (u.Right > u.Left && u.Bottom > u.Top);
}

// For a line, Area holds two end points rather than a rectangle, and the low 24 bits of Info go
// along with them. From level 1 up, both shapes are rounded to whole tiles.
void TMicroTilesRepaintOptimizer::AddArea(TMicroTiles& Tiles, const TRect& Area, uint32_t Info) {
  if (Info & AreaInfoLine)
    MicroTilesAddLine(Tiles, Area.Left, Area.Top, Area.Right, Area.Bottom, static_cast<int32_t>(Info & 0x00FFFFFF),
                      FPerformanceLevel > 0);
  else
    MicroTilesAddRect(Tiles, Area, FPerformanceLevel > 0);
}

void TMicroTilesRepaintOptimizer::AreaUpdateHandler(TObject*, const TRect& Area, uint32_t Info) {
  if (FEnabled) AddArea(FForcedInvalidTiles, Area, Info);
}

void TMicroTilesRepaintOptimizer::LayerUpdateHandler(TObject*, TCustomLayer* Layer) {
  // A flagged layer is already queued, so repeated updates between two passes cost one
  // measurement.
  if (!FEnabled || !Layer || (Layer->LayerOptions() & LOB_INVALID)) return;
  Layer->SetInvalidFlag(true);
  FInvalidLayers.push_back(Layer);
}

void TMicroTilesRepaintOptimizer::LayerListNotify(TCustomLayer* Layer, TLayerListNotification Action) {
  if (Action == lnCleared) {
    FOldTiles.clear();
    FInvalidLayers.clear();
    Reset();
    return;
  }
  if (!Layer) return;
  if (Action == lnLayerDeleted) {
    // The area the layer covered is repainted without it.
    if (auto it = FOldTiles.find(Layer); it != FOldTiles.end()) {
      // The tiles go into the forced set because the layer leaves the queue below, and
      // UpdatesAvailable looks only at the queue and the forced set.
      MicroTilesUnion(FForcedInvalidTiles, it->second);
      FOldTiles.erase(it);
    }
    FInvalidLayers.erase(std::remove(FInvalidLayers.begin(), FInvalidLayers.end(), Layer), FInvalidLayers.end());
  } else {
    LayerUpdateHandler(nullptr, Layer);
  }
}

// A hidden layer adds no tiles, so hiding one invalidates just the area it covered before.
void TMicroTilesRepaintOptimizer::MeasureLayer(TCustomLayer* Layer, TMicroTiles& Tiles) {
  MicroTilesSetSize(Tiles, FBufferBounds);
  if (!FBuffer || !Layer->Visible()) return;
  FBuffer->BeginMeasuring([this, &Tiles](TObject*, const TRect& Area, uint32_t Info) { AddArea(Tiles, Area, Info); });
  try {
    Layer->Paint(FBuffer);
  } catch (...) {
    // Without this, a throwing Paint would leave the buffer measuring, with a callback still bound
    // to Tiles.
    FBuffer->EndMeasuring();
    throw;
  }
  FBuffer->EndMeasuring();
}

void TMicroTilesRepaintOptimizer::PerformOptimization() {
  // Read once, so a level change further down affects the next pass and not this one.
  const bool whole = FPerformanceLevel > 0;
  for (TCustomLayer* layer : FInvalidLayers) {
    MeasureLayer(layer, FWorkingTiles);
    auto it = FOldTiles.find(layer);
    if (it != FOldTiles.end()) MicroTilesUnion(FInvalidTiles, it->second, whole);
    MicroTilesUnion(FInvalidTiles, FWorkingTiles, whole);
    FOldTiles[layer] = FWorkingTiles;
    // Cleared only after measuring: an update the layer raises while painting is ignored, where
    // queuing it would grow FInvalidLayers during this loop.
    layer->SetInvalidFlag(false);
  }
  FInvalidLayers.clear();
  MicroTilesCalcRects(FInvalidTiles, FInvalidRects, false, whole);
  MicroTilesCalcRects(FForcedInvalidTiles, FInvalidRects, false, whole);
  MicroTilesClear(FInvalidTiles);
  MicroTilesClear(FForcedInvalidTiles);

  if (FAdaptiveMode && FPerformanceLevel > 0) {
    const int64_t now = Clock();
    // A penalty at 5000 ms with FTimeDelta raised to 1250 sets FNextCheck to 6250; a pass at 6300
    // lowers the level and sets the next check to 7300.
    if (now > FNextCheck) {
      --FPerformanceLevel;
      FTimeDelta = 1000;
      FNextCheck = now + FTimeDelta;
    } else if (FOldInvalidRectsCount - FInvalidRects->Count() > 10) {
      --FPerformanceLevel;
    }
  }
  // At the top level repainting everything is cheaper than the list.
  if (FPerformanceLevel >= 2) FInvalidRects->Clear();
}

void TMicroTilesRepaintOptimizer::BeginPaintBuffer() {
  if (FAdaptiveMode) FPaintStart = Clock();
}

void TMicroTilesRepaintOptimizer::EndPaintBuffer() {
  if (!FAdaptiveMode) return;
  const int64_t now = Clock();
  const int64_t elapsed = now - FPaintStart;
  if (FInvalidRects->Count() == 0) {
    FElapsedTimeForFullSceneRepaint = elapsed;
  } else if (elapsed > FElapsedTimeForFullSceneRepaint) {
    FPerformanceLevel = std::min(FPerformanceLevel + 1, 2);
    // Each penalty lengthens the wait before the level may drop by 250 ms, up to 5000; a fast
    // enough paint shortens it by 1000, but not below 1000.
    FTimeDelta = std::min<int64_t>(FTimeDelta + 250, 5000);
    FElapsedTimeOnLastPenalty = elapsed;
    FOldInvalidRectsCount = FInvalidRects->Count();
    FNextCheck = now + FTimeDelta;
  } else {
    FTimeDelta = std::max<int64_t>(FTimeDelta - 1000, 1000);
  }
}

void TMicroTilesRepaintOptimizer::SetAdaptiveMode(bool Value) {
  if (FAdaptiveMode == Value) return;
  FAdaptiveMode = Value;
  // Only adaptive passes lower the level, so it would otherwise stay raised.
  if (!Value) FPerformanceLevel = 0;
}

// The pointer refers to the stored entry, which later passes overwrite in place and which goes
// away when the layer is deleted or the list cleared.
const TMicroTiles* TMicroTilesRepaintOptimizer::LayerTiles(TCustomLayer* Layer) const {
  const auto it = FOldTiles.find(Layer);
  return it == FOldTiles.end() ? nullptr : &it->second;
}
