/*
 * Translates between clipboard format names and numbers, using a fixed table for the predefined
 * formats and a growing, mutex-guarded registry for the rest. Name lookups fold ASCII case on both
 * sides, while the registry also keeps the first spelling for the way back. The two sets stay
 * apart unless a caller goes through the combined lookup, which tries a number, then the table,
 * then the registry.
 */
#include "platform/ClipboardFormats.h"

#include <map>
#include <string>
#include <mutex>
#include <vector>

namespace Platform {
namespace {

// Both containers grow together and nothing is removed, so an identifier keeps its meaning for the
// life of the process.
struct TNames {
  std::mutex Lock;
  std::map<std::string, uint16_t> Ids;  // by folded name
  std::vector<std::string> Names;       // by id - 0xC000, as first written
};

TNames& Names() {
  static TNames n;
  return n;
}

// Case is ignored for ASCII letters, as the desktop's atom table does for its names.
std::string Folded(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

const struct {
  uint16_t Id;
  const char* Name;
} kPredefined[] = {{1, "CF_TEXT"},         {2, "CF_BITMAP"},          {3, "CF_METAFILEPICT"},    {4, "CF_SYLK"},
                   {5, "CF_DIF"},          {6, "CF_TIFF"},            {7, "CF_OEMTEXT"},         {8, "CF_DIB"},
                   {9, "CF_PALETTE"},      {10, "CF_PENDATA"},        {11, "CF_RIFF"},           {12, "CF_WAVE"},
                   {13, "CF_UNICODETEXT"}, {14, "CF_ENHMETAFILE"},    {15, "CF_HDROP"},          {16, "CF_LOCALE"},
                   {17, "CF_DIBV5"},       {18, "CF_MAX_XP"},         {128, "CF_OWNERDISPLAY"},  {129, "CF_DSPTEXT"},
                   {130, "CF_DSPBITMAP"},  {131, "CF_DSPMETAFILEPICT"}, {142, "CF_DSPENHMETAFILE"}};

}  // namespace

uint16_t PredefinedClipboardFormat(const std::string& Name) {
  const std::string key = Folded(Name);
  for (const auto& p : kPredefined)
    if (Folded(p.Name) == key) return p.Id;
  return 0;
}

std::string PredefinedClipboardFormatName(uint32_t Format) {
  for (const auto& p : kPredefined)
    if (p.Id == Format) return p.Name;
  return {};
}

// "15" and "cf_hdrop" both give 15. "0" and "70000" are out of range and end up registered as
// names, as does a number of more than five digits; that length limit also keeps stoul from
// overflowing. A number is returned without checking that it is registered.
uint16_t ClipboardFormatByName(const std::string& Name) {
  if (!Name.empty() && Name.size() <= 5 && Name.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long n = std::stoul(Name);
    if (n > 0 && n <= 0xFFFF) return uint16_t(n);
  }
  if (const uint16_t id = PredefinedClipboardFormat(Name)) return id;
  return RegisterClipboardFormatName(Name);
}

uint16_t RegisterClipboardFormatName(const std::string& Name) {
  if (Name.empty()) return 0;
  TNames& n = Names();
  std::lock_guard<std::mutex> g(n.Lock);
  const std::string key = Folded(Name);
  auto it = n.Ids.find(key);
  if (it != n.Ids.end()) return it->second;
  // The last identifier is 0xC000 + 0x3FFF = 0xFFFF; one more would wrap to 0 in 16 bits.
  if (n.Names.size() >= 0x4000) return 0;
  const uint16_t id = uint16_t(0xC000 + n.Names.size());
  n.Ids.emplace(key, id);
  n.Names.push_back(Name);
  return id;
}

uint16_t FindClipboardFormatName(const std::string& Name) {
  TNames& n = Names();
  std::lock_guard<std::mutex> g(n.Lock);
  auto it = n.Ids.find(Folded(Name));
  return it == n.Ids.end() ? 0 : it->second;
}

std::string GetClipboardFormatName(uint32_t Format) {
  // The lower bound has to be checked before the subtraction below, which is unsigned and would
  // wrap.
  if (Format < 0xC000 || Format > 0xFFFF) return {};
  TNames& n = Names();
  std::lock_guard<std::mutex> g(n.Lock);
  const size_t i = Format - 0xC000;
  return i < n.Names.size() ? n.Names[i] : std::string();
}

}  // namespace Platform
