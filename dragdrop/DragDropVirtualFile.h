// Files that exist only as data: a file group descriptor ("FileGroupDescriptor" in the system
// code page, "FileGroupDescriptorW" in UTF-16) names the items with their sizes, times and
// attributes, and "FileContents" carries each item's bytes, fetched by item index. The
// contents travel as bytes, as streams read at once, as a stream produced on demand, or as
// storages. TVirtualFileStreamDataFormat ties descriptors and on-demand contents together on
// both sides of a drag. Descriptor blocks and contents come from other programs: every count
// and size in them is checked against what the block or stream really holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dragdrop/DragDropFormats.h"

// The descriptor layout (little-endian): 72 fixed bytes, then a name of 260 characters.
inline constexpr int32_t kFileDescriptorFixedSize = 72;
inline constexpr int32_t kFileDescriptorNameChars = 260;
inline constexpr int32_t kAnsiFileDescriptorSize = kFileDescriptorFixedSize + kFileDescriptorNameChars;  // 332
inline constexpr int32_t kUnicodeFileDescriptorSize = kFileDescriptorFixedSize + 2 * kFileDescriptorNameChars;  // 592

// Offsets of the fixed fields.
inline constexpr int32_t FD_FLAGS = 0;
inline constexpr int32_t FD_ATTRIBUTES = 36;
inline constexpr int32_t FD_CREATIONTIME = 40;
inline constexpr int32_t FD_LASTACCESSTIME = 48;
inline constexpr int32_t FD_LASTWRITETIME = 56;
inline constexpr int32_t FD_FILESIZEHIGH = 64;
inline constexpr int32_t FD_FILESIZELOW = 68;

// The registered number of "FileContents", shared by its clipboard format classes.
uint16_t FileContentsClipboardFormatId();

// --- group descriptors ------------------------------------------------------------------------

class TFileGroupDescriptorCustomClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TFileGroupDescriptorCustomClipboardFormat)
 public:
  TFileGroupDescriptorCustomClipboardFormat() = default;
  ~TFileGroupDescriptorCustomClipboardFormat() override = default;

  // UTF-8 names. Raise "Filename index out of bounds (%d)" for an index at or past Count.
  virtual std::string GetFilename(int32_t Index) const = 0;
  virtual void SetFilename(int32_t Index, const std::string& Value) = 0;
  // The bytes a block of Count items takes, in 64 bits: 4 + Count × the descriptor size.
  virtual int64_t BlockSize(int64_t Count) const = 0;
  virtual int32_t DescriptorSize() const = 0;

  int32_t Count() const;
  // A zero-filled block of Value items (none for 0 or a count no block can hold).
  void SetCount(int32_t Value);
  // Copies a block whose cItems the caller has checked against its size; nil clears.
  void CopyFrom(const void* Block);
  // Descriptor Index of the block; nil without a block or past its items.
  uint8_t* GetFileDescriptor(int32_t Index);
  const uint8_t* GetFileDescriptor(int32_t Index) const;
  const void* GetFileGroupDescriptor() const { return FBuffer.empty() ? nullptr : FBuffer.data(); }

  void Clear() override { FBuffer.clear(); }
  bool HasData() const override { return Count() > 0; }
  int32_t GetBufferSize() override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  // Refused when cItems asks for more bytes than the block holds, or for a block larger
  // than any buffer can be.
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;

  // The largest cItems a block may state.
  int64_t MaxCount() const;

 protected:
  void CheckIndex(int32_t Index) const;

 private:
  std::vector<uint8_t> FBuffer;  // empty: no block
};

