// The interfaces through which the program sees a picture's metadata: the picture-level
// object (IMetaData and its container access), the containers that each hold one block
// of metadata (EXIF, XMP, JPEG comment, IPTC) with their tag lists, the creators that
// read containers from a file, and the picture properties a container may answer (size,
// resolution, EXIF orientation and thumbnail).
//
// Containers are named in streams and lookups by a kind GUID (IInterfaceIdent); the four
// kinds are the constants below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"

struct IDNFStream;
struct IInterfaceList;
struct IStream;
struct IVFSFile;
struct IVFSFileEnvironment;

// The kinds of container, as their IInterfaceIdent answers them.
inline constexpr TGUID ExifMetaDataContainerKind = TGUID::Parse("{99D50C0F-6693-412B-8EE3-A806E649DDD3}");
inline constexpr TGUID IPTCMetaDataContainerKind = TGUID::Parse("{6A1F7D64-D121-48A6-8A4E-B6A5DEE2A2A2}");
inline constexpr TGUID JPEGCommentMetaDataContainerKind = TGUID::Parse("{0A862981-3523-4544-8DC4-D2B862CD9133}");
inline constexpr TGUID XMPMetaDataContainerKind = TGUID::Parse("{F248E5DC-30F5-4033-9C1E-AA9A283A8E38}");

// The load state of a container; the ordinal is what a DNF stream stores.
enum class TMetaDataStatus : uint8_t {
  mdsNotLoaded = 0,  // nothing read yet
  mdsOk = 1,         // the container holds data
  mdsFailed = 2,     // reading gave no data
};
inline constexpr TMetaDataStatus mdsNotLoaded = TMetaDataStatus::mdsNotLoaded;
inline constexpr TMetaDataStatus mdsOk = TMetaDataStatus::mdsOk;
inline constexpr TMetaDataStatus mdsFailed = TMetaDataStatus::mdsFailed;

// ---- Tags and tag lists ------------------------------------------------------------------

struct IMetaDataTag_V1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{700AAEC3-A233-4BBE-8BC6-5FA7C9047DFD}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& Value) = 0;
};

struct IMetaDataTag_V2 : virtual IMetaDataTag_V1 {
  PWK_INTERFACE(IMetaDataTag_V1, "{68B48FE2-0512-49B0-A769-C345BD89E837}");
  // The description, or the name when there is none.
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& Value) = 0;
};

struct IMetaDataTag : virtual IMetaDataTag_V2 {
  PWK_INTERFACE(IMetaDataTag_V2, "{0F1ADD0C-B93B-453D-AD25-68C40BA75312}");
  virtual bool IsVisible() = 0;
  virtual void SetVisible(bool Value) = 0;
};

// A named list of tags (the category, such as "Exif" or "IPTC"). Tag names match with
// blanks removed and A-Z lower-cased.
struct IMetaDataTagList1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DA6E2DB0-984F-4588-ACF5-E9352B7A9B93}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  // Appends without looking for a tag of the same name; the new tag's index.
  virtual int32_t Add(const std::string& Name, const std::string& Value) = 0;
  virtual std::string GetTagValue(const std::string& Name) = 0;
};

struct IMetaDataTagList2 : virtual IMetaDataTagList1 {
  PWK_INTERFACE(IMetaDataTagList1, "{1B68EAA5-336E-4111-9A1A-CAEE987ADE64}");
  virtual bool IsVisible() = 0;
};

struct IMetaDataTagList : virtual IMetaDataTagList2 {
  PWK_INTERFACE(IMetaDataTagList2, "{EB185B9C-04DD-4C7B-A3C5-1652B9CF4904}");
  virtual void SetTagValue(const std::string& Name, const std::string& Value) = 0;
  virtual void RemoveTagValue(const std::string& Name) = 0;
};

// ---- Containers --------------------------------------------------------------------------

