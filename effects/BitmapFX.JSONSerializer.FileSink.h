// "filesink" and "staticfilesink": the target file, its format and options, whether it is
// written, and the output resolution the apply task reads.
#pragma once

#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

class TFXFileSinkJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXFileSinkJSONSerializer, "filesink", TFXFileSink)
  // Raises EBitmapFXJSONValue (a failed node) for a "resolution" that is not positive or
  // beyond any device.
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;

 protected:
  std::string NodeType() override { return "sink"; }
};

class TFXStaticFileSinkJSONSerializer : public TFXFileSinkJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXStaticFileSinkJSONSerializer, "staticfilesink", TFXStaticFileSink)
};
