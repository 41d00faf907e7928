// "histogramcorrection": the "blackpoint" and "whitepoint" colours, the
// "channelcombinemode" and the list of "channels".
#pragma once

#include "effects/BitmapFX.HistogramCorrection.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXHistogramCorrectionJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXHistogramCorrectionJSONSerializer, "histogramcorrection", TFXHistogramCorrection)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};
