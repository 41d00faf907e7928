// Files in a drag: the file drop source, the file-name list and name-map data formats, and
// the clipboard formats they travel in: CF_HDROP (a DROPFILES header and a name list),
// "FileName" and "FileNameW" (the first file only), "FileNameMap" and "FileNameMapW" (the
// names the files are to take at the target); "Shell IDList Array" comes from the shell-item
// unit. The same classes read these formats when files are dropped on the program.
#pragma once

#include <cstdint>
#include <string>

#include "dragdrop/DragDropText.h"
#include "dragdrop/DropSource.h"
#include "dragdrop/UnicodeStrings.h"

// --- name lists -------------------------------------------------------------------------------

// Appends the names of a list (zero-terminated names, then one more zero, in UTF-16 when Wide,
// else in the system code page) read within Size bytes; true when a name was read.
bool ReadNameList(const void* Buffer, uint64_t Size, bool Wide, TUnicodeStrings& Strings);
bool ReadNameList(const void* Buffer, uint64_t Size, bool Wide, TStrings& Strings);
// Writes the names and the final zero into a zero-filled buffer, never beyond Size bytes (a
// name that does not fit with its terminator and the final zero is left out, and the ones
// after it); true when a name was written.
bool WriteNameList(void* Buffer, uint64_t Size, bool Wide, const TUnicodeStrings& Strings);
bool WriteNameList(void* Buffer, uint64_t Size, bool Wide, TStrings& Strings);
// A DROPFILES block's names (the list is cleared first); a name list that does not begin
// within the block is not read. True with at least one name.
bool ReadDropFiles(const void* Buffer, uint64_t Size, TUnicodeStrings& Strings);

// --- clipboard formats ------------------------------------------------------------------------

class TFileClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TFileClipboardFormat)
 public:
  TFileClipboardFormat();
  ~TFileClipboardFormat() override;
  uint16_t GetClipboardFormat() const override { return Ole::CF_HDROP; }
  int32_t GetBufferSize() override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  bool Assign(TCustomDataFormat* Source) override;
  bool AssignTo(TCustomDataFormat* Dest) override;
  void Clear() override { FFiles->Clear(); }
  bool HasData() const override { return FFiles->Count() > 0; }
  TUnicodeStrings& Files() { return *FFiles; }
  bool Wide() const { return FWide; }

 private:
  TUnicodeStrings* FFiles;
  bool FWide = true;
};

class TAnsiFilenameClipboardFormat : public TCustomAnsiTextClipboardFormat {
  DD_CLIPBOARD_FORMAT(TAnsiFilenameClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override;
  bool Assign(TCustomDataFormat* Source) override;
  bool AssignTo(TCustomDataFormat* Dest) override;
  static void RegisterDataConversions(TClipboardFormatClass Self);
  // UTF-8.
  std::string Filename() const;
  void SetFilename(const std::string& Value);
};

class TUnicodeFilenameClipboardFormat : public TCustomUnicodeTextClipboardFormat {
  DD_CLIPBOARD_FORMAT(TUnicodeFilenameClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override;
  bool Assign(TCustomDataFormat* Source) override;
  bool AssignTo(TCustomDataFormat* Dest) override;
  static void RegisterDataConversions(TClipboardFormatClass Self);
  std::string Filename() const;
  void SetFilename(const std::string& Value);
};

class TAnsiFilenameMapClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TAnsiFilenameMapClipboardFormat)
 public:
  TAnsiFilenameMapClipboardFormat();
  ~TAnsiFilenameMapClipboardFormat() override;
  uint16_t GetClipboardFormat() const override;
  int32_t GetBufferSize() override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  void Clear() override { FFileMaps->Clear(); }
  bool HasData() const override { return FFileMaps->Count() > 0; }
  TStrings& FileMaps() { return *FFileMaps; }

 private:
  TStrings* FFileMaps;
};

class TUnicodeFilenameMapClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TUnicodeFilenameMapClipboardFormat)
 public:
  TUnicodeFilenameMapClipboardFormat();
  ~TUnicodeFilenameMapClipboardFormat() override;
  uint16_t GetClipboardFormat() const override;
  int32_t GetBufferSize() override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  void Clear() override { FFileMaps->Clear(); }
  bool HasData() const override { return FFileMaps->Count() > 0; }
  TUnicodeStrings& FileMaps() { return *FFileMaps; }

 private:
  TUnicodeStrings* FFileMaps;
};

// --- data formats -----------------------------------------------------------------------------

class TFileDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TFileDataFormat)
 public:
  explicit TFileDataFormat(TDragDropComponent* AOwner);
  explicit TFileDataFormat(TDataFormatDirection Direction);
  ~TFileDataFormat() override;
  bool Assign(TClipboardFormat* Source) override;
  bool AssignTo(TClipboardFormat* Dest) override;
  void Clear() override { FFiles->Clear(); }
  bool HasData() const override { return FFiles->Count() > 0; }
  bool NeedsData() const override { return FFiles->Count() == 0; }
  static void RegisterCompatibleFormats(TDataFormatClass Self);
  TUnicodeStrings& Files() { return *FFiles; }

 private:
  TUnicodeStrings* FFiles;
};

class TFileMapDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TFileMapDataFormat)
 public:
  explicit TFileMapDataFormat(TDragDropComponent* AOwner);
  explicit TFileMapDataFormat(TDataFormatDirection Direction);
  ~TFileMapDataFormat() override;
  bool Assign(TClipboardFormat* Source) override;
  bool AssignTo(TClipboardFormat* Dest) override;
  void Clear() override { FFileMaps->Clear(); }
  bool HasData() const override { return FFileMaps->Count() > 0; }
  bool NeedsData() const override { return FFileMaps->Count() == 0; }
  static void RegisterCompatibleFormats(TDataFormatClass Self);
  TUnicodeStrings& FileMaps() { return *FFileMaps; }

 private:
  TUnicodeStrings* FFileMaps;
};

// --- the file drop source ---------------------------------------------------------------------

class TDropFileSource : public TCustomDropMultiSource {
 public:
  explicit TDropFileSource(TObject* AOwner);
  ~TDropFileSource() override;
  TUnicodeStrings& Files() { return FFileFormat->Files(); }
  void SetFiles(const TUnicodeStrings& Value) { FFileFormat->Files().Assign(&Value); }
  TUnicodeStrings& MappedNames() { return FFileMapFormat->FileMaps(); }
  void SetMappedNames(const TUnicodeStrings& Value) { FFileMapFormat->FileMaps().Assign(&Value); }

 private:
  TFileDataFormat* FFileFormat;
  TFileMapDataFormat* FFileMapFormat;
};

// The file unit's registrations (run once by the start-up routine).
void RegisterFileFormats();
