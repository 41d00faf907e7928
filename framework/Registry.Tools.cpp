/*
 * Compares the reported system version with fixed bounds, finds two folders, and reads and writes
 * registry values through a key object, raw readers and a cache. A TRegistry holds only a root, a
 * path and a read-only flag; each operation passes root and path to the platform functions, so no
 * system handle stays open between calls. Its typed readers and writers go through Read and Write,
 * which carry a TRegValue whose Type is checked before the data is used. The Def readers turn
 * exceptions into defaults. The cache fills a key's dictionary through a read-only TRegistry on
 * the first lookup and answers from memory until that key is invalidated.
 */
#include "framework/Registry.Tools.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <variant>

#include "framework/AsciiCase.h"
#include "framework/FileTools.h"
#include "platform/KnownFolders.h"
#include "platform/OSVersion.h"

// ---- Version tests ------------------------------------------------------------------------

namespace {

// The minor number counts only when the major numbers are equal: 6.0 is at least 5.1 because 6 >
// 5, although 0 < 1.
bool AtLeast(int Major, int Minor) {
  PlatformVersion::TOSVersion v = PlatformVersion::Reported();
  return v.Major > Major || (v.Major == Major && v.Minor >= Minor);
}

// With Exact the range is half-open, the next version being excluded. For bounds 5.1 and 6.0, a
// reported 5.2 passes and 6.0 does not; without Exact both pass.
bool InRange(bool Exact, int Major, int Minor, int NextMajor, int NextMinor) {
  if (!AtLeast(Major, Minor)) return false;
  return !Exact || !AtLeast(NextMajor, NextMinor);
}

}  // namespace

bool IsWindowsNT31OrLater(bool Exact) {
  // "Above 3.0": 3.1 and later.
  return InRange(Exact, 3, 1, 5, 0);
}
bool IsWindows2000OrLater(bool Exact) { return InRange(Exact, 5, 0, 5, 1); }
bool IsWindowsXPOrLater(bool Exact) { return InRange(Exact, 5, 1, 6, 0); }
bool IsWindowsVistaOrLater(bool Exact) { return InRange(Exact, 6, 0, 6, 1); }
bool IsWindows7OrLater(bool Exact) { return InRange(Exact, 6, 1, 6, 2); }
bool IsWindows8OrLater() { return AtLeast(6, 2); }

// ---- Folders --------------------------------------------------------------------------------

std::string GetCommonFilesDir() {
  std::string dir;
  // A reported version of 3.1 or higher asks PlatformFolders; a lower one reads the registry,
  // where a missing or non-text value gives ''.
  if (IsWindowsNT31OrLater(false))
    dir = PlatformFolders::CommonFilesFolder();
  else
    dir = ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir", "");
  return IncludeTrailingDelimiterIfNotEmpty(dir);
}

std::string GetUserProfileDir() { return PlatformFolders::ProfileFolder(); }

// ---- TRegistry -------------------------------------------------------------------------------

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  // The path and flag change only after success, so a failed open leaves the previously opened key
  // current.
  if (!RegKeyExists(RootKey, Key)) {
    if (!CanCreate || !RegCreateKey(RootKey, Key)) return false;
  }
  FCurrentPath = Key;
  FReadOnly = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
  if (!RegKeyExists(RootKey, Key)) return false;
  FCurrentPath = Key;
  FReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  // RootKey stays. Clearing the flag matters too: after a read-only key is closed, writes are no
  // longer refused by this object.
  FCurrentPath.clear();
  FReadOnly = false;
}

bool TRegistry::Read(const std::string& Name, TRegValue& Value) { return RegReadValue(RootKey, FCurrentPath, Name, Value); }

void TRegistry::Write(const std::string& Name, const TRegValue& Value) {
  // The flag is tested first, so a key opened read-only never reaches RegWriteValue; both refusals
  // raise the same error.
  if (FReadOnly || !RegWriteValue(RootKey, FCurrentPath, Name, Value))
    throw ERegistryException(Format(RegistryConsts::SRegSetDataFailed, Name));
}

bool TRegistry::ValueExists(const std::string& Name) {
  TRegValue v;
  return Read(Name, v);
}

