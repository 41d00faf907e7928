// Settings objects: small classes that write their values into a DNF chunk stream and
// read them back, and keep them in one of three places: a binary registry value named
// after the class, any stream, or (through a list) a DNF settings file.
//
// Settings file (DNF, Format 0x507, FileFormatVersion 0x100): one chunk of type 0x101 per
// list item, holding the object's class name (a DNF string) and one sub-chunk (version 0)
// with what the object's SaveToDNFStream wrote. The stream form is a header-less DNF
// stream with exactly what SaveToDNFStream writes; the registry form is that stream form
// as a REG_BINARY value named after the class.
//
// Every save and load answers False instead of raising.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/DNFStream.h"
#include "framework/GenericInterfaceListInt.h"
#include "framework/Plugins.h"
#include "framework/Registry.Tools.h"
#include "framework/StreamInt.h"

inline constexpr int32_t PropertiesFileFormat = 0x507;
inline constexpr int32_t PropertiesFileFormatVersion = 0x100;
inline constexpr int32_t PropertiesChunkType = 0x101;

class TProperties;

// A class reference of a settings class: its name and its virtual constructor.
struct TPropertiesClassInfo {
  std::string Name;
  const std::type_info* Type;
  std::function<TProperties*()> Create;
};
using TPropertiesClass = const TPropertiesClassInfo*;

namespace properties_detail {
std::string ClassNameOfType(const std::type_info& Type);
}

template <class T>
TPropertiesClass PropertiesClassOf() {
  static const TPropertiesClassInfo info{properties_detail::ClassNameOfType(typeid(T)), &typeid(T),
                                         []() -> TProperties* { return New<T>(); }};
  return &info;
}

// In the body of every settings class: its class reference.
#define PWK_PROPERTIES_CLASS(T) \
  TPropertiesClass ClassType() const override { return PropertiesClassOf<T>(); }

// The settings base class; objects are made with New<T>() and live as owned objects
// (Free) unless switched to interface mode.
class TProperties : public TInterfacedPlugin {
 public:
  virtual TPropertiesClass ClassType() const { return PropertiesClassOf<TProperties>(); }

  // Writes nothing here.
  virtual bool SaveToDNFStream(TDNFStream& DNF);
  // A header-less DNF stream at the stream's position; F and V are put into the stream
  // object's header record for SaveToDNFStream to see, not stored.
  virtual bool SaveToStream(TStream& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion);
  virtual bool SaveToStream(const IPtr<IStream>& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion);
  // Reads nothing here.
  virtual bool LoadFromDNFStream(TDNFStream& DNF);
  virtual bool LoadFromStream(TStream& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion);
  virtual bool LoadFromStream(const IPtr<IStream>& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion);
  // The stream form as the binary value Key (a value name) of the open key.
  virtual bool SaveToRegistry(TRegistry& Registry, const std::string& Key, int32_t DNFFileFormat,
                              int32_t DNFFileFormatVersion);
  virtual bool LoadFromRegistry(TRegistry& Registry, const std::string& Key, int32_t DNFFileFormat,
                                int32_t DNFFileFormatVersion);
  // False here; a descendant that reads an older value layout overrides it.
  virtual bool ConvertFromRegistry(TRegistry& Registry, const std::string& Key, int32_t DNFFileFormat,
                                   int32_t DNFFileFormatVersion);
  // A new object of the same class with the same values; the caller owns it.
  virtual TProperties* Clone();
  // Back to what the class's constructor sets.
  virtual void DefaultValues();
  virtual bool CanConvertFrom(const std::string& APropertyClassName);
  // Takes over the values of another settings object (through the stream form); other
  // sources are ignored.
  void Assign(TObject* Source) override;

  // Opens Key under Root (creating it) and writes the object under its class name.
  bool SaveToRegistry(HKEY Root, const std::string& Key, int32_t DNFFileFormat, int32_t DNFFileFormatVersion);
};

class TPropertiesListItem : public TObject {
 public:
  TPropertiesListItem(std::string APropertiesOwnerClass, TProperties* AProperties, std::string ACategory,
                      bool AOwnsProperties)
      : PropertiesOwnerClass(std::move(APropertiesOwnerClass)),
        Properties(AProperties),
        Category(std::move(ACategory)),
        OwnsProperties(AOwnsProperties) {}
  ~TPropertiesListItem() override;

  // The name of the class that registered the entry.
  std::string PropertiesOwnerClass;
  TProperties* Properties;
  std::string Category;
  bool OwnsProperties;
};

// Settings objects of different classes under display categories, in insertion order.
class TPropertiesList : public TPlugin {
 public:
  ~TPropertiesList() override;

  virtual TPropertiesListItem* FindItemByClass(TPropertiesClass PropertiesClass);
  virtual TPropertiesListItem* FindItemByClassName(const std::string& Name);
  virtual TProperties* GetProperties(TPropertiesClass PropertiesClass);
  virtual TProperties* GetProperties(const std::string& PropertiesClassName);
  // Every object that answers the interface, in list order.
  virtual IPtr<IInterfaceList> GetProperties(const TGUID& GUID);
  virtual TProperties* AddProperties(const std::string& PropertiesOwnerClass, TPropertiesClass PropertiesClass,
                                     const std::string& Category, bool OwnsProperties);
  virtual void AddProperties(const std::string& PropertiesOwnerClass, TProperties* Properties,
                             const std::string& Category, bool OwnsProperties);
  virtual void RemoveProperties(TProperties* Properties);
  virtual void RemoveProperties(TPropertiesClass PropertiesClass);
  virtual void SetCategory(TPropertiesClass PropertiesClass, const std::string& Category);
  virtual void SetCategory(const std::string& PropertiesClassName, const std::string& Category);
  virtual void DefaultValues();
  using TPlugin::Assign;
  virtual void Assign(TPropertiesList& Source, bool ASynchron, bool Clear);
  virtual bool SaveToRegistry(const std::string& Key, int32_t DNFFileFormat, int32_t DNFFileFormatVersion,
                              HKEY RootKey);
  virtual bool LoadFromRegistry(const std::string& Key, int32_t DNFFileFormat, int32_t DNFFileFormatVersion,
                                HKEY RootKey);
  virtual bool SaveToStream(TDNFStream& DNFStream);
  virtual bool LoadFromStream(TDNFStream& DNFStream);
  virtual bool LoadFromFile(const std::string& FileName, int32_t DNFFileFormat, int32_t DNFFileFormatVersion);
  virtual bool SaveToFile(const std::string& FileName);

  // Orders the items by category, without regard to case.
  void Sort();
  TProperties* GetPropertiesItem(int32_t Index) const;
  int32_t GetCount() const { return int32_t(FList.size()); }
  TPropertiesListItem* Item(int32_t Index) const { return FList.at(size_t(Index)).get(); }

 private:
  std::vector<std::unique_ptr<TPropertiesListItem>> FList;
};

// The program-wide settings list.
class TProgramProperties : public TPropertiesList {};

// The program-wide list: the first plug-in object that is a TProgramProperties; nil when
// there is none (or no plug-in list).
TProgramProperties* GetProgramProperties();
// Creates the program-wide list and registers it with the plug-in list, unless an object
// of that class name is registered already. Answers the list in use.
TProgramProperties* InitializeProgramProperties();
// Frees the list created by InitializeProgramProperties.
void FinalizeProgramProperties();
