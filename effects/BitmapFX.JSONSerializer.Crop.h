// "crop": the cropped sides, the margins, the offset and the kept rotation angle.
#pragma once

#include "effects/BitmapFX.Crop.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXCropJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXCropJSONSerializer, "crop", TFXCrop)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
