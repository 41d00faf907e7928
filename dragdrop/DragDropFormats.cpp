/*
 * Implements the clipboard formats whose value is one contiguous block, the COM stream wrappers
 * that carry them, and the helpers that read or write single values on a data object. Incoming
 * data passes from ReadFromMedium, which finds the size, to LoadFromMedium, which reduces the
 * medium to plain bytes, and on to the LoadFromBuffer of the concrete class; WriteToMedium goes
 * the other way through GetBufferSize and SaveToBuffer. The feedback data format gathers the small
 * drop-result formats into one object. Ownership of global blocks and streams changes hands at
 * several points, so each failure path has its own release duty.
 */
#include "dragdrop/DragDropFormats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/EncodingTools.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/ClipboardFormats.h"

using Ole::GlobalAlloc;
using Ole::GlobalFree;
using Ole::GlobalLock;
using Ole::GlobalUnlock;
using Ole::GlobalSize;
using Ole::GlobalReAlloc;
using Ole::HGLOBAL;
using Ole::GHND;
using Ole::GMEM_MOVEABLE;
using Ole::TYMED_HGLOBAL;
using Ole::TYMED_ISTREAM;
using Ole::TYMED_ISTORAGE;
using Ole::TYMED_NULL;
using Ole::IStream;
using Ole::IStorage;
using Ole::IUnknown;
using Ole::ComPtr;
using Ole::TStatStg;
using Ole::STATFLAG_NONAME;
using Ole::STREAM_SEEK_SET;
using Ole::STREAM_SEEK_END;
using Ole::STREAM_SEEK_CUR;
using Ole::Failed;
using Ole::Succeeded;
using Ole::CreateStreamOnHGlobal;
using Ole::StgCreateStorageInMemory;
using Ole::WriteStorageToCompoundFile;
using Ole::ReleaseStgMedium;
using Ole::DVASPECT_CONTENT;
using Ole::E_POINTER;
using Ole::E_FAIL;
using Ole::E_UNEXPECTED;
using Ole::E_NOTIMPL;
using Ole::S_FALSE;
using Ole::STG_E_INVALIDFUNCTION;
using Ole::STG_E_MEDIUMFULL;
using Ole::STGTY_STREAM;

namespace {

// Upper bound for one read in the stream loader, so a large stream needs a fixed 1 MiB transfer
// block beside the growing result.
constexpr uint32_t kTransferBlock = 1048576;
// Sizes beyond this are refused: a block's size is a 32-bit signed count everywhere it is
// handed on.
constexpr uint64_t kMaxImage = 0x7FFFFFFF;

// Runs a callable when the scope ends, also on an early return or an exception. Guards run in
// reverse order of declaration, which the stream loader relies on.
template <class F>
struct TScopeExit {
  F Fn;
  ~TScopeExit() { Fn(); }
};
// The result must be kept in a named variable: a discarded one would run Fn at once. It is
// returned as a prvalue, which C++17 builds in place, so no temporary runs Fn a first time.
template <class F>
TScopeExit<F> OnExit(F Fn) {
  return TScopeExit<F>{std::move(Fn)};
}

}  // namespace

// --- TCustomSimpleClipboardFormat -------------------------------------------------------------

DD_DEFINE_CLIPBOARD_FORMAT(TCustomSimpleClipboardFormat, TClipboardFormat, nullptr)
DD_DEFINE_CLIPBOARD_FORMAT(TCustomAnsiStringClipboardFormat, TCustomSimpleClipboardFormat, nullptr)
DD_DEFINE_CLIPBOARD_FORMAT(TAnsiStringClipboardFormat, TCustomAnsiStringClipboardFormat,
                           &CreateClipboardFormatOf<TAnsiStringClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TCustomStringListClipboardFormat, TCustomSimpleClipboardFormat, nullptr)
DD_DEFINE_CLIPBOARD_FORMAT(TCustomDWORDClipboardFormat, TCustomSimpleClipboardFormat, nullptr)

bool TCustomSimpleClipboardFormat::ReadFromMedium(IDataObject* ADataObject, const TStgMedium& AMedium) {
  // Works out the byte count for each kind of medium and leaves the reading to LoadFromMedium. An
  // empty medium counts as success and calls no loader; a failed Stat, a size over kMaxImage or an
  // unsupported medium returns false.
  switch (AMedium.tymed) {
    case TYMED_HGLOBAL: {
      const uint64_t size = GlobalSize(AMedium.hGlobal);
      if (size == 0) return true;  // nothing to read: the cleared value stays
      return LoadFromMedium(ADataObject, AMedium, int64_t(size));
    }
    case TYMED_ISTREAM: {
      if (!AMedium.stm) return false;
      TStatStg st;
      if (Failed(AMedium.stm->Stat(&st, STATFLAG_NONAME))) return false;
      // The whole size counts: a stream of 4 GiB and 10 bytes is not one of 10 bytes.
      if (st.cbSize == 0) return true;
      // Must come before the narrowing further down: LoadFromBuffer takes an int32_t, so
      // 0x7FFFFFFF is the largest count that survives the cast.
      if (st.cbSize > kMaxImage) return false;
      return LoadFromMedium(ADataObject, AMedium, int64_t(st.cbSize));
    }
    case TYMED_ISTORAGE: {
      // A storage has no single run of bytes, so it is first flattened into a compound file in
      // memory. Attach takes over the one reference StorageToStream returns, without adding
      // another.
      ComPtr<IStream> stream = ComPtr<IStream>::Attach(StorageToStream(AMedium.stg));
      if (!stream) return false;
      TStatStg st;
      if (Failed(stream->Stat(&st, STATFLAG_NONAME))) return false;
      if (st.cbSize == 0) return true;
      if (st.cbSize > kMaxImage) return false;
      // The temporary medium only borrows the pointer; the local ComPtr holds the reference until
      // the load has returned. Releasing temp as well would drop a reference it never took.
      TStgMedium temp;
      temp.tymed = TYMED_ISTREAM;
      temp.stm = stream.get();
      return LoadFromMedium(ADataObject, temp, int64_t(st.cbSize));
    }
    default: return false;
  }
}

