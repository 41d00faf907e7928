// Recipe export: a recipe file together with the image files its effects refer to,
// copied into a target folder (the recipe in a sub-folder of it, its references made
// relative), or the recipe with its references made full virtual URIs.
//
// The items are the recipe's nodes that name a file. Until the effects' own JSON readers
// are at hand here, a node is read by its id: the file sources ("filesource",
// "staticfilesource", "plenwickfilesource") name their photo in "filename".
#pragma once

#include <string>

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

// One item: the file names of one node, read from and written into the node itself.
class TRecipeEffectFileNames : public TInterfacedObject,
                               public virtual IRecipeEffectFileNames,
                               public virtual IFilename {
 public:
  explicit TRecipeEffectFileNames(const IPtr<IJsonObject>& JSON);
  PWK_QUERY_INTERFACES(TInterfacedObject, IRecipeEffectFileNames, IFilename)
  // True for a node that names a file this way.
  static bool Accepts(const IPtr<IJsonObject>& JSON);
  IPtr<IJsonObject> GetJSON() override { return FJSON; }
  std::string GetFilename() override;
  void SetFilename(const std::string& Value) override;
  IPtr<IStringList> GetAllFilenames() override;
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  IPtr<IStringList> GetAllRawFilenames() override;
  std::string GetRawFilename() override { return GetFilename(); }
  void AddFilename(const std::string& Filename) override;
  int32_t AcceptedFileCount() override { return 1; }

 private:
  IPtr<IJsonObject> FJSON;
};

class TRecipeExportCallback : public TInterfacedObject, public virtual IExportWizardDataCb {
 public:
  explicit TRecipeExportCallback(const std::string& DataDestSubFolder) : FDataDestSubDir(DataDestSubFolder) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizardDataCb)
  std::string GetDataSubDir() override { return FDataDestSubDir; }
  std::string GetItemSubDir(const IPtr<IInterface>&) override { return std::string(); }
  void ItemProcessed(const IPtr<IInterface>&) override {}

 private:
  std::string FDataDestSubDir;
};

// True for a name that may be one folder inside the target: '' (the target itself) or a
// name without "..", '.', path separators and NUL.
bool IsUsableDataDest(const std::string& DataDestSubFolder);

// Starts the export of the recipe at RecipeURI into TargetDir. Task is nil (and nothing is
// created) when the recipe does not load as a JSON object (a local file must be a regular
// file of reasonable size) or DataDestSubFolder is not usable.
void TransferRecipe(const std::string& RecipeURI, const std::string& TargetDir, const std::string& DataDestSubFolder,
                    IPtr<IExportWizardTask>& Task, IPtr<IRecipeExportWizardData>& Data, bool CopyFiles);
