// What the picture classes accept: per class its open-dialog filter and file patterns, and
// the sorted list of picture extensions the picture presets pick files by. The picture
// classes are the rows of the image loader's picture registry; a nil class stands for the
// base picture class, which covers every registered format.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "raster/ImageLoader.h"

class TGraphicFormatInfo {
 public:
  // "Description (*.a;*.b)|*.a;*.b" for each description of the class, joined by "|".
  std::string Filter;
  // "*.a;*.b": the class's extensions in registration order.
  std::string FileMask;
};

// One per process, made on first use; Add and Get under FLock.
class TGraphicFormatInfos {
 public:
  static TGraphicFormatInfos& Instance();
  // Makes and stores the entry of GraphicClass (a later Add replaces it).
  TGraphicFormatInfo& Add(TGraphicClass GraphicClass);
  // The stored entry, made when missing.
  TGraphicFormatInfo& Get(TGraphicClass GraphicClass);

 private:
  std::mutex FLock;
  std::map<TGraphicClass, std::unique_ptr<TGraphicFormatInfo>> FInfos;
};

std::string GetGraphicFileMask(TGraphicClass GraphicClass);

// The accepted extensions: upper case, without dot, sorted, no duplicates, no "SCR". Kept
// by the unit and rebuilt when Rebuild is true or on first use; build it once before
// threads share it.
const std::vector<std::string>& GetAcceptedPictureExtensions(bool Rebuild = false);
