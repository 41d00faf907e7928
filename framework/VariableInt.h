// Text variables: named values that a pattern such as "%filename%" refers to, and the
// process-wide list that tells which names exist for a context and which variable
// answers a name.
//
// The context of every call (Info) is a list of the objects a value may be computed
// from, for example the effect that carries the source file names; nil counts as an
// empty context. Names are found without regard to case.
#pragma once

#include <cstdint>
#include <string>

#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"

enum class TVariableResultType : uint8_t { vrtString, vrtDateTime };
inline constexpr TVariableResultType vrtString = TVariableResultType::vrtString;
inline constexpr TVariableResultType vrtDateTime = TVariableResultType::vrtDateTime;

struct IVariable : virtual IInterface {
  PWK_INTERFACE(IInterface, "{AFB5A2E1-480E-49BA-B614-7CBA036ADB7B}");
  // Whether VariableNames(Info) holds the name (letter case ignored).
  virtual bool IsVariable(const std::string& VariableName, const IPtr<IInterfaceList>& Info) = 0;
  // The names this variable answers to in the context, as the variable spells them.
  virtual IPtr<IStringList> VariableNames(const IPtr<IInterfaceList>& Info) = 0;
  // Whether the names depend on the context.
  virtual bool DynamicNames() = 0;
  virtual bool CanGetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info) = 0;
  // The value when CanGetValue; otherwise False and ''.
  virtual bool GetValue(const std::string& VariableName, const IPtr<IInterfaceList>& Info, std::string& Value) = 0;
  virtual TVariableResultType ResultType() = 0;
  virtual std::string Description(const std::string& VariableName) = 0;
};

struct IVariableList1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{891FCAD2-E524-4ACF-9CF9-70AC1FFE3FF2}");
  // Appends the variable (nil is ignored); the same variable twice is held twice.
  virtual void RegisterVariable(const IPtr<IVariable>& Variable) = 0;
  // Removes its first registration; a variable never registered changes nothing.
  virtual void UnRegisterVariable(const IPtr<IVariable>& Variable) = 0;
  // The variables of the static name table as the last lookup built it, one entry per
  // name (a variable with two names is listed twice); empty before the first lookup.
  virtual IPtr<IInterfaceList> GetVariables() = 0;
  // The static names followed by the context's dynamic names. Without dynamic names the
  // list is the one the static table keeps: a later rebuild makes a new one and leaves it
  // as it is.
  virtual IPtr<IStringList> GetVariableNames(const IPtr<IInterfaceList>& Info) = 0;
  // The variable that answers the name: a dynamic one first, else the static one
  // registered last; nil when none does.
  virtual IPtr<IVariable> GetVariable(const std::string& VariableName, const IPtr<IInterfaceList>& Info) = 0;
};

struct IVariableList : virtual IVariableList1 {
  PWK_INTERFACE(IVariableList1, "{2080F3A6-CB53-4A7F-A329-8BD793B15852}");
  // Brackets several calls into one step; re-entrant for the thread that holds it.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};
