#include "platform/Clipboard.h"

#include "platform/ClipboardFormats.h"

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
  std::map<uint32_t, std::vector<uint8_t>> Data;
  std::thread::id Owner;
  bool Open = false;
};

TClipboardState& State() {
  static TClipboardState s;
  return s;
}

bool Owned(TClipboardState& s) { return s.Open && s.Owner == std::this_thread::get_id(); }

}  // namespace

// Names and their identifiers are shared with the data-transfer formats.
uint32_t RegisterClipboardFormat(const std::string& Name) { return RegisterClipboardFormatName(Name); }

uint32_t FindClipboardFormat(const std::string& Name) { return FindClipboardFormatName(Name); }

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
