/*
 * Keeps metadata as named lists of name/value tags inside containers, and saves and reloads the
 * whole tree as nested sub-chunks of a DNF stream. LoadMetaData finds the owner's file and lets
 * the creators that support it fill one container list; the lookups then walk that list in order,
 * so an earlier container wins. A raw container holds its block as bytes and builds tags from them
 * when they are first asked for, steered by FMetaDataStatus. Stream failures come back as False
 * rather than as exceptions, and readers skip to the end of a sub-chunk even after an error, so
 * what follows it stays readable.
 */
#include "metadata/MetaDataImp.h"

#include <cstring>
#include <functional>

#include "framework/Classes.h"
#include "framework/DNFStream.h"
#include "framework/FileNameInt.h"
#include "framework/InterfaceFactory.h"
#include "framework/Property.h"
#include "vfs/VFS.Tools.h"

namespace {

IPtr<IInterfaceList> NewList() { return IPtr<IInterfaceList>(New<TInterfaceList<IInterface>>()); }

// Closes a sub-chunk that an exception left open; a second failure changes nothing more.
void EndSubChunkQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->EndSubChunk();
  } catch (...) {
  }
}

// Writes one sub-chunk of the version around Body. False when Body answers False or anything
// raises; the sub-chunk is closed in any case.
bool WriteSubChunk(const IPtr<IDNFStream>& Stream, int32_t Version, const std::function<bool()>& Body) {
  try {
    Stream->BeginSubChunk(Version);
  } catch (...) {
    // The sub-chunk did not open, so there is nothing to close here.
    return false;
  }
  bool result;
  try {
    result = Body();
  } catch (...) {
    EndSubChunkQuietly(Stream);
    return false;
  }
  // Closing counts as part of the write: if it raises, the answer is False even though Body
  // succeeded.
  try {
    Stream->EndSubChunk();
  } catch (...) {
    return false;
  }
  return result;
}

}  // namespace

// Drops spaces and lower-cases A to Z byte by byte, so "Exposure Time" becomes "exposuretime".
// Other bytes, tabs and the parts of UTF-8 sequences among them, pass unchanged.
std::string NormalizeMetaDataTagName(const std::string& Name) {
  std::string r;
  r.reserve(Name.size());
  for (char c : Name) {
    if (c == ' ') continue;
    r.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  return r;
}

// ---- TMetaDataTagList ------------------------------------------------------------------------

int32_t TMetaDataTagList::Add(const std::string& Name, const std::string& Value) {
  return TInterfaceList<IMetaDataTag>::Add(IPtr<IMetaDataTag>(New<TMetaDataTag>(Name, Value)));
}

// Both sides are normalized for the comparison, so "ISO Speed" finds a tag stored as "isospeed".
// Of several matching tags the first one counts, which get, set and remove all rely on.
int32_t TMetaDataTagList::IndexOfTag(const std::string& Name) {
  const std::string wanted = NormalizeMetaDataTagName(Name);
  for (int32_t i = 0, n = GetCount(); i < n; ++i) {
    IPtr<IMetaDataTag> tag = Get(i);
    if (tag && NormalizeMetaDataTagName(tag->GetName()) == wanted) return i;
  }
  return -1;
}

// A missing tag and a tag with an empty value give the same empty string; IndexOfTag tells them
// apart.
std::string TMetaDataTagList::GetTagValue(const std::string& Name) {
  int32_t i = IndexOfTag(Name);
  return i < 0 ? std::string() : Get(i)->GetValue();
}

// An existing tag keeps the spelling of its name and gets the new value. A new one is stored under
// the normalized name: setting "My Tag" adds "mytag".
void TMetaDataTagList::SetTagValue(const std::string& Name, const std::string& Value) {
  int32_t i = IndexOfTag(Name);
  if (i >= 0)
    Get(i)->SetValue(Value);
  else
    Add(NormalizeMetaDataTagName(Name), Value);
}

// Removes the first match; a second tag of the same normalized name stays and is found from then
// on.
void TMetaDataTagList::RemoveTagValue(const std::string& Name) {
  int32_t i = IndexOfTag(Name);
  if (i >= 0) Delete(i);
}

bool TMetaDataTagList::SaveToStream(const IPtr<IDNFStream>& Stream) {
  // LoadFromStream reads in this same order: list name, tag count, then name and value by turns. A
  // change here needs a new sub-chunk version and a reader for both.
  return WriteSubChunk(Stream, 0, [&] {
    Stream->WriteString(FName);
    Stream->WriteInteger(GetCount());
    for (int32_t i = 0, n = GetCount(); i < n; ++i) {
      IPtr<IMetaDataTag> tag = Get(i);
      Stream->WriteString(tag->GetName());
      Stream->WriteString(tag->GetValue());
    }
    return true;
  });
}

// Tags are appended to those the list already holds, while the name is replaced. After a failure
// the tags read so far remain and the result is False.
bool TMetaDataTagList::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  bool ok = true;
  try {
    Stream->BeginReadSubChunk();
  } catch (...) {
    return false;
  }
  try {
    FName = Stream->ReadString();
    int32_t n = Stream->ReadInteger();
    // Every tag takes at least two length words, so a count beyond what the stream still
    // holds fails on its own reads; no room is reserved from the count.
    for (int32_t i = 0; i < n; ++i) {
      std::string name = Stream->ReadString();
      std::string value = Stream->ReadString();
      Add(name, value);
    }
  } catch (...) {
    ok = false;
  }
  try {
    // Runs after a failed read too, so that the stream leaves this sub-chunk and the caller can go
    // on behind it.
    Stream->SkipSubChunk();
  } catch (...) {
    ok = false;
  }
  return ok;
}

