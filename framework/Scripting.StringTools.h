// Loading and saving whole text files and streams for scripts and package manifests.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"

class TStream;
struct IStream;

class TScriptingStringTools : public TObject {
 public:
  // The file loaded as a string list loads it (byte-order mark, else Windows-1252), each
  // line followed by CR LF. False, with empty contents, when anything fails.
  static bool LoadStringFromFile(const std::string& FileName, std::string& Contents);
  // The stream from its position to its end: a byte-order mark (UTF-8, UTF-16LE or
  // UTF-16BE) chooses the encoding and is skipped, else Windows-1252 applies; line breaks
  // stay as they are. False, with empty contents, when anything fails (also for nil).
  static bool LoadStringFromStream(TStream& Stream, std::string& Contents);
  static bool LoadStringFromStream(IStream* Stream, std::string& Contents);
  // Writes Value as UTF-8, after the mark EF BB BF when UTF8Mark is set. With
  // AppendContents the file's current text (read as LoadStringFromStream reads) comes
  // first. The file is written under a temporary name beside it and renamed into place,
  // so a failed save leaves the old file intact. False when anything fails, except when
  // the save failed while writing a file with several names in place: EFCreateError then
  // says what became of it (its old bytes put back, or where they are kept).
  static bool SaveStringToFile(const std::string& Value, const std::string& FileName, bool AppendContents,
                               bool UTF8Mark);
};
