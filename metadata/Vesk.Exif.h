// The metadata library's shared ground: its exception family, the persistence interfaces,
// the block of raw metadata bytes and the interfaces of JPEG segments and Adobe resource
// blocks. The JPEG walk lives in Vesk.Exif.JPEG.h, the Adobe blocks and PSD headers in
// Vesk.Exif.Adobe.h, the save frame in Vesk.Exif.GraphicSave.h.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Classes.h"
#include "framework/InterfaceImp.h"
#include "framework/SysUtils.h"
#include "metadata/Vesk.Exif.StreamHelper.h"

PWK_DECLARE_EXCEPTION(EVeskExifException, Exception);
PWK_DECLARE_EXCEPTION(EInvalidJPEGHeader, EVeskExifException);
PWK_DECLARE_EXCEPTION(EInvalidPSDHeader, EVeskExifException);
PWK_DECLARE_EXCEPTION(EUnsupportedGraphicFormat, EVeskExifException);

inline constexpr const char* SInvalidJPEGHeader = "JPEG header is not valid";
inline constexpr const char* SInvalidPSDHeader = "Photoshop (PSD) file header is not valid";
inline constexpr const char* SUnsupportedGraphicFormat = "Unsupported graphic format";
inline constexpr const char* SJPEGSegmentTooLarge = "JPEG segment data is too large (%d bytes; at most 65533 fit)";

// Whether a parser frees the stream it was given.
enum TStreamOwnership : uint8_t { soReference = 0, soOwned = 1 };

// What went wrong while a block or directory loaded; the set holds bit n for error n.
enum TMetadataLoadError : uint8_t { leBadOffset = 0, leBadTagCount = 1, leBadTagHeader = 2 };
using TMetadataLoadErrors = uint8_t;
constexpr bool HasLoadError(TMetadataLoadErrors s, TMetadataLoadError e) { return (s >> e) & 1; }

// Saving to and loading from a stream: the data objects of the library, and graphics that
// can write themselves out and read themselves back.
struct IStreamPersist : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B8CD12A3-267A-11D4-83DA-00C04F60B2DD}");
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) = 0;
};

struct IStreamPersistEx : virtual IStreamPersist {
  PWK_INTERFACE(IStreamPersist, "{2E9F3433-E5A9-4FBA-9C89-68B97DADA33C}");
  // Nothing to save.
  virtual bool Empty() = 0;
};

// The memory stream a block keeps its bytes in. While DisableChanges is set every change
// (writing, resizing, reallocating) raises EStreamError "Stream is read-only".
class TMetadataBlockDataStream : public TMemoryStream {
 public:
  ~TMetadataBlockDataStream() override;
  bool DisableChanges = false;
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;
  const uint8_t* Bytes() const { return static_cast<const uint8_t*>(Memory()); }

 protected:
  void* Realloc(int64_t& newCapacity) override;
};

struct IMetadataBlock : virtual IInterface {
  PWK_INTERFACE(IInterface, "{F77F5203-C526-4457-81A7-13941FE461CB}");
  virtual TMetadataBlockDataStream& Data() = 0;
  virtual bool IsExifBlock(bool CheckID = true) = 0;
  virtual bool IsIPTCBlock(bool CheckID = true) = 0;
  virtual bool IsXMPBlock(bool CheckID = true) = 0;
};

struct IAdobeResBlock : virtual IMetadataBlock {
  PWK_INTERFACE(IMetadataBlock, "{D7F88330-C1DF-4261-A3B2-1701AFAB8873}");
  virtual std::string GetSignature() = 0;
  virtual void SetSignature(const std::string& Value) = 0;
  virtual uint16_t GetTypeID() = 0;
  virtual void SetTypeID(uint16_t Value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual int32_t TotalSize() = 0;
  virtual bool LoadedCleanly() = 0;
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) = 0;
};

struct IAdobeResBlockEnumerator : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual IPtr<IAdobeResBlock> Current() = 0;
  virtual bool MoveNext() = 0;
};

