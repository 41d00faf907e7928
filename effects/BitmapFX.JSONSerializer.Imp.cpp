/*
 * Holds the shared half of effect serialization: creating an effect from a node, writing the
 * common keys, and converting names, numbers and unit values. Derived serializers call the base
 * method first, then use the reading routines on their own keys. Those routines look a key up
 * through Member, which separates an absent key (the caller's default) from a JSON null (zero,
 * false, empty or nil). Numbers that do not fit raise EBitmapFXJSONValue, while unknown names of
 * qualities, blend operations and alignments fall back to a default.
 */
#include "effects/BitmapFX.JSONSerializer.Imp.h"

#include <cmath>
#include <limits>
#include <vector>

#include "framework/InterfaceFactory.h"

// The factory may be nil after this; Deserialize then returns false, while Serialize does not need
// it.
TBitmapFXJSONSerializer::TBitmapFXJSONSerializer()
    : FFactory(Supports<IBitmapFXFactory>(GetInterfaceFactory()->TryCreateInterface(IBitmapFXFactory::IID, HInstance))) {}

// The effect has to exist before the keys are read, because its own DPI is the default for "dpi".
// GetClassGuid is virtual, so the derived class decides which effect is made.
bool TBitmapFXJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  Fx = nullptr;
  if (!FFactory || !FFactory->CreateBitmapFX(GetClassGuid(), Fx) || !Fx) {
    Fx = nullptr;
    return false;
  }
  // Every length the effect converts is multiplied or divided by the DPI: one that is not
  // positive, or beyond any device, would turn sizes into infinities or zero divisions.
  const double dpi = ReadJSONDouble(JSON, "dpi", Fx->GetDPI());
  // The negated comparisons also catch NaN, which fails both. The last test catches a positive
  // double that becomes zero as a float, such as 1e-50. A null "dpi" reads as 0 and is refused
  // too.
  if (!(dpi > 0) || !(dpi <= BitmapFXMaxDPI) || float(dpi) <= 0)
    throw EBitmapFXJSONValue("\"dpi\" is not a usable resolution");
  Fx->SetDPI(float(dpi));
  Fx->SetQuality(JSONNameToQuality(ReadJSONString(JSON, "quality", "nonrealtime")));
  if (IPtr<IItemEnabled> e = Supports<IItemEnabled>(Fx)) e->SetEnabled(ReadJSONBoolean(JSON, "enabled", true));
  return true;
}

// A nil AFx is accepted and described by defaults: 72 dpi and "nonrealtime".
bool TBitmapFXJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  JSON = TJsonObject::Create(stObject);
  TJsonTableString* o = JSON->AsObject();
  o->PutS("id", GetJSONID());
  o->PutS("type", NodeType());
  o->PutD("dpi", AFx ? double(AFx->GetDPI()) : 72.0);
  o->PutS("quality", QualityToJSONName(AFx ? AFx->GetQuality() : fxqNonRealtime));
  IPtr<IItemEnabled> e = Supports<IItemEnabled>(AFx);
  o->PutB("enabled", e ? e->GetEnabled() : true);
  return true;
}

// ---- Name tables ---------------------------------------------------------------------------

namespace {
// The enum's number is the index into each of these tables, for writing and for reading, so a new
// name must stand at its enum value's position.
const char* const BlendOpNames[] = {"opaque", "merge", "blend", "add", "subtract", "minimum", "maximum"};
const char* const AlignmentNames[] = {"lefttop",    "centertop",   "righttop",     "leftcenter",  "center",
                                      "rightcenter", "leftbottom", "centerbottom", "rightbottom", "stretch"};
const char* const UnitNames[] = {"cm", "mm", "m", "inch", "px", "pct", "dpi", "deg", "rad", "cycles", "ncpx"};
constexpr int UnitCount = int(sizeof(UnitNames) / sizeof(UnitNames[0]));
}  // namespace

