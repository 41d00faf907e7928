// Small helpers the task routines share: an empty reply object and a path's folder.
#pragma once

#include <string>

#include "json/jsonobject.h"

inline IPtr<IJsonObject> NewObject() { return TJsonObject::Create(stObject); }

// The folder part of a '/'-separated path with its trailing separator; empty without one.
inline std::string FolderOf(const std::string& Path) {
  size_t sep = Path.find_last_of('/');
  return sep == std::string::npos ? std::string() : Path.substr(0, sep + 1);
}
