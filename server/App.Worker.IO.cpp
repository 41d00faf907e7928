/*
 * Serves the requests on presets, books, recipes, process files, dragging and language.
 * RegisterTasks ties each request name to a handler, which reads its members from Msg, calls a
 * task routine and builds Response from the result. SaveFiles does more of the work here: it
 * passes the array's elements one by one to SaveOneFile, with one index map and one failure list
 * shared by the whole request. TransferRecipeRequest waits for an export that reports its errors
 * from another thread through TExportFailures.
 */
#include "server/App.Worker.IO.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>

#include "effects/App.Toolbox.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/App.Global.h"
#include "framework/App.Info.h"
#include "framework/EncodingTools.h"
#include "framework/FileTools.h"
#include "platform/FileOps.h"
#include "platform/LocaleFormats.h"
#include "platform/PathCase.h"
#include "server/App.Worker.Members.h"
#include "server/App.Worker.Previews.h"
#include "server/ConsoleOut.h"
#include "tasks/App.ProcessUtils.h"
#include "tasks/Task.ApplyRecipe.h"
#include "tasks/Task.DragDrop.h"
#include "tasks/Task.ExportRecipe.h"
#include "tasks/Task.LoadBook.h"
#include "tasks/Task.WriteFailures.h"
#include "vfs/VFS.Tools.h"

namespace {

// Cuts at the last separator of either kind, so "C:\out\a.png" and "/out/a.png" both give "a.png".
// A path that ends in a separator gives an empty name.
std::string FileNameOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The attempts at a free numbered name when other writers keep taking the one found.
constexpr int kMoveAttempts = 100;

// One element of "saveFiles": the file the element names, when it is one of its
// process's files, copied or moved into the folder. Items holds the item index of each
// process met so far. A copy or move that the system refused (other than onto a name
// that is taken) is added to Failures.
bool SaveOneFile(const std::string& RecipeSrc, const std::string& DestFolder, bool Move,
                 const IPtr<IJsonObject>& Element, std::map<std::string, std::unique_ptr<TProcessItemIndex>>& Items,
                 TWriteFailures& Failures) {
  // In an element, "dest" names the process's file, which is the source here; the folder it goes
  // to is DestFolder.
  std::string source = TextMember(Element, "dest");
  std::string pid = TextMember(Element, "pid");
  std::string name = FileNameOf(source);
  // These checks come before pid and name are used to build a path. An empty DestFolder is how
  // SaveFiles passes on a target it could not use, so every element then ends here.
  if (DestFolder.empty() || !IsSafeProcessFileName(name) || !IsUsableProcessID(pid)) return false;
  std::string target = CombinePath({DestFolder, name});

  // Held until the function returns, so that the ownership check, the copy or move and the removal
  // of the item files happen under one lock.
  TFileSystemLock lock;
  std::string processDir = GetProcessFile(RecipeSrc, pid);
  if (!IsInsideRealStore(processDir)) return false;
  // A reference to the map's slot, so an index loaded here stays for later elements: ten files of
  // one process load it once. If loading raises, the slot stays null and the next element with
  // this pid tries again.
  std::unique_ptr<TProcessItemIndex>& index = Items[pid];
  if (!index) index = LoadProcessItemIndex(processDir);
  std::string local;
  // The order matters: the ownership check fills local, which the second test and the copy or move
  // below then use.
  if (!IsProcessOwnedFile(processDir, *index, source, local) || !PlatformFiles::IsPlainRegularFile(local))
    return false;

  // A copy keeps the file's own name and gives up when it is taken, while a move looks for a free
  // numbered name.
  if (!Move) {
    if (PlatformFiles::CopyFile(local, target)) return true;
    // A target that exists already is not overwritten: that counts as not copied only.
    if (errno != EEXIST) Failures.Add(CannotCopyFile(local, target, errno));
    return false;
  }

  bool moved = false;
  std::string free;
  int err = 0;
  // Finding a free name and moving onto it are two steps, so another writer can take the name in
  // between. That shows as EEXIST and a new name is sought, up to kMoveAttempts times; any other
  // error ends the loop, as a new name would not cure it.
  for (int attempt = 0; attempt < kMoveAttempts && !moved; ++attempt) {
    free = FindFreeNumberedFileName(target, false);
    // With no free name, err is still 0 or EEXIST, so the file counts as not moved and no failure
    // is added.
    if (free.empty()) break;
    moved = PlatformFiles::MoveFile(local, free, false);
    err = moved ? 0 : errno;
    if (!moved && err != EEXIST) break;
  }
  if (!moved && err != 0 && err != EEXIST) Failures.Add(CannotMoveFile(local, free, err));
  // The items go with the file they name, once it has gone.
  if (moved) {
    // Looked up by the text the request sent, not by the resolved local name. An item file that is
    // already gone is no failure, and one that cannot be deleted is reported but the move still
    // counts. Erasing the entry keeps the shared index in step for later elements.
    auto listed = index->find(source);
    if (listed != index->end()) {
      for (const std::string& itemFile : listed->second)
        if (::unlink(itemFile.c_str()) != 0 && errno != ENOENT) Failures.Add(CannotDeleteFile(itemFile, errno));
      index->erase(listed);
    }
  }
  return moved;
}

// Hears the failures of an export (on the export's thread).
class TExportFailures : public TInterfacedObject, public virtual IExportWizardErrorCb {
 public:
  // Cancelling is not a write failure and is left out. The lock is needed because the export's
  // thread adds here while the request's thread may call Failures.
  void Error(const std::string& Message, int32_t Code, int32_t /*Severity*/) override {
    if (Code == ExportWizardErrors::Canceled) return;
    std::lock_guard<std::mutex> lock(FLock);
    FFailures.Add(Message);
  }
  // Returns a copy made under the lock, so the caller can use it without holding the lock.
  TWriteFailures Failures() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFailures;
  }