// Turns the medium into one contiguous buffer and hands that to LoadFromBuffer, which subclasses
// override. ASize is checked again because a caller can come here without passing through
// ReadFromMedium.
bool TCustomSimpleClipboardFormat::LoadFromMedium(IDataObject*, const TStgMedium& AMedium, int64_t ASize) {
  if (ASize <= 0 || uint64_t(ASize) > kMaxImage) return false;
  switch (AMedium.tymed) {
    case TYMED_HGLOBAL: {
      // Never past the block, whatever size the caller names.
      if (uint64_t(ASize) > GlobalSize(AMedium.hGlobal)) return false;
      void* p = GlobalLock(AMedium.hGlobal);
      if (!p) return false;
      // Held by a guard rather than a plain call, so the lock is also dropped when LoadFromBuffer
      // throws.
      auto unlock = OnExit([&] { GlobalUnlock(AMedium.hGlobal); });
      return LoadFromBuffer(p, int32_t(ASize));
    }
    case TYMED_ISTREAM: {
      if (!AMedium.stm) return false;
      // The stream's own claim of its size decides nothing: the buffer grows with the bytes
      // that arrive, up to that claim and the per-image limit.
      if (!IEImageBytesAllowed(ASize)) return false;
      // The stream may arrive positioned anywhere, for instance at its end after being written, so
      // reading starts from an explicit rewind.
      if (Failed(AMedium.stm->Seek(0, STREAM_SEEK_SET, nullptr))) return false;
      // One transfer block of 1 MiB, smaller for a smaller stream.
      const uint32_t blockSize = uint32_t(std::min<uint64_t>(uint64_t(ASize), kTransferBlock));
      HGLOBAL transfer = GlobalAlloc(GHND, blockSize);
      if (!transfer) return false;
      auto freeTransfer = OnExit([&] { GlobalFree(transfer); });
      auto* chunk = static_cast<uint8_t*>(GlobalLock(transfer));
      if (!chunk) return false;
      // Declared after freeTransfer and therefore destroyed before it: the block is unlocked first
      // and freed second.
      auto unlock = OnExit([&] { GlobalUnlock(transfer); });
      std::string buffer;
      bool failed = false;
      try {
        // A stream may deliver less than asked, so the loop goes on until ASize bytes are in or a
        // read yields none. With ASize at 2.5 MiB and full reads, the requests are 1 MiB, 1 MiB
        // and 0.5 MiB.
        while (buffer.size() < uint64_t(ASize)) {
          const uint32_t want = uint32_t(std::min<uint64_t>(uint64_t(ASize) - buffer.size(), blockSize));
          uint32_t got = 0;
          if (Failed(AMedium.stm->Read(chunk, want, &got))) {
            failed = true;
            break;
          }
          if (got == 0) break;
          // The count is capped at what was asked for, so a stream that reports more than that
          // cannot make append read past the transfer block.
          buffer.append(reinterpret_cast<const char*>(chunk), std::min(got, want));
        }
      } catch (const std::bad_alloc&) {
        return false;
      }
      // Only the bytes that arrived are handed on.
      if (failed || buffer.empty()) return false;
      return LoadFromBuffer(buffer.data(), int32_t(buffer.size()));
    }
    default: return false;
  }
}

// Copies ASize bytes into a buffer the caller owns, which must be at least that long. Unlike
// LoadFromMedium it applies no image limit, since nothing is allocated here.
bool TCustomSimpleClipboardFormat::CopyMediumToBuffer(IDataObject*, const TStgMedium& AMedium, void* ABuffer,
                                                      int32_t ASize) {
  if (!ABuffer || ASize <= 0) return false;
  switch (AMedium.tymed) {
    case TYMED_HGLOBAL: {
      if (uint64_t(ASize) > GlobalSize(AMedium.hGlobal)) return false;
      void* p = GlobalLock(AMedium.hGlobal);
      if (!p) return false;
      std::memcpy(ABuffer, p, size_t(ASize));
      GlobalUnlock(AMedium.hGlobal);
      return true;
    }
    case TYMED_ISTREAM: {
      if (!AMedium.stm || Failed(AMedium.stm->Seek(0, STREAM_SEEK_SET, nullptr))) return false;
      auto* out = static_cast<uint8_t*>(ABuffer);
      int64_t done = 0;
      while (done < ASize) {
        // Each read continues behind the bytes already stored, because a stream may hand over its
        // data in pieces.
        uint32_t got = 0;
        if (Failed(AMedium.stm->Read(out + done, uint32_t(ASize - done), &got))) return false;
        if (got == 0) break;
        done += std::min<int64_t>(got, ASize - done);
      }
      return true;
    }
    default: return false;
  }
}

// Renders the value in a medium the target accepts and this format offers. The order is measure,
// allocate, then save, so GetBufferSize and SaveToBuffer must agree on the size. On success the
// caller owns the medium and has to release it; false means no usable medium was produced.
bool TCustomSimpleClipboardFormat::WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium) {
  const int32_t size = GetBufferSize();
  if (size <= 0) return false;
  const int32_t own = FormatEtc().tymed;
  try {
    // A stream wins when both sides list it: a request of HGLOBAL|ISTREAM (1|4 = 5) against an own
    // value of 5 gives a stream. A request of -1 has every bit set and is kept out here, so a
    // format that offers HGLOBAL answers it with a global block.
    if (AFormatEtcIn.tymed != -1 && (AFormatEtcIn.tymed & own & TYMED_ISTREAM)) {
      HGLOBAL block = GlobalAlloc(GHND, uint64_t(size));
      if (!block) return false;
      void* p = GlobalLock(block);
      const bool saved = p && SaveToBuffer(p, size);
      GlobalUnlock(block);
      if (!saved) {
        GlobalFree(block);
        return false;
      }
      IStream* raw = nullptr;
      // The true argument makes the stream free the block on its last release. Until this call
      // succeeds the block still belongs to this method, hence the GlobalFree in the branches
      // above and here.
      if (Failed(CreateStreamOnHGlobal(block, true, &raw))) {
        GlobalFree(block);
        return false;
      }
      ComPtr<IStream> stream = ComPtr<IStream>::Attach(raw);
      // The stream is handed out standing at its end. TFixedStreamAdapter makes up for that: its
      // first Read rewinds unless the receiver has already called Seek.
      stream->Seek(0, STREAM_SEEK_END, nullptr);
      // TOleStream takes its own reference on the stream, so the local ComPtr may let go at the
      // end of the scope. The adapter deletes the TOleStream in its destructor, and the AddRef
      // that follows is the reference AMedium carries.
      auto* adapter = new TFixedStreamAdapter(new TOleStream(stream.get()));
      adapter->AddRef();
      AMedium = TStgMedium{};
      AMedium.tymed = TYMED_ISTREAM;
      AMedium.stm = adapter;
      return true;
    }
    if (AFormatEtcIn.tymed & own & TYMED_HGLOBAL) {
      AMedium.hGlobal = GlobalAlloc(GHND, uint64_t(size));
      if (!AMedium.hGlobal) return false;
      void* p = GlobalLock(AMedium.hGlobal);
      bool saved = false;
      try {
        // A throwing SaveToBuffer is turned into a plain failure here, so the block is still
        // unlocked and freed below.
        saved = p && SaveToBuffer(p, size);
      } catch (...) {
        saved = false;
      }
      GlobalUnlock(AMedium.hGlobal);
      if (!saved) {
        GlobalFree(AMedium.hGlobal);
        AMedium.hGlobal = nullptr;
        return false;
      }
      // Set only once the block is filled. Until then tymed does not yet announce a global block,
      // and the outer handler uses that to recognise one that still needs freeing.
      AMedium.tymed = TYMED_HGLOBAL;
      return true;
    }
  } catch (...) {
    if (AMedium.tymed == TYMED_NULL && AMedium.hGlobal) GlobalFree(AMedium.hGlobal);
    AMedium = TStgMedium{};
    return false;
  }
  return false;
}