// ---- TMetaDataContainer --------------------------------------------------------------------

TMetaDataContainer::TMetaDataContainer() : FMetaDataTagLists(NewList()) {}

IPtr<IMetaDataTagList> TMetaDataContainer::FindTagList(const std::string& Category) {
  if (!FMetaDataTagLists) return nullptr;
  for (int32_t i = 0, n = FMetaDataTagLists->GetCount(); i < n; ++i) {
    // The category must match exactly, case and spaces included, unlike the tag names inside a
    // list.
    IPtr<IMetaDataTagList> list = Supports<IMetaDataTagList>(FMetaDataTagLists->Get(i));
    if (list && list->GetName() == Category) return list;
  }
  return nullptr;
}

// Throws away the container's earlier tag lists and starts over with one hidden list. It is
// returned as the class, so that the caller can fill it after it has been put in place.
IPtr<TMetaDataTagList> TMetaDataContainer::NewSingleTagList(const std::string& Name) {
  IPtr<TMetaDataTagList> list(New<TMetaDataTagList>(Name));
  list->SetVisible(false);
  FMetaDataTagLists = NewList();
  FMetaDataTagLists->Add(IPtr<IInterface>(static_cast<IMetaDataTagList*>(list.get())));
  return list;
}

std::string TMetaDataContainer::GetTagValue(const std::string& Category, const std::string& Name) {
  IPtr<IMetaDataTagList> list = FindTagList(Category);
  return list ? list->GetTagValue(Name) : std::string();
}

bool TMetaDataContainer::SetTagValue(const std::string& Category, const std::string& Name, const std::string& Value) {
  IPtr<IMetaDataTagList> list = FindTagList(Category);
  // An unknown category is created on the way, so setting a value also works on a container
  // without lists.
  if (!list) {
    list = IPtr<IMetaDataTagList>(New<TMetaDataTagList>(Category));
    if (!FMetaDataTagLists) FMetaDataTagLists = NewList();
    FMetaDataTagLists->Add(IPtr<IInterface>(list));
  }
  list->SetTagValue(Name, Value);
  return true;
}

// True also when the category or the tag does not exist: the wanted state holds either way.
bool TMetaDataContainer::RemoveTagValue(const std::string& Category, const std::string& Name) {
  if (IPtr<IMetaDataTagList> list = FindTagList(Category)) list->RemoveTagValue(Name);
  return true;
}

std::string TMetaDataContainer::ResolveTagValue(const std::string& Category, const std::string& Name) {
  return GetTagValue(Category, Name);
}

// Remembers the file for later loading and empties the tag lists, which makes a parsing container
// parse again. The status is not touched here; HasMetaData sets it from the result.
bool TMetaDataContainer::Load(const IPtr<IVFSFile>& VFSFile) {
  FFile = VFSFile;
  if (FMetaDataTagLists) FMetaDataTagLists->Clear();
  return true;
}

IPtr<IInterfaceList> TMetaDataContainer::MetaDataTagLists() {
  if (FMetaDataStatus == mdsNotLoaded) {
    // Without a file there is nothing that could ever be read: such a container stays
    // failed instead of asking again on every question.
    if (!FFile)
      FMetaDataStatus = mdsFailed;
    else
      Load(FFile);
  }
  return FMetaDataTagLists;
}

