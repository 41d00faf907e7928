// The process's one deferred start-up list.
//
// A unit that must register with a service not yet installed queues its registration:
//   if (InterfaceFactoryAssigned()) RegisterFoo();
//   else GetAfterInitialization()->AddProcedure(&RegisterFoo);
// The program's start-up does not run the list; actions still pending when the framework
// is finalised are freed unrun.
#pragma once

#include "framework/AfterInitializationInt.h"

// The list, created on first use.
void GetAfterInitialization(IPtr<IAfterInitialization>& List);
IPtr<IAfterInitialization> GetAfterInitialization();
// Frees the pending actions unrun and drops the list; a later GetAfterInitialization
// creates a new one.
void FinalizeAfterInitialization();