// Only the bytes A to Z change, whatever the locale; bytes of a multi-byte character pass through
// as they are.
std::string JSONLowerCase(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return S;
}

std::string QualityToJSONName(TFXQuality Q) { return Q == fxqPreview ? "preview" : "nonrealtime"; }
TFXQuality JSONNameToQuality(const std::string& Name) {
  return JSONLowerCase(Name) == "preview" ? fxqPreview : fxqNonRealtime;
}

// A value past the table is written as "merge", the same operation the reader picks for an unknown
// name.
std::string BlendOpToJSONName(TFXBlendOp Op) { return Op < FXBlendOpCount ? BlendOpNames[Op] : "merge"; }
TFXBlendOp JSONNameToBlendOp(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  for (uint8_t i = 0; i < FXBlendOpCount; ++i)
    if (n == BlendOpNames[i]) return TFXBlendOp(i);
  return fboMerge;
}

std::string PicAlignmentToJSONName(TPicAlignment A) { return A <= paStretch ? AlignmentNames[A] : "center"; }
TPicAlignment JSONNameToPicAlignment(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  for (int i = 0; i <= int(paStretch); ++i)
    if (n == AlignmentNames[i]) return TPicAlignment(i);
  return paCenter;
}

std::string UnitTypeToJSONName(TUnitType AUnit) { return int(AUnit) < UnitCount ? UnitNames[AUnit] : std::string(); }
// Unlike the other name lookups this one has no fallback, as a guessed unit would change the size
// a number means. AUnit is left untouched when the result is false.
bool JSONNameToUnitType(const std::string& Name, TUnitType& AUnit) {
  const std::string n = JSONLowerCase(Name);
  for (int i = 0; i < UnitCount; ++i)
    if (n == UnitNames[i]) {
      AUnit = TUnitType(i);
      return true;
    }
  return false;
}

// ---- Reading routines ----------------------------------------------------------------------

namespace {
// The member under K; false when J is no object or has no such member (a JSON null member
// is present with a nil value).
bool Member(const IPtr<IJsonObject>& J, std::string_view K, IPtr<IJsonObject>& V) {
  V = nullptr;
  if (!J) return false;
  TJsonTableString* o = J->AsObject();
  return o && o->Find(K, V);
}

// The member as a whole number by the library's conversion (a fraction rounds, a text is
// parsed). A number past the 64-bit range (1e400 is infinite once parsed) would saturate
// into a value the recipe never held, -1 once cut to 32 bits, so it is refused instead.
int64_t ToInteger(const IPtr<IJsonObject>& V, std::string_view What) {
  if (V->GetDataType() == stDouble) {
    const double d = V->AsDouble();
    // The upper bound is exclusive because 2^63 is a valid double but one more than the largest
    // int64_t. NaN fails both comparisons and is refused as well.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
      throw EBitmapFXJSONValue("\"" + std::string(What) + "\" is no whole number");
  }
  return V->AsInteger();
}

float ToSingle(double D, std::string_view What) {
  // 1e39 becomes infinite here and is refused, while a number too small for a float, such as
  // 1e-50, becomes 0 and is accepted.
  const float f = float(D);
  if (!std::isfinite(f)) throw EBitmapFXJSONValue("\"" + std::string(What) + "\" is no 32-bit number");
  return f;
}
}  // namespace

bool JSONHasKey(const IPtr<IJsonObject>& J, std::string_view K) {
  IPtr<IJsonObject> v;
  return Member(J, K, v);
}

bool ReadJSONBoolean(const IPtr<IJsonObject>& J, std::string_view K, bool Default) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v)) return Default;
  // A null member counts as present, so it gives false even when Default is true: "enabled": null
  // disables an effect.
  return v ? v->AsBoolean() : false;
}

int32_t ReadJSONInteger(const IPtr<IJsonObject>& J, std::string_view K, int32_t Default) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v)) return Default;
  // The unsigned casts keep the low 32 bits, so both -1 and 4294967295 come back as -1.
  return v ? int32_t(uint32_t(uint64_t(ToInteger(v, K)))) : 0;
}

