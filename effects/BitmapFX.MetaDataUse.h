// The metadata calls of the effect engine: the picture's metadata object (IMetaData, its
// lock), its container access and the image-size answer of a container. The metadata
// model declares them; until its header is part of the build, the declarations the engine
// needs stand here, identical to the model's.
#pragma once

#if __has_include("metadata/MetaDataInt.h")
#include "metadata/MetaDataInt.h"
#else

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"

struct IDNFStream;
struct IInterfaceList;
struct IVFSFile;
struct IVFSFileEnvironment;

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

struct IImageSizeMetaData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3CF04E3B-E943-4CF8-9987-444F802B6AF0}");
  virtual bool HasImageWidth() = 0;
  virtual bool HasImageHeight() = 0;
  virtual int32_t GetImageWidth() = 0;
  virtual int32_t GetImageHeight() = 0;
  virtual void SetImageWidth(int32_t AValue) = 0;
  virtual void SetImageHeight(int32_t AValue) = 0;
};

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

#endif
