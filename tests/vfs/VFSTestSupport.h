// Helpers shared by the file-system tests.
#pragma once

#include <string>

#include "framework/StreamInt.h"
#include "vfs/VFSInt.h"

// The whole content of a file, or "<none>" when it cannot be opened.
inline std::string FileContent(const IPtr<IVFSFile>& file) {
  IPtr<IStream> s;
  if (!file || !file->GetStream(s)) return "<none>";
  std::string bytes(size_t(s->GetSize()), '\0');
  if (!bytes.empty()) s->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}