uint32_t ReadJSONInteger(const IPtr<IJsonObject>& J, std::string_view K, uint32_t Default) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v)) return Default;
  // A negative number wraps: -1 gives 4294967295, which lets a colour stored as a signed number
  // keep its bits.
  return v ? uint32_t(uint64_t(ToInteger(v, K))) : 0;
}

float ReadJSONSingle(const IPtr<IJsonObject>& J, std::string_view K, float Default) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v)) return Default;
  return v ? ToSingle(v->AsDouble(), K) : 0.0f;
}

double ReadJSONDouble(const IPtr<IJsonObject>& J, std::string_view K, double Default) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v)) return Default;
  return v ? v->AsDouble() : 0.0;
}

std::string ReadJSONString(const IPtr<IJsonObject>& J, std::string_view K, const std::string& Default) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v)) return Default;
  return v ? v->AsString() : std::string();
}

IPtr<IJsonObject> ReadJSONObject(const IPtr<IJsonObject>& J, std::string_view K, const IPtr<IJsonObject>& Default) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v)) return Default;
  return v;
}

// The result is a plain pointer that holds no reference, so J must stay alive while the array is
// used.
TJsonArray* ReadJSONArray(const IPtr<IJsonObject>& J, std::string_view K) {
  IPtr<IJsonObject> v;
  if (!Member(J, K, v) || !v) return nullptr;
  return v->AsArray();
}

double JSONNumber(const IPtr<IJsonObject>& J, std::string_view K) { return ReadJSONDouble(J, K, 0.0); }

namespace {
// A nil unit system gives an empty list, and a declaration that cannot be fetched is left out.
std::vector<TUnitDeclaration> Declarations(const IPtr<IUnitSystem>& S) {
  std::vector<TUnitDeclaration> r;
  if (!S) return r;
  IPtr<IUnitDeclarations> d;
  S->GetUnitDeclarations(d);
  if (!d) return r;
  for (int32_t i = 0; i < d->GetCount(); ++i) {
    TUnitDeclaration decl;
    if (d->GetByIndex(i, decl)) r.push_back(decl);
  }
  return r;
}

TUnitType NamedUnit(const IPtr<IJsonObject>& O, const TUnitValue& R) {
  TUnitType u;
  // The name is resolved first, so GroupOf never sees an unset u.
  if (!JSONNameToUnitType(ReadJSONString(O, "unit", std::string()), u) || R.GroupOf(u) < 0)
    throw EBitmapFXJSONValue("a unit value names a unit it cannot hold");
  return u;
}
}  // namespace

TUnitValue ReadJSONUnitValue(const IPtr<IJsonObject>& J, std::string_view K, const TUnitValue& Default) {
  IPtr<IJsonObject> o;
  if (!Member(J, K, o)) return Default;
  TJsonArray* a = ReadJSONArray(o, "values");
  // Without a "values" array the whole Default is returned. With one, the result starts fresh and
  // takes only the unit system from Default, not its numbers.
  if (!a) return Default;
  TUnitValue r = TUnitValue::Create(Default.FUnitSystem);
  // Needed before the loop, since each record is stored together with whether its unit is the
  // current one.
  const TUnitType current = NamedUnit(o, r);
  const std::vector<TUnitDeclaration> decls = Declarations(Default.FUnitSystem);
  for (int32_t i = 0; i < a->Length(); ++i) {
    if (i >= r.FStorage.Length()) throw EBitmapFXJSONValue("a unit value holds more records than conversion groups");
    IPtr<IJsonObject> e = a->GetO(i);
    if (!e || e->GetDataType() == stNull) {
      // A null record stands for the conversion group at its index. At index 1 it stores 0 in the
      // first declared unit whose Convertible is 1; if there is none, nothing is stored.
      for (const TUnitDeclaration& d : decls)
        if (d.Convertible == i) {
          r.SetStoredValue(0, 0, d.Type, d.Type == current);
          break;
        }
      continue;
    }
    const TUnitType u = NamedUnit(e, r);
    const float ref = ToSingle(ReadJSONDouble(e, "ref", 0.0), "ref");
    const float value = ToSingle(ReadJSONDouble(e, "value", 0.0), "value");
    r.SetStoredValue(value, ref, u, u == current);
  }
  return r;
}

