// Clipboard formats that carry one flat block of bytes (a DWORD, a GUID, an ANSI string, a
// line list), read from a memory block, a stream or a storage and published as a memory block
// or a stream; the stream adapters between the framework's streams and the data-transfer
// layer's; small owning lists of the file formats; and the drag feedback formats with their
// data format and the routines that read and write flag values and drop descriptions on a
// data object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dragdrop/DragDrop.h"
#include "framework/Classes.h"
#include "framework/Guid.h"

// --- the simple formats -----------------------------------------------------------------------

class TCustomSimpleClipboardFormat : public TClipboardFormat {
  DD_CLIPBOARD_FORMAT(TCustomSimpleClipboardFormat)
 public:
  // A memory block or a stream.
  TCustomSimpleClipboardFormat() : TClipboardFormat(Ole::TYMED_HGLOBAL | Ole::TYMED_ISTREAM) {}
  explicit TCustomSimpleClipboardFormat(const TFormatEtc& AFormatEtc) : TClipboardFormat(AFormatEtc) {}

  bool ReadFromMedium(IDataObject* ADataObject, const TStgMedium& AMedium) override;
  bool WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium) override;
  virtual bool LoadFromMedium(IDataObject* ADataObject, const TStgMedium& AMedium, int64_t ASize);
  virtual bool LoadFromBuffer(const void* ABuffer, int32_t ASize) = 0;
  virtual bool CopyMediumToBuffer(IDataObject* ADataObject, const TStgMedium& AMedium, void* ABuffer, int32_t ASize);
  virtual bool SaveToBuffer(void* ABuffer, int32_t ASize) = 0;
  virtual int32_t GetBufferSize() = 0;
};

class TCustomAnsiStringClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TCustomAnsiStringClipboardFormat)
 public:
  using TCustomSimpleClipboardFormat::TCustomSimpleClipboardFormat;
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  int32_t GetBufferSize() override { return int32_t(FData.size()); }
  void Clear() override { FData.clear(); }
  bool HasData() const override { return !FData.empty(); }
  bool TrimZeroes = false;

 protected:
  std::string FData;  // bytes as they travel (ANSI)
};

// One class for any format id given with the format description.
class TAnsiStringClipboardFormat : public TCustomAnsiStringClipboardFormat {
  DD_CLIPBOARD_FORMAT(TAnsiStringClipboardFormat)
 public:
  using TCustomAnsiStringClipboardFormat::TCustomAnsiStringClipboardFormat;
  uint16_t GetClipboardFormat() const override { return FFormatEtc.cfFormat; }
  const std::string& Data() const { return FData; }
  void SetData(const std::string& Value) { FData = Value; }
  using TClipboardFormat::SetData;
};

class TCustomStringListClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TCustomStringListClipboardFormat)
 public:
  TCustomStringListClipboardFormat();
  explicit TCustomStringListClipboardFormat(const TFormatEtc& AFormatEtc);
  ~TCustomStringListClipboardFormat() override;
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  int32_t GetBufferSize() override;
  void Clear() override { FLines->Clear(); }
  bool HasData() const override { return FLines->Count() > 0; }
  // UTF-8 lines; they travel in the system code page.
  TStrings& Lines() { return *FLines; }

 private:
  std::string Image() const;
  TStringList* FLines;
};

class TCustomDWORDClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TCustomDWORDClipboardFormat)
 public:
  using TCustomSimpleClipboardFormat::TCustomSimpleClipboardFormat;
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  int32_t GetBufferSize() override { return 4; }
  void Clear() override { FValue = 0; }

 protected:
  uint32_t FValue = 0;
};

// --- stream adapters --------------------------------------------------------------------------

// A framework stream over a data-transfer stream (holds a reference to it).
class TOleStream : public TStream {
 public:
  explicit TOleStream(Ole::IStream* Stream);
  ~TOleStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;

 private:
  Ole::IStream* FStream;
};

// A data-transfer stream over a framework stream, which it owns.
class TStreamAdapter : public Ole::IStream {
  OLE_COUNTED_OBJECT

