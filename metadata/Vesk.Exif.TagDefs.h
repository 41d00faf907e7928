// The names of EXIF, GPS and IPTC tags: built-in tables with a name, a display name (German
// text that goes through the translation when used) and a description for each tag, and
// the lookups the tag lists take their names from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TTiffTagID = uint16_t;

struct TExifTagDef {
  TTiffTagID Tag = 0;
  std::string Name;
  std::string Friendly;
  std::string Description;
};

struct TIPTCTagDef {
  int32_t Section = 0;
  TTiffTagID Tag = 0;
  std::string Name;
  std::string Friendly;
  std::string Description;
};

const std::vector<TExifTagDef>& ExifTagDefs();
const std::vector<TExifTagDef>& GPSTagDefs();
const std::vector<TIPTCTagDef>& IPTCTagDefs();

// The first entry with the tag; without one Def is cleared and the result is False.
bool FindExifTagDef(TTiffTagID Tag, TExifTagDef& Def);
bool FindGPSTagDef(TTiffTagID Tag, TExifTagDef& Def);

std::string ExifTagName(TTiffTagID Tag);
std::string GPSTagName(TTiffTagID Tag);
// The translated display name; without one the translation of Default.
std::string ExifTagFriendlyName(TTiffTagID Tag, const std::string& Default);
std::string ExifTagDescription(TTiffTagID Tag);
std::string GPSTagDescription(TTiffTagID Tag);

std::string IPTCTagName(int32_t Record, TTiffTagID Dataset);
std::string IPTCTagFriendlyName(int32_t Record, TTiffTagID Dataset, const std::string& Default);
std::string IPTCTagDescription(int32_t Record, TTiffTagID Dataset);

// 0 and -1 "Unbekannt", 1 "Makroaufnahme", 2 "Nahaufnahme", 3 "Fernaufnahme" (translated);
// anything else empty.
std::string SubjectDistanceRangeText(int16_t Value);
