// The base of every recipe JSON serializer of an effect node, and the JSON forms the
// serializers share: reading routines with defaults, unit values, rectangles and sizes of
// them, and the names of quality, blend operations, alignments and units.
//
// An effect's serializer is a small class:
//
//   class TFXBlurJSONSerializer : public TBitmapFXJSONSerializer {
//    public:
//     PWK_FXJSON_SERIALIZER(TFXBlurJSONSerializer, "blur", TFXBlur)
//     bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
//     bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;
//   };
//
// joined to its effect's line in the effect table (BitmapFX.Table.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "effects/BitmapFXInt.h"
#include "framework/PropertiesInt.h"
#include "framework/SysUtils.h"
#include "json/jsonobject.h"
#include "raster/PixelUnits.h"

// A value in a node object that cannot become a parameter (an unknown unit, a number no
// 32-bit float holds); the registry turns it into a failed node.
PWK_DECLARE_EXCEPTION(EBitmapFXJSONValue, Exception);

// Where a picture is placed inside a larger area.
enum TPicAlignment : uint8_t {
  paLeftTop,
  paCenterTop,
  paRightTop,
  paLeftCenter,
  paCenter,
  paRightCenter,
  paLeftBottom,
  paCenterBottom,
  paRightBottom,
  paStretch
};

struct IBitmapFXJSONSerializer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{EC94CECD-8CA9-46C3-9AFB-3E7B3D47B298}");
  virtual bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) = 0;
  virtual bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) = 0;
};

class TBitmapFXJSONSerializer;

// The largest resolution a node takes from JSON ("dpi" beyond it fails the node).
inline constexpr double BitmapFXMaxDPI = 100000.0;

// A serializer class as a value: its class-level operations and its constructor.
struct TBitmapFXJSONSerializerClassRec {
  std::string (*JSONID)();
  TGUID (*ClassGuid)();
  IPtr<TBitmapFXJSONSerializer> (*Create)();
};
using TBitmapFXJSONSerializerClass = const TBitmapFXJSONSerializerClassRec*;

// The class value of a serializer class T (one per class, so classes compare by pointer).
template <class T>
TBitmapFXJSONSerializerClass SerializerClassOf() {
  static const TBitmapFXJSONSerializerClassRec rec = {
      &T::JSONID, &T::ClassGuid, []() -> IPtr<TBitmapFXJSONSerializer> { return IPtr<TBitmapFXJSONSerializer>(::New<T>()); }};
  return &rec;
}

// In a public section of a serializer class: its JSON id and the class GUID of its effect.
#define PWK_FXJSON_SERIALIZER_ID(IdText, GuidValue)              \
  static std::string JSONID() { return IdText; }                 \
  static TGUID ClassGuid() { return GuidValue; }                 \
  std::string GetJSONID() override { return JSONID(); }          \
  TGUID GetClassGuid() override { return ClassGuid(); }
#define PWK_FXJSON_SERIALIZER(Class, IdText, EffectClass) PWK_FXJSON_SERIALIZER_ID(IdText, EffectClass::FXClassGUID)

class TBitmapFXJSONSerializer : public TInterfacedObject, public IBitmapFXJSONSerializer {
 public:
  TBitmapFXJSONSerializer();
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFXJSONSerializer)

  // The instance's view of the class-level operations.
  virtual std::string GetJSONID() = 0;
  virtual TGUID GetClassGuid() = 0;

  // A new effect of the class with the keys every node carries; false when the factory
  // does not know the class.
  bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) override;
  // A new object with "id", "type", "dpi", "quality" and "enabled"; never fails.
  bool Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) override;

 protected:
  // What "type" says about the node: "effect" here, "source" and "sink" for files.
  virtual std::string NodeType() { return "effect"; }
  IPtr<IBitmapFXFactory> FFactory;
};

// The parameter object of Fx asked for I; nil when Fx has none or it does not offer I.
template <class I>
IPtr<I> FXParameters(const IPtr<IBitmapFX>& Fx) {
  IPtr<IHasProperty> has = Supports<IHasProperty>(Fx);
  if (!has) return nullptr;
  IPtr<IProperty> p = has->GetProperty();
  return p ? Supports<I>(p) : nullptr;
}

// ---- Name tables ---------------------------------------------------------------------------

std::string QualityToJSONName(TFXQuality Q);
TFXQuality JSONNameToQuality(const std::string& Name);
std::string BlendOpToJSONName(TFXBlendOp Op);
TFXBlendOp JSONNameToBlendOp(const std::string& Name);
std::string PicAlignmentToJSONName(TPicAlignment A);
TPicAlignment JSONNameToPicAlignment(const std::string& Name);
std::string UnitTypeToJSONName(TUnitType AUnit);
bool JSONNameToUnitType(const std::string& Name, TUnitType& AUnit);
// ASCII lower case: every name and id of the recipe form is ASCII.
std::string JSONLowerCase(std::string S);

// ---- Reading routines ----------------------------------------------------------------------
// A key counts as present when the object has a member of that name, whatever its type; J
// that is no object has no members.

bool JSONHasKey(const IPtr<IJsonObject>& J, std::string_view K);
bool ReadJSONBoolean(const IPtr<IJsonObject>& J, std::string_view K, bool Default);
// The member as an integer, keeping the low 32 bits. Raises EBitmapFXJSONValue for a number
// no 64-bit integer holds (1e400, -1e30), which would otherwise saturate into a wrong value.
int32_t ReadJSONInteger(const IPtr<IJsonObject>& J, std::string_view K, int32_t Default);
uint32_t ReadJSONInteger(const IPtr<IJsonObject>& J, std::string_view K, uint32_t Default);
// Raises EBitmapFXJSONValue for a number no 32-bit float holds (1e400, 1e39, NaN).
float ReadJSONSingle(const IPtr<IJsonObject>& J, std::string_view K, float Default);
double ReadJSONDouble(const IPtr<IJsonObject>& J, std::string_view K, double Default);
std::string ReadJSONString(const IPtr<IJsonObject>& J, std::string_view K, const std::string& Default);
IPtr<IJsonObject> ReadJSONObject(const IPtr<IJsonObject>& J, std::string_view K, const IPtr<IJsonObject>& Default);
// The member K as an array; nullptr when absent or of another type.
TJsonArray* ReadJSONArray(const IPtr<IJsonObject>& J, std::string_view K);
// The number under K by the library's typed access: 0 when absent.
double JSONNumber(const IPtr<IJsonObject>& J, std::string_view K);

// The unit system always comes from Default. Raises EBitmapFXJSONValue when an element
// names no unit or one the unit system does not declare, when an element stands past the
// conversion groups, or when a number is not finite as a 32-bit float.
TUnitValue ReadJSONUnitValue(const IPtr<IJsonObject>& J, std::string_view K, const TUnitValue& Default);
TUnitValueRect ReadJSONUnitValueRect(const IPtr<IJsonObject>& J, std::string_view K, const TUnitValueRect& Default);
TUnitValueSize ReadJSONUnitValueSize(const IPtr<IJsonObject>& J, std::string_view K, const TUnitValueSize& Default);

IPtr<IJsonObject> UnitValueToJSON(const TUnitValue& Value);
IPtr<IJsonObject> UnitValueRectToJSON(const TUnitValueRect& Rect);
IPtr<IJsonObject> UnitValueSizeToJSON(const TUnitValueSize& Size);

// Puts a 32-bit float widened to double, and an unsigned 32-bit value as such.
void PutJSONSingle(const IPtr<IJsonObject>& J, std::string_view K, float V);
void PutJSONCardinal(const IPtr<IJsonObject>& J, std::string_view K, uint32_t V);
