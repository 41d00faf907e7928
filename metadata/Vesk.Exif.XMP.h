// XMP packets: the property tree (schemas per namespace URI, properties that are simple
// values or containers), typed access and the date texts of XMP, the parser over libxml2,
// the one generated layout, and loading from and saving into JPEG, PSD and TIFF files. The text
// a packet was read from is kept, so an unchanged packet is written back as read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "metadata/Vesk.Exif.h"
#include "metadata/Vesk.Exif.TiffUtils.h"
#include "metadata/Vesk.Exif.TagValues.h"

PWK_DECLARE_EXCEPTION(EInvalidXMPPacket, Exception);
PWK_DECLARE_EXCEPTION(EInvalidXMPOperation, EInvalidOperation);

inline constexpr const char* SInvalidXMPPacket = "XMP packet is not valid";
inline constexpr const char* SXMPPropertyCannotHaveSubProperties = "Property type does not support sub-properties";
inline constexpr const char* SSubPropertiesMustBeNamed = "Sub-properties must be named";
inline constexpr const char* SPreferredPrefixMustBeSet =
    "The schema's PreferredPrefix property must be set before a new item can be added";
inline constexpr const char* SCannotWriteSingleValueToStructureProperty =
    "Cannot assign a single value to a structure property";
inline constexpr TResourceString SInvalidXMPDateTime{"'%s' ist keine gültige Datums- und Uhrzeitangabe"};
inline constexpr TResourceString SInvalidXMPInteger{"'%s' ist kein gültiger Integerwert"};

enum TXMPNamespace : uint8_t {
  xsUnknown,
  xsRDF,
  xsCameraRaw,
  xsColorant,
  xsDimensions,
  xsDublinCore,
  xsFont,
  xsExif,
  xsExifAux,
  xsIPTC,
  xsJob,
  xsMicrosoftPhoto,
  xsPDF,
  xsPhotoshop,
  xsResourceEvent,
  xsResourceRef,
  xsThumbnail,
  xsTIFF,
  xsVersion,
  xsXMPBasic,
  xsXMPBasicJobTicket,
  xsXMPDynamicMedia,
  xsXMPMediaManagement,
  xsXMPPagedText,
  xsXMPRights
};
using TXMPKnownNamespace = TXMPNamespace;  // xsRDF..xsXMPRights

enum TXMPPropertyKind : uint8_t { xpSimple, xpStructure, xpAltArray, xpBagArray, xpSeqArray };
enum TXMPWritePolicy : uint8_t { xwAlwaysUpdate, xwUpdateIfExists, xwRemove };

struct TXMPKnownNamespaceInfo {
  const char* PreferredPrefix;
  const char* URI;
};
// Indexed by TXMPNamespace; xsUnknown has neither prefix nor URI.
extern const TXMPKnownNamespaceInfo XMPKnownNamespaces[xsXMPRights + 1];

inline constexpr const char* XMPBoolStrings[2] = {"False", "True"};
inline constexpr const char* XMPDefaultLanguage = "x-default";
// Attributes one element may carry; the parser's duplicate check is quadratic in them.
inline constexpr int MaxXMPAttributesPerElement = 4096;

class TXMPPacket;
class TXMPSchema;
class TXMPProperty;

class TXMPNamespaceInfo {
 public:
  explicit TXMPNamespaceInfo(TXMPKnownNamespace AKind);
  TXMPNamespaceInfo(const std::string& APreferredPrefix, const std::string& AURI);
  TXMPNamespaceInfo(const TXMPNamespaceInfo& ASource);

  void Assign(const TXMPNamespaceInfo& Source);
  void Assign(TXMPKnownNamespace AKind);
  void Assign(const std::string& APrefix, const std::string& AURI) {
    if (DoAssign(APrefix, AURI)) Changed();
  }
  // Copies without firing OnChange.
  void CopySilently(const TXMPNamespaceInfo& Source);
  bool DoAssign(const std::string& APrefix, const std::string& AURI);

