// "gammacorrection": the gammas "blue", "green", "red" and the flags "inverted" and "linked" (a bare node has gamma 0, which gives white).
#pragma once

#include "effects/BitmapFX.GammaCorrection.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXGammaCorrectionJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXGammaCorrectionJSONSerializer, "gammacorrection", TFXGammaCorrection)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
