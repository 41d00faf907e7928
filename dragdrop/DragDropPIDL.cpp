/*
 * Turns file paths into shell ID lists and back, and packs those lists into the "Shell IDList
 * Array" block. A TPIDLList filled here holds the common parent folder at index 0 and, after it,
 * one list per file relative to that folder; a file's path is rebuilt by joining the two. Paths
 * enter through PathsToIDLists and blocks through ReadIDListArray, and both empty the target
 * before filling it. Each format object owns one such list and a TPIDLsToFilenamesStrings that
 * reads the same list as paths, so there is no second copy to keep in step.
 */
#include "dragdrop/DragDropPIDL.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "dragdrop/DragDropBytes.h"
#include "dragdrop/DragDropFile.h"
#include "framework/EncodingTools.h"
#include "framework/SysUtils.h"
#include "platform/ClipboardFormats.h"

namespace {

constexpr size_t kMaxPath = 260;  // the path buffer holds 261 UTF-16 units with its NUL

// Follows symbolic links, so a link whose target is gone counts as absent, as does a path that
// stat cannot reach.
bool Exists(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0;
}

// The items of a list as (offset, size) pairs, terminator not included.
std::vector<std::pair<size_t, size_t>> Items(const std::string& L) {
  std::vector<std::pair<size_t, size_t>> r;
  size_t pos = 0;
  while (pos + 2 <= L.size()) {
    const size_t cb = uint8_t(L[pos]) | size_t(uint8_t(L[pos + 1])) << 8;
    // A size of zero, the terminator, ends the walk here too. The bytes 05 00 'u' 's' 'r' 00 00
    // give the single pair (0, 5).
    if (cb < 2 || pos + cb > L.size()) break;
    r.emplace_back(pos, cb);
    pos += cb;
  }
  return r;
}

// The data length of a list: its bytes without the terminator.
size_t DataLength(const std::string& L) { return L.size() >= 2 ? L.size() - 2 : 0; }

}  // namespace

// --- TPIDLList --------------------------------------------------------------------------------

void TPIDLList::Changing() {
  // Runs after the list has been altered, so a handler sees the new contents.
  if (OnChanging) OnChanging(this);
}

void TPIDLList::Add(const std::string& Item) {
  if (Item.empty()) return;
  FList.push_back(Item);
  Changing();
}

void TPIDLList::Assign(const TPIDLList& Source) {
  // Without this test Clear would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  for (const std::string& s : Source.FList) {
    FList.push_back(s);
    Changing();
  }
  Changing();
}

void TPIDLList::Clear() {
  FList.clear();
  Changing();
}

// An index out of range, negative ones included, throws from at() before anything is changed or
// notified.
void TPIDLList::SetItem(int32_t Index, const std::string& Value) {
  FList.at(size_t(Index)) = Value;
  Changing();
}

// --- routines ---------------------------------------------------------------------------------

uint64_t IDListSize(const uint8_t* Bytes, uint64_t Size) {
  if (!Bytes) return 0;
  uint64_t pos = 0;
  while (pos + 2 <= Size) {
    const uint64_t cb = uint64_t(Bytes[pos]) | uint64_t(Bytes[pos + 1]) << 8;
    // An empty list therefore measures 2, which keeps 0 free to mean failure.
    if (cb == 0) return pos + 2;
    // A size below 2 would never move on.
    if (cb < 2 || pos + cb > Size) return 0;
    pos += cb;
  }
  return 0;
}

std::string ConcatIDLists(const std::string& FolderBytes, const std::string& ItemBytes) {
  // The item's terminator ends the joined list. The lists of "/usr" (5 data bytes) and "lib" (5
  // data bytes and 2 of terminator) join to 12 bytes.
  return FolderBytes.substr(0, DataLength(FolderBytes)) + ItemBytes;
}

