/*
 * Stores settings objects in streams, registry values and files, and keeps lists of them with an
 * owner and a category. An object reads and writes itself through LoadFromDNFStream and
 * SaveToDNFStream; the other routes put a stream, a registry value or a file around that pair, and
 * Assign, Clone and DefaultValues copy by way of it too. A list writes each object as a chunk that
 * begins with its class name, so loading finds the object by name and jumps over chunks it has no
 * object for. One program-wide list is made on request and offered as a plug-in.
 */
#include "framework/Properties.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

#include "framework/AsciiCase.h"
#include "framework/Classes.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/StreamImp.h"

namespace properties_detail {

std::string ClassNameOfType(const std::type_info& Type) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. When it fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : Type.name();
  size_t angle = name.find('<');
  // Searches backwards from the first '<', so a "::" inside template arguments does not count:
  // "a::TFoo<b::TBar>" becomes "TFoo<b::TBar>".
  size_t scope = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (scope != std::string::npos) name.erase(0, scope + 2);
  return name;
}

}  // namespace properties_detail

namespace {

// Runs Work on a DNF stream object and frees it, also when Work raises.
template <class F>
bool WithDNF(TDNFStream* DNF, F Work) {
  bool result = false;
  try {
    result = Work(*DNF);
  } catch (...) {
    try {
      // An error from Free is swallowed here, so that the caller gets the first exception and not
      // a later one.
      DNF->Free();
    } catch (...) {
    }
    throw;
  }
  // Outside the try block, so an error while closing reaches the caller, and the object is not
  // freed a second time. The callers turn it into false.
  DNF->Free();
  return result;
}

}  // namespace

// ---- TProperties ---------------------------------------------------------------------------

bool TProperties::SaveToDNFStream(TDNFStream& /*DNF*/) { return true; }

// The base versions store nothing and still answer true, so a class without data of its own does
// not spoil the result of a whole list.
bool TProperties::LoadFromDNFStream(TDNFStream& /*DNF*/) { return true; }

bool TProperties::SaveToStream(TStream& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion) {
  try {
    TDNFStream* dnf = New<TDNFStream>(&Stream, ssSimpleStream);
    dnf->Header.Format = DNFFileFormat;
    dnf->Header.FileFormatVersion = DNFFileFormatVersion;
    // An exception turns into false; nothing here takes back what was already written to Stream.
    return WithDNF(dnf, [this](TDNFStream& d) { return SaveToDNFStream(d); });
  } catch (...) {
    return false;
  }
}

bool TProperties::SaveToStream(const IPtr<IStream>& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion) {
  if (!Stream) return false;
  // The wrapper lives only for this call. That is long enough, because the TStream overload frees
  // its DNF object before it returns.
  TIStreamWrapper wrapper(Stream);
  return SaveToStream(static_cast<TStream&>(wrapper), DNFFileFormat, DNFFileFormatVersion);
}

// The caller places Stream at the start of the data first; Assign and LoadFromRegistry go back to
// 0 for that. After a failure the object keeps whatever LoadFromDNFStream had set by then.
bool TProperties::LoadFromStream(TStream& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion) {
  try {
    TDNFStream* dnf = New<TDNFStream>(&Stream, ssSimpleStream);
    dnf->Header.Format = DNFFileFormat;
    dnf->Header.FileFormatVersion = DNFFileFormatVersion;
    return WithDNF(dnf, [this](TDNFStream& d) { return LoadFromDNFStream(d); });
  } catch (...) {
    return false;
  }
}

bool TProperties::LoadFromStream(const IPtr<IStream>& Stream, int32_t DNFFileFormat, int32_t DNFFileFormatVersion) {
  if (!Stream) return false;
  TIStreamWrapper wrapper(Stream);
  return LoadFromStream(static_cast<TStream&>(wrapper), DNFFileFormat, DNFFileFormatVersion);
}

