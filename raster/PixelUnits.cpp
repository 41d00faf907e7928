/*
 * Keeps measurements as a unit, a reference (for pixels, the resolution) and a number, and
 * converts them between lengths, pixels, percentages and angles. Each unit system declares its
 * units in numbered groups, and a TUnitValue holds one 12-byte record per group plus the index of
 * the current one. A conversion asks the system: within a group the number is calculated, while a
 * unit of another group is answered from the record stored for that group. Records sit in a
 * copy-on-write byte string, which is also what goes to the stream. The shared systems are built
 * on first use under a lock and last until FinalizePixelUnits.
 */
#include "raster/PixelUnits.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "framework/Gettext.h"

// ---------------------------------------------------------------------------------------
// TCopyOnWriteArray

void TCopyOnWriteArray::Unshare() {
  // Must run before any write: copies of a value may point at the same string, and a write without
  // this step would change them all. A sole owner writes in place without a new allocation.
  if (!FStorage)
    FStorage = std::make_shared<std::string>();
  else if (FStorage.use_count() > 1)
    FStorage = std::make_shared<std::string>(*FStorage);
}

// Existing records survive up to the new length and added ones are all zero bytes. A negative
// count is taken as 0.
void TCopyOnWriteArray::SetLength(int32_t N) {
  Unshare();
  FStorage->resize(size_t(std::max(N, 0)) * 12, '\0');
}

// Record layout: byte 0 is the unit, 1 to 3 padding, 4 to 7 the reference, 8 to 11 the value, so
// record 2 starts at byte 24. An index out of range, including the -1 of a value without records,
// gives a default record.
TUnitValueStorage TCopyOnWriteArray::Get(int32_t I) const {
  TUnitValueStorage r;
  // Has to come first, since it keeps the FStorage access below away from a missing string or an
  // index past its end.
  if (I < 0 || I >= Length()) return r;
  const char* p = FStorage->data() + size_t(I) * 12;
  r.Unit = TUnitType(uint8_t(p[0]));
  std::memcpy(r.Padding, p + 1, 3);
  std::memcpy(&r.Ref, p + 4, 4);
  std::memcpy(&r.Value, p + 8, 4);
  return r;
}

// Writes the layout Get reads. An index out of range is ignored before Unshare, so it causes no
// copy.
void TCopyOnWriteArray::Set(int32_t I, const TUnitValueStorage& Value) {
  if (I < 0 || I >= Length()) return;
  Unshare();
  char* p = FStorage->data() + size_t(I) * 12;
  p[0] = char(Value.Unit);
  std::memcpy(p + 1, Value.Padding, 3);
  std::memcpy(p + 4, &Value.Ref, 4);
  std::memcpy(p + 8, &Value.Value, 4);
}

// Replaces the whole string without checking its length or units; LoadFromStream validates both
// around this call.
void TCopyOnWriteArray::SetBytes(std::string Bytes) { FStorage = std::make_shared<std::string>(std::move(Bytes)); }

// ---------------------------------------------------------------------------------------
// Declarations

namespace {
// Walks a declaration list by index and holds a reference to it, so the list outlives the caller's
// own pointer. MoveNext must come before the first GetCurrent, because the index starts at -1.
class TDeclEnumerator : public TInterfacedObject, public IUnitDeclarationEnumerator {
 public:
  explicit TDeclEnumerator(IPtr<IUnitDeclarations> ADecls) : FDecls(std::move(ADecls)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IUnitDeclarationEnumerator)
  TUnitDeclaration GetCurrent() override {
    TUnitDeclaration d;
    FDecls->GetByIndex(FIndex, d);
    return d;
  }
  // The count is asked again on each step, so units added during the walk are still visited.
  bool MoveNext() override { return ++FIndex < FDecls->GetCount(); }

 private:
  IPtr<IUnitDeclarations> FDecls;
  int32_t FIndex = -1;
};

// Takes a copy of the declarations in their declared order, which matters to TUnitValue::Create. A
// missing system or list gives an empty result.
std::vector<TUnitDeclaration> DeclarationsOf(const IPtr<IUnitSystem>& System) {
  std::vector<TUnitDeclaration> r;
  if (!System) return r;
  IPtr<IUnitDeclarations> d;
  System->GetUnitDeclarations(d);
  if (!d) return r;
  for (int32_t i = 0, n = d->GetCount(); i < n; ++i) {
    TUnitDeclaration x;
    if (d->GetByIndex(i, x)) r.push_back(x);
  }
  return r;
}

// Highest group number plus one, not the number of distinct groups: groups 0, 1 and 2 give 3, no
// declarations give 0. This is the record count a loaded value must have.
int32_t GroupCount(const std::vector<TUnitDeclaration>& Decls) {
  int32_t n = 0;
  for (const auto& d : Decls) n = std::max(n, d.Convertible + 1);
  return n;
}
}  // namespace