  TXMPNamespace Kind() const { return FKind; }
  std::string Prefix() const;
  void SetPrefix(const std::string& Value);
  std::string URI() const;
  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::string FCustomPrefix;
  std::string FCustomURI;
  TXMPNamespace FKind = xsUnknown;
};

// What the parser hands to the tree: an element or an attribute of the document.
struct TXMPSourceNode {
  void* Element = nullptr;    // xmlNode*
  void* Attribute = nullptr;  // xmlAttr*
};

// A schema or a property: the list it holds, its namespace, and the list's enumerator.
class TXMPPropertyCollection {
 public:
  virtual ~TXMPPropertyCollection() = default;
  virtual TXMPNamespaceInfo& NamespaceInfo() = 0;
  virtual int PropertyCount() const = 0;
  virtual TXMPProperty& GetProperty(int Index) = 0;
  auto begin() { return Items().begin(); }
  auto end() { return Items().end(); }

 protected:
  virtual std::vector<std::unique_ptr<TXMPProperty>>& Items() = 0;
  friend class TXMPPacket;
  friend class TXMPProperty;
  friend class TXMPSchema;
};

class TXMPProperty : public TXMPPropertyCollection {
 public:
  TXMPProperty(TXMPSchema& ASchema, TXMPProperty* AParentProperty, const TXMPSourceNode* ASourceNode = nullptr,
               int Depth = 0);
  ~TXMPProperty() override;

  static bool HasNamedSubProperties(TXMPPropertyKind Kind) { return Kind == xpStructure || Kind == xpAltArray; }
  static bool SupportsSubProperties(TXMPPropertyKind Kind) { return Kind != xpSimple; }
  bool HasNamedSubProperties() const { return HasNamedSubProperties(FKind); }
  bool SupportsSubProperties() const { return SupportsSubProperties(FKind); }

  TXMPProperty& AddSubProperty(const std::string& AName);
  bool FindSubProperty(const std::string& AName, TXMPProperty*& Prop);
  TXMPProperty& GetSubPropertyByName(const std::string& AName);
  TXMPProperty& GetSubProperty(int Index) { return *FSubProperties.at(size_t(Index)); }
  bool RemoveSubProperty(const std::string& AName);

  TXMPPropertyKind Kind() const { return FKind; }
  void SetKind(TXMPPropertyKind Value);
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  bool ParentNamespace() const { return FParentNamespace; }
  void SetParentNamespace(bool Value);
  TXMPProperty* ParentProperty() const { return FParentProperty; }
  TXMPSchema& Schema() const { return *FSchema; }
  int SubPropertyCount() const { return int(FSubProperties.size()); }
  void SetSubPropertyCount(int Value);

  // Readers never change the property.
  std::string ReadValue(const std::string& Default = std::string()) const;
  bool ReadValue(bool Default) const;
  int32_t ReadValue(int32_t Default) const;
  TDateTime ReadDateTime(TDateTime Default) const;
  void WriteValue(const std::string& NewValue);
  void WriteValue(const char* NewValue) { WriteValue(std::string(NewValue)); }
  void WriteDateTime(TDateTime NewValue);
  void WriteValue(int32_t NewValue);
  void WriteValue(bool NewValue);

  void UpdateSubProperty(const std::string& SubPropName, TXMPPropertyKind SubPropKind, const std::string& NewValue);
  void UpdateSubProperty(const std::string& SubPropName, const std::string& NewValue) {
    UpdateSubProperty(SubPropName, xpSimple, NewValue);
  }
  void UpdateSubProperty(const std::string& SubPropName, int32_t NewValue);
  void UpdateSubProperty(const std::string& SubPropName, bool NewValue);

  void Changed();

  TXMPNamespaceInfo& NamespaceInfo() override { return *FNamespaceInfo; }
  int PropertyCount() const override { return SubPropertyCount(); }
  TXMPProperty& GetProperty(int Index) override { return GetSubProperty(Index); }