std::string PathToIDList(const std::string& Path) {
  if (Path.empty() || Path[0] != '/' || !Exists(Path)) return {};
  std::string list;
  size_t pos = 1;
  // The bound includes Path.size(), so "/" makes one pass with an empty name and yields just the
  // terminator, the desktop's list.
  while (pos <= Path.size()) {
    size_t slash = Path.find('/', pos);
    if (slash == std::string::npos) slash = Path.size();
    const std::string name = Path.substr(pos, slash - pos);
    pos = slash + 1;
    // Doubled and trailing slashes and "." add no item, so "/usr//lib/." and "/usr/lib" give the
    // same bytes. The prefix comparisons below depend on that.
    if (name.empty() || name == ".") continue;
    // A parent step is refused, not resolved, even when the path exists.
    if (name == "..") return {};
    // The 16-bit size counts its own two bytes, which leaves at most 65533 for the name.
    if (name.size() + 2 > 0xFFFF) return {};
    const size_t cb = name.size() + 2;
    // Low byte first: a name of 300 bytes has cb 302, 0x012E, stored as 2E 01.
    list += char(cb & 0xFF);
    list += char(cb >> 8);
    list += name;
  }
  list += std::string(2, '\0');
  return list;
}

std::string IDListToPath(const std::string& IDList) {
  // Bytes after the terminator are cut off below; a list without one gives no path.
  const uint64_t size = IDListSize(reinterpret_cast<const uint8_t*>(IDList.data()), IDList.size());
  if (size == 0) return {};
  std::string path;
  // The pairs are plain offsets from the start, so they hold for IDList itself once the temporary
  // copy is gone.
  for (const auto& [off, cb] : Items(IDList.substr(0, size))) {
    const std::string name = IDList.substr(off + 2, cb - 2);
    // An item has to be one plain component. A slash or a dot name would make the path mean
    // another place, and a NUL would end it early in C calls.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      return {};
    path.append(1, '/').append(name);
  }
  if (path.empty()) path.assign(1, '/');  // a character: gcc 12 warns falsely on = "/" here
  // The limit counts UTF-16 units, not UTF-8 bytes: 260 units pass and 261 are refused.
  if (EncodingTools::UTF8ToUTF16(path).size() > kMaxPath) return {};
  return path;
}

std::string CommonFolderIDList(const TUnicodeStrings& Paths) {
  if (Paths.Count() == 0) return {};
  std::vector<std::string> folders;
  for (int32_t i = 0; i < Paths.Count(); ++i) {
    std::string p = Paths.Get(i);
    const size_t slash = p.rfind('/');
    // The slash stays in, so the folder of "/a" is "/" and not an empty string. A name without a
    // slash has no folder and raises below.
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    std::string list = PathToIDList(folder);
    if (list.empty()) throw Exception(Format("Invalid filename: %s", folder));
    folders.push_back(std::move(list));
  }
  std::string result = folders[0];
  for (size_t f = 1; f < folders.size(); ++f) {
    const std::string& other = folders[f];
    const auto a = Items(result), b = Items(other);
    size_t shared = 0, k = 0;
    // Whole items are compared, never single characters, so "/usr/lib" and "/usr/lib64" share only
    // "/usr".
    while (k < a.size() && k < b.size() && a[k].second == b[k].second &&
           result.compare(a[k].first, a[k].second, other, b[k].first, b[k].second) == 0 &&
           shared + a[k].second <= DataLength(result)) {
      shared += a[k].second;
      ++k;
    }
    // For the folders "/usr/lib/" and "/usr/share/" the shared part is 5 of 10 data bytes, and the
    // result becomes those 5 and a new terminator.
    if (shared < DataLength(result)) result = result.substr(0, shared) + std::string(2, '\0');
    // The desktop is reached; no further path can shorten the result.
    if (shared == 0) break;
  }
  return result;
}

// All or nothing: one path that cannot be parsed empties the list again. A bad folder raises out
// of CommonFolderIDList, by which time the old contents are already gone.
bool PathsToIDLists(const TUnicodeStrings& Paths, TPIDLList& List) {
  List.Clear();
  if (Paths.Count() == 0) return false;
  const std::string folder = CommonFolderIDList(Paths);
  if (folder.empty()) return false;
  List.Add(folder);
  for (int32_t i = 0; i < Paths.Count(); ++i) {
    const std::string full = PathToIDList(Paths.Get(i));
    if (full.empty()) {
      List.Clear();
      return false;
    }
    // The folder's data is a byte prefix of the full list, so cutting it off leaves the relative
    // items and the terminator. With folder "/usr/lib" (10 data bytes), "/usr/lib/a" leaves 03 00
    // 'a' 00 00.
    List.Add(full.substr(DataLength(folder)));
  }
  return true;
}