 public:
  explicit TStreamAdapter(TStream* Stream) : FStream(Stream) {}
  ~TStreamAdapter() override;
  Ole::HRESULT QueryInterface(const Ole::TGUID& IID, void** Obj) override;
  Ole::HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  Ole::HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  Ole::HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  Ole::HRESULT SetSize(uint64_t libNewSize) override;
  Ole::HRESULT CopyTo(Ole::IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  Ole::HRESULT Commit(uint32_t) override { return Ole::S_OK; }
  Ole::HRESULT Revert() override { return Ole::STG_E_INVALIDFUNCTION; }
  Ole::HRESULT Stat(Ole::TStatStg* pstatstg, uint32_t grfStatFlag) override;
  Ole::HRESULT Clone(Ole::IStream** ppstm) override;

 protected:
  TStream* FStream;
};

// Published streams are handed over positioned at their end; a reader that never seeks
// still gets them from their start.
class TFixedStreamAdapter : public TStreamAdapter {
 public:
  using TStreamAdapter::TStreamAdapter;
  Ole::HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  Ole::HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  Ole::HRESULT Stat(Ole::TStatStg* pstatstg, uint32_t grfStatFlag) override;
  Ole::HRESULT CopyTo(Ole::IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;

 private:
  bool FHasSeeked = false;
};

// The storage as a stream holding its compound file; nil on any failure.
Ole::IStream* StorageToStream(Ole::IStorage* Storage);

// --- owning lists ---------------------------------------------------------------------------

class TStreamList : public TObject {
 public:
  ~TStreamList() override;
  int32_t Add(TStream* Stream) { return AddNamed(Stream, ""); }
  int32_t AddNamed(TStream* Stream, const std::string& Name);
  TStream* GetStream(int32_t Index) const;
  const std::string& Name(int32_t Index) const;
  // Removes the entry; the stream is the caller's now.
  void Delete(int32_t Index);
  void Clear();
  // Takes Value's streams over (Value ends empty).
  void Assign(TStreamList& Value);
  int32_t Count() const { return int32_t(FStreams.size()); }
  std::function<void(TObject*)> OnChanging;

 private:
  void Changing();
  std::vector<std::pair<std::string, TStream*>> FStreams;
};

class TNamedInterfaceList : public TObject {
 public:
  ~TNamedInterfaceList() override;
  int32_t Add(Ole::IUnknown* Item) { return AddNamed(Item, ""); }
  int32_t AddNamed(Ole::IUnknown* Item, const std::string& Name);
  void Delete(int32_t Index);
  void Clear();
  // Appends Value's items, each with a reference of its own.
  void Assign(const TNamedInterfaceList& Value);
  std::string GetName(int32_t Index) const;
  void SetName(int32_t Index, const std::string& Value);
  // A counted reference.
  Ole::ComPtr<Ole::IUnknown> GetItem(int32_t Index) const;
  int32_t Count() const { return int32_t(FList.size()); }
  std::function<void(TObject*)> OnChanging;

 protected:
  Ole::IUnknown* Raw(int32_t Index) const;

 private:
  void Changing();
  std::vector<std::pair<std::string, Ole::IUnknown*>> FList;
};

class TStorageInterfaceList : public TNamedInterfaceList {
 public:
  int32_t AddStorage(Ole::IStorage* Item, const std::string& Name = "") { return AddNamed(Item, Name); }
  Ole::IStorage* GetStorage(int32_t Index) const { return static_cast<Ole::IStorage*>(Raw(Index)); }
};

// Blocks from malloc, freed by the list.
class TMemoryList : public TObject {
 public:
  ~TMemoryList() override { Clear(); }
  int32_t Add(void* Block);
  void* Get(int32_t Index) const;
  void Delete(int32_t Index);
  void Clear();
  int32_t Count() const { return int32_t(FList.size()); }

 private:
  std::vector<void*> FList;
};

// --- feedback formats -----------------------------------------------------------------------

// Each registers its name on first use; the id without an instance is GetClassClipboardFormat.
#define DD_FEEDBACK_DWORD_FORMAT(Cls)                                         \
  class Cls : public TCustomDWORDClipboardFormat {                           \
    DD_CLIPBOARD_FORMAT(Cls)                                                 \
   public:                                                                   \
    uint16_t GetClipboardFormat() const override { return GetClassClipboardFormat(); } \
    static uint16_t GetClassClipboardFormat();                                           \
    static TDataDirections DataDirection();                                  \
    uint32_t Value() const { return FValue; }                                \
    void SetValue(uint32_t V) { FValue = V; }                                \
  };

DD_FEEDBACK_DWORD_FORMAT(TPreferredDropEffectClipboardFormat)
DD_FEEDBACK_DWORD_FORMAT(TPerformedDropEffectClipboardFormat)
DD_FEEDBACK_DWORD_FORMAT(TLogicalPerformedDropEffectClipboardFormat)
DD_FEEDBACK_DWORD_FORMAT(TPasteSucceededClipboardFormat)
DD_FEEDBACK_DWORD_FORMAT(TInShellDragLoopClipboardFormat)
#undef DD_FEEDBACK_DWORD_FORMAT

class TTargetCLSIDClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TTargetCLSIDClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override { return GetClassClipboardFormat(); }
  static uint16_t GetClassClipboardFormat();
  static TDataDirections DataDirection() { return {ddWrite}; }
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  int32_t GetBufferSize() override { return 16; }
  void Clear() override { FCLSID = TGUID{}; }
  bool HasData() const override { return !FCLSID.IsNull(); }
  const TGUID& CLSID() const { return FCLSID; }
  void SetCLSID(const TGUID& Value) { FCLSID = Value; }