bool TProperties::SaveToRegistry(TRegistry& Registry, const std::string& Key, int32_t DNFFileFormat,
                                 int32_t DNFFileFormatVersion) {
  try {
    TMemoryStream ms;
    // Goes to memory first, so a failed save leaves the previous registry value untouched. Key is
    // the name of a value within the key that Registry has open.
    bool result = SaveToStream(ms, DNFFileFormat, DNFFileFormatVersion);
    if (result) Registry.WriteBinaryData(Key, ms.Memory(), int32_t(ms.GetSize()));
    return result;
  } catch (...) {
    return false;
  }
}

bool TProperties::LoadFromRegistry(TRegistry& Registry, const std::string& Key, int32_t DNFFileFormat,
                                   int32_t DNFFileFormatVersion) {
  try {
    int32_t size = Registry.GetDataSize(Key);
    // A value without data counts as a failed load, and the object keeps its present settings.
    if (size <= 0) return false;
    TMemoryStream ms;
    ms.SetSize(size);
    int32_t got = Registry.ReadBinaryData(Key, ms.Memory(), size);
    // Cut to the bytes really read, so the loader does not run into an unfilled rest.
    ms.SetSize(got);
    ms.SetPosition(0);
    return LoadFromStream(ms, DNFFileFormat, DNFFileFormatVersion);
  } catch (...) {
    return false;
  }
}

bool TProperties::ConvertFromRegistry(TRegistry& /*Registry*/, const std::string& /*Key*/, int32_t /*DNFFileFormat*/,
                                      int32_t /*DNFFileFormatVersion*/) {
  // False tells the list's LoadFromRegistry that nothing was converted, so it keeps the old value.
  return false;
}

TProperties* TProperties::Clone() {
  // Made through the object's own class, so a derived object yields a copy of the derived type.
  // The caller owns the copy.
  TProperties* copy = ClassType()->Create();
  try {
    copy->Assign(this);
  } catch (...) {
    copy->Free();
    throw;
  }
  return copy;
}

void TProperties::DefaultValues() {
  // A fresh object carries the values its constructor sets. They come over through Assign, so with
  // the stream-based Assign below, a field that the class does not write to its stream keeps its
  // present value.
  TProperties* fresh = ClassType()->Create();
  try {
    Assign(fresh);
  } catch (...) {
    fresh->Free();
    throw;
  }
  fresh->Free();
}

bool TProperties::CanConvertFrom(const std::string& /*APropertyClassName*/) { return false; }

void TProperties::Assign(TObject* Source) {
  auto* src = dynamic_cast<TProperties*>(Source);
  // Null or an object of a foreign type leaves everything as it is, without an error.
  if (!src) return;
  TMemoryStream ms;
  // The same format numbers, 0 and 0, serve for writing and reading. Failures raise nothing here,
  // as both calls answer with a result that is not looked at.
  src->SaveToStream(ms, 0, 0);
  ms.SetPosition(0);
  LoadFromStream(ms, 0, 0);
}

bool TProperties::SaveToRegistry(HKEY Root, const std::string& Key, int32_t DNFFileFormat,
                                 int32_t DNFFileFormatVersion) {
  TRegistry reg(Root);
  // Key is the path of a registry key here. The value inside it is named after the class, which is
  // the name the list's LoadFromRegistry looks for.
  if (!reg.OpenKey(Key, true)) return false;
  return SaveToRegistry(reg, ClassName(), DNFFileFormat, DNFFileFormatVersion);
}

// ---- TPropertiesListItem -------------------------------------------------------------------

TPropertiesListItem::~TPropertiesListItem() {
  if (OwnsProperties && Properties) {
    // An exception that leaves a destructor ends the program, so a refused Free is dealt with
    // here.
    try {
      Properties->Free();
    } catch (...) {
      // Still referenced elsewhere: it then lives on by those references.
      Properties->SetActAsInterface(true);
    }
  }
}

// ---- TPropertiesList -----------------------------------------------------------------------

TPropertiesList::~TPropertiesList() { FList.clear(); }

TPropertiesListItem* TPropertiesList::FindItemByClass(TPropertiesClass PropertiesClass) {
  if (!PropertiesClass) return nullptr;
  for (auto& item : FList) {
    if (!item->Properties) continue;
    const TProperties& obj = *item->Properties;
    // Compares the exact class: an object of a derived class does not match its base. The first
    // match wins, so a second entry of the same class is not reached.
    if (typeid(obj) == *PropertiesClass->Type) return item.get();
  }
  return nullptr;
}

