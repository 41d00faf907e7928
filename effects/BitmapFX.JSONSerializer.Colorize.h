// "colorize": "colorize", "hue", "saturation" and "lightness".
#pragma once

#include "effects/BitmapFX.Colorize.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

// Both overrides delegate to the base serializer first, then handle one Boolean and three
// integers, with no range check here.
class TFXColorizeJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXColorizeJSONSerializer, "colorize", TFXColorize)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
