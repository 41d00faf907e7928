// "frame": the description file, its name, the distance, scaling and background settings.
#pragma once

#include "effects/BitmapFX.Frame.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXFrameJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXFrameJSONSerializer, "frame", TFXFrame)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