// --- ANSI strings, line lists, DWORDs -------------------------------------------------------

bool TCustomAnsiStringClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  // Takes the bytes as they are, without converting the encoding. With TrimZeroes the value ends
  // at the first NUL, so the 6 bytes "ab", NUL, "cd", NUL become "ab"; without it all 6 are kept.
  if (!ABuffer || ASize < 0) return false;
  FData.assign(static_cast<const char*>(ABuffer), size_t(ASize));
  if (TrimZeroes) {
    const size_t nul = FData.find('\0');
    if (nul != std::string::npos) FData.resize(nul);
  }
  return true;
}

bool TCustomAnsiStringClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  // ASize may be at most one more than the string. For "abc", 4 copies the text with its NUL, 3
  // copies the text alone, and 5 is refused because it would read past the terminator.
  if (!ABuffer || ASize < 0 || int64_t(FData.size()) + 1 < ASize) return false;
  // c_str() carries the terminating NUL a buffer one longer than the string takes.
  std::memcpy(ABuffer, FData.c_str(), size_t(ASize));
  return true;
}

// The list is owned by this object from construction and deleted in the destructor, so FLines is
// never null in between.
TCustomStringListClipboardFormat::TCustomStringListClipboardFormat() : FLines(new TStringList) {}
TCustomStringListClipboardFormat::TCustomStringListClipboardFormat(const TFormatEtc& AFormatEtc)
    : TCustomSimpleClipboardFormat(AFormatEtc), FLines(new TStringList) {}
TCustomStringListClipboardFormat::~TCustomStringListClipboardFormat() { delete FLines; }

// Builds the bytes as they go on the clipboard: each line followed by CR LF, the last one
// included, then converted from UTF-8 to Windows-1252. Lines "a" and "b" give 6 bytes, and
// GetBufferSize reports 7 with the terminating NUL.
std::string TCustomStringListClipboardFormat::Image() const {
  std::string text;
  for (int32_t i = 0; i < FLines->Count(); ++i) {
    text += FLines->Get(i);
    text += "\r\n";
  }
  return EncodingTools::UTF8ToWindows1252(text);
}

// The size is taken from the converted text, since a UTF-8 character of several bytes can shrink
// to one. A text too long for the 32-bit count reports 0, which WriteToMedium treats as nothing to
// write.
int32_t TCustomStringListClipboardFormat::GetBufferSize() {
  const std::string image = Image();
  return image.size() + 1 > kMaxImage ? 0 : int32_t(image.size() + 1);
}

bool TCustomStringListClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize < 0) return false;
  // The text stops at the first NUL, if there is one; global blocks are often larger than their
  // content, and the surplus must not become part of the last line.
  std::string_view bytes(static_cast<const char*>(ABuffer), size_t(ASize));
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  FLines->SetText(EncodingTools::Windows1252ToUTF8(bytes));
  return true;
}

bool TCustomStringListClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  const std::string image = Image();
  // The image is built afresh, so lines changed since GetBufferSize give another length. The exact
  // comparison then refuses the save instead of overrunning the buffer.
  if (!ABuffer || int64_t(image.size()) + 1 != ASize) return false;
  std::memcpy(ABuffer, image.c_str(), image.size() + 1);
  return true;
}

// Accepts blocks longer than 4 bytes and reads the first four, low byte first, whatever the
// alignment of the buffer. Bytes 01 02 00 00 give 0x0201, that is 513.
bool TCustomDWORDClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize < 4) return false;
  const auto* b = static_cast<const uint8_t*>(ABuffer);
  FValue = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool TCustomDWORDClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize != 4) return false;
  auto* b = static_cast<uint8_t*>(ABuffer);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(FValue >> (8 * i));
  return true;
}

// --- stream adapters --------------------------------------------------------------------------

TOleStream::TOleStream(IStream* Stream) : FStream(Stream) {
  // The wrapper shares ownership of the stream: this reference is paired with the Release in the
  // destructor. A null stream is allowed, and the methods below then report 0 or -1, or throw in
  // SetSize.
  if (FStream) FStream->AddRef();
}
TOleStream::~TOleStream() {
  if (FStream) FStream->Release();
}

// A failed read returns 0, the same as the end of the data, so callers of this class cannot tell
// the two apart.
int32_t TOleStream::Read(void* buffer, int32_t count) {
  uint32_t got = 0;
  if (!FStream || count <= 0 || Failed(FStream->Read(buffer, uint32_t(count), &got))) return 0;
  return int32_t(std::min<uint32_t>(got, uint32_t(count)));
}

int32_t TOleStream::Write(const void* buffer, int32_t count) {
  uint32_t put = 0;
  if (!FStream || count <= 0 || Failed(FStream->Write(buffer, uint32_t(count), &put))) return 0;
  return int32_t(put);
}

// Passes the origin on as a number, so TSeekOrigin has to keep the values of the STREAM_SEEK
// constants. Failure gives -1, which TStreamAdapter::Seek turns into an error code.
int64_t TOleStream::Seek(int64_t offset, TSeekOrigin origin) {
  uint64_t pos = 0;
  if (!FStream || Failed(FStream->Seek(offset, uint32_t(origin), &pos))) return -1;
  return int64_t(pos);
}

void TOleStream::SetSize(int64_t newSize) {
  if (!FStream || newSize < 0 || Failed(FStream->SetSize(uint64_t(newSize))))
    throw EStreamError("Stream-Schreibfehler");
}

// The adapter owns the wrapped stream object; whoever passes one in must not delete it too.
TStreamAdapter::~TStreamAdapter() { delete FStream; }

HRESULT TStreamAdapter::QueryInterface(const Ole::TGUID& IID, void** Obj) {
  if (!Obj) return E_POINTER;
  // The second identifier is that of IUnknown. The pointer handed out carries a reference the
  // caller must release, and for other interfaces the result is set to null as COM requires.
  if (IID == IStream::IID || IID == Ole::TGUID{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}) {
    *Obj = static_cast<IStream*>(this);
    AddRef();
    return Ole::S_OK;
  }
  *Obj = nullptr;
  return Ole::E_NOINTERFACE;
}