bool TMetaDataContainer::HasMetaData(bool AllowLoad) {
  // Without AllowLoad the answer comes from the present status alone. A failed load is not tried
  // again, since only mdsNotLoaded leads to Load.
  if (FMetaDataStatus == mdsNotLoaded && AllowLoad) FMetaDataStatus = Load(FFile) ? mdsOk : mdsFailed;
  return FMetaDataStatus == mdsOk;
}

// ---- TParseMetaDataContainer ---------------------------------------------------------------

bool TParseMetaDataContainer::IsParsed() {
  // A container that is not loaded counts as parsed because it has nothing to parse yet. Otherwise
  // the number of lists decides, so emptying them is enough to have Parse run again.
  return (FMetaDataTagLists && FMetaDataTagLists->GetCount() > 0) || FMetaDataStatus == mdsNotLoaded;
}

// The result says that the list object exists, not that parsing found a tag.
bool TParseMetaDataContainer::EnsureParsed() {
  if (!IsParsed()) Parse();
  return bool(FMetaDataTagLists);
}

std::string TParseMetaDataContainer::GetTagValue(const std::string& Category, const std::string& Name) {
  // Parsing has to come first, as the inherited lookup searches just the lists already built.
  // Nothing is loaded here: with mdsNotLoaded the lists are searched as they stand.
  EnsureParsed();
  return TMetaDataContainer::GetTagValue(Category, Name);
}

std::string TParseMetaDataContainer::ResolveTagValue(const std::string& Category, const std::string& Name) {
  EnsureParsed();
  return TMetaDataContainer::ResolveTagValue(Category, Name);
}

IPtr<IInterfaceList> TParseMetaDataContainer::MetaDataTagLists() {
  // Loading first (when nothing is loaded yet) gives Parse something to work on.
  TMetaDataContainer::MetaDataTagLists();
  EnsureParsed();
  return FMetaDataTagLists;
}

// ---- TParseRawMetaDataContainer ------------------------------------------------------------

void TParseRawMetaDataContainer::SetData(const std::vector<uint8_t>& Data) {
  FRaw = Data;
  UpdateStatus();
}

void TParseRawMetaDataContainer::SetData(const void* Ptr, int64_t Size) {
  // A null pointer or a size of zero or less empties the block instead of failing.
  if (Ptr && Size > 0)
    FRaw.assign(static_cast<const uint8_t*>(Ptr), static_cast<const uint8_t*>(Ptr) + Size);
  else
    FRaw.clear();
  UpdateStatus();
}

void TParseRawMetaDataContainer::SetData(const std::string& Data) {
  FRaw.assign(Data.begin(), Data.end());
  UpdateStatus();
}

// Hands out the container's own buffer, not a copy: the pointer holds until the next SetData or
// load from a stream changes FRaw.
bool TParseRawMetaDataContainer::GetDataAsPointer(const void*& Ptr, int64_t& Size) {
  if (FRaw.empty()) {
    Ptr = nullptr;
    Size = 0;
    return false;
  }
  Ptr = FRaw.data();
  Size = int64_t(FRaw.size());
  return true;
}

bool TParseRawMetaDataContainer::FixLegacyData(std::string& Data) {
  // The signature is looked for behind two leading bytes, so the comparison touches bytes 2 to 7
  // and needs at least 8. The cut takes those two bytes and the six of the signature: a block of
  // 20 bytes keeps its last 12.
  if (Data.size() > 7 && std::memcmp(Data.data() + 2, "Exif\0\0", 6) == 0) {
    Data.erase(0, 8);
    return true;
  }
  return false;
}

bool TParseRawMetaDataContainer::SaveToStream(const IPtr<IDNFStream>& Stream) {
  try {
    // The status byte stands before the sub-chunk, not in it. For a state other than mdsOk it is
    // the whole record, and LoadFromStream stops after it in the same way.
    uint8_t status = uint8_t(FMetaDataStatus);
    Stream->WriteData(&status, 1);
    if (FMetaDataStatus != mdsOk) return true;
    // The length is stored as a signed 32-bit number, so a larger block cannot be written.
    if (FRaw.size() > size_t(INT32_MAX)) return false;
    return WriteSubChunk(Stream, 1, [&] {
      Stream->WriteInteger(int32_t(FRaw.size()));
      if (!FRaw.empty()) Stream->WriteData(FRaw.data(), int32_t(FRaw.size()));
      // The extra data gets no length of its own; the reader takes it to be whatever the sub-chunk
      // holds behind the block.
      SaveExtraData(Stream);
      return true;
    });
  } catch (...) {
    return false;
  }
}

