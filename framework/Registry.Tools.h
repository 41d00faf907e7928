// Small operating-system routines other units share: the version tests, the common files
// and profile folders, the registry key object, raw registry readers, reads that fall
// back to a default, and a process-wide cache of the values of registry keys
// (TSecretRegistryValues).
//
// The registry itself is the key/value store of platform/Registry.h; the version tests
// answer from the version platform/OSVersion.h reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/SysUtils.h"
#include "platform/Registry.h"

PWK_DECLARE_EXCEPTION(ERegistryException, Exception);

namespace RegistryConsts {
inline constexpr TResourceString SInvalidRegType{"Ungültiger Datentyp für '%s'"};
inline constexpr TResourceString SRegGetDataFailed{"Fehler beim Lesen der Daten für '%s'"};
inline constexpr TResourceString SRegSetDataFailed{"Fehler beim Setzen der Daten für '%s'"};
}  // namespace RegistryConsts

// ---- Version tests ------------------------------------------------------------------------

// With Exact the answer is True only when the version is at least this one and not at
// least the next one of the list (NT 3.1 → 2000 → XP → Vista → 7 → 8).
bool IsWindowsNT31OrLater(bool Exact = false);
bool IsWindows2000OrLater(bool Exact = false);
bool IsWindowsXPOrLater(bool Exact = false);
bool IsWindowsVistaOrLater(bool Exact = false);
bool IsWindows7OrLater(bool Exact = false);
bool IsWindows8OrLater();

// ---- Folders --------------------------------------------------------------------------------

// The common program files folder with a trailing delimiter ('' when unknown). Systems of
// the version list read it from the machine's registry value "CommonFilesDir" of
// Software\Microsoft\Windows\CurrentVersion instead.
std::string GetCommonFilesDir();
// The profile folder of the user the process runs as; '' when unknown.
std::string GetUserProfileDir();

// ---- The registry key object ---------------------------------------------------------------

// One open key under a root. Operations on a closed object work on the root itself.
class TRegistry {
 public:
  explicit TRegistry(HKEY ARootKey = HKEY_CURRENT_USER) : RootKey(ARootKey) {}

  HKEY RootKey;

  // Opens the key (a leading '\' is skipped); with CanCreate a missing key is created.
  // False when it does not exist (or cannot be created).
  bool OpenKey(const std::string& Key, bool CanCreate);
  // Opens an existing key for reading only.
  bool OpenKeyReadOnly(const std::string& Key);
  void CloseKey();
  const std::string& CurrentPath() const { return FCurrentPath; }
  bool ReadOnly() const { return FReadOnly; }

  bool ValueExists(const std::string& Name);
  // rdUnknown for a missing value.
  TRegDataType GetDataType(const std::string& Name);
  // -1 for a missing value.
  int32_t GetDataSize(const std::string& Name);
  std::vector<std::string> GetValueNames();

  // '' for a missing value; a value of another kind raises ERegistryException.
  std::string ReadString(const std::string& Name);
  // A missing value or another kind raises ERegistryException.
  int32_t ReadInteger(const std::string& Name);
  bool ReadBool(const std::string& Name) { return ReadInteger(Name) != 0; }
  // Copies up to BufSize bytes of a binary value; answers the bytes copied. A missing
  // value or another kind raises ERegistryException.
  int32_t ReadBinaryData(const std::string& Name, void* Buffer, int32_t BufSize);

  // A refused write raises ERegistryException.
  void WriteString(const std::string& Name, const std::string& Value);
  void WriteExpandString(const std::string& Name, const std::string& Value);
  void WriteInteger(const std::string& Name, int32_t Value);
  void WriteBool(const std::string& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }
  void WriteBinaryData(const std::string& Name, const void* Buffer, int32_t BufSize);
  bool DeleteValue(const std::string& Name);

 private:
  bool Read(const std::string& Name, TRegValue& Value);
  void Write(const std::string& Name, const TRegValue& Value);
  std::string FCurrentPath;
  bool FReadOnly = false;
};

// ---- Raw readers ---------------------------------------------------------------------------

// An integer value gives value ≠ 0; anything else gives Default.
bool ReadRegistryBool(HKEY Root, const std::string& Key, const std::string& ValueName, bool Default);
// A text value (either text kind, not expanded) up to its first zero character; anything
// else gives Default.
std::string ReadRegistryString(HKEY Root, const std::string& Key, const std::string& ValueName,
                               const std::string& Default);

// ---- Reads with defaults on an open key (never raise) ---------------------------------------

bool ReadBoolDef(TRegistry& Registry, const std::string& Name, bool Default);
int32_t ReadIntegerDef(TRegistry& Registry, const std::string& Name, int32_t Default);
// '' for a missing value, Default for a value of another kind.
std::string ReadStringDef(TRegistry& Registry, const std::string& Name, const std::string& Default);

// ---- The cache of key values -----------------------------------------------------------------

// The values of a key, read once per process and kept: text values as text, integer
// values as numbers, other kinds left out. Value names are stored lower-cased and compared
// exactly, so callers pass lower-case names. Every operation holds one lock for its whole
// duration. A key read once stays as read (also when it was missing) until InvalidateKey.
class TSecretRegistryValues {
 public:
  TSecretRegistryValues() = delete;

  static bool Exists(HKEY Root, const std::string& KeyName, const std::string& ValueName);
  // The value as text (a number in decimal); False and '' when it is not cached.
  static bool TryGetValue(HKEY Root, const std::string& KeyName, const std::string& ValueName, std::string& Value);
  static void GetValueDef(HKEY Root, const std::string& KeyName, std::string& Value, const std::string& Default,
                          const std::string& ValueName);
  static void InvalidateKey(HKEY Root, const std::string& KeyName);
};
