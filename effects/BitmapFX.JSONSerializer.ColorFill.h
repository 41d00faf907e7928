// "colorfill": "considertransparency" and the "fillcolor".
#pragma once

#include "effects/BitmapFX.ColorFill.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

// Both overrides call the base serializer first and touch the fill parameters only when it
// succeeds and the node offers them.
class TFXColorFillJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXColorFillJSONSerializer, "colorfill", TFXColorFill)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