 private:
  TGUID FCLSID;
};

// The in-shell-drag-loop flag reads as a Boolean.
bool InShellDragLoopOf(const TInShellDragLoopClipboardFormat& Format);
void SetInShellDragLoop(TInShellDragLoopClipboardFormat& Format, bool Value);

// The feedback values of a drag, gathered from the six formats.
class TFeedbackDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TFeedbackDataFormat)
 public:
  using TCustomDataFormat::TCustomDataFormat;
  bool Assign(TClipboardFormat* Source) override;
  bool AssignTo(TClipboardFormat* Dest) override;
  // Keeps the logical performed effect, the paste-succeeded value and the target class.
  void Clear() override;
  bool HasData() const override;
  bool NeedsData() const override;
  static void RegisterCompatibleFormats(TDataFormatClass Self);

  int32_t PreferredDropEffect() const { return FPreferredDropEffect; }
  void SetPreferredDropEffect(int32_t Value);
  int32_t PerformedDropEffect() const { return FPerformedDropEffect; }
  void SetPerformedDropEffect(int32_t Value);
  int32_t LogicalPerformedDropEffect() const { return FLogicalPerformedDropEffect; }
  void SetLogicalPerformedDropEffect(int32_t Value);
  int32_t PasteSucceeded() const { return FPasteSucceeded; }
  void SetPasteSucceeded(int32_t Value);
  bool InShellDragLoop() const { return FInShellDragLoop; }
  void SetInShellDragLoop(bool Value);
  bool GotInShellDragLoop() const { return FGotInShellDragLoop; }
  const TGUID& TargetCLSID() const { return FTargetCLSID; }
  void SetTargetCLSID(const TGUID& Value);

 private:
  int32_t FPreferredDropEffect = 0;
  int32_t FPerformedDropEffect = 0;
  int32_t FLogicalPerformedDropEffect = 0;
  int32_t FPasteSucceeded = 0;
  bool FInShellDragLoop = false;
  bool FGotInShellDragLoop = false;
  TGUID FTargetCLSID;
};

// Streams handed over by a drop (the file contents of virtual files).
class TDataStreamDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TDataStreamDataFormat)
 public:
  explicit TDataStreamDataFormat(TDragDropComponent* AOwner);
  explicit TDataStreamDataFormat(TDataFormatDirection Direction);
  ~TDataStreamDataFormat() override;
  void Clear() override;
  bool HasData() const override { return FStreams.Count() > 0; }
  bool NeedsData() const override { return FStreams.Count() == 0; }
  TStreamList& Streams() { return FStreams; }

 private:
  TStreamList FStreams;
};

// --- flag values and drop descriptions on a data object -------------------------------------

inline constexpr int32_t DROPIMAGE_INVALID = -1;
inline constexpr int32_t kDropDescriptionSize = 1044;

struct TDropDescription {
  int32_t ImageType = DROPIMAGE_INVALID;
  char16_t Message[260] = {};
  char16_t Insert[260] = {};
};

// The 1044-byte image (little-endian) and back; a block shorter than 1044 bytes reads as false.
void DropDescriptionToBytes(const TDropDescription& D, uint8_t* Out);
bool DropDescriptionFromBytes(const uint8_t* Bytes, uint64_t Size, TDropDescription& D);

bool GetDataObjectMedium(IDataObject* DataObject, const std::string& FormatName, TFormatEtc& FormatEtc,
                         TStgMedium& Medium);
uint32_t GetDataObjectDWORD(IDataObject* DataObject, const std::string& FormatName);
bool SetDataObjectDWORD(IDataObject* DataObject, const std::string& FormatName, uint32_t Value, bool Force);
bool GetDropDescription(IDataObject* DataObject, int32_t& ImageType, std::string& Message, std::string& Insert);
bool SetDropDescription(IDataObject* DataObject, int32_t ImageType, const std::string& Message,
                        const std::string& Insert);
bool SetDropDescriptionRecord(IDataObject* DataObject, const TDropDescription& Description);
bool SameDropDescription(const TDropDescription& A, const TDropDescription& B);

// The feedback unit's registrations (run once by the start-up routine).
void RegisterFeedbackFormats();