IPtr<IUnitDeclarationEnumerator> TDynamicUnitDeclarations::GetEnumerator() {
  return IPtr<IUnitDeclarationEnumerator>(New<TDeclEnumerator>(IPtr<IUnitDeclarations>(this)));
}

// The first declaration of a type wins; Decl stays untouched when there is none.
bool TDynamicUnitDeclarations::GetByType(TUnitType AType, TUnitDeclaration& Decl) {
  for (const auto& d : FList)
    if (d.Type == AType) {
      Decl = d;
      return true;
    }
  return false;
}

bool TDynamicUnitDeclarations::GetByIndex(int32_t AnIndex, TUnitDeclaration& Decl) {
  if (AnIndex < 0 || AnIndex >= GetCount()) return false;
  Decl = FList[size_t(AnIndex)];
  return true;
}

void TDynamicUnitDeclarations::Remove(TUnitType AUnit) {
  for (auto it = FList.begin(); it != FList.end(); ++it)
    if (it->Type == AUnit) {
      FList.erase(it);
      // Leaving at once is needed because erase invalidates the iterator; a second declaration of
      // the same type would stay.
      return;
    }
}

void TDynamicUnitDeclarations::Delete(int32_t Index) {
  if (Index >= 0 && Index < GetCount()) FList.erase(FList.begin() + Index);
}

// ---------------------------------------------------------------------------------------
// TUnitSystem

bool TUnitSystem::Find(TUnitType AUnit, TUnitDeclaration& Decl) {
  IPtr<IUnitDeclarations> d;
  GetUnitDeclarations(d);
  return d && d->GetByType(AUnit, Decl);
}

bool TUnitSystem::HasUnit(TUnitType AUnit) {
  TUnitDeclaration d;
  return Find(AUnit, d);
}

// Both units must be declared and share a group number. The answer comes from the declarations
// alone, so a new unit put in a group also needs a rule in that system's ConvertValue.
bool TUnitSystem::CanConvert(TUnitType FromUnit, TUnitType ToUnit) {
  TUnitDeclaration a, b;
  return Find(FromUnit, a) && Find(ToUnit, b) && a.Convertible == b.Convertible;
}

bool TUnitSystem::IsRelative(TUnitType AUnit) {
  TUnitDeclaration d;
  return Find(AUnit, d) && d.Relative;
}

// Tries the current record first, then the one stored for the target's group. With 50 percent
// current and centimetres wanted, the groups differ, so the result is the length last stored in
// group 0, converted if it was kept in another unit.
bool TUnitSystem::Convert(const TUnitValue& FromValue, TUnitType ToUnit, float ToRef, float& ToValue,
                          float& ToResultRef) {
  // Non-relative targets get reference 0, so a resolution passed for centimetres is not kept with
  // the result. It is set even when the conversion then fails.
  ToResultRef = IsRelative(ToUnit) ? ToRef : 0;
  if (FromValue.FCurrentValue < 0 || FromValue.FCurrentValue >= FromValue.FStorage.Length()) return false;
  const TUnitValueStorage cur = FromValue.Current();
  // An identical unit is left to the code below, which also compares the references.
  if (CanConvert(cur.Unit, ToUnit) && ToUnit != cur.Unit)
    return ConvertValue(cur.Unit, ToUnit, cur.Value, cur.Ref, ToResultRef, ToValue);
  TUnitValueStorage s;
  if (!FromValue.GetStoredValue(ToUnit, s)) return false;
  // The stored record may hold a sibling unit, or the same relative unit at another reference. For
  // example, 50 pixels stored at 100 and requested at 200 become 50 * 200 / 100 = 100.
  if (s.Unit != ToUnit || (IsRelative(ToUnit) && ToRef != s.Ref))
    return ConvertValue(s.Unit, ToUnit, s.Value, s.Ref, ToResultRef, ToValue);
  ToValue = s.Value;
  return true;
}

TBitmapFXUnitSystem::TBitmapFXUnitSystem() : FUnitDecl(New<TDynamicUnitDeclarations>()) {}

