/*
 * Turns toolbox categories and their preset trees into JSON, keeps the result per category and
 * renders preset thumbnails as PNG streams. InitPresetJSONCache walks the category table; during
 * that walk each file-based preset gets an id in its JSON and a thumbnail provider registered
 * under the same id. GetPresetJSON then serves the stored JSON, and RenderThumbAsset takes such an
 * id and runs its provider. The cache has to be built before JSON is requested, and
 * DonePresetJSONCache empties both the cache and the provider table.
 */
#include "effects/App.Toolbox.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Image.ToolboxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "effects/ToolboxImp.Presets.h"
#include "framework/FileNameInt.h"
#include "framework/InterfaceFactory.h"
#include "framework/PropertiesInt.h"
#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "raster/ImageSaver.h"

namespace {

// The largest side a thumbnail asset is rendered at; larger requests get none.
constexpr int32_t MaxThumbAssetSide = 4096;

std::mutex& ConsoleLock() {
  static std::mutex m;
  return m;
}
void (*ConsoleWriter)(std::string_view) = nullptr;

void WriteLine(std::string_view Line) {
  void (*writer)(std::string_view);
  {
    std::lock_guard<std::mutex> lock(ConsoleLock());
    // Only the pointer is copied under the lock. The writer runs outside it, so one that writes a
    // line itself or installs another writer does not deadlock.
    writer = ConsoleWriter;
  }
  if (writer) {
    writer(Line);
    return;
  }
  std::string text(Line);
  text += '\n';
  // The line and its newline go out in one locked write, which keeps the output of different
  // threads from mixing.
  std::lock_guard<std::mutex> lock(ConsoleLock());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The category cache and the asset registry: filled on the main thread at start-up,
// read by the worker threads afterwards. The locks guard only the tables; a provider
// runs outside them.
struct TPresetJSONCache {
  std::mutex Lock;
  bool Built = false;
  std::map<std::string, IPtr<IJsonObject>> Categories;
};
TPresetJSONCache& Cache() {
  static TPresetJSONCache c;
  return c;
}

struct TAssetRegistry {
  std::mutex Lock;
  std::unordered_map<std::string, TThumbAssetProvider> Providers;
};
TAssetRegistry& Assets() {
  static TAssetRegistry r;
  return r;
}

std::string ItemText(const IPtr<ITreeItem>& Item) {
  if (IPtr<ITextReadOnly> t = Supports<ITextReadOnly>(Item)) return t->GetText();
  if (IPtr<IText> t = Supports<IText>(Item)) return t->GetText();
  return std::string();
}

IPtr<IMemoryStream> NewMemoryStream() {
  IPtr<IMemoryStream> stream;
  // Falls back to the framework's own memory stream when the factory has none to offer or returns
  // null.
  if (!GetInterfaceFactory()->TryCreateInterface(stream, HInstance) || !stream)
    stream = IPtr<IMemoryStream>(New<TMemoryStreamImp>());
  return stream;
}

using TPendingProviders = std::vector<std::pair<std::string, TThumbAssetProvider>>;

// The cache's item callback: a file-based preset gets its id, and its asset provider
// joins Pending (registered once the category is done).
void CacheItemCallback(const IPtr<ITreeItem>& Item, const IPtr<IJsonObject>& JSON, TPendingProviders& Pending) {
  if (!Supports<IToolboxPreset>(Item)) return;
  IPtr<IFilename> named = Supports<IFilename>(Item);
  if (!named) return;
  // The raw file name is both the registry key and the id in the JSON, which is what lets a reader
  // of the JSON ask for the matching thumbnail.
  std::string id = named->GetRawFilename();
  IPtr<ITreeItem> keep = Item;
  // The captured reference keeps the preset alive as long as the provider or a copy of it exists.
  // The MIME type is set even when rendering fails; the returned flag tells whether there is a
  // stream.
  Pending.emplace_back(id, [keep](int32_t Width, int32_t Height, std::string& MimeType, IPtr<IStream>& Stream) {
    RenderPresetThumbnail(keep, Width, Height, Stream);
    MimeType = "image/png";
    return bool(Stream);
  });
  JSON->AsObject()->PutS("id", id);
}

// Registers Pending in order (a later id replaces an earlier one) under one lock, the
// table grown once for all of them: growing it step by step while a large category is
// registered re-hangs every entry made so far at each step.
void RegisterThumbAssetProviders(TPendingProviders& Pending) {
  std::lock_guard<std::mutex> lock(Assets().Lock);
  Assets().Providers.reserve(Assets().Providers.size() + Pending.size());
  for (auto& [key, provider] : Pending) Assets().Providers[key] = std::move(provider);
  Pending.clear();
}

// Ties the name passed to GetPresetJSON to the interface that identifies the category in the
// toolbox.
struct TCategoryRow {
  const char* Key;
  TGUID IID;
};
const TCategoryRow CategoryRows[] = {
    {"frame", IBitmapFXFrameToolboxCategory::IID},
    {"image", IBitmapFXImageToolboxCategory::IID},
    {"previewimage", IPreviewImageToolboxCategory::IID},
    {"mask", IBitmapFXMaskToolboxCategory::IID},
    {"recipes", IRecipeToolboxCategory::IID},
};

}  // namespace

void SetToolboxConsoleWriter(void (*Writer)(std::string_view Line)) {
  std::lock_guard<std::mutex> lock(ConsoleLock());
  // A null Writer sends the lines back to standard output.
  ConsoleWriter = Writer;
}

// ---- Trees as JSON ---------------------------------------------------------------------

void SerializeCustomTreeItems(const IPtr<ITreeItemList>& List, const TSerializeItemCallback& ItemCallback,
                              IPtr<IJsonObject>& JSON) {
  JSON = TJsonObject::Create(stArray);
  // A null list gives an empty array. Null items are left out, so positions in the array can
  // differ from those in the list.
  for (int i = 0; List && i < List->Count(); ++i) {
    IPtr<IJsonObject> item;
    SerializeCustomTreeItem(List->GetItem(i), ItemCallback, item);
    if (item) JSON->AsArray()->Add(item);
  }
}

void SerializeCustomTreeItem(const IPtr<ITreeItem>& Item, const TSerializeItemCallback& ItemCallback,
                             IPtr<IJsonObject>& JSON) {
  JSON = nullptr;
  if (!Item) return;
  JSON = TJsonObject::Create(stObject);
  IPtr<IJsonObject> children;
  SerializeCustomTreeItems(Item->HasChildren() ? Item->GetItems() : nullptr, ItemCallback, children);
  JSON->AsObject()->PutO("items", children);
  // Runs after the children are attached, so the callback sees descendants before their parent and
  // receives an object that already has its "items".
  if (ItemCallback) ItemCallback(Item, JSON);
}

void SerializeCustomTree(const IPtr<ITree>& Tree, const TSerializeItemCallback& ItemCallback, IPtr<IJsonObject>& JSON) {
  JSON = TJsonObject::Create(stObject);
  IPtr<IJsonObject> items;
  SerializeCustomTreeItems(Tree ? Tree->GetItems() : nullptr, ItemCallback, items);
  JSON->AsObject()->PutO("items", items);
}

void SerializeCategory(const IPtr<IToolboxCategory>& Category, const TSerializeItemCallback& ItemCallback,
                       IPtr<IJsonObject>& JSON) {
  JSON = TJsonObject::Create(stObject);
  // A null category yields an object without any keys, not even an empty caption.
  if (!Category) return;
  std::string caption;
  if (IPtr<ITextReadOnly> t = Supports<ITextReadOnly>(Category)) caption = t->GetText();
  JSON->AsObject()->PutS("caption", caption);
  std::string guid;
  if (IPtr<IItemGUID> g = Supports<IItemGUID>(Category)) guid = GUIDToString(g->GetGUID());
  JSON->AsObject()->PutS("guid", guid);
  IPtr<IJsonObject> items;
  SerializeCustomTree(Category->GetPresets(), [&](const IPtr<ITreeItem>& Item, const IPtr<IJsonObject>& Obj) {
    TJsonTableString* o = Obj->AsObject();
    // Tested before the preset interface, so an item that supports both is written as a
    // subcategory. An item with neither gets a caption but no type.
    if (IPtr<IToolboxSubCategory> sub = Supports<IToolboxSubCategory>(Item)) {
      o->PutS("type", "subcategory");
      o->PutS("internal", sub->GetInternalName());
    } else if (Supports<IToolboxPreset>(Item)) {
      o->PutS("type", "preset");
    }
    o->PutS("caption", ItemText(Item));
    // Called last, when type and caption are already in the object.
    if (ItemCallback) ItemCallback(Item, Obj);
  }, items);
  // The value is the tree object, which has an "items" array of its own, so the top-level presets
  // sit two levels down.
  JSON->AsObject()->PutO("items", items);
}

// ---- Categories and the cache ----------------------------------------------------------

bool FindToolboxCategory(const TGUID& IID, IPtr<IToolboxCategory>& Category) {
  Category = nullptr;
  IPtr<IToolbox> toolbox;
  if (!GetInterfaceFactory()->TryCreateInterface(toolbox, HInstance) || !toolbox) return false;
  IPtr<IInterfaceList> categories = toolbox->GetCategories();
  for (int i = 0; categories && i < categories->GetCount(); ++i) {
    IPtr<IInterface> c = categories->Get(i);
    IInterface* raw = nullptr;
    if (c && c->QueryInterface(IID, &raw) == S_OK && raw) {
      // The query only tests whether this is the wanted category. The reference it added is
      // released at once, and c still holds the object for the cast below.
      raw->_Release();
      // This cast can yield null although the function returns true, which is why EnumCategory
      // checks the result and the pointer.
      Category = Supports<IToolboxCategory>(c);
      return true;
    }
  }
  return false;
}

void EnumCategory(const TGUID& IID, IPtr<IJsonObject>& JSON) {
  JSON = TJsonObject::Create(stObject);
  IPtr<IToolboxCategory> category;
  // A category that is not found leaves the empty object, so its name still gets an entry in the
  // cache.
  if (!FindToolboxCategory(IID, category) || !category) return;
  TPendingProviders pending;
  try {
    SerializeCategory(
        category, [&](const IPtr<ITreeItem>& Item, const IPtr<IJsonObject>& Obj) { CacheItemCallback(Item, Obj, pending); },
        JSON);
  } catch (...) {
    // Presets visited before the failure keep their ids usable: their providers are registered,
    // then the exception goes on to the caller.
    RegisterThumbAssetProviders(pending);
    throw;
  }
  RegisterThumbAssetProviders(pending);
  // Categories without a GUID of their own are named by the identity they were found by.
  if (JSON->AsObject()->GetS("guid").empty()) JSON->AsObject()->PutS("guid", GUIDToString(IID));
}

void InitPresetJSONCache() {
  // Built aside so that the lock is not held during the walk and an exception leaves the old cache
  // untouched. Providers registered up to that point stay registered.
  std::map<std::string, IPtr<IJsonObject>> built;
  for (const TCategoryRow& row : CategoryRows) {
    IPtr<IJsonObject> json;
    EnumCategory(row.IID, json);
    built[row.Key] = json;
  }
  std::lock_guard<std::mutex> lock(Cache().Lock);
  Cache().Categories = std::move(built);
  Cache().Built = true;
}

void DonePresetJSONCache() {
  std::map<std::string, IPtr<IJsonObject>> old;
  {
    std::lock_guard<std::mutex> lock(Cache().Lock);
    // The old entries move to the local map and are released when the function ends, outside the
    // lock.
    old.swap(Cache().Categories);
    Cache().Built = false;
  }
  // The providers hold their presets; they go now, while the services the presets use
  // still exist, not during static destruction.
  ClearThumbAssetProviders();
}

void GetPresetJSON(const std::string& PresetType, IPtr<IJsonObject>& JSON) {
  JSON = nullptr;
  {
    std::lock_guard<std::mutex> lock(Cache().Lock);
    auto it = Cache().Categories.find(PresetType);
    // Reached for a name that is not in the category table and for calls made before the cache is
    // built or after it is dropped.
    if (it == Cache().Categories.end()) throw EListError(LoadResString("Eintrag nicht gefunden"));
    // Hands out the cached object itself, not a copy; a caller that changes it changes what later
    // callers receive.
    JSON = it->second;
  }
  WriteLine(JSON->AsJSon(false, true));
}

// ---- Thumbnail assets ------------------------------------------------------------------

void RegisterThumbAssetProvider(const std::string& Key, TThumbAssetProvider Provider) {
  std::lock_guard<std::mutex> lock(Assets().Lock);
  // A second registration under the same key replaces the first.
  Assets().Providers[Key] = std::move(Provider);
}

void ClearThumbAssetProviders() {
  std::unordered_map<std::string, TThumbAssetProvider> old;
  {
    std::lock_guard<std::mutex> lock(Assets().Lock);
    // Swapped out so that the providers and the presets they hold are destroyed after the lock is
    // released; a destructor that reaches the registry again would otherwise deadlock.
    old.swap(Assets().Providers);
  }
}

bool RenderThumbAsset(const std::string& Key, int32_t Width, int32_t Height, std::string& MimeType,
                      IPtr<IStream>& Stream) {
  MimeType.clear();
  Stream = nullptr;
  TThumbAssetProvider provider;
  {
    std::lock_guard<std::mutex> lock(Assets().Lock);
    auto it = Assets().Providers.find(Key);
    if (it == Assets().Providers.end()) return false;
    // The copy holds its own reference to the preset, so clearing the registry during a render
    // does not destroy the preset, and a slow render does not block other lookups.
    provider = it->second;
  }
  return provider(Width, Height, MimeType, Stream);
}

// Failures while the thumbnail is made or saved end in a null Stream instead of an exception. One
// side may be zero: 0 by 128 passes the size check, while 0 by 0 and 5000 by 128 are refused.
void RenderPresetThumbnail(const IPtr<ITreeItem>& Item, int32_t Width, int32_t Height, IPtr<IStream>& Stream) {
  Stream = nullptr;
  IPtr<IToolboxPreset> preset = Supports<IToolboxPreset>(Item);
  if (!preset) return;
  // Sizes no thumbnail can have are refused before anything is allocated.
  if (Width < 0 || Height < 0 || Width > MaxThumbAssetSide || Height > MaxThumbAssetSide || (Width == 0 && Height == 0))
    return;
  IPtr<IBitmap32> bitmap;
  try {
    IPtr<IComplexThumbnail> complex = Supports<IComplexThumbnail>(Item);
    // Skipped when the item reports a generated thumbnail, whatever size is requested this time.
    if (complex && !complex->GetComplexThumbnailGenerated()) complex->CreateComplexThumbnail(Width, Height, nullptr);
    bitmap = preset->GetSimpleThumbnail(Width, Height);
  } catch (...) {
    return;
  }
  if (!bitmap) return;
  WriteLine(std::to_string(bitmap->GetWidth()) + "x" + std::to_string(bitmap->GetHeight()));
  try {
    IPtr<IMemoryStream> memory = NewMemoryStream();
    IPtr<IStream> out(memory);
    TImageSaver saver;
    saver.SetStream(out).SetFormat("png");
    if (!saver.SaveBitmap32(bitmap)) return;
    // Rewound so that the receiver reads from the first byte. Stream is set only after a
    // successful save, so a partly written image is not handed out.
    out->SetPosition(0);
    Stream = out;
  } catch (...) {
    Stream = nullptr;
  }
}

void GetTempDirManager(IPtr<ITempDir>& TempDir) {
  // Cleared first, so the caller's old reference is gone even if the factory raises.
  TempDir = nullptr;
  GetInterfaceFactory()->CreateInterface(TempDir, HInstance);
}
