#include "framework/App.Global.h"

#include <system_error>

#include "framework/FileTools.h"
#include "framework/InterfaceFactory.h"
#include "framework/OSError.h"
#include "framework/TempFolders.h"
#include "platform/NamedMutex.h"

namespace {

// The presets root of the effects framework ("app://presets/").
constexpr const char* SPresetsRootURI = "app://presets/";
constexpr const char* SProductTempDir = "dn_pwk";
constexpr const char* SProcessRootDir = "proc";
constexpr const char* SFileSystemLock = "dn_pwk_fslock";
constexpr TResourceString SInvalidProcessName{"Ungültiger Name im Prozessspeicher: \"%s\""};

// The lock object lives from first use to the end of the process.
PlatformSync::TNamedMutex& FileSystemLock() {
  static auto* lock = new PlatformSync::TNamedMutex(SFileSystemLock);
  return *lock;
}

std::string Printable(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (c == '\0') c = '?';
  return text;
}

}  // namespace

const std::string ShippedBooksURI = std::string(SPresetsRootURI) + "Books/";

std::string GetProductTempDir() {
  IPtr<ITempDir> tempDir;
  GetInterfaceFactory()->CreateInterface(tempDir, HInstance);
  return tempDir->GetTempDir(SProductTempDir, true);
}

std::string GetProcessRootDir() { return CombinePath({GetProductTempDir(), SProcessRootDir}); }

std::string EscapeProcessID(const std::string& ProcessID) {
  std::string escaped = ProcessID;
  for (char& c : escaped)
    if (c == '/' || c == ':') c = '_';
  return escaped;
}

bool IsSafeProcessID(std::string_view ProcessID) {
  // Escaping turns only '/' and ':' into '_', so the escaped key is "." or ".." exactly
  // when the key is: the check on the key is the check on the folder step it becomes.
  // Dots inside a name ("Summer..2024.pwk") are part of an ordinary name.
  return !ProcessID.empty() && ProcessID != "." && ProcessID != ".." &&
         ProcessID.find('\\') == std::string_view::npos && ProcessID.find('\0') == std::string_view::npos;
}

bool IsSafeProcessFileName(std::string_view FileName) {
  return IsSafeProcessID(FileName) && FileName.find('/') == std::string_view::npos;
}

std::string GetProcessDir(const std::string& ProcessID) {
  if (!IsSafeProcessID(ProcessID)) throw EArgumentException(Format(SInvalidProcessName, Printable(ProcessID)));
  return CombinePath({GetProcessRootDir(), EscapeProcessID(ProcessID)});
}

std::string GetProcessFile(const std::string& ProcessID, const std::string& FileName) {
  if (!IsSafeProcessFileName(FileName)) throw EArgumentException(Format(SInvalidProcessName, Printable(FileName)));
  return CombinePath({GetProcessDir(ProcessID), FileName});
}

void LockFileSystem() {
  try {
    FileSystemLock().Acquire();
  } catch (const std::system_error& e) {
    RaiseOSError(e.code().value());
  }
}

void UnlockFileSystem() {
  try {
    FileSystemLock().Release();
  } catch (const std::system_error& e) {
    RaiseOSError(e.code().value());
  }
}
