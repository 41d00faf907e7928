// The metadata creator for JPEG files and the containers it makes for the XMP packet,
// the EXIF comment and the IPTC records (the EXIF container is in ExifMetaData.h), with the two small adapters over the metadata
// library they use: IPTC data that hands out its bytes, and a stream-persistence object
// over an IStream that lets the library rewrite an image held in that stream.
//
// A JPEG's containers come in the order EXIF, XMP, comment, IPTC; each is kept only when its
// tag lists hold at least one tag. The EXIF, XMP and IPTC containers can be written back
// into a saved JPEG; the comment is shown only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/StreamImp.h"
#include "metadata/MetaDataImp.h"
#include "metadata/MetaDataInt.h"
#include "metadata/Vesk.Exif.IPTC.h"
#include "metadata/Vesk.Exif.XMP.h"

class TXMPProperty;

// IPTC data that also gives the bytes its SaveToStream writes.
class TIPTCDataEx : public TIPTCData {
 public:
  // Empty when the object holds no records (the character-set marker alone is none).
  std::vector<uint8_t> TryGetRaw();
};

// The library's stream persistence over an IStream: loading replaces the stream's whole
// content, saving hands it out whole.
class TStreamPersistImpl : public TInterfacedObject, public IStreamPersist {
 public:
  explicit TStreamPersistImpl(IPtr<IStream> ABase);
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersist)

  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;

 private:
  IPtr<IStream> FBase;
  std::unique_ptr<TIStreamWrapper> FWrappedBase;
};

// The XMP packet's text as UTF-8; one tag per named property, sub-properties included. The
// file's Extended XMP segments are kept beside the block as they were (in DNF streams behind
// it), their properties listed after the packet's.
class TJPEGXMPMetaDataContainer : public TParseRawMetaDataContainer,
                                  public IInjectableMetaDataContainer,
                                  public IInterfaceIdent {
 public:
  PWK_QUERY_INTERFACES(TParseRawMetaDataContainer, IInjectableMetaDataContainer, IInterfaceIdent)
  TGUID InterfaceIdent() override { return XMPMetaDataContainerKind; }
  bool Load(const IPtr<IVFSFile>& VFSFile) override;
  // Replaces the first XMP segment of the JPEG in the stream (drops it for an empty block),
  // with the Extended XMP segments the packet names right behind it.
  bool InjectToStream(const IPtr<IStream>& AStream) override;

  // The Extended XMP segments' data, extension signature included, in file order.
  const std::vector<std::string>& ExtendedXMP() const { return FExtendedXMP; }
  void SetExtendedXMP(std::vector<std::string> Value) { FExtendedXMP = std::move(Value); }

 protected:
  void Parse() override;
  void SaveExtraData(const IPtr<IDNFStream>& Stream) override;
  void LoadExtraData(const IPtr<IDNFStream>& Stream, int64_t Size) override;

 private:
  void AddXMPProperty(TXMPProperty& P, TMetaDataTagList& List);
  std::vector<std::string> FExtendedXMP;
};

// The EXIF comment as UTF-8, listed as "Kommentar" in the list "JPEG".
class TJPEGCommentMetaDataContainer : public TParseRawMetaDataContainer, public IInterfaceIdent {
 public:
  PWK_QUERY_INTERFACES(TParseRawMetaDataContainer, IInterfaceIdent)
  TGUID InterfaceIdent() override { return JPEGCommentMetaDataContainerKind; }
  bool Load(const IPtr<IVFSFile>& VFSFile) override;

 protected:
  void Parse() override;
};

// The IPTC records as the library writes them; one tag per dataset.
class TIPTCMetaDataContainer : public TParseRawMetaDataContainer,
                               public IInjectableMetaDataContainer,
                               public IInterfaceIdent {
 public:
  PWK_QUERY_INTERFACES(TParseRawMetaDataContainer, IInjectableMetaDataContainer, IInterfaceIdent)
  TGUID InterfaceIdent() override { return IPTCMetaDataContainerKind; }
  // Reads the file by its absolute URI, so only files of the local file system; a file
  // that does not open raises.
  bool Load(const IPtr<IVFSFile>& VFSFile) override;
  bool InjectToStream(const IPtr<IStream>& AStream) override;
  // Also cuts what lies before the first dataset start (0x1C and a record 1 to 9).
  bool FixLegacyData(std::string& Data) override;

  // New IPTC data from the block; the caller owns it.
  std::unique_ptr<TIPTCData> GetIPTCData();

 protected:
  void Parse() override;
};

class TJPEGMetaDataCreator : public TInterfacedObject,
                             public IInterfaceIdent,
                             public IMetaDataCreator,
                             public IMetaDataCreator1,
                             public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IInterfaceIdent, IMetaDataCreator, IMetaDataCreator1, ICreator)

  TGUID InterfaceIdent() override { return ExifMetaDataContainerKind; }
  // The extension, lower-cased, is ".jpg", ".jpeg" or ".jpe".
  bool SupportsFile(const std::string& FileName) override;
  bool SupportsContainer(const std::string& FileName, const TGUID& ContainerType) override;
  // A new container of the kind when the file supports it; False (nil) otherwise, and for
  // a kind no class of the program stands for.
  bool CreateContainer(const std::string& FileName, const TGUID& ContainerType,
                       IPtr<IMetaDataContainer>& Container) override;
  IPtr<IMetaDataContainer> CreateContainer() override { return nullptr; }
  // Appends the file's containers; a failure ends the load silently, keeping what was
  // added, and a container whose tag lists cannot be built is left out alone.
  void Load(const IPtr<IVFSFile>& VFSFile, const IPtr<IInterfaceList>& ContainerList) override;
  IPtr<IInterface> CreateInterface() override;
};

// The EXIF comment of the JPEG in the stream, as UTF-8: the Windows comment (tag 0x9C9C
// of the main directory), else the user comment (0x9286 of the EXIF directory) as text.
// Empty for anything else, damaged data included.
std::string ReadExifComments(TStream& Stream);

// Registers the JPEG creator (on demand, under IMetaDataCreator) and the container kinds
// (as IInterfaceIdent singletons, so that streams re-create containers by their kind).
void RegisterJPEGMetaDataClasses();
