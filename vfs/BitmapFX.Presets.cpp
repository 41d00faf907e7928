// The preset descriptor: a preset named by kind, origin and file name, its folder
// classification, search, stream form and one-line form.
#include <algorithm>
#include <cctype>

#include "framework/DNFStreamInt.h"
#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "framework/ToolboxInt.h"
#include "vfs/VFS.Tools.h"

namespace {

// Works byte by byte, so the result has the same length as the input; SetFullName relies on that
// when it cuts a folder by the length of its base. The cast matters because toupper is undefined
// for negative char values.
std::string Upper(std::string S) {
  for (char& c : S) c = char(std::toupper(static_cast<unsigned char>(c)));
  return S;
}
std::string Lower(std::string S) {
  for (char& c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
  return S;
}
bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// The order in which folders are classified and searched: roots within kinds.
const TPresetType kKinds[] = {TPresetType::ptMask, TPresetType::ptEffect, TPresetType::ptImage, TPresetType::ptFrame};
// Order decides ties: a file present under both the global and the user root is reported as
// global. paLocal is left out because RootFolder has no folder for it.
const TPresetAccessType kRoots[] = {TPresetAccessType::paGlobal, TPresetAccessType::paShipped,
                                    TPresetAccessType::paUser};

// Returns an empty string when the root can't be found, which the search loops take as a folder to
// skip. The trailing delimiter keeps a prefix test honest: "Masks/" does not match "MasksOld/",
// while "Masks" would.
std::string KindFolderWithDelimiter(TPresetType Kind, TPresetAccessType Access) {
  std::string root = TBitmapFXPresetDescriptor::RootFolder(Access);
  if (root.empty()) return "";
  return TVFSTools::Join({root, TBitmapFXPresetDescriptor::KindFolder(Kind)}, TVFSTools::tpdhIncludeTrailingPathDelimiter);
}

}  // namespace

// Splits at the last delimiter of either style, so "fx/a.png" becomes folder "fx/" and name
// "a.png". FExplicitFile makes GetFullName return exactly these two parts, even when AAccess names
// a root; SetFullName, Find, Parse and a successful LoadFromStream clear it.
TBitmapFXPresetDescriptor::TBitmapFXPresetDescriptor(const std::string& AFullName, TPresetAccessType AAccess,
                                                     TPresetType AType)
    : FPresetType(AType), FPresetAccessType(AAccess), FExplicitFile(true) {
  size_t cut = AFullName.find_last_of("/\\");
  if (cut == std::string::npos) {
    FName = AFullName;
  } else {
    FName = AFullName.substr(cut + 1);
    FLocalPath = AFullName.substr(0, cut + 1);
  }
}

std::string TBitmapFXPresetDescriptor::KindFolder(TPresetType PresetType) {
  switch (PresetType) {
    case TPresetType::ptMask: return "Masks";
    case TPresetType::ptEffect: return "Effects";
    case TPresetType::ptFrame: return "Frames";
    case TPresetType::ptImage: return "Images";
    default: return "";
  }
}

// An unknown origin and a directory manager that can't be created both end in an empty string, so
// callers need only one test for a missing root.
std::string TBitmapFXPresetDescriptor::RootFolder(TPresetAccessType Access) {
  const char* id = nullptr;
  switch (Access) {
    case TPresetAccessType::paShipped: id = "APP_BITMAPFX"; break;
    case TPresetAccessType::paUser: id = "USER_BITMAPFX"; break;
    case TPresetAccessType::paGlobal: id = "GLOBAL_BITMAPFX"; break;
    default: return "";
  }
  IPtr<IDirManager> dirs;
  if (!GetInterfaceFactory()->TryCreateInterface(dirs, HInstance) || !dirs) return "";
  return dirs->GetDir(id, HInstance);
}

std::string TBitmapFXPresetDescriptor::GetPresetPath(TPresetType PresetType, TPresetAccessType PresetAccess) {
  std::string root = RootFolder(PresetAccess);
  // KindFolder has no folder for this kind, so the answer is the root itself.
  if (PresetType == TPresetType::ptUnknown) return root;
  return TVFSTools::Join({root, KindFolder(PresetType)});
}

// An explicit file, a local preset or one of unknown kind is folder plus name, joined as they
// stand, so FLocalPath must already end in a delimiter. Otherwise the path is rebuilt from the
// roots: a user mask "a.png" with local path "sub/" lies in sub below the user root's Masks
// folder.
std::string TBitmapFXPresetDescriptor::GetFullName() const {
  if (FExplicitFile || FPresetAccessType == TPresetAccessType::paLocal) return FLocalPath + FName;
  if (FPresetType == TPresetType::ptUnknown) return FLocalPath + FName;
  std::string base = KindFolderWithDelimiter(FPresetType, FPresetAccessType);
  return TVFSTools::Join({base, FLocalPath, FName});
}

// Reverses GetFullName. The fields are first set to unknown and local, so if no kind folder
// matches, the whole folder goes to FLocalPath and GetFullName gives Value back unchanged.
void TBitmapFXPresetDescriptor::SetFullName(const std::string& Value) {
  FExplicitFile = false;
  size_t cut = Value.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? "" : Value.substr(0, cut + 1);
  FName = cut == std::string::npos ? Value : Value.substr(cut + 1);
  FPresetType = TPresetType::ptUnknown;
  FPresetAccessType = TPresetAccessType::paLocal;
  if (folder.empty()) {
    FLocalPath.clear();
    return;
  }
  // Virtual trees ("app://...") find names without regard to case; the local file system
  // does not, so there a folder spelled otherwise is not the kind folder (taking it for
  // one would rebuild the full name with the other spelling, a file that does not exist).
  const bool ignoreCase = folder.find("://") != std::string::npos;
  std::string p = ignoreCase ? Upper(folder) : folder;
  for (TPresetType kind : kKinds) {
    for (TPresetAccessType access : kRoots) {
      std::string base = KindFolderWithDelimiter(kind, access);
      // An empty base is a prefix of every folder and would claim any path for the first kind and
      // root.
      if (base.empty()) continue;
      std::string ub = ignoreCase ? Upper(base) : base;
      // compare stops at the end of p, so a folder shorter than the base simply differs and
      // doesn't throw.
      if (p.compare(0, ub.size(), ub) != 0) continue;
      FPresetType = kind;
      FPresetAccessType = access;
      // The subfolder below the kind folder stays part of the name: without it the full
      // name would point at a file directly in the kind folder, which does not exist.
      FLocalPath = folder.substr(base.size());
      return;
    }
  }
  FLocalPath = folder;
}

// Goes through the full name because FName can itself hold a subfolder: after Find("sub/a.png")
// FName is "sub/a.png" and this returns "a.png".
std::string TBitmapFXPresetDescriptor::GetFilename() const {
  std::string full = GetFullName();
  size_t cut = full.find_last_of("/\\");
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

// Swaps the last path part and hands the result to SetFullName, so kind, origin and local path are
// worked out afresh and the explicit mark is dropped.
void TBitmapFXPresetDescriptor::SetFilename(const std::string& Value) {
  std::string full = GetFullName();
  size_t cut = full.find_last_of("/\\");
  SetFullName(cut == std::string::npos ? Value : full.substr(0, cut + 1) + Value);
}

// Keeps the rule that a local path is empty or ends in a delimiter. An empty one stays empty,
// since a lone "/" would turn a relative name into a rooted one.
void TBitmapFXPresetDescriptor::SetLocalPath(const std::string& Value) {
  if (Value.empty() || IsDelimiter(Value.back())) {
    FLocalPath = Value;
  } else {
    FLocalPath = Value + TVFSTools::GetDelimiter(Value, '/');
  }
}

bool TBitmapFXPresetDescriptor::Exists() const {
  std::string full = GetFullName();
  if (full.empty()) return false;
  try {
    return TVFSTools::FileExists(full, nullptr);
  } catch (...) {
    return false;
  }
}

// The first hit wins, so masks in all three roots are tried before any effect. On a miss the
// descriptor stays local and unknown with an empty path, and its full name is just Name.
void TBitmapFXPresetDescriptor::Find(const std::string& Name) {
  FExplicitFile = false;
  FName = Name;
  FLocalPath.clear();
  FPresetType = TPresetType::ptUnknown;
  FPresetAccessType = TPresetAccessType::paLocal;
  for (TPresetType kind : kKinds) {
    for (TPresetAccessType access : kRoots) {
      std::string base = KindFolderWithDelimiter(kind, access);
      if (base.empty()) continue;
      bool hit = false;
      try {
        hit = TVFSTools::FileExists(TVFSTools::Join({base, Name}), nullptr);
      } catch (...) {
        // A folder that can't be queried counts as a miss, and the search goes on with the next
        // one.
        hit = false;
      }
      if (hit) {
        FPresetType = kind;
        FPresetAccessType = access;
        return;
      }
    }
  }
}

// The folder takes no part: names are compared without regard to case, then kind and origin.
bool TBitmapFXPresetDescriptor::Equals(const TBitmapFXPresetDescriptor& Other) const {
  return Lower(FName) == Lower(Other.FName) && FPresetType == Other.FPresetType &&
         FPresetAccessType == Other.FPresetAccessType;
}

// LoadFromStream reads the fields in this same order: name, kind byte, origin byte, then the
// folder for local presets only. Reordering the writes or renumbering the enumerations changes the
// stored form.
bool TBitmapFXPresetDescriptor::SaveToStream(const IPtr<IDNFStream>& DNF) const {
  if (!DNF) return false;
  try {
    DNF->BeginSubChunk(0);
    DNF->WriteString(FName);
    DNF->WriteByte(uint8_t(FPresetType));
    DNF->WriteByte(uint8_t(FPresetAccessType));
    if (FPresetAccessType == TPresetAccessType::paLocal) DNF->WriteString(FLocalPath);
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

// Everything is read into locals and the sub-chunk is left before any field is assigned, so a bad
// byte or a throwing read leaves the descriptor as it was.
bool TBitmapFXPresetDescriptor::LoadFromStream(const IPtr<IDNFStream>& DNF) {
  if (!DNF) return false;
  try {
    DNF->BeginReadSubChunk();
    std::string name = DNF->ReadString();
    uint8_t type = DNF->ReadByte();
    uint8_t access = DNF->ReadByte();
    // A byte outside the enumerations is a damaged stream, not a new kind.
    if (type > uint8_t(TPresetType::ptImage) || access > uint8_t(TPresetAccessType::paGlobal)) {
      return false;
    }
    std::string local;
    if (TPresetAccessType(access) == TPresetAccessType::paLocal) local = DNF->ReadString();
    DNF->SkipSubChunk();
    FExplicitFile = false;
    FName = name;
    FPresetType = TPresetType(type);
    FPresetAccessType = TPresetAccessType(access);
    if (FPresetAccessType == TPresetAccessType::paLocal) SetLocalPath(local);
    return true;
  } catch (...) {
    return false;
  }
}

// These words are stored in the text form and read back by StringToPresetAccessType, so both must
// change together.
std::string TBitmapFXPresetDescriptor::PresetAccessTypeToString(TPresetAccessType Access) {
  switch (Access) {
    case TPresetAccessType::paLocal: return "local";
    case TPresetAccessType::paShipped: return "shipped";
    case TPresetAccessType::paUser: return "user";
    case TPresetAccessType::paGlobal: return "global";
  }
  return "";
}

std::string TBitmapFXPresetDescriptor::PresetTypeToString(TPresetType Type) {
  switch (Type) {
    case TPresetType::ptMask: return "mask";
    case TPresetType::ptEffect: return "effect";
    case TPresetType::ptFrame: return "frame";
    case TPresetType::ptImage: return "image";
    default: return "unknown";
  }
}

// Case is ignored, and any other word, "unknown" included, gives ptUnknown.
TPresetType TBitmapFXPresetDescriptor::StringToPresetType(const std::string& S) {
  std::string s = Lower(S);
  if (s == "image") return TPresetType::ptImage;
  if (s == "mask") return TPresetType::ptMask;
  if (s == "effect") return TPresetType::ptEffect;
  if (s == "frame") return TPresetType::ptFrame;
  return TPresetType::ptUnknown;
}

// The fallback also serves the word "local" itself.
TPresetAccessType TBitmapFXPresetDescriptor::StringToPresetAccessType(const std::string& S) {
  std::string s = Lower(S);
  if (s == "shipped") return TPresetAccessType::paShipped;
  if (s == "user") return TPresetAccessType::paUser;
  if (s == "global") return TPresetAccessType::paGlobal;
  return TPresetAccessType::paLocal;
}

// A user mask gives ".mask.user". An unknown kind is written as "x", not as the word from
// PresetTypeToString.
std::string TBitmapFXPresetDescriptor::GetPresetExtension() const {
  std::string type = FPresetType == TPresetType::ptUnknown ? "x" : PresetTypeToString(FPresetType);
  return "." + type + "." + PresetAccessTypeToString(FPresetAccessType);
}

// Only a local preset carries its folder, as in "fx/a.png.mask.local"; for the others the origin
// word stands in for the root.
std::string TBitmapFXPresetDescriptor::ToString() const {
  std::string prefix = FPresetAccessType == TPresetAccessType::paLocal ? FLocalPath : "";
  return prefix + FName + GetPresetExtension();
}

TBitmapFXPresetDescriptor TBitmapFXPresetDescriptor::GetPresetDescriptor(const std::string& Name) {
  // name.type.access, as ToString writes it: the last word is the origin, the one before
  // it the kind.
  TBitmapFXPresetDescriptor result;
  // The folder is split off first so that dots in folder names aren't taken for the suffix dots.
  size_t cut = Name.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? "" : Name.substr(0, cut + 1);
  std::string file = cut == std::string::npos ? Name : Name.substr(cut + 1);
  size_t accessDot = file.rfind('.');
  // With the dot at index 0, accessDot - 1 would wrap round to npos and the next rfind would
  // search the whole name again.
  if (accessDot == std::string::npos || accessDot == 0) {
    result.FName = file;
    return result;
  }
  size_t typeDot = file.rfind('.', accessDot - 1);
  if (typeDot == std::string::npos) {
    result.FName = file;
    return result;
  }
  // For "a.png.mask.local" accessDot is 10 and typeDot is 5, so the kind word is the 4 characters
  // from index 6, "mask", and the name left is "a.png".
  std::string typeWord = file.substr(typeDot + 1, accessDot - typeDot - 1);
  result.FPresetType = Lower(typeWord) == "x" ? TPresetType::ptUnknown : StringToPresetType(typeWord);
  result.FPresetAccessType = StringToPresetAccessType(file.substr(accessDot + 1));
  result.FName = file.substr(0, typeDot);
  if (result.FPresetAccessType == TPresetAccessType::paLocal) result.FLocalPath = folder;
  return result;
}

// Replaces every field, so nothing of the earlier preset survives, and the full name is built from
// kind and origin again.
void TBitmapFXPresetDescriptor::Parse(const std::string& P) {
  TBitmapFXPresetDescriptor d = GetPresetDescriptor(P);
  FExplicitFile = false;
  FName = d.FName;
  FPresetType = d.FPresetType;
  FPresetAccessType = d.FPresetAccessType;
  FLocalPath = d.FLocalPath;
}