TPropertiesListItem* TPropertiesList::FindItemByClassName(const std::string& Name) {
  // Compares without regard to ASCII case, so a name still matches when it is stored with other
  // capitals.
  std::string folded = LowerAscii(Name);
  for (auto& item : FList)
    if (item->Properties && LowerAscii(item->Properties->ClassName()) == folded) return item.get();
  return nullptr;
}

TProperties* TPropertiesList::GetProperties(TPropertiesClass PropertiesClass) {
  TPropertiesListItem* item = FindItemByClass(PropertiesClass);
  return item ? item->Properties : nullptr;
}

TProperties* TPropertiesList::GetProperties(const std::string& PropertiesClassName) {
  TPropertiesListItem* item = FindItemByClassName(PropertiesClassName);
  return item ? item->Properties : nullptr;
}

IPtr<IInterfaceList> TPropertiesList::GetProperties(const TGUID& GUID) {
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  for (auto& item : FList) {
    if (!item->Properties) continue;
    IInterface* raw = nullptr;
    if (item->Properties->QueryInterface(GUID, &raw) == S_OK && raw) {
      // QueryInterface hands out a pointer that is already counted. Attach takes that count over;
      // counting again would keep the object alive for good.
      IPtr<IInterface> found = IPtr<IInterface>::Attach(raw);
      list->Add(found);
    }
  }
  // Objects without the interface are passed over, so the result may be an empty list, but not
  // null.
  return list;
}

TProperties* TPropertiesList::AddProperties(const std::string& PropertiesOwnerClass, TPropertiesClass PropertiesClass,
                                            const std::string& Category, bool OwnsProperties) {
  TProperties* obj = PropertiesClass->Create();
  // Adds an entry even when one of this class exists, so a caller who wants one per class asks
  // GetProperties first, as Assign does.
  FList.push_back(std::make_unique<TPropertiesListItem>(PropertiesOwnerClass, obj, Category, OwnsProperties));
  return obj;
}

void TPropertiesList::AddProperties(const std::string& PropertiesOwnerClass, TProperties* Properties,
                                    const std::string& Category, bool OwnsProperties) {
  // The same owner, object and ownership only get the new category, so adding an object again does
  // not list it twice.
  for (auto& item : FList)
    if (item->PropertiesOwnerClass == PropertiesOwnerClass && item->Properties == Properties &&
        item->OwnsProperties == OwnsProperties) {
      item->Category = Category;
      return;
    }
  FList.push_back(std::make_unique<TPropertiesListItem>(PropertiesOwnerClass, Properties, Category, OwnsProperties));
}

void TPropertiesList::RemoveProperties(TPropertiesClass PropertiesClass) {
  TPropertiesListItem* item = FindItemByClass(PropertiesClass);
  if (!item) return;
  for (auto it = FList.begin(); it != FList.end(); ++it)
    if (it->get() == item) {
      // Erasing the entry also frees an owned object. The iterator is invalid afterwards, so the
      // loop ends at once; later entries of the class stay.
      FList.erase(it);
      return;
    }
}

void TPropertiesList::RemoveProperties(TProperties* Properties) {
  if (Properties) RemoveProperties(Properties->ClassType());
}

void TPropertiesList::SetCategory(TPropertiesClass PropertiesClass, const std::string& Category) {
  if (TPropertiesListItem* item = FindItemByClass(PropertiesClass)) item->Category = Category;
}

void TPropertiesList::SetCategory(const std::string& PropertiesClassName, const std::string& Category) {
  if (TPropertiesListItem* item = FindItemByClassName(PropertiesClassName)) item->Category = Category;
}

void TPropertiesList::DefaultValues() {
  for (auto& item : FList)
    if (item->Properties) item->Properties->DefaultValues();
}

