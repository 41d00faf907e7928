/*
 * Looks up byte blocks in a constant table by type and name. The type asked for is first turned
 * into one folder name and the name loses a numeric "#"; then the table is scanned from its start,
 * ignoring the case of ASCII letters. The bytes are not copied: entries and spans point into the
 * table's data.
 */
#include "platform/Resources.h"

#include <algorithm>

namespace {

struct TTypeNumber {
  int Number;
  const char* Name;
};

constexpr TTypeNumber kTypes[] = {
    {1, RT_CURSOR},        {2, RT_BITMAP},     {3, RT_ICON},          {4, RT_MENU},        {5, RT_DIALOG},
    {6, RT_STRING},        {7, RT_FONTDIR},    {8, RT_FONT},          {9, RT_ACCELERATOR}, {10, RT_RCDATA},
    {11, RT_MESSAGETABLE}, {12, RT_GROUP_CURSOR}, {14, RT_GROUP_ICON}, {16, RT_VERSION}, {17, RT_DLGINCLUDE},
    {19, RT_PLUGPLAY},     {20, RT_VXD},       {21, RT_ANICURSOR},    {22, RT_ANIICON},    {23, RT_HTML},
    {24, RT_MANIFEST},
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The limit of nine digits keeps std::stoi from overflowing: 999999999 fits a 32-bit int, and a
// longer run of digits counts as plain text.
bool AllDigits(std::string_view s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "#7" names the identifier 7, which is stored under the name "7".
std::string_view NormalizeName(std::string_view name) {
  // Names compare as text, so "#007" becomes "007" and does not match "7".
  if (name.size() > 1 && name[0] == '#' && AllDigits(name.substr(1))) name.remove_prefix(1);
  return name;
}

}  // namespace

const char* ResourceTypeName(int Type) {
  for (const auto& t : kTypes)
    if (t.Number == Type) return t.Name;
  return nullptr;
}

std::string NormalizeResourceType(std::string_view Type) {
  std::string_view t = Type;
  if (t.size() > 1 && t[0] == '#') t.remove_prefix(1);
  // A number without a row in kTypes stays text: "#13" gives "13", while "010" gives "RCDATA".
  if (AllDigits(t)) {
    if (const char* name = ResourceTypeName(std::stoi(std::string(t)))) return name;
    return std::string(t);
  }
  if (t.size() > 3 && SameText(t.substr(0, 3), "RT_")) t.remove_prefix(3);
  std::string r(t);
  for (char& c : r) c = Upper(c);
  return r;
}

const TResourceEntry* FindResourceEntry(std::string_view Type, std::string_view Name) {
  std::string type = NormalizeResourceType(Type);
  std::string_view name = NormalizeName(Name);
  for (size_t i = 0; i < PwkResourceCount; ++i) {
    const TResourceEntry& e = PwkResourceTable[i];
    // Only the query is normalized, so the table's types must already be in folder form; the first
    // match wins.
    if (SameText(e.Type, type) && SameText(e.Name, name)) return &e;
  }
  return nullptr;
}

std::span<const uint8_t> FindResource(std::string_view Type, std::string_view Name) {
  const TResourceEntry* e = FindResourceEntry(Type, Name);
  if (!e) return {};
  return {reinterpret_cast<const uint8_t*>(e->Data), e->Size};
}

std::vector<std::string> ResourceNames(std::string_view Type) {
  std::string type = NormalizeResourceType(Type);
  // Stays empty when no entry has the type.
  std::vector<std::string> names;
  for (size_t i = 0; i < PwkResourceCount; ++i)
    if (SameText(PwkResourceTable[i].Type, type)) names.emplace_back(PwkResourceTable[i].Name);
  return names;
}
