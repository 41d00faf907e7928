// "sharpen": the master alpha "sharpenvalue" of the sharpened copy.
#pragma once

#include "effects/BitmapFX.Sharpen.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXSharpenJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXSharpenJSONSerializer, "sharpen", TFXSharpen)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