// Repeats the inner read until cb bytes are there or the stream gives no more. A short count still
// returns S_OK, so a caller has to look at pcbRead to notice the end of the data.
HRESULT TStreamAdapter::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv && cb) return E_POINTER;
  uint32_t done = 0;
  try {
    while (done < cb) {
      // The inner stream counts in int32_t, so a request above 1 GiB is split up; a cb of 3 GiB
      // takes at least three rounds.
      const int32_t n = FStream->Read(static_cast<uint8_t*>(pv) + done, int32_t(std::min<uint32_t>(cb - done, 1u << 30)));
      if (n <= 0) break;
      done += uint32_t(n);
    }
  } catch (...) {
    // C++ exceptions must not cross a COM call, so the methods of this adapter turn them into
    // result codes. Here the reported count stays at the 0 set on entry.
    return S_FALSE;
  }
  if (pcbRead) *pcbRead = done;
  return Ole::S_OK;
}

HRESULT TStreamAdapter::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv && cb) return E_POINTER;
  try {
    // A single write, not a loop: a partial write returns S_OK and shows only in pcbWritten. A
    // negative result from the inner stream is reported as 0.
    const int32_t n = FStream->Write(pv, int32_t(std::min<uint32_t>(cb, 0x7FFFFFFF)));
    if (pcbWritten) *pcbWritten = uint32_t(std::max(n, 0));
  } catch (...) {
    return STG_E_MEDIUMFULL;
  }
  return Ole::S_OK;
}

HRESULT TStreamAdapter::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  // Origins are 0, 1 and 2 for start, current and end; anything above is refused before the cast
  // to TSeekOrigin.
  if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  try {
    const int64_t pos = FStream->Seek(dlibMove, TSeekOrigin(dwOrigin));
    if (pos < 0) return STG_E_INVALIDFUNCTION;
    if (plibNewPosition) *plibNewPosition = uint64_t(pos);
  } catch (...) {
    return STG_E_INVALIDFUNCTION;
  }
  return Ole::S_OK;
}

HRESULT TStreamAdapter::SetSize(uint64_t libNewSize) {
  try {
    // A size above the int64_t range becomes negative in the cast. TOleStream refuses that with an
    // exception, which comes back as E_UNEXPECTED.
    FStream->SetSize(int64_t(libNewSize));
  } catch (...) {
    return E_UNEXPECTED;
  }
  return Ole::S_OK;
}

HRESULT TStreamAdapter::CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) {
  if (!pstm) return E_POINTER;
  uint64_t read = 0, written = 0;
  HRESULT r = Ole::S_OK;
  try {
    // COM callers often pass the largest 64-bit value to mean "up to the end", so the buffer is
    // capped at 1 MiB instead of following cb. With cb at 0 the buffer is empty and the loop is
    // skipped.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(cb, 1048576)));
    while (read < cb && Succeeded(r) && !buf.empty()) {
      // Reads the wrapped stream directly from its current position, not through the virtual Read;
      // the subclass needs a copy loop of its own for that reason.
      const int32_t n = FStream->Read(buf.data(), int32_t(std::min<uint64_t>(buf.size(), cb - read)));
      if (n <= 0) break;
      read += uint32_t(n);
      uint32_t w = 0;
      r = pstm->Write(buf.data(), uint32_t(n), &w);
      written += w;
      // A target that takes fewer bytes without an error would lose data silently, so it is turned
      // into a failure, which also ends the loop.
      if (Succeeded(r) && w < uint32_t(n)) r = E_FAIL;
    }
  } catch (...) {
    return E_UNEXPECTED;
  }
  if (pcbRead) *pcbRead = read;
  if (pcbWritten) *pcbWritten = written;
  return r;
}

HRESULT TStreamAdapter::Stat(TStatStg* pstatstg, uint32_t) {
  if (!pstatstg) return E_POINTER;
  *pstatstg = TStatStg{};
  pstatstg->type = STGTY_STREAM;
  try {
    pstatstg->cbSize = uint64_t(std::max<int64_t>(FStream->GetSize(), 0));
  } catch (...) {
    return E_UNEXPECTED;
  }
  return Ole::S_OK;
}

HRESULT TStreamAdapter::Clone(IStream** ppstm) {
  if (ppstm) *ppstm = nullptr;
  return E_NOTIMPL;
}

// Notes that the receiver has chosen a position, so that Read no longer rewinds. The flag is set
// even when the seek fails.
HRESULT TFixedStreamAdapter::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  const HRESULT r = TStreamAdapter::Seek(dlibMove, dwOrigin, plibNewPosition);
  FHasSeeked = true;
  return r;
}

HRESULT TFixedStreamAdapter::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  // Only a first Read with no Seek before it goes back to the start. This Seek sets FHasSeeked
  // itself, so later reads continue where the last one ended.
  if (!FHasSeeked) Seek(0, STREAM_SEEK_SET, nullptr);
  return TStreamAdapter::Read(pv, cb, pcbRead);
}

HRESULT TFixedStreamAdapter::Stat(TStatStg* pstatstg, uint32_t grfStatFlag) {
  const HRESULT r = TStreamAdapter::Stat(pstatstg, grfStatFlag);
  if (pstatstg) pstatstg->pwcsName.clear();
  return r;
}

HRESULT TFixedStreamAdapter::CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) {
  if (!pstm) return E_POINTER;
  uint64_t read = 0, written = 0;
  HRESULT r = Ole::S_OK;
  try {
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(cb, 1048576)));
    uint64_t remaining = cb;
    while (remaining > 0 && !buf.empty()) {
      uint32_t got = 0;
      // Goes through this class's Read, so a copy made without any earlier Seek also begins at the
      // first byte. The base version would start at the end of a stream WriteToMedium has just
      // made, and copy nothing.
      r = Read(buf.data(), uint32_t(std::min<uint64_t>(buf.size(), remaining)), &got);
      if (Failed(r) || got == 0) break;
      read += got;
      uint32_t w = 0;
      r = pstm->Write(buf.data(), got, &w);
      written += w;
      if (Succeeded(r) && w < got) r = E_FAIL;
      if (Failed(r)) break;
      remaining -= w;
    }
  } catch (...) {
    return E_UNEXPECTED;
  }
  if (pcbRead) *pcbRead = read;
  if (pcbWritten) *pcbWritten = written;
  return r;
}

// Copies the storage into one in memory, writes that as a compound file into a global block and
// opens a stream on the block. The caller receives one reference, and the last release frees the
// block. Returns null for a null storage or any failed step, with the block freed.
IStream* StorageToStream(IStorage* Storage) {
  if (!Storage) return nullptr;
  // Starts at zero bytes and is moveable, so that it can grow to the size of the compound file
  // once that is known.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
  if (!block) return nullptr;
  try {
    IStorage* raw = nullptr;
    if (Failed(StgCreateStorageInMemory(&raw))) {
      GlobalFree(block);
      return nullptr;
    }
    ComPtr<IStorage> copy = ComPtr<IStorage>::Attach(raw);
    if (Failed(Storage->CopyTo(copy.get())) || Failed(WriteStorageToCompoundFile(copy.get(), block))) {
      GlobalFree(block);
      return nullptr;
    }
    IStream* stream = nullptr;
    if (Failed(CreateStreamOnHGlobal(block, true, &stream))) {
      GlobalFree(block);
      return nullptr;
    }
    return stream;
  } catch (...) {
    GlobalFree(block);
    return nullptr;
  }
}

