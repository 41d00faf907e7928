// Unit-tagged numbers for effect parameters: a TUnitValue keeps one stored number per
// conversion group of its unit system (a length and a percentage side by side, say), and
// converts into pixels of the picture at hand once its resolution is known. The ten unit
// systems exist once for the whole process (InitializePixelUnits at start-up).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/DNFStreamInt.h"
#include "framework/InterfaceImp.h"

enum TUnitType : uint8_t {
  utCentimeter,
  utMillimeter,
  utMeter,
  utInch,
  utPixel,
  utPercent,
  utDPI,
  utDegree,
  utRad,
  utCycles,
  utPixelNonConv
};

struct TUnitDeclaration {
  TUnitType Type = utCentimeter;
  std::string Short;
  std::string Long;
  int32_t Convertible = 0;  // the conversion group
  bool Relative = false;    // the value depends on the reference stored beside it
  static TUnitDeclaration Create(TUnitType AType, const std::string& AShortName, const std::string& ALongName,
                                 int32_t ConvertibleIndex, bool IsRelative) {
    return {AType, AShortName, ALongName, ConvertibleIndex, IsRelative};
  }
};

// One record per conversion group, 12 bytes in the stream form.
struct TUnitValueStorage {
  TUnitType Unit = utCentimeter;
  uint8_t Padding[3] = {0, 0, 0};
  float Ref = 0;
  float Value = 0;
};

// Records back to back in a shared byte string; every change first makes it unique.
class TCopyOnWriteArray {
 public:
  void SetLength(int32_t N);
  int32_t Length() const { return FStorage ? int32_t(FStorage->size() / 12) : 0; }
  int32_t ByteLength() const { return FStorage ? int32_t(FStorage->size()) : 0; }
  TUnitValueStorage Get(int32_t I) const;
  void Set(int32_t I, const TUnitValueStorage& Value);
  // The raw bytes (for the stream form).
  std::string Bytes() const { return FStorage ? *FStorage : std::string(); }
  void SetBytes(std::string Bytes);
  bool SharesWith(const TCopyOnWriteArray& Other) const { return FStorage && FStorage == Other.FStorage; }

 private:
  void Unshare();
  std::shared_ptr<std::string> FStorage;
};

struct IUnitDeclarationEnumerator : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual TUnitDeclaration GetCurrent() = 0;
  virtual bool MoveNext() = 0;
};

struct IUnitDeclarations : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CA1DC9C4-8CFC-4145-9CE3-391F3972D499}");
  virtual IPtr<IUnitDeclarationEnumerator> GetEnumerator() = 0;
  virtual bool GetByType(TUnitType AType, TUnitDeclaration& Decl) = 0;
  virtual bool GetByIndex(int32_t AnIndex, TUnitDeclaration& Decl) = 0;
  virtual int32_t GetCount() = 0;
};

struct IDynamicUnitDeclarations : IUnitDeclarations {
  PWK_INTERFACE(IUnitDeclarations, "{41BDFD8A-14D2-4194-B5C0-76A00BF497F5}");
  virtual void Add(const TUnitDeclaration& ADecl) = 0;
  virtual void Remove(TUnitType AUnit) = 0;
  virtual void Delete(int32_t Index) = 0;
};

struct TUnitValue;

struct IUnitSystem : virtual IInterface {
  PWK_INTERFACE(IInterface, "{0A5641FC-2498-49F8-84DA-95E54FD695FD}");
  virtual bool HasUnit(TUnitType AUnit) = 0;
  virtual bool CanConvert(TUnitType FromUnit, TUnitType ToUnit) = 0;
  virtual bool IsRelative(TUnitType AUnit) = 0;
  virtual void GetUnitDeclarations(IPtr<IUnitDeclarations>& Decls) = 0;
  virtual bool Convert(const TUnitValue& FromValue, TUnitType ToUnit, float ToRef, float& ToValue,
                       float& ToResultRef) = 0;
};

struct TUnitValue {
  TUnitValue() = default;
  // The empty value: one record per group, each with the group's first unit, group 0
  // current.
  static TUnitValue Create(const IPtr<IUnitSystem>& AUnitSystem);
  static TUnitValue Create(const IPtr<IUnitSystem>& AUnitSystem, float AValue, TUnitType AUnit, float ARef);

