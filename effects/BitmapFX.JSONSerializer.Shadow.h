// "shadow": distance, angle, size, the colour bytes and whether the picture's own colours
// are kept.
#pragma once

#include "effects/BitmapFX.JSONSerializer.Imp.h"
#include "effects/BitmapFX.Shadow.Imp.h"

class TFXShadowJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXShadowJSONSerializer, "shadow", TFXShadow)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