 private:
  std::mutex FLock;
  TWriteFailures FFailures;
};

}  // namespace

// Turns a time in days, with the time of day as the fraction, into seconds counted from day 25569,
// less a fixed 7200. For 25570.5 that is 1 * 86400 + 43200 - 7200 = 122400. Days and seconds are
// split first, and a part of a second is dropped.
int64_t RecipeAge(double LastWriteTime) {
  double whole = std::trunc(LastWriteTime);
  double frac = LastWriteTime - whole;
  return (int64_t(whole) - 25569) * 86400 + int64_t(std::trunc(frac * 86400.0)) - 7200;
}

// The strings are the names by which requests choose a handler, so they must match what the sender
// uses, including their mixed spelling ("deletefiles" but "saveFiles"). "detail" goes to a handler
// outside this class.
void TIOWorker::RegisterTasks() {
  RegisterTask("keepalive", &TIOWorker::KeepAlive);
  RegisterTask("getpresets", &TIOWorker::GetPresets);
  RegisterTask("detail", &PreviewTasks::Detail);
  RegisterTask("apply", &TIOWorker::Apply);
  RegisterTask("dragfiles", &TIOWorker::DragFiles);
  RegisterTask("loadprocesses", &TIOWorker::LoadProcesses);
  RegisterTask("loadprocessitems", &TIOWorker::LoadProcessItems);
  RegisterTask("updateprocessesmeta", &TIOWorker::UpdateProcessesMeta);
  RegisterTask("deleteprocess", &TIOWorker::DeleteProcess);
  RegisterTask("deletefiles", &TIOWorker::DeleteFiles);
  RegisterTask("saveFiles", &TIOWorker::SaveFiles);
  RegisterTask("getBooks", &TIOWorker::GetBooks);
  RegisterTask("getBook", &TIOWorker::GetBook);
  RegisterTask("getRecipes", &TIOWorker::GetRecipes);
  RegisterTask("getRecipe", &TIOWorker::GetRecipe);
  RegisterTask("setLanguage", &TIOWorker::SetLanguage);
  RegisterTask("transferRecipe", &TIOWorker::TransferRecipeRequest);
  RegisterTask("getuiasset", &TIOWorker::GetUIAsset);
}