// --- lists --------------------------------------------------------------------------------------

TStreamList::~TStreamList() {
  // The list owns the streams added to it and deletes those still present.
  for (auto& [name, s] : FStreams) delete s;
}

// Raised before a change takes place, so a handler still sees the old contents.
void TStreamList::Changing() {
  if (OnChanging) OnChanging(this);
}

// Takes ownership of the stream and returns its index. Names are not compared, so the same name
// may appear more than once.
int32_t TStreamList::AddNamed(TStream* Stream, const std::string& Name) {
  Changing();
  FStreams.emplace_back(Name, Stream);
  return int32_t(FStreams.size()) - 1;
}

TStream* TStreamList::GetStream(int32_t Index) const { return FStreams.at(size_t(Index)).second; }
const std::string& TStreamList::Name(int32_t Index) const { return FStreams.at(size_t(Index)).first; }

// Takes the entry out without deleting the stream, unlike Clear; a caller that still needs the
// stream must fetch it with GetStream first. A bad index throws before the change is announced.
void TStreamList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw EListError(FormatText(RTLConsts::SListIndexError.Load(), {Index}));
  Changing();
  FStreams.erase(FStreams.begin() + Index);
}

void TStreamList::Clear() {
  Changing();
  for (auto& [name, s] : FStreams) delete s;
  FStreams.clear();
}

// Moves the streams instead of copying them: this list deletes its own and Value ends up empty, so
// each stream keeps a single owner. Without the self check, Clear would delete the very streams to
// be moved.
void TStreamList::Assign(TStreamList& Value) {
  if (&Value == this) return;
  Clear();
  FStreams = std::move(Value.FStreams);
  Value.FStreams.clear();
}

TNamedInterfaceList::~TNamedInterfaceList() {
  for (auto& [name, i] : FList)
    if (i) i->Release();
}

void TNamedInterfaceList::Changing() {
  if (OnChanging) OnChanging(this);
}

// Each non-null entry holds one reference, released by Delete, Clear or the destructor. Null items
// may be stored, which is why each release is preceded by a test.
int32_t TNamedInterfaceList::AddNamed(IUnknown* Item, const std::string& Name) {
  Changing();
  if (Item) Item->AddRef();
  FList.emplace_back(Name, Item);
  return int32_t(FList.size()) - 1;
}

void TNamedInterfaceList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw EListError(FormatText(RTLConsts::SListIndexError.Load(), {Index}));
  Changing();
  // The entry leaves the list before its reference is dropped: Release can run the object's
  // destructor, and code called from there must not meet a dying item in the list.
  IUnknown* i = FList[size_t(Index)].second;
  FList.erase(FList.begin() + Index);
  if (i) i->Release();
}

void TNamedInterfaceList::Clear() {
  Changing();
  // Same order as in Delete: the list is already empty when the first Release runs, so a call back
  // into it finds nothing half removed.
  auto items = std::move(FList);
  FList.clear();
  for (auto& [name, i] : items)
    if (i) i->Release();
}

// Adds the entries of Value behind those already here, taking one reference for each; call Clear
// first to replace the contents.
void TNamedInterfaceList::Assign(const TNamedInterfaceList& Value) {
  Changing();
  const auto items = Value.FList;  // Value may be this list
  for (const auto& [name, i] : items) {
    if (i) i->AddRef();
    FList.emplace_back(name, i);
  }
}

std::string TNamedInterfaceList::GetName(int32_t Index) const { return FList.at(size_t(Index)).first; }
void TNamedInterfaceList::SetName(int32_t Index, const std::string& Value) { FList.at(size_t(Index)).first = Value; }
// Hands out a counted pointer that stays valid after the entry is deleted. Raw returns a borrowed
// one, good only while the list or someone else keeps the item alive.
ComPtr<IUnknown> TNamedInterfaceList::GetItem(int32_t Index) const { return ComPtr<IUnknown>(Raw(Index)); }
IUnknown* TNamedInterfaceList::Raw(int32_t Index) const { return FList.at(size_t(Index)).second; }

int32_t TMemoryList::Add(void* Block) {
  FList.push_back(Block);
  return int32_t(FList.size()) - 1;
}
void* TMemoryList::Get(int32_t Index) const { return FList.at(size_t(Index)); }
// Blocks are released with free, so only memory from malloc and its relatives may be added. An
// index out of range throws from at() before anything is changed.
void TMemoryList::Delete(int32_t Index) {
  void* b = FList.at(size_t(Index));
  FList.erase(FList.begin() + Index);
  std::free(b);
}
void TMemoryList::Clear() {
  while (!FList.empty()) Delete(Count() - 1);
}

// --- feedback formats ---------------------------------------------------------------------------

namespace {

// Registered on first use and kept for the life of the process.
uint16_t LazyFormat(std::atomic<uint16_t>& Slot, const char* Name) {
  // Two threads may both find 0 and register the name; Windows returns the same number for the
  // same name, so the second store changes nothing. A failed registration leaves 0 in the slot and
  // the next call tries again.
  uint16_t id = Slot.load(std::memory_order_acquire);
  if (id == 0) {
    id = Platform::RegisterClipboardFormatName(Name);
    Slot.store(id, std::memory_order_release);
  }
  return id;
}

}  // namespace

// Generates the members that differ between the DWORD feedback formats: class registration,
// clipboard number and data direction. The static slot sits inside the generated method, so each
// class caches its own number.
#define DD_FEEDBACK_DWORD_IMPL(Cls, Name, Direction)                                   \
  DD_DEFINE_CLIPBOARD_FORMAT(Cls, TCustomDWORDClipboardFormat, &CreateClipboardFormatOf<Cls>) \
  uint16_t Cls::GetClassClipboardFormat() {                                                        \
    static std::atomic<uint16_t> id{0};                                                \
    return LazyFormat(id, Name);                                                       \
  }                                                                                    \
  TDataDirections Cls::DataDirection() { return {Direction}; }

DD_FEEDBACK_DWORD_IMPL(TPreferredDropEffectClipboardFormat, "Preferred DropEffect", ddRead)
DD_FEEDBACK_DWORD_IMPL(TPerformedDropEffectClipboardFormat, "Performed DropEffect", ddWrite)
DD_FEEDBACK_DWORD_IMPL(TLogicalPerformedDropEffectClipboardFormat, "Logical Performed DropEffect", ddWrite)
DD_FEEDBACK_DWORD_IMPL(TPasteSucceededClipboardFormat, "Paste Succeeded", ddWrite)
DD_FEEDBACK_DWORD_IMPL(TInShellDragLoopClipboardFormat, "InShellDragLoop", ddRead)
#undef DD_FEEDBACK_DWORD_IMPL