  // Units the value's system does not declare are ignored (set) or answer False (get).
  void SetStoredValue(float AValue, float ARef, TUnitType AUnit, bool MakeCurrent);
  bool GetStoredValue(TUnitType AUnit, TUnitValueStorage& Value) const;
  void SetValue(float AValue);
  void SetValue(float AValue, float ARef);
  bool Convert(TUnitType ToUnit, float ToRef, TUnitValue& ToValue) const;
  bool Convert(TUnitType ToUnit, float ToRef, float& ToValue) const;
  bool Convert(TUnitType ToUnit, float ToRef, int32_t& ToValue) const;
  float ConvertDef(TUnitType ToUnit, float ToRef, float Def) const;
  bool ConvertInplace(TUnitType AUnit, float ARef);

  TUnitValue Abs() const;
  TUnitValue operator+(float V) const;
  TUnitValue operator-(float V) const;
  TUnitValue operator*(float V) const;
  TUnitValue operator/(float V) const;

  // One sub-chunk of version 0. Loading keeps the unit system and leaves the value
  // unchanged (False) when the index or byte length does not fit it.
  bool SaveToStream(const IPtr<IDNFStream>& Stream) const;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream);

  // The current record; a value without records answers zeros.
  TUnitValueStorage Current() const;
  TUnitType CurrentUnit() const { return Current().Unit; }
  float CurrentValue() const { return Current().Value; }
  float CurrentRef() const { return Current().Ref; }
  // The conversion group of AUnit in the value's system, -1 when it is not declared.
  int32_t GroupOf(TUnitType AUnit) const;

  IPtr<IUnitSystem> FUnitSystem;
  TCopyOnWriteArray FStorage;
  int32_t FCurrentValue = -1;
};

struct TUnitValueRect {
  TUnitValue Left, Top, Right, Bottom;
  static TUnitValueRect Create(const TUnitValue& ALeft, const TUnitValue& ATop, const TUnitValue& ARight,
                               const TUnitValue& ABottom) {
    return {ALeft, ATop, ARight, ABottom};
  }
  static TUnitValueRect Empty(const IPtr<IUnitSystem>& UnitSystem, float Value, TUnitType AUnit, float Ref);
  bool SaveToStream(const IPtr<IDNFStream>& Stream) const;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream);
};

struct TUnitValueSize {
  TUnitValue cx, cy;
  static TUnitValueSize Create(const TUnitValue& ACX, const TUnitValue& ACY) { return {ACX, ACY}; }
  bool SaveToStream(const IPtr<IDNFStream>& Stream) const;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream);
};

class TDynamicUnitDeclarations : public TInterfacedObject, public IDynamicUnitDeclarations {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IDynamicUnitDeclarations, IUnitDeclarations)
  IPtr<IUnitDeclarationEnumerator> GetEnumerator() override;
  bool GetByType(TUnitType AType, TUnitDeclaration& Decl) override;
  bool GetByIndex(int32_t AnIndex, TUnitDeclaration& Decl) override;
  int32_t GetCount() override { return int32_t(FList.size()); }
  void Add(const TUnitDeclaration& ADecl) override { FList.push_back(ADecl); }
  void Remove(TUnitType AUnit) override;
  void Delete(int32_t Index) override;

 private:
  std::vector<TUnitDeclaration> FList;
};

class TUnitSystem : public TInterfacedObject, public IUnitSystem {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IUnitSystem)
  void GetUnitDeclarations(IPtr<IUnitDeclarations>& Decls) override = 0;
  // Between two units of one group.
  virtual bool ConvertValue(TUnitType FromUnit, TUnitType ToUnit, float Value, float FromRef, float& ToRef,
                            float& ToValue) = 0;
  bool Convert(const TUnitValue& FromValue, TUnitType ToUnit, float ToRef, float& ToValue,
               float& ToResultRef) override;
  bool HasUnit(TUnitType AUnit) override;
  bool CanConvert(TUnitType FromUnit, TUnitType ToUnit) override;
  bool IsRelative(TUnitType AUnit) override;

 protected:
  bool Find(TUnitType AUnit, TUnitDeclaration& Decl);
};

