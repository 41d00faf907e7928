/*
 * Fills, stores and restores the record of geometric parameters. New records start from neutral
 * values, and the stream and JSON functions convert every field both ways. Stream reading accepts
 * a legacy inline form and several sub-chunk versions, so the order of the reads is the format and
 * has to match the writer. Stream errors come back as false, and unknown scale modes become
 * stretch in both forms.
 */
#include "effects/BitmapFX.TransformationData.h"

#include "effects/BitmapFX.JSONSerializer.Imp.h"

// Sets up a record that changes nothing: no turn, no offset, no skew, full size, with the rotation
// centre at 0.5, the middle of each side.
TTransformationData TTransformationData::Create(const IPtr<IUnitSystem>& RotUnitSystem,
                                                const IPtr<IUnitSystem>& RotCenterUnitSystem,
                                                const IPtr<IUnitSystem>& TranslationUnitSystem,
                                                const IPtr<IUnitSystem>& ScaleUnitSystem,
                                                const IPtr<IUnitSystem>& SkewUnitSystem) {
  TTransformationData d;
  d.RotAngle = TUnitValue::Create(RotUnitSystem, 0, utDegree, 0);
  d.RandomRotAngle = TUnitValue::Create(RotUnitSystem, 0, utDegree, 0);
  d.RotCenterX = TUnitValue::Create(RotCenterUnitSystem, 0.5f, utPercent, 0);
  d.RotCenterY = TUnitValue::Create(RotCenterUnitSystem, 0.5f, utPercent, 0);
  d.TransX = TUnitValue::Create(TranslationUnitSystem, 0, utCentimeter, 0);
  d.TransY = TUnitValue::Create(TranslationUnitSystem, 0, utCentimeter, 0);
  // Each scale axis is created as 5 cm and then given 1.0 as its percent value, so 5 cm stands for
  // the full size. ScaleGrowthPixels subtracts the same 5 cm, so changing it here alone would
  // shift relative scaling.
  d.ScaleX = TUnitValue::Create(ScaleUnitSystem, 5, utCentimeter, 0);
  d.ScaleX.SetStoredValue(1.0f, 0, utPercent, false);
  d.ScaleY = TUnitValue::Create(ScaleUnitSystem, 5, utCentimeter, 0);
  d.ScaleY.SetStoredValue(1.0f, 0, utPercent, false);
  d.SkewX = TUnitValue::Create(SkewUnitSystem, 0, utMillimeter, 0);
  d.SkewY = TUnitValue::Create(SkewUnitSystem, 0, utMillimeter, 0);
  return d;
}

TTransformationData TTransformationData::CreateDefault() {
  const TPixelUnitSystems& u = PixelUnitSystems();
  return Create(u.Angle, u.Percent, u.LengthWithPixelAndDefaultPercentAndPixelConversion,
                u.LengthWithPixelAndDefaultPercentAndPixelConversion, u.LengthWithPixelAbsPixelAndAngle);
}

// Writes the fields in the order LoadFromStream expects for version 3, which no longer carries a
// type byte.
bool TTransformationData::SaveToStream(const IPtr<IDNFStream>& DNF) const {
  bool open = false;
  try {
    DNF->BeginSubChunk(3);
    open = true;
    bool ok = true;
    // The save call stands before "&& ok", so the remaining values are still written after one
    // fails and the layout stays complete.
    for (const TUnitValue* v : {&TransX, &TransY, &RotAngle, &RandomRotAngle, &RotCenterX, &RotCenterY, &ScaleX, &ScaleY})
      ok = v->SaveToStream(DNF) && ok;
    DNF->WriteByte(ScaleOptions);
    DNF->WriteInteger(int32_t(ScaleMode));
    ok = SkewX.SaveToStream(DNF) && ok;
    ok = SkewY.SaveToStream(DNF) && ok;
    // Reset first, so that an exception from EndSubChunk is not answered with a second close.
    open = false;
    DNF->EndSubChunk();
    return ok;
  } catch (...) {
    if (open) {
      try {
        DNF->EndSubChunk();
      } catch (...) {
      }
    }
    return false;
  }
}

