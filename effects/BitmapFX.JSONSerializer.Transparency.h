// "transparency": the factor "masteralpha" (unsigned; a missing key hides the picture).
#pragma once

#include "effects/BitmapFX.Transparency.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXTransparencyJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXTransparencyJSONSerializer, "transparency", TFXTransparency)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
