/*
 * Keeps the process's clipboard in one shared state: byte blocks by format number, and an optional
 * data object that supplies formats on request. The mutex is held only for short steps, while Open
 * and Owner mark the longer hold between opening and closing. Looking up a single format tries the
 * blocks first and the object second. The object's data calls are made with the mutex released,
 * because it is not recursive and the object may call back in.
 */
#include "platform/Clipboard.h"

#include "platform/ClipboardFormats.h"
#include "platform/Ole.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {
namespace {

// Lock guards the other fields. Owner means something only while Open is true; closing leaves its
// old value behind.
struct TClipboardState {
  std::mutex Lock;
  std::map<uint32_t, std::vector<uint8_t>> Data;
  Ole::ComPtr<Ole::IDataObject> Object;
  std::thread::id Owner;
  bool Open = false;
};

TClipboardState& State() {
  static TClipboardState s;
  return s;
}

// Call with Lock held, since Open and Owner are read here without taking it.
bool Owned(TClipboardState& s) { return s.Open && s.Owner == std::this_thread::get_id(); }

}  // namespace

// Names and their identifiers are shared with the data-transfer formats.
uint32_t RegisterClipboardFormat(const std::string& Name) { return RegisterClipboardFormatName(Name); }

uint32_t FindClipboardFormat(const std::string& Name) { return FindClipboardFormatName(Name); }

// The mutex is dropped before each sleep so that the holder can close meanwhile. Retries of 10
// gives eleven attempts with ten waits between them, about 100 ms. A hold does not nest: a second
// open by the holding thread waits and fails like any other.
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
  if (!Owned(s)) return;
  s.Data.clear();
  s.Object = nullptr;
}

// A block replaces an earlier one of the same format but leaves a data object in place.
bool SetClipboardData(uint32_t Format, std::vector<uint8_t> Data) {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (!Owned(s) || Format == 0) return false;
  s.Data[Format] = std::move(Data);
  return true;
}

namespace {

// The format is cut to 16 bits, so callers rule out larger numbers first; 0x10008 would otherwise
// pass as 8. The index -1 asks for the whole content.
Ole::TFormatEtc BlockFormat(uint32_t Format) {
  return Ole::TFormatEtc{uint16_t(Format), nullptr, Ole::DVASPECT_CONTENT, -1, Ole::TYMED_HGLOBAL};
}

// The counted copy keeps the object alive for the caller even if another thread replaces it
// meanwhile.
Ole::ComPtr<Ole::IDataObject> CurrentObject() {
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Object;
}

}  // namespace

bool IsClipboardFormatAvailable(uint32_t Format) {
  {
    TClipboardState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Data.count(Format) != 0) return true;
  }
  // The data object is asked outside the lock: it may use the clipboard itself.
  Ole::ComPtr<Ole::IDataObject> o = CurrentObject();
  return o && Format > 0 && Format <= 0xFFFF && o->QueryGetData(BlockFormat(Format)) == Ole::S_OK;
}

std::vector<uint8_t> GetClipboardData(uint32_t Format) {
  Ole::ComPtr<Ole::IDataObject> o;
  {
    TClipboardState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (!Owned(s)) return {};
    auto it = s.Data.find(Format);
    if (it != s.Data.end()) return it->second;
    o = s.Object;
  }
  if (!o || Format == 0 || Format > 0xFFFF) return {};
  Ole::TStgMedium m;
  if (Ole::Failed(o->GetData(BlockFormat(Format), m))) return {};
  std::vector<uint8_t> bytes;
  if (m.tymed == Ole::TYMED_HGLOBAL) {
    const auto* p = static_cast<const uint8_t*>(Ole::GlobalLock(m.hGlobal));
    if (p) bytes.assign(p, p + Ole::GlobalSize(m.hGlobal));
    Ole::GlobalUnlock(m.hGlobal);
  }
  Ole::ReleaseStgMedium(m);
  return bytes;
}

std::vector<uint32_t> EnumClipboardFormats() {
  std::vector<uint32_t> out;
  {
    TClipboardState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    for (const auto& [format, bytes] : s.Data) out.push_back(format);
    if (!s.Object) return out;
  }
  // A data object cannot list its formats: it is asked for the predefined ones and for
  // every registered name (registered names are handed out from 0xC000 without gaps).
  Ole::ComPtr<Ole::IDataObject> o = CurrentObject();
  // The object may have been withdrawn since the first look, as the mutex was released in between.
  if (!o) return out;
  for (uint32_t f = 1; f <= 17; ++f)
    if (o->QueryGetData(BlockFormat(f)) == Ole::S_OK) out.push_back(f);
  for (uint32_t f = 0xC000; f <= 0xFFFF && !GetClipboardFormatName(f).empty(); ++f)
    if (o->QueryGetData(BlockFormat(f)) == Ole::S_OK) out.push_back(f);
  return out;
}

bool OleSetClipboard(Ole::IDataObject* DataObject) {
  // Declared before the guard and therefore destroyed after it, once the mutex is free.
  Ole::ComPtr<Ole::IDataObject> old;  // released outside the lock
  TClipboardState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (s.Open && !Owned(s)) return false;
  s.Data.clear();
  old = s.Object;
  s.Object = Ole::ComPtr<Ole::IDataObject>(DataObject);
  return true;
}

Ole::IDataObject* OleGetClipboard() {
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  {
    TClipboardState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Object) {
      // The caller's reference is taken under the mutex, before another thread can drop the
      // clipboard's own.
      s.Object->AddRef();
      return s.Object.get();
    }
    blocks = s.Data;
  }
  Ole::IDataObject* d = nullptr;
  if (Ole::Failed(Ole::CreateDataObjectInMemory(&d))) return nullptr;
  for (const auto& [format, bytes] : blocks) {
    if (format == 0 || format > 0xFFFF) continue;
    Ole::TStgMedium m;
    m.tymed = Ole::TYMED_HGLOBAL;
    m.hGlobal = Ole::GlobalAlloc(Ole::GHND, bytes.size());
    if (!m.hGlobal) continue;
    if (!bytes.empty()) std::memcpy(Ole::GlobalLock(m.hGlobal), bytes.data(), bytes.size());
    Ole::GlobalUnlock(m.hGlobal);
    // Passing true hands the memory to the object on success; after a failure it still belongs
    // here and must be released.
    if (Ole::Failed(d->SetData(BlockFormat(format), m, true))) Ole::ReleaseStgMedium(m);
  }
  return d;
}

}  // namespace Platform
