// "colorcorrection": the channel offsets "red", "green", "blue".
#pragma once

#include "effects/BitmapFX.ColorCorrection.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

// The overrides extend the base serializer's results with three signed integers; no range is
// checked here, so values reach the parameter object's setters as read.
class TFXColorCorrectionJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXColorCorrectionJSONSerializer, "colorcorrection", TFXColorCorrection)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