void TPropertiesList::Assign(TPropertiesList& Source, bool ASynchron, bool Clear) {
  // Clearing the list would otherwise empty the source as well.
  if (&Source == this) return;
  // Empties the list only when both flags are set. Otherwise entries that Source does not have
  // stay.
  if (Clear && ASynchron) FList.clear();
  for (int32_t i = 0; i < Source.GetCount(); ++i) {
    try {
      TPropertiesListItem* src = Source.Item(i);
      if (!src->Properties) continue;
      TProperties* own = GetProperties(src->Properties->ClassType());
      // A class missing here gets an object of its own, owned by this list, with owner name and
      // category taken from the source. An entry that already exists keeps its category.
      if (!own) own = AddProperties(src->PropertiesOwnerClass, src->Properties->ClassType(), src->Category, true);
      own->Assign(src->Properties);
    } catch (...) {
      // The next item.
    }
  }
}

bool TPropertiesList::SaveToRegistry(const std::string& Key, int32_t DNFFileFormat, int32_t DNFFileFormatVersion,
                                     HKEY RootKey) {
  try {
    TRegistry reg(RootKey);
    if (!reg.OpenKey(Key, true)) return false;
    for (auto& item : FList)
      if (item->Properties)
        item->Properties->SaveToRegistry(reg, item->Properties->ClassName(), DNFFileFormat, DNFFileFormatVersion);
    // True says that the key was opened and the loop came to its end; the results of the single
    // objects do not enter into it.
    return true;
  } catch (...) {
    return false;
  }
}