bool PathsToIDLists(TStrings& Paths, TPIDLList& List) {
  TUnicodeStringsAdapter adapter(&Paths);
  return PathsToIDLists(adapter, List);
}

bool ReadIDListArray(const void* Buffer, uint64_t Size, TPIDLList& List) {
  List.Clear();
  if (!Buffer || Size < 4) return false;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  // The count covers the items but not the folder, hence the cidl + 1 offsets.
  const uint64_t cidl = Le32(b);
  // The offset table, and the block's least size for its count, lie within the block.
  const uint64_t table = 4 + 4 * (cidl + 1);
  // The sums are 64-bit, so a huge count cannot wrap them, and testing before the reserve ties
  // that allocation to the block's real size.
  if (table > Size || 8 * cidl + 4 > Size) return false;
  // A block holds each of its lists once after the table: lists that together claim more
  // bytes than that overlap (offsets into one long list), which no writer makes and which
  // would cost the block's size once per offset. Each walk is bounded by what is left of
  // that budget, so the whole block is read in time and memory linear in its size.
  uint64_t budget = Size - table;
  std::vector<std::pair<uint64_t, uint64_t>> lists;
  lists.reserve(size_t(cidl + 1));
  for (uint64_t i = 0; i <= cidl; ++i) {
    const uint64_t off = Le32(b + 4 + 4 * i);
    // Has to come before Size - off, which would wrap for an offset beyond the end.
    if (off >= Size) return false;
    const uint64_t n = IDListSize(b + off, std::min(Size - off, budget));
    if (n == 0) return false;
    budget -= n;
    lists.emplace_back(off, n);
  }
  // Lists are added only once every one of them has been checked, so a refused block never leaves
  // a partial result.
  for (const auto& [off, n] : lists) List.Add(std::string(reinterpret_cast<const char*>(b + off), size_t(n)));
  return List.Count() > 1;
}

// --- TPIDLsToFilenamesStrings -----------------------------------------------------------------

int32_t TPIDLsToFilenamesStrings::GetCount() const { return FPIDLs->Count() > 1 ? FPIDLs->Count() - 1 : 0; }

std::string TPIDLsToFilenamesStrings::Get(int32_t Index) const {
  // String 0 is the folder, so file Index is string Index + 1. With three strings the valid
  // indexes are 0 and 1.
  if (Index < 0 || Index > FPIDLs->Count() - 2) throw Exception("Filename index out of range");
  return IDListToPath(ConcatIDLists(FPIDLs->GetString(0), FPIDLs->GetString(Index + 1)));
}