class TAnsiFileGroupDescriptorClipboardFormat : public TFileGroupDescriptorCustomClipboardFormat {
  DD_CLIPBOARD_FORMAT(TAnsiFileGroupDescriptorClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override;
  std::string GetFilename(int32_t Index) const override;
  void SetFilename(int32_t Index, const std::string& Value) override;
  int64_t BlockSize(int64_t Count) const override { return 4 + Count * kAnsiFileDescriptorSize; }
  int32_t DescriptorSize() const override { return kAnsiFileDescriptorSize; }
  // The name's bytes in the system code page, up to the first zero or 260 bytes.
  std::string GetAnsiFilename(int32_t Index) const;
  void SetAnsiFilename(int32_t Index, const std::string& Value);
};

class TUnicodeFileGroupDescriptorClipboardFormat : public TFileGroupDescriptorCustomClipboardFormat {
  DD_CLIPBOARD_FORMAT(TUnicodeFileGroupDescriptorClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override;
  std::string GetFilename(int32_t Index) const override;
  void SetFilename(int32_t Index, const std::string& Value) override;
  int64_t BlockSize(int64_t Count) const override { return 4 + Count * kUnicodeFileDescriptorSize; }
  int32_t DescriptorSize() const override { return kUnicodeFileDescriptorSize; }
  std::u16string GetUnicodeFilename(int32_t Index) const;
  void SetUnicodeFilename(int32_t Index, const std::u16string& Value);
};

// --- file contents ----------------------------------------------------------------------------

// The contents of item 0 as bytes.
class TFileContentsClipboardFormat : public TCustomAnsiStringClipboardFormat {
  DD_CLIPBOARD_FORMAT(TFileContentsClipboardFormat)
 public:
  TFileContentsClipboardFormat();
  uint16_t GetClipboardFormat() const override { return FileContentsClipboardFormatId(); }
  const std::string& Data() const { return FData; }
  void SetData(const std::string& Value) { FData = Value; }
  using TClipboardFormat::SetData;
};

// Reads every item's contents from a source at once, as memory streams named by the
// descriptors.
class TFileContentsStreamClipboardFormat : public TClipboardFormat {
  DD_CLIPBOARD_FORMAT(TFileContentsStreamClipboardFormat)
 public:
  TFileContentsStreamClipboardFormat();
  ~TFileContentsStreamClipboardFormat() override;
  uint16_t GetClipboardFormat() const override { return FileContentsClipboardFormatId(); }
  bool GetData(IDataObject* DataObject) override;
  bool AssignTo(TCustomDataFormat* Dest) override;
  void Clear() override;
  bool HasData() const override { return FStreams->Count() > 0; }
  static void RegisterDataConversions(TClipboardFormatClass Self);
  TStreamList& Streams() { return *FStreams; }

 private:
  TStreamList* FStreams;
};

class TFileContentsStreamOnDemandClipboardFormat;
using TOnGetStreamEvent =
    std::function<void(TFileContentsStreamOnDemandClipboardFormat* Sender, int32_t Index, Ole::IStream*& AStream)>;

// Contents produced when a target asks for an item (source side), or fetched item by item
// from the source's data object (target side).
class TFileContentsStreamOnDemandClipboardFormat : public TClipboardFormat {
  DD_CLIPBOARD_FORMAT(TFileContentsStreamOnDemandClipboardFormat)
 public:
  TFileContentsStreamOnDemandClipboardFormat();
  uint16_t GetClipboardFormat() const override { return FileContentsClipboardFormatId(); }
  static TDataDirections DataDirection() { return {ddRead, ddWrite}; }
  void Clear() override;
  bool HasData() const override { return FGotData || FDataRequested; }
  bool Assign(TCustomDataFormat* Source) override;
  bool AssignTo(TCustomDataFormat* Dest) override;
  bool GetData(IDataObject* DataObject) override;
  bool WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium) override;
  // Item Index from the data object (a counted reference, the caller's), nil on failure.
  Ole::IStream* GetStream(IDataObject* DataObject, int32_t Index);
  // Item Index from the data object of the drag in progress at the drop target that owns
  // this format's data format; raises EInvalidCast when the owner is no drop target.
  Ole::IStream* GetStream(int32_t Index);

