// "blur": the strength "factor" (a missing key is 0).
#pragma once

#include "effects/BitmapFX.Blur.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

// Both overrides run the base serializer first and then handle only "factor"; a failure in the
// base ends the call with false.
class TFXBlurJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXBlurJSONSerializer, "blur", TFXBlur)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
