// The worker of the service server in the IO role: the host's file, process-store,
// book and recipe requests. A task joins the table once the routine that does its work
// exists; until then a request for it is logged and gets no reply.
//
// Request members are read by name and kind: a member that is missing or of another
// kind reads as '' (text), False (Boolean) or nil (object, array).
#pragma once

#include "dragdrop/DragDropFile.h"
#include "server/App.Worker.h"

class TIOWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override;

  // "keepalive": answers {} whatever the request holds.
  void KeepAlive(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                 std::unique_ptr<TZMQMsg>& Response);
  // "getpresets" ("type": "frame", "image", "previewimage", "mask" or "recipes", letter
  // case as written): the category's JSON from the start-up cache, also written to the
  // console; any other type is logged ("Eintrag nicht gefunden") and gets no reply.
  void GetPresets(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                  std::unique_ptr<TZMQMsg>& Response);
  // "apply" ("procid", "options", "productID", "source", "recipeSrc", "recipe"): renders
  // the photo through the recipe into the process store; answers {"success": [...],
  // "failed": [...]} and on failure "error" beside them.
  void Apply(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response);
  // "dragfiles" ("files": file names): drags the files out of the process (copy or move,
  // move preferred) and, once the drag has ended, answers {"result": "copied"}, {"result":
  // "moved", "optimized"}, {"result": "canceled"} or {"result": "error"}; "files" that is
  // not an array of texts answers {"result": "error"} without a drag.
  void DragFiles(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                 std::unique_ptr<TZMQMsg>& Response);
  // "loadprocesses" ("recipe"): the recipe's processes.
  void LoadProcesses(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                     std::unique_ptr<TZMQMsg>& Response);
  // "loadprocessitems" ("recipe", "pid"): the files of one process.
  void LoadProcessItems(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                        std::unique_ptr<TZMQMsg>& Response);
  // "updateprocessesmeta" ("recipe", "meta": [{"pid", "meta"}, ...]).
  void UpdateProcessesMeta(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                           std::unique_ptr<TZMQMsg>& Response);
  // "deleteprocess" ("recipe", "process").
  void DeleteProcess(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                     std::unique_ptr<TZMQMsg>& Response);
  // "deletefiles" ("recipe", "process", "files").
  void DeleteFiles(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                   std::unique_ptr<TZMQMsg>& Response);
  // "saveFiles" ("files": [{"dest", "pid"}, ...], "dest", "move", "recipe"): copies or
  // moves result files of the recipe's processes into the folder "dest"; answers
  // {"action", "total", "succeeded"}, nothing when "files" is no array, error 100 for a
  // recipe key that names no store folder. Only a process's own files are taken (in its
  // folder or named by its items); a moved file gets the first free numbered name and
  // its items go once it has moved.
  void SaveFiles(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                 std::unique_ptr<TZMQMsg>& Response);
  // "getBooks": the shipped books.
  void GetBooks(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                std::unique_ptr<TZMQMsg>& Response);
  // "getBook" ("uri"): {"book": the file's JSON}, error 109 when it does not load.
  void GetBook(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
               std::unique_ptr<TZMQMsg>& Response);
  // "getRecipes" ("uri": a book): the recipes beside it in the book's order.
  void GetRecipes(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                  std::unique_ptr<TZMQMsg>& Response);
  // "getRecipe" ("uri"): {"recipe": the file's JSON, "age": RecipeAge}, error 108 when
  // it does not load.
  void GetRecipe(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                 std::unique_ptr<TZMQMsg>& Response);
  // "setLanguage": stores "language" as the default language and switches to it; answers
  // {"language", "localeSettings": {"decimalSeparator", "thousandSeparator"}}.
  void SetLanguage(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                   std::unique_ptr<TZMQMsg>& Response);
  // "transferRecipe" ("uri", "dest", "dataDest", "copyFiles"): exports the recipe with the
  // files it refers to into the local folder "dest" (the recipe into its sub-folder
  // "dataDest") and answers {"localPath": where the recipe was written, '' when it was
  // not}; error 108, with nothing created, when the recipe does not load, "dest" is no
  // local absolute folder or "dataDest" is no plain folder name.
  void TransferRecipeRequest(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                             std::unique_ptr<TZMQMsg>& Response);
  // "getuiasset": logged like every request and never answered.
  void GetUIAsset(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                  std::unique_ptr<TZMQMsg>& Response);
};

// The "age" of a recipe whose file was last written at LastWriteTime (days since
// 1899-12-30): that time read as seconds since 1970-01-01, less 7200.
int64_t RecipeAge(double LastWriteTime);
// The "dragfiles" reply for a drag that ended with DragResult.
IPtr<IJsonObject> DragResponse(TDragResult DragResult, bool Optimized);
