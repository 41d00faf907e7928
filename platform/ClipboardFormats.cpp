#include "platform/ClipboardFormats.h"

#include <map>
#include <mutex>
#include <vector>

namespace Platform {
namespace {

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

}  // namespace

uint16_t RegisterClipboardFormatName(const std::string& Name) {
  if (Name.empty()) return 0;
  TNames& n = Names();
  std::lock_guard<std::mutex> g(n.Lock);
  const std::string key = Folded(Name);
  auto it = n.Ids.find(key);
  if (it != n.Ids.end()) return it->second;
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
  if (Format < 0xC000 || Format > 0xFFFF) return {};
  TNames& n = Names();
  std::lock_guard<std::mutex> g(n.Lock);
  const size_t i = Format - 0xC000;
  return i < n.Names.size() ? n.Names[i] : std::string();
}

}  // namespace Platform