void TIOWorker::KeepAlive(const IPtr<IJsonObject>& /*Msg*/, const TResponseBuilder& ResponseBuilder,
                          std::unique_ptr<TZMQMsg>& Response) {
  Response = ResponseBuilder.BuildResponseFrom(TJsonObject::Create(stObject));
}

void TIOWorker::GetPresets(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                           std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> json;
  // An unknown type raises here; the request is logged as failed and gets no reply.
  GetPresetJSON(TextMember(Msg, "type"), json);
  Response = ResponseBuilder.BuildResponseFrom(json);
}

void TIOWorker::Apply(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                      std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> recipe = Member(Msg, "recipe");
  // A "recipe" or "options" of the wrong type is passed on as null, the same as a missing one, so
  // ApplyRecipeToFile gets an object or null.
  if (recipe && !IsJsonType(recipe, stObject)) recipe = nullptr;
  IPtr<IJsonObject> options = Member(Msg, "options");
  if (options && !IsJsonType(options, stObject)) options = nullptr;
  Response = ResponseBuilder.BuildResponseFrom(ApplyRecipeToFile(recipe, TextMember(Msg, "recipeSrc"),
                                                                 TextMember(Msg, "source"),
                                                                 IntegerMember(Msg, "productID"), options,
                                                                 TextMember(Msg, "procid")));
}

// "optimized" is sent with a move only. Results without a case of their own, such as the drUnknown
// DragFiles passes for an unusable list, become "error".
IPtr<IJsonObject> DragResponse(TDragResult DragResult, bool Optimized) {
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  switch (DragResult) {
    case drDropCopy: reply->PutS("result", "copied"); break;
    case drDropMove:
      reply->PutS("result", "moved");
      reply->PutB("optimized", Optimized);
      break;
    case drCancel: reply->PutS("result", "canceled"); break;
    default: reply->PutS("result", "error"); break;
  }
  return reply;
}

void TIOWorker::DragFiles(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                          std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> files = Member(Msg, "files");
  WriteConsoleLine("Task: dragFiles - " + (files ? files->AsJSon() : std::string("null")));
  // Only a list of file names is dragged; anything else is answered without a drag.
  bool usable = IsJsonType(files, stArray);
  // One item that is not a string refuses the whole list. usable is tested first, so AsArray is
  // not reached when "files" is no array.
  for (int32_t i = 0; usable && i < files->AsArray()->Length(); ++i)
    usable = IsJsonType(files->AsArray()->GetO(i), stString);
  if (!usable) {
    Response = ResponseBuilder.BuildResponseFrom(DragResponse(drUnknown, false));
    return;
  }
  // The callback replaces this local through a reference, so it must have run before DragDropFiles
  // returns. If it is not called, the empty object is sent.
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  DragDropFiles(files, [&reply](TDragResult DragResult, bool Optimized) { reply = DragResponse(DragResult, Optimized); });
  Response = ResponseBuilder.BuildResponseFrom(reply);
}

void TIOWorker::LoadProcesses(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                              std::unique_ptr<TZMQMsg>& Response) {
  Response = ResponseBuilder.BuildResponseFrom(LoadProcessList(TextMember(Msg, "recipe")));
}

void TIOWorker::LoadProcessItems(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                                 std::unique_ptr<TZMQMsg>& Response) {
  Response = ResponseBuilder.BuildResponseFrom(LoadProcessItemList(TextMember(Msg, "recipe"), TextMember(Msg, "pid")));
}

