// What the preset localizers see of the toolbox: its categories with their preset trees,
// and the preset items' descriptors. The toolbox itself implements these.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/CustomTreeInt.h"
#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"
#include "framework/NotificationBrokerInt.h"

struct IDNFStream;

// Stored as one byte each in a descriptor's stream form: the order is the file format.
enum class TPresetAccessType : uint8_t { paLocal, paShipped, paUser, paGlobal };
enum class TPresetType : uint8_t { ptUnknown, ptMask, ptEffect, ptFrame, ptImage };

// Names one preset by kind, origin and file name. A shipped, user or all-users preset is
// found below its root folder ("APP_BITMAPFX", "USER_BITMAPFX", "GLOBAL_BITMAPFX" of the
// directory manager) in its kind folder ("Masks", "Effects", "Frames", "Images"); a local
// one anywhere by its own folder. LocalPath is the folder of a local preset, and for the
// others the subfolder below the kind folder (empty directly in it), so that a preset
// found in a subfolder still names its own file.
class TBitmapFXPresetDescriptor {
 public:
  TBitmapFXPresetDescriptor() = default;
  // A descriptor of one known file with the given origin and kind: its full name is
  // AFullName as given, whatever the root folders are.
  TBitmapFXPresetDescriptor(const std::string& AFullName, TPresetAccessType AAccess, TPresetType AType);
  virtual ~TBitmapFXPresetDescriptor() = default;

  // The preset file: root + kind folder + LocalPath + Name (LocalPath + Name for local ones).
  virtual std::string GetFullName() const;
  // Name := the file name of Value; its folder classified into kind and origin.
  void SetFullName(const std::string& Value);
  // The file-name part of the full name; '' when the descriptor names no file.
  virtual std::string GetFilename() const;
  void SetFilename(const std::string& Value);
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  const std::string& GetLocalPath() const { return FLocalPath; }
  // Stored with a trailing delimiter (none for an empty value).
  void SetLocalPath(const std::string& Value);
  TPresetAccessType GetAccess() const { return FPresetAccessType; }
  void SetAccess(TPresetAccessType Value) { FPresetAccessType = Value; }
  TPresetType GetPresetType() const { return FPresetType; }
  void SetPresetType(TPresetType Value) { FPresetType = Value; }

  bool Exists() const;
  // Searches Name in the kind folders of the three roots (all-users, shipped, user; masks,
  // effects, pictures, frames); the first hit sets kind and origin, else unknown and local.
  void Find(const std::string& Name);
  // Names equal without regard to case, kind and origin equal.
  bool Equals(const TBitmapFXPresetDescriptor& Other) const;

  // Sub-chunk 0: name, kind byte, origin byte, the local folder only for local presets.
  // False when the stream fails or holds values outside the enumerations; never raises.
  bool SaveToStream(const IPtr<IDNFStream>& DNF) const;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF);

  // One line: [local folder] name "." kind "." origin, e.g. "oval.png.mask.shipped";
  // GetPresetDescriptor reads exactly that back.
  std::string ToString() const;
  std::string GetPresetExtension() const;
  static TBitmapFXPresetDescriptor GetPresetDescriptor(const std::string& Name);
  void Parse(const std::string& P);

  static std::string PresetAccessTypeToString(TPresetAccessType Access);
  static std::string PresetTypeToString(TPresetType Type);
  static TPresetType StringToPresetType(const std::string& S);
  static TPresetAccessType StringToPresetAccessType(const std::string& S);
  // The origin's root folder (empty for local) joined with the kind folder.
  static std::string GetPresetPath(TPresetType PresetType, TPresetAccessType PresetAccess);
  // The kind folder's name; empty for ptUnknown.
  static std::string KindFolder(TPresetType PresetType);
  // The origin's root folder from the directory manager; empty for local or when unset.
  static std::string RootFolder(TPresetAccessType Access);

 private:
  std::string FName;
  TPresetType FPresetType = TPresetType::ptUnknown;
  TPresetAccessType FPresetAccessType = TPresetAccessType::paLocal;
  std::string FLocalPath;
  // Set by the explicit-file constructor: the full name is FLocalPath + FName.
  bool FExplicitFile = false;
};

// Answered by the mask, effect, frame and image preset items.
struct IHasPresetDescriptor : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FB668A91-1258-4FE2-AB4E-B937B594A4AB}");
  virtual std::string GetCaption() = 0;
  // A new descriptor of the preset's file; the caller owns it.
  virtual std::unique_ptr<TBitmapFXPresetDescriptor> CreatePresetDescriptor() = 0;
  virtual void SetCaption(const std::string& Value) = 0;
  virtual std::string GetText() = 0;
};

struct IToolboxCategory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{10B48C88-DB8A-4FF4-BCC8-932A7400CD3C}");
  // The category's preset tree, loaded first when needed.
  virtual IPtr<ITree> GetPresets() = 0;
  virtual std::string GetText() { return "category"; }
  virtual void InvalidatePresets() {}
  virtual void InvalidateUserPresets() {}
  // Width (first) and height of the thumbnails the category's pickers show.
  virtual std::pair<int, int> PreferredThumbnailSize() { return {0, 0}; }
  // The category's own broker: "tbcItemAdded", "tbcItemRemoved", "tbcItemChanged".
  virtual IPtr<INotificationBroker> GetNotificationBroker() { return nullptr; }
};

struct IToolbox : virtual IInterface {
  PWK_INTERFACE(IInterface, "{0547F25C-B3E0-4D30-99F0-347CEB821612}");
  // The live list of IToolboxCategory objects in registration order.
  virtual IPtr<IInterfaceList> GetCategories() = 0;
};

// A folder level of a category tree: presets and further subcategories below it (the
// object is the tree item; ask it for ITreeItem).
struct IToolboxSubCategory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{55840990-CEB7-4CD8-B4B4-F57C8A8B9DCB}");
  virtual std::string GetInternalName() = 0;
};

// An item that can put its children in order.
struct ISortableToolboxItem : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CF9B7272-3B33-48F6-B563-9E0C2385FD62}");
  virtual void Sort() = 0;
};

// Presets (and their creators) that come from the user's own folder.
struct IUserToolboxPreset : virtual IInterface {
  PWK_INTERFACE(IInterface, "{D3B51A4B-73CC-4E25-8FA8-969669796D25}");
};

struct IAsyncRequest;
class TGetPresetsRequestData;
// Receives a loaded preset tree (on the loading thread).
using TGetPresetsAsync = std::function<void(const IPtr<ITree>& Tree, TGetPresetsRequestData* RequestData)>;

// The state of one preset request.
class TGetPresetsRequestData : public TObject {
 public:
  explicit TGetPresetsRequestData(TGetPresetsAsync Cb) : FCb(std::move(Cb)) {}
  void Cancel() { FCancelCookie = true; }
  TGetPresetsAsync FCb;
  std::atomic<bool> FCancelCookie{false};
  std::atomic<bool> FDone{false};
  bool FCompletedSynchronously = false;
};

struct IAsyncToolboxCategory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A7CEC9FD-0DCA-4ADA-BFBA-4321A806454D}");
  virtual IPtr<IAsyncRequest> GetPresetsAsync(TGetPresetsAsync Cb) = 0;
  // Waits until the request has finished; its callback still runs.
  virtual void CancelGetPresetsAsync(const IPtr<IAsyncRequest>& RequestID) = 0;
};
