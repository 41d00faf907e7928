/*
 * Adapts streams to one another: object streams to counted IStream references and back, a window
 * onto part of a stream, read-only resource data, and wrappers that let several users share one
 * stream. The adapters hold no data of their own and forward to the stream they wrap, which must
 * not be nil. TPartialStream and the thread-safe wrapper keep a private position and move the
 * wrapped stream there for each transfer. The former puts the old position back afterwards, the
 * latter does not. Ownership varies: some wrappers count a reference, others free the stream only
 * when told they own it.
 */
#include "framework/StreamImp.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/Resources.h"

namespace {

constexpr TResourceString SCantWriteResourceStreamError{
    "In einen zum Lesen geöffneten Ressourcen-Stream kann nicht geschrieben werden"};
constexpr TResourceString SNoStream{"Kein Stream angegeben"};

// The lock shared by all thread-safe wrappers. Re-entrant, so a wrapper whose shared
// stream itself reads through another wrapper does not deadlock.
std::recursive_mutex& StreamLock() {
  static std::recursive_mutex lock;
  return lock;
}

// A remaining count as Read and Write answer it: at most the request, never outside int32.
int32_t ClampRemaining(int64_t remaining) {
  // For example, -5 stays -5, while 3000000000 becomes 2147483647; a plain cast could turn the
  // large value negative.
  return int32_t(std::clamp<int64_t>(remaining, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

}  // namespace

int64_t CopyIStreamFrom(IStream& Dest, IStream* Source, int64_t Count) {
  if (!Source) throw EReadError(RTLConsts::SReadError);
  // A Count of 0 means the whole source from its start, wherever it stood; any other Count copies
  // from the current position. Dest is written at its own current position in both cases.
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->GetSize();
  }
  int64_t result = Count;
  // An empty source returns 0 here, and a negative Count comes back unchanged with nothing copied.
  if (Count <= 0) return Count;
  int64_t bufSize = std::min(Count, TStream::MaxBufSize);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(bufSize)]);
  while (Count > 0) {
    // The last pass takes the rest: a Count of two and a half buffers runs as one, one and a half.
    int64_t n = std::min(Count, bufSize);
    Source->ReadBuffer(buf.get(), n);
    Dest.WriteBuffer(buf.get(), n);
    Count -= n;
  }
  return result;
}

// TStreamImp -------------------------------------------------------------------------------

TStreamImp* TStreamImp::ActAsObject() {
  // The flag stands for one extra reference held on behalf of the object's owner. Testing it first
  // keeps repeated calls from adding more than one.
  if (!FActAsObject) {
    FActAsObject = true;
    FRefCount.fetch_add(1, std::memory_order_acq_rel);
  }
  return this;
}