bool TPropertiesList::LoadFromRegistry(const std::string& Key, int32_t DNFFileFormat, int32_t DNFFileFormatVersion,
                                       HKEY RootKey) {
  try {
    TRegistry reg(RootKey);
    if (!reg.OpenKey(Key, false)) return false;
    // All names are read before the loop, so deleting values inside it does not upset the walk.
    std::vector<std::string> names = reg.GetValueNames();
    auto hasName = [&names](const std::string& n) {
      std::string f = LowerAscii(n);
      for (const std::string& x : names)
        if (LowerAscii(x) == f) return true;
      return false;
    };
    for (const std::string& name : names) {
      TProperties* converter = nullptr;
      // Looks for an object that accepts the data of an older class name. This goes before the
      // direct match, so a value that can be converted is not loaded as it stands.
      for (auto& item : FList)
        if (item->Properties && item->Properties->CanConvertFrom(name)) {
          converter = item->Properties;
          break;
        }
      if (converter) {
        // If the converter's own value exists too, it is the newer one, and the old value is
        // deleted unread. Otherwise the old value is converted and deleted only on success, so a
        // failed conversion can be tried again at the next load.
        if (hasName(converter->ClassName()))
          reg.DeleteValue(name);
        else if (converter->ConvertFromRegistry(reg, name, DNFFileFormat, DNFFileFormatVersion))
          reg.DeleteValue(name);
        continue;
      }
      // Values that no object claims stay in the registry untouched.
      if (TProperties* obj = GetProperties(name))
        obj->LoadFromRegistry(reg, obj->ClassName(), DNFFileFormat, DNFFileFormatVersion);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TPropertiesList::SaveToStream(TDNFStream& DNF) {
  bool result = true;
  for (auto& item : FList) {
    bool ok = false;
    try {
      // The length is not known yet, so a placeholder holds the room and the real header is
      // written over it further down.
      int64_t start = DNF.WriteDummyChunkHeader();
      DNF.WriteString(item->Properties->ClassName());
      DNF.BeginSubChunk(0);
      try {
        ok = item->Properties->SaveToDNFStream(DNF);
      } catch (...) {
        // Caught right here so that the sub-chunk is still closed and the header still written;
        // the chunks that follow then stay readable.
        ok = false;
      }
      DNF.EndSubChunk();
      int64_t end = DNF.Position();
      DNF.SetPosition(start);
      // The length covers the header too: a chunk that starts at 100 and ends at 180 gets 80, and
      // LoadFromStream goes from 100 to 100 + 80.
      DNF.WriteChunkHeader(PropertiesChunkType, end - start);
      DNF.WriteChunk();
      DNF.SetPosition(end);
    } catch (...) {
      ok = false;
    }
    // One failure makes the answer false, but the remaining objects are still saved.
    result = result && ok;
  }
  return result;
}

bool TPropertiesList::LoadFromStream(TDNFStream& DNF) {
  bool result = true;
  for (int32_t i = 0; i < DNF.Header.NumChunks; ++i) {
    // Taken before the header is read, because the chunk's length counts from there.
    int64_t pos = DNF.Position();
    TDNFChunkHeader header;
    DNF.ReadChunkHeader(header);
    bool ok = true;
    if (header.Type_ == PropertiesChunkType) {
      try {
        std::string className = DNF.ReadString();
        // A class name without an object in this list is no error: the chunk is passed over and ok
        // stays true.
        if (TProperties* obj = GetProperties(className)) {
          DNF.BeginReadSubChunk();
          try {
            ok = obj->LoadFromDNFStream(DNF);
          } catch (...) {
            // Leaves the sub-chunk on the error path too, before the outer handler marks the chunk
            // as failed.
            DNF.SkipSubChunk();
            throw;
          }
          DNF.SkipSubChunk();
        }
      } catch (...) {
        ok = false;
      }
    }
    // Goes to the next chunk by its length, however much or little the object has read, so one bad
    // chunk does not shift the others.
    DNF.SetPosition(pos + header.Length);
    result = result && ok;
  }
  return result;
}

bool TPropertiesList::LoadFromFile(const std::string& FileName, int32_t DNFFileFormat, int32_t DNFFileFormatVersion) {
  try {
    TDNFStream* dnf = New<TDNFFile>(FileName, ssStreamOpenRead);
    // 0 keeps the value that the header already holds.
    if (DNFFileFormat != 0) dnf->Header.Format = DNFFileFormat;
    if (DNFFileFormatVersion != 0) dnf->Header.FileFormatVersion = DNFFileFormatVersion;
    return WithDNF(dnf, [this](TDNFStream& d) { return LoadFromStream(d); });
  } catch (...) {
    return false;
  }
}

bool TPropertiesList::SaveToFile(const std::string& FileName) {
  try {
    TDNFStream* dnf = New<TDNFFile>(FileName, ssStreamCreate);
    dnf->Header.Format = PropertiesFileFormat;
    dnf->Header.FileFormatVersion = PropertiesFileFormatVersion;
    return WithDNF(dnf, [this](TDNFStream& d) { return SaveToStream(d); });
  } catch (...) {
    return false;
  }
}

void TPropertiesList::Sort() {
  // Stable, so entries of one category keep their order. That matters to the searches, which take
  // the first match.
  std::stable_sort(FList.begin(), FList.end(), [](const auto& a, const auto& b) {
    return CompareStringsNoCase(a->Category, b->Category) < 0;
  });
}

TProperties* TPropertiesList::GetPropertiesItem(int32_t Index) const {
  // An index out of range raises EListError. A valid index can still give null, for an entry
  // without an object.
  if (Index < 0 || Index >= GetCount()) throw EListError(Format(RTLConsts::SListIndexError, Index));
  return FList[size_t(Index)]->Properties;
}

// ---- The program-wide list -------------------------------------------------------------------

namespace {
TProgramProperties* GProgramProperties = nullptr;
}

// Asks the plug-in list, so the answer can be null as long as no such list is registered.
TProgramProperties* GetProgramProperties() { return FindPlugin<TProgramProperties>(); }

TProgramProperties* InitializeProgramProperties() {
  // Made at the first call only; later calls find the pointer set and register nothing again.
  if (!GProgramProperties) {
    GProgramProperties = New<TProgramProperties>();
    try {
      RegisterObjectPlugin(GProgramProperties);
    } catch (...) {
      // No plug-in list: the list is still the program's, found through this unit.
    }
  }
  TProgramProperties* found = GetProgramProperties();
  // A registered list goes first; the one made here serves when the plug-in search finds none.
  return found ? found : GProgramProperties;
}

// Clears the pointer as well, so a later InitializeProgramProperties makes a new list.
void FinalizeProgramProperties() { FreeAndNil(GProgramProperties); }
