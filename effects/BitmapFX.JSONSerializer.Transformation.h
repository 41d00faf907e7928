// "transformation" (read also as "scaling", "offset" and "skew") and "rotation": the
// transformation-data keys and the type; the rotation adds "cropstretchinnerrect". The JSON
// id never chooses the type: an "offset" node without "transformationtype" translates, and so
// does a "skew" node.
#pragma once

#include "effects/BitmapFX.JSONSerializer.Imp.h"
#include "effects/BitmapFX.Rotation.Imp.h"
#include "effects/BitmapFX.Transformation.Imp.h"

class TFXTransformationJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXTransformationJSONSerializer, "transformation", TFXTransformation)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};

class TFXScalingJSONSerializer : public TFXTransformationJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXScalingJSONSerializer, "scaling", TFXTransformation)
};

class TFXTranslationJSONSerializer : public TFXTransformationJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXTranslationJSONSerializer, "offset", TFXTransformation)
};

class TFXSkewJSONSerializer : public TFXTransformationJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXSkewJSONSerializer, "skew", TFXTransformation)
};

class TFXRotationJSONSerializer : public TFXTransformationJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXRotationJSONSerializer, "rotation", TFXRotation)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
};

TTransformationType JSONNameToTransformationType(const std::string& Name);
std::string TransformationTypeToJSONName(TTransformationType T);
