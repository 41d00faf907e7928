// The stream classes behind IStream, the window stream and the wrappers between plain
// streams (TStream) and IStream.
//
// Copies between IStreams (CopyFrom) go through one buffer of at most 61440 bytes; a short
// source raises EReadError "Stream-Lesefehler", a short destination EWriteError
// "Stream-Schreibfehler", and nothing is rolled back.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "framework/Classes.h"
#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"

// The buffered copy of IStream::CopyFrom into Dest. Count 0 copies the whole source from
// its start and answers its size; a negative count copies nothing and answers the count.
int64_t CopyIStreamFrom(IStream& Dest, IStream* Source, int64_t Count);

// Base of the framework's own stream classes: a plain stream that is also an IStream.
// It lives by its reference count (interface mode) until ActAsObject hands it to an owner,
// who then frees it with Free(); ActAsInterface returns it to its count.
class TStreamImp : public TRefCountedObject<TStream>, public virtual IStream, public IGetTStream {
 public:
  PWK_QUERY_INTERFACES(TRefCountedObject<TStream>, IStream, IGetTStream)

  // Object mode: the count carries one unit for the owner.
  TStreamImp* ActAsObject();
  // Interface mode; the returned reference keeps the stream alive.
  IPtr<IStream> ActAsInterface();
  bool ActsAsObject() const { return FActAsObject; }

  // Descendants provide Read, Write, Seek and SetSize (plain and interface at once).
  int64_t GetSize() override { return TStream::GetSize(); }
  void ReadBuffer(void* Buffer, int64_t Count) override { TStream::ReadBuffer(Buffer, Count); }
  void WriteBuffer(const void* Buffer, int64_t Count) override { TStream::WriteBuffer(Buffer, Count); }
  using TStream::CopyFrom;
  int64_t CopyFrom(IStream* Source, int64_t Count) override { return CopyIStreamFrom(*this, Source, Count); }
  int64_t GetPosition() override { return TStream::GetPosition(); }
  void SetPosition(int64_t Pos) override { TStream::SetPosition(Pos); }
  TStream* GetTStream() override { return this; }

 protected:
  int32_t OwnerUnits() const override { return FActAsObject ? 1 : 0; }

 private:
  bool FActAsObject = false;
};

// A growing memory stream as IStream / IMemoryStream; always lives by its count.
class TMemoryStreamImp : public TRefCountedObject<TMemoryStream>, public virtual IMemoryStream, public IGetTStream {
 public:
  PWK_QUERY_INTERFACES(TRefCountedObject<TMemoryStream>, IMemoryStream, IGetTStream)

  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return TMemoryStream::Seek(Offset, Origin); }
  int32_t Read(void* Buffer, int32_t Count) override { return TMemoryStream::Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override { return TMemoryStream::Write(Buffer, Count); }
  void ReadBuffer(void* Buffer, int64_t Count) override { TStream::ReadBuffer(Buffer, Count); }
  void WriteBuffer(const void* Buffer, int64_t Count) override { TStream::WriteBuffer(Buffer, Count); }
  using TStream::CopyFrom;
  int64_t CopyFrom(IStream* Source, int64_t Count) override { return CopyIStreamFrom(*this, Source, Count); }
  int64_t GetPosition() override { return TStream::GetPosition(); }
  void SetPosition(int64_t Pos) override { TStream::SetPosition(Pos); }
  void SetSize(int64_t Size) override { TMemoryStream::SetSize(Size); }
  int64_t GetSize() override { return TMemoryStream::GetSize(); }
  void* Memory() override { return TMemoryStream::Memory(); }
  TStream* GetTStream() override { return this; }
};

// A read-only memory stream over a module resource (platform/Resources.h). The bytes stay
// in the program's table; writing and resizing raise EStreamError "In einen zum Lesen
// geöffneten Ressourcen-Stream kann nicht geschrieben werden".
class TResourceStreamImp : public TMemoryStreamImp, public virtual IResourceStream {
 public:
  PWK_QUERY_INTERFACES(TMemoryStreamImp, IResourceStream)

