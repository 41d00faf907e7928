// The interfaces of property objects (the parameter objects of effects and presets) and
// the small identities that tree items and effects offer: a text, an item GUID, a list of
// resources they refer to.
#pragma once

#include <string>

#include "framework/ChangeNotifierInt.h"
#include "framework/DNFStreamInt.h"
#include "framework/GUIDListInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"

class TCustomProperty;

struct IProperty : virtual IDNFStreamable {
  PWK_INTERFACE(IDNFStreamable, "{B7414C8D-CCC3-4371-AEBB-06320C6F651E}");
  // The GUIDs of the object's editor pages.
  virtual IPtr<IGUIDList> GetPropertySheets() = 0;
  // A new object of the same class with the same stream form.
  virtual IPtr<IProperty> Clone() = 0;
  // Takes over Src's values (by streaming).
  virtual void Assign(const IPtr<IProperty>& Src) = 0;
  // Back to the values the class's constructor sets.
  virtual void DefaultValues() = 0;
  virtual IPtr<IChangeNotifier> OnChangeNotifier() = 0;
  // Notifies the change notifier (nil event data, nil sender).
  virtual void Changed() = 0;
};

struct IPropertyChanged : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C6895CFD-4AD4-4674-95E6-D72C1A84F410}");
  virtual void Changed(void* EventData, const IPtr<IInterface>& Sender) = 0;
};

struct IGetTCustomProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{369FF895-5197-4D58-BF5B-31B351E6BC8A}");
  // The implementing object itself (no new reference).
  virtual TCustomProperty* GetTCustomProperty() = 0;
};

// Objects that refer to files (resources) and can be pointed at moved copies.
struct IResourceManager : virtual IInterface {
  PWK_INTERFACE(IInterface, "{17C9690F-F615-47DE-9FDF-5600B104BDB5}");
  virtual IPtr<IStringList> GetResources() = 0;
  virtual void RelocateResource(const std::string& AResource, const std::string& RelocatedResource) = 0;
};

struct IItemGUID : virtual IInterface {
  PWK_INTERFACE(IInterface, "{07A710D8-4866-49E7-BC78-B7640F8740DF}");
  virtual void SetGUID(const TGUID& Value) = 0;
  virtual TGUID GetGUID() = 0;
};

// Implemented by effects: their property object.
struct IHasProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8F4BACD3-16F3-4F70-AC34-5CFF56F316AB}");
  virtual IPtr<IProperty> GetProperty() = 0;
};

struct ITextReadOnly : virtual IInterface {
  PWK_INTERFACE(IInterface, "{E204F4FD-D1BA-4747-96CF-6925F04BB90B}");
  virtual std::string GetText() = 0;
};

struct IText : virtual ITextReadOnly {
  PWK_INTERFACE(ITextReadOnly, "{E1FE679D-2B17-4D3D-AEDC-E2DDD8E9B39E}");
  virtual void SetText(const std::string& Value) = 0;
};
