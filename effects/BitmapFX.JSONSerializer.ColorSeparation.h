// "colorseparation": only the keys every node carries.
#pragma once

#include "effects/BitmapFX.ColorSeparation.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXColorSeparationJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXColorSeparationJSONSerializer, "colorseparation", TFXColorSeparation)
};