// DeclareUnits is called here and not in the constructor, where a virtual call would not reach the
// derived class's override.
void TBitmapFXUnitSystem::AfterConstruction() {
  TUnitSystem::AfterConstruction();
  DeclareUnits();
}

void TBitmapFXUnitSystem::AddUnit(const TUnitDeclaration& Decl) {
  if (IPtr<IDynamicUnitDeclarations> d = Supports<IDynamicUnitDeclarations>(FUnitDecl)) d->Add(Decl);
}

// ---------------------------------------------------------------------------------------
// Conversion rules

namespace {
// Narrows to float and refuses NaN or infinity, leaving ToValue as it was. A result such as 1e39
// fits a double but overflows a float and is refused.
bool Store(double V, float& ToValue) {
  const float f = float(V);
  if (!std::isfinite(f)) return false;
  ToValue = f;
  return true;
}
bool IsLength(TUnitType U) { return U == utCentimeter || U == utMillimeter || U == utInch; }
double PerInch(TUnitType U) { return U == utCentimeter ? 2.54 : U == utMillimeter ? 25.4 : 1.0; }
// A resolution the pixel rules can divide by and multiply with.
bool UsableRef(double R) { return std::isfinite(R) && R != 0; }
}  // namespace

bool LengthTableConvert(TUnitType FromUnit, TUnitType ToUnit, double Value, float& ToValue) {
  if (!IsLength(FromUnit) || !IsLength(ToUnit)) return false;
  // With equal units gone, each case below has just two possible targets, so testing for one of
  // them settles the other.
  if (FromUnit == ToUnit) return Store(Value, ToValue);
  // Through inches: cm / 2.54, mm / 25.4; the products below are the table's own.
  switch (FromUnit) {
    case utCentimeter: return Store(ToUnit == utMillimeter ? Value * 10 : Value / 2.54, ToValue);
    case utMillimeter: return Store(ToUnit == utCentimeter ? Value / 10 : Value / 25.4, ToValue);
    default: return Store(ToUnit == utCentimeter ? Value * 2.54 : Value * 25.4, ToValue);
  }
}

// References are pixels per inch and are checked only where a rule uses them. At 96, 96 pixels
// become 96 / (96 / 2.54) = 2.54 cm; 25.4 mm at 300 become 25.4 * (300 / 25.4) = 300 pixels. Pairs
// without utPixel go to the length table, which refuses anything but lengths.
bool PixelRulesConvert(TUnitType FromUnit, TUnitType ToUnit, double Value, double FromRef, double ToRef,
                       float& ToValue) {
  if (FromUnit == utPixel && ToUnit == utPixel) {
    if (!UsableRef(FromRef) || !UsableRef(ToRef)) return false;
    // Keeps the physical size and changes the resolution: 100 pixels at 96 become 200 at 192.
    return Store(Value * ToRef / FromRef, ToValue);
  }
  if (FromUnit == utPixel && IsLength(ToUnit)) {
    if (!UsableRef(FromRef)) return false;
    return Store(Value / (FromRef / PerInch(ToUnit)), ToValue);
  }
  if (IsLength(FromUnit) && ToUnit == utPixel) {
    if (!UsableRef(ToRef)) return false;
    return Store(Value * (ToRef / PerInch(FromUnit)), ToValue);
  }
  return LengthTableConvert(FromUnit, ToUnit, Value, ToValue);
}

// Angles are not wrapped to one turn: 720 degrees give 2 cycles, and 90 degrees give pi / 2. Any
// non-angle unit on either side fails.
bool AngleRulesConvert(TUnitType FromUnit, TUnitType ToUnit, double Value, float& ToValue) {
  const double pi = 3.14159265358979323846;
  auto isAngle = [](TUnitType U) { return U == utDegree || U == utRad || U == utCycles; };
  if (!isAngle(FromUnit) || !isAngle(ToUnit)) return false;
  if (FromUnit == ToUnit) return Store(Value, ToValue);
  if (FromUnit == utDegree) return Store(ToUnit == utRad ? pi * Value / 180 : Value / 360, ToValue);
  if (FromUnit == utRad) return Store(ToUnit == utDegree ? Value * 180 / pi : Value / (2 * pi), ToValue);
  return Store(ToUnit == utDegree ? Value * 360 : 2 * pi * Value, ToValue);
}

// ---------------------------------------------------------------------------------------
// The ten systems

namespace {
std::string Tr(const char* S) { return TranslateText(S); }
const char* const kInch = "\"";
}  // namespace