void TPIDLsToFilenamesStrings::Assign(const TObject* Source) {
  if (const auto* u = dynamic_cast<const TUnicodeStrings*>(Source)) {
    BeginUpdate();
    try {
      PathsToIDLists(*u, *FPIDLs);
    } catch (...) {
      // PathsToIDLists may raise for a bad folder; the update is closed first so that begin and
      // end stay paired.
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  if (const auto* s = dynamic_cast<const TStrings*>(Source)) {
    BeginUpdate();
    try {
      PathsToIDLists(const_cast<TStrings&>(*s), *FPIDLs);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TUnicodeStrings::Assign(Source);
}

// --- TPIDLClipboardFormat ---------------------------------------------------------------------

DD_DEFINE_CLIPBOARD_FORMAT(TPIDLClipboardFormat, TCustomSimpleClipboardFormat,
                           &CreateClipboardFormatOf<TPIDLClipboardFormat>)
DD_DEFINE_DATA_FORMAT(TPIDLDataFormat, TCustomDataFormat)

TPIDLClipboardFormat::TPIDLClipboardFormat() : FFilenames(new TPIDLsToFilenamesStrings(&FPIDLs)) {}
// The view points at FPIDLs, which as a member outlives this body.
TPIDLClipboardFormat::~TPIDLClipboardFormat() { delete FFilenames; }

uint16_t TPIDLClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("Shell IDList Array");
  return id;
}

int32_t TPIDLClipboardFormat::GetBufferSize() {
  // One offset for each list, folder included, after the 4-byte count. The folder "/usr/lib" (12
  // bytes) with the items "a" and "b" (5 each) needs 4 + 12 + 22 = 38 bytes.
  uint64_t size = 4 + 4 * uint64_t(FPIDLs.Count());
  for (int32_t i = 0; i < FPIDLs.Count(); ++i) size += FPIDLs.GetString(i).size();
  // A size that does not fit the signed result becomes 0, which SaveToBuffer refuses.
  return size > 0x7FFFFFFF ? 0 : int32_t(size);
}

bool TPIDLClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  const int32_t need = GetBufferSize();
  if (!ABuffer || FPIDLs.Count() == 0 || need <= 0 || ASize < need) return false;
  auto* b = static_cast<uint8_t*>(ABuffer);
  PutLe32(b, uint32_t(FPIDLs.Count() - 1));
  // The first list starts right behind the offset table. In the 38-byte example the offsets are
  // 16, 28 and 33.
  uint32_t off = 4 + 4 * uint32_t(FPIDLs.Count());
  for (int32_t i = 0; i < FPIDLs.Count(); ++i) {
    const std::string s = FPIDLs.GetString(i);
    PutLe32(b + 4 + 4 * i, off);
    std::memcpy(b + off, s.data(), s.size());
    off += uint32_t(s.size());
  }
  return true;
}

bool TPIDLClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  // A negative size must stop here, as the conversion to unsigned would make it enormous.
  return ASize >= 0 && ReadIDListArray(ABuffer, uint64_t(ASize), FPIDLs);
}

// --- TPIDLDataFormat --------------------------------------------------------------------------

TPIDLDataFormat::TPIDLDataFormat(TDragDropComponent* AOwner)
    : TCustomDataFormat(AOwner), FFilenames(new TPIDLsToFilenamesStrings(&FPIDLs)) {
  // Any change to the list, also one made through PIDLs() or Filenames(), is passed on to the data
  // format.
  FPIDLs.OnChanging = [this](TObject* Sender) { ChildChanging(Sender); };
}

TPIDLDataFormat::~TPIDLDataFormat() {
  // The handler captures this, so it is unhooked before the object is taken apart.
  FPIDLs.OnChanging = nullptr;
  delete FFilenames;
}

bool TPIDLDataFormat::Assign(TClipboardFormat* Source) {
  if (auto* p = dynamic_cast<TPIDLClipboardFormat*>(Source)) {
    FPIDLs.Assign(p->PIDLs());
    return true;
  }
  // Here the paths must exist, since they are parsed anew; the ID lists above are copied without
  // touching the file system.
  if (auto* f = dynamic_cast<TFileClipboardFormat*>(Source)) return PathsToIDLists(f->Files(), FPIDLs);
  return TCustomDataFormat::Assign(Source);
}

bool TPIDLDataFormat::AssignTo(TClipboardFormat* Dest) {
  if (auto* p = dynamic_cast<TPIDLClipboardFormat*>(Dest)) {
    p->PIDLs().Assign(FPIDLs);
    return true;
  }
  if (auto* f = dynamic_cast<TFileClipboardFormat*>(Dest)) {
    // The view builds each path at the moment it is read.
    f->Files().Assign(FFilenames);
    return true;
  }
  return TCustomDataFormat::AssignTo(Dest);
}

void TPIDLDataFormat::RegisterCompatibleFormats(TDataFormatClass Self) {
  const TConversionCapabilities both{ccWriteToDataFormat, ccReadFromDataFormat};
  RegisterCompatibleFormat(Self, TPIDLClipboardFormat::StaticClass(), 0, both);
  RegisterCompatibleFormat(Self, TFileClipboardFormat::StaticClass(), 1, both);
}

void RegisterPIDLFormats() {
  TCustomDataFormat::RegisterDataFormat(TPIDLDataFormat::StaticClass());
  TClipboardFormat::RegisterFormat(TPIDLClipboardFormat::StaticClass());
}
