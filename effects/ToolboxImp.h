// The toolbox's subcategories and the folder scan that fills a category tree: one preset
// per matching file, hung below subcategories that mirror the file's folders, language
// variants collapsed into the user's language, ignore files honoured.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/AsyncCalls.h"
#include "framework/CustomTreeImp.h"
#include "framework/PropertiesInt.h"
#include "framework/ServiceFactory.h"
#include "framework/ToolboxInt.h"
#include "vfs/VFSInt.h"

// One folder level of a preset tree; its caption is the (lower-case) folder name.
class TToolBoxSubCategory : public TCustomTreeItem,
                            public IToolboxSubCategory,
                            public IText,
                            public IClassKey,
                            public ISortableToolboxItem {
 public:
  using Base = TCustomTreeItem;
  PWK_QUERY_INTERFACES(TCustomTreeItem, IToolboxSubCategory, IText, ITextReadOnly, IClassKey, ISortableToolboxItem)

  virtual std::string GetBaseDir() { return FDir; }
  virtual void SetBaseDir(const std::string& Value) { FDir = Value; }
  virtual IPtr<IInterface> GetTag() { return FTag; }
  virtual void SetTag(const IPtr<IInterface>& Value) { FTag = Value; }
  std::string GetClassKey() override { return "ToolboxImp.TToolBoxSubCategory"; }
  void SetText(const std::string& Value) override { FText = Value; }
  std::string GetText() override { return FText; }
  std::string GetInternalName() override { return FInternalName; }
  void SetInternalName(const std::string& Value) { FInternalName = Value; }
  // The children by caption, letter case ignored; presets and subcategories together.
  void Sort() override;

 protected:
  std::string FText, FInternalName, FDir;
  IPtr<IInterface> FTag;
};

// Sorts the items of List by caption without regard to case (stable).
void SortTreeItemList(const IPtr<ITreeItemList>& List);

// Position of SubStr in the upper-cased S from Offset on, plus 1 more than the 1-based
// position of the match in S (callers count on it); 0 when there is none.
int PosUpperFrom(const std::string& SubStr, const std::string& S, int Offset);

// A file name split at a final "_xx" with a known two-letter language code.
struct TLanguageSplit {
  std::string Language;                 // upper case; empty without a code
  std::string FilenameWithoutLanguage;  // folder + base name without the code + extension
};
TLanguageSplit SplitLanguage(const std::string& URI);

class TBaseToolBoxPresetLoader {
 public:
  virtual ~TBaseToolBoxPresetLoader() = default;
  virtual bool AcceptPreset(const IPtr<ITreeItem>& /*Preset*/) { return true; }
  virtual void InitSubCategory(const IPtr<IToolboxSubCategory>& /*SubCategory*/) {}
  virtual void ReplacePreset(const IPtr<ITreeItem>& /*Preset*/, IPtr<ITreeItem>& Replacement) { Replacement = nullptr; }
  virtual void PresetAdded(const IPtr<ITreeItem>& /*Preset*/) {}
  // The first subcategory below ParentNode (the tree's top level when nil) captioned
  // exactly SubCategory; with Recursive also deeper ones. Nil when none.
  virtual IPtr<ITreeItem> FindSubCategory(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& ParentNode,
                                          const std::string& SubCategory, bool Recursive);
  virtual IPtr<IToolboxSubCategory> GetSubCategory(const IPtr<ITree>& Tree, const std::string& Name);
  virtual IPtr<ITreeItem> GetSubCategoryTreeItem(const IPtr<ITree>& Tree, const std::string& Name);
  // Walks the lower-cased "\"-separated path from StartCategory, creating what is missing.
  virtual IPtr<ITreeItem> ForceSubCategoryTreeItem(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& StartCategory,
                                                   const std::string& SubCategoryPath);
  // Every sortable item of the tree sorts its children; the top level keeps its order.
  static void Sort(const IPtr<ITree>& Tree);
};

class TToolBoxFilePresetLoader : public TBaseToolBoxPresetLoader {
 public:
  // A folder name without blanks, delimiters and a leading "<digits>." order number.
  virtual std::string NormalizeFolderName(const std::string& Name);
  virtual bool AcceptsFile(const IPtr<IVFSFile>& /*File*/) { return true; }
  // Localizes the preset through the localizer registered for its class key.
  void PresetAdded(const IPtr<ITreeItem>& Preset) override;

  // Scans Dir (and every folder below) for Mask; one preset of Creator per file, below
  // the subcategory named by the path SubCategory (made when needed; nil result when none).
  IPtr<IToolboxSubCategory> LoadPresets(const std::string& Dir, const std::string& Mask, const IPtr<ITree>& Tree,
                                        const IPtr<ICreator>& Creator, bool Recursive, bool Clear,
                                        const std::string& SubCategory, bool AddIfEmpty, int AllowedCategoryDepth);
  // The same below the given subcategory object (the top level when nil).
  void LoadPresets(const std::string& Dir, const std::string& Mask, const IPtr<ITree>& Tree,
                   const IPtr<ICreator>& Creator, const IPtr<IToolboxSubCategory>& SubCategory, bool Recursive,
                   bool Clear, bool AddIfEmpty, int AllowedCategoryDepth);

