// Recipe export: a recipe file together with the image files its effects refer to,
// copied into a target folder (the recipe in a sub-folder of it, its references made
// relative), or the recipe with its references made full virtual URIs.
//
// The items are the recipe's nodes that name a file: each node with an "id" is read by the
// recipe JSON registry, and an effect that has file names is an item. Renaming an item
// renames the effect's file, and once the item is done the effect is written back over its
// node (members the effect does not write, such as "children", stay).
#pragma once

#include <string>

#include "effects/BitmapFXInt.h"
#include "framework/FileNameInt.h"
#include "json/jsonobject.h"
#include "tasks/ExportWizard.h"

struct IRecipeExportWizardData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{F824383B-910D-4B6F-974B-665413350309}");
  // Where the recipe was saved; '' until it has been written completely.
  virtual std::string GetNewUri() = 0;
};

struct IRecipeEffectFileNames : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DA6129EF-F466-4F24-817C-9649950B5A32}");
  virtual IPtr<IBitmapFX> GetEffect() = 0;
  // The item's node inside the recipe.
  virtual IPtr<IJsonObject> GetJSON() = 0;
};

class TRecipeExportWizardData : public TInterfacedObject,
                                public virtual IExportWizardData,
                                public virtual IRecipeExportWizardData {
 public:
  TRecipeExportWizardData(const IPtr<IJsonObject>& ARecipe, const std::string& AUri);
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizardData, IRecipeExportWizardData)
  IPtr<IExportWizardDataEnumerator> GetEnumerator() override;
  std::string GetFileName() override { return FUri; }
  // The recipe's file name with ".pwk".
  std::string GetDefaultFileName() override;
  // The recipe as compact, unescaped UTF-8 JSON without a byte-order mark, written under
  // a temporary name beside Dst and renamed to Dst when complete.
  bool SerializeTo(const std::string& Dst) override;
  std::string GetNewUri() override { return FNewUri; }

 private:
  std::string FUri, FNewUri;
  IPtr<IJsonObject> FRecipe;
};

class TRecipeExportWizardEnumerator : public TInterfacedObject, public virtual IExportWizardDataEnumerator {
 public:
  explicit TRecipeExportWizardEnumerator(const IPtr<IJsonObject>& AValue);
  bool MoveNext() override;
  IPtr<IInterface> GetCurrent() override;
  int32_t Count() const { return int32_t(FEffectObjects.size()); }

 private:
  void Visit(const IPtr<IJsonObject>& Value, bool Root, int Depth);
  IPtr<IJsonObject> FRecipe;
  std::vector<IPtr<IRecipeEffectFileNames>> FEffectObjects;
  int32_t FIndex = -1;
};

// One item: the effect read from one node, its file names those of the effect.
class TRecipeEffectFileNames : public TInterfacedObject,
                               public virtual IRecipeEffectFileNames,
                               public virtual IFilename {
 public:
  TRecipeEffectFileNames(const IPtr<IBitmapFX>& Effect, const IPtr<IJsonObject>& JSON);
  PWK_QUERY_INTERFACES(TInterfacedObject, IRecipeEffectFileNames, IFilename)
  // The effect of a node that names files; nil for any other node.
  static IPtr<IBitmapFX> ReadEffect(const IPtr<IJsonObject>& JSON);
  IPtr<IBitmapFX> GetEffect() override { return FEffect; }
  IPtr<IJsonObject> GetJSON() override { return FJSON; }
  std::string GetFilename() override { return FFileName->GetFilename(); }
  void SetFilename(const std::string& Value) override { FFileName->SetFilename(Value); }
  IPtr<IStringList> GetAllFilenames() override { return FFileName->GetAllFilenames(); }
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override {
    return FFileName->ChangeFilename(OldFilename, NewFilename);
  }
  IPtr<IStringList> GetAllRawFilenames() override { return FFileName->GetAllRawFilenames(); }
  std::string GetRawFilename() override { return FFileName->GetRawFilename(); }
  void AddFilename(const std::string& Filename) override { FFileName->AddFilename(Filename); }
  int32_t AcceptedFileCount() override { return FFileName->AcceptedFileCount(); }

 private:
  IPtr<IFilename> FFileName;
  IPtr<IBitmapFX> FEffect;
  IPtr<IJsonObject> FJSON;
};

class TRecipeExportCallback : public TInterfacedObject, public virtual IExportWizardDataCb {
 public:
  explicit TRecipeExportCallback(const std::string& DataDestSubFolder) : FDataDestSubDir(DataDestSubFolder) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizardDataCb)
  std::string GetDataSubDir() override { return FDataDestSubDir; }
  std::string GetItemSubDir(const IPtr<IInterface>&) override { return std::string(); }
  // The item's effect written back over its node.
  void ItemProcessed(const IPtr<IInterface>& Item) override;

 private:
  std::string FDataDestSubDir;
};

// True for a name that may be one folder inside the target: '' (the target itself) or a
// name other than "." and "..", without path separators and NUL ("x..y" is a name).
bool IsUsableDataDest(const std::string& DataDestSubFolder);

// Starts the export of the recipe at RecipeURI into TargetDir. Task is nil (and nothing is
// created) when the recipe does not load as a JSON object (a local file must be a regular
// file of reasonable size) or DataDestSubFolder is not usable. ErrorCb, when given, hears
// every failure of the export (on the export's thread), each naming its file and cause.
void TransferRecipe(const std::string& RecipeURI, const std::string& TargetDir, const std::string& DataDestSubFolder,
                    IPtr<IExportWizardTask>& Task, IPtr<IRecipeExportWizardData>& Data, bool CopyFiles,
                    const IPtr<IExportWizardErrorCb>& ErrorCb = nullptr);
