/*
 * Keeps two process-wide tables, effect GUID to writer class and JSON id to reader class, and
 * converts single nodes and whole trees through them. A tree read walks the array of nodes, builds
 * each effect through Deserialize and descends into its "children"; a tree write makes the same
 * walk in reverse through Serialize. Both walks count depth alike, an implicit group taking one
 * level of its own. The tables have no lock, so they must be filled before threads use them. The
 * text of the last value error is kept per thread.
 */
#include "effects/BitmapFX.JSONSerializer.Registry.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "effects/BitmapFX.Group.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "framework/CustomTreeInt.h"
#include "framework/InterfaceFactory.h"

namespace {

// ReaderIndex holds positions in Readers, so the two must change together: erasing or reordering
// Readers alone would make ids find the wrong class.
struct TTables {
  std::unordered_map<TGUID, TBitmapFXJSONSerializerClass> Writers;
  // Ids in the order of their first registration, and where each stands.
  std::vector<std::pair<std::string, TBitmapFXJSONSerializerClass>> Readers;
  std::unordered_map<std::string, size_t> ReaderIndex;

  void PutReader(const std::string& Id, TBitmapFXJSONSerializerClass S) {
    auto it = ReaderIndex.find(Id);
    if (it != ReaderIndex.end()) {
      // A repeated id replaces the class but keeps its first place, so the order that
      // GetRegisteredSerializers reports does not shift.
      Readers[it->second].second = S;
      return;
    }
    ReaderIndex.emplace(Id, Readers.size());
    Readers.emplace_back(Id, S);
  }
  TBitmapFXJSONSerializerClass FindReader(const std::string& Id) const {
    auto it = ReaderIndex.find(Id);
    return it == ReaderIndex.end() ? nullptr : Readers[it->second].second;
  }
};

TTables& Tables() {
  // Built on the first call, so registration works even if it runs during the static
  // initialisation of another source file.
  static TTables t;
  return t;
}

class TTreeReader {
 public:
  explicit TTreeReader(TBitmapFXJSONSerializerFlags Flags) : FIgnore(Flags & SerializerFlag(sfIgnoreUnknownEffects)) {}

  // The node objects of Nodes (Count of them from Start) appended to Target.
  bool NodeList(TJsonArray& Nodes, const IPtr<ITreeItemList>& Target, int Depth) {
    if (Depth > BitmapFXJSONMaxDepth) return false;
    for (int32_t i = 0; i < Nodes.Length(); ++i) {
      IPtr<IJsonObject> node = Nodes.GetO(i);
      IPtr<IBitmapFX> fx;
      if (!TBitmapFXJSONSerializerRegistry::Deserialize(node, fx)) {
        // The flag skips a node that fails for whatever reason, a bad value as well as an unknown
        // id, and its children are skipped with it.
        if (FIgnore) continue;
        return false;
      }
      IPtr<ITreeItem> item = Supports<ITreeItem>(fx);
      if (!item) return false;
      // The item joins the tree before its children are read, which is why a later failure leaves
      // a partly built tree behind.
      Target->Add(item);
      TJsonArray* children = ReadJSONArray(node, "children");
      if (children && children->Length() > 0) {
        if (!Children(*children, item->CreateItems(), Depth + 1)) return false;
      }
    }
    return true;
  }

 private:
  bool Children(TJsonArray& Entries, const IPtr<ITreeItemList>& Target, int Depth) {
    for (int32_t i = 0; i < Entries.Length(); ++i) {
      IPtr<IJsonObject> entry = Entries.GetO(i);
      TJsonArray* nodes = entry ? entry->AsArray() : nullptr;
      if (!nodes) return false;
      // An empty entry stands for nothing. The writer leaves one when it skips a child effect it
      // cannot write, so this must not count as an error.
      if (nodes->Length() == 0) continue;
      // A single node goes straight into the parent's list at the same depth. With [[A], [B, C]]
      // the parent gets A and an implicit group that holds B and C.
      if (nodes->Length() == 1) {
        if (!NodeList(*nodes, Target, Depth)) return false;
        continue;
      }
      IPtr<TFXGroup> group = TFXGroup::CreateImplicit();
      IPtr<ITreeItem> item = Supports<ITreeItem>(group);
      Target->Add(item);
      // The group is a tree level of its own, so its members count one deeper, as they do in
      // TTreeWriter::Item.
      if (!NodeList(*nodes, item->CreateItems(), Depth + 1)) return false;
    }
    return true;
  }