TRegDataType TRegistry::GetDataType(const std::string& Name) {
  TRegValue v;
  return Read(Name, v) ? v.Type : TRegDataType::rdUnknown;
}

int32_t TRegistry::GetDataSize(const std::string& Name) {
  TRegValue v;
  return Read(Name, v) ? v.DataSize() : -1;
}

std::vector<std::string> TRegistry::GetValueNames() { return RegValueNames(RootKey, FCurrentPath); }

std::string TRegistry::ReadString(const std::string& Name) {
  TRegValue v;
  if (!Read(Name, v)) return {};
  // Both text kinds are returned as stored, including any zero characters, whereas
  // ReadRegistryString cuts at the first one.
  if (v.Type != TRegDataType::rdString && v.Type != TRegDataType::rdExpandString)
    throw ERegistryException(Format(RegistryConsts::SInvalidRegType, Name));
  return v.Data;
}

int32_t TRegistry::ReadInteger(const std::string& Name) {
  TRegValue v;
  if (!Read(Name, v)) throw ERegistryException(Format(RegistryConsts::SRegGetDataFailed, Name));
  if (v.Type != TRegDataType::rdInteger) throw ERegistryException(Format(RegistryConsts::SInvalidRegType, Name));
  return int32_t(v.Int);
}

int32_t TRegistry::ReadBinaryData(const std::string& Name, void* Buffer, int32_t BufSize) {
  TRegValue v;
  if (!Read(Name, v)) throw ERegistryException(Format(RegistryConsts::SRegGetDataFailed, Name));
  if (v.Type != TRegDataType::rdBinary) throw ERegistryException(Format(RegistryConsts::SInvalidRegType, Name));
  // Longer data is cut without an error: 10 stored bytes with BufSize 4 copy 4. A negative BufSize
  // counts as 0, and Buffer is then not touched.
  int32_t n = int32_t(std::min<size_t>(v.Data.size(), size_t(std::max(BufSize, 0))));
  if (n > 0) std::memcpy(Buffer, v.Data.data(), size_t(n));
  return n;
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  TRegValue v;
  v.Type = TRegDataType::rdString;
  v.Data = Value;
  Write(Name, v);
}

void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
  TRegValue v;
  v.Type = TRegDataType::rdExpandString;
  v.Data = Value;
  Write(Name, v);
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  TRegValue v;
  v.Type = TRegDataType::rdInteger;
  // Negative numbers are stored as their 32-bit pattern, -1 as 4294967295; the cast in ReadInteger
  // turns that back into -1.
  v.Int = uint32_t(Value);
  Write(Name, v);
}

void TRegistry::WriteBinaryData(const std::string& Name, const void* Buffer, int32_t BufSize) {
  TRegValue v;
  v.Type = TRegDataType::rdBinary;
  // A size of zero or less stores an empty binary value without reading Buffer.
  if (BufSize > 0) v.Data.assign(static_cast<const char*>(Buffer), size_t(BufSize));
  Write(Name, v);
}

// Unlike the writers, a read-only key answers false here instead of raising.
bool TRegistry::DeleteValue(const std::string& Name) { return !FReadOnly && RegDeleteValue(RootKey, FCurrentPath, Name); }

// ---- Raw readers ---------------------------------------------------------------------------

bool ReadRegistryBool(HKEY Root, const std::string& Key, const std::string& ValueName, bool Default) {
  TRegValue v;
  if (!RegReadValue(Root, Key, ValueName, v) || v.Type != TRegDataType::rdInteger) return Default;
  return v.Int != 0;
}

std::string ReadRegistryString(HKEY Root, const std::string& Key, const std::string& ValueName,
                               const std::string& Default) {
  TRegValue v;
  if (!RegReadValue(Root, Key, ValueName, v)) return Default;
  if (v.Type != TRegDataType::rdString && v.Type != TRegDataType::rdExpandString) return Default;
  size_t zero = v.Data.find('\0');
  return zero == std::string::npos ? v.Data : v.Data.substr(0, zero);
}

// ---- Reads with defaults -------------------------------------------------------------------

bool ReadBoolDef(TRegistry& Registry, const std::string& Name, bool Default) {
  try {
    // Testing first spares the exception that ReadBool raises for a missing value; the catch still
    // covers a value of another kind.
    if (!Registry.ValueExists(Name)) return Default;
    return Registry.ReadBool(Name);
  } catch (...) {
    return Default;
  }
}

