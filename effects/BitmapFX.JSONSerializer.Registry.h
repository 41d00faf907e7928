// The recipe JSON registry: JSON ids and effect class GUIDs to serializer classes, one node
// in either direction, and whole trees (a JSON array of node objects whose "children" hold
// entries of nodes; an entry of two or more nodes is an implicit group).
#pragma once

#include <cstdint>
#include <vector>

#include "effects/BitmapFX.JSONSerializer.Imp.h"

enum TBitmapFXJSONSerializerFlag : uint8_t { sfIgnoreUnknownEffects = 0 };
using TBitmapFXJSONSerializerFlags = uint8_t;
inline constexpr TBitmapFXJSONSerializerFlags SerializerFlag(TBitmapFXJSONSerializerFlag F) {
  return TBitmapFXJSONSerializerFlags(1u << F);
}

// Trees nest no deeper than this many node levels on either path; a deeper one fails the
// call rather than the stack.
inline constexpr int BitmapFXJSONMaxDepth = 256;

// Used through its class-level operations only. Registration happens at start-up, before any
// worker thread; afterwards the tables are only read.
class TBitmapFXJSONSerializerRegistry {
 public:
  TBitmapFXJSONSerializerRegistry() = delete;

  // Writer and reader table (the reader under the lower-cased id).
  static void Register(TBitmapFXJSONSerializerClass Serializer);
  static void RegisterSerializer(TBitmapFXJSONSerializerClass Serializer);
  // Under the id exactly as the class gives it.
  static void RegisterDeserializer(TBitmapFXJSONSerializerClass Deserializer);
  // The reader table's classes, one per id, in the order of registration.
  static std::vector<TBitmapFXJSONSerializerClass> GetRegisteredSerializers();

  // One node object to one new effect; false for an unregistered id, an effect the factory
  // does not know, or a value that cannot become a parameter.
  static bool Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx);
  // One effect to one new node object; false without IInterfaceIdent or a serializer.
  static bool Serialize(const IPtr<IBitmapFX>& Fx, IPtr<IJsonObject>& JSON);
  // False when JSON is no array (Tree nil) or a node or "children" entry fails (Tree then
  // holds what was built so far; callers discard it).
  static bool DeserializeTree(const IPtr<IJsonObject>& JSON, TBitmapFXJSONSerializerFlags Flags,
                              IPtr<IBitmapFXTree>& Tree);
  static bool SerializeTree(const IPtr<IBitmapFXTree>& ATree, TBitmapFXJSONSerializerFlags Flags,
                            IPtr<IJsonObject>& Tree);
  // Why the last Deserialize or DeserializeTree of this thread failed on a value ("" when
  // it did not, or failed for another reason such as an unknown id).
  static std::string LastValueError();

  // Empties both tables (tests re-register from a known state).
  static void ClearForTesting();
};

// Registers the serializers of the effect table (start-up).
void RegisterBitmapFXJSONSerializers();