  // The resource ResID, looked up by its decimal text ("7").
  bool OpenResource(NativeUInt Instance, int32_t ResID, const char* ResType) override;
  // False, with an empty stream, when there is no such resource (or no type is given).
  bool OpenResource(NativeUInt Instance, const std::string& ResName, const char* ResType) override;

  int32_t Write(const void* Buffer, int32_t Count) override;
  void SetSize(int64_t Size) override;

 private:
  std::span<const uint8_t> FResource;
};

class TIMemoryStreamCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  // A new, empty TMemoryStreamImp.
  IPtr<IInterface> CreateInterface() override;
};

class TIResourceStreamCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  // A new TResourceStreamImp with no resource opened.
  IPtr<IInterface> CreateInterface() override;
};

// A window of another plain stream: positions 0..length of the window are the bytes
// StartPosition.. of the underlying stream. Reads and writes restore the underlying
// stream's position; a position outside the window makes them transfer nothing and answer
// the non-positive count that remains (0 at the end, negative past it). Positions before
// the window start never reach the underlying stream.
class TPartialStream : public TStreamImp, public virtual IPartialStream {
 public:
  // The window starts at From (with ForceOriginalBounds at most at the underlying
  // stream's end; a negative From counts as 0) and is Length bytes long as far as the
  // underlying stream reaches. The underlying stream is not owned until SetOwnsStream.
  TPartialStream(TStream* AOriginalStream, int64_t From, int64_t Length, bool ForceOriginalBounds = false);
  ~TPartialStream() override;
  PWK_QUERY_INTERFACES(TStreamImp, IPartialStream)

  // The window length, cut to what the underlying stream holds beyond the start.
  void SetStreamLength(int64_t NewLength);

  int32_t Read(void* Buffer, int32_t Count) override;
  // Without AllowGrow only inside the window; with it all bytes, and the window grows.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Not clamped; the underlying stream is not touched.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FPartSize; }
  // A window's length changes only through SetStreamLength and growing writes.
  void SetSize(int64_t) override {}

  bool AllowGrow() const { return FAllowGrow; }
  void SetAllowGrow(bool Value) { FAllowGrow = Value; }
  bool OwnsStream() const { return FOwnsStream; }
  void SetOwnsStream(bool Value) { FOwnsStream = Value; }
  int64_t StartPosition() const { return FStartPosition; }
  TStream* OriginalStream() const { return FOriginalStream; }

 private:
  int64_t FPartPosition = 0;
  bool FAllowGrow = false;
  bool FOwnsStream = false;
  TStream* FOriginalStream;
  int64_t FStartPosition = 0;
  int64_t FPartSize = 0;
};

// An IStream over a plain stream, owning it when asked to.
class TTStreamWrapper : public TInterfacedObject, public IInterfaceModuleHandle, public virtual IStream {
 public:
  TTStreamWrapper(TStream* AOriginalStream, bool AOwnsStream);
  ~TTStreamWrapper() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IInterfaceModuleHandle, IStream)

  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FOriginalStream->Seek(Offset, Origin); }
  int32_t Read(void* Buffer, int32_t Count) override { return FOriginalStream->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override { return FOriginalStream->Write(Buffer, Count); }
  void ReadBuffer(void* Buffer, int64_t Count) override { FOriginalStream->ReadBuffer(Buffer, Count); }
  void WriteBuffer(const void* Buffer, int64_t Count) override { FOriginalStream->WriteBuffer(Buffer, Count); }
  int64_t CopyFrom(IStream* Source, int64_t Count) override { return CopyIStreamFrom(*this, Source, Count); }
  int64_t GetPosition() override { return FOriginalStream->GetPosition(); }
  void SetPosition(int64_t Pos) override { FOriginalStream->SetPosition(Pos); }
  void SetSize(int64_t Size) override { FOriginalStream->SetSize(Size); }
  int64_t GetSize() override { return FOriginalStream->GetSize(); }
  NativeUInt GetModuleHandle() override { return HInstance; }

  TStream* OriginalStream() const { return FOriginalStream; }
  bool OwnsStream() const { return FOwnsStream; }

 protected:
  TStream* FOriginalStream;
  bool FOwnsStream;
};

