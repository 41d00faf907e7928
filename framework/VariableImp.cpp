/*
 * Resolves named variables to text, using a list of context objects that the caller passes along
 * as Info. TVariableList maps case-folded names to registered variables, and UpdateHash refreshes
 * those tables at the start of a lookup. The variable found is then asked through GetValue, which
 * checks the context before DoGetValue computes the text. Variables override VariableNames,
 * GetCategories and DoGetValue, as the source file name variable does. The list's tables and
 * registrations are guarded by FLock, which is taken again by nested calls on the same thread and
 * so must be recursive.
 */
#include "framework/VariableImp.h"

#include <algorithm>

#include "framework/FileNameInt.h"
#include "framework/FileTools.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/InterfacedLists.h"
#include "platform/PathCase.h"

namespace {

constexpr const char* SFilenameVariable = "filename";

IPtr<IStringList> NewNameList() { return IPtr<IStringList>(New<TInterfacedStringList>()); }

}  // namespace

// ---------------------------------------------------------------------------------------
// TVariable

void TVariable::DoGetValue(const std::string& /*VariableName*/, const IPtr<IInterfaceList>& /*Info*/,
                           std::string& Value) {
  Value.clear();
}

// One context object supporting one of the categories is enough. Without categories the variable
// fits any context, even a null Info; with categories a null Info never matches.
bool TVariable::MatchesContext(const std::string& /*VariableName*/, const IPtr<IInterfaceList>& Info) {
  IPtr<IGUIDList> categories = GetCategories();
  if (!categories || categories->Count() == 0) return true;
  if (!Info) return false;
  const int32_t categoryCount = categories->Count();
  for (int i = 0, n = Info->GetCount(); i < n; ++i) {
    IPtr<IInterface> item = Info->Get(i);
    if (!item) continue;
    for (int32_t c = 0; c < categoryCount; ++c) {
      IInterface* raw = nullptr;
      if (item->QueryInterface(categories->Get(c), &raw) == S_OK && raw) {
        // Only the presence of the interface matters here, so the reference QueryInterface added
        // is given back at once.
        raw->_Release();
        return true;
      }
    }
  }
  return false;
}

// A new empty list on each call, so an override can append its own IIDs to the result without
// affecting other variables.
IPtr<IGUIDList> TVariable::GetCategories() { return IPtr<IGUIDList>(New<TGUIDList>()); }

bool TVariable::IsVariable(const std::string& VariableName, const IPtr<IInterfaceList>& Info) {
  IPtr<IStringList> names = VariableNames(Info);
  if (!names) return false;
  for (int32_t i = 0, n = names->GetCount(); i < n; ++i)
    if (PathCase::SameText(names->Get(i), VariableName)) return true;
  return false;
}

IPtr<IStringList> TVariable::VariableNames(const IPtr<IInterfaceList>& /*Info*/) { return NewNameList(); }

bool TVariable::CanGetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info) {
  return MatchesContext(VariableName, Info);
}

// True means that the context fits, not that there is text: DoGetValue may still leave Value
// empty.
bool TVariable::GetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info, std::string& Value) {
  if (!CanGetValue(VariableName, Info)) {
    Value.clear();
    return false;
  }
  DoGetValue(VariableName, Info, Value);
  return true;
}

