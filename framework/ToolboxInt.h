// What the preset localizers see of the toolbox: its categories with their preset trees,
// and the preset items' descriptors. The toolbox itself implements these.
#pragma once

#include <memory>
#include <string>

#include "framework/CustomTreeInt.h"
#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"

enum class TPresetAccessType { paLocal, paShipped, paUser, paGlobal };
enum class TPresetType { ptMask, ptEffect, ptFrame, ptImage, ptUnknown };

// The preset file an item stands for.
class TBitmapFXPresetDescriptor {
 public:
  TBitmapFXPresetDescriptor(std::string AFullName, TPresetAccessType AAccess, TPresetType AType)
      : FFullName(std::move(AFullName)), FAccess(AAccess), FType(AType) {}
  virtual ~TBitmapFXPresetDescriptor() = default;

  // The preset file's full name (a local path or a URI).
  virtual std::string GetFullName() const { return FFullName; }
  // The file-name part of the full name; '' when the descriptor names no file.
  virtual std::string GetFilename() const {
    size_t cut = FFullName.find_last_of("/\\");
    return cut == std::string::npos ? FFullName : FFullName.substr(cut + 1);
  }
  TPresetAccessType GetAccess() const { return FAccess; }
  TPresetType GetPresetType() const { return FType; }

  static std::string PresetAccessTypeToString(TPresetAccessType Access) {
    switch (Access) {
      case TPresetAccessType::paLocal: return "local";
      case TPresetAccessType::paShipped: return "shipped";
      case TPresetAccessType::paUser: return "user";
      case TPresetAccessType::paGlobal: return "global";
    }
    return "local";
  }
  static std::string PresetTypeToString(TPresetType Type) {
    switch (Type) {
      case TPresetType::ptMask: return "mask";
      case TPresetType::ptEffect: return "effect";
      case TPresetType::ptFrame: return "frame";
      case TPresetType::ptImage: return "image";
      default: return "unknown";
    }
  }

 private:
  std::string FFullName;
  TPresetAccessType FAccess;
  TPresetType FType;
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
  // The category's preset tree.
  virtual IPtr<ITree> GetPresets() = 0;
};

struct IToolbox : virtual IInterface {
  PWK_INTERFACE(IInterface, "{0547F25C-B3E0-4D30-99F0-347CEB821612}");
  // The live list of IToolboxCategory objects in registration order.
  virtual IPtr<IInterfaceList> GetCategories() = 0;
};