 protected:
  std::vector<std::unique_ptr<TXMPProperty>>& Items() override { return FSubProperties; }

 private:
  void NamespaceInfoChanged();
  void LoadFromNode(const TXMPSourceNode& Node, int Depth);

  TXMPPropertyKind FKind = xpSimple;
  std::string FName;
  std::unique_ptr<TXMPNamespaceInfo> FNamespaceInfo;
  bool FParentNamespace = true;
  TXMPProperty* FParentProperty = nullptr;
  TXMPSchema* FSchema = nullptr;
  std::vector<std::unique_ptr<TXMPProperty>> FSubProperties;
  std::string FValue;
};

class TXMPSchema : public TXMPPropertyCollection {
 public:
  TXMPSchema(TXMPPacket& AOwner, const std::string& AURI);
  ~TXMPSchema() override;

  TXMPProperty& AddProperty(const std::string& AName);
  bool FindProperty(const std::string& AName, TXMPProperty*& AProperty);
  TXMPProperty& FindOrAddProperty(const std::string& AName);
  bool RemoveProperty(const std::string& AName) { return RemoveProperties({AName}); }
  bool RemoveProperties(const std::vector<std::string>& ANames);
  TXMPProperty& LoadProperty(const TXMPSourceNode& ASourceNode);

  TXMPPacket& Owner() const { return *FOwner; }
  void Changed();

  TXMPNamespaceInfo& NamespaceInfo() override { return *FNamespaceInfo; }
  int PropertyCount() const override { return int(FProperties.size()); }
  TXMPProperty& GetProperty(int Index) override { return *FProperties.at(size_t(Index)); }

 protected:
  std::vector<std::unique_ptr<TXMPProperty>>& Items() override { return FProperties; }

 private:
  void NamespaceInfoChanged();

  bool FLoadingProperty = false;
  std::unique_ptr<TXMPNamespaceInfo> FNamespaceInfo;
  TXMPPacket* FOwner;
  std::vector<std::unique_ptr<TXMPProperty>> FProperties;
};

class TXMPPacket : public TNoRefCountInterfacedObject, public virtual IStreamPersistEx {
 public:
  using TLoadErrorEvent = std::function<void(TXMPPacket& Sender, TStream& Source)>;

