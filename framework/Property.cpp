/*
 * Moves property objects and trees of items into and out of DNF sub-chunks, and copies objects by
 * the same route. Assign, Clone and DefaultValues lead to AssignByStreaming, which saves one
 * object to a memory stream and loads another from it, so a value that a class does not stream is
 * not copied. TProperty puts a header sub-chunk with a version ahead of the body. Tree items are
 * stored as an identity GUID plus their own data, and reading creates the object from that GUID.
 * Sub-chunks must stay balanced, so error paths close or skip an open one before the exception
 * travels on.
 */
#include "framework/Property.h"

#include <cstring>

#include "framework/InterfacedLists.h"
#include "framework/StreamInt.h"

namespace {

// Called while another exception is being handled: one raised by the closing itself would replace
// the original, so it is swallowed.
void EndSubChunkQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->EndSubChunk();
  } catch (...) {
  }
}

void SkipSubChunkQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->SkipSubChunk();
  } catch (...) {
  }
}

}  // namespace

// Ends a property object made here that nobody else holds.
void TCustomProperty::DisposeNew(TCustomProperty* Obj) noexcept {
  // Handed to its count, it ends with the reference dropped here.
  Obj->ActAsInterface();
}

namespace {

bool IsUpperHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

// ---- TCustomProperty ------------------------------------------------------------------------

TCustomProperty::TCustomProperty() { TCustomProperty::CreateChangeNotifier(FOnChange); }

void TCustomProperty::CreateChangeNotifier(IPtr<IChangeNotifier>& Notifier) {
  GetInterfaceFactory()->CreateInterface(Notifier, HInstance);
}

bool TCustomProperty::LoadFromStream(const IPtr<IDNFStream>& /*DNF*/) { return true; }

bool TCustomProperty::SaveToStream(const IPtr<IDNFStream>& /*DNF*/) { return true; }

TCustomProperty* TCustomProperty::NewOfSameClass() const {
  TCustomProperty* made = NewInstance();
  // A descendant that merely inherits NewInstance would get an object of its parent's class. The
  // exact type test catches this, so callers may cast the result to their own class.
  if (made && typeid(*made) == typeid(*this)) return made;
  if (made) DisposeNew(made);
  throw EAbstractError(RTLConsts::SAbstractError);
}

IPtr<IProperty> TCustomProperty::NewOfSameClassAsInterface() const {
  TCustomProperty* made = NewOfSameClass();
  // The reference must be taken before ActAsInterface: with no holder, that call would end the
  // object, as DisposeNew does on purpose.
  IPtr<IProperty> result(static_cast<IProperty*>(made));
  // An owned object gives up its owner's unit: the reference answered owns it now.
  if (!made->GetActAsinterface()) made->ActAsInterface();
  return result;
}

void TCustomProperty::Assign(const IPtr<IProperty>& Src) {
  // The answer of AssignByStreaming is not passed on; callers see a failure only when it raises.
  AssignByStreaming(IPtr<IDNFStreamable>(Src), IPtr<IDNFStreamable>(static_cast<IProperty*>(this)));
}

IPtr<IProperty> TCustomProperty::Clone() {
  IPtr<IProperty> copy = NewOfSameClassAsInterface();
  copy->Assign(IPtr<IProperty>(this));
  return copy;
}

void TCustomProperty::DefaultValues() {
  // The defaults are whatever the constructor of a fresh object leaves, carried over by streaming.
  // Change listeners are not notified from here.
  IPtr<IProperty> fresh = NewOfSameClassAsInterface();
  Assign(fresh);
}

IPtr<IGUIDList> TCustomProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets;
  GetInterfaceFactory()->CreateInterface(sheets, HInstance);
  return sheets;
}

void TCustomProperty::Changed() {
  if (FOnChange) FOnChange->Notify(nullptr, nullptr);
}