void TIOWorker::UpdateProcessesMeta(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                                    std::unique_ptr<TZMQMsg>& Response) {
  // Only a missing (or null) "meta" is refused (106); one that is no array writes nothing.
  IPtr<IJsonObject> meta = Member(Msg, "meta");
  if (JsonTypeOf(meta) == stNull) meta = nullptr;
  Response = ResponseBuilder.BuildResponseFrom(SaveProcessesMeta(TextMember(Msg, "recipe"), meta));
}

void TIOWorker::DeleteProcess(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                              std::unique_ptr<TZMQMsg>& Response) {
  Response = ResponseBuilder.BuildResponseFrom(DeleteProcessFolder(TextMember(Msg, "recipe"), TextMember(Msg, "process")));
}

void TIOWorker::DeleteFiles(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                            std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> files = Member(Msg, "files");
  // A "files" that is no array is passed on as null, like a missing one.
  if (files && !IsJsonType(files, stArray)) files = nullptr;
  Response = ResponseBuilder.BuildResponseFrom(
      DeleteProcessFiles(TextMember(Msg, "recipe"), TextMember(Msg, "process"), files));
}

void TIOWorker::SaveFiles(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                          std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> files = Member(Msg, "files");
  // Without an array there is nothing to count, and the handler returns with Response unset.
  if (!IsJsonType(files, stArray)) return;
  bool move = BooleanMember(Msg, "move");
  std::string recipe = TextMember(Msg, "recipe");
  // The recipe key holds for all elements, so a bad one is refused once with an error reply
  // instead of failing file by file.
  if (!IsUsableRecipeKey(recipe)) {
    Response = ResponseBuilder.BuildResponseFrom(StoreErrorReply(ProcessStoreErrors::UnsafeRecipeKey));
    return;
  }
  // The target folder as a local absolute name; anything else takes no file.
  std::string dest;
  // A relative or unconvertible folder is not an error reply: dest is emptied and SaveOneFile
  // refuses each element, so three files give total 3 and succeeded 0.
  if (!PathCase::ToNativePath(TextMember(Msg, "dest"), dest) || dest.empty() || dest[0] != '/') dest.clear();

  // Lives for this request only, so the next request loads the indexes afresh.
  std::map<std::string, std::unique_ptr<TProcessItemIndex>> items;
  TWriteFailures failures;
  int64_t total = 0, succeeded = 0;
  TJsonArray* elements = files->AsArray();
  for (int32_t i = 0; i < elements->Length(); ++i) {
    ++total;
    bool ok = false;
    // An exception costs only its own element; the loop goes on with the rest. Its text joins the
    // failures, while something thrown that is no std::exception only lowers the success count.
    try {
      ok = SaveOneFile(recipe, dest, move, elements->GetO(i), items, failures);
    } catch (const std::exception& e) {
      failures.Add(e.what());
      ok = false;
    } catch (...) {
      ok = false;
    }
    if (ok) ++succeeded;
  }
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  // Tells which action was asked for, even when no file succeeded; the counts and failures tell
  // the outcome.
  reply->PutS("action", move ? "moved" : "copied");
  reply->PutI("total", total);
  reply->PutI("succeeded", succeeded);
  failures.AddTo(reply);
  Response = ResponseBuilder.BuildResponseFrom(reply);
}

void TIOWorker::GetBooks(const IPtr<IJsonObject>& /*Msg*/, const TResponseBuilder& ResponseBuilder,
                         std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> reply;
  LoadBookList(reply);
  Response = ResponseBuilder.BuildResponseFrom(reply);
}

void TIOWorker::GetBook(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                        std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> book;
  LoadJSONFile(TextMember(Msg, "uri"), nullptr, {TVFSTools::gfoCheckExistence}, book, &TEncoding::UTF8());
  // LoadJSONFile's outcome is judged by book alone: if it is still null, the sender gets an error
  // reply and not an empty book.
  if (book)
    Response = ResponseBuilder.BuildResponseFrom("book", book);
  else
    Response = ResponseBuilder.BuildResponseFrom(CreateErrorReply(WorkerErrors::BookNotLoadable, ""));
}

