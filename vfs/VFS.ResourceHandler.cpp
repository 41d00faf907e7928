#include "vfs/VFS.ResourceHandler.h"

#include <filesystem>

#include "framework/InterfacedLists.h"
#include "framework/StreamImp.h"
#include "platform/KnownFolders.h"
#include "platform/PathCase.h"
#include "platform/Resources.h"
#include "vfs/FileAccessTools.h"
#include "vfs/VFS.URI.h"

namespace {

constexpr const char* kPrefix = "*resource\\";

struct TTypeName {
  const char* Name;
  int32_t Type;
};
constexpr TTypeName kTypes[] = {
    {"RT_CURSOR", 1},        {"RT_BITMAP", 2},   {"RT_ICON", 3},       {"RT_MENU", 4},          {"RT_DIALOG", 5},
    {"RT_STRING", 6},        {"RT_FONTDIR", 7},  {"RT_FONT", 8},       {"RT_RCDATA", 10},       {"RT_MESSAGETABLE", 11},
    {"RT_GROUP_CURSOR", 12}, {"RT_GROUP_ICON", 14}, {"RT_VERSION", 16}, {"RT_DLGINCLUDE", 17},  {"RT_PLUGPLAY", 19},
    {"RT_VXD", 20},          {"RT_ANICURSOR", 21}, {"RT_ANIICON", 22}, {"RT_HTML", 23},        {"RT_MANIFEST", 24},
};

// Changes only the letters a to z, so the result does not depend on the locale and the bytes of
// UTF-8 text stay as they are.
std::string UpperASCII(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string WithoutLeadingBlanks(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// The resource's bytes as a new read-only stream, or nullptr.
TStream* OpenResourceStream(const TResourceFileName& R) {
  NativeUInt module = R.Module ? R.Module : HInstance;
  if (module != HInstance) return nullptr;  // the program is the only module
  const char* type = ResourceTypeName(R.Type);
  if (!type || R.Name.empty()) return nullptr;
  TResourceStreamImp* s = New<TResourceStreamImp>();
  if (!s->OpenResource(module, R.Name, type)) {
    // No one else holds the stream yet, so it is freed here; on success the caller owns it.
    s->Free();
    return nullptr;
  }
  return s;
}

}  // namespace

int32_t ResourceTypeByName(const std::string& TypeName) {
  std::string upper = UpperASCII(TypeName);
  for (const TTypeName& t : kTypes)
    if (upper == t.Name) return t.Type;
  // An empty type name ends here too, so a file name without a type part means RT_RCDATA.
  return 10;
}

// Splits the text after the prefix at each '\' and each part at its first '='.
// *resource\type=rt_bitmap\name=Logo gives TypeName RT_BITMAP, Type 2 and Name Logo. When a key is
// repeated the last one wins, and after a false answer Result holds its defaults.
bool ParseResourceFileName(const std::string& FileName, TResourceFileName& Result) {
  Result = TResourceFileName{};
  std::string name = WithoutLeadingBlanks(FileName);
  if (!PathCase::StartsText(kPrefix, name)) return false;
  std::string rest = name.substr(std::char_traits<char>::length(kPrefix));
  std::string moduleName;
  bool haveModuleName = false;
  size_t pos = 0;
  // With <= the text after the last '\' is looked at as well; it sets pos to size + 1, which ends
  // the loop. A trailing '\' only adds an empty part.
  while (pos <= rest.size()) {
    size_t end = rest.find('\\', pos);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = part.find('=');
    if (part.empty() || eq == std::string::npos) continue;
    std::string key = UpperASCII(part.substr(0, eq));
    std::string value = part.substr(eq + 1);
    // The value a== becomes a=, while a lone = becomes empty and leaves the field as it was.
    if (!value.empty() && value.back() == '=') value.pop_back();
    if (value.empty()) continue;
    if (key == "MODULENAME") {
      moduleName = value;
      haveModuleName = true;
    } else if (key == "MODULEHANDLE") {
      NativeUInt h = 0;
      // The largest number of 19 digits lies below 2 to the 64th, so the sum cannot wrap in 64
      // bits; a longer or non-numeric value gives 0.
      bool digits = value.size() <= 19;
      for (char c : value) {
        if (c < '0' || c > '9') {
          digits = false;
          break;
        }
        h = h * 10 + NativeUInt(c - '0');
      }
      Result.Module = digits ? h : 0;
    } else if (key == "TYPE") {
      Result.TypeName = UpperASCII(value);
    } else if (key == "NAME") {
      Result.Name = value;
    }
  }
  if (haveModuleName) {
    std::string program = std::filesystem::path(PlatformFolders::ProgramFile()).filename().string();
    Result.Module = (!program.empty() && PathCase::SameText(program, moduleName)) ? HInstance : 0;
  }
  Result.Type = ResourceTypeByName(Result.TypeName);
  return true;
}

// ---- TResourceFileInfo --------------------------------------------------------------

TStream* TResourceFileInfo::OpenRead() {
  // The info keeps only the name, so each call parses it again and opens a stream of its own,
  // which the caller must free.
  if (!FExists) return nullptr;
  try {
    TResourceFileName r;
    if (!ParseResourceFileName(FFullName, r)) return nullptr;
    return OpenResourceStream(r);
  } catch (...) {
    return nullptr;
  }
}

// ---- TResourceFileAccessHandler -----------------------------------------------------

bool TResourceFileAccessHandler::CanHandle(const std::string& FileName) {
  return PathCase::StartsText(kPrefix, WithoutLeadingBlanks(FileName));
}

// Full name, read-only state and extension do not depend on the resource being there. Exists,
// length and name are set only once the resource has been opened and the times of the program file
// have been read.
IPtr<IFileInfo> TResourceFileAccessHandler::QueryFileInfo(const std::string& AFile, PFileAccessOptions) {
  IPtr<TResourceFileInfo> info = Make<TResourceFileInfo>();
  info->SetFullName(AFile);
  info->SetAttributes(faReadOnly);
  info->SetIsReadOnly(true);
  try {
    TResourceFileName r;
    // The answer can be ignored: after false, r has an empty name, which OpenResourceStream
    // refuses.
    ParseResourceFileName(AFile, r);
    info->SetExtension(FileAccessExtractFileExt(r.Name));
    TStream* s = OpenResourceStream(r);
    if (s) {
      int64_t size = s->GetSize();
      s->Free();
      std::string module = PlatformFolders::ProgramFile();
      if (!module.empty() && info->SetTimesFromFile(module)) {
        info->SetExists(true);
        info->SetLength(size);
        info->SetName(r.Name);
      }
    }
  } catch (...) {
  }
  return IPtr<IFileInfo>(info.get());
}

TStream* TResourceFileAccessHandler::GetFile(const std::string& FileName, PFileAccessOptions Options) {
  IPtr<IFileInfo> info = QueryFileInfo(FileName, Options);
  TStream* s = info ? info->OpenRead() : nullptr;
  if (s) SetOriginalFileExtension(Options, info->GetExtension());
  return s;
}

// Tests by really opening the resource. Since it goes through GetFile, a hit also stores the
// extension in Options.
bool TResourceFileAccessHandler::FileExists(const std::string& FileName, PFileAccessOptions Options) {
  TStream* s = GetFile(FileName, Options);
  if (!s) return false;
  s->Free();
  return true;
}

// ---- TVFSResourceProtocolHandler ----------------------------------------------------

std::string TVFSResourceProtocolHandler::ResourceFileNameOf(const std::string& URI) {
  TURIHelper::TDecodedURI d;
  if (!TURIHelper::DecodeURI(URI, d)) return std::string();
  return std::string(kPrefix) + "name=" + d.Path;
}

IPtr<IStringList> TVFSResourceProtocolHandler::GetProtocolNames() {
  IPtr<IStringList> names(New<TInterfacedStringList>());
  names->Add("res");
  return names;
}

bool TVFSResourceProtocolHandler::OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) {
  Stream = nullptr;
  // Declared outside the try so that the catch can free it, and set to nullptr after Free so that
  // it is not freed twice.
  TResourceFileAccessHandler* h = nullptr;
  try {
    std::string name = ResourceFileNameOf(AbsoluteURI);
    h = New<TResourceFileAccessHandler>();
    TStream* s = name.empty() ? nullptr : h->GetFile(name, nullptr);
    h->Free();
    h = nullptr;
    if (!s) return false;
    Stream = StreamToIStream(s, true);
    return bool(Stream);
  } catch (...) {
    if (h) h->Free();
    Stream = nullptr;
    return false;
  }
}

bool TVFSResourceProtocolHandler::GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) {
  TResourceFileAccessHandler* h = nullptr;
  try {
    h = New<TResourceFileAccessHandler>();
    // A URI that does not decode gives an empty name, which still yields an info with Exists
    // false; the answer is then true.
    IPtr<IFileInfo> fi = h->QueryFileInfo(ResourceFileNameOf(AbsoluteURI), nullptr);
    h->Free();
    h = nullptr;
    if (!fi) return false;
    Info.FileExists = fi->Exists();
    Info.FileLastWriteTime = fi->GetLastWriteTime();
    Info.FileCreationTime = fi->GetCreationTime();
    Info.FileSize = fi->GetLength();
    return true;
  } catch (...) {
    if (h) h->Free();
    return false;
  }
}