int32_t ReadIntegerDef(TRegistry& Registry, const std::string& Name, int32_t Default) {
  try {
    // A missing value and one of another kind both arrive here as exceptions, so both give
    // Default.
    return Registry.ReadInteger(Name);
  } catch (...) {
    return Default;
  }
}

std::string ReadStringDef(TRegistry& Registry, const std::string& Name, const std::string& Default) {
  try {
    return Registry.ReadString(Name);
  } catch (...) {
    return Default;
  }
}

// ---- TSecretRegistryValues -------------------------------------------------------------------

namespace {

using TCachedValue = std::variant<std::string, int32_t>;
using TValueDictionary = std::map<std::string, TCachedValue>;

// Lock guards Keys and the dictionaries in it. A std::map keeps references to its elements valid
// while others are inserted, so ValuesOf can hand out a reference, usable as long as the lock is
// held.
struct TSecretCache {
  std::mutex Lock;
  std::map<std::string, TValueDictionary> Keys;
};

TSecretCache& Cache() {
  static TSecretCache c;
  return c;
}

std::string CacheKey(HKEY Root, const std::string& KeyName) {
  // Spellings that differ only in ASCII case share an entry. A leading '\' is kept and makes a
  // separate one, so InvalidateKey needs the spelling used for the lookup.
  return std::to_string(int(Root)) + "|" + LowerAscii(KeyName);
}

// The values of the key, read on first need; the caller holds the lock.
TValueDictionary& ValuesOf(HKEY Root, const std::string& KeyName) {
  std::string text = CacheKey(Root, KeyName);
  auto it = Cache().Keys.find(text);
  if (it != Cache().Keys.end()) return it->second;
  // The empty dictionary is inserted before the key is opened; this is how a missing key is
  // remembered and not tried again.
  TValueDictionary& values = Cache().Keys[text];
  TRegistry reg(Root);
  if (reg.OpenKeyReadOnly(KeyName)) {
    for (const std::string& name : reg.GetValueNames()) {
      // Expandable text falls under default and is left out, although ReadStringDef could read it.
      switch (reg.GetDataType(name)) {
        case TRegDataType::rdString:
          values[LowerAscii(name)] = ReadStringDef(reg, name, "");
          break;
        case TRegDataType::rdInteger:
          values[LowerAscii(name)] = ReadIntegerDef(reg, name, 0);
          break;
        default:
          break;
      }
    }
  }
  return values;
}

}  // namespace

bool TSecretRegistryValues::Exists(HKEY Root, const std::string& KeyName, const std::string& ValueName) {
  // The lock must be taken before ValuesOf, which may insert into the shared map even for a plain
  // existence test.
  std::lock_guard<std::mutex> lock(Cache().Lock);
  return ValuesOf(Root, KeyName).count(ValueName) != 0;
}

bool TSecretRegistryValues::TryGetValue(HKEY Root, const std::string& KeyName, const std::string& ValueName,
                                        std::string& Value) {
  std::lock_guard<std::mutex> lock(Cache().Lock);
  TValueDictionary& values = ValuesOf(Root, KeyName);
  auto it = values.find(ValueName);
  if (it == values.end()) {
    Value.clear();
    return false;
  }
  if (const std::string* s = std::get_if<std::string>(&it->second))
    Value = *s;
  else
    Value = std::to_string(std::get<int32_t>(it->second));
  return true;
}

void TSecretRegistryValues::GetValueDef(HKEY Root, const std::string& KeyName, std::string& Value,
                                        const std::string& Default, const std::string& ValueName) {
  // No lock is taken here: TryGetValue takes it, and std::mutex must not be locked twice by one
  // thread.
  if (!TryGetValue(Root, KeyName, ValueName, Value)) Value = Default;
}

void TSecretRegistryValues::InvalidateKey(HKEY Root, const std::string& KeyName) {
  std::lock_guard<std::mutex> lock(Cache().Lock);
  // Writes through TRegistry do not update the cache, so code that changes a cached key calls this
  // to have the next lookup read it again. Erasing a key that was not cached does nothing.
  Cache().Keys.erase(CacheKey(Root, KeyName));
}
