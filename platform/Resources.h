// Module resources: named byte blocks linked into the program. Every file
// resources/<TYPE>/<NAME> of the source tree becomes, at build time, one entry of a table
// compiled into the program (cmake/Resources.cmake); the lookup goes by type and name,
// both without regard to case.
//
// Types are the names of the folders. The numeric types of the other platform's resource
// API are accepted as their numbers ("10", "#10") and as their constant names
// ("RT_RCDATA") and mean the folder of the same name without "RT_" ("RCDATA"). A name
// "#7" is the name "7".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* RT_CURSOR = "CURSOR";
inline constexpr const char* RT_BITMAP = "BITMAP";
inline constexpr const char* RT_ICON = "ICON";
inline constexpr const char* RT_MENU = "MENU";
inline constexpr const char* RT_DIALOG = "DIALOG";
inline constexpr const char* RT_STRING = "STRING";
inline constexpr const char* RT_FONTDIR = "FONTDIR";
inline constexpr const char* RT_FONT = "FONT";
inline constexpr const char* RT_ACCELERATOR = "ACCELERATOR";
inline constexpr const char* RT_RCDATA = "RCDATA";
inline constexpr const char* RT_MESSAGETABLE = "MESSAGETABLE";
inline constexpr const char* RT_GROUP_CURSOR = "GROUP_CURSOR";
inline constexpr const char* RT_GROUP_ICON = "GROUP_ICON";
inline constexpr const char* RT_VERSION = "VERSION";
inline constexpr const char* RT_DLGINCLUDE = "DLGINCLUDE";
inline constexpr const char* RT_PLUGPLAY = "PLUGPLAY";
inline constexpr const char* RT_VXD = "VXD";
inline constexpr const char* RT_ANICURSOR = "ANICURSOR";
inline constexpr const char* RT_ANIICON = "ANIICON";
inline constexpr const char* RT_HTML = "HTML";
inline constexpr const char* RT_MANIFEST = "MANIFEST";

// One entry of the generated table. Data is never null, also for an empty resource.
struct TResourceEntry {
  const char* Type;
  const char* Name;
  const unsigned char* Data;
  size_t Size;
};

// The generated table (defined in the build tree's PwkResourceTable.cpp).
extern const TResourceEntry PwkResourceTable[];
extern const size_t PwkResourceCount;

// The folder name of a numeric resource type (10 gives "RCDATA"), or nullptr.
const char* ResourceTypeName(int Type);
// The folder name a type text means: "RT_RCDATA", "10", "#10" and "rcdata" all give
// "RCDATA"; any other text is upper-cased.
std::string NormalizeResourceType(std::string_view Type);

// The entry of that type and name, or nullptr.
const TResourceEntry* FindResourceEntry(std::string_view Type, std::string_view Name);
// The bytes of the resource; a missing resource gives a span whose data() is null (an
// empty resource gives an empty span with non-null data()).
std::span<const uint8_t> FindResource(std::string_view Type, std::string_view Name);
// The names of all resources of that type, in table order.
std::vector<std::string> ResourceNames(std::string_view Type);
