// "overlay": the overlay items (files, alignment, scale reference, transformation, blend
// operation) and whether overlays are turned upright by their EXIF orientation. A node
// without "items" holds no overlay.
#pragma once

#include "effects/BitmapFX.JSONSerializer.Imp.h"
#include "effects/BitmapFX.Overlay.Imp.h"

class TFXOverlayJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXOverlayJSONSerializer, "overlay", TFXOverlay)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};

// One item object read into a new item, and written.
IPtr<IOverlayItem> OverlayItemFromJSON(const IPtr<IJsonObject>& JSON);
IPtr<IJsonObject> OverlayItemToJSON(const IPtr<IOverlayItem>& Item);
