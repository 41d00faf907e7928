// The worker's application info: the IApplicationInfo singleton with its constant
// answers, the documents folder, and the default language that "setLanguage" changes.
#pragma once

#include <string>

#include "framework/ApplicationInfoInt.h"
#include "framework/Language.Info.h"

struct IPlenwickApplicationInfo : virtual IApplicationInfo {
  PWK_INTERFACE(IApplicationInfo, "{5E171F59-5F99-49CA-AA12-62B73BF53F48}");
  // <user profile>/Plenwick 5, without a trailing delimiter.
  virtual std::string GetDocumentDir() = 0;
  virtual std::string GetDocumentExt() = 0;
};

class TPlenwickWorkerApplicationInfo : public TInterfacedObject, public IPlenwickApplicationInfo, public ILanguageInfo {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IPlenwickApplicationInfo, ILanguageInfo)

  std::string ApplicationCompany() override { return "Dorneval"; }
  std::string ApplicationTitle() override { return "Plenwick"; }
  std::string ApplicationCopyright() override;
  std::string HomePageURL() override { return "http://" + HomePageURLWithoutHttp(); }
  std::string HomePageURLWithoutHttp() override;
  std::string MainMajorVersion() override { return "5"; }
  std::string MajorVersion() override { return MainMajorVersion() + ".0"; }
  std::string MinorVersion() override { return ".04"; }
  std::string Version() override { return MajorVersion() + MinorVersion(); }
  std::string RegPath() override;
  std::string AppDataPath() override;
  std::string TmpDataPath() override;
  std::string HelpFile() override { return "plenwick_.chm"; }
  std::string LogoFilename() override { return "Plenwick.jpg"; }
  std::string ApplicationInternalName() override { return "PlenwickWorker"; }
  std::string EMail() override;
  std::string PluginDir() override { return {}; }

  std::string GetDocumentDir() override;
  std::string GetDocumentExt() override { return ".pwk"; }

  std::string DefaultLanguage() override;
  bool AllowMultilanguage() override { return false; }
  std::string GetLanguageChangeInfo() override { return {}; }
  std::string GetLanguageDownloadURL() override { return {}; }
  bool MoreLanguagesAvailable() override { return false; }
  std::string GetDomainFile() override { return "default"; }
};

// Stores Code as the default language and switches the program's language: the first
// call of the process runs the language start-up, later calls switch gettext to Code at
// once. Calls from several threads are served one at a time. Returns Code.
std::string SetDefaultLanguage(const std::string& Code);

// Registers the info object as the IApplicationInfo singleton of the program module and
// clears the stored default language; the finalisation clears it again.
void InitializeApplicationInfo();
void FinalizeApplicationInfo();