bool TParseRawMetaDataContainer::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  uint8_t status = 0;
  try {
    Stream->ReadData(&status, 1);
  } catch (...) {
    return false;
  }
  if (status > uint8_t(mdsFailed)) {
    // No state of ours: nothing that follows can be trusted.
    FRaw.clear();
    FMetaDataStatus = mdsFailed;
    return false;
  }
  FMetaDataStatus = TMetaDataStatus(status);
  if (FMetaDataStatus != mdsOk) return true;
  int32_t version = 0;
  int64_t payload = 0;
  try {
    payload = Stream->BeginReadSubChunk(version);
  } catch (...) {
    FRaw.clear();
    FMetaDataStatus = mdsFailed;
    return false;
  }
  bool ok = true;
  try {
    if (version != 0) {
      int32_t length = Stream->ReadInteger();
      // The block's bytes must lie inside the sub-chunk before any room is made for them.
      if (length < 0 || int64_t(length) > payload - 4) throw EReadError(RTLConsts::SReadError);
      std::vector<uint8_t> bytes(static_cast<size_t>(length));
      if (length > 0) Stream->ReadData(bytes.data(), length);
      SetData(bytes);
      // The 4 is the length word. With a payload of 104 and a length of 90, 10 bytes are left for
      // LoadExtraData; a length of 101 would already have raised above.
      if (payload - 4 - length > 0) {
        try {
          LoadExtraData(Stream, payload - 4 - length);
        } catch (...) {
          // The block arrived whole; what lies behind it is skipped with the sub-chunk.
        }
      }
    } else {
      // Version 0 stored the block as a string, possibly with a prefix. The prefix must go before
      // SetData, so that FRaw and the status describe the trimmed block.
      std::string data = Stream->ReadAnsiString();
      FixLegacyData(data);
      SetData(data);
    }
  } catch (...) {
    ok = false;
  }
  try {
    Stream->SkipSubChunk();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // A block that did not arrive whole is no block: the container holds nothing.
    FRaw.clear();
    FMetaDataStatus = mdsFailed;
  }
  if (!ok) {
    // A block that did not arrive whole is no block: the container holds nothing.
    FRaw.clear();
    FMetaDataStatus = mdsFailed;
  }
  return ok;
}

// ---- TMetaData -------------------------------------------------------------------------------

TMetaData::TMetaData() : FMetaDataContainers(NewList()) {}

IPtr<IInterfaceList> TMetaData::MetaDataTagLists() {
  IPtr<IInterfaceList> result = NewList();
  for (int32_t i = 0, n = FMetaDataContainers->GetCount(); i < n; ++i) {
    IPtr<IMetaDataContainer> c = Supports<IMetaDataContainer>(FMetaDataContainers->Get(i));
    if (!c) continue;
    // Asking for the lists can load the container, so MetaDataLoaded is checked afterwards; the
    // other way round, one not loaded yet would be left out.
    IPtr<IInterfaceList> lists = c->MetaDataTagLists();
    if (!lists || !c->MetaDataLoaded()) continue;
    for (int32_t j = 0, m = lists->GetCount(); j < m; ++j) result->Add(lists->Get(j));
  }
  return result;
}

bool TMetaData::HasMetaData(const IPtr<IVFSFileEnvironment>& Environment, bool AllowLoad) {
  if (AllowLoad && FMetaDataContainers->GetCount() == 0) LoadMetaData(Environment, false);
  for (int32_t i = 0, n = FMetaDataContainers->GetCount(); i < n; ++i) {
    IPtr<IMetaDataContainer> c = Supports<IMetaDataContainer>(FMetaDataContainers->Get(i));
    // Stops at the first container that has data, so with AllowLoad the later ones may remain
    // unloaded.
    if (c && c->HasMetaData(AllowLoad)) return true;
  }
  return false;
}