// Centimetres come first, and derived systems call this before adding their own units, so a new
// value of those systems starts in centimetres. The names are translated here, once, when the
// system is constructed.
void TBitmapFXLengthUnitSystem::DeclareUnits() {
  AddUnit(TUnitDeclaration::Create(utCentimeter, "cm", Tr("Zentimeter"), 0, false));
  AddUnit(TUnitDeclaration::Create(utMillimeter, "mm", Tr("Millimeter"), 0, false));
  AddUnit(TUnitDeclaration::Create(utInch, kInch, Tr("Zoll"), 0, false));
}
bool TBitmapFXLengthUnitSystem::ConvertValue(TUnitType FromUnit, TUnitType ToUnit, float Value, float, float&,
                                             float& ToValue) {
  return LengthTableConvert(FromUnit, ToUnit, Value, ToValue);
}

void TBitmapFXLengthUnitSystemWithPixel::DeclareUnits() {
  TBitmapFXLengthUnitSystem::DeclareUnits();
  // Pixels join group 0 and are relative: they convert to and from lengths, and their reference is
  // kept with the value.
  AddUnit(TUnitDeclaration::Create(utPixel, Tr("Pixel"), Tr("Pixel"), 0, true));
}
bool TBitmapFXLengthUnitSystemWithPixel::ConvertValue(TUnitType FromUnit, TUnitType ToUnit, float Value,
                                                      float FromRef, float& ToRef, float& ToValue) {
  return PixelRulesConvert(FromUnit, ToUnit, Value, FromRef, ToRef, ToValue);
}

void TBitmapFXLengthUnitSystemWithDefaultPercentConversion::DeclareUnits() {
  TBitmapFXLengthUnitSystem::DeclareUnits();
  // Percent gets a group of its own, so a value remembers a length and a percentage side by side
  // and neither is calculated from the other.
  AddUnit(TUnitDeclaration::Create(utPercent, "%", Tr("Prozent"), 1, false));
}
bool TBitmapFXLengthUnitSystemWithDefaultPercentConversion::ConvertValue(TUnitType FromUnit, TUnitType ToUnit,
                                                                         float Value, float, float&, float& ToValue) {
  return LengthTableConvert(FromUnit, ToUnit, Value, ToValue);
}

void TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentConversion::DeclareUnits() {
  TBitmapFXLengthUnitSystemWithPixel::DeclareUnits();
  AddUnit(TUnitDeclaration::Create(utPercent, "%", Tr("Prozent"), 1, false));
}
bool TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentConversion::ConvertValue(TUnitType FromUnit, TUnitType ToUnit,
                                                                                 float Value, float FromRef,
                                                                                 float& ToRef, float& ToValue) {
  return PixelRulesConvert(FromUnit, ToUnit, Value, FromRef, ToRef, ToValue);
}

void TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentAndPixelConversion::DeclareUnits() {
  TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentConversion::DeclareUnits();
  // A second pixel unit in its own group 2: it is stored apart from the convertible utPixel of
  // group 0 and takes no resolution.
  AddUnit(TUnitDeclaration::Create(utPixelNonConv, Tr("Pixel"), Tr("Pixel"), 2, false));
}
bool TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentAndPixelConversion::ConvertValue(
    TUnitType FromUnit, TUnitType ToUnit, float Value, float FromRef, float& ToRef, float& ToValue) {
  return PixelRulesConvert(FromUnit, ToUnit, Value, FromRef, ToRef, ToValue);
}

void TBitmapFXLengthUnitSystemWithDefaultPercentConversionAndAbsPixel::DeclareUnits() {
  TBitmapFXLengthUnitSystemWithDefaultPercentConversion::DeclareUnits();
  AddUnit(TUnitDeclaration::Create(utPixelNonConv, Tr("Pixel"), Tr("Pixel"), 2, false));
}
bool TBitmapFXLengthUnitSystemWithDefaultPercentConversionAndAbsPixel::ConvertValue(TUnitType FromUnit,
                                                                                    TUnitType ToUnit, float Value,
                                                                                    float, float&, float& ToValue) {
  return LengthTableConvert(FromUnit, ToUnit, Value, ToValue);
}

