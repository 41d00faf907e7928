// Outside bytes as virtual files: group descriptor blocks of both forms, and the contents
// readers over a data object whose descriptor block, contents and stream size claims all come
// from the input. Besides not crashing, hanging or reading outside: an accepted block holds
// every item its count names, saves back to the same bytes, and every stream the readers keep
// has exactly the size its stream stated. The same data object is then dropped onto a drop
// target (keys and allowed effects from the input) that fetches every item while the drop
// runs; its answer never goes beyond the allowed effects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dragdrop/DragDropStartup.h"
#include "dragdrop/DragDropVirtualFile.h"
#include "dragdrop/DropTarget.h"
#include "platform/Windows.h"
#include "tests/dragdrop/DragDropTestSupport.h"

namespace fuzz_dragdrop_virtual {

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void CheckBlock(TFileGroupDescriptorCustomClipboardFormat& f, const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF || !f.LoadFromBuffer(data, int32_t(size))) return;
  if (uint64_t(f.BlockSize(f.Count())) > size) std::abort();
  for (int32_t i = 0; i < f.Count(); ++i) (void)f.GetFilename(i);
  std::string image(size_t(f.GetBufferSize()), '\0');
  if (!f.SaveToBuffer(image.data(), int32_t(image.size())) || std::memcmp(image.data(), data, image.size()) != 0)
    std::abort();
  TVirtualFileStreamDataFormat v(dfdProvider);
  if (!v.Assign(&f) || v.Count() != f.Count()) std::abort();
}

// Serves the input's descriptor block in both forms and, for item i, a stream over a slice of
// the input with a size claim of its own.
class TFuzzDataObject final : public Ole::IDataObject {
  OLE_COUNTED_OBJECT

 public:
  TFuzzDataObject(std::string Block, std::string Pool) : FBlock(std::move(Block)), FPool(std::move(Pool)) {}
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  Ole::HRESULT GetData(const Ole::TFormatEtc& Fe, Ole::TStgMedium& M) override {
    M = Ole::TStgMedium{};
    const std::string name = Platform::GetClipboardFormatName(Fe.cfFormat);
    if (name == "FileGroupDescriptorW" || name == "FileGroupDescriptor") {
      if (!(Fe.tymed & Ole::TYMED_HGLOBAL)) return Ole::DV_E_TYMED;
      M = ddtest::GlobalMedium(FBlock);
      return Ole::S_OK;
    }
    if (name != "FileContents" || Fe.lindex < 0 || FPool.empty()) return Ole::DV_E_FORMATETC;
    const size_t at = (size_t(Fe.lindex) * 7) % FPool.size();
    const uint8_t k = uint8_t(FPool[at]);
    std::string bytes = FPool.substr(at, k);
    // The claim is true, short, long or beyond any block, as the pool's byte says.
    const uint64_t claims[] = {bytes.size(), bytes.size() / 2, bytes.size() + 3, (5ull << 30) + bytes.size()};
    const int64_t failAfter = (k & 0x10) ? int64_t(k % 13) : -1;
    if (Fe.tymed & Ole::TYMED_HGLOBAL && (k & 0x20)) {
      M = ddtest::GlobalMedium(bytes);
      return Ole::S_OK;
    }
    if (!(Fe.tymed & Ole::TYMED_ISTREAM)) return Ole::DV_E_TYMED;
    M.tymed = Ole::TYMED_ISTREAM;
    M.stm = new ddtest::TLyingStream(bytes, claims[k & 3], failAfter);
    M.stm->AddRef();
    return Ole::S_OK;
  }
  Ole::HRESULT GetDataHere(const Ole::TFormatEtc&, Ole::TStgMedium&) override { return Ole::E_NOTIMPL; }
  Ole::HRESULT QueryGetData(const Ole::TFormatEtc& Fe) override {
    const std::string name = Platform::GetClipboardFormatName(Fe.cfFormat);
    return (name == "FileGroupDescriptorW" && (Fe.tymed & Ole::TYMED_HGLOBAL)) ? Ole::S_OK : Ole::DV_E_FORMATETC;
  }
  Ole::HRESULT SetData(const Ole::TFormatEtc&, Ole::TStgMedium&, bool) override { return Ole::E_NOTIMPL; }

 private:
  std::string FBlock, FPool;
};

PlatformUI::HWND FuzzWindow() {
  static const PlatformUI::HWND w = [] {
    PlatformUI::TWindowParams wp;
    wp.Width = 50;
    wp.Height = 50;
    return PlatformUI::CreateWindow(wp, [](PlatformUI::HWND, uint32_t, PlatformUI::WPARAM, PlatformUI::LPARAM) {
      return PlatformUI::LRESULT(0);
    });
  }();
  return w;
}

void DropOntoTarget(Ole::IDataObject* Object, int32_t Keys, int32_t Allowed) {
  TDropMultiTarget target;
  target.DragTypes = {dtCopy, dtMove, dtLink};
  target.SetWinTarget(FuzzWindow());
  TVirtualFileStreamDataFormat files(&target);
  TDataStreamDataFormat streams(&target);
  target.OnDrop = [&](TObject*, TShiftState, PlatformUI::TPoint, int32_t&) {
    for (int32_t i = 0; i < std::min(files.Count(), 8); ++i) {
      Ole::IStream* s = files.FileContentsClipboardFormat()->GetStream(i);
      if (!s) continue;
      char buf[4096];
      uint32_t got = 0;
      for (int n = 0; n < 16 && Ole::Succeeded(s->Read(buf, sizeof buf, &got)) && got > 0; ++n) {
      }
      s->Release();
    }
  };
  int32_t e = Allowed;
  target.DragEnter(Object, Keys, Ole::TPoint{1, 1}, e);
  e = Allowed;
  target.DragOver(Keys, Ole::TPoint{2, 2}, e);
  e = Allowed;
  target.Drop(Object, Keys & ~(Ole::MK_LBUTTON | Ole::MK_RBUTTON), Ole::TPoint{2, 2}, e);
  if (e & ~Allowed) std::abort();
  if (target.DataObject()) std::abort();  // a finished drop keeps nothing
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DragDropStartup();
  TAnsiFileGroupDescriptorClipboardFormat ansi;
  TUnicodeFileGroupDescriptorClipboardFormat wide;
  CheckBlock(ansi, data, size);
  CheckBlock(wide, data, size);
  if (size < 4) return 0;
  const size_t split = std::min<size_t>(Le32(data) % 4096, size - 4);
  Ole::ComPtr<Ole::IDataObject> object(
      new TFuzzDataObject(std::string(reinterpret_cast<const char*>(data) + 4, split),
                          std::string(reinterpret_cast<const char*>(data) + 4 + split, size - 4 - split)));
  TFileContentsStreamClipboardFormat streams;
  streams.GetData(object.get());
  for (int32_t i = 0; i < streams.Streams().Count(); ++i)
    if (streams.Streams().GetStream(i)->GetSize() > 255) std::abort();
  TFileContentsStorageClipboardFormat storages;
  if (storages.GetData(object.get())) std::abort();  // no storage is ever offered
  TVirtualFileStreamDataFormat target(dfdProvider);
  target.GetData(object.get());
  for (int32_t i = 0; i < std::min(target.Count(), 8); ++i) {
    Ole::IStream* s = target.FileContentsClipboardFormat()->GetStream(object.get(), i);
    if (s) s->Release();
  }
  DropOntoTarget(object.get(), data[0] & 0x3F, data[1] & 7);
  return 0;
}

}  // namespace fuzz_dragdrop_virtual