// A plain stream over an IStream (holds a counted reference), for code that reads plain
// streams: codecs, string lists, the DNF stream.
class TIStreamWrapper : public TStream {
 public:
  explicit TIStreamWrapper(IPtr<IStream> AOriginalStream);
  int32_t Read(void* buffer, int32_t count) override { return FOriginalStream->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return FOriginalStream->Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FOriginalStream->Seek(offset, origin); }
  int64_t GetSize() override { return FOriginalStream->GetSize(); }
  void SetSize(int64_t newSize) override { FOriginalStream->SetSize(newSize); }
  const IPtr<IStream>& OriginalStream() const { return FOriginalStream; }

 private:
  IPtr<IStream> FOriginalStream;
};

// A second, separately counted IStream around a shared one; every operation forwards.
class TIStreamToIStreamWrapper : public TInterfacedObject, public virtual IStream {
 public:
  explicit TIStreamToIStreamWrapper(IPtr<IStream> AOriginalStream);
  PWK_QUERY_INTERFACES(TInterfacedObject, IStream)

  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FOriginalStream->Seek(Offset, Origin); }
  int32_t Read(void* Buffer, int32_t Count) override { return FOriginalStream->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override { return FOriginalStream->Write(Buffer, Count); }
  void ReadBuffer(void* Buffer, int64_t Count) override { FOriginalStream->ReadBuffer(Buffer, Count); }
  void WriteBuffer(const void* Buffer, int64_t Count) override { FOriginalStream->WriteBuffer(Buffer, Count); }
  int64_t CopyFrom(IStream* Source, int64_t Count) override { return FOriginalStream->CopyFrom(Source, Count); }
  int64_t GetPosition() override { return FOriginalStream->GetPosition(); }
  void SetPosition(int64_t Pos) override { FOriginalStream->SetPosition(Pos); }
  void SetSize(int64_t Size) override { FOriginalStream->SetSize(Size); }
  int64_t GetSize() override { return FOriginalStream->GetSize(); }

  const IPtr<IStream>& OriginalStream() const { return FOriginalStream; }

 protected:
  IPtr<IStream> FOriginalStream;
};

// Ties the life of an object (a reader, a lock, a buffer) to a stream handed out: when the
// stream is destroyed the object is freed first, then the wrapped stream released.
class TFreeObjectStream : public TIStreamToIStreamWrapper {
 public:
  TFreeObjectStream(IPtr<IStream> AOriginalStream, TObject* AObjectToFree);
  ~TFreeObjectStream() override;
  TObject* ObjectToFree() const { return FObjectToFree; }
  void SetObjectToFree(TObject* Value) { FObjectToFree = Value; }

 private:
  TObject* FObjectToFree;
};

// A private cursor over a shared stream: every operation but GetPosition runs under one
// process-wide lock (re-entrant for the thread that holds it), positions the shared stream
// at this wrapper's own position, performs the operation and keeps the new position.
// Readers on several threads keep independent positions over one stream.
class TThreadSafeIStreamWrapper : public TInterfacedObject, public virtual IStream {
 public:
  explicit TThreadSafeIStreamWrapper(IPtr<IStream> AOriginalStream);
  PWK_QUERY_INTERFACES(TInterfacedObject, IStream)

  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  void ReadBuffer(void* Buffer, int64_t Count) override;
  void WriteBuffer(const void* Buffer, int64_t Count) override;
  int64_t CopyFrom(IStream* Source, int64_t Count) override;
  int64_t GetPosition() override { return FPosition.load(std::memory_order_acquire); }
  void SetPosition(int64_t Pos) override;
  void SetSize(int64_t Size) override;
  int64_t GetSize() override;

  const IPtr<IStream>& OriginalStream() const { return FOriginalStream; }

 private:
  template <class F>
  auto Locked(F&& op);
  IPtr<IStream> FOriginalStream;
  std::atomic<int64_t> FPosition{0};
};

// The IStream of a plain stream. A TIStreamWrapper gives back the very IStream it wraps
// (and is freed when OwnsStream is set); any other stream is wrapped in a new
// TTStreamWrapper(Stream, OwnsStream). Nil gives nil.
IPtr<IStream> StreamToIStream(TStream* Stream, bool OwnsStream);
void StreamToIStream(TStream* Stream, bool OwnsStream, IPtr<IStream>& Result);