void TBitmapFXLengthUnitSystemWithDefaultPixelAndDefaultPercentConversion::DeclareUnits() {
  TBitmapFXLengthUnitSystemWithDefaultPercentConversion::DeclareUnits();
  // Relative here, unlike in the AbsPixel variant, so the requested reference is passed on with
  // the result instead of 0.
  AddUnit(TUnitDeclaration::Create(utPixelNonConv, Tr("Pixel"), Tr("Pixel"), 2, true));
}
bool TBitmapFXLengthUnitSystemWithDefaultPixelAndDefaultPercentConversion::ConvertValue(TUnitType FromUnit,
                                                                                        TUnitType ToUnit, float Value,
                                                                                        float, float&,
                                                                                        float& ToValue) {
  return LengthTableConvert(FromUnit, ToUnit, Value, ToValue);
}

void TBitmapFXPercentUnitSystem::DeclareUnits() {
  AddUnit(TUnitDeclaration::Create(utPercent, "%", Tr("Prozent"), 0, false));
}
// With a single, non-relative unit, Convert answers from the stored record and does not need a
// rule.
bool TBitmapFXPercentUnitSystem::ConvertValue(TUnitType, TUnitType, float, float, float&, float&) { return false; }

void TBitmapFXAngleUnitSystem::DeclareUnits() {
  AddUnit(TUnitDeclaration::Create(utDegree, "\xC2\xB0", Tr("Grad"), 0, false));
  AddUnit(TUnitDeclaration::Create(utRad, Tr("rad"), Tr("Bogenma\xC3\x9F"), 0, false));
  AddUnit(TUnitDeclaration::Create(utCycles, "", Tr("Umdrehungen"), 0, false));
}
bool TBitmapFXAngleUnitSystem::ConvertValue(TUnitType FromUnit, TUnitType ToUnit, float Value, float, float&,
                                            float& ToValue) {
  return AngleRulesConvert(FromUnit, ToUnit, Value, ToValue);
}

namespace {
bool AngleConversion(TUnitType FromUnit, TUnitType ToUnit, float Value, float, float&, float& ToValue) {
  return AngleRulesConvert(FromUnit, ToUnit, Value, ToValue);
}
}  // namespace

// Three groups: lengths with pixels, the non-convertible pixel, and angles. utCycles is not
// declared, so HasUnit denies it although the angle rules know it.
void TBitmapFXLengthUnitSystemWithPixelAbsPixelAndAngle::DeclareUnits() {
  TBitmapFXLengthUnitSystemWithPixel::DeclareUnits();
  AddUnit(TUnitDeclaration::Create(utPixelNonConv, Tr("Pixel"), Tr("Pixel"), 1, false));
  AddUnit(TUnitDeclaration::Create(utDegree, "\xC2\xB0", Tr("Grad"), 2, false));
  AddUnit(TUnitDeclaration::Create(utRad, Tr("rad"), Tr("Bogenma\xC3\x9F"), 2, false));
  FAngleConversion = &AngleConversion;
}
bool TBitmapFXLengthUnitSystemWithPixelAbsPixelAndAngle::ConvertValue(TUnitType FromUnit, TUnitType ToUnit,
                                                                      float Value, float FromRef, float& ToRef,
                                                                      float& ToValue) {
  auto lengthOrPixel = [](TUnitType U) { return IsLength(U) || U == utPixel; };
  // As soon as one side is neither length nor utPixel, the pair goes to the angle rules, which
  // refuse mixed pairs such as centimetre to degree.
  if (!lengthOrPixel(FromUnit) || !lengthOrPixel(ToUnit))
    return FAngleConversion && FAngleConversion(FromUnit, ToUnit, Value, FromRef, ToRef, ToValue);
  return PixelRulesConvert(FromUnit, ToUnit, Value, FromRef, ToRef, ToValue);
}

// ---------------------------------------------------------------------------------------
// TUnitValue

int32_t TUnitValue::GroupOf(TUnitType AUnit) const {
  if (!FUnitSystem) return -1;
  IPtr<IUnitDeclarations> d;
  FUnitSystem->GetUnitDeclarations(d);
  TUnitDeclaration decl;
  if (!d || !d->GetByType(AUnit, decl)) return -1;
  return decl.Convertible;
}