TUnitValueRect ReadJSONUnitValueRect(const IPtr<IJsonObject>& J, std::string_view K, const TUnitValueRect& Default) {
  IPtr<IJsonObject> o;
  // A null member passes this test with a nil o, and then each side falls back to its own default.
  // A side missing from the object does the same.
  if (!Member(J, K, o)) return Default;
  TUnitValue right = ReadJSONUnitValue(o, "right", Default.Right);
  TUnitValue bottom = ReadJSONUnitValue(o, "bottom", Default.Bottom);
  TUnitValue top = ReadJSONUnitValue(o, "top", Default.Top);
  TUnitValue left = ReadJSONUnitValue(o, "left", Default.Left);
  return TUnitValueRect::Create(left, top, right, bottom);
}

TUnitValueSize ReadJSONUnitValueSize(const IPtr<IJsonObject>& J, std::string_view K, const TUnitValueSize& Default) {
  IPtr<IJsonObject> o;
  if (!Member(J, K, o)) return Default;
  TUnitValue x = ReadJSONUnitValue(o, "x", Default.cx);
  TUnitValue y = ReadJSONUnitValue(o, "y", Default.cy);
  return TUnitValueSize::Create(x, y);
}

IPtr<IJsonObject> UnitValueToJSON(const TUnitValue& Value) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  IPtr<IJsonObject> values = TJsonObject::Create(stArray);
  o->AsObject()->PutO("values", values);
  const TUnitType current = Value.CurrentUnit();
  for (const TUnitDeclaration& d : Declarations(Value.FUnitSystem)) {
    TUnitValueStorage s;
    // Each declared unit is asked for in turn, and a record stored in another unit is dropped. A
    // length held in cm is thus written once, as "cm", and not again for mm or inch.
    if (!Value.GetStoredValue(d.Type, s) || s.Unit != d.Type) continue;
    IPtr<IJsonObject> rec = TJsonObject::Create(stObject);
    rec->AsObject()->PutS("unit", UnitTypeToJSONName(d.Type));
    rec->AsObject()->PutD("value", double(s.Value));
    rec->AsObject()->PutD("ref", double(s.Ref));
    values->AsArray()->Add(rec);
    // The top-level "unit" tells the reader which of the records is the current one.
    if (d.Type == current) o->AsObject()->PutS("unit", UnitTypeToJSONName(d.Type));
  }
  return o;
}

IPtr<IJsonObject> UnitValueRectToJSON(const TUnitValueRect& Rect) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  o->AsObject()->PutO("left", UnitValueToJSON(Rect.Left));
  o->AsObject()->PutO("top", UnitValueToJSON(Rect.Top));
  o->AsObject()->PutO("right", UnitValueToJSON(Rect.Right));
  o->AsObject()->PutO("bottom", UnitValueToJSON(Rect.Bottom));
  return o;
}

IPtr<IJsonObject> UnitValueSizeToJSON(const TUnitValueSize& Size) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  o->AsObject()->PutO("x", UnitValueToJSON(Size.cx));
  o->AsObject()->PutO("y", UnitValueToJSON(Size.cy));
  return o;
}

void PutJSONSingle(const IPtr<IJsonObject>& J, std::string_view K, float V) { J->AsObject()->PutD(K, double(V)); }
void PutJSONCardinal(const IPtr<IJsonObject>& J, std::string_view K, uint32_t V) {
  // The 64-bit step keeps values above 2147483647 positive in the JSON.
  J->AsObject()->PutI(K, int64_t(V));
}
