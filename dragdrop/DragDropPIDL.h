// Shell item identifier lists: files as the shell exchanges them in "Shell IDList Array", a
// parent folder and items relative to it. The desktop is "/" (the empty list) and each item
// is one path component (its UTF-8 name); an ID list is a run of items, each a 16-bit size
// counting itself and the name's bytes, ended by a zero size. Lists travel as byte strings,
// terminator included.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dragdrop/DragDropFormats.h"
#include "dragdrop/UnicodeStrings.h"

class TPIDLList : public TObject {
 public:
  ~TPIDLList() override { FList.clear(); }
  // Appends a copy of the list's bytes; an empty string (no list) is ignored.
  void Add(const std::string& Item);
  void Assign(const TPIDLList& Source);
  void Clear();
  std::string GetString(int32_t Index) const { return FList.at(size_t(Index)); }
  void SetItem(int32_t Index, const std::string& Value);
  int32_t Count() const { return int32_t(FList.size()); }
  std::function<void(TObject*)> OnChanging;

 private:
  void Changing();
  std::vector<std::string> FList;
};

// The items of an ID-list list as file-system paths; writing through it does nothing.
class TPIDLsToFilenamesStrings : public TUnicodeStrings {
 public:
  explicit TPIDLsToFilenamesStrings(TPIDLList* APIDLs) : FPIDLs(APIDLs) {}
  int32_t GetCount() const override;
  // Raises "Filename index out of range"; '' for an item that is no file-system object.
  std::string Get(int32_t Index) const override;
  void Put(int32_t, const std::string&) override {}
  void Insert(int32_t, const std::string&) override {}
  void Clear() override {}
  void Delete(int32_t) override {}
  // From a list of paths (either kind of string list): their ID lists.
  void Assign(const TObject* Source);

 private:
  TPIDLList* FPIDLs;
};

class TPIDLClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TPIDLClipboardFormat)
 public:
  TPIDLClipboardFormat();
  ~TPIDLClipboardFormat() override;
  uint16_t GetClipboardFormat() const override;
  void Clear() override { FPIDLs.Clear(); }
  bool HasData() const override { return FPIDLs.Count() > 0; }
  int32_t GetBufferSize() override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  TPIDLList& PIDLs() { return FPIDLs; }
  TPIDLsToFilenamesStrings& Filenames() { return *FFilenames; }

 private:
  TPIDLList FPIDLs;
  TPIDLsToFilenamesStrings* FFilenames;
};

class TPIDLDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TPIDLDataFormat)
 public:
  explicit TPIDLDataFormat(TDragDropComponent* AOwner);
  ~TPIDLDataFormat() override;
  bool Assign(TClipboardFormat* Source) override;
  bool AssignTo(TClipboardFormat* Dest) override;
  void Clear() override { FPIDLs.Clear(); }
  bool HasData() const override { return FPIDLs.Count() > 0; }
  bool NeedsData() const override { return FPIDLs.Count() == 0; }
  static void RegisterCompatibleFormats(TDataFormatClass Self);
  TPIDLList& PIDLs() { return FPIDLs; }
  TPIDLsToFilenamesStrings& Filenames() { return *FFilenames; }

 private:
  TPIDLList FPIDLs;
  TPIDLsToFilenamesStrings* FFilenames;
};

// The size of the list at Bytes (items and terminator), walking no further than Size bytes;
// 0 when the list is not complete within them (or an item's size is below 2).
uint64_t IDListSize(const uint8_t* Bytes, uint64_t Size);
// The folder's list without its terminator, then the item's.
std::string ConcatIDLists(const std::string& FolderBytes, const std::string& ItemBytes);
// The absolute list of an existing absolute path; '' when it cannot be parsed.
std::string PathToIDList(const std::string& Path);
// The path of an absolute list; '' when it names no file-system object.
std::string IDListToPath(const std::string& IDList);
// The parent folder shared by all the paths ('' for none given); raises "Invalid filename: %s"
// for a path whose folder cannot be parsed.
std::string CommonFolderIDList(const TUnicodeStrings& Paths);
bool PathsToIDLists(const TUnicodeStrings& Paths, TPIDLList& List);
bool PathsToIDLists(TStrings& Paths, TPIDLList& List);
// Reads a "Shell IDList Array" block: the folder and the items. A block whose count, offsets
// or lists do not lie within it, or whose lists overlap, is refused (the list stays empty).
// True with at least one item.
bool ReadIDListArray(const void* Buffer, uint64_t Size, TPIDLList& List);

// The shell-item unit's registrations (run once by the start-up routine).
void RegisterPIDLFormats();