struct IJPEGSegment : virtual IMetadataBlock {
  PWK_INTERFACE(IMetadataBlock, "{5F41F0BA-C43F-4671-8B66-4B6D5B2BF90F}");
  // The resource blocks inside an APP13 segment; nothing for other segments.
  virtual IPtr<IAdobeResBlockEnumerator> GetEnumerator() = 0;
  virtual uint8_t MarkerNum() = 0;
  virtual bool IsAdobeApp13() = 0;
};

struct IFoundJPEGSegment : virtual IJPEGSegment {
  PWK_INTERFACE(IJPEGSegment, "{C236AF21-5577-439A-BD44-8C0673347F44}");
  virtual int64_t Offset() = 0;
  virtual int64_t DataOffset() = 0;
  virtual int32_t TotalSize() = 0;
};

// Interface plumbing without counting: the object lives until its owner frees it.
class TNoRefCountInterfacedObject : public TObject, public virtual IInterface {
 public:
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
    if (::QueryInterfaceTable<IInterface>(this, IID, Obj)) return S_OK;
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
};

// Raw metadata bytes with the tests for EXIF, IPTC and XMP content. Descendants say
// through HasExifID/HasIPTCID/HasXMPID whether their own identifier marks that kind.
class TMetadataBlock : public TInterfacedObject, public virtual IMetadataBlock {
 public:
  using TDataStream = TMetadataBlockDataStream;
  explicit TMetadataBlock(IStreamPersist* DataSource = nullptr);
  // Copies BytesToRead bytes from the stream's position (EReadError when fewer are there).
  TMetadataBlock(TStream& DataSource, int32_t BytesToRead);
  PWK_QUERY_INTERFACES(TInterfacedObject, IMetadataBlock)

  TDataStream& Data() override { return FData; }
  bool IsExifBlock(bool CheckID = true) override;
  bool IsIPTCBlock(bool CheckID = true) override;
  bool IsXMPBlock(bool CheckID = true) override;

  virtual bool HasExifID() { return false; }
  virtual bool HasIPTCID() { return false; }
  virtual bool HasXMPID() { return false; }

 protected:
  TDataStream FData;
};

// The EXIF header of an APP1 segment and the XMP APP1 signature (namespace URI and NUL).
inline constexpr char ExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
inline constexpr char XMPSignature[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters + NUL = 29 bytes
inline constexpr int XMPSignatureSize = 29;

// The Unicode forms XMP packet text may take; XMP allows no other encoding.
enum TXMPTextEncoding : uint8_t { xeUTF8, xeUTF16LE, xeUTF16BE, xeUTF32LE, xeUTF32BE };
// The form of packet text: its byte-order mark (BOMSize is the mark's length), else the
// pattern its first character ("<" or white space) makes in the wider forms; UTF-8 when
// neither tells.
TXMPTextEncoding DetectXMPTextEncoding(const uint8_t* Data, int64_t Size, int& BOMSize);
// Packet text in any of those forms as UTF-8, without the byte-order mark. Code units that
// make no character become U+FFFD; a unit cut short at the end is dropped. UTF-8 text is
// handed out as it is. MaxUnits above 0 stops after that many code units.
std::string XMPTextToUTF8(const uint8_t* Data, int64_t Size, int64_t MaxUnits = 0);

// The tests of TMetadataBlock on a plain byte range, for code that holds bytes elsewhere.
bool IsExifData(const uint8_t* Data, int64_t Size);
// An XMP packet, behind the XMP APP1 signature or without it, in any form the XMP standard
// allows: with the xpacket wrapper, or opening with the x:xmpmeta (x:xapmeta) or rdf:RDF
// element, in UTF-8, UTF-16 or UTF-32 of either byte order, with or without byte-order mark
// (white space, an XML declaration and comments may come first). At least 20 bytes.
bool IsXMPData(const uint8_t* Data, int64_t Size);
