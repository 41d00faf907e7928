// The picture's metadata and the building blocks of its containers: tags and tag lists,
// the container base classes (tag lookup by category and name, parsing on the first
// question, the block kept as raw bytes and its DNF form), and TMetaData, the ordered
// list of containers of one picture that the creators fill from the picture's file.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CustomTreeInt.h"
#include "framework/DNFStreamInt.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/InterfaceImp.h"
#include "framework/OwnerInt.h"
#include "metadata/MetaDataInt.h"
#include "vfs/VFSInt.h"

// Blanks (U+0020) removed and A-Z lower-cased: the form in which tag names are compared.
std::string NormalizeMetaDataTagName(const std::string& Name);

class TMetaDataTag : public TInterfacedObject, public IMetaDataTag {
 public:
  TMetaDataTag() = default;
  TMetaDataTag(std::string AName, std::string AValue) : FName(std::move(AName)), FValue(std::move(AValue)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IMetaDataTag)

  std::string GetName() override { return FName; }
  void SetName(const std::string& Value) override { FName = Value; }
  std::string GetValue() override { return FValue; }
  void SetValue(const std::string& Value) override { FValue = Value; }
  std::string GetDescription() override { return FDescription.empty() ? FName : FDescription; }
  void SetDescription(const std::string& Value) override { FDescription = Value; }
  bool IsVisible() override { return FVisible; }
  void SetVisible(bool Value) override { FVisible = Value; }

 private:
  bool FVisible = true;
  std::string FName, FValue, FDescription;
};

class TMetaDataTagList : public TInterfaceList<IMetaDataTag>, public IMetaDataTagList, public IDNFStreamable {
 public:
  explicit TMetaDataTagList(std::string AName = std::string()) : FName(std::move(AName)) {}
  PWK_QUERY_INTERFACES(TInterfaceList<IMetaDataTag>, IMetaDataTagList, IDNFStreamable)

  using TInterfaceList<IMetaDataTag>::Add;
  using generic_list_detail::TUntypedInterfaceListFace<IMetaDataTag>::Add;
  std::string GetName() override { return FName; }
  void SetName(const std::string& Value) override { FName = Value; }
  int32_t Add(const std::string& Name, const std::string& Value) override;
  std::string GetTagValue(const std::string& Name) override;
  bool IsVisible() override { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  void SetTagValue(const std::string& Name, const std::string& Value) override;
  void RemoveTagValue(const std::string& Name) override;

  bool SaveToStream(const IPtr<IDNFStream>& Stream) override;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream) override;

  // The index of the first tag whose name matches, -1 when none does.
  int32_t IndexOfTag(const std::string& Name);

 private:
  std::string FName;
  bool FVisible = true;
};

// The load state, the file, the tag lists and the lookups by category and name.
class TMetaDataContainer : public TCreateableObject,
                           public IThreadSafeMetaDataContainer,
                           public IDNFStreamable,
                           public ISelf,
                           public IMetaDataContainer {
 public:
  TMetaDataContainer();
  PWK_QUERY_INTERFACES(TCreateableObject, IThreadSafeMetaDataContainer, IDNFStreamable, ISelf, IMetaDataContainer,
                       IMetaDataContainer1)

  std::string GetTagValue(const std::string& Category, const std::string& Name) override;
  bool SetTagValue(const std::string& Category, const std::string& Name, const std::string& Value) override;
  bool RemoveTagValue(const std::string& Category, const std::string& Name) override;
  std::string ResolveTagValue(const std::string& Category, const std::string& Name) override;
  // Remembers the file and empties the tag lists; descendants then read the file.
  bool Load(const IPtr<IVFSFile>& VFSFile) override;
  IPtr<IInterfaceList> MetaDataTagLists() override;
  bool HasMetaData(bool AllowLoad) override;
  bool MetaDataLoaded() override { return FMetaDataStatus != mdsNotLoaded; }

  void LockContainer() override { FLock.lock(); }
  void UnlockContainer() override { FLock.unlock(); }
  TObject* Self() override { return this; }

  TMetaDataStatus Status() const { return FMetaDataStatus; }
  IPtr<IVFSFile> File() const { return FFile; }

 protected:
  // The first tag list named exactly Category, or nil.
  IPtr<IMetaDataTagList> FindTagList(const std::string& Category);
  // Replaces the tag lists by one new invisible list of that name.
  IPtr<TMetaDataTagList> NewSingleTagList(const std::string& Name);

  IPtr<IInterfaceList> FMetaDataTagLists;
  TMetaDataStatus FMetaDataStatus = mdsNotLoaded;
  IPtr<IVFSFile> FFile;
  std::recursive_mutex FLock;
};

// Builds its tag lists on the first question, through Parse.
class TParseMetaDataContainer : public TMetaDataContainer {
 public:
  std::string GetTagValue(const std::string& Category, const std::string& Name) override;
  std::string ResolveTagValue(const std::string& Category, const std::string& Name) override;
  IPtr<IInterfaceList> MetaDataTagLists() override;

  // True with at least one tag list, or while nothing is loaded (nothing to parse yet).
  virtual bool IsParsed();
  bool EnsureParsed();