// Ends the ownership begun by ActAsObject; from here the stream lives by its counted references.
// The counter is lowered directly, so touching 0 for a moment does not destroy the stream before
// the new reference is made.
IPtr<IStream> TStreamImp::ActAsInterface() {
  if (FActAsObject) {
    FActAsObject = false;
    // The owner's unit goes; the reference returned below keeps the stream alive.
    FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  return IPtr<IStream>(static_cast<IStream*>(this));
}

// TResourceStreamImp -------------------------------------------------------------------------

bool TResourceStreamImp::OpenResource(NativeUInt Instance, int32_t ResID, const char* ResType) {
  // Numbered resources are looked up by their decimal text, so 42 is found as "42".
  return OpenResource(Instance, std::to_string(ResID), ResType);
}

bool TResourceStreamImp::OpenResource(NativeUInt /*Instance*/, const std::string& ResName, const char* ResType) {
  // The program is the only module: every instance handle means its table.
  Clear();
  // Resetting before the checks means a failed open leaves no earlier resource in the stream.
  FResource = {};
  if (!ResType) return false;
  std::span<const uint8_t> data = FindResource(ResType, ResName);
  // A null pointer, not a zero size, means not found; an empty resource with a valid pointer still
  // opens.
  if (!data.data()) return false;
  FResource = data;
  // The table is read-only memory: the stream only borrows it, and writes are refused.
  SetPointer(const_cast<uint8_t*>(data.data()), int64_t(data.size()));
  return true;
}

// Refusing writes and resizing is what makes the const_cast in OpenResource permissible.
int32_t TResourceStreamImp::Write(const void*, int32_t) { throw EStreamError(SCantWriteResourceStreamError); }

void TResourceStreamImp::SetSize(int64_t) { throw EStreamError(SCantWriteResourceStreamError); }

// Creators --------------------------------------------------------------------------------

IPtr<IInterface> TIMemoryStreamCreator::CreateInterface() {
  return IPtr<IInterface>(static_cast<IInterface*>(New<TMemoryStreamImp>()));
}

IPtr<IInterface> TIResourceStreamCreator::CreateInterface() {
  // The new stream has no content until OpenResource is called on it.
  return IPtr<IInterface>(static_cast<IInterface*>(New<TResourceStreamImp>()));
}

// TPartialStream ---------------------------------------------------------------------------

TPartialStream::TPartialStream(TStream* AOriginalStream, int64_t From, int64_t Length, bool ForceOriginalBounds)
    : FOriginalStream(AOriginalStream) {
  if (!FOriginalStream) throw EStreamError(SNoStream);
  // A negative From counts as 0. With ForceOriginalBounds, From 50 in a stream of 30 bytes becomes
  // 30; without it the start stays at 50, and the part is empty either way.
  FStartPosition = std::max<int64_t>(From, 0);
  if (ForceOriginalBounds) FStartPosition = std::min(FStartPosition, FOriginalStream->GetSize());
  SetStreamLength(Length);
}

TPartialStream::~TPartialStream() {
  if (FOwnsStream && FOriginalStream) {
    // The pointer is cleared before Free, so the member no longer refers to a stream being
    // destroyed.
    TStream* s = std::exchange(FOriginalStream, nullptr);
    try {
      s->Free();
    } catch (...) {
      // A destructor cannot report it; the stream that refused to go stays alive.
    }
  }
}

void TPartialStream::SetStreamLength(int64_t NewLength) {
  // With 100 bytes in the original and a start of 80, a length of 50 is cut to 20; a negative
  // length gives 0. The size is taken at this moment and does not follow later changes of the
  // original.
  int64_t available = FOriginalStream->GetSize() - FStartPosition;
  FPartSize = std::max<int64_t>(0, std::min(NewLength, available));
}

int32_t TPartialStream::Read(void* Buffer, int32_t Count) {
  if (FPartPosition < 0 || Count <= 0) return 0;
  int64_t remaining = FPartSize - FPartPosition;
  // Exactly at the end this answers 0, beyond it a negative count: size 10 and position 15 give
  // -5.
  if (remaining <= 0) return ClampRemaining(remaining);
  // The original may be in use elsewhere, so its position is put back on both the normal and the
  // failing path.
  int64_t saved = FOriginalStream->GetPosition();
  int32_t n;
  try {
    FOriginalStream->SetPosition(FStartPosition + FPartPosition);
    n = FOriginalStream->Read(Buffer, int32_t(std::min<int64_t>(Count, remaining)));
  } catch (...) {
    FOriginalStream->SetPosition(saved);
    throw;
  }
  FOriginalStream->SetPosition(saved);
  // The wrapped stream may itself answer a negative count, which must not move the position
  // backwards.
  if (n > 0) FPartPosition += n;
  return n;
}

int32_t TPartialStream::Write(const void* Buffer, int32_t Count) {
  if (FPartPosition < 0 || Count <= 0) return 0;
  int32_t want = Count;
  // Without FAllowGrow a write is cut at the part's end. With it the full Count goes to the
  // original, even past that end.
  if (!FAllowGrow) {
    int64_t remaining = FPartSize - FPartPosition;
    if (remaining <= 0) return ClampRemaining(remaining);
    want = int32_t(std::min<int64_t>(Count, remaining));
  }
  int64_t saved = FOriginalStream->GetPosition();
  int32_t n;
  try {
    FOriginalStream->SetPosition(FStartPosition + FPartPosition);
    n = FOriginalStream->Write(Buffer, want);
  } catch (...) {
    FOriginalStream->SetPosition(saved);
    throw;
  }
  FOriginalStream->SetPosition(saved);
  if (n > 0) {
    FPartPosition += n;
    // With size 10 and position 8, writing 5 bytes moves both to 13. A write that ends inside the
    // part leaves the size alone.
    if (FAllowGrow && FPartPosition > FPartSize) FPartSize = FPartPosition;
  }
  return n;
}

int64_t TPartialStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Nothing is clamped and the original is not touched; Read and Write deal with positions outside
  // the part. From the end, offset -4 in a part of 10 gives 6.
  switch (Origin) {
    case soBeginning: FPartPosition = Offset; break;
    case soCurrent: FPartPosition += Offset; break;
    case soEnd: FPartPosition = FPartSize + Offset; break;
  }
  return FPartPosition;
}

// TTStreamWrapper --------------------------------------------------------------------------

TTStreamWrapper::TTStreamWrapper(TStream* AOriginalStream, bool AOwnsStream)
    : FOriginalStream(AOriginalStream), FOwnsStream(AOwnsStream) {
  if (!FOriginalStream) throw EStreamError(SNoStream);
}

TTStreamWrapper::~TTStreamWrapper() {
  // Without ownership the wrapped stream is left alone, and the caller must keep it alive as long
  // as this wrapper is used.
  if (FOwnsStream && FOriginalStream) {
    TStream* s = std::exchange(FOriginalStream, nullptr);
    try {
      s->Free();
    } catch (...) {
      // A destructor cannot report it; the stream that refused to go stays alive.
    }
  }
}

// TIStreamWrapper and the IStream-to-IStream wrappers ----------------------------------------

TIStreamWrapper::TIStreamWrapper(IPtr<IStream> AOriginalStream) : FOriginalStream(std::move(AOriginalStream)) {
  if (!FOriginalStream) throw EStreamError(SNoStream);
}

