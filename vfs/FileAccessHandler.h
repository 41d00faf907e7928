// The base of the handlers in the file-access chain, and their class references.
#pragma once

#include <string>
#include <typeinfo>

#include "framework/InterfaceImp.h"
#include "vfs/FileAccessInt.h"

// A handler of the chain. It lives as an owned object of the file-access service.
class TFileAccessHandler : public TSwitchableReference {
 public:
  // Whether names of this form are the handler's.
  virtual bool CanHandle(const std::string& FileName) = 0;
  // A new stream the caller owns, or nullptr.
  virtual TStream* GetFile(const std::string& FileName, PFileAccessOptions Options) = 0;
  virtual bool FileExists(const std::string& FileName, PFileAccessOptions Options) = 0;
};

// A class reference of a handler: its class name and its parameterless constructor.
struct TFileAccessHandlerClass {
  std::string Name;
  TFileAccessHandler* (*Create)();
};

// The class name as declared (namespaces left out).
std::string FileAccessHandlerClassName(const std::type_info& Type);

template <class T>
TFileAccessHandlerClassRef FileAccessHandlerClass() {
  static const TFileAccessHandlerClass c{FileAccessHandlerClassName(typeid(T)),
                                         []() -> TFileAccessHandler* { return New<T>(); }};
  return &c;
}