DD_DEFINE_CLIPBOARD_FORMAT(TTargetCLSIDClipboardFormat, TCustomSimpleClipboardFormat,
                           &CreateClipboardFormatOf<TTargetCLSIDClipboardFormat>)

uint16_t TTargetCLSIDClipboardFormat::GetClassClipboardFormat() {
  // The number is looked up on first use instead of at static initialisation, like those of the
  // DWORD formats above.
  static std::atomic<uint16_t> id{0};
  return LazyFormat(id, "TargetCLSID");
}

bool TTargetCLSIDClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  // A class identifier is exactly 16 bytes: D1 in four, D2 and D3 in two each, low byte first,
  // then the eight bytes of D4 in stored order. The bytes 33 22 11 00 at the start give D1 =
  // 0x00112233.
  if (!ABuffer || ASize != 16) return false;
  const auto* b = static_cast<const uint8_t*>(ABuffer);
  TGUID g;
  g.D1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  g.D2 = uint16_t(b[4] | b[5] << 8);
  g.D3 = uint16_t(b[6] | b[7] << 8);
  std::memcpy(g.D4.data(), b + 8, 8);
  FCLSID = g;
  return true;
}

bool TTargetCLSIDClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize != 16) return false;
  // The exact reverse of LoadFromBuffer; a change to the byte order in one must be made in the
  // other.
  auto* b = static_cast<uint8_t*>(ABuffer);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(FCLSID.D1 >> (8 * i));
  b[4] = uint8_t(FCLSID.D2);
  b[5] = uint8_t(FCLSID.D2 >> 8);
  b[6] = uint8_t(FCLSID.D3);
  b[7] = uint8_t(FCLSID.D3 >> 8);
  std::memcpy(b + 8, FCLSID.D4.data(), 8);
  return true;
}

// Any nonzero DWORD counts as true, while the setter below writes 1 or 0.
bool InShellDragLoopOf(const TInShellDragLoopClipboardFormat& Format) { return Format.Value() != 0; }
void SetInShellDragLoop(TInShellDragLoopClipboardFormat& Format, bool Value) { Format.SetValue(Value ? 1 : 0); }

// --- TFeedbackDataFormat ----------------------------------------------------------------------

DD_DEFINE_DATA_FORMAT(TFeedbackDataFormat, TCustomDataFormat)

bool TFeedbackDataFormat::Assign(TClipboardFormat* Source) {
  // Picks the field by the run-time class of the source, so one data format can collect values
  // that arrive separately. A class not listed goes to the base, whose answer is returned.
  if (auto* f = dynamic_cast<TPreferredDropEffectClipboardFormat*>(Source)) {
    FPreferredDropEffect = int32_t(f->Value());
  } else if (auto* f = dynamic_cast<TPerformedDropEffectClipboardFormat*>(Source)) {
    FPerformedDropEffect = int32_t(f->Value());
  } else if (auto* f = dynamic_cast<TLogicalPerformedDropEffectClipboardFormat*>(Source)) {
    FLogicalPerformedDropEffect = int32_t(f->Value());
  } else if (auto* f = dynamic_cast<TPasteSucceededClipboardFormat*>(Source)) {
    FPasteSucceeded = int32_t(f->Value());
  } else if (auto* f = dynamic_cast<TTargetCLSIDClipboardFormat*>(Source)) {
    FTargetCLSID = f->CLSID();
  } else if (auto* f = dynamic_cast<TInShellDragLoopClipboardFormat*>(Source)) {
    FInShellDragLoop = InShellDragLoopOf(*f);
    // Records that a value arrived at all, since false is itself a valid value; HasData and
    // NeedsData test this flag and not the value.
    FGotInShellDragLoop = true;
  } else {
    return TCustomDataFormat::Assign(Source);
  }
  return true;
}

bool TFeedbackDataFormat::AssignTo(TClipboardFormat* Dest) {
  // Mirrors Assign: a format class added to one chain belongs in the other and in
  // RegisterCompatibleFormats as well.
  if (auto* f = dynamic_cast<TPreferredDropEffectClipboardFormat*>(Dest)) {
    f->SetValue(uint32_t(FPreferredDropEffect));
  } else if (auto* f = dynamic_cast<TPerformedDropEffectClipboardFormat*>(Dest)) {
    f->SetValue(uint32_t(FPerformedDropEffect));
  } else if (auto* f = dynamic_cast<TLogicalPerformedDropEffectClipboardFormat*>(Dest)) {
    f->SetValue(uint32_t(FLogicalPerformedDropEffect));
  } else if (auto* f = dynamic_cast<TPasteSucceededClipboardFormat*>(Dest)) {
    f->SetValue(uint32_t(FPasteSucceeded));
  } else if (auto* f = dynamic_cast<TTargetCLSIDClipboardFormat*>(Dest)) {
    f->SetCLSID(FTargetCLSID);
  } else if (auto* f = dynamic_cast<TInShellDragLoopClipboardFormat*>(Dest)) {
    ::SetInShellDragLoop(*f, FInShellDragLoop);
  } else {
    return TCustomDataFormat::AssignTo(Dest);
  }
  return true;
}

void TFeedbackDataFormat::Clear() {
  Changing();
  FPreferredDropEffect = 0;
  FPerformedDropEffect = 0;
  FInShellDragLoop = false;
  FGotInShellDragLoop = false;
}

bool TFeedbackDataFormat::HasData() const {
  // One value received is enough here, while NeedsData stays true until all four are present. Both
  // can therefore be true together, for instance when only the preferred effect has arrived. The
  // target class and the logical effect count in neither.
  return FPreferredDropEffect != 0 || FPerformedDropEffect != 0 || FPasteSucceeded != 0 || FGotInShellDragLoop;
}

bool TFeedbackDataFormat::NeedsData() const {
  return FPreferredDropEffect == 0 || FPerformedDropEffect == 0 || FPasteSucceeded == 0 || !FGotInShellDragLoop;
}

void TFeedbackDataFormat::RegisterCompatibleFormats(TDataFormatClass Self) {
  // Each class is registered for both directions, matching the branches of Assign and AssignTo.
  const TConversionCapabilities both{ccWriteToDataFormat, ccReadFromDataFormat};
  for (TClipboardFormatClass c :
       {TPreferredDropEffectClipboardFormat::StaticClass(), TPerformedDropEffectClipboardFormat::StaticClass(),
        TPasteSucceededClipboardFormat::StaticClass(), TInShellDragLoopClipboardFormat::StaticClass(),
        TTargetCLSIDClipboardFormat::StaticClass(), TLogicalPerformedDropEffectClipboardFormat::StaticClass()})
    RegisterCompatibleFormat(Self, c, 0, both);
}

