// "collage": whether the untouched input is the first layer, and how layers combine.
#pragma once

#include "effects/BitmapFX.Collage.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXCollageJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXCollageJSONSerializer, "collage", TFXCollage)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
