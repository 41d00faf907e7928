#include "tasks/Task.ExportRecipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/EncodingTools.h"
#include "framework/InterfacedLists.h"
#include "framework/SysUtils.h"
#include "platform/SafeReplace.h"
#include "tasks/ExportWizard.Imp.h"
#include "vfs/VFS.Tools.h"

namespace {

// Deeper nesting than this is no recipe; its nodes are not searched.
constexpr int kMaxRecipeDepth = 200;

// Writes Text to a temporary file beside Dst and renames it to Dst once complete (a link
// stays a link, the mode and owner stay the old file's). A failure that had begun to write
// Dst in place raises EFCreateError saying what became of it (its old bytes put back, or
// where they are kept): a plain False would hide that.
bool WriteWhole(const std::string& Dst, const std::string& Text) {
  int err = 0;
  bool ok = false;
  {
    PlatformFiles::TSafeReplace replace;
    ok = replace.Begin(Dst) && PlatformFiles::WriteAll(replace.Fd(), Text.data(), Text.size()) && replace.Commit();
    if (!ok) {
      err = errno;
      if (!replace.FailureNote().empty())
        throw EFCreateError(replace.WithFailureNote(Format(RTLConsts::SFCreateErrorEx, Dst, std::strerror(err))));
    }
  }
  // The cause stays the write's: the temporary file's removal does not replace it.
  errno = err;
  return ok;
}

// A recipe file is read only when it is a file of reasonable size: a pipe, a device or a
// folder is refused before anything opens it. The file found, or nil.
IPtr<IVFSFile> ReadableRecipe(const std::string& URI) {
  IPtr<IVFSFile> file;
  if (URI.empty() || URI.find('\0') != std::string::npos) return nullptr;
  if (!TVFSTools::GetFile(URI, nullptr, {TVFSTools::gfoCheckExistence}, file) || !file) return nullptr;
  std::string local;
  if (TVFSTools::GetLocalFilename(file, local) && !local.empty()) {
    struct stat st;
    if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxJSONFileSize) return nullptr;
  }
  return file;
}

}  // namespace

// ---- TRecipeExportWizardData ------------------------------------------------------------

TRecipeExportWizardData::TRecipeExportWizardData(const IPtr<IJsonObject>& ARecipe, const std::string& AUri)
    : FUri(AUri), FRecipe(ARecipe) {}

IPtr<IExportWizardDataEnumerator> TRecipeExportWizardData::GetEnumerator() {
  return IPtr<IExportWizardDataEnumerator>(New<TRecipeExportWizardEnumerator>(FRecipe));
}

std::string TRecipeExportWizardData::GetDefaultFileName() { return TVFSTools::ExtractFilenameWithoutExt(FUri) + ".pwk"; }

bool TRecipeExportWizardData::SerializeTo(const std::string& Dst) {
  try {
    std::string text = FRecipe ? FRecipe->AsJSon(false, false) : std::string();
    if (!text.empty() && !WriteWhole(Dst, text)) return false;
    FNewUri = Dst;
    return true;
  } catch (const EFCreateError&) {
    throw;  // the file was touched: the task reports what became of it
  } catch (...) {
    return false;
  }
}

// ---- TRecipeExportWizardEnumerator ----------------------------------------------------

TRecipeExportWizardEnumerator::TRecipeExportWizardEnumerator(const IPtr<IJsonObject>& AValue) : FRecipe(AValue) {
  Visit(FRecipe, true, 0);
}

void TRecipeExportWizardEnumerator::Visit(const IPtr<IJsonObject>& Value, bool Root, int Depth) {
  if (!Value || Depth > kMaxRecipeDepth) return;
  if (IsJsonType(Value, stObject)) {
    if (!Root) {
      if (IPtr<IBitmapFX> fx = TRecipeEffectFileNames::ReadEffect(Value)) {
        FEffectObjects.push_back(IPtr<IRecipeEffectFileNames>(New<TRecipeEffectFileNames>(fx, Value)));
        return;
      }
    }
    IPtr<IJsonObject> values = Value->AsObject()->GetValues();
    for (int32_t i = 0; values && i < values->AsArray()->Length(); ++i) Visit(values->AsArray()->GetO(i), false, Depth + 1);
  } else if (IsJsonType(Value, stArray)) {
    TJsonArray* items = Value->AsArray();
    for (int32_t i = 0; i < items->Length(); ++i) Visit(items->GetO(i), false, Depth + 1);
  }
}

