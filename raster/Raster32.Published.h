// Published properties: the settings a class lets others copy by name. C++ has no run-time
// property information, so a class lists its own: each entry has a name, a kind and a
// getter and setter bound to the instance. CopyPublishedProperties copies between two
// objects whatever both publish under the same name and kind; the resamplers and kernels
// copy their settings this way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "framework/InterfaceImp.h"

enum TTypeKind : uint8_t { tkInteger, tkEnumeration, tkFloat, tkString, tkClass };
using TTypeKinds = uint32_t;  // bit k for TTypeKind k
inline constexpr TTypeKinds TypeKindBit(TTypeKind k) { return TTypeKinds(1) << k; }
inline constexpr TTypeKinds tkProperties = 0xFFFFFFFFu;

// An integer or enumeration (int64_t), a float (double), a string, or an object.
using TPropertyValue = std::variant<int64_t, double, std::string, TObject*>;

struct TPublishedProperty {
  std::string Name;
  TTypeKind Kind = tkInteger;
  std::function<TPropertyValue()> Get;
  // Absent for object properties: those are copied with the object's Assign.
  std::function<void(const TPropertyValue&)> Set;
};
using TPublishedProperties = std::vector<TPublishedProperty>;

// A class with published properties appends them, base class first.
class IPublishedProperties {
 public:
  virtual void GetPublishedProperties(TPublishedProperties& List) = 0;

 protected:
  ~IPublishedProperties() = default;
};

// For every published property of Source whose kind is in TypeKinds: an object property is
// copied with Dest's object Assign(Source's object) when both objects exist; any other is
// read from Source and written to Dest's property of the same name and kind. Objects that
// publish nothing, and properties Dest lacks, are skipped.
void CopyPublishedProperties(TObject* Source, TObject* Dest, TTypeKinds TypeKinds = tkProperties);