  // The handler hands over a stream with a reference of its own, or leaves nil.
  TOnGetStreamEvent OnGetStream;

 private:
  bool FGotData = false;
  bool FDataRequested = false;
};

class TFileContentsStorageClipboardFormat : public TClipboardFormat {
  DD_CLIPBOARD_FORMAT(TFileContentsStorageClipboardFormat)
 public:
  TFileContentsStorageClipboardFormat();
  ~TFileContentsStorageClipboardFormat() override;
  uint16_t GetClipboardFormat() const override { return FileContentsClipboardFormatId(); }
  bool GetData(IDataObject* DataObject) override;
  bool WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium) override;
  void Clear() override;
  bool HasData() const override { return FStorages->Count() > 0; }
  TStorageInterfaceList& Storages() { return *FStorages; }

 private:
  TStorageInterfaceList* FStorages;
};

// --- the name view and the data format --------------------------------------------------------

// The names of a list of UTF-16 descriptors (not owned) as a string list; entries can only be
// appended.
class TFileDescriptorToFilenameStrings : public TStrings {
 public:
  explicit TFileDescriptorToFilenameStrings(TMemoryList* AFileDescriptors) : FFileDescriptors(AFileDescriptors) {}
  std::string Get(int32_t Index) const override;
  int32_t GetCount() const override;
  void* GetObject(int32_t Index) const override;
  void PutObject(int32_t Index, void* AObject) override;
  void Assign(const TStrings& Source);
  void Clear() override;
  void Delete(int32_t Index) override;
  void Insert(int32_t Index, const std::string& S) override;

 private:
  TMemoryList* FFileDescriptors;
  std::vector<void*> FObjects;
};

class TVirtualFileStreamDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TVirtualFileStreamDataFormat)
 public:
  explicit TVirtualFileStreamDataFormat(TDragDropComponent* AOwner);
  explicit TVirtualFileStreamDataFormat(TDataFormatDirection Direction);
  ~TVirtualFileStreamDataFormat() override;
  bool Assign(TClipboardFormat* Source) override;
  bool AssignTo(TClipboardFormat* Dest) override;
  void Clear() override;
  bool HasData() const override;
  bool NeedsData() const override;
  static void RegisterCompatibleFormats(TDataFormatClass Self);

  TStrings& FileNames() { return *FFileNames; }
  void SetFileNames(const TStrings& Value) { FFileNames->Assign(Value); }
  // The UTF-16 descriptor of item Index (592 bytes); nil past the items.
  uint8_t* GetFileDescriptor(int32_t Index);
  int32_t Count() const { return FFileDescriptors.Count(); }
  TFileContentsStreamOnDemandClipboardFormat* FileContentsClipboardFormat() const { return FFileContents; }
  TAnsiFileGroupDescriptorClipboardFormat* AnsiFileGroupDescriptorClipboardFormat() const { return FAnsi; }
  TUnicodeFileGroupDescriptorClipboardFormat* UnicodeFileGroupDescriptorClipboardFormat() const { return FUnicode; }
  TUnicodeFileGroupDescriptorClipboardFormat* FileGroupDescriptorClipboardFormat() const { return FUnicode; }
  const TOnGetStreamEvent& OnGetStream() const { return FFileContents->OnGetStream; }
  void SetOnGetStream(TOnGetStreamEvent Value) { FFileContents->OnGetStream = std::move(Value); }

 private:
  void Init();
  TMemoryList FFileDescriptors;
  TFileDescriptorToFilenameStrings* FFileNames = nullptr;
  TFileContentsStreamOnDemandClipboardFormat* FFileContents = nullptr;
  TAnsiFileGroupDescriptorClipboardFormat* FAnsi = nullptr;
  TUnicodeFileGroupDescriptorClipboardFormat* FUnicode = nullptr;
  bool FHasContents = false;
};

// The descriptor and contents classes' registrations, in the file unit's order.
void RegisterVirtualFileDataFormats();
void RegisterVirtualFileClipboardFormats();