void TFeedbackDataFormat::SetPreferredDropEffect(int32_t Value) {
  // In this setter and those below, Changing runs before the field is written, so whatever it
  // triggers still works with the old value.
  Changing();
  FPreferredDropEffect = Value;
}
void TFeedbackDataFormat::SetPerformedDropEffect(int32_t Value) {
  Changing();
  FPerformedDropEffect = Value;
}
void TFeedbackDataFormat::SetLogicalPerformedDropEffect(int32_t Value) {
  Changing();
  FLogicalPerformedDropEffect = Value;
}
void TFeedbackDataFormat::SetPasteSucceeded(int32_t Value) {
  Changing();
  FPasteSucceeded = Value;
}
void TFeedbackDataFormat::SetInShellDragLoop(bool Value) {
  Changing();
  FInShellDragLoop = Value;
}
void TFeedbackDataFormat::SetTargetCLSID(const TGUID& Value) {
  Changing();
  FTargetCLSID = Value;
}

// --- TDataStreamDataFormat --------------------------------------------------------------------

DD_DEFINE_DATA_FORMAT(TDataStreamDataFormat, TCustomDataFormat)

TDataStreamDataFormat::TDataStreamDataFormat(TDragDropComponent* AOwner) : TCustomDataFormat(AOwner) {
  // Forwards changes in the stream list to the data format, so adding or deleting a stream there
  // is noticed like a change to the format itself. The handler captures this, which is why the
  // destructor has to detach it.
  FStreams.OnChanging = [this](TObject* Sender) { ChildChanging(Sender); };
}
TDataStreamDataFormat::TDataStreamDataFormat(TDataFormatDirection Direction) : TCustomDataFormat(Direction) {
  FStreams.OnChanging = [this](TObject* Sender) { ChildChanging(Sender); };
}
TDataStreamDataFormat::~TDataStreamDataFormat() {
  // Detached before the streams go: Clear would otherwise announce a change on an object that is
  // being destroyed.
  FStreams.OnChanging = nullptr;
  FStreams.Clear();
}

void TDataStreamDataFormat::Clear() {
  Changing();
  FStreams.Clear();
}

// --- routines on a data object ------------------------------------------------------------------

void DropDescriptionToBytes(const TDropDescription& D, uint8_t* Out) {
  // Fixed layout: the image type in bytes 0 to 3, Message from 4 to 523 and Insert from 524 to
  // 1043, each field 260 UTF-16 units with the low byte first. For i = 259 the last bytes written
  // are 523 and 1043, so Out must hold 1044 bytes.
  for (int i = 0; i < 4; ++i) Out[i] = uint8_t(uint32_t(D.ImageType) >> (8 * i));
  for (int i = 0; i < 260; ++i) {
    Out[4 + 2 * i] = uint8_t(D.Message[i]);
    Out[5 + 2 * i] = uint8_t(D.Message[i] >> 8);
    Out[524 + 2 * i] = uint8_t(D.Insert[i]);
    Out[525 + 2 * i] = uint8_t(D.Insert[i] >> 8);
  }
}

bool DropDescriptionFromBytes(const uint8_t* Bytes, uint64_t Size, TDropDescription& D) {
  // Checked before any byte is read, so D is untouched on failure. Longer blocks are accepted and
  // the surplus ignored. The fields are copied without looking for a NUL; FieldText copes with one
  // that is missing.
  if (!Bytes || Size < uint64_t(kDropDescriptionSize)) return false;
  D.ImageType = int32_t(uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 |
                        uint32_t(Bytes[3]) << 24);
  for (int i = 0; i < 260; ++i) {
    D.Message[i] = char16_t(Bytes[4 + 2 * i] | Bytes[5 + 2 * i] << 8);
    D.Insert[i] = char16_t(Bytes[524 + 2 * i] | Bytes[525 + 2 * i] << 8);
  }
  return true;
}