void TCustomProperty::Changed(void* EventData, const IPtr<IInterface>& Sender) {
  if (FOnChange) FOnChange->Notify(EventData, Sender);
}

IPtr<IStringList> TCustomProperty::GetResources() { return IPtr<IStringList>(New<TInterfacedStringList>()); }

// ---- TProperty --------------------------------------------------------------------------------

bool TProperty::SaveToStream(const IPtr<IDNFStream>& DNF) {
  std::unique_ptr<TPropertyHeader> header = GetHeaderClass()();
  InitHeader(*header);
  // The body follows the header's sub-chunk and is not attempted when the header fails.
  // LoadFromStream reads in the same order and hands the header on, so the body reader can go by
  // the stored version.
  if (!WriteHeader(DNF, *header)) return false;
  return SaveToStream(DNF, *header);
}

bool TProperty::LoadFromStream(const IPtr<IDNFStream>& DNF) {
  std::unique_ptr<TPropertyHeader> header = GetHeaderClass()();
  if (!ReadHeader(DNF, *header)) return false;
  return LoadFromStream(DNF, *header);
}

void TProperty::InitHeader(TPropertyHeader& Header) { Header.Version = PropertyVersion(); }

bool TProperty::WriteHeader(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  try {
    DNF->BeginSubChunk(0);
    try {
      DNF->WriteInteger(Header.Version);
    } catch (...) {
      EndSubChunkQuietly(DNF);
      throw;
    }
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

bool TProperty::ReadHeader(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  try {
    DNF->BeginReadSubChunk();
    try {
      Header.Version = DNF->ReadInteger();
    } catch (...) {
      SkipSubChunkQuietly(DNF);
      throw;
    }
    // Skipping, rather than expecting the end, steps over any header fields stored after the
    // version.
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

bool TProperty::LoadFromStream(const IPtr<IDNFStream>& /*DNF*/, TPropertyHeader& /*Header*/) { return true; }

bool TProperty::SaveToStream(const IPtr<IDNFStream>& /*DNF*/, TPropertyHeader& /*Header*/) { return true; }

// ---- TObjectProperty ------------------------------------------------------------------------------

TObjectProperty* TObjectProperty::CloneAsObject() {
  // The cast holds because NewOfSameClass answers exactly this object's class. The copy goes out
  // as a plain object without a reference, so the caller owns it.
  auto* copy = static_cast<TObjectProperty*>(NewOfSameClass());
  try {
    copy->Assign(IPtr<IProperty>(this));
  } catch (...) {
    DisposeNew(copy);
    throw;
  }
  return copy;
}

// ---- Interface streaming ----------------------------------------------------------------------------

bool WriteInterfaceToStream(const IPtr<IDNFStream>& Stream, const IPtr<IInterface>& Obj) {
  TGUID kind;
  IPtr<IDNFStreamable> streamable;
  if (Obj) {
    // Identity and streaming interface are fetched before the sub-chunk is opened, so a failure
    // here leaves the stream untouched. A nil object still gets a complete sub-chunk with a
    // default GUID, but the answer is False.
    kind = As<IInterfaceIdent>(Obj)->InterfaceIdent();
    streamable = As<IDNFStreamable>(Obj);
  }
  const std::array<uint8_t, 16> bytes = kind.ToBytes();
  Stream->BeginSubChunk(1);
  bool result = false;
  try {
    Stream->WriteData(bytes.data(), int32_t(bytes.size()));
    if (streamable) result = streamable->SaveToStream(Stream);
  } catch (...) {
    EndSubChunkQuietly(Stream);
    throw;
  }
  Stream->EndSubChunk();
  return result;
}

// Peeks for a GUID stored as text: a length of 38 (32 digits, 4 hyphens, 2 braces), then a start
// such as "{B7414C8D-", whose hyphen is at index 9. Lower-case digits do not match. The position
// is put back whatever was found, so the caller reads from the start again.
bool IsTextGUIDAhead(const IPtr<IDNFStream>& Stream) {
  const int64_t start = Stream->GetStreamPosition();
  bool text = false;
  try {
    if (Stream->ReadInteger() == 38) {
      uint8_t head[10];
      Stream->ReadData(head, int32_t(sizeof head));
      text = head[0] == '{' && head[9] == '-';
      for (int i = 1; i < 9 && text; ++i) text = IsUpperHexDigit(head[i]);
    }
  } catch (...) {
    text = false;
  }
  Stream->Seek(start);
  return text;
}

namespace {

// How deeply stored lists and objects are open on this thread. Objects that store lists and
// objects of their own (groups of effects) read them through these routines again, so one
// count over all those calls bounds the recursion that a hostile file could ask for.
thread_local int gListNesting = 0;
thread_local int gObjectNesting = 0;

class TNestingGuard {
 public:
  explicit TNestingGuard(int& Counter) : FCounter(Counter) {
    // Raised before the count goes up; the destructor does not run for a guard that failed to
    // construct, so the count stays right.
    if (FCounter >= MaxTreeItemListDepth) throw EDNFError::FromCode(DNF_ReadError);
    ++FCounter;
  }
  ~TNestingGuard() { --FCounter; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  int& FCounter;
};

}  // namespace

void ReadInterfaceFromStream(const IPtr<IDNFStream>& Stream, IPtr<IInterface>& Obj) {
  Obj = nullptr;
  TNestingGuard nesting(gObjectNesting);
  int32_t version = 0;
  Stream->BeginReadSubChunk(version);
  try {
    TGUID kind;
    // Version 1, which WriteInterfaceToStream writes, is always a binary GUID; version 0 may hold
    // either form and has to be probed.
    if (version == 0 && IsTextGUIDAhead(Stream)) {
      kind = StringToGUID(Stream->ReadString());
    } else {
      uint8_t bytes[16];
      Stream->ReadData(bytes, int32_t(sizeof bytes));
      kind = TGUID::FromBytes(bytes);
    }
    IPtr<IInterface> made;
    // An unknown GUID is no error: Obj stays nil and the sub-chunk is skipped. Obj is set only
    // after loading, so an object whose load raises is never handed out.
    if (CreateByInterfaceIdent(kind, IInterface::IID, true, made)) {
      As<IDNFStreamable>(made)->LoadFromStream(Stream);
      Obj = made;
    }
  } catch (...) {
    Obj = nullptr;
    SkipSubChunkQuietly(Stream);
    throw;
  }
  Stream->SkipSubChunk();
}

bool AssignByStreaming(const IPtr<IDNFStreamable>& Source, const IPtr<IDNFStreamable>& Dest) {
  if (!Source || !Dest) return false;
  IPtr<IMemoryStream> memory;
  GetInterfaceFactory()->CreateInterface(memory, HInstance);
  IPtr<IDNFStream> dnf;
  GetInterfaceFactory()->CreateInterface(dnf, HInstance);
  dnf->SetBaseStream(IPtr<IStream>(memory), ssSimpleStream);
  if (!Source->SaveToStream(dnf)) return false;
  // Saving leaves the position behind the written data; loading must start at the beginning. When
  // saving answers False, Dest has not been touched.
  dnf->Seek(0);
  return Dest->LoadFromStream(dnf);
}

namespace {

// One level is a sub-chunk with the count, then per item a sub-chunk with the object, a flag, and
// the child level if the flag is set. Item A with one child B gives [1, [A], true, [1, [B],
// false]]. A nil list is written as count 0.
bool WriteLevel(const IPtr<ITreeItemList>& List, const IPtr<IDNFStream>& Stream) {
  bool ok = true;
  Stream->BeginSubChunk(0);
  try {
    const int count = List ? List->Count() : 0;
    Stream->WriteInteger(count);
    for (int i = 0; i < count; ++i) {
      IPtr<ITreeItem> item = List->GetItem(i);
      Stream->BeginSubChunk(0);
      try {
        // The call stands left of "&& ok" so that it still runs after an earlier item failed;
        // otherwise fewer items than the count would follow.
        ok = WriteInterfaceToStream(Stream, IPtr<IInterface>(item)) && ok;
      } catch (...) {
        EndSubChunkQuietly(Stream);
        throw;
      }
      Stream->EndSubChunk();
      const bool hasChildren = item && item->HasChildren();
      Stream->WriteBool(hasChildren);
      if (hasChildren) ok = WriteLevel(item->GetItems(), Stream) && ok;
    }
  } catch (...) {
    EndSubChunkQuietly(Stream);
    throw;
  }
  Stream->EndSubChunk();
  return ok;
}

void ReadLevel(const IPtr<ITreeItemList>& List, const IPtr<IDNFStream>& Stream) {
  TNestingGuard nesting(gListNesting);
  Stream->BeginReadSubChunk();
  try {
    const int32_t count = Stream->ReadInteger();
    for (int32_t i = 0; i < count; ++i) {
      IPtr<ITreeItem> added;
      Stream->BeginReadSubChunk();
      try {
        IPtr<IInterface> obj;
        ReadInterfaceFromStream(Stream, obj);
        IPtr<ITreeItem> item = Supports<ITreeItem>(obj);
        if (item && List) {
          // The item joins the list before its children are read, so an exception later on leaves
          // the items added so far in place.
          List->Add(item);
          added = item;
        }
      } catch (...) {
        SkipSubChunkQuietly(Stream);
        throw;
      }
      Stream->SkipSubChunk();
      if (Stream->ReadBool()) {
        if (added) {
          ReadLevel(added->CreateItems(), Stream);
        } else {
          // The children of an item that could not be re-created lie in a sub-chunk of
          // their own: skipping it keeps the reader in step with the following items.
          Stream->BeginReadSubChunk();
          Stream->SkipSubChunk();
        }
      }
    }
  } catch (...) {
    SkipSubChunkQuietly(Stream);
    throw;
  }
  Stream->SkipSubChunk();
}

}  // namespace

bool WriteTreeItemList(const IPtr<ITreeItemList>& List, const IPtr<IDNFStream>& Stream) {
  bool ok;
  // This outer sub-chunk encloses the one WriteLevel opens itself; ReadTreeItemList has to unwrap
  // both.
  Stream->BeginSubChunk(0);
  try {
    ok = WriteLevel(List, Stream);
  } catch (...) {
    EndSubChunkQuietly(Stream);
    throw;
  }
  Stream->EndSubChunk();
  return ok;
}

bool ReadTreeItemList(const IPtr<ITreeItemList>& List, const IPtr<IDNFStream>& Stream) {
  Stream->BeginReadSubChunk();
  try {
    // Items are appended; the list is not emptied first. Trouble shows as an exception, since the
    // only answer is True.
    ReadLevel(List, Stream);
  } catch (...) {
    SkipSubChunkQuietly(Stream);
    throw;
  }
  Stream->SkipSubChunk();
  return true;
}

// ---- Text accessors -----------------------------------------------------------------------------------

std::string GetInterfaceText(const IPtr<IInterface>& Intf) {
  if (!Intf) return {};
  if (IPtr<ITextReadOnly> ro = Supports<ITextReadOnly>(Intf)) return ro->GetText();
  // Catches objects that answer the GUID of IText but not that of its ancestor.
  if (IPtr<IText> text = Supports<IText>(Intf)) return text->GetText();
  return {};
}

std::string GetObjectText(TObject* Obj) {
  // An object that implements no interface gives nil here, and so an empty text, just like a nil
  // object.
  IInterface* intf = Obj ? dynamic_cast<IInterface*>(Obj) : nullptr;
  return GetInterfaceText(IPtr<IInterface>(intf));
}