// The first object in list order that supports IID wins. Intf is null whenever the result is
// false.
bool TVariable::FindContextInterface(const IPtr<IInterfaceList>& Info, const TGUID& IID, IPtr<IInterface>& Intf) {
  Intf = nullptr;
  if (!Info) return false;
  for (int i = 0, n = Info->GetCount(); i < n; ++i) {
    IPtr<IInterface> item = Info->Get(i);
    if (!item) continue;
    IInterface* raw = nullptr;
    if (item->QueryInterface(IID, &raw) == S_OK && raw) {
      // Attach takes over the reference QueryInterface added; counting it once more would leak the
      // object.
      Intf = IPtr<IInterface>::Attach(raw);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// TVariableList

TVariableList::TVariableList() : FVariableNames(NewNameList()), FDynamicNames(NewNameList()) {}

void TVariableList::InvalidateHash() {
  std::lock_guard lock(FLock);
  FHashUpdated = false;
}

void TVariableList::RegisterVariable(const IPtr<IVariable>& Variable) {
  if (!Variable) return;
  std::lock_guard lock(FLock);
  // Locks FLock a second time on this thread, which a plain mutex would not survive.
  InvalidateHash();
  FVariables.push_back(Variable);
  // A variable with dynamic names stands in both lists; FillTable skips it when it fills the
  // static table.
  if (Variable->DynamicNames()) FDynamicVariables.push_back(Variable);
}

void TVariableList::UnRegisterVariable(const IPtr<IVariable>& Variable) {
  std::lock_guard lock(FLock);
  // Removes one registration. A variable registered twice stays in use until it is unregistered a
  // second time.
  auto it = std::find(FVariables.begin(), FVariables.end(), Variable);
  if (it == FVariables.end()) return;
  FVariables.erase(it);
  auto dyn = std::find(FDynamicVariables.begin(), FDynamicVariables.end(), Variable);
  if (dyn != FDynamicVariables.end()) FDynamicVariables.erase(dyn);
  InvalidateHash();
}

// When two variables offer the same name, the later one in Source overwrites the table entry, so
// the last registration answers the lookup.
void TVariableList::FillTable(const std::vector<IPtr<IVariable>>& Source, bool Dynamic,
                              const IPtr<IInterfaceList>& Info, TNameTable& Table, IPtr<IStringList>& Names) {
  // New objects rather than cleared ones: a name list handed out earlier stays as it was.
  Table.clear();
  Names = NewNameList();
  for (const IPtr<IVariable>& variable : Source) {
    if (variable->DynamicNames() != Dynamic) continue;
    IPtr<IStringList> names = variable->VariableNames(Info);
    if (!names) continue;
    for (int32_t i = 0, n = names->GetCount(); i < n; ++i) {
      std::string name = names->Get(i);
      Table[PathCase::FoldCase(name)] = variable;
      Names->Add(name);
    }
  }
}

// Dynamic names may differ with Info, so they are collected anew on each call. Static names are
// collected only after a registration change, with the Info of whichever call comes first, so they
// must not depend on it.
void TVariableList::UpdateHash(const IPtr<IInterfaceList>& Info) {
  std::lock_guard lock(FLock);
  FillTable(FDynamicVariables, true, Info, FHashedDynamicNames, FDynamicNames);
  if (!FHashUpdated) {
    FillTable(FVariables, false, Info, FHashedNames, FVariableNames);
    FHashUpdated = true;
  }
}

IPtr<IInterfaceList> TVariableList::GetVariables() {
  IPtr<IInterfaceList> result(New<TInterfaceList<IInterface>>());
  std::lock_guard lock(FLock);
  // Walks names rather than variables: one that offers two names is added twice. The table is as
  // the last UpdateHash left it.
  for (const auto& [name, variable] : FHashedNames) result->Add(IPtr<IInterface>(ToIInterface(variable.get())));
  return result;
}

IPtr<IStringList> TVariableList::GetVariableNames(const IPtr<IInterfaceList>& Info) {
  std::lock_guard lock(FLock);
  UpdateHash(Info);
  // Without dynamic names the caller gets the shared list itself, not a copy, and must not change
  // it.
  if (FHashedDynamicNames.empty()) return FVariableNames;
  IPtr<IStringList> result = NewNameList();
  result->Add(FVariableNames.get());
  result->Add(FDynamicNames.get());
  return result;
}

IPtr<IVariable> TVariableList::GetVariable(const std::string& VariableName, const IPtr<IInterfaceList>& Info) {
  // The whole lookup runs under the lock: a rebuild by another thread must not change
  // the tables while they are read.
  std::lock_guard lock(FLock);
  UpdateHash(Info);
  const std::string key = PathCase::FoldCase(VariableName);
  // Dynamic names are searched first, so they hide a static variable of the same name.
  auto dyn = FHashedDynamicNames.find(key);
  if (dyn != FHashedDynamicNames.end()) return dyn->second;
  auto stat = FHashedNames.find(key);
  return stat != FHashedNames.end() ? stat->second : nullptr;
}

// ---------------------------------------------------------------------------------------
// TISourceFileNameVariable

IPtr<IStringList> TISourceFileNameVariable::VariableNames(const IPtr<IInterfaceList>& Info) {
  IPtr<IStringList> names = TVariable::VariableNames(Info);
  names->Add(SFilenameVariable);
  return names;
}

IPtr<IGUIDList> TISourceFileNameVariable::GetCategories() {
  IPtr<IGUIDList> categories = TVariable::GetCategories();
  // Makes CanGetValue fail unless some context object offers IFilename.
  categories->Add(IFilename::IID);
  return categories;
}

void TISourceFileNameVariable::DoGetValue(const std::string& /*VariableName*/, const IPtr<IInterfaceList>& Info,
                                          std::string& Value) {
  Value.clear();
  IPtr<IFilename> filename;
  if (!FindContextInterface(Info, filename)) return;
  IPtr<IStringList> files = filename->GetAllFilenames();
  if (!files || files->GetCount() == 0) return;
  // Only the first file counts: "C:\Bilder\foto.jpg" loses its folders up to the last separator at
  // index 9, leaving "foto.jpg", and then its extension from index 4, giving "foto".
  std::string name = files->Get(0);
  // A '\' in a name from outside separates folders as '/' does.
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // Leading dots are part of the name: ".hidden" is a name, not an extension.
  size_t dot = FileExtensionDot(name);
  if (dot != std::string::npos) name.erase(dot);
  Value = std::move(name);
}
