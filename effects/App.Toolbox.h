// The toolbox as the host sees it: each of the five categories it shows (frames, images,
// preview images, masks, recipe books) turned into one JSON object at start-up and kept,
// and a thumbnail asset per file-based preset, rendered as PNG on request under the id
// the JSON gives the preset.
//
// Category JSON: {"caption", "guid", "items": {"items": [item, ...]}}; an item is
// {"items": [children], "type": "subcategory" | "preset", "internal" (subcategories),
// "caption", "id" (presets bound to a file: the raw file name, also the asset's key)}.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/CustomTreeInt.h"
#include "framework/StreamInt.h"
#include "framework/TempFolders.h"
#include "framework/ToolboxInt.h"
#include "json/jsonobject.h"

// Renders an asset at the size asked for: its bytes and their media type.
using TThumbAssetProvider =
    std::function<bool(int32_t Width, int32_t Height, std::string& MimeType, IPtr<IStream>& Stream)>;
// Adds keys to the JSON object of one tree item.
using TSerializeItemCallback = std::function<void(const IPtr<ITreeItem>& Item, const IPtr<IJsonObject>& JSON)>;

// {"items": [the top-level items]}.
void SerializeCustomTree(const IPtr<ITree>& Tree, const TSerializeItemCallback& ItemCallback, IPtr<IJsonObject>& JSON);
// {"items": [the item's children]}, then the callback on it.
void SerializeCustomTreeItem(const IPtr<ITreeItem>& Item, const TSerializeItemCallback& ItemCallback,
                             IPtr<IJsonObject>& JSON);
// An array of the items' objects in order; empty for a nil list.
void SerializeCustomTreeItems(const IPtr<ITreeItemList>& List, const TSerializeItemCallback& ItemCallback,
                              IPtr<IJsonObject>& JSON);
// The category object; every item gets "type", "internal" and "caption", then the callback.
void SerializeCategory(const IPtr<IToolboxCategory>& Category, const TSerializeItemCallback& ItemCallback,
                       IPtr<IJsonObject>& JSON);

// The first category of the toolbox, in its order, that offers IID.
bool FindToolboxCategory(const TGUID& IID, IPtr<IToolboxCategory>& Category);
// The category's JSON with the cache's item callback (every file-based preset gets its
// "id" and its asset provider); {} when the toolbox has no such category.
void EnumCategory(const TGUID& IID, IPtr<IJsonObject>& JSON);

// Builds the five category objects ("frame", "image", "previewimage", "mask",
// "recipes"), loading every category's presets. Once at start-up, before the servers.
void InitPresetJSONCache();
// Releases the cache (at shut-down).
void DonePresetJSONCache();
// The cached object of the type (keys compared with case) and one console line of its
// compact 7-bit JSON; raises EListError "Eintrag nicht gefunden" for any other type.
void GetPresetJSON(const std::string& PresetType, IPtr<IJsonObject>& JSON);

// Adds the provider, replacing one registered under the same key.
void RegisterThumbAssetProvider(const std::string& Key, TThumbAssetProvider Provider);
// The provider's answer; false (and nothing out) when none is registered under Key.
bool RenderThumbAsset(const std::string& Key, int32_t Width, int32_t Height, std::string& MimeType,
                      IPtr<IStream>& Stream);
// Removes every provider (at shut-down, and between tests).
void ClearThumbAssetProviders();

// The preset's thumbnail (made first when it has not been) as PNG bytes, with a console
// line "<width>x<height>" of the bitmap encoded; Stream nil when there is none or it
// cannot be encoded.
void RenderPresetThumbnail(const IPtr<ITreeItem>& Item, int32_t Width, int32_t Height, IPtr<IStream>& Stream);

// The temporary-folder service of the program.
void GetTempDirManager(IPtr<ITempDir>& TempDir);

// Where the console lines of this unit go (the worker's console writer); standard output
// when none is set.
void SetToolboxConsoleWriter(void (*Writer)(std::string_view Line));