// Makes one record per group, set to the first unit declared in it; the first group met becomes
// current. A system with lengths in group 0 and percent in group 1 gives two records, centimetre
// and percent, with index 0 current. Without a system there are no records and the index stays -1.
TUnitValue TUnitValue::Create(const IPtr<IUnitSystem>& AUnitSystem) {
  TUnitValue v;
  v.FUnitSystem = AUnitSystem;
  v.FCurrentValue = -1;
  std::vector<bool> met;
  for (const auto& d : DeclarationsOf(AUnitSystem)) {
    // Only group numbers 0 to 31 get a record.
    if (d.Convertible < 0 || d.Convertible >= 32) continue;
    // Later units of a group must not replace the first one as its starting unit.
    if (size_t(d.Convertible) < met.size() && met[size_t(d.Convertible)]) continue;
    if (met.size() <= size_t(d.Convertible)) met.resize(size_t(d.Convertible) + 1, false);
    met[size_t(d.Convertible)] = true;
    if (v.FStorage.Length() < d.Convertible + 1) v.FStorage.SetLength(d.Convertible + 1);
    TUnitValueStorage s;
    s.Unit = d.Type;
    v.FStorage.Set(d.Convertible, s);
    if (v.FCurrentValue == -1) v.FCurrentValue = d.Convertible;
  }
  return v;
}

// An undeclared unit is ignored by SetStoredValue, so the result is then the plain starting value.
TUnitValue TUnitValue::Create(const IPtr<IUnitSystem>& AUnitSystem, float AValue, TUnitType AUnit, float ARef) {
  TUnitValue v = Create(AUnitSystem);
  v.SetStoredValue(AValue, ARef, AUnit, true);
  return v;
}

// Overwrites the record of the unit's group, including its unit, and leaves the other groups
// alone. An unknown unit changes nothing, not even the current index.
void TUnitValue::SetStoredValue(float AValue, float ARef, TUnitType AUnit, bool MakeCurrent) {
  const int32_t g = GroupOf(AUnit);
  if (g < 0 || g >= FStorage.Length()) return;
  TUnitValueStorage s = FStorage.Get(g);
  s.Unit = AUnit;
  s.Ref = ARef;
  s.Value = AValue;
  FStorage.Set(g, s);
  if (MakeCurrent) FCurrentValue = g;
}

// The record returned may be in another unit of the same group, so callers must look at its Unit,
// as TUnitSystem::Convert does.
bool TUnitValue::GetStoredValue(TUnitType AUnit, TUnitValueStorage& Value) const {
  const int32_t g = GroupOf(AUnit);
  if (g < 0 || g >= FStorage.Length()) return false;
  Value = FStorage.Get(g);
  return true;
}

TUnitValueStorage TUnitValue::Current() const { return FStorage.Get(FCurrentValue); }

// Changes the number only; unit and reference stay. Without a current record Set ignores the
// write.
void TUnitValue::SetValue(float AValue) {
  TUnitValueStorage s = Current();
  s.Value = AValue;
  FStorage.Set(FCurrentValue, s);
}

void TUnitValue::SetValue(float AValue, float ARef) {
  TUnitValueStorage s = Current();
  s.Value = AValue;
  s.Ref = ARef;
  FStorage.Set(FCurrentValue, s);
}

// On failure ToValue is reset to an empty value, unlike the overloads below. On success it keeps
// this value's other groups and makes the converted record current.
bool TUnitValue::Convert(TUnitType ToUnit, float ToRef, TUnitValue& ToValue) const {
  float v = 0, r = 0;
  if (!FUnitSystem || !FUnitSystem->Convert(*this, ToUnit, ToRef, v, r)) {
    ToValue = TUnitValue();
    return false;
  }
  ToValue = *this;
  ToValue.SetStoredValue(v, r, ToUnit, true);
  return true;
}

bool TUnitValue::Convert(TUnitType ToUnit, float ToRef, float& ToValue) const {
  float r = 0;
  return FUnitSystem && FUnitSystem->Convert(*this, ToUnit, ToRef, ToValue, r);
}

bool TUnitValue::Convert(TUnitType ToUnit, float ToRef, int32_t& ToValue) const {
  float v = 0;
  if (!Convert(ToUnit, ToRef, v)) return false;
  // Rounds by the current floating-point mode; in the default one ties go to the even number, so
  // 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(double(v));
  // The negated form also catches NaN, for which both comparisons are false. The check must
  // precede the cast, which is undefined outside the int32 range.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  ToValue = int32_t(r);
  return true;
}

float TUnitValue::ConvertDef(TUnitType ToUnit, float ToRef, float Def) const {
  float v = 0;
  return Convert(ToUnit, ToRef, v) ? v : Def;
}

// Converts into locals first, so a failed conversion leaves the value unchanged.
bool TUnitValue::ConvertInplace(TUnitType AUnit, float ARef) {
  float v = 0, r = 0;
  if (!FUnitSystem || !FUnitSystem->Convert(*this, AUnit, ARef, v, r)) return false;
  SetStoredValue(v, r, AUnit, true);
  return true;
}

