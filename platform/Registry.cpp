#include "platform/Registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// Values by folded name: (name as written, value).
using TKeyValues = std::map<std::string, std::pair<std::string, std::string>>;
// Keys by folded path ("software\dorneval\..."); the root itself is the empty path and
// always exists.
using TRoot = std::map<std::string, TKeyValues>;

std::mutex& StoreLock() {
  static std::mutex m;
  return m;
}

std::map<HKEY, TRoot>& Store() {
  static std::map<HKEY, TRoot> s;
  return s;
}

std::string Fold(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// Folded path without leading, trailing or doubled separators. '/' is no separator:
// key names may contain it.
std::string NormalizePath(const std::string& path) {
  std::string r;
  r.reserve(path.size());
  for (char c : path) {
    if (c == '\\') {
      if (!r.empty() && r.back() != '\\') r += '\\';
    } else {
      r += c;
    }
  }
  while (!r.empty() && r.back() == '\\') r.pop_back();
  return Fold(r);
}

TKeyValues& CreateKeyLocked(HKEY root, const std::string& path) {
  TRoot& keys = Store()[root];
  // Parents first, so that every prefix of an existing key exists too.
  for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1))
    keys.try_emplace(path.substr(0, pos));
  return keys[path];
}

}  // namespace

bool RegKeyExists(HKEY root, const std::string& path) {
  std::string p = NormalizePath(path);
  if (p.empty()) return true;
  std::lock_guard<std::mutex> lock(StoreLock());
  auto r = Store().find(root);
  return r != Store().end() && r->second.count(p) != 0;
}

bool RegReadString(HKEY root, const std::string& path, const std::string& valueName, std::string& out) {
  std::string p = NormalizePath(path);
  std::lock_guard<std::mutex> lock(StoreLock());
  auto r = Store().find(root);
  if (r == Store().end()) return false;
  auto k = r->second.find(p);
  if (k == r->second.end()) return false;
  auto v = k->second.find(Fold(valueName));
  if (v == k->second.end()) return false;
  out = v->second.second;
  return true;
}

void RegCreateKey(HKEY root, const std::string& path) {
  std::string p = NormalizePath(path);
  std::lock_guard<std::mutex> lock(StoreLock());
  CreateKeyLocked(root, p);
}

void RegWriteString(HKEY root, const std::string& path, const std::string& valueName, const std::string& value) {
  std::string p = NormalizePath(path);
  std::lock_guard<std::mutex> lock(StoreLock());
  CreateKeyLocked(root, p)[Fold(valueName)] = {valueName, value};
}

bool RegDeleteKey(HKEY root, const std::string& path) {
  std::string p = NormalizePath(path);
  if (p.empty()) return false;  // the root cannot be deleted
  std::lock_guard<std::mutex> lock(StoreLock());
  auto r = Store().find(root);
  if (r == Store().end()) return false;
  TRoot& keys = r->second;
  if (keys.erase(p) == 0) return false;
  // Every subkey: the paths that begin with "p\".
  std::string prefix = p + '\\';
  auto it = keys.lower_bound(prefix);
  while (it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = keys.erase(it);
  return true;
}