struct IMetaDataContainer1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{9E797FD3-39A4-4605-A04F-D975C343B372}");
  // The container's tag lists (each an IMetaDataTagList), the collection itself.
  virtual IPtr<IInterfaceList> MetaDataTagLists() = 0;
  virtual bool Load(const IPtr<IVFSFile>& VFSFile) = 0;
  virtual bool SaveToStream(const IPtr<IDNFStream>& Stream) = 0;
  virtual bool LoadFromStream(const IPtr<IDNFStream>& Stream) = 0;
  virtual bool HasMetaData(bool AllowLoad) = 0;
  virtual bool MetaDataLoaded() = 0;
  virtual std::string GetTagValue(const std::string& Category, const std::string& Name) = 0;
  virtual std::string ResolveTagValue(const std::string& Category, const std::string& Name) = 0;
};

struct IMetaDataContainer : virtual IMetaDataContainer1 {
  PWK_INTERFACE(IMetaDataContainer1, "{D77BD2D4-DDC6-43EE-A7AC-0AB5F9AD8D27}");
  virtual bool SetTagValue(const std::string& Category, const std::string& Name, const std::string& Value) = 0;
  virtual bool RemoveTagValue(const std::string& Category, const std::string& Name) = 0;
};

// A container that keeps its block as raw bytes.
struct IRawMetaDataContainer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{43BE6603-441C-4FE6-8B41-BF5CBB4F93EF}");
  virtual void SetData(const std::vector<uint8_t>& Data) = 0;
  virtual void SetData(const void* Ptr, int64_t Size) = 0;
  // The 8-bit string form: the string's bytes.
  virtual void SetData(const std::string& Data) = 0;
  virtual std::vector<uint8_t> GetData() = 0;
  // False with nil and 0 when the block is empty.
  virtual bool GetDataAsPointer(const void*& Ptr, int64_t& Size) = 0;
  virtual std::string GetDataAsAnsiString() = 0;
};

// A container that can write its block into an image file that is already written.
struct IInjectableMetaDataContainer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{F4B87505-24CD-4D2E-BD69-964B3EC29202}");
  virtual bool InjectToStream(const IPtr<IStream>& AStream) = 0;
};

struct IThreadSafeMetaDataContainer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{0381965C-7CD3-4A15-B047-FE6EAC52D786}");
  virtual void LockContainer() = 0;
  virtual void UnlockContainer() = 0;
};

// ---- Picture properties a container may answer -------------------------------------------

struct IImageSizeMetaData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3CF04E3B-E943-4CF8-9987-444F802B6AF0}");
  virtual bool HasImageWidth() = 0;
  virtual bool HasImageHeight() = 0;
  virtual int32_t GetImageWidth() = 0;
  virtual int32_t GetImageHeight() = 0;
  virtual void SetImageWidth(int32_t AValue) = 0;
  virtual void SetImageHeight(int32_t AValue) = 0;
};

// Resolutions are dots per inch.
struct IImageResolutionMetaData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B0DC5762-353C-4DCA-90E0-9556F128917E}");
  virtual float GetResolutionX() = 0;
  virtual bool HasResolutionX() = 0;
  virtual void SetResolution(float x, float y) = 0;
  virtual float GetResolutionY() = 0;
  virtual bool HasResolutionY() = 0;
};

// Its GUID is also the EXIF container kind.
struct IExifMetaDataContainer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{99D50C0F-6693-412B-8EE3-A806E649DDD3}");
  virtual void SetResolution(int32_t XNum, int32_t XDen, int32_t YNum, int32_t YDen, uint16_t UnitCode) = 0;
  virtual void RemoveThumbnail() = 0;
  // 0 removes the orientation tag.
  virtual void SetOrientation(uint16_t OrientationCode) = 0;
  // The EXIF orientation code 1-8; 0 when there is none.
  virtual int32_t GetOrientation() = 0;
  virtual bool HasOrientation() = 0;
};

// ---- Creators ----------------------------------------------------------------------------

struct IMetaDataCreator2 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CFD1B266-7EB9-4F53-9207-2B452428B6D8}");
  virtual bool SupportsFile(const std::string& FileName) = 0;
  // Appends the file's containers to ContainerList.
  virtual void Load(const IPtr<IVFSFile>& VFSFile, const IPtr<IInterfaceList>& ContainerList) = 0;
};