 protected:
  // Builds the tag lists from the container's data, replacing the collection.
  virtual void Parse() = 0;
};

// Keeps the block as raw bytes: what is stored, streamed and parsed.
class TParseRawMetaDataContainer : public TParseMetaDataContainer, public IRawMetaDataContainer {
 public:
  PWK_QUERY_INTERFACES(TParseMetaDataContainer, IRawMetaDataContainer)

  void SetData(const std::vector<uint8_t>& Data) override;
  void SetData(const void* Ptr, int64_t Size) override;
  void SetData(const std::string& Data) override;
  std::vector<uint8_t> GetData() override { return FRaw; }
  bool GetDataAsPointer(const void*& Ptr, int64_t& Size) override;
  std::string GetDataAsAnsiString() override { return std::string(FRaw.begin(), FRaw.end()); }

  bool SaveToStream(const IPtr<IDNFStream>& Stream) override;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream) override;

  // The older stream form: an "Exif" 00 00 header at bytes 2 to 7 and the two bytes
  // before it are cut (True when cut).
  virtual bool FixLegacyData(std::string& Data);

 protected:
  // What a container keeps beside its block goes into the block's sub-chunk behind it, so
  // readers that do not know it skip it with the rest of the sub-chunk. Size is what the
  // sub-chunk holds after the block; a failing read costs only the extra data.
  virtual void SaveExtraData(const IPtr<IDNFStream>& Stream) { (void)Stream; }
  virtual void LoadExtraData(const IPtr<IDNFStream>& Stream, int64_t Size) {
    (void)Stream;
    (void)Size;
  }

  void UpdateStatus() { FMetaDataStatus = FRaw.empty() ? mdsFailed : mdsOk; }
  std::vector<uint8_t> FRaw;
};

// The metadata of one picture: its containers in the order the creators added them.
class TMetaData : public TSwitchableReference,
                  public IMetaData,
                  public IMetaData1,
                  public IMetaDataContainerAccess,
                  public IMetaDataContainerAccess1,
                  public IDNFStreamable,
                  public IHasOwner {
 public:
  TMetaData();
  PWK_QUERY_INTERFACES(TSwitchableReference, IMetaData, IMetaData1, IMetaDataContainerAccess,
                       IMetaDataContainerAccess2, IMetaDataContainerAccess1, IDNFStreamable, IHasOwner)

  // IMetaData / IMetaData1
  IPtr<IInterfaceList> MetaDataTagLists() override;
  bool HasMetaData(const IPtr<IVFSFileEnvironment>& Environment, bool AllowLoad) override;
  bool HasMetaData(bool AllowLoad) override { return HasMetaData(nullptr, AllowLoad); }
  void LoadMetaData(const IPtr<IVFSFileEnvironment>& Environment, bool ForceReload) override;
  void LoadMetaData(bool ForceReload) override { LoadMetaData(nullptr, ForceReload); }
  std::string GetTagValue(const std::string& Category, const std::string& Name) override;
  std::string ResolveTagValue(const std::string& Category, const std::string& Name) override;
  void ClearMetaData() override { FMetaDataContainers->Clear(); }
  void Lock() override { FCs.lock(); }
  void Unlock() override { FCs.unlock(); }

  // Container access
  bool GetContainer(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IID, IPtr<IInterface>& Obj) override;
  bool GetContainerByIdent(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IdentID, const TGUID& IID,
                           IPtr<IInterface>& Obj) override;
  bool HasContainerIdent(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IdentID) override;
  bool GetContainer(const TGUID& IID, IPtr<IInterface>& Obj) override { return GetContainer(nullptr, IID, Obj); }
  bool HasContainerIdent(const TGUID& IdentID) override { return HasContainerIdent(nullptr, IdentID); }
  bool GetContainerByIdent(const TGUID& IdentID, const TGUID& IID, IPtr<IInterface>& Obj) override {
    return GetContainerByIdent(nullptr, IdentID, IID, Obj);
  }
  int32_t GetContainerCount() override { return FMetaDataContainers->GetCount(); }
  bool GetContainer(int32_t Index, IPtr<IMetaDataContainer>& Container) override;
  void AddContainer(const IPtr<IMetaDataContainer>& Container) override;
  // The list's index error for an index out of range.
  void RemoveContainer(int32_t Index) override { FMetaDataContainers->Delete(Index); }

  // IDNFStreamable: one version-0 sub-chunk {has data, N, N streamed containers}.
  bool SaveToStream(const IPtr<IDNFStream>& Stream) override;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream) override;

  // IHasOwner: the owner is kept without a reference.
  IPtr<IInterface> GetOwner() override { return IPtr<IInterface>(FOwner); }
  void SetOwner(const IPtr<IInterface>& Value) override { FOwner = Value.get(); }

  // A new owned object with copies of the containers (through a DNF stream), no owner.
  TMetaData* Clone();

 private:
  IPtr<IInterfaceList> FMetaDataContainers;
  IInterface* FOwner = nullptr;
  std::recursive_mutex FCs;
};

// The IMetaData creator the interface factory hands out on demand: a new TMetaData as a
// reference-counted object for every request.
class TIMetaDataCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};
