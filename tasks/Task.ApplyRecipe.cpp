#include "tasks/Task.ApplyRecipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <vector>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "framework/App.Global.h"
#include "framework/CustomTreeTools.h"
#include "framework/FileTools.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/InterfaceFactory.h"
#include "platform/FileOps.h"
#include "platform/PathCase.h"
#include "tasks/App.ProcessUtils.h"
#include "tasks/Task.Helpers.h"
#include "tasks/Task.TreeEnumerator.h"
#include "tasks/Task.Utils.h"
#include "tasks/Task.WriteFailures.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPercentStandIn = '\x01';

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string LowerText(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

void ReplaceChar(std::string& text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
}

// Every occurrence of Token (letter case ignored) replaced by Value, left to right.
std::string ReplaceIgnoringCase(const std::string& Text, const std::string& Token, const std::string& Value) {
  if (Token.empty()) return Text;
  const std::string lowText = LowerText(Text), lowToken = LowerText(Token);
  std::string out;
  size_t from = 0;
  for (size_t at; (at = lowText.find(lowToken, from)) != std::string::npos; from = at + Token.size()) {
    out.append(Text, from, at - from);
    out += Value;
  }
  out.append(Text, from, std::string::npos);
  return out;
}

bool ContainsIgnoringCase(const std::string& Text, const std::string& Token) {
  return LowerText(Text).find(LowerText(Token)) != std::string::npos;
}

using TVisited = std::set<std::string>;

std::string Expand(IVariableList* Variables, const std::string& Pattern, const IPtr<IInterfaceList>& Context,
                   bool Recursive, std::unique_ptr<TVisited>& Visited) {
  std::string out = ReplaceIgnoringCase(Pattern, "%%", std::string(1, kPercentStandIn));
  if (Variables && out.find('%') != std::string::npos) {
    IPtr<IStringList> names = Variables->GetVariableNames(Context);
    for (int32_t i = 0, n = names ? names->GetCount() : 0; i < n; ++i) {
      const std::string name = names->Get(i);
      const std::string token = "%" + name + "%";
      if (!ContainsIgnoringCase(out, token)) continue;
      IPtr<IVariable> variable = Variables->GetVariable(name, Context);
      std::string value;
      if (!variable || !variable->GetValue(name, Context, value)) continue;
      if (Recursive && value.find('%') != std::string::npos) {
        if (!Visited) Visited = std::make_unique<TVisited>();
        // Each variable is expanded once per call, so values that refer to each other
        // end instead of expanding forever.
        if (Visited->insert(LowerText(name)).second) value = Expand(Variables, value, Context, Recursive, Visited);
      }
      ReplaceChar(value, '%', kPercentStandIn);
      out = ReplaceIgnoringCase(out, token, value);
      if (out.find('%') == std::string::npos) break;
    }
  }
  ReplaceChar(out, kPercentStandIn, '%');
  return out;
}

// The longest prefix of Text within Limit bytes that ends at a UTF-8 character boundary.
std::string CutUtf8(const std::string& Text, size_t Limit) {
  if (Text.size() <= Limit) return Text;
  size_t end = Limit;
  while (end > 0 && (uint8_t(Text[end]) & 0xC0) == 0x80) --end;
  return Text.substr(0, end);
}

// Bytes that would make a name more than one plain entry of its folder become '_', and
// every run of dots one dot.
std::string PlainNamePart(const std::string& Text) {
  std::string out;
  for (char c : Text) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
    if (c == '.' && !out.empty() && out.back() == '.') continue;
    out += c;
  }
  return out;
}

IPtr<IJsonObject> NewArray() { return TJsonObject::Create(stArray); }

void PutError(const IPtr<IJsonObject>& Result, int Code, const std::string& Extra) {
  IPtr<IJsonObject> error = NewObject();
  error->PutI("code", Code);
  error->PutS("extra", Extra);
  Result->PutO("error", error);
}