namespace {
// Guards the enum against stored numbers outside 0..3: both -1 and 4 become smStretch.
TScaleMode ModeOf(int32_t V) { return V >= 0 && V <= int32_t(smProportionalCrop) ? TScaleMode(V) : smStretch; }
}  // namespace

bool TTransformationData::LoadFromStream(const IPtr<IDNFStream>& DNF, bool Legacy, bool AssumeOverlay,
                                         int32_t& Transformationtype, bool& ScaleFromBounds) {
  // The flags are or-ed in further down, so old ones have to go first. The other fields keep their
  // values until they are read, and a failed load can leave the record partly replaced.
  ScaleOptions = 0;
  // Stays false in the legacy branch, because that sub-chunk belongs to the caller, who also skips
  // it after an error.
  bool open = false;
  try {
    if (Legacy) {
      if (AssumeOverlay) {
        Transformationtype = -1;
      } else {
        // The type takes one byte of a four-byte slot; the overlay form has no such slot.
        Transformationtype = DNF->ReadByte();
        DNF->Skip(3);
      }
      float f[10];
      for (float& v : f) v = DNF->ReadSingle();
      TransX.SetStoredValue(f[0], 0, utCentimeter, true);
      TransY.SetStoredValue(f[1], 0, utCentimeter, true);
      RotAngle.SetStoredValue(f[2], 0, utDegree, true);
      RandomRotAngle.SetStoredValue(f[3], 0, utDegree, true);
      RotCenterX.SetStoredValue(f[4], 0, utPercent, true);
      RotCenterY.SetStoredValue(f[5], 0, utPercent, true);
      // Each scale axis is stored twice, as percent in f[6] and f[7] and as centimetres in f[8]
      // and f[9]. The byte tested below decides whether the pair is converted to percent.
      ScaleX.SetStoredValue(f[6], 0, utPercent, true);
      ScaleY.SetStoredValue(f[7], 0, utPercent, true);
      ScaleX.SetStoredValue(f[8], 0, utCentimeter, true);
      ScaleY.SetStoredValue(f[9], 0, utCentimeter, true);
      if (DNF->ReadBool()) ScaleOptions |= ScaleOpt(soRelative);
      ScaleMode = smStretch;
      if (AssumeOverlay) {
        ScaleFromBounds = DNF->ReadBool();
        if (DNF->ReadBool()) ScaleMode = smProportional;
      }
      if (DNF->ReadByte() == 0) {
        ScaleX.ConvertInplace(utPercent, 0);
        ScaleY.ConvertInplace(utPercent, 0);
      }
      if (!AssumeOverlay) {
        // These bytes and the two numbers have no field here and are read only to move past them.
        DNF->Skip(2);
        DNF->ReadSingle();
        DNF->ReadSingle();
      }
      // The legacy form has no skew, so it is reset rather than left at whatever the record held
      // before.
      SkewX.SetStoredValue(0, 0, utDegree, true);
      SkewY.SetStoredValue(0, 0, utDegree, true);
      return true;
    }
    int32_t v = 0;
    DNF->BeginReadSubChunk(v);
    open = true;
    // Up to version 2 the type comes first in the data. From version 3 on the caller stores it
    // itself and gets -1 here.
    Transformationtype = v <= 2 ? int32_t(DNF->ReadByte()) : -1;
    bool ok = true;
    for (TUnitValue* u : {&TransX, &TransY, &RotAngle, &RandomRotAngle, &RotCenterX, &RotCenterY, &ScaleX, &ScaleY})
      ok = u->LoadFromStream(DNF) && ok;
    // Versions 0 and 1 hold just the relative flag as a Boolean. Later ones hold the option byte,
    // where the mask keeps the two known bits: 7 becomes 3.
    if (v < 2) {
      if (DNF->ReadBool()) ScaleOptions |= ScaleOpt(soRelative);
    } else {
      ScaleOptions = TScaleOptions(DNF->ReadByte() & 3);
    }
    // Version 0 has no mode, so ScaleMode keeps the value it had before loading.
    if (v > 0) ScaleMode = ModeOf(DNF->ReadInteger());
    ok = SkewX.LoadFromStream(DNF) && ok;
    ok = SkewY.LoadFromStream(DNF) && ok;
    open = false;
    DNF->SkipSubChunk();
    return ok;
  } catch (...) {
    if (open) {
      try {
        DNF->SkipSubChunk();
      } catch (...) {
      }
    }
    return false;
  }
}

