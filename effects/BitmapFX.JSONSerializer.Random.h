// "random": only the keys every node carries.
#pragma once

#include "effects/BitmapFX.JSONSerializer.Imp.h"
#include "effects/BitmapFX.Random.Imp.h"

class TFXRandomJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXRandomJSONSerializer, "random", TFXRandom)
};
