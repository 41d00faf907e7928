// Members of a request message read by kind: a member that is missing, or of another kind,
// or a message that is not an object reads as nil, empty text, false or 0, and each handler
// answers that case itself.
#pragma once

#include <cstdint>
#include <string>

#include "json/jsonobject.h"

inline IPtr<IJsonObject> Member(const IPtr<IJsonObject>& Msg, const char* Name) {
  if (!IsJsonType(Msg, stObject)) return nullptr;
  return Msg->AsObject()->GetO(Name);
}

inline std::string TextMember(const IPtr<IJsonObject>& Msg, const char* Name) {
  IPtr<IJsonObject> value = Member(Msg, Name);
  return IsJsonType(value, stString) ? value->AsString() : std::string();
}

inline bool BooleanMember(const IPtr<IJsonObject>& Msg, const char* Name) {
  IPtr<IJsonObject> value = Member(Msg, Name);
  return IsJsonType(value, stBoolean) && value->AsBoolean();
}

// 0 also for a number beyond 32 bits.
inline int32_t IntegerMember(const IPtr<IJsonObject>& Msg, const char* Name) {
  IPtr<IJsonObject> value = Member(Msg, Name);
  if (!IsJsonType(value, stInt)) return 0;
  const int64_t v = value->AsInteger();
  return v < INT32_MIN || v > INT32_MAX ? 0 : int32_t(v);
}
