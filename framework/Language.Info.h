// How an application's texts are localised: its default language and gettext domain.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"

struct ILanguageInfo : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DC6A5D48-6D8E-4C5B-A8D5-E2A6C851A7F6}");
  virtual std::string DefaultLanguage() = 0;
  virtual bool AllowMultilanguage() = 0;
  virtual std::string GetLanguageChangeInfo() = 0;
  virtual std::string GetLanguageDownloadURL() = 0;
  virtual bool MoreLanguagesAvailable() = 0;
  // The gettext domain of the application's own texts.
  virtual std::string GetDomainFile() = 0;
};