  TXMPPacket();
  ~TXMPPacket() override;
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
    if (::QueryInterfaceTable<IStreamPersistEx, IStreamPersist>(this, IID, Obj)) return S_OK;
    if (IID == ITiffRewriteCallback::IID) {
      *Obj = static_cast<ITiffRewriteCallback*>(&FTiffRewriteCallback);
      (*Obj)->_AddRef();
      return S_OK;
    }
    return TNoRefCountInterfacedObject::QueryInterface(IID, Obj);
  }
  int32_t _AddRef() override { return TNoRefCountInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TNoRefCountInterfacedObject::_Release(); }

  void Clear() { DoClear(false); }
  void Assign(TXMPPacket& Source);

  bool FindSchema(const std::string& URI, TXMPSchema*& Schema);
  bool FindSchema(TXMPKnownNamespace Kind, TXMPSchema*& Schema);
  TXMPSchema& FindOrAddSchema(const std::string& URI);
  TXMPSchema& FindOrAddSchema(TXMPKnownNamespace Kind);
  TXMPSchema& GetSchema(int Index);
  int SchemaCount();

  const std::string& AboutAttributeValue() const { return FAboutAttributeValue; }
  void SetAboutAttributeValue(const std::string& Value);
  IPtr<IMetadataBlock> DataToLazyLoad() const { return FDataToLazyLoad; }
  void SetDataToLazyLoad(const IPtr<IMetadataBlock>& Value);
  bool Empty() override;
  // The Extended XMP segments that go with the packet in a JPEG (each segment's data, the
  // extension signature included): LoadFromGraphic reads them, and SaveToGraphic writes
  // those whose GUID the packet names in xmpNote:HasExtendedXMP right behind the packet's
  // segment, in place of the file's. Without any of its own the packet keeps the file's,
  // under the same rule.
  const std::vector<std::string>& ExtendedXMP() const { return FExtendedXMP; }
  void SetExtendedXMP(std::vector<std::string> Value) { FExtendedXMP = std::move(Value); }
  std::string RawXML();
  void SetRawXML(const std::string& Value);
  void ResetRawXMLCache() { FRawXMLCache.clear(); }

  bool TryLoadFromStream(TStream& Stream);
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  bool LoadFromGraphic(TStream& Stream);
  bool LoadFromGraphic(IStreamPersist& Graphic);
  bool LoadFromGraphic(const std::string& FileName);
  void SaveToGraphic(const std::string& FileName);
  void SaveToGraphic(IStreamPersist& Graphic);

  void RemoveProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName);
  void RemoveProperties(TXMPKnownNamespace SchemaKind, const std::vector<std::string>& PropNames);
  void UpdateProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, TXMPPropertyKind PropKind,
                      const std::string& NewValue);
  void UpdateProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, const std::string& NewValue) {
    UpdateProperty(SchemaKind, PropName, xpSimple, NewValue);
  }
  void UpdateProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, int32_t NewValue);
  void UpdateBagProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                         const std::vector<std::string>& NewValues);
  void UpdateBagProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, const std::string& NewValueList);
  void UpdateSeqProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                         const std::vector<std::string>& NewValues);
  void UpdateSeqProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, const std::string& NewValueList);
  void UpdateDateTimeProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName,
                              const TDateTimeTagValue& NewValue, bool ApplyLocalBias = true);

  bool ReadBool(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, bool Default);
  bool ReadBool(const std::string& SchemaURI, const std::string& PropertyName, bool Default);
  int32_t ReadInteger(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, int32_t Default);
  int32_t ReadInteger(const std::string& SchemaURI, const std::string& PropertyName, int32_t Default);
  std::string ReadString(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, const std::string& Default);
  std::string ReadString(const std::string& SchemaURI, const std::string& PropertyName, const std::string& Default);
  TDateTime ReadDateTime(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, TDateTime Default);
  TDateTime ReadDateTime(const std::string& SchemaURI, const std::string& PropertyName, TDateTime Default);
  void WriteBool(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, bool Value);
  void WriteBool(const std::string& SchemaURI, const std::string& PropertyName, bool Value);
  void WriteInteger(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, int32_t Value);
  void WriteInteger(const std::string& SchemaURI, const std::string& PropertyName, int32_t Value);
  void WriteString(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, const std::string& Value);
  void WriteString(const std::string& SchemaURI, const std::string& PropertyName, const std::string& Value);
  void WriteDateTime(TXMPKnownNamespace SchemaKind, const std::string& PropertyName, TDateTime Value);
  void WriteDateTime(const std::string& SchemaURI, const std::string& PropertyName, TDateTime Value);

  TXMPWritePolicy UpdatePolicy() const { return FUpdatePolicy; }
  void SetUpdatePolicy(TXMPWritePolicy Value) { FUpdatePolicy = Value; }

  virtual void Changed(bool AResetRawXMLCache);
  virtual void DoLoadError(TStream& InvalidStream);

  std::function<void()> OnChange;
  TLoadErrorEvent OnLoadError;

 private:
  void DoClear(bool StillUpdating);
  void LoadPendingData();
  bool DoUpdateProperty(TXMPWritePolicy Policy, TXMPKnownNamespace SchemaKind, const std::string& PropName,
                        TXMPPropertyKind PropKind, const std::string& NewValue);
  void DoUpdateArrayProperty(TXMPKnownNamespace SchemaKind, const std::string& PropName, TXMPPropertyKind ArrayKind,
                             const std::vector<std::string>& NewValues);
  TXMPProperty* FindProperty(const std::string& URI, const std::string& Name);
  void DoSaveToJPEG(TStream& InStream, TStream& OutStream);
  void DoSaveToPSD(TStream& InStream, TStream& OutStream);
  void DoSaveToTIFF(TStream& InStream, TStream& OutStream);
  void GetGraphicSaveMethod(TStream& Stream, std::function<void(TStream&, TStream&)>& Method);

  std::string FAboutAttributeValue;
  IPtr<IMetadataBlock> FDataToLazyLoad;
  std::string FRawXMLCache;
  std::vector<std::string> FExtendedXMP;
  // Keyed by the namespace URI folded to lower case: sorted and found without regard to case.
  std::map<std::string, std::unique_ptr<TXMPSchema>> FSchemas;
  // The schemas in the map's order, for GetSchema; empty after a change, made when asked.
  std::vector<TXMPSchema*> FSchemaList;
  // Tag 700 of the first directory: the old packet goes, this one comes as BYTEs.
  TSimpleTiffRewriteCallbackImpl FTiffRewriteCallback{this, 700};
  TXMPWritePolicy FUpdatePolicy = xwAlwaysUpdate;
};

