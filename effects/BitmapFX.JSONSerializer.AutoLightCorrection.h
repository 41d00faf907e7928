// "autolight": only the keys every node carries.
#pragma once

#include "effects/BitmapFX.AutoLightCorrection.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXAutoLightCorrectionJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXAutoLightCorrectionJSONSerializer, "autolight", TFXAutoLightCorrection)
};
