// Property objects and interface streaming.
//
// A property object carries the parameters of an effect or preset. TCustomProperty gives
// the change notifier, copying by streaming (Assign, Clone, DefaultValues) and the small
// identities; TProperty stores a versioned header before its content:
//
//   sub-chunk (version 0) { Integer Version }   then the content the class writes
//
// so that a class can read the layouts of its older versions (TPropertyHeader.Version is
// the stored version when LoadFromStream(DNF, Header) runs). TObjectProperty lives as an
// object owned by whoever made it (typically its effect); the others live by their count.
//
// A property class names its virtual constructor and class GUID with PWK_PROPERTY_CLASS
// (in a public section), and overrides the two-argument LoadFromStream/SaveToStream:
//
//   class TBlurProperty : public TObjectProperty {
//    public:
//     PWK_CLASS_GUID(TBlurProperty, "{...}");
//     PWK_PROPERTY_CLASS(TBlurProperty)
//     using TObjectProperty::LoadFromStream;   // keeps the one-argument forms visible
//     using TObjectProperty::SaveToStream;
//     int32_t PropertyVersion() override { return 2; }
//     bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
//     bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
//   };
//
// Streamed objects (WriteInterfaceToStream) are a version-1 sub-chunk holding the object's
// kind GUID (IInterfaceIdent, 16 bytes as in memory) followed by its own content; readers
// re-create the object from the creator registered for that kind GUID (plug-in factory,
// IInterfaceIdent). A tree item list (WriteTreeItemList) is a version-0 sub-chunk holding
// the level form: a version-0 sub-chunk with the Integer count, then per item a version-0
// sub-chunk with the streamed item, a Bool has-children and, when true, the children's
// level form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "framework/CustomTreeInt.h"
#include "framework/InterfaceFactory.h"
#include "framework/PropertiesInt.h"

// The header a property object stores before its content. Descendant header classes may
// add fields; a property class names its header class through GetHeaderClass.
class TPropertyHeader : public TObject {
 public:
  int32_t Version = 0;
};

using TPropertyHeaderClass = std::unique_ptr<TPropertyHeader> (*)();
template <class H>
std::unique_ptr<TPropertyHeader> NewPropertyHeader() {
  return std::make_unique<H>();
}

// In a public section of a property class: its virtual constructor and its class GUID.
#define PWK_PROPERTY_CLASS(Class)                                         \
  TCustomProperty* NewInstance() const override { return ::New<Class>(); } \
  TGUID ClassGUIDOf() const override { return ::GetClassGUID<Class>(); }

class TCustomProperty : public TSwitchableReference,
                        public IResourceManager,
                        public IItemGUID,
                        public IGetTCustomProperty,
                        public IPropertyChanged,
                        public IProperty {
 public:
  // Asks the interface factory for the change notifier (IChangeNotifier must be registered).
  TCustomProperty();
  PWK_QUERY_INTERFACES(TSwitchableReference, IResourceManager, IItemGUID, IGetTCustomProperty, IPropertyChanged,
                       IProperty)

  // Lives by its count from construction.
  bool DefaultActAsInterface() const override { return true; }

  // Reads and writes nothing here.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF) override;
  // A new notifier from the interface factory. The constructor calls this class's version.
  virtual void CreateChangeNotifier(IPtr<IChangeNotifier>& Notifier);

  // IProperty
  void Assign(const IPtr<IProperty>& Src) override;
  IPtr<IProperty> Clone() override;
  IPtr<IGUIDList> GetPropertySheets() override;
  void DefaultValues() override;
  IPtr<IChangeNotifier> OnChangeNotifier() override { return FOnChange; }
  void Changed() override;
  // IPropertyChanged
  void Changed(void* EventData, const IPtr<IInterface>& Sender) override;
  // IResourceManager: no resources here.
  IPtr<IStringList> GetResources() override;
  void RelocateResource(const std::string& /*AResource*/, const std::string& /*RelocatedResource*/) override {}
  // IItemGUID: the class's GUID; setting it does nothing.
  TGUID GetGUID() override { return ClassGUIDOf(); }
  void SetGUID(const TGUID& /*Value*/) override {}
  // IGetTCustomProperty
  TCustomProperty* GetTCustomProperty() override { return this; }

  // The virtual constructor: a new instance of the object's own class.
  virtual TCustomProperty* NewInstance() const { return ::New<TCustomProperty>(); }
  // The GUID tagged on the object's own class (null when it has none).
  virtual TGUID ClassGUIDOf() const { return ::GetClassGUID<TCustomProperty>(); }

 protected:
  // NewInstance, checked to have made the object's own class (a class that forgot
  // PWK_PROPERTY_CLASS raises EAbstractError instead of copying into its ancestor).
  TCustomProperty* NewOfSameClass() const;
  // NewOfSameClass as a counted reference that owns the new object.
  IPtr<IProperty> NewOfSameClassAsInterface() const;
  // Ends an object made by NewOfSameClass that nobody else holds.
  static void DisposeNew(TCustomProperty* Obj) noexcept;

  IPtr<IChangeNotifier> FOnChange;
};