TIStreamToIStreamWrapper::TIStreamToIStreamWrapper(IPtr<IStream> AOriginalStream)
    : FOriginalStream(std::move(AOriginalStream)) {
  if (!FOriginalStream) throw EStreamError(SNoStream);
}

// Takes over AObjectToFree, which may be nil. If the base refuses a nil stream, construction fails
// before the object is taken over and it remains the caller's.
TFreeObjectStream::TFreeObjectStream(IPtr<IStream> AOriginalStream, TObject* AObjectToFree)
    : TIStreamToIStreamWrapper(std::move(AOriginalStream)), FObjectToFree(AObjectToFree) {}

TFreeObjectStream::~TFreeObjectStream() {
  // The object goes first; the wrapped stream is released by the base afterwards.
  if (TObject* o = std::exchange(FObjectToFree, nullptr)) {
    try {
      o->Free();
    } catch (...) {
      // A destructor cannot report it; the object that refused to go stays alive.
    }
  }
}

// TThreadSafeIStreamWrapper ----------------------------------------------------------------

TThreadSafeIStreamWrapper::TThreadSafeIStreamWrapper(IPtr<IStream> AOriginalStream)
    : FOriginalStream(std::move(AOriginalStream)) {
  if (!FOriginalStream) throw EStreamError(SNoStream);
}

// Gives each wrapper its own position on the shared stream. If one stands at 0 and another at 100,
// a read of 10 bytes through the first stores 10 there, and the second still continues at 100.
// When op throws, FPosition keeps its old value and the next call starts from there.
template <class F>
auto TThreadSafeIStreamWrapper::Locked(F&& op) {
  // One lock must span positioning, op and reading the position back; otherwise another wrapper
  // could move the stream in between.
  std::lock_guard<std::recursive_mutex> guard(StreamLock());
  FOriginalStream->SetPosition(FPosition.load(std::memory_order_acquire));
  if constexpr (std::is_void_v<decltype(op())>) {
    op();
    FPosition.store(FOriginalStream->GetPosition(), std::memory_order_release);
  } else {
    // The result is held so that the new position can be stored before returning.
    auto r = op();
    FPosition.store(FOriginalStream->GetPosition(), std::memory_order_release);
    return r;
  }
}

int64_t TThreadSafeIStreamWrapper::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Locked positions the stream first, so soCurrent counts from this wrapper's position, not from
  // where another user left the stream.
  return Locked([&] { return FOriginalStream->Seek(Offset, Origin); });
}
int32_t TThreadSafeIStreamWrapper::Read(void* Buffer, int32_t Count) {
  return Locked([&] { return FOriginalStream->Read(Buffer, Count); });
}
int32_t TThreadSafeIStreamWrapper::Write(const void* Buffer, int32_t Count) {
  return Locked([&] { return FOriginalStream->Write(Buffer, Count); });
}
void TThreadSafeIStreamWrapper::ReadBuffer(void* Buffer, int64_t Count) {
  // The whole Count is read under one lock, so no other wrapper's transfer falls in between.
  Locked([&] { FOriginalStream->ReadBuffer(Buffer, Count); });
}
void TThreadSafeIStreamWrapper::WriteBuffer(const void* Buffer, int64_t Count) {
  Locked([&] { FOriginalStream->WriteBuffer(Buffer, Count); });
}
int64_t TThreadSafeIStreamWrapper::CopyFrom(IStream* Source, int64_t Count) {
  // The lock is held for the entire copy. A Source that is such a wrapper too takes it again on
  // the same thread, which needs the re-entrant mutex.
  return Locked([&] { return FOriginalStream->CopyFrom(Source, Count); });
}
void TThreadSafeIStreamWrapper::SetPosition(int64_t Pos) {
  Locked([&] { FOriginalStream->SetPosition(Pos); });
}
void TThreadSafeIStreamWrapper::SetSize(int64_t Size) {
  Locked([&] { FOriginalStream->SetSize(Size); });
}
int64_t TThreadSafeIStreamWrapper::GetSize() {
  return Locked([&] { return FOriginalStream->GetSize(); });
}

// StreamToIStream --------------------------------------------------------------------------

IPtr<IStream> StreamToIStream(TStream* Stream, bool OwnsStream) {
  if (!Stream) return nullptr;
  // A TIStreamWrapper already holds an IStream, so that one is handed out instead of stacking a
  // second adapter on it.
  if (auto* wrapper = dynamic_cast<TIStreamWrapper*>(Stream)) {
    IPtr<IStream> r = wrapper->OriginalStream();
    // Only the adapter is freed, and after r was taken, so the stream inside keeps a reference
    // throughout.
    if (OwnsStream) wrapper->Free();
    return r;
  }
  return IPtr<IStream>(static_cast<IStream*>(New<TTStreamWrapper>(Stream, OwnsStream)));
}

void StreamToIStream(TStream* Stream, bool OwnsStream, IPtr<IStream>& Result) {
  Result = StreamToIStream(Stream, OwnsStream);
}
