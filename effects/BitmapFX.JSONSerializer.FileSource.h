// "filesource", "staticfilesource" and "plenwickfilesource": the photo's name and whether it
// is turned upright by its EXIF orientation.
#pragma once

#include "effects/BitmapFX.FileSource.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

// The two classes below inherit both methods unchanged. The base routines ask the virtual
// GetClassGuid and GetJSONID, which the macro overrides in each class, so the same code creates
// and names the right kind of source.
class TFXFileSourceJSONSerializer : public TBitmapFXJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXFileSourceJSONSerializer, "filesource", TFXFileSource)
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;

 protected:
  // The base Serialize writes this under "type"; the derived sources inherit it and also say
  // "source".
  std::string NodeType() override { return "source"; }
};

class TFXStaticFileSourceJSONSerializer : public TFXFileSourceJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXStaticFileSourceJSONSerializer, "staticfilesource", TFXStaticFileSource)
};

class TFXPlenwickFileSourceJSONSerializer : public TFXFileSourceJSONSerializer {
 public:
  PWK_FXJSON_SERIALIZER(TFXPlenwickFileSourceJSONSerializer, "plenwickfilesource", TFXPlenwickFileSource)
};