// Like the operators below, works on a copy and touches only its current record. The copy may
// share its bytes at first; SetValue separates them before writing.
TUnitValue TUnitValue::Abs() const {
  TUnitValue r = *this;
  r.SetValue(std::fabs(CurrentValue()));
  return r;
}
TUnitValue TUnitValue::operator+(float V) const {
  TUnitValue r = *this;
  r.SetValue(CurrentValue() + V);
  return r;
}
TUnitValue TUnitValue::operator-(float V) const {
  TUnitValue r = *this;
  r.SetValue(CurrentValue() - V);
  return r;
}
TUnitValue TUnitValue::operator*(float V) const {
  TUnitValue r = *this;
  r.SetValue(CurrentValue() * V);
  return r;
}
TUnitValue TUnitValue::operator/(float V) const {
  TUnitValue r = *this;
  r.SetValue(CurrentValue() / V);
  return r;
}

namespace {
// Used for clean-up on load, also inside catch blocks, where a second exception must not escape to
// the caller.
void LeaveQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->SkipSubChunk();
  } catch (...) {
  }
}
void CloseQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->EndSubChunk();
  } catch (...) {
  }
}
}  // namespace

// Writes one sub-chunk: current index, byte count, then the raw records. The unit system is not
// written.
bool TUnitValue::SaveToStream(const IPtr<IDNFStream>& Stream) const {
  if (!Stream) return false;
  bool open = false;
  try {
    Stream->BeginSubChunk(0);
    open = true;
    Stream->WriteInteger(FCurrentValue);
    const std::string bytes = FStorage.Bytes();
    Stream->WriteInteger(int32_t(bytes.size()));
    if (!bytes.empty()) Stream->WriteData(bytes.data(), int32_t(bytes.size()));
    // Cleared before the call so that, if EndSubChunk itself throws, the handler does not close
    // the sub-chunk a second time.
    open = false;
    Stream->EndSubChunk();
    return true;
  } catch (...) {
    if (open) CloseQuietly(Stream);
    return false;
  }
}

// The unit system must already be set, since the stream is checked against it. Members are
// assigned only after all checks, so a refused load leaves the old value.
bool TUnitValue::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  if (!Stream) return false;
  bool entered = false;
  try {
    const int32_t payload = Stream->BeginReadSubChunk();
    entered = true;
    const int32_t cur = Stream->ReadInteger();
    const int32_t n = Stream->ReadInteger();
    // The records must be whole, inside the sub-chunk and exactly those of the unit
    // system, each holding a unit of its own group.
    const auto decls = DeclarationsOf(FUnitSystem);
    const int32_t groups = GroupCount(decls);
    // The 8 bytes are the two integers already read. With two groups, n must be 24, the payload at
    // least 32 and the index 0 or 1. Checking this before the buffer is allocated keeps a false
    // length from causing a huge allocation.
    bool ok = n >= 0 && n <= payload - 8 && n % 12 == 0 && n / 12 == groups &&
              (groups == 0 ? cur == -1 : (cur >= 0 && cur < groups));
    TCopyOnWriteArray storage;
    if (ok && n > 0) {
      std::string bytes(size_t(n), '\0');
      Stream->ReadData(bytes.data(), n);
      storage.SetBytes(std::move(bytes));
      for (int32_t g = 0; g < groups && ok; ++g) {
        const TUnitType u = storage.Get(g).Unit;
        bool found = false;
        for (const auto& d : decls) found = found || (d.Type == u && d.Convertible == g);
        ok = found;
      }
    }
    // Also done for refused data, so the stream moves on to the next sub-chunk and the caller can
    // go on reading.
    LeaveQuietly(Stream);
    if (!ok) return false;
    FCurrentValue = cur;
    FStorage = storage;
    return true;
  } catch (...) {
    if (entered) LeaveQuietly(Stream);
    return false;
  }
}

// Not empty in the sense of having no records: all four sides start as the same given value.
TUnitValueRect TUnitValueRect::Empty(const IPtr<IUnitSystem>& UnitSystem, float Value, TUnitType AUnit, float Ref) {
  const TUnitValue v = TUnitValue::Create(UnitSystem, Value, AUnit, Ref);
  return {v, v, v, v};
}

