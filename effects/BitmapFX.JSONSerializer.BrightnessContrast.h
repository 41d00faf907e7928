// "brightnesscontrast": "brightness" and "contrast" in units of 100 %.
#pragma once

#include "effects/BitmapFX.BrightnessContrast.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

// Values pass through unscaled in both directions, so a brightness of 25 % is 0.25 in the JSON as
// well as in the parameter object.
class TFXBrightnessContrastJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXBrightnessContrastJSONSerializer, "brightnesscontrast", TFXBrightnessContrast)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
