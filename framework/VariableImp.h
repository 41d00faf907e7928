// The text variables: the base class of a variable, the process-wide variable list and
// the variable "filename".
//
// Start-up registers one TVariableList as the IVariableList singleton and one
// TISourceFileNameVariable in it. A pattern expansion that fetches names and then
// variables as one step brackets the calls with Lock/Unlock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/GUIDListInt.h"
#include "framework/VariableInt.h"

// A variable that applies to a context when some object of the context supports one of
// its categories (an interface GUID); a variable without categories applies to every
// context. Descendants give the names, the categories and the value.
class TVariable : public TCreateableObject, public IVariable {
 public:
  PWK_QUERY_INTERFACES(TCreateableObject, IVariable)

  // The value; the base yields ''.
  virtual void DoGetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info, std::string& Value);
  // The context test; VariableName is not used.
  virtual bool MatchesContext(const std::string& VariableName, const IPtr<IInterfaceList>& Info);
  // The interface GUIDs a context object must support; the base gives a new, empty list.
  virtual IPtr<IGUIDList> GetCategories();

  bool IsVariable(const std::string& VariableName, const IPtr<IInterfaceList>& Info) override;
  // The base gives a new, empty list that compares without regard to case.
  IPtr<IStringList> VariableNames(const IPtr<IInterfaceList>& Info) override;
  bool CanGetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info) override;
  bool GetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info, std::string& Value) override;
  TVariableResultType ResultType() override { return vrtString; }
  std::string Description(const std::string& /*VariableName*/) override { return {}; }
  bool DynamicNames() override { return false; }

  // The first object of Info (from index 0) that supports IID; False for a nil or empty
  // context or when none does.
  bool FindContextInterface(const IPtr<IInterfaceList>& Info, const TGUID& IID, IPtr<IInterface>& Intf);
  template <class I>
  bool FindContextInterface(const IPtr<IInterfaceList>& Info, IPtr<I>& Intf) {
    IPtr<IInterface> found;
    Intf = FindContextInterface(Info, I::IID, found) ? Supports<I>(found) : nullptr;
    return bool(Intf);
  }
};

class TVariableList : public TCreateableObject, public IVariableList {
 public:
  TVariableList();
  PWK_QUERY_INTERFACES(TCreateableObject, IVariableList)

  void RegisterVariable(const IPtr<IVariable>& Variable) override;
  void UnRegisterVariable(const IPtr<IVariable>& Variable) override;
  IPtr<IInterfaceList> GetVariables() override;
  IPtr<IStringList> GetVariableNames(const IPtr<IInterfaceList>& Info) override;
  IPtr<IVariable> GetVariable(const std::string& VariableName, const IPtr<IInterfaceList>& Info) override;
  void Lock() override { FLock.lock(); }
  void Unlock() override { FLock.unlock(); }

  // The static table is rebuilt at the next lookup.
  void InvalidateHash();

 private:
  using TNameTable = std::map<std::string, IPtr<IVariable>>;
  // Rebuilds the dynamic table for the context, and the static one when it is outdated.
  // Runs under FLock.
  void UpdateHash(const IPtr<IInterfaceList>& Info);
  // Enters the names of the variables whose DynamicNames equals Dynamic.
  static void FillTable(const std::vector<IPtr<IVariable>>& Source, bool Dynamic, const IPtr<IInterfaceList>& Info,
                        TNameTable& Table, IPtr<IStringList>& Names);

  std::vector<IPtr<IVariable>> FVariables;
  std::vector<IPtr<IVariable>> FDynamicVariables;
  TNameTable FHashedNames;         // folded name -> variable
  TNameTable FHashedDynamicNames;  // folded name -> variable
  IPtr<IStringList> FVariableNames;
  IPtr<IStringList> FDynamicNames;
  bool FHashUpdated = false;
  std::recursive_mutex FLock;
};

// The variable "filename": the first source file's name without folder and without its
// last extension ("Urlaub.2019.jpg" gives "Urlaub.2019"). It applies to a context that
// holds an IFilename object.
class TISourceFileNameVariable : public TVariable {
 public:
  void DoGetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info, std::string& Value) override;
  IPtr<IGUIDList> GetCategories() override;
  IPtr<IStringList> VariableNames(const IPtr<IInterfaceList>& Info) override;
};
