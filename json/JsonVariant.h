// Variants for JSON: a value of one of the platform's variant types, and its JSON form.
#pragma once

#include <cstdint>
#include <string>

#include "framework/SysUtils.h"
#include "json/jsonobject.h"

// Variant type codes, as the platform numbers them.
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,
  varUString = 0x0102
};

// A variant: the type code and the value it holds (texts as UTF-8 in Str; a date as days
// since 1899-12-30 in Double).
struct TVariant {
  uint16_t VType = varEmpty;
  int64_t Int = 0;  // the integer kinds, Boolean (0 / 1), error codes
  double Double = 0;
  Currency Curr;
  std::string Str;

  static TVariant Of(uint16_t type, int64_t v) {
    TVariant r;
    r.VType = type;
    r.Int = v;
    return r;
  }
  static TVariant OfDouble(uint16_t type, double v) {
    TVariant r;
    r.VType = type;
    r.Double = v;
    return r;
  }
  static TVariant OfString(uint16_t type, std::string v) {
    TVariant r;
    r.VType = type;
    r.Str = std::move(v);
    return r;
  }
};

// The JSON value of the variant: nil for empty and null; integers, doubles, currency,
// strings and Booleans by kind; a date as the Java time of that local date in the
// computer's zone. Raises Exception "Unsuported variant data type: %d" for other types.
IPtr<IJsonObject> VariantToJson(const TVariant& v);
