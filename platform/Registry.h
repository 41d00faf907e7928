// The registry as this program sees it: keys under two roots, each key holding named
// text values (the empty name is the key's default value).
//
// Key paths use '\' between segments; a leading '\' is ignored, and paths and value names
// are compared without regard to ASCII case. The values live in one in-memory store per
// process; the JSON-file persistence (current user and local machine files) loads into
// and saves from this same store, so readers never care where a value came from.
#pragma once

#include <cstdint>
#include <string>

enum HKEY : uint8_t { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };

// True when the key exists (it was created, or a value or subkey was written below it).
bool RegKeyExists(HKEY root, const std::string& path);
// Reads a text value; false when the key or the value is missing (out is then untouched).
bool RegReadString(HKEY root, const std::string& path, const std::string& valueName, std::string& out);

// Creates the key and every missing parent.
void RegCreateKey(HKEY root, const std::string& path);
// Writes a text value, creating the key and its parents.
void RegWriteString(HKEY root, const std::string& path, const std::string& valueName, const std::string& value);
// Removes the key with its values and subkeys; false when it did not exist.
bool RegDeleteKey(HKEY root, const std::string& path);