// Extended XMP: what did not fit a JPEG's XMP segment goes, as a packet of its own, into APP1
// segments with this signature (namespace URI and NUL), then the GUID the main packet names in
// xmpNote:HasExtendedXMP (32 hexadecimal digits, the MD5 of the extended packet), the extended
// packet's full length and this portion's offset in it (big-endian, 32 bits each), then the
// portion.
inline constexpr char XMPExtensionSignature[] = "http://ns.adobe.com/xmp/extension/";  // + NUL = 35 bytes
inline constexpr int XMPExtensionSignatureSize = 35;
inline constexpr int XMPExtensionHeaderSize = XMPExtensionSignatureSize + 32 + 8;
inline constexpr const char* XMPNoteNamespace = "http://ns.adobe.com/xmp/note/";

// Segment data that is a portion of Extended XMP: the signature and the whole header.
bool IsExtendedXMPData(const uint8_t* Data, int64_t Size);
// The GUID of an Extended XMP segment's data (empty for other data).
std::string ExtendedXMPGUID(const std::string& SegmentData);
// The GUID that packet text names in xmpNote:HasExtendedXMP, as attribute or element; empty
// when it names none.
std::string HasExtendedXMPGUID(const std::string& PacketText);
// The data of every Extended XMP APP1 segment of the JPEG in the stream, in file order. The
// stream's position does not change; EInvalidJPEGHeader or EReadError as the segment walk has them.
std::vector<std::string> ReadExtendedXMPSegments(TStream& JPEG);
// The extended packet of that GUID put together from the segments' portions: False when
// none of them has the GUID, when their full lengths disagree, or when a portion is missing
// or lies outside the full length.
bool AssembleExtendedXMP(const std::vector<std::string>& Segments, const std::string& GUID, std::string& Packet);
// Writes the JPEG of InStream to OutStream without its Extended XMP segments, and with the
// given ones right behind its XMP segment (none when it has no XMP segment).
void RewriteJPEGExtendedXMP(TStream& InStream, TStream& OutStream, const std::vector<std::string>& Segments);

// "yyyy-mm-ddThh:nn:ss.zzz", with the local offset from UTC at that time when asked.
std::string DateTimeToXMPString(TDateTime Value, bool ApplyLocalBias);
// EConvertError for text that is no XMP date; an offset converts the value to UTC.
TDateTime XMPStringToDateTime(const std::string& Text);
// Quotation mark, ampersand, apostrophe, less-than and greater-than as entities; the
// control characters XML 1.0 forbids as blanks.
std::string EscapeXML(const std::string& Text);

// The XML parser's global set-up; once, on the main thread, before other threads parse.
void InitializeXMPParser();