  bool FIgnore;
};

class TTreeWriter {
 public:
  explicit TTreeWriter(TBitmapFXJSONSerializerFlags Flags) : FIgnore(Flags & SerializerFlag(sfIgnoreUnknownEffects)) {}

  bool Node(const IPtr<IBitmapFX>& Fx, TJsonArray& Target, int Depth) {
    if (Depth > BitmapFXJSONMaxDepth) return false;
    IPtr<IJsonObject> json;
    if (!TBitmapFXJSONSerializerRegistry::Serialize(Fx, json)) {
      if (FIgnore) return true;
      // Without the flag the effect leaves a null; its children have no object to go under.
      Target.Add(IPtr<IJsonObject>());
      return true;
    }
    Target.Add(json);
    IPtr<ITreeItem> item = Supports<ITreeItem>(Fx);
    IPtr<ITreeItemList> items = item ? item->GetItems() : nullptr;
    // An effect without an item list gets no "children" key at all; one with an empty list gets an
    // empty array.
    if (!items) return true;
    IPtr<IJsonObject> children = TJsonObject::Create(stArray);
    json->AsObject()->PutO("children", children);
    for (int i = 0; i < items->Count(); ++i) {
      IPtr<IJsonObject> entry = TJsonObject::Create(stArray);
      // The entry is attached before it is filled, one for each child, so a child that is left out
      // still leaves its empty entry.
      children->AsArray()->Add(entry);
      if (!Item(items->GetItem(i), *entry->AsArray(), Depth + 1)) return false;
    }
    return true;
  }

 private:
  bool Item(const IPtr<ITreeItem>& AItem, TJsonArray& Target, int Depth) {
    IPtr<IBitmapFX> fx = Supports<IBitmapFX>(AItem);
    if (!fx) return false;
    IPtr<IFXGroup> group = Supports<IFXGroup>(fx);
    // An implicit group gets no node object: its members are written side by side into the entry,
    // and the reader rebuilds the group from their number. A group with one member therefore comes
    // back as that member alone, and an empty group disappears.
    if (!group || !group->GetImplicit()) return Node(fx, Target, Depth);
    if (Depth > BitmapFXJSONMaxDepth) return false;
    IPtr<ITreeItemList> items = AItem->GetItems();
    if (!items) return true;
    for (int i = 0; i < items->Count(); ++i) {
      IPtr<IBitmapFX> child = Supports<IBitmapFX>(items->GetItem(i));
      if (!child || !Node(child, Target, Depth + 1)) return false;
    }
    return true;
  }

  bool FIgnore;
};

}  // namespace

void TBitmapFXJSONSerializerRegistry::Register(TBitmapFXJSONSerializerClass Serializer) {
  if (!Serializer) return;
  // A later registration for the same GUID replaces the earlier writer.
  Tables().Writers[Serializer->ClassGuid()] = Serializer;
  Tables().PutReader(JSONLowerCase(Serializer->JSONID()), Serializer);
}

void TBitmapFXJSONSerializerRegistry::RegisterSerializer(TBitmapFXJSONSerializerClass Serializer) {
  if (Serializer) Tables().Writers[Serializer->ClassGuid()] = Serializer;
}

void TBitmapFXJSONSerializerRegistry::RegisterDeserializer(TBitmapFXJSONSerializerClass Deserializer) {
  if (Deserializer) Tables().PutReader(Deserializer->JSONID(), Deserializer);
}

std::vector<TBitmapFXJSONSerializerClass> TBitmapFXJSONSerializerRegistry::GetRegisteredSerializers() {
  std::vector<TBitmapFXJSONSerializerClass> r;
  for (const auto& e : Tables().Readers) r.push_back(e.second);
  return r;
}

