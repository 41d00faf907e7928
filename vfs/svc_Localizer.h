// The localizer services: translate toolbox preset captions through their own gettext
// domains, collect the captions with translator comments, and write them as gettext
// translation templates (.pot). They live beside the virtual file system because they
// read comment files and name sources through it.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"

struct IsvcLocalizer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{E8629963-845E-4E60-AF72-ECC1DD4ECC1C}");
  virtual std::string Translate(const IPtr<IInterface>& Item, const std::string& Key, const std::string& Default) = 0;
  virtual void Translate(const IPtr<IInterface>& Item) = 0;
  virtual void AddEntry(const IPtr<IInterface>& Item, const std::string& Key, const std::string& Value) = 0;
  virtual void AddDefaultEntries(const IPtr<IInterface>& Item) = 0;
};

struct IsvcFileBasedLocalizer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1F155B28-4DEC-4B2F-B9A5-5CD6D5A0FA6F}");
  virtual void SaveToFile(const std::string& FileName) = 0;
  virtual std::string GetDefaultFileName() = 0;
  virtual std::string ReadCommentFile(const std::string& AbsoluteFilename) = 0;
};
