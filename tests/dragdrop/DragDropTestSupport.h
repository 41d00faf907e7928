// Helpers of the drag-and-drop tests: data objects in memory, media from bytes, a stream
// whose size claim and reads a test chooses.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ClipboardFormats.h"
#include "platform/Ole.h"

namespace ddtest {

// Attach takes over the reference that the creation call hands out. A plain construction from the
// pointer could add a second one that nobody releases.
inline Ole::ComPtr<Ole::IDataObject> NewDataObject() {
  Ole::IDataObject* d = nullptr;
  Ole::CreateDataObjectInMemory(&d);
  return Ole::ComPtr<Ole::IDataObject>::Attach(d);
}

// The caller owns the returned block and must free it or pass it on, as the medium helpers below
// do. An empty string skips the copy.
inline Ole::HGLOBAL BlockOf(const std::string& Bytes) {
  Ole::HGLOBAL b = Ole::GlobalAlloc(Ole::GHND, Bytes.size());
  if (!Bytes.empty()) std::memcpy(Ole::GlobalLock(b), Bytes.data(), Bytes.size());
  Ole::GlobalUnlock(b);
  return b;
}

// The length comes from the block itself, so zero bytes inside are kept. The block is only read
// and stays with its owner.
inline std::string BytesOf(Ole::HGLOBAL b) {
  std::string s(size_t(Ole::GlobalSize(b)), '\0');
  if (!s.empty()) std::memcpy(s.data(), Ole::GlobalLock(b), s.size());
  Ole::GlobalUnlock(b);
  return s;
}

// The medium carries the block, so releasing the medium or handing it to a data object disposes of
// both.
inline Ole::TStgMedium GlobalMedium(const std::string& Bytes) {
  Ole::TStgMedium m;
  m.tymed = Ole::TYMED_HGLOBAL;
  m.hGlobal = BlockOf(Bytes);
  return m;
}

// The true passed at creation makes the stream free its block when the last reference goes. With
// AtEnd the stream is left at its end, so a reader that forgets to rewind gets nothing.
inline Ole::TStgMedium StreamMedium(const std::string& Bytes, bool AtEnd = false) {
  Ole::TStgMedium m;
  m.tymed = Ole::TYMED_ISTREAM;
  Ole::CreateStreamOnHGlobal(BlockOf(Bytes), true, &m.stm);
  if (AtEnd) m.stm->Seek(0, Ole::STREAM_SEEK_END, nullptr);
  return m;
}

// Every byte of a stream from its start, whatever its position.
inline std::string ReadAll(Ole::IStream* s) {
  std::string out;
  // The position is not restored afterwards: the stream is left where the last read ended.
  s->Seek(0, Ole::STREAM_SEEK_SET, nullptr);
  char buf[4096];
  for (;;) {
    uint32_t got = 0;
    // A failed read ends the loop just as the end of the data does, so the caller gets what was
    // read up to then and no sign of the failure.
    if (Ole::Failed(s->Read(buf, sizeof buf, &got)) || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// A stream that claims a size of its test's choice, delivers Bytes and then nothing, and can
// fail its reads after FailAfter bytes.
class TLyingStream final : public Ole::IStream {
  OLE_COUNTED_OBJECT

 public:
  // The default of -1 turns the failure off, while 0 makes the very first read fail.
  TLyingStream(std::string Bytes, uint64_t ClaimedSize, int64_t FailAfter = -1)
      : FBytes(std::move(Bytes)), FClaim(ClaimedSize), FFailAfter(FailAfter) {}
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  Ole::HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    // The limit is tested only at the start of a read and does not shorten it. With ten bytes and
    // a limit of 4, a first read of eight delivers all eight and the next one fails.
    if (FFailAfter >= 0 && int64_t(FPos) >= FFailAfter) return Ole::STG_E_READFAULT;
    // At the end of the bytes the count is 0 and the result is still S_OK, so a reader has to look
    // at the count to notice the end.
    const size_t n = FPos >= FBytes.size() ? 0 : std::min<size_t>(cb, FBytes.size() - FPos);
    std::memcpy(pv, FBytes.data() + FPos, n);
    FPos += n;
    // Counts what was delivered in total. Seeking back does not lower it, so bytes read twice
    // count twice.
    BytesRead += n;
    if (pcbRead) *pcbRead = uint32_t(n);
    return Ole::S_OK;
  }
  Ole::HRESULT Write(const void*, uint32_t, uint32_t*) override { return Ole::E_NOTIMPL; }
  Ole::HRESULT Seek(int64_t Move, uint32_t Origin, uint64_t* NewPos) override {
    FPos = Origin == Ole::STREAM_SEEK_SET ? size_t(Move) : FPos + size_t(Move);
    if (NewPos) *NewPos = FPos;
    return Ole::S_OK;
  }
  Ole::HRESULT SetSize(uint64_t) override { return Ole::E_NOTIMPL; }
  Ole::HRESULT CopyTo(Ole::IStream*, uint64_t, uint64_t*, uint64_t*) override { return Ole::E_NOTIMPL; }
  Ole::HRESULT Commit(uint32_t) override { return Ole::S_OK; }
  Ole::HRESULT Revert() override { return Ole::S_OK; }
  Ole::HRESULT Stat(Ole::TStatStg* st, uint32_t) override {
    *st = Ole::TStatStg{};
    st->type = Ole::STGTY_STREAM;
    // The claim is reported whatever the real length is, so a reader that relies on it gets too
    // few or too many bytes.
    st->cbSize = FClaim;
    return Ole::S_OK;
  }
  Ole::HRESULT Clone(Ole::IStream**) override { return Ole::E_NOTIMPL; }
  uint64_t BytesRead = 0;

 private:
  std::string FBytes;
  uint64_t FClaim;
  int64_t FFailAfter;
  size_t FPos = 0;
};

// The name is registered on first use and gives the same id afterwards, so separate calls with one
// name describe the same format.
inline Ole::TFormatEtc FormatNamed(const std::string& Name, int32_t Tymed = Ole::TYMED_HGLOBAL) {
  return Ole::TFormatEtc{Platform::RegisterClipboardFormatName(Name), nullptr, Ole::DVASPECT_CONTENT, -1, Tymed};
}

// A drop target registered under a window that answers one effect and keeps, at the drop,
// the blocks of the formats it is asked to read (missing ones stay empty).
class TRecordingTarget final : public Ole::IDropTarget {
  OLE_COUNTED_OBJECT

 public:
  TRecordingTarget(int32_t Effect, std::vector<uint16_t> Formats) : FEffect(Effect), FFormats(std::move(Formats)) {}
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  Ole::HRESULT DragEnter(Ole::IDataObject*, int32_t, Ole::TPoint, int32_t& Effect) override {
    Effect &= FEffect;
    return Ole::S_OK;
  }
  Ole::HRESULT DragOver(int32_t, Ole::TPoint, int32_t& Effect) override {
    Effect &= FEffect;
    return Ole::S_OK;
  }
  Ole::HRESULT DragLeave() override { return Ole::S_OK; }
  Ole::HRESULT Drop(Ole::IDataObject* Data, int32_t, Ole::TPoint, int32_t& Effect) override {
    ++Drops;
    // Blocks describes the latest drop only, while Drops counts them all.
    Blocks.clear();
    for (uint16_t f : FFormats) {
      Ole::TStgMedium m;
      std::string bytes;
      // A format that is missing, or that comes in another medium, leaves the string empty.
      if (Data->GetData(Ole::TFormatEtc{f, nullptr, Ole::DVASPECT_CONTENT, -1, Ole::TYMED_HGLOBAL}, m) == Ole::S_OK &&
          m.tymed == Ole::TYMED_HGLOBAL)
        bytes = BytesOf(m.hGlobal);
      Ole::ReleaseStgMedium(m);
      // Something is added for every format, even an empty string, so Blocks[i] belongs to the
      // i-th format given to the constructor.
      Blocks.push_back(bytes);
    }
    Effect &= FEffect;
    return Ole::S_OK;
  }
  int Drops = 0;
  std::vector<std::string> Blocks;

 private:
  int32_t FEffect;
  std::vector<uint16_t> FFormats;
};

}  // namespace ddtest