namespace {

TFormatEtc NamedFormat(const std::string& Name) {
  // Asks for a global block only, for the content aspect and with index -1, meaning all of the
  // data. A name that cannot be registered shows up as cfFormat 0, which the callers test.
  return TFormatEtc{Platform::RegisterClipboardFormatName(Name), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The field up to its first NUL, never past its 260 units.
std::string FieldText(const char16_t* Field) {
  size_t n = 0;
  while (n < 260 && Field[n]) ++n;
  return EncodingTools::UTF16ToUTF8(std::u16string_view(Field, n));
}

// At most 259 UTF-16 units, never splitting a surrogate pair, plus the NUL.
void PutField(char16_t* Field, const std::string& Text) {
  std::u16string u = EncodingTools::UTF8ToUTF16(Text);
  size_t n = std::min<size_t>(u.size(), 259);
  // If the cut falls just behind a high surrogate, that unit is dropped too. A text of 300 units
  // with a high surrogate at index 258 keeps 258 units instead of 259.
  if (n < u.size() && n > 0 && u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;
  CopyWideChars(Field, u.data(), int32_t(n));
}

}  // namespace

// Fetches a named format as a global block. On true the caller owns Medium and must release it or
// pass it on; on false nothing is left to release. FormatEtc is filled in either case, and
// SetDataObjectDWORD uses it to create a value that was absent.
bool GetDataObjectMedium(IDataObject* DataObject, const std::string& FormatName, TFormatEtc& FormatEtc,
                         TStgMedium& Medium) {
  ComPtr<IDataObject> keep(DataObject);
  FormatEtc = NamedFormat(FormatName);
  Medium = TStgMedium{};
  if (!DataObject || FormatEtc.cfFormat == 0) return false;
  // Compared with S_OK and not tested with Failed: a "no" may come as S_FALSE, which counts as
  // success.
  if (DataObject->QueryGetData(FormatEtc) != Ole::S_OK) return false;
  if (Failed(DataObject->GetData(FormatEtc, Medium))) {
    Medium = TStgMedium{};
    return false;
  }
  // The object may answer with another medium than requested; it is released here because the
  // callers go straight to hGlobal.
  if (Medium.tymed != TYMED_HGLOBAL) {
    ReleaseStgMedium(Medium);
    return false;
  }
  return true;
}

uint32_t GetDataObjectDWORD(IDataObject* DataObject, const std::string& FormatName) {
  TFormatEtc fe;
  TStgMedium m;
  // An absent format gives 0, just like a stored 0, so callers cannot tell them apart.
  if (!GetDataObjectMedium(DataObject, FormatName, fe, m)) return 0;
  uint32_t v = 0;
  // A block shorter than a DWORD holds no value.
  if (GlobalSize(m.hGlobal) >= 4) {
    if (const auto* p = static_cast<const uint8_t*>(GlobalLock(m.hGlobal))) {
      v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      GlobalUnlock(m.hGlobal);
    }
  }
  ReleaseStgMedium(m);
  return v;
}

// Updates the value if the format is present and creates it otherwise. True means a new value was
// stored; false covers failures and also the case where the stored value already matches, so it is
// not by itself an error.
bool SetDataObjectDWORD(IDataObject* DataObject, const std::string& FormatName, uint32_t Value, bool Force) {
  ComPtr<IDataObject> keep(DataObject);
  TFormatEtc fe;
  TStgMedium m;
  if (GetDataObjectMedium(DataObject, FormatName, fe, m)) {
    // A short block is replaced by one of 4 bytes.
    if (GlobalSize(m.hGlobal) < 4 && !GlobalReAlloc(m.hGlobal, 4, GMEM_MOVEABLE)) {
      ReleaseStgMedium(m);
      return false;
    }
    auto* p = static_cast<uint8_t*>(GlobalLock(m.hGlobal));
    if (!p) {
      ReleaseStgMedium(m);
      return false;
    }
    const uint32_t stored = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (stored == Value) {
      GlobalUnlock(m.hGlobal);
      ReleaseStgMedium(m);
      return false;
    }
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(Value >> (8 * i));
    GlobalUnlock(m.hGlobal);
    // With true as the last argument the data object takes over the medium when the call succeeds,
    // so it must not be released here. After a failure it is still ours, hence the release on the
    // next line.
    const bool ok = Succeeded(DataObject->SetData(fe, m, true));
    if (!ok) ReleaseStgMedium(m);
    return ok;
  }
  // An absent value reads as 0 anyway, so 0 is not stored unless Force asks for it. The cfFormat
  // test catches a name that could not be registered.
  if (!DataObject || (Value == 0 && !Force) || fe.cfFormat == 0) return false;
  m = TStgMedium{};
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = GlobalAlloc(GHND, 4);
  if (!m.hGlobal) return false;
  auto* p = static_cast<uint8_t*>(GlobalLock(m.hGlobal));
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(Value >> (8 * i));
  GlobalUnlock(m.hGlobal);
  const bool ok = Succeeded(DataObject->SetData(fe, m, true));
  if (!ok) ReleaseStgMedium(m);
  return ok;
}

bool GetDropDescription(IDataObject* DataObject, int32_t& ImageType, std::string& Message, std::string& Insert) {
  // The outputs are reset first, so after false the caller finds an invalid image type and two
  // empty texts, not values from an earlier call.
  ImageType = DROPIMAGE_INVALID;
  Message.clear();
  Insert.clear();
  TFormatEtc fe;
  TStgMedium m;
  if (!GetDataObjectMedium(DataObject, "DropDescription", fe, m)) return false;
  TDropDescription d;
  bool ok = false;
  if (const auto* p = static_cast<const uint8_t*>(GlobalLock(m.hGlobal))) {
    // A block cut short holds no description: nothing is read past its end.
    ok = DropDescriptionFromBytes(p, GlobalSize(m.hGlobal), d);
    GlobalUnlock(m.hGlobal);
  }
  ReleaseStgMedium(m);
  if (!ok) return false;
  ImageType = d.ImageType;
  Message = FieldText(d.Message);
  Insert = FieldText(d.Insert);
  return true;
}

bool SetDropDescription(IDataObject* DataObject, int32_t ImageType, const std::string& Message,
                        const std::string& Insert) {
  // Converts the UTF-8 texts into the fixed fields, shortening those that do not fit, and leaves
  // the storing to SetDropDescriptionRecord.
  TDropDescription d;
  d.ImageType = ImageType;
  PutField(d.Message, Message);
  PutField(d.Insert, Insert);
  return SetDropDescriptionRecord(DataObject, d);
}

bool SetDropDescriptionRecord(IDataObject* DataObject, const TDropDescription& Description) {
  ComPtr<IDataObject> keep(DataObject);
  if (!DataObject) return false;
  // Bit 0 of this value must be set on the data object before a description is stored. A missing
  // value reads as 0 and ends here too.
  if (!(GetDataObjectDWORD(DataObject, "DragSourceHelperFlags") & 1)) return false;
  TFormatEtc fe;
  TStgMedium m;
  // A block too small for the description is not written into: a full-size one replaces it.
  if (GetDataObjectMedium(DataObject, "DropDescription", fe, m) && GlobalSize(m.hGlobal) < uint64_t(kDropDescriptionSize))
    ReleaseStgMedium(m);
  // Reached without a usable block, for example when the object has no description yet:
  // GetDataObjectMedium leaves an empty medium behind on failure. An existing block of full size
  // is written over in place instead.
  if (m.tymed != TYMED_HGLOBAL) {
    m = TStgMedium{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = GlobalAlloc(GHND, kDropDescriptionSize);
    if (!m.hGlobal) return false;
  }
  auto* p = static_cast<uint8_t*>(GlobalLock(m.hGlobal));
  if (!p) {
    ReleaseStgMedium(m);
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = GlobalAlloc(GHND, kDropDescriptionSize);
    p = static_cast<uint8_t*>(GlobalLock(m.hGlobal));
    if (!p) {
      ReleaseStgMedium(m);
      return false;
    }
  }
  DropDescriptionToBytes(Description, p);
  GlobalUnlock(m.hGlobal);
  // The same handover as in SetDataObjectDWORD: the object owns the medium after success, and only
  // a failed call leaves it to be released here.
  const bool ok = Succeeded(DataObject->SetData(fe, m, true));
  if (!ok) ReleaseStgMedium(m);
  return ok;
}

bool SameDropDescription(const TDropDescription& A, const TDropDescription& B) {
  // Texts are compared up to their first NUL, so leftovers behind it do not count: "Copy", NUL,
  // "x" equals "Copy", NUL, "y". A plain comparison of the records would report a change there.
  if (A.ImageType != B.ImageType) return false;
  return FieldText(A.Message) == FieldText(B.Message) && FieldText(A.Insert) == FieldText(B.Insert);
}

// --- registrations ------------------------------------------------------------------------------

void RegisterFeedbackFormats() {
  // Makes the two data format classes known, then the six clipboard formats that
  // TFeedbackDataFormat reads and writes. A new feedback format needs an entry in this list
  // besides its branches in Assign and AssignTo.
  TCustomDataFormat::RegisterDataFormat(TDataStreamDataFormat::StaticClass());
  TCustomDataFormat::RegisterDataFormat(TFeedbackDataFormat::StaticClass());
  for (TClipboardFormatClass c :
       {TPreferredDropEffectClipboardFormat::StaticClass(), TPerformedDropEffectClipboardFormat::StaticClass(),
        TLogicalPerformedDropEffectClipboardFormat::StaticClass(), TPasteSucceededClipboardFormat::StaticClass(),
        TInShellDragLoopClipboardFormat::StaticClass(), TTargetCLSIDClipboardFormat::StaticClass()})
    TClipboardFormat::RegisterFormat(c);
}
