// "mirror", "mirrorh" and "mirrorv": the mirror type.
#pragma once

#include "effects/BitmapFX.JSONSerializer.Imp.h"
#include "effects/BitmapFX.Mirror.Imp.h"

// The serializers for "mirrorh" and "mirrorv" below inherit both methods, so a change to the keys
// read or written here reaches all three ids.
class TFXMirrorJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXMirrorJSONSerializer, "mirror", TFXMirror)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};

// Overrides neither method; the macro line names the id and effect class, and reading and writing
// come from the parent.
class TFXMirrorHJSONSerializer : public TFXMirrorJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXMirrorHJSONSerializer, "mirrorh", TFXMirrorH)
};

class TFXMirrorVJSONSerializer : public TFXMirrorJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXMirrorVJSONSerializer, "mirrorv", TFXMirrorV)
};

TMirrorType JSONNameToMirrorType(const std::string& Name);
std::string MirrorTypeToJSONName(TMirrorType T);