namespace {
// Kept per thread, so that a failed read on one thread does not overwrite the reason another
// thread is about to fetch.
thread_local std::string LastValueErrorText;
}

std::string TBitmapFXJSONSerializerRegistry::LastValueError() { return LastValueErrorText; }

bool TBitmapFXJSONSerializerRegistry::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  Fx = nullptr;
  // Cleared for each node. In a tree read without the ignore flag the first failing node ends the
  // walk, so its text survives; with the flag, the next node read wipes it.
  LastValueErrorText.clear();
  const std::string id = JSONLowerCase(ReadJSONString(JSON, "id", std::string()));
  TBitmapFXJSONSerializerClass cls = Tables().FindReader(id);
  if (!cls) return false;
  IPtr<TBitmapFXJSONSerializer> s = cls->Create();
  try {
    if (s->Deserialize(JSON, Fx)) return true;
  } catch (const EBitmapFXJSONValue& e) {
    LastValueErrorText = e.Message();
  }
  // The serializer may have created the effect before it failed on a value, so the half-filled
  // effect is dropped.
  Fx = nullptr;
  return false;
}

bool TBitmapFXJSONSerializerRegistry::Serialize(const IPtr<IBitmapFX>& Fx, IPtr<IJsonObject>& JSON) {
  JSON = nullptr;
  IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(Fx);
  if (!ident) return false;
  auto it = Tables().Writers.find(ident->InterfaceIdent());
  if (it == Tables().Writers.end()) return false;
  IPtr<TBitmapFXJSONSerializer> s = it->second->Create();
  return s->Serialize(Fx, JSON);
}

bool TBitmapFXJSONSerializerRegistry::DeserializeTree(const IPtr<IJsonObject>& JSON,
                                                      TBitmapFXJSONSerializerFlags Flags, IPtr<IBitmapFXTree>& Tree) {
  Tree = nullptr;
  // Needed besides the clearing in Deserialize, because a call that ends early or gets an empty
  // array reads no node and would otherwise keep an old text.
  LastValueErrorText.clear();
  TJsonArray* nodes = JSON ? JSON->AsArray() : nullptr;
  if (!nodes) return false;
  GetInterfaceFactory()->CreateInterface(Tree, HInstance);
  IPtr<ITree> tree = Supports<ITree>(Tree);
  if (!tree) return false;
  return TTreeReader(Flags).NodeList(*nodes, tree->GetItems(), 0);
}

bool TBitmapFXJSONSerializerRegistry::SerializeTree(const IPtr<IBitmapFXTree>& ATree,
                                                    TBitmapFXJSONSerializerFlags Flags, IPtr<IJsonObject>& Tree) {
  Tree = TJsonObject::Create(stArray);
  IPtr<ITree> tree = Supports<ITree>(ATree);
  IPtr<ITreeItemList> items = tree ? tree->GetItems() : nullptr;
  // A missing tree or one without items is written as an empty array and counts as success.
  if (!items) return true;
  TTreeWriter writer(Flags);
  for (int i = 0; i < items->Count(); ++i) {
    IPtr<IBitmapFX> fx = Supports<IBitmapFX>(items->GetItem(i));
    if (!fx || !writer.Node(fx, *Tree->AsArray(), 0)) return false;
  }
  return true;
}

void TBitmapFXJSONSerializerRegistry::ClearForTesting() {
  Tables().Writers.clear();
  Tables().Readers.clear();
  Tables().ReaderIndex.clear();
}

void RegisterBitmapFXJSONSerializers() {
  for (const TBitmapFXTableEntry& e : BitmapFXTable()) {
    TBitmapFXJSONSerializerRegistry::Register(e.Serializer);
    // Aliases go into the reader table alone: a node with an alias id can be read, but writing
    // stays with the entry's main serializer.
    for (TBitmapFXJSONSerializerClass a : e.ReaderAliases) TBitmapFXJSONSerializerRegistry::RegisterDeserializer(a);
  }
}
