/*
 * Turns a variant into a JSON value by switching on its type code: a case reads the field that
 * carries its kind, and a code without a case ends in an exception.
 */
#include "json/JsonVariant.h"

#include "json/JsonTimeZone.h"

IPtr<IJsonObject> VariantToJson(const TVariant& v) {
  switch (v.VType) {
    case varEmpty:
    case varNull:
      return nullptr;
    case varSmallint:
      // The cast keeps only the low 16 bits, so an Int of 65535 becomes -1 here but stays 65535
      // under varWord.
      return TJsonObject::Create(int64_t(int16_t(v.Int)));
    case varInteger:
      return TJsonObject::Create(int64_t(int32_t(v.Int)));
    case varShortInt:
      return TJsonObject::Create(int64_t(int8_t(v.Int)));
    case varByte:
      return TJsonObject::Create(int64_t(uint8_t(v.Int)));
    case varWord:
      return TJsonObject::Create(int64_t(uint16_t(v.Int)));
    case varLongWord:
      return TJsonObject::Create(int64_t(uint32_t(v.Int)));
    case varInt64:
      return TJsonObject::Create(v.Int);
    case varSingle:
      // Rounds to single precision first, so 0.1 arrives as about 0.10000000149.
      return TJsonObject::Create(double(float(v.Double)));
    case varDouble:
      return TJsonObject::Create(v.Double);
    case varCurrency:
      return TJsonObject::CreateCurrency(v.Curr);
    case varDate:
      return TJsonObject::Create(DateTimeToJavaTime(v.Double));
    case varOleStr:
    case varString:
    case varUString:
      return TJsonObject::Create(std::string_view(v.Str));
    case varBoolean:
      return TJsonObject::Create(v.Int != 0);
    default:
      throw Exception("Unsuported variant data type: " + std::to_string(v.VType));
  }
}