void TMetaData::LoadMetaData(const IPtr<IVFSFileEnvironment>& Environment, bool ForceReload) {
  if (FMetaDataContainers->GetCount() != 0 && !ForceReload) return;
  IPtr<IFilename> named = Supports<IFilename>(FOwner);
  if (!named) return;
  IPtr<IVFSFile> file;
  if (!TVFSTools::GetFile(named->GetRawFilename(), Environment, {TVFSTools::gfoCheckExistence}, file) || !file)
    return;
  // Cleared only once the file is known to exist: a forced reload without a named owner or a file
  // keeps the old containers.
  FMetaDataContainers->Clear();
  IPtr<IInterfaceList> creators = GetPluginInterfaceFactory()->GetOnDemandPlugins(IMetaDataCreator::IID);
  const std::string uri = file->GetAbsoluteURI();
  std::vector<IPtr<IMetaDataCreator>> chosen;
  for (int32_t i = 0, n = creators ? creators->GetCount() : 0; i < n; ++i) {
    IPtr<IMetaDataCreator> creator = Supports<IMetaDataCreator>(creators->Get(i));
    // The creators are chosen before the first one loads. They then append to the shared list in
    // factory order, which becomes the order of precedence for tag lookups.
    if (creator && creator->SupportsFile(uri)) chosen.push_back(creator);
  }
  for (const IPtr<IMetaDataCreator>& creator : chosen) {
    try {
      creator->Load(file, FMetaDataContainers);
    } catch (...) {
      // One creator's failure leaves what it added and lets the others run.
    }
  }
}

// The first non-empty value wins, so an empty value in one container lets a later one answer.
// LoadMetaData is not called: without containers the result is empty.
std::string TMetaData::GetTagValue(const std::string& Category, const std::string& Name) {
  for (int32_t i = 0, n = FMetaDataContainers->GetCount(); i < n; ++i) {
    IPtr<IMetaDataContainer> c = Supports<IMetaDataContainer>(FMetaDataContainers->Get(i));
    if (!c) continue;
    std::string v = c->GetTagValue(Category, Name);
    if (!v.empty()) return v;
  }
  return std::string();
}

std::string TMetaData::ResolveTagValue(const std::string& Category, const std::string& Name) {
  for (int32_t i = 0, n = FMetaDataContainers->GetCount(); i < n; ++i) {
    IPtr<IMetaDataContainer> c = Supports<IMetaDataContainer>(FMetaDataContainers->Get(i));
    if (!c) continue;
    std::string v = c->ResolveTagValue(Category, Name);
    if (!v.empty()) return v;
  }
  return std::string();
}

bool TMetaData::GetContainer(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IID, IPtr<IInterface>& Obj) {
  LoadMetaData(Environment, false);
  for (int32_t i = 0, n = FMetaDataContainers->GetCount(); i < n; ++i) {
    IInterface* raw = nullptr;
    IPtr<IInterface> item = FMetaDataContainers->Get(i);
    if (item && item->QueryInterface(IID, &raw) == S_OK && raw) {
      // QueryInterface has already counted the reference it returns, so Attach takes it over
      // without counting it again.
      Obj = IPtr<IInterface>::Attach(raw);
      return true;
    }
  }
  Obj = nullptr;
  return false;
}

bool TMetaData::GetContainerByIdent(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IdentID,
                                    const TGUID& IID, IPtr<IInterface>& Obj) {
  LoadMetaData(Environment, false);
  for (int32_t i = 0, n = FMetaDataContainers->GetCount(); i < n; ++i) {
    IPtr<IInterface> item = FMetaDataContainers->Get(i);
    IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(item);
    if (!ident || ident->InterfaceIdent() != IdentID) continue;
    IInterface* raw = nullptr;
    // A container of the right kind that lacks the wanted interface does not end the search; a
    // later one of the same kind may still have it.
    if (item->QueryInterface(IID, &raw) == S_OK && raw) {
      Obj = IPtr<IInterface>::Attach(raw);
      return true;
    }
  }
  Obj = nullptr;
  return false;
}

bool TMetaData::HasContainerIdent(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IdentID) {
  LoadMetaData(Environment, false);
  for (int32_t i = 0, n = FMetaDataContainers->GetCount(); i < n; ++i) {
    IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(FMetaDataContainers->Get(i));
    if (ident && ident->InterfaceIdent() == IdentID) return true;
  }
  return false;
}

// Works on the containers present and loads nothing. An index out of range gives False and nil.
bool TMetaData::GetContainer(int32_t Index, IPtr<IMetaDataContainer>& Container) {
  Container = nullptr;
  if (Index < 0 || Index >= FMetaDataContainers->GetCount()) return false;
  Container = Supports<IMetaDataContainer>(FMetaDataContainers->Get(Index));
  return bool(Container);
}