std::string OptionText(const IPtr<IJsonObject>& Options, const char* Name) {
  if (!IsJsonType(Options, stObject)) return std::string();
  IPtr<IJsonObject> v = Options->AsObject()->GetO(Name);
  return IsJsonType(v, stString) ? v->AsString() : std::string();
}

std::string NameOf(const std::string& Path) {
  size_t sep = Path.find_last_of("/\\");
  return sep == std::string::npos ? Path : Path.substr(sep + 1);
}

// Whether a relative folder name never steps up: no step of it is "..", and it holds no
// '\' or NUL byte. Dots inside a step ("done..2024") are part of an ordinary name.
bool IsDownwardFolderName(const std::string& Name) {
  if (Name.empty() || Name.find('\0') != std::string::npos || Name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = Name.find('/', start);
    if (Name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// A "processed" or "failed" folder beside the photo; '' when none is named, or the name
// would lead out of the photo's folder.
std::string SideFolder(const std::string& Source, const std::string& Name) {
  if (!IsDownwardFolderName(Name)) return std::string();
  std::string folder = FolderOf(Source);
  if (folder.empty()) folder = "./";
  return folder + Name;
}

bool ForceFolder(const std::string& Dir) {
  std::error_code ec;
  fs::create_directories(Dir, ec);
  return fs::is_directory(Dir, ec);
}

bool IsExistingRegularFile(const std::string& Name) {
  struct stat st {};
  return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A result that was written: a regular file (not a link) with content.
bool IsWrittenResult(const std::string& Name) {
  struct stat st {};
  return ::lstat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Removes an unused reservation: only the empty regular file the reservation made.
void DropReservation(const std::string& Name) {
  struct stat st {};
  if (::lstat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(Name.c_str());
}

// Moves the photo into Folder under a free numbered name; a move that fails is added to
// Failures.
void MovePhoto(const std::string& Source, const std::string& Folder, TWriteFailures& Failures) {
  struct stat st {};
  // An earlier result of the same pass has moved it already.
  if (Folder.empty() || (::lstat(Source.c_str(), &st) != 0 && errno == ENOENT)) return;
  std::error_code ec, probe;
  fs::create_directories(Folder, ec);
  if (!fs::is_directory(Folder, probe)) {
    Failures.Add(CannotCreateFolder(Folder, ec ? ec.value() : ENOTDIR));
    return;
  }
  const std::string wanted = CombinePath({Folder, NameOf(Source)});
  // Another worker may take the free name between the search and the move.
  std::string free;
  for (int attempt = 0; attempt < 100; ++attempt) {
    free = FindFreeNumberedFileName(wanted, false);
    if (free.empty()) break;
    if (PlatformFiles::MoveFile(Source, free, false)) return;
    if (errno != EEXIST) break;
  }
  Failures.Add(CannotMoveFile(Source, free.empty() ? wanted : free, free.empty() ? EEXIST : errno));
}

struct TOutput {
  IPtr<IJsonObject> Entry;
  std::string Dest;
  bool Reserved = false;
};

IPtr<IJsonObject> OutputEntry(const std::string& Source, const std::string& Dest, const std::string& ProcID) {
  IPtr<IJsonObject> e = NewObject();
  e->PutS("source", Source);
  e->PutS("dest", Dest);
  e->PutS("pid", ProcID);
  e->PutS("fid", NameOf(Dest));
  e->PutS("caption", NameOf(Dest));
  return e;
}

}  // namespace

std::string FormatToFileExt(const std::string& Format) {
  if (Format == "image/jpeg") return ".jpg";
  size_t slash = Format.find('/');
  return "." + (slash == std::string::npos ? Format : Format.substr(slash + 1));
}

IPtr<IInterfaceList> CreateSourceFileContext(const std::string& Source) {
  IPtr<IInterfaceList> context(New<TInterfaceList<IInterface>>());
  context->Add(IPtr<IInterface>(static_cast<IFilename*>(New<TIFilenameContainer>(Source))));
  return context;
}

std::string ExpandVariables(const IPtr<IVariableList>& Variables, const std::string& Pattern,
                            const IPtr<IInterfaceList>& Context, bool Recursive) {
  std::unique_ptr<TVisited> visited;
  if (!Variables) return Expand(nullptr, Pattern, Context, Recursive, visited);
  Variables->Lock();
  try {
    std::string out = Expand(Variables.get(), Pattern, Context, Recursive, visited);
    Variables->Unlock();
    return out;
  } catch (...) {
    Variables->Unlock();
    throw;
  }
}

bool PatternNamesExtension(const std::string& Pattern) {
  // The text after the last placeholder is the pattern's own; a value ("%filename%" of
  // "IMG.2024.02.jpg" is "IMG.2024.02") never brings an extension to replace.
  const size_t percent = Pattern.rfind('%');
  std::string tail = percent == std::string::npos ? Pattern : Pattern.substr(percent + 1);
  const size_t sep = tail.find_last_of("/\\:");
  if (sep != std::string::npos) tail.erase(0, sep + 1);
  return tail.find('.') != std::string::npos;
}

std::string OutputFileExt(const std::string& Ext) { return CutUtf8(PlainNamePart(Ext), MaxOutputExtLength); }

std::string OutputFileName(const std::string& Expanded, const std::string& Ext, bool ReplaceExtension) {
  std::string name = Expanded;
  size_t sep = name.find_last_of("/\\:");
  if (sep != std::string::npos) name.erase(0, sep + 1);
  // Leading dots belong to the name (".hidden" has no extension to replace).
  size_t dot = ReplaceExtension ? FileExtensionDot(name) : std::string::npos;
  std::string ext = OutputFileExt(Ext);
  // Dots and then the very extension the result gets ("%filename%.png" of a photo named
  // "..."): that extension is the pattern's, not a name, and is not written twice.
  if (ReplaceExtension && dot == std::string::npos && name.size() >= ext.size() && !ext.empty() &&
      PathCase::SameText(name.substr(name.size() - ext.size()), ext) &&
      name.find_first_not_of('.') == name.size() - ext.size() + 1)
    dot = name.size() - ext.size();
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // The leading dots stay as they are ("..jpg" and ".jpg" are two photos, and so are their
  // results); runs of dots after them become one.
  const size_t lead = std::min(stem.find_first_not_of('.'), stem.size());
  stem = CutUtf8(stem.substr(0, lead) + PlainNamePart(stem.substr(lead)), MaxOutputNameLength - ext.size());
  // A stem ending in a dot would meet the extension's dot; a stem of dots alone is all lead.
  while (stem.size() > lead && stem.back() == '.') stem.pop_back();
  // Dots alone (or nothing) name nothing: such a result would be hidden, empty, "." or
  // "..". It is named "_" and the dots, which keep photos of different dots apart.
  if (stem.find_first_not_of('.') == std::string::npos) stem = CutUtf8("_" + stem, MaxOutputNameLength - ext.size());
  return stem + ext;
}

std::string ReserveOutputName(const std::string& Path, const std::string& Ext) {
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Path;
  }
  if (errno != EEXIST) return std::string();
  // The counter goes between the name and its extension and counts from 0000: digits that
  // end the name are part of the name, never a counter to go on from.
  const size_t extSize = Path.size() >= Ext.size() && Path.compare(Path.size() - Ext.size(), Ext.size(), Ext) == 0
                             ? Ext.size()
                             : 0;
  const std::string base = Path.substr(0, Path.size() - extSize), ext = Path.substr(Path.size() - extSize);
  // The names taken in the folder, letter case ignored, as every other numbered name of
  // the worker is searched.
  std::unordered_set<std::string> taken;
  const size_t slash = Path.rfind('/');
  std::vector<PathCase::TDirEntry> entries;
  if (PathCase::ListDirectory(slash == std::string::npos ? std::string() : Path.substr(0, slash), entries))
    for (const PathCase::TDirEntry& e : entries) taken.insert(PathCase::FoldCase(e.Name));
  // A bound keeps a folder that fills up as fast as it is searched from holding the search.
  constexpr int64_t kMaxCandidates = 1000000;
  for (int64_t counter = 0; counter < kMaxCandidates; ++counter) {
    std::string digits = std::to_string(counter);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    const std::string candidate = base + digits + ext;
    if (taken.count(PathCase::FoldCase(NameOf(candidate)))) continue;
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a name taken meanwhile lets the search go on.
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

IPtr<IJsonObject> ApplyRecipeToFile(const IPtr<IJsonObject>& Recipe, const std::string& RecipeSrc,
                                    const std::string& Source, int32_t ProductID, const IPtr<IJsonObject>& Options,
                                    const std::string& ProcID) {
  IPtr<IJsonObject> result = NewObject();
  IPtr<IJsonObject> success = NewArray(), failed = NewArray();
  result->PutO("success", success);
  result->PutO("failed", failed);

  // The checks, in this order; nothing is written before they have all passed.
  if (!IsJsonType(Recipe, stObject)) {
    PutError(result, ApplyErrors::RecipeUnreadable, "");
    return result;
  }
  if (!IsUsableProcessID(ProcID)) {
    PutError(result, ApplyErrors::NoProcessID, "");
    return result;
  }
  if (!IsUsableRecipeKey(RecipeSrc)) {
    PutError(result, ApplyErrors::RecipeUnreadable, "");
    return result;
  }
  if (Source.empty() || Source.find('\0') != std::string::npos || !IsExistingRegularFile(Source)) {
    PutError(result, ApplyErrors::SourceMissing, "");
    return result;
  }
  IPtr<IBitmapFXTree> tree;
  bool readable = false;
  try {
    readable = TBitmapFXJSONSerializerRegistry::DeserializeTree(Recipe->AsObject()->GetO("items"), 0, tree) && tree;
  } catch (...) {
    readable = false;
  }
  if (!readable) {
    PutError(result, ApplyErrors::RecipeUnreadable, "");
    return result;
  }

  // The rendering pass.
  TFXApplyEffectData data;
  InitApplyEffectData(data);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(tree), run);
  CreateEffectEnvironment({Source}, run.Environment);
  run.Quality = fxqNonRealtime;
  run.Flags = FXFlag(afApplyTransformation);
  float dpi = 96.0f;
  if (BindSourceAndSinks(IPtr<IInterface>(tree), Source, false, dpi, ProductID == ExplicitResolutionProductID))
    run.Flags |= FXFlag(afExplicitResolution);
  data.DPI = dpi;

  IPtr<IVariableList> variables;
  try {
    GetInterfaceFactory()->CreateInterface(variables, HInstance);
  } catch (...) {
    variables = nullptr;
  }
  IPtr<IInterfaceList> context = CreateSourceFileContext(Source);

  const std::string processDir = GetProcessFile(RecipeSrc, ProcID);
  const std::string processedDir = SideFolder(Source, OptionText(Options, "processedImageTargetDir"));
  const std::string failedDir = SideFolder(Source, OptionText(Options, "failedImageTargetDir"));
  std::string targetDir = processDir;
  IPtr<IJsonObject> watchEnabled = Recipe->GetO("watchFolder.enabled");
  if (OptionText(Options, "imageSource") == "watch" && IsJsonType(watchEnabled, stBoolean) &&
      watchEnabled->AsBoolean()) {
    IPtr<IJsonObject> destValue = Recipe->GetO("watchFolder.destFolder");
    std::string dest = IsJsonType(destValue, stString) ? destValue->AsString() : std::string();
    std::error_code ec;
    targetDir = dest.empty() || dest.find('\0') != std::string::npos
                    ? std::string()
                    : fs::absolute(fs::path(dest), ec).lexically_normal().string();
    while (targetDir.size() > 1 && targetDir.back() == '/') targetDir.pop_back();
  }

  std::vector<TOutput> outputs;
  // What was not written (a result name, an item, the photo's move): named in "error".
  TWriteFailures failures;
  {
    // The folders and every result name in one hold of the lock: a listing in between
    // would find the new process folder empty and remove it.
    TFileSystemLock lock;
    if (targetDir != processDir && (targetDir.empty() || !ForceFolder(targetDir))) {
      PutError(result, ApplyErrors::FolderNotCreatable, targetDir);
      return result;
    }
    if (!IsInsideRealStore(processDir) || !ForceFolder(processDir)) {
      PutError(result, ApplyErrors::FolderNotCreatable, processDir);
      return result;
    }
    for (const IPtr<ITreeItem>& item : TreeItems(Supports<ITree>(tree))) {
      IPtr<IFXFileSinkProperty> sink;
      if (!item || !Supports<IInterfaceIdent>(item) || !Supports<IFXFileSink>(item) ||
          !SupportsEffectProperty(IPtr<IInterface>(item), sink))
        continue;
      const std::string pattern = sink->GetTargetFileName().empty() ? std::string("%filename%")
                                                                     : sink->GetTargetFileName();
      sink->SetTargetFileName(ExpandVariables(variables, pattern, context, true));
      const std::string ext = FormatToFileExt(sink->GetTargetFormat());
      const std::string path = CombinePath(
          {targetDir, OutputFileName(sink->GetTargetFileName(), ext, PatternNamesExtension(pattern))});
      TOutput out;
      out.Dest = ReserveOutputName(path, OutputFileExt(ext));
      out.Reserved = !out.Dest.empty();
      if (!out.Reserved) failures.Add(CannotWriteFile(path, errno));
      if (!out.Reserved) {
        // No name of its own: the sink writes nothing rather than over another file.
        out.Dest = path;
        sink->SetWriteOutput(false);
      }
      sink->SetTargetFileName(out.Dest);
      out.Entry = OutputEntry(Source, out.Dest, ProcID);
      success->AsArray()->Add(out.Entry);
      outputs.push_back(out);
    }
  }

  // Each result is judged by its file alone; a failed one carries why the render stopped
  // (a mask or frame the recipe names and the worker lacks, named) as its "reason".
  std::string reason;
  try {
    ApplyBitmapFXTree(IPtr<IInterface>(tree), data, run);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "the effects failed";
  }

  for (size_t i = outputs.size(); i-- > 0;) {
    const TOutput& out = outputs[i];
    TFileSystemLock lock;
    IPtr<IJsonObject> item;
    std::string failure;
    if (out.Reserved && IsWrittenResult(out.Dest)) {
      if (!WriteProcessItem(Source, processDir, out.Dest, item, false, &failure) && !failure.empty())
        failures.Add(failure);
      out.Entry->PutD("creationTime", item->GetD("creationTime"));
      MovePhoto(Source, processedDir, failures);
      continue;
    }
    if (out.Reserved) DropReservation(out.Dest);
    MovePhoto(Source, failedDir, failures);
    if (!reason.empty()) out.Entry->PutS("reason", reason);
    failed->AsArray()->Add(out.Entry);
    // A name that was never ours gets no item: the item would hand another file to the
    // process's deletions.
    if (out.Reserved) {
      if (!WriteProcessItem(Source, processDir, out.Dest, item, true, &failure) && !failure.empty())
        failures.Add(failure);
      out.Entry->PutD("creationTime", item->GetD("creationTime"));
    } else {
      out.Entry->PutD("creationTime", LocalNowAsDateTime());
    }
    TJsonArray* list = success->AsArray();
    for (int32_t k = 0; k < list->Length(); ++k)
      if (list->GetO(k).get() == out.Entry.get()) {
        list->Delete(k);
        break;
      }
  }
  failures.AddTo(result);
  return result;
}