bool TUnitValueRect::SaveToStream(const IPtr<IDNFStream>& Stream) const {
  if (!Stream) return false;
  try {
    Stream->BeginSubChunk(0);
  } catch (...) {
    return false;
  }
  bool ok = Left.SaveToStream(Stream);
  // The call stands before "&& ok" so that each side is written even after a failure; the other
  // way round, short-circuiting would drop sides and break the fixed order the loader expects.
  ok = Top.SaveToStream(Stream) && ok;
  ok = Right.SaveToStream(Stream) && ok;
  ok = Bottom.SaveToStream(Stream) && ok;
  try {
    Stream->EndSubChunk();
  } catch (...) {
    return false;
  }
  return ok;
}

bool TUnitValueRect::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  if (!Stream) return false;
  try {
    Stream->BeginReadSubChunk();
  } catch (...) {
    return false;
  }
  // Same order as in SaveToStream. Each side loads on its own, so a false result can come with
  // some sides replaced and others kept.
  bool ok = Left.LoadFromStream(Stream);
  ok = Top.LoadFromStream(Stream) && ok;
  ok = Right.LoadFromStream(Stream) && ok;
  ok = Bottom.LoadFromStream(Stream) && ok;
  LeaveQuietly(Stream);
  return ok;
}

bool TUnitValueSize::SaveToStream(const IPtr<IDNFStream>& Stream) const {
  if (!Stream) return false;
  try {
    Stream->BeginSubChunk(0);
  } catch (...) {
    return false;
  }
  // Same scheme as the rectangle: one outer sub-chunk with cx, then cy, both attempted whatever
  // the first returns.
  bool ok = cx.SaveToStream(Stream);
  ok = cy.SaveToStream(Stream) && ok;
  try {
    Stream->EndSubChunk();
  } catch (...) {
    return false;
  }
  return ok;
}

bool TUnitValueSize::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  if (!Stream) return false;
  try {
    Stream->BeginReadSubChunk();
  } catch (...) {
    return false;
  }
  bool ok = cx.LoadFromStream(Stream);
  ok = cy.LoadFromStream(Stream) && ok;
  LeaveQuietly(Stream);
  return ok;
}

// ---------------------------------------------------------------------------------------
// The shared instances

namespace {
// Guards the creation and release of gUnits.
std::mutex gUnitsLock;
std::unique_ptr<TPixelUnitSystems> gUnits;

template <class T>
IPtr<IUnitSystem> Make() {
  return IPtr<IUnitSystem>(static_cast<IUnitSystem*>(New<T>()));
}
}  // namespace

void InitializePixelUnits() {
  std::lock_guard<std::mutex> lock(gUnitsLock);
  // Repeated calls keep the existing instances, so references already handed out stay valid.
  if (gUnits) return;
  auto u = std::make_unique<TPixelUnitSystems>();
  u->Angle = Make<TBitmapFXAngleUnitSystem>();
  u->Percent = Make<TBitmapFXPercentUnitSystem>();
  u->Length = Make<TBitmapFXLengthUnitSystem>();
  u->LengthWithPixel = Make<TBitmapFXLengthUnitSystemWithPixel>();
  u->LengthWithDefaultPercentConversion = Make<TBitmapFXLengthUnitSystemWithDefaultPercentConversion>();
  u->LengthWithPixelAndDefaultPercentConversion = Make<TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentConversion>();
  u->LengthWithDefaultPixelAndDefaultPercentConversion =
      Make<TBitmapFXLengthUnitSystemWithDefaultPixelAndDefaultPercentConversion>();
  u->LengthWithPixelAndDefaultPercentAndPixelConversion =
      Make<TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentAndPixelConversion>();
  u->LengthWithDefaultPercentConversionAndAbsPixel =
      Make<TBitmapFXLengthUnitSystemWithDefaultPercentConversionAndAbsPixel>();
  u->LengthWithPixelAbsPixelAndAngle = Make<TBitmapFXLengthUnitSystemWithPixelAbsPixelAndAngle>();
  // Published only when complete: if building any system throws, gUnits stays empty and a later
  // call starts afresh.
  gUnits = std::move(u);
}

// Ends the life of the object PixelUnitSystems refers to, so no such reference may be used
// afterwards. A later call builds new systems.
void FinalizePixelUnits() {
  std::lock_guard<std::mutex> lock(gUnitsLock);
  gUnits.reset();
}

const TPixelUnitSystems& PixelUnitSystems() {
  {
    // The inner block releases the lock before InitializePixelUnits takes it again; std::mutex is
    // not recursive, so holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(gUnitsLock);
    if (gUnits) return *gUnits;
  }
  InitializePixelUnits();
  return *gUnits;
}
