/*
 * Translates a file sink's target, format options and resolution to and from JSON, for the static
 * sink as well, which inherits both methods. The options are kept as text in the parameter object
 * but appear as a JSON value in the output.
 */
#include "effects/BitmapFX.JSONSerializer.FileSink.h"

bool TFXFileSinkJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXFileSinkProperty> p = FXParameters<IFXFileSinkProperty>(Fx);
  if (!p) return true;
  p->SetTargetFileName(ReadJSONString(JSON, "targetfilename", std::string()));
  p->SetTargetFormat(ReadJSONString(JSON, "targetformat", std::string()));
  std::string options = "{}";
  if (JSONHasKey(JSON, "targetformatoptions")) {
    IPtr<IJsonObject> o = ReadJSONObject(JSON, "targetformatoptions", nullptr);
    // An object is stored as its JSON text, another value as its string form, and a key without a
    // value as empty text; only a missing key gives "{}".
    options = !o ? std::string() : o->GetDataType() == stObject ? o->AsJSon(false, true) : o->AsString();
  }
  p->SetTargetFormatOptions(options);
  p->SetWriteOutput(ReadJSONBoolean(JSON, "writeoutput", true));
  // The apply task divides by this resolution when it chooses the walk's DPI.
  const double r = ReadJSONDouble(JSON, "resolution", 96.0);
  // Written as negated comparisons so that NaN is rejected too; the float test catches a tiny
  // positive double, such as 1e-60, that becomes 0 when narrowed.
  if (!(r > 0) || !(r <= BitmapFXMaxDPI) || float(r) <= 0)
    throw EBitmapFXJSONValue("\"resolution\" is not a usable resolution");
  p->SetResolution(float(r));
  p->SetAutoResolution(ReadJSONBoolean(JSON, "autoresolution", true));
  return true;
}

bool TFXFileSinkJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXFileSinkProperty> p = FXParameters<IFXFileSinkProperty>(AFx);
  if (!ok || !p) return ok;
  TJsonTableString* o = JSON->AsObject();
  o->PutS("targetfilename", p->GetTargetFileName());
  o->PutS("targetformat", p->GetTargetFormat());
  // The stored text goes out as the value it parses to (nothing when it does not parse).
  o->PutO("targetformatoptions", ParseJSONText(p->GetTargetFormatOptions()));
  o->PutB("writeoutput", p->GetWriteOutput());
  o->PutD("resolution", double(p->GetResolution()));
  o->PutB("autoresolution", p->GetAutoResolution());
  return true;
}