void TMetaData::AddContainer(const IPtr<IMetaDataContainer>& Container) {
  // There is no check for a second container of the same kind; the lookups by kind meet the
  // earlier one first.
  FMetaDataContainers->Add(IPtr<IInterface>(ToIInterface(Container.get())));
}

bool TMetaData::SaveToStream(const IPtr<IDNFStream>& Stream) {
  return WriteSubChunk(Stream, 0, [&] {
    // Asked without loading, so saving does not read the image file. If no container has data yet
    // the flag is False, and LoadFromStream then brings back none of them, although they are
    // written behind it.
    Stream->WriteBool(HasMetaData(nullptr, false));
    const int32_t n = FMetaDataContainers->GetCount();
    Stream->WriteInteger(n);
    bool result = true;
    for (int32_t i = 0; i < n; ++i)
      // Every container counts: one that fails to save makes the whole save fail, not only
      // the last one.
      if (!WriteInterfaceToStream(Stream, FMetaDataContainers->Get(i))) result = false;
    return result;
  });
}

namespace {

// One streamed container: a version-1 sub-chunk with the kind GUID (a version-0 one may
// hold it as text) and the container's own content. Nil for a kind no class is registered
// for; False when the content does not load. The stream ends up behind the sub-chunk.
bool ReadContainer(const IPtr<IDNFStream>& Stream, IPtr<IInterface>& Obj) {
  Obj = nullptr;
  int32_t version = 0;
  // Opening and the final skip stand outside the try block: if either raises, the position of the
  // next container is unknown, and the exception ends the loop in LoadFromStream.
  Stream->BeginReadSubChunk(version);
  bool ok = true;
  try {
    TGUID kind;
    if (version == 0 && IsTextGUIDAhead(Stream)) {
      kind = StringToGUID(Stream->ReadString());
    } else {
      uint8_t bytes[16];
      Stream->ReadData(bytes, int32_t(sizeof bytes));
      kind = TGUID::FromBytes(bytes);
    }
    IPtr<IInterface> made;
    // An unregistered kind leaves Obj nil and the result True, so streams holding unknown
    // containers still load.
    if (CreateByInterfaceIdent(kind, IInterface::IID, true, made)) {
      IPtr<IDNFStreamable> streamable = Supports<IDNFStreamable>(made);
      if (streamable && streamable->LoadFromStream(Stream))
        Obj = made;
      else
        ok = false;
    }
  } catch (...) {
    ok = false;
  }
  Stream->SkipSubChunk();
  return ok;
}

}  // namespace

bool TMetaData::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  // Emptied before the first read, so after a failure the object holds just what was read from
  // this stream, not a mix with older containers.
  FMetaDataContainers->Clear();
  try {
    Stream->BeginReadSubChunk();
  } catch (...) {
    return false;
  }
  bool ok = true;
  try {
    if (Stream->ReadBool()) {
      int32_t n = Stream->ReadInteger();
      // Each container is a sub-chunk of its own: a count beyond the data fails on the
      // first missing one, and nothing is reserved from the count. A container whose
      // content does not load is left out and makes the result False; one of a kind no
      // class is registered for is skipped.
      for (int32_t i = 0; i < n; ++i) {
        IPtr<IInterface> made;
        // A container that fails inside its own sub-chunk does not stop the loop, as the stream
        // already stands at the next one.
        if (!ReadContainer(Stream, made)) ok = false;
        if (made && Supports<IMetaDataContainer>(made)) FMetaDataContainers->Add(made);
      }
    }
  } catch (...) {
    ok = false;
  }
  try {
    Stream->SkipSubChunk();
  } catch (...) {
    ok = false;
  }
  return ok;
}

// Copies by saving to memory and loading again, so the copy has what the stream carries: no owner,
// and no containers at all when none of them has loaded data. The caller owns the result.
TMetaData* TMetaData::Clone() {
  TMetaData* copy = New<TMetaData>();
  try {
    TMemoryStream memory;
    // Declared after the memory stream it works on, so it is released first, while that stream
    // still exists.
    IPtr<IDNFStream> dnf = Supports<IDNFStream>(New<TDNFStream>(&memory, ssSimpleStream)->ActAsInterface());
    SaveToStream(dnf);
    // Back to the start, as saving left the position at the end of the data.
    dnf->Seek(0);
    copy->LoadFromStream(dnf);
  } catch (...) {
    copy->Free();
    throw;
  }
  return copy;
}

IPtr<IInterface> TIMetaDataCreator::CreateInterface() { return New<TMetaData>()->ActAsInterface(); }