class TBitmapFXUnitSystem : public TUnitSystem {
 public:
  TBitmapFXUnitSystem();
  void AfterConstruction() override;
  void GetUnitDeclarations(IPtr<IUnitDeclarations>& Decls) override { Decls = FUnitDecl; }
  virtual void DeclareUnits() = 0;
  void AddUnit(const TUnitDeclaration& Decl);

 protected:
  IPtr<IUnitDeclarations> FUnitDecl;
};

// The conversion rules as free functions; each answers False for a pair it does not
// cover and for a result that is not finite.
bool LengthTableConvert(TUnitType FromUnit, TUnitType ToUnit, double Value, float& ToValue);
bool PixelRulesConvert(TUnitType FromUnit, TUnitType ToUnit, double Value, double FromRef, double ToRef,
                       float& ToValue);
bool AngleRulesConvert(TUnitType FromUnit, TUnitType ToUnit, double Value, float& ToValue);

#define PWK_UNIT_SYSTEM(Name, Base)                                                                     \
  class Name : public Base {                                                                            \
   public:                                                                                              \
    void DeclareUnits() override;                                                                       \
    bool ConvertValue(TUnitType FromUnit, TUnitType ToUnit, float Value, float FromRef, float& ToRef,   \
                      float& ToValue) override;                                                         \
  }

PWK_UNIT_SYSTEM(TBitmapFXLengthUnitSystem, TBitmapFXUnitSystem);
PWK_UNIT_SYSTEM(TBitmapFXLengthUnitSystemWithPixel, TBitmapFXLengthUnitSystem);
PWK_UNIT_SYSTEM(TBitmapFXLengthUnitSystemWithDefaultPercentConversion, TBitmapFXLengthUnitSystem);
PWK_UNIT_SYSTEM(TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentConversion, TBitmapFXLengthUnitSystemWithPixel);
PWK_UNIT_SYSTEM(TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentAndPixelConversion,
                TBitmapFXLengthUnitSystemWithPixelAndDefaultPercentConversion);
PWK_UNIT_SYSTEM(TBitmapFXLengthUnitSystemWithDefaultPercentConversionAndAbsPixel,
                TBitmapFXLengthUnitSystemWithDefaultPercentConversion);
PWK_UNIT_SYSTEM(TBitmapFXLengthUnitSystemWithDefaultPixelAndDefaultPercentConversion,
                TBitmapFXLengthUnitSystemWithDefaultPercentConversion);
PWK_UNIT_SYSTEM(TBitmapFXPercentUnitSystem, TBitmapFXUnitSystem);
PWK_UNIT_SYSTEM(TBitmapFXAngleUnitSystem, TBitmapFXUnitSystem);

using TAngleConversionProc = bool (*)(TUnitType FromUnit, TUnitType ToUnit, float Value, float FromRef, float& ToRef,
                                      float& ToValue);
class TBitmapFXLengthUnitSystemWithPixelAbsPixelAndAngle : public TBitmapFXLengthUnitSystemWithPixel {
 public:
  void DeclareUnits() override;
  bool ConvertValue(TUnitType FromUnit, TUnitType ToUnit, float Value, float FromRef, float& ToRef,
                    float& ToValue) override;

 private:
  TAngleConversionProc FAngleConversion = nullptr;
};

#undef PWK_UNIT_SYSTEM

// The shared instances, made by InitializePixelUnits (in the start-up order) and released
// by FinalizePixelUnits.
struct TPixelUnitSystems {
  IPtr<IUnitSystem> Angle, Percent, Length, LengthWithPixel, LengthWithDefaultPercentConversion,
      LengthWithPixelAndDefaultPercentConversion, LengthWithDefaultPixelAndDefaultPercentConversion,
      LengthWithPixelAndDefaultPercentAndPixelConversion, LengthWithDefaultPercentConversionAndAbsPixel,
      LengthWithPixelAbsPixelAndAngle;
};
void InitializePixelUnits();
void FinalizePixelUnits();
// The instances; made on first use when start-up has not made them.
const TPixelUnitSystems& PixelUnitSystems();
