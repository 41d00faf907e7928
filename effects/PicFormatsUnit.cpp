/*
 * Turns the image loader's format table into dialog filters, file masks and a plain extension
 * list. Add builds the strings for one picture class, Get caches them per class, and the extension
 * list is cut out of the mask stored for the nil class.
 */
#include "effects/PicFormatsUnit.h"

#include <algorithm>
#include <cctype>

#include "framework/AsciiCase.h"

TGraphicFormatInfos& TGraphicFormatInfos::Instance() {
  static TGraphicFormatInfos infos;
  return infos;
}

TGraphicFormatInfo& TGraphicFormatInfos::Add(TGraphicClass GraphicClass) {
  std::lock_guard<std::mutex> g(FLock);
  auto info = std::make_unique<TGraphicFormatInfo>();
  // Descriptions in first-seen order, each with the patterns registered under it.
  std::vector<std::pair<std::string, std::string>> byDescription;
  for (const auto& row : TVCLGraphicLoaderPlugin::Formats()) {
    if (GraphicClass && row.Class != GraphicClass) continue;
    std::string pattern = "*." + row.Ext;
    if (!info->FileMask.empty()) info->FileMask += ";";
    info->FileMask += pattern;
    // Rows sharing a description are merged even when they are not adjacent: jpg "JPEG", png
    // "PNG", jpeg "JPEG" give the filter "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png",
    // while the mask keeps row order.
    auto it = std::find_if(byDescription.begin(), byDescription.end(),
                           [&](const auto& d) { return d.first == row.Description; });
    if (it == byDescription.end()) {
      byDescription.emplace_back(row.Description, pattern);
    } else {
      it->second += ";" + pattern;
    }
  }
  for (const auto& [description, patterns] : byDescription) {
    if (!info->Filter.empty()) info->Filter += "|";
    info->Filter += description + " (" + patterns + ")|" + patterns;
  }
  auto& slot = FInfos[GraphicClass];
  slot = std::move(info);
  return *slot;
}

TGraphicFormatInfo& TGraphicFormatInfos::Get(TGraphicClass GraphicClass) {
  {
    // The inner scope frees the lock before Add takes it again; the mutex is not recursive.
    std::lock_guard<std::mutex> g(FLock);
    auto it = FInfos.find(GraphicClass);
    if (it != FInfos.end()) return *it->second;
  }
  return Add(GraphicClass);
}

std::string GetGraphicFileMask(TGraphicClass GraphicClass) {
  return TGraphicFormatInfos::Instance().Get(GraphicClass).FileMask;
}

const std::vector<std::string>& GetAcceptedPictureExtensions(bool Rebuild) {
  static std::vector<std::string> list;
  static bool built = false;
  if (built && !Rebuild) return list;
  list.clear();
  std::string masks = GetGraphicFileMask(nullptr);
  while (!masks.empty() && masks[0] == '*') {
    // Each round drops "*." and cuts up to the semicolon: "*.jpg;*.png" yields "jpg" and leaves
    // "*.png".
    masks.erase(0, std::min<size_t>(2, masks.size()));
    size_t end = masks.find(';');
    std::string ext = masks.substr(0, end);
    masks.erase(0, end == std::string::npos ? masks.size() : end + 1);
    if (UpperAscii(ext) != "SCR") list.push_back(UpperAscii(ext));
  }
  std::sort(list.begin(), list.end());
  // unique removes only neighbouring duplicates, so the sort has to come first.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  built = true;
  return list;
}
