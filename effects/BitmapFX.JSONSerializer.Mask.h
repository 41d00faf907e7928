// "mask": the mask file, inversion, the picture as its own mask, and the channel read.
#pragma once

#include "effects/BitmapFX.JSONSerializer.Imp.h"
#include "effects/BitmapFX.Mask.Imp.h"

std::string MaskChannelToJSONName(TMaskChannel C);
// Any name but "green", "blue" and "alpha" (compared in lower case) reads as mcRed.
TMaskChannel JSONNameToMaskChannel(const std::string& Name);

class TFXMaskJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXMaskJSONSerializer, "mask", TFXMask)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
