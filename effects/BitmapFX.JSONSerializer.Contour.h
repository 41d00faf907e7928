// "contour" and "glow": band colour, where the band lies, the shape's opacity and the width.
#pragma once

#include "effects/BitmapFX.Contour.Imp.h"
#include "effects/BitmapFX.Glow.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXContourJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXContourJSONSerializer, "contour", TFXContour)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};

class TFXGlowJSONSerializer : public TFXContourJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXGlowJSONSerializer, "glow", TFXGlow)
};

// "inner", "outer", "both"; reading takes any other text as the outer band.
std::string ContourTypeToJSONName(TContourType T);
TContourType JSONNameToContourType(const std::string& Name);