  // The files of a scan after ignore files, AcceptsFile and language variants.
  std::vector<IPtr<IVFSFile>> FilterFiles(const std::vector<IPtr<IVFSFile>>& Files);
  // The same, leaving out first the files Refuse answers true for (nil: none).
  std::vector<IPtr<IVFSFile>> FilterFiles(const std::vector<IPtr<IVFSFile>>& Files,
                                          const std::function<bool(const IPtr<IVFSFile>&)>& Refuse);

 protected:
  virtual void InternalLoadPresets(const std::string& Dir, const std::string& Mask, const IPtr<ITree>& Tree,
                                   const IPtr<ICreator>& Creator, const IPtr<IToolboxSubCategory>& SubCategoryObject,
                                   const std::string& SubCategoryName, bool AddIfEmpty,
                                   IPtr<IToolboxSubCategory>& Result);
  // The subcategory the previous file of a scan went to, by that file's folder: the files
  // come sorted, so a folder's files follow one another and its subcategory is looked up
  // once rather than among all its siblings for every file.
  struct TLastFolder {
    bool Known = false, Looked = false;
    std::string Folder, Caption;
    IPtr<ITreeItem> Item;
  };
  void AddPresetForFile(const std::string& Dir, const IPtr<ITree>& Tree, const IPtr<ICreator>& Creator,
                        const IPtr<ITreeItem>& SubCat, const IPtr<IVFSFile>& File, TLastFolder& Last);
};

struct INotificationBroker;
struct IAsyncRequest;

// The process-wide catalogue: an ordered list of categories.
class TToolbox : public TInterfacedObject, public IToolbox {
 public:
  TToolbox();
  PWK_QUERY_INTERFACES(TInterfacedObject, IToolbox)
  IPtr<IInterfaceList> GetCategories() override { return FCategories; }

 private:
  IPtr<IInterfaceList> FCategories;
};

// A category: one preset tree and a broker of its own that reports the tree's changes.
class TToolboxCategory : public TInterfacedObject, public IToolboxCategory, public ITextReadOnly,
                         public IAsyncToolboxCategory {
 public:
  TToolboxCategory();
  ~TToolboxCategory() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IToolboxCategory, ITextReadOnly, IAsyncToolboxCategory)

  std::string GetText() override { return "category"; }
  IPtr<ITree> GetPresets() override { return FTree; }
  void InvalidatePresets() override { DoInvalidatePresets(); }
  void InvalidateUserPresets() override;
  IPtr<INotificationBroker> GetNotificationBroker() override { return FNotificationBroker; }
  IPtr<IAsyncRequest> GetPresetsAsync(TGetPresetsAsync Cb) override { return DoGetPresetsAsync(std::move(Cb)); }
  void CancelGetPresetsAsync(const IPtr<IAsyncRequest>& RequestID) override;

  // Fills ATree and hands it to the request's callback (on the calling thread).
  virtual void GetPresetsEx(const IPtr<ITree>& ATree, TGetPresetsRequestData* RequestData);

 protected:
  virtual void DoInvalidatePresets() = 0;
  virtual void DoInvalidateUserPresets() { DoInvalidatePresets(); }
  virtual void LoadPresetTree(const IPtr<ITree>& /*Tree*/) {}
  virtual IPtr<IAsyncRequest> DoGetPresetsAsync(TGetPresetsAsync Cb);
  // On the main thread: the loaded tree's top level replaces the category's.
  virtual void PresetsLoaded(const IPtr<ITree>& NewTree, TGetPresetsRequestData* RequestData);
  void NotifyChanged();

  IPtr<ITree> FTree;
  IPtr<INotificationBroker> FNotificationBroker;

 private:
  void TreeInitItem(const IPtr<IInterface>& Sender, void* EventData, void* UserData);
  void TreeDeleted(const IPtr<IInterface>& Sender, void* EventData, void* UserData);
};

// A category that fills its tree from the preset folders the first time it is asked.
class TAutoLoadPresetsToolboxCategory : public TToolboxCategory {
 public:
  ~TAutoLoadPresetsToolboxCategory() override;
  IPtr<ITree> GetPresets() override;

 protected:
  virtual void LoadPresets(const IPtr<ITree>& Tree) = 0;
  void DoInvalidatePresets() override;
  void LoadPresetTree(const IPtr<ITree>& Tree) override;
  IPtr<IAsyncRequest> DoGetPresetsAsync(TGetPresetsAsync Cb) override;
  void PresetsLoaded(const IPtr<ITree>& NewTree, TGetPresetsRequestData* RequestData) override;

  std::atomic<bool> FFirstPresetLoad{true};
};
