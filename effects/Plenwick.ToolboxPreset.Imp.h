// Reading the JSON files of books, recipes and exported recipes through the virtual file
// system: the routines the worker tasks use for any such file.
#pragma once

#include <cstdint>
#include <string>

#include "json/jsonobject.h"
#include "vfs/VFS.Tools.h"

class TEncoding;

// The largest JSON file read here; a bigger one (a gigabyte "book") is not read at all.
inline constexpr int64_t MaxJSONFileSize = 64 << 20;

// JSON := the file's value, parsed leniently (text after the first complete value is
// ignored), or nil when the name does not resolve, the file has no stream, is bigger than
// MaxJSONFileSize or does not parse. With an Encoding the bytes are read as text in it
// (its own byte-order mark skipped); without one the parser reads the bytes (UTF-8, or
// UTF-16 by its mark). Never raises.
void LoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                  TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding);
// The same; true when a JSON value was read.
bool TryLoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                     TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding);
// The value in a file or a stream, parsed strictly or not, with the same rules; nil when
// nothing is read.
IPtr<IJsonObject> ParseJSONFromVFSFile(const IPtr<IVFSFile>& File, bool Strict, const TEncoding* Encoding);
IPtr<IJsonObject> ParseJSONFromStream(const IPtr<IStream>& Stream, bool Strict, const TEncoding* Encoding);
