// "border": the per-side "size", "style", "complex", the colours "startcolor" and
// "endcolor", the "gradientdirection", the "simplesize" and the "stipplerepeatcount". A bare
// node is a plain centre-gradient border of 0 cm.
#pragma once

#include "effects/BitmapFX.Border.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXBorderJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXBorderJSONSerializer, "border", TFXBorder)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