class TProperty : public TCustomProperty {
 public:
  PWK_PROPERTY_CLASS(TProperty)

  // The header (InitHeader, WriteHeader), then SaveToStream(DNF, Header).
  bool SaveToStream(const IPtr<IDNFStream>& DNF) override;
  // The header (ReadHeader), then LoadFromStream(DNF, Header) with the stored version.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF) override;

  virtual TPropertyHeaderClass GetHeaderClass() { return &NewPropertyHeader<TPropertyHeader>; }
  virtual int32_t PropertyVersion() { return 0; }
  // Header.Version := PropertyVersion.
  virtual void InitHeader(TPropertyHeader& Header);
  // Both answer false for any failure; the sub-chunk is closed (or skipped) first.
  virtual bool ReadHeader(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header);
  virtual bool WriteHeader(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header);
  // The content; nothing here.
  virtual bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header);
  virtual bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header);
};

class TObjectProperty : public TProperty {
 public:
  PWK_PROPERTY_CLASS(TObjectProperty)
  // Lives as an owned object.
  bool DefaultActAsInterface() const override { return false; }
  // A new object of the same class with the same values; the caller owns it (Free()).
  TObjectProperty* CloneAsObject();
};

// ---- Interface streaming --------------------------------------------------------------------

// Writes Obj as a streamed object; answers what its SaveToStream answered. An object
// without IInterfaceIdent or IDNFStreamable raises EIntfCastError before anything is
// written. A nil object is written with the null kind GUID and no content (readers find no
// creator for it) and answers false.
bool WriteInterfaceToStream(const IPtr<IDNFStream>& Stream, const IPtr<IInterface>& Obj);
// Reads one streamed object and re-creates it; Obj is nil when no creator knows its kind
// GUID, and the stream stands behind the object's sub-chunk in every case (exceptions pass
// after the sub-chunk was skipped).
void ReadInterfaceFromStream(const IPtr<IDNFStream>& Stream, IPtr<IInterface>& Obj);
// Whether a GUID in text form lies ahead: the Integer 38, "{", eight hexadecimal digits
// (0-9, A-F) and "-". The position is restored.
bool IsTextGUIDAhead(const IPtr<IDNFStream>& Stream);
// Copies Source's stream form into Dest through a memory stream; false when either is nil
// or Source fails to save.
bool AssignByStreaming(const IPtr<IDNFStreamable>& Source, const IPtr<IDNFStreamable>& Dest);

// How deep stored item lists may nest before reading refuses them, and likewise stored
// objects inside stored objects; the count runs across the nested calls on one thread, also
// through objects that read lists or objects of their own.
inline constexpr int MaxTreeItemListDepth = 1000;

// Writes the list with its children at every level; true when every item was written
// successfully (a failing item does not stop the others). A nil list is written empty.
bool WriteTreeItemList(const IPtr<ITreeItemList>& List, const IPtr<IDNFStream>& Stream);
// Appends the stored items to List and reads their children into their child lists. An
// item that cannot be re-created is left out together with its stored children. Nesting
// deeper than MaxTreeItemListDepth (counted together with the lists being read by the
// objects that hold this one) raises EDNFError.
bool ReadTreeItemList(const IPtr<ITreeItemList>& List, const IPtr<IDNFStream>& Stream);

// ---- Text accessors ---------------------------------------------------------------------------

// The text through ITextReadOnly, else through IText; '' for nil or for neither.
std::string GetInterfaceText(const IPtr<IInterface>& Intf);
std::string GetObjectText(TObject* Obj);