// The names must stay in step with JSONNameToScaleMode, which reads them back.
std::string ScaleModeToJSONName(TScaleMode M) {
  switch (M) {
    case smProportional: return "proportional";
    case smProportionalMax: return "proportionalmax";
    case smProportionalCrop: return "proportionalcrop";
    default: return "stretch";
  }
}

// Compares in lower case, so "ProportionalMax" is found too; an unknown or empty name gives
// smStretch.
TScaleMode JSONNameToScaleMode(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "proportional") return smProportional;
  if (n == "proportionalmax") return smProportionalMax;
  if (n == "proportionalcrop") return smProportionalCrop;
  return smStretch;
}

// Splits the option bits into two Booleans. The keys, including the mixed-case invertIfPortrait,
// are spelled exactly as LoadFromJSON asks for them.
void TTransformationData::SaveToJSON(const IPtr<IJsonObject>& JSON) const {
  TJsonTableString* o = JSON->AsObject();
  o->PutO("randomrotangle", UnitValueToJSON(RandomRotAngle));
  o->PutO("rotangle", UnitValueToJSON(RotAngle));
  o->PutO("rotcenterx", UnitValueToJSON(RotCenterX));
  o->PutO("rotcentery", UnitValueToJSON(RotCenterY));
  o->PutB("scalerelative", (ScaleOptions & ScaleOpt(soRelative)) != 0);
  o->PutB("invertIfPortrait", (ScaleOptions & ScaleOpt(soInvertIfPortrait)) != 0);
  o->PutS("scalemode", ScaleModeToJSONName(ScaleMode));
  o->PutO("scalex", UnitValueToJSON(ScaleX));
  o->PutO("scaley", UnitValueToJSON(ScaleY));
  o->PutO("skewx", UnitValueToJSON(SkewX));
  o->PutO("skewy", UnitValueToJSON(SkewY));
  o->PutO("transx", UnitValueToJSON(TransX));
  o->PutO("transy", UnitValueToJSON(TransY));
}

TTransformationData TTransformationData::LoadFromJSON(const IPtr<IJsonObject>& JSON, const TTransformationData& Def) {
  TTransformationData d = Def;
  // The options do not inherit from Def: if Def is relative and the JSON lacks scalerelative, the
  // result is not relative. The same holds for the mode, whose fallback is stretch, while the unit
  // values fall back to those of Def.
  d.ScaleOptions = 0;
  d.RandomRotAngle = ReadJSONUnitValue(JSON, "randomrotangle", Def.RandomRotAngle);
  d.RotAngle = ReadJSONUnitValue(JSON, "rotangle", Def.RotAngle);
  d.RotCenterX = ReadJSONUnitValue(JSON, "rotcenterx", Def.RotCenterX);
  d.RotCenterY = ReadJSONUnitValue(JSON, "rotcentery", Def.RotCenterY);
  if (ReadJSONBoolean(JSON, "scalerelative", false)) d.ScaleOptions |= ScaleOpt(soRelative);
  if (ReadJSONBoolean(JSON, "invertIfPortrait", false)) d.ScaleOptions |= ScaleOpt(soInvertIfPortrait);
  d.ScaleMode = JSONNameToScaleMode(ReadJSONString(JSON, "scalemode", "stretch"));
  d.ScaleX = ReadJSONUnitValue(JSON, "scalex", Def.ScaleX);
  d.ScaleY = ReadJSONUnitValue(JSON, "scaley", Def.ScaleY);
  d.SkewX = ReadJSONUnitValue(JSON, "skewx", Def.SkewX);
  d.SkewY = ReadJSONUnitValue(JSON, "skewy", Def.SkewY);
  d.TransX = ReadJSONUnitValue(JSON, "transx", Def.TransX);
  d.TransY = ReadJSONUnitValue(JSON, "transy", Def.TransY);
  return d;
}
