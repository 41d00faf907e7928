// The registry as this program sees it: keys under two roots, each key holding named
// values of four kinds (text, expandable text, 32-bit integer, bytes); the empty name is
// the key's default value.
//
// Key paths use '\' between segments; a leading '\' is ignored, and paths and value names
// are compared without regard to ASCII case.
//
// Each root lives in a JSON file: the current user's in
// $XDG_CONFIG_HOME/Dorneval/registry.json (default ~/.config/Dorneval/registry.json), the
// local machine's in $DN_MACHINE_REGISTRY, else /etc/xdg/Dorneval/registry.json. The local
// machine's file is only read: writes to that root are refused. A file is read again
// whenever it changed on disk, so processes see each other's writes. A write takes an
// exclusive lock beside the file, reads the newest file, applies the one change and
// writes the whole store to a temporary file in the same folder that is then renamed over
// the file, so readers never see half a file and concurrent writers lose nothing. A file
// that is missing, too large or not a store of this form reads as an empty store (every
// reader gets its default); the first write then moves the damaged file aside to
// "registry.json.corrupt" rather than destroying it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum HKEY : uint8_t { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };

// The kinds of value (the numbers are those of the other platform's registry).
enum class TRegDataType : uint32_t {
  rdUnknown = 0,
  rdString = 1,        // REG_SZ
  rdExpandString = 2,  // REG_EXPAND_SZ
  rdBinary = 3,        // REG_BINARY
  rdInteger = 4,       // REG_DWORD
};

struct TRegValue {
  TRegDataType Type = TRegDataType::rdUnknown;
  // Text of the two text kinds, the bytes of a binary value.
  std::string Data;
  // The number of an integer value.
  uint32_t Int = 0;
  // The size as the registry reports it: the bytes of binary data, 4 for an integer, the
  // UTF-16 bytes of a text with its terminating zero.
  int32_t DataSize() const;
};

// True when the key exists (it was created, or a value or subkey was written below it).
bool RegKeyExists(HKEY root, const std::string& path);
// Reads a text value (either text kind); false when the key or the value is missing or
// the value is of another kind (out is then untouched).
bool RegReadString(HKEY root, const std::string& path, const std::string& valueName, std::string& out);
// Reads a value of any kind; false when the key or the value is missing.
bool RegReadValue(HKEY root, const std::string& path, const std::string& valueName, TRegValue& out);
// The value names of a key as they were written, ordered without regard to case; empty
// when the key does not exist.
std::vector<std::string> RegValueNames(HKEY root, const std::string& path);
// The names of the direct subkeys of a key as they were written.
std::vector<std::string> RegSubKeyNames(HKEY root, const std::string& path);

// The writers answer false when nothing was written: the local machine's root, or a
// store file that could not be written (the store then stays as it was).
// Creates the key and every missing parent.
bool RegCreateKey(HKEY root, const std::string& path);
// Writes a text value, creating the key and its parents.
bool RegWriteString(HKEY root, const std::string& path, const std::string& valueName, const std::string& value);
bool RegWriteValue(HKEY root, const std::string& path, const std::string& valueName, const TRegValue& value);
bool RegWriteInteger(HKEY root, const std::string& path, const std::string& valueName, uint32_t value);
bool RegWriteBinary(HKEY root, const std::string& path, const std::string& valueName, const std::string& bytes);
bool RegWriteExpandString(HKEY root, const std::string& path, const std::string& valueName, const std::string& value);
// Removes one value; false when it did not exist.
bool RegDeleteValue(HKEY root, const std::string& path, const std::string& valueName);
// Removes the key with its values and subkeys; false when it did not exist.
bool RegDeleteKey(HKEY root, const std::string& path);

// The file a root is kept in, as the environment names it now.
std::string RegStoreFile(HKEY root);

// The store file's text form, for the store itself and for checking damaged input.
namespace RegistryFile {

struct TKey {
  std::string Path;  // as written, without leading or trailing '\'
  std::vector<std::pair<std::string, TRegValue>> Values;
};

// Largest store file read; a larger one counts as damaged.
inline constexpr int64_t MaxFileSize = 16 * 1024 * 1024;

// False when the text is not a store: not JSON, nested too deeply, or values of unknown
// kinds or with data that does not fit their kind.
bool Parse(std::string_view Text, std::vector<TKey>& Keys);
std::string Write(const std::vector<TKey>& Keys);

}  // namespace RegistryFile
