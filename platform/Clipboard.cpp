#include "platform/Clipboard.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {
namespace {

struct TClipboardState {
  std::mutex Lock;
  std::map<std::string, uint32_t> Names;
  std::map<uint32_t, std::vector<uint8_t>> Data;
  std::thread::id Owner;
  bool Open = false;
};

TClipboardState& State() {
  static TClipboardState s;
  return s;
}

std::string Folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool Owned(TClipboardState& s) { return s.Open && s.Owner == std::this_thread::get_id(); }

}  // namespace

uint32_t RegisterClipboardFormat(const std::string& Name) {
  if (Name.empty()) return 0;
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto [it, added] = s.Names.emplace(Folded(Name), uint32_t(0xC000 + s.Names.size()));
  return it->second;
}

uint32_t FindClipboardFormat(const std::string& Name) {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Names.find(Folded(Name));
  return it == s.Names.end() ? 0 : it->second;
}

bool OpenClipboard(int32_t Retries) {
  TClipboardState& s = State();
  for (int32_t i = 0;; ++i) {
    {
      std::lock_guard<std::mutex> g(s.Lock);
      if (!s.Open) {
        s.Open = true;
        s.Owner = std::this_thread::get_id();
        return true;
      }
    }
    if (i >= Retries) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CloseClipboard() {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (Owned(s)) s.Open = false;
}

void EmptyClipboard() {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (Owned(s)) s.Data.clear();
}

bool SetClipboardData(uint32_t Format, std::vector<uint8_t> Data) {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (!Owned(s) || Format == 0) return false;
  s.Data[Format] = std::move(Data);
  return true;
}

bool IsClipboardFormatAvailable(uint32_t Format) {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Data.count(Format) != 0;
}

std::vector<uint8_t> GetClipboardData(uint32_t Format) {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (!Owned(s)) return {};
  auto it = s.Data.find(Format);
  return it == s.Data.end() ? std::vector<uint8_t>() : it->second;
}

}  // namespace Platform
