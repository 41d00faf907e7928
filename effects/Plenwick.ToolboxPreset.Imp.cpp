#include "effects/Plenwick.ToolboxPreset.Imp.h"

#include <algorithm>
#include <vector>

#include "framework/Classes.h"
#include "framework/StringTools.h"

IPtr<IJsonObject> ParseJSONFromStream(const IPtr<IStream>& Stream, bool Strict, const TEncoding* Encoding) {
  if (!Stream) return nullptr;
  try {
    // Read at most one byte past the limit: a stream that reports no size (or a wrong
    // one) is bounded all the same.
    int64_t announced = Stream->GetSize() - Stream->GetPosition();
    if (announced > MaxJSONFileSize) return nullptr;
    TMemoryStream bytes;
    // The whole block at once: growing it chunk by chunk would copy it over and over.
    if (announced > 0) bytes.SetSize(announced);
    bytes.SetPosition(0);
    // Chunks of at most 64 KiB; a small file needs no more than its size and one byte.
    std::vector<char> chunk(size_t(std::clamp<int64_t>(announced + 1, 4096, 1 << 16)));
    int64_t total = 0;
    for (;;) {
      int32_t n = Stream->Read(chunk.data(), int32_t(chunk.size()));
      if (n <= 0) break;
      total += n;
      if (total > MaxJSONFileSize) return nullptr;
      bytes.WriteBuffer(chunk.data(), n);
    }
    bytes.SetSize(total);
    bytes.SetPosition(0);
    if (Encoding) {
      std::string text;
      if (!TryLoadTextFromStream(bytes, Encoding, text)) return nullptr;
      // Nothing but blanks holds no value (the lenient parser would make it a text).
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
      return TJsonObject::ParseString(text, Strict, true);
    }
    if (total == 0) return nullptr;
    return TJsonObject::ParseStream(bytes, Strict, true);
  } catch (...) {
    return nullptr;
  }
}

IPtr<IJsonObject> ParseJSONFromVFSFile(const IPtr<IVFSFile>& File, bool Strict, const TEncoding* Encoding) {
  if (!File) return nullptr;
  try {
    IPtr<IStream> stream;
    if (!File->GetStream(stream) || !stream) return nullptr;
    return ParseJSONFromStream(stream, Strict, Encoding);
  } catch (...) {
    return nullptr;
  }
}

void LoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                  TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding) {
  JSON = nullptr;
  try {
    IPtr<IVFSFile> file;
    if (!TVFSTools::GetFile(FileName, Environment, Options, file)) return;
    JSON = ParseJSONFromVFSFile(file, false, Encoding);
  } catch (...) {
    JSON = nullptr;
  }
}

bool TryLoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                     TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding) {
  LoadJSONFile(FileName, Environment, Options, JSON, Encoding);
  return bool(JSON);
}
