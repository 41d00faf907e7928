/*
 * Answers the program's identity questions and keeps the one default language of the process.
 * InitializeApplicationInfo empties the stored language and registers the info object under
 * HInstance; GetApplicationInfo and TryGetApplicationInfo then reach it through the interface
 * factory with the same HInstance. SetDefaultLanguage and DefaultLanguage share the stored text
 * and its mutex, and whether that text is empty decides between the language start-up and a plain
 * switch.
 */
#include "framework/App.Info.h"

#include <mutex>

#include "framework/FileTools.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/Language.Properties.Imp.h"
#include "framework/Registry.Tools.h"
#include "framework/TempFolders.h"

namespace {

// Guards the stored default language and makes each language switch one step.
std::mutex& LanguageLock() {
  static std::mutex m;
  return m;
}

std::string& StoredDefaultLanguage() {
  static std::string s;
  return s;
}

}  // namespace

void GetApplicationInfo(IPtr<IApplicationInfo>& Info) { GetInterfaceFactory()->CreateInterface(Info, HInstance); }

// Info is emptied before the factory is asked, so a missing factory leaves nil and not the
// caller's former object.
void TryGetApplicationInfo(IPtr<IApplicationInfo>& Info) {
  Info = nullptr;
  IPtr<IInterfaceFactory> factory = GetInterfaceFactory();
  if (factory) factory->TryCreateInterface(Info, HInstance);
}

std::string TPlenwickWorkerApplicationInfo::ApplicationCopyright() { return "Copyright (c) Dorneval. All rights reserved."; }

std::string TPlenwickWorkerApplicationInfo::HomePageURLWithoutHttp() { return LoadResString("www.dorneval.com"); }

std::string TPlenwickWorkerApplicationInfo::EMail() { return "support@dorneval.com"; }

std::string TPlenwickWorkerApplicationInfo::RegPath() {
  // With the constants of this class the key is \Software\Dorneval\PlenwickWorker\5-x86\.
  return "\\Software\\" + ApplicationCompany() + "\\" + ApplicationInternalName() + "\\" + MainMajorVersion() +
         "-x86\\";
}

// A relative path, Dorneval\PlenwickWorker5-x86\, in which the version follows the name directly
// and forms no level of its own as it does in RegPath.
std::string TPlenwickWorkerApplicationInfo::AppDataPath() {
  return ApplicationCompany() + "\\" + ApplicationInternalName() + MainMajorVersion() + "-x86" + "\\";
}

std::string TPlenwickWorkerApplicationInfo::TmpDataPath() {
  IPtr<ITempDir> temp;
  if (GetInterfaceFactory()->TryCreateInterface(temp, HInstance)) return temp->GetTempDir("", false);
  // Without the service the system temporary folder is the answer all the same.
  TTempDir fallback;
  return fallback.GetTempDir("", false);
}

std::string TPlenwickWorkerApplicationInfo::GetDocumentDir() {
  return CombinePath({GetUserProfileDir(), ApplicationTitle() + " " + MainMajorVersion()});
}

std::string TPlenwickWorkerApplicationInfo::DefaultLanguage() {
  std::lock_guard<std::mutex> lock(LanguageLock());
  return StoredDefaultLanguage();
}

std::string SetDefaultLanguage(const std::string& Code) {
  std::lock_guard<std::mutex> lock(LanguageLock());
  std::string old = StoredDefaultLanguage();
  StoredDefaultLanguage() = Code;
  // An empty text means that no language is stored, so the first call after
  // InitializeApplicationInfo takes the start-up branch.
  if (!old.empty()) {
    UseGettextLanguage(Code);
  } else {
    // The start-up asks the info object for the default language: it must not wait for
    // the lock held here, so it reads the stored text directly.
    StartLanguage(false, &Code);
  }
  return Code;
}

void InitializeApplicationInfo() {
  {
    std::lock_guard<std::mutex> lock(LanguageLock());
    StoredDefaultLanguage().clear();
  }
  RegisterSingletonByTypeInfo<IApplicationInfo>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TPlenwickWorkerApplicationInfo>())), HInstance);
}

void FinalizeApplicationInfo() {
  std::lock_guard<std::mutex> lock(LanguageLock());
  StoredDefaultLanguage().clear();
}