void TIOWorker::GetRecipes(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                           std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> reply;
  EnumRecipes(TextMember(Msg, "uri"), reply);
  Response = ResponseBuilder.BuildResponseFrom(reply);
}

void TIOWorker::GetRecipe(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                          std::unique_ptr<TZMQMsg>& Response) {
  std::string uri = TextMember(Msg, "uri");
  IPtr<IJsonObject> recipe;
  LoadJSONFile(uri, nullptr, {TVFSTools::gfoCheckExistence}, recipe, &TEncoding::UTF8());
  if (!recipe) {
    Response = ResponseBuilder.BuildResponseFrom(CreateErrorReply(WorkerErrors::RecipeNotLoadable, ""));
    return;
  }
  // The file is looked up a second time for its write time. If that fails, the recipe is still
  // sent, with age 0.
  int64_t age = 0;
  IPtr<IVFSFile> file;
  TVFSFileInfo info;
  if (TVFSTools::GetFile(uri, nullptr, {TVFSTools::gfoCheckExistence}, file) && file->GetInfo(info))
    age = RecipeAge(info.FileLastWriteTime);
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  reply->PutO("recipe", recipe);
  reply->PutI("age", age);
  Response = ResponseBuilder.BuildResponseFrom(reply);
}

void TIOWorker::SetLanguage(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                            std::unique_ptr<TZMQMsg>& Response) {
  // The reply carries the language SetDefaultLanguage returns, which may differ from the one asked
  // for. The separators are read after this call, so keep the order if they are to follow the new
  // language.
  std::string language = SetDefaultLanguage(Msg ? Msg->GetS("language") : std::string());
  PlatformLocale::TNumberSeparators separators = PlatformLocale::NumberSeparators();
  IPtr<IJsonObject> settings = TJsonObject::Create(stObject);
  settings->PutS("decimalSeparator", separators.Decimal);
  settings->PutS("thousandSeparator", separators.Thousand);
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  reply->PutS("language", language);
  reply->PutO("localeSettings", settings);
  Response = ResponseBuilder.BuildResponseFrom(reply);
}

void TIOWorker::TransferRecipeRequest(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                                      std::unique_ptr<TZMQMsg>& Response) {
  // The target folder as a local absolute name; anything else takes no recipe.
  std::string dest;
  if (!PathCase::ToNativePath(TextMember(Msg, "dest"), dest) || dest.empty() || dest[0] != '/') dest.clear();
  IPtr<IExportWizardTask> task;
  IPtr<IRecipeExportWizardData> data;
  // Held here for the whole wait, as the export reports into it and it is read afterwards.
  IPtr<TExportFailures> failures = Make<TExportFailures>();
  if (!dest.empty())
    TransferRecipe(TextMember(Msg, "uri"), dest, TextMember(Msg, "dataDest"), task, data, BooleanMember(Msg, "copyFiles"),
                   IPtr<IExportWizardErrorCb>(failures.get()));
  // Covers both an unusable target folder, where TransferRecipe is not called, and a transfer that
  // delivered no task; both get the same error.
  if (!task) {
    Response = ResponseBuilder.BuildResponseFrom(CreateErrorReply(WorkerErrors::RecipeNotLoadable, ""));
    return;
  }
  // Blocks this worker until the export ends. The new path and the failures are read only after
  // it, since before that the list could still grow.
  task->WaitFor();
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  reply->PutS("localPath", data ? data->GetNewUri() : std::string());
  // A recipe or a file of it that was not written is named, with the cause, beside the
  // path of what was: a recipe whose files did not all come along is not whole.
  failures->Failures().AddTo(reply);
  Response = ResponseBuilder.BuildResponseFrom(reply);
}

void TIOWorker::GetUIAsset(const IPtr<IJsonObject>& /*Msg*/, const TResponseBuilder& /*ResponseBuilder*/,
                           std::unique_ptr<TZMQMsg>& /*Response*/) {
  // The host asks, the request is logged, and no asset is sent back.
}