struct IMetaDataCreator : virtual IMetaDataCreator2 {
  PWK_INTERFACE(IMetaDataCreator2, "{8F4A662D-7AA1-4EEB-9407-C0017676B79D}");
  virtual bool CreateContainer(const std::string& FileName, const TGUID& ContainerType,
                               IPtr<IMetaDataContainer>& Container) = 0;
  virtual bool SupportsContainer(const std::string& FileName, const TGUID& ContainerType) = 0;
};

struct IMetaDataCreator1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C52E4C66-9EEA-4D3F-8470-7F0F51F13088}");
  virtual bool SupportsFile(const std::string& FileName) = 0;
  virtual void Load(const IPtr<IVFSFile>& VFSFile, const IPtr<IInterfaceList>& ContainerList) = 0;
  virtual IPtr<IMetaDataContainer> CreateContainer() = 0;
};

// ---- The picture's metadata --------------------------------------------------------------

struct IMetaData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C1652385-F339-4661-AF27-F8596E8E1EE7}");
  // A new list of the tag lists of every loaded container (the lists themselves shared).
  virtual IPtr<IInterfaceList> MetaDataTagLists() = 0;
  virtual bool HasMetaData(const IPtr<IVFSFileEnvironment>& Environment, bool AllowLoad) = 0;
  virtual void LoadMetaData(const IPtr<IVFSFileEnvironment>& Environment, bool ForceReload) = 0;
  virtual std::string GetTagValue(const std::string& Category, const std::string& Name) = 0;
  virtual std::string ResolveTagValue(const std::string& Category, const std::string& Name) = 0;
  virtual void ClearMetaData() = 0;
  // A re-entrant lock that callers hold while they walk or change the containers.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

struct IMetaData1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1E9A87BF-7C67-4B0D-ACD4-36355287EA45}");
  virtual IPtr<IInterfaceList> MetaDataTagLists() = 0;
  virtual void LoadMetaData(bool ForceReload) = 0;
  virtual bool HasMetaData(bool AllowLoad) = 0;
  virtual std::string GetTagValue(const std::string& Category, const std::string& Name) = 0;
  virtual std::string ResolveTagValue(const std::string& Category, const std::string& Name) = 0;
  virtual void ClearMetaData() = 0;
};

// Container lookups; each loads the metadata first when none is loaded yet.
struct IMetaDataContainerAccess2 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{2AD1B9F2-B3A1-4615-BDD5-E353D1E904C9}");
  // The first container that supports IID.
  virtual bool GetContainer(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IID,
                            IPtr<IInterface>& Obj) = 0;
  // The first container of kind IdentID that supports IID.
  virtual bool GetContainerByIdent(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IdentID,
                                   const TGUID& IID, IPtr<IInterface>& Obj) = 0;
  virtual bool HasContainerIdent(const IPtr<IVFSFileEnvironment>& Environment, const TGUID& IdentID) = 0;
};

struct IMetaDataContainerAccess1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B6F96018-6D22-466C-A91B-CE05DF8D4C52}");
  virtual bool GetContainer(const TGUID& IID, IPtr<IInterface>& Obj) = 0;
  virtual bool HasContainerIdent(const TGUID& IdentID) = 0;
  virtual bool GetContainerByIdent(const TGUID& IdentID, const TGUID& IID, IPtr<IInterface>& Obj) = 0;
};

struct IMetaDataContainerAccess : virtual IMetaDataContainerAccess2 {
  PWK_INTERFACE(IMetaDataContainerAccess2, "{E9BFDFFC-6FC3-4BDB-A36C-6ACE11530EDD}");
  using IMetaDataContainerAccess2::GetContainer;
  // The number of containers, without loading.
  virtual int32_t GetContainerCount() = 0;
  // False with a nil Container for an index out of range.
  virtual bool GetContainer(int32_t Index, IPtr<IMetaDataContainer>& Container) = 0;
  virtual void AddContainer(const IPtr<IMetaDataContainer>& Container) = 0;
  virtual void RemoveContainer(int32_t Index) = 0;
};