bool TRecipeExportWizardEnumerator::MoveNext() {
  if (FIndex < int32_t(FEffectObjects.size()) - 1) {
    ++FIndex;
    return true;
  }
  return false;
}

IPtr<IInterface> TRecipeExportWizardEnumerator::GetCurrent() {
  if (FIndex < 0 || FIndex >= int32_t(FEffectObjects.size())) return nullptr;
  return Supports<IFilename>(FEffectObjects[size_t(FIndex)]);
}

// ---- TRecipeEffectFileNames -----------------------------------------------------------

TRecipeEffectFileNames::TRecipeEffectFileNames(const IPtr<IBitmapFX>& Effect, const IPtr<IJsonObject>& JSON)
    : FFileName(Supports<IFilename>(Effect)), FEffect(Effect), FJSON(JSON) {}

IPtr<IBitmapFX> TRecipeEffectFileNames::ReadEffect(const IPtr<IJsonObject>& JSON) {
  if (!IsJsonType(JSON, stObject)) return nullptr;
  IPtr<IJsonObject> id = JSON->AsObject()->GetO("id");
  if (!IsJsonType(id, stString) || id->AsString().empty()) return nullptr;
  try {
    IPtr<IBitmapFX> fx;
    if (!TBitmapFXJSONSerializerRegistry::Deserialize(JSON, fx) || !Supports<IFilename>(fx)) return nullptr;
    return fx;
  } catch (...) {
    // A node whose values no effect takes names no file the export could follow.
    return nullptr;
  }
}

void TRecipeExportCallback::ItemProcessed(const IPtr<IInterface>& Item) {
  IPtr<IRecipeEffectFileNames> item = Supports<IRecipeEffectFileNames>(Item);
  if (!item || !IsJsonType(item->GetJSON(), stObject)) return;
  IPtr<IJsonObject> written;
  if (!TBitmapFXJSONSerializerRegistry::Serialize(item->GetEffect(), written) || !IsJsonType(written, stObject)) return;
  // The node stays the same object inside the recipe. What the effect writes replaces the
  // node's members; what it does not know (its "children", the host's own members) stays.
  IPtr<IJsonObject> node = item->GetJSON();
  IPtr<IJsonObject> names = written->AsObject()->GetNames(), values = written->AsObject()->GetValues();
  for (int32_t i = 0; names && values && i < names->AsArray()->Length() && i < values->AsArray()->Length(); ++i)
    node->AsObject()->PutO(names->AsArray()->GetO(i)->AsString(), values->AsArray()->GetO(i));
}

// ---- TransferRecipe -------------------------------------------------------------------

bool IsUsableDataDest(const std::string& DataDestSubFolder) {
  if (DataDestSubFolder.empty()) return true;
  // One folder step: dots inside the name ("2024..2025") are part of an ordinary name.
  return DataDestSubFolder != "." && DataDestSubFolder != ".." &&
         DataDestSubFolder.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void TransferRecipe(const std::string& RecipeURI, const std::string& TargetDir, const std::string& DataDestSubFolder,
                    IPtr<IExportWizardTask>& Task, IPtr<IRecipeExportWizardData>& Data, bool CopyFiles,
                    const IPtr<IExportWizardErrorCb>& ErrorCb) {
  Task = nullptr;
  Data = nullptr;
  if (!IsUsableDataDest(DataDestSubFolder)) return;
  IPtr<IVFSFile> file = ReadableRecipe(RecipeURI);
  if (!file) return;
  IPtr<IJsonObject> recipe = ParseJSONFromVFSFile(file, false, &TEncoding::UTF8());
  if (!IsJsonType(recipe, stObject)) return;
  IPtr<TRecipeExportWizardData> data = Make<TRecipeExportWizardData>(recipe, RecipeURI);
  Data = IPtr<IRecipeExportWizardData>(data.get());
  IPtr<IExportWizard> wizard(New<TExportWizard>());
  wizard->SetData(IPtr<IExportWizardData>(data.get()));
  wizard->SetTargetDir(TargetDir);
  wizard->SetOption("copyfiles", CopyFiles ? 1 : 0);
  wizard->SetOption("converttoisofilenames", 0);
  wizard->SetEnvironment(TVFSTools::EnvironmentFromVFSFile(TVFSTools::GetFileByAbsoluteName(RecipeURI)));
  wizard->SetDataCb(IPtr<IExportWizardDataCb>(New<TRecipeExportCallback>(DataDestSubFolder)));
  if (ErrorCb) wizard->SetErrorCb(ErrorCb);
  Task = wizard->Execute();
}