TVFSResolveFileResult TVFSResourceProtocolHandler::Resolve(const std::string& RelativeURI, const std::string&,
                                                           TVFSResolveFileOptions, std::string& AbsoluteURI) {
  std::string scheme;
  if (TURIHelper::GetScheme(RelativeURI, scheme) == TURIHelper::stProtocol && PathCase::SameText(scheme, "res")) {
    AbsoluteURI = RelativeURI;
  } else {
    size_t start = RelativeURI.find_first_not_of('/');
    AbsoluteURI = "res://" + TURIHelper::EncodeURIPath(start == std::string::npos ? std::string() : RelativeURI.substr(start));
  }
  return rfrUnknown;
}

std::string TVFSResourceProtocolHandler::ExtractFileExt(const std::string& AbsoluteURI) {
  TURIHelper::TDecodedURI d;
  if (!TURIHelper::DecodeURI(AbsoluteURI, d)) return std::string();
  return FileAccessExtractFileExt(d.Path);
}

std::string TVFSResourceProtocolHandler::ExtractFilePath(const std::string&, TVFSExtractFilePath) {
  // Resource names have no folders. TVFSTools::EnvironmentItemFromURI takes this empty answer as
  // no item.
  return std::string();
}

std::string TVFSResourceProtocolHandler::ExtractFilename(const std::string& AbsoluteURI) {
  TURIHelper::TDecodedURI d;
  if (!TURIHelper::DecodeURI(AbsoluteURI, d)) return std::string();
  return d.Path;
}

void RegisterResourceFileAccessHandler() {
  // Does nothing when no file-access service is registered, so the service has to come first.
  IPtr<IExtendableFileAccess> access;
  if (GetExtendableFileAccess(access)) access->RegisterHandler(FileAccessHandlerClass<TResourceFileAccessHandler>());
}
